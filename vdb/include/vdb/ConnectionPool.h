/*
 * ConnectionPool: a thread-safe pool of connections to one database.
 *
 * The URL is one of
 *     sqlite:///absolute/path/file.db    or    sqlite://path/relative/to/the/working/dir.db
 *         with optional parameters busy_timeout=<milliseconds> (default 5000) and
 *         create=true (make a missing file; by default a missing file is an error);
 *     postgresql://user:password@host:port/database
 *         every part optional; user, password and database percent-decoded; host a name,
 *         an IPv4 address or a bracketed IPv6 address; parameters are libpq keywords, such
 *         as host=/run/postgresql for a Unix socket directory or sslmode=require, and
 *         connect_timeout (seconds) is 5 unless given.
 * A pool is set up, started, used by any number of threads and freed.
 * ConnectionPool_getConnection never waits.
 *
 * Errors: every database failure (a bad URL, a failed connect, prepare, bind or run, a
 * bad column) is made into one message naming the backend ("SQLite: ", "PostgreSQL: ")
 * or the library ("vdb: "), what failed and the database's own text, and passed to the
 * pool's abort handler. The handler may throw: libvdb then holds no lock and has freed
 * what the failed call made. If it returns, the failing call returns the failure value
 * its comment names. Without a handler, the message goes to standard error and the
 * process aborts. A NULL handle writes the check to standard error and aborts.
 */
#ifndef VDB_CONNECTIONPOOL_INCLUDED
#define VDB_CONNECTIONPOOL_INCLUDED

#include <vdb/Connection.h>
#include <vdb/Export.h>

VDB_BEGIN_DECLS

typedef struct ConnectionPool_S* ConnectionPool_T;

/* When 1, each SQL statement is written to standard error before it runs. */
VDB_API extern int VBDEBUG;

/* A new, stopped pool for a copy of the URL text; free it with ConnectionPool_free. The
   URL is read by ConnectionPool_start. */
VDB_API ConnectionPool_T ConnectionPool_new(const char* url);

/* Stops the pool, closes every connection, including those not given back, frees the
   pool and clears *P. */
VDB_API void ConnectionPool_free(ConnectionPool_T* P);

/* The URL text given to ConnectionPool_new, the pool's own. */
VDB_API const char* ConnectionPool_getURL(ConnectionPool_T P);

/* Sets the connections opened at start and kept open by the reaper (default 5). A
   negative count is reported and changes nothing. */
VDB_API void ConnectionPool_setInitialConnections(ConnectionPool_T P, int connections);

/* The connections opened at start and kept open by the reaper. */
VDB_API int ConnectionPool_getInitialConnections(ConnectionPool_T P);

/* Sets the most connections open at once (default 20). A negative count is reported
   and changes nothing. */
VDB_API void ConnectionPool_setMaxConnections(ConnectionPool_T P, int maxConnections);

/* The most connections open at once. */
VDB_API int ConnectionPool_getMaxConnections(ConnectionPool_T P);

/* Runs a reaper thread from the next start to stop that wakes every
   sweepIntervalSeconds and closes the idle connections that no longer answer, and those
   beyond the initial count that have been idle for a whole interval; 0 runs none (the
   default). A negative interval is reported and changes nothing. */
VDB_API void ConnectionPool_setReaper(ConnectionPool_T P, int sweepIntervalSeconds);

/* Sets the handler that receives every error message (see above); NULL restores the
   default. The message is valid only during the call. */
VDB_API void ConnectionPool_setAbortHandler(ConnectionPool_T P,
                                            void (*abortHandler)(const char* error));

/* Reads the URL and opens the initial connections: 1 if the pool runs, else 0 with
   nothing opened. Starting a running pool does nothing and gives 1. */
VDB_API int ConnectionPool_start(ConnectionPool_T P);

/* Ends the reaper, closes the idle connections, and those out when they are given
   back. The pool can be started again. */
VDB_API void ConnectionPool_stop(ConnectionPool_T P);

/* An idle connection (one that no longer answers is closed and the next tried), or a
   new one while fewer than maxConnections are open. NULL when all maxConnections are
   out, or when a new one cannot be opened: that reason goes to standard error, not to
   the handler. Called on a stopped pool, it reports that and gives NULL. */
VDB_API Connection_T ConnectionPool_getConnection(ConnectionPool_T P);

/* Closes idle connections beyond the initial count, the longest idle first, and idle
   ones that no longer answer; returns how many it closed. */
VDB_API int ConnectionPool_reapConnections(ConnectionPool_T P);

/* The connections open, idle or out. */
VDB_API int ConnectionPool_size(ConnectionPool_T P);

/* The connections out. */
VDB_API int ConnectionPool_active(ConnectionPool_T P);

VDB_END_DECLS

#endif
