// Real SQL back ends behind the facade's back-end names: sqliteif_* on SQLite and
// mysqlif_* on a MySQL/MariaDB server. Link this library ahead of libdatafacade (the
// CMake target `sql_backend` does both in the right order) so that its definitions take
// the place of the facade's placeholders, in the program and in every plug-in it loads.
//
// Databases of the SQLite back end, under the base directory (default "/home/root"):
//   null selector        -> <base>/data/qx730.db      (the default database)
//   "dev_sqlite_file"    -> <base>/data/qx730_dev.db  (the device database)
// Any other selector is refused. The MySQL back end has one database and ignores the
// selector.
#ifndef QX_SQLBACK_H
#define QX_SQLBACK_H

#include "datafacade.h"

#define SB_EXPORT __attribute__((visibility("default")))

// Failure results of the query calls of both back ends (exesql, getscalar, gettable and
// the bound form) and of sqlback_mysql_open, so that a caller can tell a statement that
// will fail again from one that may pass later.
// Refused: the statement itself is wrong and fails the same way whatever the database's
// state: the database said so (a trigger's SIGNAL or RAISE, a duplicate key, a foreign-key
// or CHECK constraint, data too long or an incorrect, out-of-range or NULL value in strict
// mode, a missing table or column, a syntax error, a wrong number of values, no right to
// the table or column), or the back end could not make it (parameters that do not match
// it, more than one statement, an unknown database selector, a null argument).
#define SQLBACK_ERR_REFUSED (-1)
// Unavailable: every other failure, including codes that no list here knows: the same
// statement may pass later. For example no connection or a lost one, no usable settings or
// a refused login, a server shutting down, too many connections, a full disk or table, a
// read-only server, a killed statement, no memory, a lock wait (a MySQL session gives up
// waiting for a lock after 5 s, and a call gives up on a server that does not answer
// after 30 s); SQLite: a full disk, a busy, locked or read-only file, one that cannot be
// opened, an I/O error.
#define SQLBACK_ERR_UNAVAILABLE (-2)

#ifdef __cplusplus
extern "C" {
#endif

// Name of column `index` of a table from either back end; null when out of range.
SB_EXPORT const char *sqlback_table_colname(void *table, int index);

// Connects the MySQL back end now. Its settings come from mysqlif_init(info) when that
// was called, else from the configuration file (see dbconf.h). 0 = connected, else a
// SQLBACK_ERR_* code.
SB_EXPORT int sqlback_mysql_open(void);

// The query forms with bound parameters: every `?` of `sql` takes the matching text of
// `params` (a null entry binds SQL NULL). Outside text enters SQL only this way.
//
// The MySQL back end keeps one connection per process until a statement finds it lost.
// Before each statement it looks at the connection's socket (no round trip): a session the
// server ended while the connection was idle (past its wait_timeout, killed, restarted),
// by the local socket or over TCP, is found closed before the statement goes out. Such a
// statement cannot have run: it goes out once more on a new connection, which is logged
// at INFO, not as a failure. One whose connection was lost after it went out (a close
// that came after the look among them) is never sent again: the server may have run it.
// mysqlif_gettable_bound_once is for a statement that belongs to the session of the
// statements before it: one that finds the connection closed fails (unavailable) and
// goes out on no other connection.
SB_EXPORT int mysqlif_gettable_bound(const char *sql, const char *const *params, int nparams, int *cols, int *rows,
                                     void **table, const char *dbsel);
SB_EXPORT int mysqlif_gettable_bound_once(const char *sql, const char *const *params, int nparams, int *cols,
                                          int *rows, void **table, const char *dbsel);
SB_EXPORT int sqliteif_gettable_bound(const char *sql, const char *const *params, int nparams, int *cols, int *rows,
                                      void **table, const char *dbsel);

// The file that a selector names (after sqliteif_init or the default base); null for
// an unknown selector. For diagnostics and tests.
SB_EXPORT const char *sqliteif_db_path(const char *dbsel);
// Closes the SQLite databases (also under the name sqlite_close_db); the next call
// opens them again.
SB_EXPORT void sqliteif_close(void);

// 1 when this library's back-end functions are the ones the process binds, 0 when
// another definition (such as the facade's placeholders) comes first.
SB_EXPORT int sqlback_is_bound(void);

#ifdef __cplusplus
}
#endif

#endif
