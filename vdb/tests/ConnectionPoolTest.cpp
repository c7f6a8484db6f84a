#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/Database.hpp"
#include "support/PostgresCluster.hpp"

using testing::HasSubstr;

class ConnectionPoolTest : public DatabaseTest {};
VDB_ON_EVERY_BACKEND(ConnectionPoolTest);
INSTANTIATE_TEST_SUITE_P(Backends, PostgresTest, testing::Values(Backend::PostgreSQL), backendName);

namespace {

// The message that starting a pool for url sends to a throwing handler.
std::string startError(const std::string& url, int initial = 1, int max = 5) {
        ConnectionPool_T pool = ConnectionPool_new(url.c_str());
        ConnectionPool_setAbortHandler(pool, throwError);
        ConnectionPool_setInitialConnections(pool, initial);
        ConnectionPool_setMaxConnections(pool, max);
        std::string message = "no error";
        try {
                ConnectionPool_start(pool);
        } catch (const DatabaseError& e) {
                message = e.what();
                // Nothing is left open, and the pool did not start.
                EXPECT_EQ(ConnectionPool_size(pool), 0);
                EXPECT_THROW(ConnectionPool_getConnection(pool), DatabaseError);
        }
        ConnectionPool_free(&pool);
        EXPECT_EQ(pool, nullptr);
        return message;
}

}  // namespace

TEST_P(ConnectionPoolTest, ExhaustedPoolGivesNullUntilAConnectionComesBack) {
        startPool(2, 3);
        EXPECT_EQ(ConnectionPool_size(pool_), 2);
        EXPECT_EQ(ConnectionPool_active(pool_), 0);
        ConnectionPool_setAbortHandler(pool_, recordError);
        Connection_T c[3];
        for (auto& one : c)
                ASSERT_NE(one = ConnectionPool_getConnection(pool_), nullptr);
        EXPECT_EQ(ConnectionPool_size(pool_), 3);
        EXPECT_EQ(ConnectionPool_active(pool_), 3);
        // Exhaustion is no error.
        EXPECT_EQ(ConnectionPool_getConnection(pool_), nullptr);
        EXPECT_TRUE(takeErrors().empty());
        Connection_close(c[1]);
        EXPECT_EQ(ConnectionPool_active(pool_), 2);
        Connection_T again = ConnectionPool_getConnection(pool_);
        EXPECT_EQ(again, c[1]);
        // A lower maximum holds at once.
        Connection_close(again);
        ConnectionPool_setMaxConnections(pool_, 2);
        Connection_close(c[0]);
        Connection_close(c[2]);
        EXPECT_EQ(ConnectionPool_getMaxConnections(pool_), 2);
        EXPECT_EQ(ConnectionPool_active(pool_), 0);
}

TEST_P(ConnectionPoolTest, ManyThreadsShareThePool) {
        startPool(2, 4);
        Connection_T c = connect();
        Connection_execute(c, "CREATE TABLE t (thread INTEGER, n INTEGER)");
        Connection_close(c);
        constexpr int kThreads = 8, kInserts = 25;
        std::atomic<int> inserted{0}, failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
                threads.emplace_back([&, t] {
                        for (int n = 0; n < kInserts;) {
                                Connection_T mine = ConnectionPool_getConnection(pool_);
                                if (!mine) {
                                        std::this_thread::yield();
                                        continue;
                                }
                                try {
                                        PreparedStatement_T p = Connection_prepareStatement(
                                            mine, "INSERT INTO t VALUES (?, ?)");
                                        PreparedStatement_setInt(p, 1, t);
                                        PreparedStatement_setInt(p, 2, n);
                                        PreparedStatement_execute(p);
                                        inserted++;
                                } catch (const DatabaseError& e) {
                                        ADD_FAILURE() << e.what();
                                        failed++;
                                }
                                Connection_close(mine);
                                n++;
                        }
                });
        }
        for (auto& thread : threads)
                thread.join();
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(inserted, kThreads * kInserts);
        EXPECT_EQ(ConnectionPool_active(pool_), 0);
        EXPECT_LE(ConnectionPool_size(pool_), 4);
        c = connect();
        ResultSet_T r =
            Connection_executeQuery(c, "SELECT COUNT(*), COUNT(DISTINCT thread) FROM t");
        ASSERT_EQ(ResultSet_next(r), 1);
        EXPECT_EQ(ResultSet_getInt(r, 1), kThreads * kInserts);
        EXPECT_EQ(ResultSet_getInt(r, 2), kThreads);
        Connection_close(c);
}

TEST_P(ConnectionPoolTest, ReaperClosesIdleConnectionsBeyondTheInitialCount) {
        pool_ = ConnectionPool_new(url().c_str());
        ConnectionPool_setAbortHandler(pool_, throwError);
        ConnectionPool_setInitialConnections(pool_, 1);
        ConnectionPool_setReaper(pool_, 1);
        ConnectionPool_start(pool_);
        Connection_T c[4];
        for (auto& one : c)
                one = ConnectionPool_getConnection(pool_);
        EXPECT_EQ(ConnectionPool_size(pool_), 4);
        Connection_close(c[0]);
        Connection_close(c[1]);
        // The sweeps close the two idle ones but leave those out.
        EXPECT_TRUE(eventually([&] { return ConnectionPool_size(pool_) == 2; }));
        EXPECT_EQ(ConnectionPool_active(pool_), 2);
        Connection_close(c[2]);
        Connection_close(c[3]);
        EXPECT_TRUE(eventually([&] { return ConnectionPool_size(pool_) == 1; }));
        EXPECT_EQ(ConnectionPool_active(pool_), 0);
}

TEST_P(ConnectionPoolTest, ReapingByHandKeepsTheInitialCount) {
        startPool(2, 5);
        Connection_T c[4];
        for (auto& one : c)
                one = ConnectionPool_getConnection(pool_);
        EXPECT_EQ(ConnectionPool_reapConnections(pool_), 0);
        for (auto& one : c)
                Connection_close(one);
        EXPECT_EQ(ConnectionPool_reapConnections(pool_), 2);
        EXPECT_EQ(ConnectionPool_size(pool_), 2);
        EXPECT_EQ(ConnectionPool_reapConnections(pool_), 0);
}

TEST_P(ConnectionPoolTest, StopEndsALongReaperAndClosesConnectionsAsTheyComeBack) {
        pool_ = ConnectionPool_new(url().c_str());
        ConnectionPool_setAbortHandler(pool_, throwError);
        ConnectionPool_setInitialConnections(pool_, 2);
        // An hour: stop must wake the reaper, not wait for it.
        ConnectionPool_setReaper(pool_, 3600);
        ConnectionPool_start(pool_);
        Connection_T out = ConnectionPool_getConnection(pool_);
        ConnectionPool_stop(pool_);
        EXPECT_EQ(ConnectionPool_size(pool_), 1);
        EXPECT_EQ(Connection_execute(out, "SELECT 1"), 1);
        Connection_close(out);
        EXPECT_EQ(ConnectionPool_size(pool_), 0);
        EXPECT_THROW(ConnectionPool_getConnection(pool_), DatabaseError);
        // And it starts again.
        EXPECT_EQ(ConnectionPool_start(pool_), 1);
        EXPECT_EQ(ConnectionPool_size(pool_), 2);
        EXPECT_EQ(ConnectionPool_start(pool_), 1);
        EXPECT_EQ(ConnectionPool_size(pool_), 2);
}

TEST_P(ConnectionPoolTest, ErrorsThrownByTheHandlerLeaveThePoolWorking) {
        startPool(1, 1);
        // Many failures on the pool's one connection: a lock or statement left behind by an
        // exception would block or fail what follows.
        for (int i = 0; i < 20; i++) {
                Connection_T c = ConnectionPool_getConnection(pool_);
                ASSERT_NE(c, nullptr);
                EXPECT_THROW(Connection_executeQuery(c, "SELECT nothing FROM nowhere"),
                             DatabaseError);
                PreparedStatement_T p = Connection_prepareStatement(c, "SELECT 1 WHERE 1 = ?");
                EXPECT_THROW(PreparedStatement_setInt(p, 2, 0), DatabaseError);
                Connection_beginTransaction(c);
                EXPECT_THROW(Connection_execute(c, "INSERT INTO nowhere VALUES (1)"),
                             DatabaseError);
                Connection_close(c);
        }
        Connection_T c = ConnectionPool_getConnection(pool_);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Connection_execute(c, "CREATE TABLE t (id INTEGER)"), 1);
        Connection_close(c);
        EXPECT_EQ(ConnectionPool_size(pool_), 1);
}

TEST_P(ConnectionPoolTest, SettingsAndTheirErrors) {
        pool_ = ConnectionPool_new(url().c_str());
        EXPECT_EQ(ConnectionPool_getURL(pool_), url());
        EXPECT_EQ(ConnectionPool_getInitialConnections(pool_), 5);
        EXPECT_EQ(ConnectionPool_getMaxConnections(pool_), 20);
        ConnectionPool_setAbortHandler(pool_, recordError);
        ConnectionPool_setInitialConnections(pool_, -1);
        ConnectionPool_setMaxConnections(pool_, -2);
        ConnectionPool_setReaper(pool_, -3);
        EXPECT_EQ(ConnectionPool_getInitialConnections(pool_), 5);
        EXPECT_EQ(ConnectionPool_getMaxConnections(pool_), 20);
        std::vector<std::string> errors = takeErrors();
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_EQ(errors[0], "vdb: initialConnections must not be negative (-1)");
        // With no maximum, there are no connections, and that is no error.
        ConnectionPool_setInitialConnections(pool_, 0);
        ConnectionPool_setMaxConnections(pool_, 0);
        EXPECT_EQ(ConnectionPool_start(pool_), 1);
        EXPECT_EQ(ConnectionPool_getConnection(pool_), nullptr);
        EXPECT_TRUE(takeErrors().empty());
}

TEST_P(PostgresTest, ABrokenConnectionIsNotLentAgain) {
        startPool(1, 2);
        Connection_T victim = connect();
        ResultSet_T r = Connection_executeQuery(victim, "SELECT pg_backend_pid()");
        ASSERT_EQ(ResultSet_next(r), 1);
        int pid = ResultSet_getInt(r, 1);
        Connection_T killer = connect();
        Connection_execute(killer, "SELECT pg_terminate_backend(%d)", pid);
        Connection_close(killer);
        EXPECT_THROW(Connection_execute(victim, "SELECT 1"), DatabaseError);
        Connection_close(victim);
        EXPECT_EQ(ConnectionPool_size(pool_), 1);
        Connection_T c = connect();
        EXPECT_EQ(Connection_execute(c, "SELECT 1"), 1);
        Connection_close(c);
}

TEST(ConnectionPoolURL, BadURLsAndFilesAreReportedAtStart) {
        TempDir dir;
        EXPECT_THAT(startError("mysql://localhost/db"),
                    HasSubstr("vdb: invalid URL \"mysql://localhost/db\" -- the protocol \"mysql\" "
                              "is not supported"));
        EXPECT_THAT(startError("localhost/db"), HasSubstr("no protocol"));
        EXPECT_THAT(startError("sqlite://"), HasSubstr("no database file"));
        EXPECT_THAT(startError("sqlite://" + dir.path() + "/absent.db"),
                    HasSubstr("SQLite: cannot open database \"" + dir.path() + "/absent.db\""));
        EXPECT_THAT(startError("sqlite://" + dir.path() + "/a.db?create=maybe"),
                    HasSubstr("unknown URL parameter create=maybe"));
        EXPECT_THAT(startError("sqlite://" + dir.path() + "/a.db?create=true&busy_timeout=soon"),
                    HasSubstr("busy_timeout=soon is not a number"));
        EXPECT_THAT(startError("sqlite://" + dir.path() + "/a%zz.db"), HasSubstr("bad escape"));
        EXPECT_THAT(startError("sqlite://" + dir.path() + "/a.db?create=true", 3, 2),
                    HasSubstr("initialConnections (3) is greater than maxConnections (2)"));
        EXPECT_THAT(startError("postgresql://u:secret@localhost:99999/db"),
                    HasSubstr("bad port \"99999\""));
        EXPECT_THAT(startError("postgresql://u:secret@[::1/db"), HasSubstr("no \"]\""));
        // The password never shows.
        EXPECT_THAT(startError("postgresql://u:secret@localhost:x/db"),
                    HasSubstr("\"postgresql://u:****@localhost:x/db\""));
}

TEST(ConnectionPoolURL, AConnectionThatCannotBeOpenedGivesNull) {
        TempDir dir;
        std::string file = dir.path() + "/later.db";
        ConnectionPool_T pool = ConnectionPool_new(("sqlite://" + file).c_str());
        ConnectionPool_setAbortHandler(pool, recordError);
        ConnectionPool_setInitialConnections(pool, 0);
        ConnectionPool_setMaxConnections(pool, 1);
        takeErrors();
        EXPECT_EQ(ConnectionPool_start(pool), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConnectionPool_getConnection(pool), nullptr);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("SQLite: cannot open database \"" + file + "\""));
        EXPECT_TRUE(takeErrors().empty());
        EXPECT_EQ(ConnectionPool_size(pool), 0);
        // The failed attempt took no place of the one allowed.
        fclose(fopen(file.c_str(), "w"));
        Connection_T c = ConnectionPool_getConnection(pool);
        EXPECT_NE(c, nullptr);
        Connection_close(c);
        ConnectionPool_free(&pool);
}

TEST(ConnectionPoolURL, SQLiteFileRelativeToTheWorkingDirectory) {
        TempDir dir;
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        ConnectionPool_T pool =
            ConnectionPool_new("sqlite://sub%20dir.db?create=true&busy_timeout=100");
        ConnectionPool_setAbortHandler(pool, throwError);
        EXPECT_EQ(ConnectionPool_start(pool), 1);
        ConnectionPool_free(&pool);
        EXPECT_EQ(access("sub dir.db", F_OK), 0);
        ASSERT_EQ(chdir(previous), 0);
}

TEST_P(PostgresTest, EveryFormOfAddressConnects) {
        const PostgresCluster& cluster = PostgresCluster::instance();
        std::string port = std::to_string(cluster.port());
        std::string user =
            std::string(PostgresCluster::kUser) + ":" + PostgresCluster::kEscapedPassword;
        std::vector<std::string> urls = {
            cluster.url(),
            "postgresql://" + user + "@localhost:" + port + "/postgres?sslmode=disable",
            // The socket directory is trusted, so no password is needed.
            "postgresql://vdb@:" + port + "/postgres?host=" + cluster.socketDirectory(),
        };
        if (cluster.ipv6())
                urls.push_back("postgresql://" + user + "@[::1]:" + port + "/postgres");
        for (const std::string& url : urls) {
                ConnectionPool_T pool = ConnectionPool_new(url.c_str());
                ConnectionPool_setAbortHandler(pool, throwError);
                ConnectionPool_setInitialConnections(pool, 1);
                try {
                        ConnectionPool_start(pool);
                } catch (const DatabaseError& e) {
                        ADD_FAILURE() << url << ": " << e.what();
                }
                EXPECT_EQ(ConnectionPool_size(pool), 1) << url;
                ConnectionPool_free(&pool);
        }
        std::string wrong = "postgresql://vdb:wrong@127.0.0.1:" + port + "/postgres";
        EXPECT_THAT(startError(wrong), HasSubstr("PostgreSQL: cannot connect to "
                                                 "\"postgresql://vdb:****@127.0.0.1:" +
                                                 port + "/postgres\" -- "));
        EXPECT_THAT(startError(wrong), HasSubstr("password authentication failed"));
        EXPECT_THAT(startError(cluster.url() + "?nonsense=1"), HasSubstr("nonsense"));
}

TEST(ConnectionPoolDeathTest, WithoutAHandlerAnErrorAborts) {
        EXPECT_DEATH(
            {
                    ConnectionPool_T pool = ConnectionPool_new("nosuch://x");
                    ConnectionPool_start(pool);
            },
            "vdb: invalid URL \"nosuch://x\"");
        EXPECT_DEATH(ConnectionPool_free(nullptr), "check failed: P && \\*P");
}
