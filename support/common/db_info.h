// The database connection record that the services build at start, pass to the
// platform's configuration reader and then to db_init. It is a binary interface of
// 392 bytes shared with the platform; every text is NUL-terminated and zero-filled.
#ifndef QX_DB_INFO_H
#define QX_DB_INFO_H

#include <stddef.h>
#include <stdint.h>

typedef struct DB_INFO_ST {
    char host[32];       // database host
    int32_t port;        // database TCP port
    char user[32];       // database user name
    char password[32];   // a setting only: never built in, never logged
    char dbName[32];     // database name
    char basePath[256];  // base directory of the database files
    int32_t appValue;    // per-service number handed to the platform unchanged
} DB_INFO_ST;

#ifdef __cplusplus
#define QX_DB_INFO_ASSERT static_assert
#else
#define QX_DB_INFO_ASSERT _Static_assert
#endif
QX_DB_INFO_ASSERT(sizeof(DB_INFO_ST) == 392, "DB_INFO_ST size");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, host) == 0, "DB_INFO_ST.host");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, port) == 32, "DB_INFO_ST.port");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, user) == 36, "DB_INFO_ST.user");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, password) == 68, "DB_INFO_ST.password");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, dbName) == 100, "DB_INFO_ST.dbName");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, basePath) == 132, "DB_INFO_ST.basePath");
QX_DB_INFO_ASSERT(offsetof(DB_INFO_ST, appValue) == 388, "DB_INFO_ST.appValue");
#undef QX_DB_INFO_ASSERT

#endif
