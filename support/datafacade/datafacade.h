// libdatafacade: one set of SQL calls for every process, forwarded to the back end chosen
// once at start (1 = SQLite, 2 = MySQL).
//
// The back-end functions (mysqlif_*, sqliteif_*) are exported names bound at load time.
// This library defines them as placeholders that do nothing; a real back end that the
// program loads ahead of this library (platform/sqlback) takes their place.
#ifndef QX_DATAFACADE_H
#define QX_DATAFACADE_H

#include "db_info.h"

#define DF_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DB_TYPE_NONE = 0,
    DB_TYPE_SQLITE = 1,
    DB_TYPE_MYSQL = 2
};

// Selector of the device database; a null selector names the default database.
#define DB_SELECT_DEV_FILE "dev_sqlite_file"

// ---- the facade --------------------------------------------------------------------
// Chooses the back end for the life of the process. The record is not read here:
// connecting is the back end's work.
DF_EXPORT int db_init(int type, DB_INFO_ST *info);
DF_EXPORT void db_release(void);
// Runs one statement that returns no rows. 0 = success.
DF_EXPORT int db_exesql(const char *sql, const char *dbsel);
// First column of the first row into buf, zero-terminated and cut to size.
DF_EXPORT int db_getscalar(const char *sql, char *buf, int size);
// 0 = the query ran and *cols, *rows, *table are set; else no table exists.
DF_EXPORT int db_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel);
// Non-zero = a current row exists (the first call moves to the first row).
DF_EXPORT int db_nextrow(void *table);
// 0 = *text holds the column's text of the current row, valid until the table is released.
DF_EXPORT int db_getcol(char **text, int index, void *table);
// Frees the table; a null table is ignored.
DF_EXPORT void db_releasetable(void *table);
DF_EXPORT int MysqlTransactionLock(void);
DF_EXPORT int MysqlTransactionUnlock(void);

// ---- back-end names (placeholders here, real ones in the back-end library) --------
DF_EXPORT int mysqlif_init(const DB_INFO_ST *info);
DF_EXPORT void mysqlif_close(void);
DF_EXPORT int mysqlif_thread_init(void);
DF_EXPORT void mysqlif_thread_end(void);
DF_EXPORT int mysqlif_exesql(const char *sql, const char *dbsel);
DF_EXPORT int mysqlif_getscalar(const char *sql, char *buf, int size);
DF_EXPORT int mysqlif_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel);
DF_EXPORT int mysqlif_nextrow(void *table);
DF_EXPORT int mysqlif_getcol(char **text, int index, void *table);
DF_EXPORT void mysqlif_releasetable(void *table);
DF_EXPORT int MysqlConnect(void);
DF_EXPORT int MysqlQuery(const char *sql);
DF_EXPORT int MysqlClose(void);

DF_EXPORT int sqliteif_init(const char *base_path);
DF_EXPORT int sqliteif_exesql(const char *sql, const char *dbsel);
DF_EXPORT int sqliteif_getscalar(const char *sql, char *buf, int size);
DF_EXPORT int sqliteif_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel);
DF_EXPORT int sqliteif_nextrow(void *table);
DF_EXPORT int sqliteif_getcol(char **text, int index, void *table);
DF_EXPORT void sqliteif_releasetable(void *table);
DF_EXPORT int sqlite_create_db(const char *path);
DF_EXPORT int sqlite_open_db(const char *path);
DF_EXPORT int sqlite_exe_sql(const char *sql);
DF_EXPORT int sqlite_close_db(void);

// Ends the MySQL connection pool; bound from a library of the process, not defined here.
DF_EXPORT void dbpool_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
