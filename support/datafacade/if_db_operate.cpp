// The db_* facade: every call goes to the back end chosen by db_init.
#include <pthread.h>

#include "acl_glue.h"
#include "datafacade.h"
#include "qx_log.h"

// Bound at load time from the process's connection-pool library when it has one.
extern "C" void dbpool_deinit(void) __attribute__((weak));

namespace {
// Read by each db_* call and written only by db_init, without a lock, so db_init has to finish
// before other threads use the facade.
int s_iDbType = DB_TYPE_NONE;
// Taken only by the two functions at the end; the db_* calls do not take it, so it excludes only
// callers that lock it themselves.
pthread_mutex_t s_stTransMutex = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

extern "C" {

// Accepts any type and returns 0: a value such as 3 is stored and later falls to the default
// branch of each switch.
int db_init(int type, DB_INFO_ST *info) {
    (void)info;  // connecting is the back end's work
    s_iDbType = type;
    LOG_INFO("dbtype %d", type);
    acl_lib_init();
    acl_msg_open("../log/acl.log", "acl");
    return 0;
}

// Connections are closed before the pool is ended. The weak reference is null when no library
// supplies the function, hence the test before the call.
void db_release(void) {
    if (s_iDbType == DB_TYPE_MYSQL) {
        mysqlif_close();
        if (dbpool_deinit) dbpool_deinit();
    }
}

int db_exesql(const char *sql, const char *dbsel) {
    switch (s_iDbType) {
    case DB_TYPE_SQLITE: return sqliteif_exesql(sql, dbsel);
    case DB_TYPE_MYSQL: return mysqlif_exesql(sql, dbsel);
    default: return 0;
    }
}

int db_getscalar(const char *sql, char *buf, int size) {
    switch (s_iDbType) {
    case DB_TYPE_SQLITE: return sqliteif_getscalar(sql, buf, size);
    case DB_TYPE_MYSQL: return mysqlif_getscalar(sql, buf, size);
    default: return 0;
    }
}

int db_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel) {
    switch (s_iDbType) {
    case DB_TYPE_SQLITE: return sqliteif_gettable(sql, cols, rows, table, dbsel);
    case DB_TYPE_MYSQL: return mysqlif_gettable(sql, cols, rows, table, dbsel);
    default: return 0;
    }
}

int db_nextrow(void *table) {
    switch (s_iDbType) {
    case DB_TYPE_SQLITE: return sqliteif_nextrow(table);
    case DB_TYPE_MYSQL: return mysqlif_nextrow(table);
    default: return 0;
    }
}

// With no back end this returns -1, unlike its neighbours, because 0 would tell the caller that
// *text is set.
int db_getcol(char **text, int index, void *table) {
    switch (s_iDbType) {
    case DB_TYPE_SQLITE: return sqliteif_getcol(text, index, table);
    case DB_TYPE_MYSQL: return mysqlif_getcol(text, index, table);
    default: return -1;
    }
}

void db_releasetable(void *table) {
    switch (s_iDbType) {
    case DB_TYPE_SQLITE: sqliteif_releasetable(table); break;
    case DB_TYPE_MYSQL: mysqlif_releasetable(table); break;
    default: break;
    }
}

// The default mutex is not recursive, so a thread must not lock it again before unlocking. Both
// functions return the pthread error number, 0 on success.
int MysqlTransactionLock(void) { return pthread_mutex_lock(&s_stTransMutex); }

int MysqlTransactionUnlock(void) { return pthread_mutex_unlock(&s_stTransMutex); }

}  // extern "C"
