// The SQLite back end: one connection per database file, opened on first use; calls are
// serialised by one lock. Every result is read whole into a table at query time.
#include <dlfcn.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "qx_log.h"
#include "qx_path.h"
#include "sqlback.h"
#include "sqlback_table.h"

namespace {

enum { DB_SLOT_DEFAULT = 0, DB_SLOT_DEVICE = 1, DB_SLOT_COUNT = 2 };

const char *const s_pcaFileNames[DB_SLOT_COUNT] = {"data/qx730.db", "data/qx730_dev.db"};

pthread_mutex_t s_stLock = PTHREAD_MUTEX_INITIALIZER;
std::string s_strBase;  // empty: the unit's default base
std::string s_strPaths[DB_SLOT_COUNT];
sqlite3 *s_pstDb[DB_SLOT_COUNT];

int slot_of(const char *dbsel) {
    if (!dbsel) return DB_SLOT_DEFAULT;
    if (strcmp(dbsel, DB_SELECT_DEV_FILE) == 0) return DB_SLOT_DEVICE;
    return -1;
}

const std::string &path_locked(int slot) {
    std::string base = s_strBase.empty() ? qx_path("/home/root") : s_strBase;
    s_strPaths[slot] = base + "/" + s_pcaFileNames[slot];
    return s_strPaths[slot];
}

void close_all_locked() {
    for (sqlite3 *&db : s_pstDb) {
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }
}

// The database of `slot`, opened when it is not; null with SQLite's code in *rc.
sqlite3 *open_locked(int slot, int *rc_out) {
    if (s_pstDb[slot]) return s_pstDb[slot];
    const std::string &path = path_locked(slot);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        *rc_out = rc;
        LOG_ERROR("sqlite open %s failed: %d %s", path.c_str(), rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    s_pstDb[slot] = db;
    return db;
}

// Refused only when the statement itself is wrong and fails again whatever the database's
// state: a constraint (also a trigger's RAISE), an error of the statement (syntax, a missing
// table or column), a value of the wrong type, too big or out of range, no right to it.
// Every other failure may end (a full disk, a read-only or busy or locked file, no memory,
// a file that cannot be opened, an I/O error): the statement may pass later.
int failure_of(int rc) {
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_AUTH:
        return SQLBACK_ERR_REFUSED;
    default:
        return SQLBACK_ERR_UNAVAILABLE;
    }
}

bool only_blanks(const char *tail) {
    for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') return false;
    return true;
}

// Null with the SQLBACK_ERR_* code in *fail when the statement failed.
SQLBACK_TABLE_ST *run(const char *sql, const char *const *params, int nparams, const char *dbsel, int *fail) {
    *fail = SQLBACK_ERR_REFUSED;  // until the statement reaches the database: a call that cannot be made
    int slot = slot_of(dbsel);
    if (slot < 0) {
        LOG_ERROR("unknown database selector %s", dbsel);
        return nullptr;
    }
    pthread_mutex_lock(&s_stLock);
    SQLBACK_TABLE_ST *t = nullptr;
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    int open_rc = SQLITE_OK;
    sqlite3 *db = open_locked(slot, &open_rc);
    if (!db) {
        *fail = failure_of(open_rc);
        goto out;
    }
    if (int rc = sqlite3_prepare_v2(db, sql, -1, &st, &tail); rc != SQLITE_OK || !st) {
        LOG_ERROR("sqlite prepare failed: %d %s, sql=%s", rc, sqlite3_errmsg(db), sql);
        if (rc != SQLITE_OK) *fail = failure_of(rc);  // else no statement in the text: refused
        goto out;
    }
    // One call runs exactly one statement.
    if (!only_blanks(tail)) {
        LOG_ERROR("sqlite: more than one statement refused, sql=%s", sql);
        goto out;
    }
    if (sqlite3_bind_parameter_count(st) != nparams) {
        LOG_ERROR("sqlite statement takes %d parameters, %d given, sql=%s", sqlite3_bind_parameter_count(st), nparams,
                  sql);
        goto out;
    }
    for (int i = 0; i < nparams; ++i) {
        int rc = params[i] ? sqlite3_bind_text(st, i + 1, params[i], -1, SQLITE_TRANSIENT) : sqlite3_bind_null(st, i + 1);
        if (rc != SQLITE_OK) {
            LOG_ERROR("sqlite bind %d failed: %s", i + 1, sqlite3_errmsg(db));
            *fail = failure_of(rc);
            goto out;
        }
    }
    t = new SQLBACK_TABLE_ST;
    t->iCols = sqlite3_column_count(st);
    for (int i = 0; i < t->iCols; ++i) {
        const char *name = sqlite3_column_name(st, i);
        t->names.emplace_back(name ? name : "");
    }
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            LOG_ERROR("sqlite step failed: %d %s, sql=%s", rc, sqlite3_errmsg(db), sql);
            *fail = failure_of(rc);
            delete t;
            t = nullptr;
            break;
        }
        for (int i = 0; i < t->iCols; ++i) {
            const unsigned char *text = sqlite3_column_text(st, i);
            int len = sqlite3_column_bytes(st, i);
            t->cells.emplace_back(text ? std::string((const char *)text, (size_t)len) : std::string());
        }
        ++t->iRows;
    }
out:
    sqlite3_finalize(st);
    pthread_mutex_unlock(&s_stLock);
    return t;
}

// Says so on standard error when the placeholders of libdatafacade shadow this library
// (it was linked after the facade): every query would then succeed without running.
__attribute__((constructor)) void check_binding() {
    if (!sqlback_is_bound())
        fprintf(stderr, "sqlback: the SQL back end is shadowed by other definitions; link it ahead of libdatafacade\n");
}

}  // namespace

extern "C" {

int sqliteif_init(const char *base_path) {
    pthread_mutex_lock(&s_stLock);
    close_all_locked();
    s_strBase = base_path ? base_path : "";
    pthread_mutex_unlock(&s_stLock);
    return 0;
}

void sqliteif_close(void) {
    pthread_mutex_lock(&s_stLock);
    close_all_locked();
    pthread_mutex_unlock(&s_stLock);
}

// The back end's form of the name that closes the databases (the next call opens them).
int sqlite_close_db(void) {
    sqliteif_close();
    return 0;
}

const char *sqliteif_db_path(const char *dbsel) {
    int slot = slot_of(dbsel);
    if (slot < 0) return nullptr;
    pthread_mutex_lock(&s_stLock);
    const char *p = path_locked(slot).c_str();
    pthread_mutex_unlock(&s_stLock);
    return p;
}

int sqliteif_exesql(const char *sql, const char *dbsel) {
    if (!sql) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run(sql, nullptr, 0, dbsel, &fail);
    if (!t) return fail;
    delete t;
    return 0;
}

int sqliteif_getscalar(const char *sql, char *buf, int size) {
    if (!sql || !buf || size < 1) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run(sql, nullptr, 0, nullptr, &fail);
    if (!t) return fail;
    int rc = sqlback_table_scalar(t, buf, size);
    delete t;
    return rc;
}

int sqliteif_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel) {
    return sqliteif_gettable_bound(sql, nullptr, 0, cols, rows, table, dbsel);
}

int sqliteif_gettable_bound(const char *sql, const char *const *params, int nparams, int *cols, int *rows,
                            void **table, const char *dbsel) {
    if (!sql || !cols || !rows || !table || nparams < 0 || (nparams > 0 && !params)) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run(sql, params, nparams, dbsel, &fail);
    if (!t) return fail;
    sqlback_table_give(t, cols, rows, table);
    return 0;
}

int sqliteif_nextrow(void *table) { return sqlback_table_nextrow(table); }

int sqliteif_getcol(char **text, int index, void *table) { return sqlback_table_getcol(text, index, table); }

void sqliteif_releasetable(void *table) { sqlback_table_release(table); }

int sqlback_is_bound(void) {
    // A name is ours when the object that the process binds it to is this library.
    Dl_info self, other;
    if (!dladdr((void *)&check_binding, &self)) return 0;
    for (const char *name : {"mysqlif_gettable", "mysqlif_getscalar", "sqliteif_gettable", "sqliteif_getscalar"}) {
        void *bound = dlsym(RTLD_DEFAULT, name);
        if (bound && (!dladdr(bound, &other) || other.dli_fbase != self.dli_fbase)) return 0;
    }
    return 1;
}

}  // extern "C"
