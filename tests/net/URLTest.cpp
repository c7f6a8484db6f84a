#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/Mem.h>
#include <vesk/URL.h>
#include <vesk/assert.h>

#include "support/Support.hpp"

namespace {

// Owns a parsed URL for one test.
struct Parsed {
        URL_T url;
        explicit Parsed(const char* text) : url(URL_new(text)) {}
        ~Parsed() {
                if (url)
                        URL_free(&url);
        }
        Parsed(const Parsed&) = delete;
        Parsed& operator=(const Parsed&) = delete;
};

std::string str(const char* s) {
        return s ? s : "(null)";
}

std::string unescaped(std::string s) {
        return URL_unescape(s.data());
}

std::string normalized(std::string s) {
        return URL_normalize(s.data());
}

TEST(URLTest, ParsesEveryPart) {
        Parsed p(
            "http://us%65r:pa%40ss@www.example.com:8080/a%20b/c;sid=12;flag"
            "?x=1&y=%41+b&x=2#frag");
        URL_T u = p.url;
        ASSERT_TRUE(u);
        EXPECT_EQ(str(URL_getProtocol(u)), "http");
        EXPECT_EQ(str(URL_getUser(u)), "user");
        EXPECT_EQ(str(URL_getPassword(u)), "pa@ss");
        EXPECT_EQ(str(URL_getHost(u)), "www.example.com");
        EXPECT_EQ(URL_getPort(u), 8080);
        EXPECT_EQ(str(URL_getPath(u)), "/a b/c");
        EXPECT_EQ(str(URL_getQueryString(u)), "x=1&y=%41+b&x=2");
        EXPECT_EQ(str(URL_getRef(u)), "frag");
        EXPECT_EQ(str(URL_getParameter(u, "sid")), "12");
        EXPECT_EQ(str(URL_getParameter(u, "flag")), "(null)");
        EXPECT_EQ(str(URL_getParameter(u, "y")), "A b");
        // The newest of two equal names comes first; names count case.
        EXPECT_EQ(str(URL_getParameter(u, "x")), "2");
        std::vector<std::string> names;
        for (const char** n = URL_getParameterNames(u); *n; n++)
                names.push_back(*n);
        EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "flag", "sid"}));
        EXPECT_EQ(str(URL_toString(u)),
                  "http://user:pa@ss@www.example.com:8080/a b/c?x=1&y=%41+b&x=2");
}

TEST(URLTest, SchemesAndTheirPorts) {
        struct Case {
                const char* text;
                const char* protocol;
                int port;
        };
        for (Case c :
             {Case{"FILE:///tmp/x", "FILE", -1}, Case{"https://h", "https", 443},
              Case{"NNTP://h", "NNTP", 110}, Case{"postgresql://h/db", "postgresql", 5432},
              Case{"sqlite:///var/db", "sqlite", -1}, Case{"  junk-mysql://h", "mysql", 3306},
              Case{"x+ldaps://h", "ldaps", 636}}) {
                SCOPED_TRACE(c.text);
                Parsed p(c.text);
                ASSERT_TRUE(p.url);
                EXPECT_EQ(str(URL_getProtocol(p.url)), c.protocol);
                EXPECT_EQ(URL_getPort(p.url), c.port);
        }
        Parsed file("FILE:///tmp/x");
        EXPECT_EQ(URL_getHost(file.url), nullptr);
        EXPECT_EQ(str(URL_getPath(file.url)), "/tmp/x");
}

TEST(URLTest, HostsPortsAndTheirText) {
        Parsed spelled("http://host:80/p?q=1#f");
        EXPECT_EQ(str(URL_toString(spelled.url)), "http://host:80/p?q=1");
        Parsed bare("http://host");
        EXPECT_EQ(URL_getPath(bare.url), nullptr);
        EXPECT_EQ(str(URL_toString(bare.url)), "http://host");
        Parsed v6("http://[::1]:8080/x");
        EXPECT_EQ(str(URL_getHost(v6.url)), "::1");
        EXPECT_EQ(URL_getPort(v6.url), 8080);
        EXPECT_EQ(str(URL_toString(v6.url)), "http://[::1]:8080/x");
        Parsed query("http://host:81?a=b");
        EXPECT_EQ(str(URL_getParameter(query.url, "a")), "b");
        EXPECT_EQ(str(URL_toString(query.url)), "http://host:81?a=b");
        URL_T made = URL_create("file://%s", "/etc/hosts");
        EXPECT_EQ(str(URL_getPath(made)), "/etc/hosts");
        URL_setPath(made, "/other");
        URL_setUser(made, "me");
        URL_setPassword(made, "pw");
        EXPECT_EQ(str(URL_toString(made)), "file://me:pw@/other");
        URL_free(&made);
}

TEST(URLTest, UnreadableTextGivesNull) {
        for (const char* text :
             {"", "no scheme here", "http:/x", "http://host:99999/", "http://host:abc/",
              "http://ho st/", "http://host:80:81/", "http://[::1/", "://host"}) {
                SCOPED_TRACE(text);
                Parsed p(text);
                EXPECT_EQ(p.url, nullptr);
        }
        EXPECT_EQ(URL_new(nullptr), nullptr);
}

TEST(URLTest, UnescapeDecodesAndNeverMakesNul) {
        EXPECT_EQ(unescaped("a%2"), "a");
        EXPECT_EQ(unescaped("a+b%41%2f"), "a bA/");
        EXPECT_EQ(unescaped("%7e%7E"), "~~");
        // Bytes that are no hexadecimal digits still count, each by its own value.
        EXPECT_EQ(unescaped("%G1"), "\x01");
        // "%00", or any escape that adds up to zero, would cut the text short.
        EXPECT_EQ(unescaped("secret%00.html"), "secret%00.html");
        EXPECT_EQ(unescaped("a%/@b"), "a%/@b");
}

TEST(URLTest, EscapeEncodesExactlyTheUnsafeBytes) {
        char* e = URL_escape("a b/<\xc3\xa9>%#?&=~");
        EXPECT_STREQ(e, "a%20b/%3C%C3%A9%3E%25%23?&=~");
        FREE(e);
        std::string unsafe;
        for (int c = 1; c < 128; c++)
                if (URL_isunsafe(c))
                        unsafe += static_cast<char>(c);
        std::string expected;
        for (int c = 1; c <= 32; c++)
                expected += static_cast<char>(c);
        expected += "\"#%<>[\\]^`{|}\x7f";
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(unsafe, expected);
        EXPECT_TRUE(URL_isunsafe(200));
        EXPECT_TRUE(URL_isunsafe(static_cast<char>(0xe9)));
}

TEST(URLTest, NormalizeResolvesDotsAndSlashes) {
        EXPECT_EQ(normalized("/a/../../b"), "/b");
        EXPECT_EQ(normalized("//a///b/./c"), "/a/b/c");
        EXPECT_EQ(normalized("."), "/");
        EXPECT_EQ(normalized("/a/b/.."), "/a/");
        EXPECT_EQ(normalized("/a/.hidden/..b/..."), "/a/.hidden/..b/...");
        EXPECT_EQ(normalized("../../etc/passwd"), "/etc/passwd");
        EXPECT_EQ(normalized("./a"), "a");
}

// Walks the segments of a normalised path as a file system would: a ".." that is left
// would climb, so none may be left, and the depth never falls below the start.
bool staysBelowRoot(const std::string& path) {
        int depth = 0;
        size_t start = 0;
        while (start <= path.size()) {
                size_t end = path.find('/', start);
                if (end == std::string::npos)
                        end = path.size();
                std::string segment = path.substr(start, end - start);
                if (segment == "..")
                        depth--;
                else if (!segment.empty() && segment != ".")
                        depth++;
                if (depth < 0 || segment == ".." || segment == ".")
                        return false;
                start = end + 1;
        }
        return true;
}

TEST(URLTest, NoNormalizedPathClimbsAboveTheRoot) {
        std::mt19937 random(20240601);
        const std::string alphabet = "/./.%2e%2E%2f%2F%00a+";
        for (int i = 0; i < 50000; i++) {
                std::string path;
                int n = static_cast<int>(random() % 24);
                for (int k = 0; k < n; k++)
                        path += alphabet[random() % alphabet.size()];
                std::string once = normalized(unescaped(path));
                ASSERT_TRUE(staysBelowRoot(once)) << path << " -> " << once;
                ASSERT_EQ(once.find('\0'), std::string::npos);
                ASSERT_EQ(normalized(once), once) << path;
        }
}

TEST(URLTest, AbsoluteTexts) {
        EXPECT_TRUE(URL_isabsolute("http://x"));
        EXPECT_TRUE(URL_isabsolute("a://"));
        EXPECT_FALSE(URL_isabsolute("http:/x"));
        EXPECT_FALSE(URL_isabsolute("://x"));
        EXPECT_FALSE(URL_isabsolute("a:b://c"));
        EXPECT_FALSE(URL_isabsolute(nullptr));
}

}  // namespace
