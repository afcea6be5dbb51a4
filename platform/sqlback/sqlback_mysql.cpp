// The MySQL back end: one connection per process, opened on first use and shared by all
// threads under one lock. Every result is read whole into a table at query time.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <pthread.h>
#include <string.h>

#include <vector>

#include "dbconf.h"
#include "qx_log.h"
#include "qx_path.h"
#include "sqlback.h"
#include "sqlback_table.h"

namespace {

struct MYSQL_SETTINGS_ST {
    DB_INFO_ST stInfo;
    char caSocket[108];
    bool bLoaded;  // settings taken from mysqlif_init or the file
    bool bUsable;  // false after a refused settings file: never connect with a guess
};

pthread_mutex_t s_stLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t s_stLibOnce = PTHREAD_ONCE_INIT;
MYSQL *s_pstConn = nullptr;
MYSQL_SETTINGS_ST s_stSettings;

void lib_init() { mysql_library_init(0, nullptr, nullptr); }

// Server errors that say the statement itself is wrong: sent again, whatever the server's
// state, it fails the same way. Every other failure (a full disk or table, a read-only
// server, a killed statement, a lock wait, no memory, too many connections, a server going
// down, a lost connection, any code not listed here) may end: the statement may pass later.
const unsigned kRefusedErrors[] = {
    // a trigger or procedure refused it (SIGNAL)
    ER_SIGNAL_EXCEPTION, ER_SIGNAL_NOT_FOUND, ER_CANT_UPDATE_USED_TABLE_IN_SF_OR_TRG,
    // a key or a constraint
    ER_DUP_ENTRY, ER_DUP_KEY, ER_DUP_UNIQUE, ER_DUP_ENTRY_WITH_KEY_NAME, ER_NO_REFERENCED_ROW, ER_ROW_IS_REFERENCED,
    ER_NO_REFERENCED_ROW_2, ER_ROW_IS_REFERENCED_2, ER_FOREIGN_DUPLICATE_KEY_WITH_CHILD_INFO,
    ER_FOREIGN_DUPLICATE_KEY_WITHOUT_CHILD_INFO, ER_CONSTRAINT_FAILED, ER_VIEW_CHECK_FAILED,
    // a value the column does not take (strict mode)
    ER_DATA_TOO_LONG, ER_TRUNCATED_WRONG_VALUE, ER_TRUNCATED_WRONG_VALUE_FOR_FIELD, ER_WARN_DATA_OUT_OF_RANGE,
    ER_DATA_OUT_OF_RANGE, ER_BAD_NULL_ERROR, ER_WARN_NULL_TO_NOTNULL, ER_NO_DEFAULT_FOR_FIELD, WARN_DATA_TRUNCATED,
    ER_DIVISION_BY_ZERO, ER_INVALID_CHARACTER_STRING, ER_WRONG_VALUE,
    // names the schema does not have
    ER_NO_SUCH_TABLE, ER_BAD_FIELD_ERROR, ER_NON_UNIQ_ERROR, ER_SP_DOES_NOT_EXIST,
    // a statement that is not well made
    ER_PARSE_ERROR, ER_SYNTAX_ERROR, ER_EMPTY_QUERY, ER_WRONG_VALUE_COUNT, ER_WRONG_VALUE_COUNT_ON_ROW,
    ER_FIELD_SPECIFIED_TWICE, ER_WRONG_ARGUMENTS, ER_SP_WRONG_NO_OF_ARGS, ER_UNSUPPORTED_PS, ER_NON_INSERTABLE_TABLE,
    ER_NON_UPDATABLE_TABLE,
    // no right to the table or the column
    ER_TABLEACCESS_DENIED_ERROR, ER_COLUMNACCESS_DENIED_ERROR,
};

// `err` 0 is a failure without a code of the client library or the server: the back end
// could not make the statement (its parameters do not match it), so it will not pass later.
int failure_of(unsigned err) {
    if (err == 0) return SQLBACK_ERR_REFUSED;
    for (unsigned e : kRefusedErrors)
        if (err == e) return SQLBACK_ERR_REFUSED;
    return SQLBACK_ERR_UNAVAILABLE;
}

// Limits the server applies to every statement of the session, so that a statement behind
// a lock (a backup's FLUSH TABLES WITH READ LOCK, a table or row lock of another session)
// fails cleanly after a few seconds instead of waiting for a day; it is then kept.
const char kSessionLimits[] = "SET SESSION lock_wait_timeout = 5, innodb_lock_wait_timeout = 5";
// The last resort when the server does not answer at all (a stalled host): well above the
// session limits, because on this time-out the client closes the connection while the
// server may still apply the statement.
const unsigned kReadWriteTimeoutSeconds = 30;

void set_text(char *field, size_t size, const char *text) {
    memset(field, 0, size);
    if (text) strncpy(field, text, size - 1);
}

void default_info(DB_INFO_ST *info) {
    memset(info, 0, sizeof *info);
    set_text(info->host, sizeof info->host, "localhost");
    info->port = 3306;
    set_text(info->user, sizeof info->user, "root");
    set_text(info->dbName, sizeof info->dbName, "brionet");
    set_text(info->basePath, sizeof info->basePath, "/home/root");
}

void forget_settings_locked() {
    explicit_bzero(&s_stSettings, sizeof s_stSettings);
}

void drop_connection_locked() {
    if (s_pstConn) mysql_close(s_pstConn);
    s_pstConn = nullptr;
}

bool load_settings_locked() {
    if (s_stSettings.bLoaded) return s_stSettings.bUsable;
    MYSQL_SETTINGS_ST work;
    memset(&work, 0, sizeof work);
    default_info(&work.stInfo);
    std::string path = qx_path(DBCONF_PATH);
    int rc = dbconf_read(path.c_str(), &work.stInfo, work.caSocket, sizeof work.caSocket);
    if (rc == 1) LOG_WARN("no database settings file %s, using the built-in defaults", path.c_str());
    work.bLoaded = true;
    work.bUsable = rc >= 0;
    s_stSettings = work;
    explicit_bzero(&work, sizeof work);
    return s_stSettings.bUsable;
}

// The connection, opened when there is none; null with the SQLBACK_ERR_* code in *fail.
MYSQL *connect_locked(int *fail) {
    if (s_pstConn) return s_pstConn;
    // No usable settings says nothing against the statement: it is kept, like any other
    // failure to reach the server.
    *fail = SQLBACK_ERR_UNAVAILABLE;
    if (!load_settings_locked()) {
        LOG_ERROR("mysql: no usable database settings, not connecting");
        return nullptr;
    }
    pthread_once(&s_stLibOnce, lib_init);
    const DB_INFO_ST &info = s_stSettings.stInfo;
    const char *sock = s_stSettings.caSocket[0] ? s_stSettings.caSocket : nullptr;
    MYSQL *conn = mysql_init(nullptr);
    if (!conn) {
        LOG_ERROR("mysql_init failed");  // out of memory: may pass later
        return nullptr;
    }
    unsigned int timeout = 5;
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
    mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Run by the client library as part of connecting: when the limits cannot be set, the
    // connect fails and no connection is kept that could wait on a lock for a day.
    mysql_options(conn, MYSQL_INIT_COMMAND, kSessionLimits);
    // No CLIENT_MULTI_STATEMENTS: one call runs exactly one statement.
    if (!mysql_real_connect(conn, info.host, info.user, info.password, info.dbName, (unsigned)info.port, sock, 0)) {
        LOG_ERROR("mysql connect to %s@%s:%d/%s failed: %s", info.user, sock ? sock : info.host, info.port,
                  info.dbName, mysql_error(conn));
        *fail = failure_of(mysql_errno(conn));
        mysql_close(conn);
        return nullptr;
    }
    LOG_INFO("mysql connected to %s@%s:%d/%s", info.user, sock ? sock : info.host, info.port, info.dbName);
    s_pstConn = conn;
    return conn;
}

// A lost connection is dropped so that the next call connects again. Returns the
// SQLBACK_ERR_* code of the failure.
int note_failure_locked(MYSQL *conn, const char *what, const char *sql) {
    unsigned err = mysql_errno(conn);
    LOG_ERROR("mysql %s failed: %u %s, sql=%s", what, err, mysql_error(conn), sql);
    if (err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST) drop_connection_locked();
    return failure_of(err);
}

SQLBACK_TABLE_ST *store_text_result(MYSQL *conn, const char *sql, int *fail) {
    MYSQL_RES *res = mysql_store_result(conn);
    auto *t = new SQLBACK_TABLE_ST;
    if (!res) {
        if (mysql_field_count(conn) != 0) {
            *fail = note_failure_locked(conn, "result", sql);
            delete t;
            return nullptr;
        }
        return t;  // a statement without rows
    }
    t->iCols = (int)mysql_num_fields(res);
    MYSQL_FIELD *fields = mysql_fetch_fields(res);
    for (int i = 0; i < t->iCols; ++i) t->names.emplace_back(fields[i].name ? fields[i].name : "");
    t->cells.reserve((size_t)mysql_num_rows(res) * (size_t)t->iCols);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long *len = mysql_fetch_lengths(res);
        for (int i = 0; i < t->iCols; ++i) t->cells.emplace_back(row[i] ? std::string(row[i], len[i]) : std::string());
        ++t->iRows;
    }
    mysql_free_result(res);
    return t;
}

// Runs `sql` as it is (text made only of the program's own constants and numbers). Null
// with the SQLBACK_ERR_* code in *fail when it failed.
SQLBACK_TABLE_ST *run_text(const char *sql, int *fail) {
    pthread_mutex_lock(&s_stLock);
    SQLBACK_TABLE_ST *t = nullptr;
    for (int attempt = 0; attempt < 2 && !t; ++attempt) {
        MYSQL *conn = connect_locked(fail);
        if (!conn) break;
        if (mysql_real_query(conn, sql, strlen(sql)) != 0) {
            bool gone = mysql_errno(conn) == CR_SERVER_GONE_ERROR;  // not sent: safe to send again
            *fail = note_failure_locked(conn, "query", sql);
            if (gone) continue;
            break;
        }
        t = store_text_result(conn, sql, fail);
        break;
    }
    pthread_mutex_unlock(&s_stLock);
    return t;
}

SQLBACK_TABLE_ST *fetch_stmt_rows(MYSQL_STMT *st, MYSQL_RES *meta, bool *ok) {
    auto *t = new SQLBACK_TABLE_ST;
    t->iCols = (int)mysql_num_fields(meta);
    MYSQL_FIELD *fields = mysql_fetch_fields(meta);
    for (int i = 0; i < t->iCols; ++i) t->names.emplace_back(fields[i].name ? fields[i].name : "");
    size_t n = (size_t)t->iCols;
    std::vector<std::vector<char>> bufs(n, std::vector<char>(256));
    std::vector<unsigned long> lens(n);
    std::vector<my_bool> nulls(n), errs(n);
    std::vector<MYSQL_BIND> binds(n);
    for (size_t i = 0; i < n; ++i) {
        memset(&binds[i], 0, sizeof binds[i]);
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = bufs[i].data();
        binds[i].buffer_length = bufs[i].size();
        binds[i].length = &lens[i];
        binds[i].is_null = &nulls[i];
        binds[i].error = &errs[i];
    }
    *ok = n == 0 || mysql_stmt_bind_result(st, binds.data()) == 0;
    int rc = 0;
    while (*ok && (rc = mysql_stmt_fetch(st)) != MYSQL_NO_DATA) {
        if (rc == 1) {
            *ok = false;
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            if (nulls[i]) {
                t->cells.emplace_back();
            } else if (lens[i] <= bufs[i].size()) {
                t->cells.emplace_back(bufs[i].data(), lens[i]);
            } else {
                // Longer than the first buffer: fetch this column again, whole.
                std::vector<char> big(lens[i]);
                unsigned long got = 0;
                MYSQL_BIND b;
                memset(&b, 0, sizeof b);
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = big.data();
                b.buffer_length = big.size();
                b.length = &got;
                if (mysql_stmt_fetch_column(st, &b, (unsigned)i, 0) != 0) {
                    *ok = false;
                    break;
                }
                t->cells.emplace_back(big.data(), got < big.size() ? got : big.size());
            }
        }
        if (!*ok) break;
        ++t->iRows;
    }
    if (!*ok) {
        delete t;
        return nullptr;
    }
    return t;
}

SQLBACK_TABLE_ST *run_bound(const char *sql, const char *const *params, int nparams, int *fail) {
    pthread_mutex_lock(&s_stLock);
    SQLBACK_TABLE_ST *t = nullptr;
    MYSQL *conn = connect_locked(fail);
    MYSQL_STMT *st = conn ? mysql_stmt_init(conn) : nullptr;
    if (conn && !st) *fail = SQLBACK_ERR_UNAVAILABLE;  // out of memory: may pass later
    if (st) {
        std::vector<MYSQL_BIND> pb((size_t)nparams);
        std::vector<unsigned long> plen((size_t)nparams);
        for (int i = 0; i < nparams; ++i) {
            memset(&pb[(size_t)i], 0, sizeof pb[(size_t)i]);
            if (!params[i]) {
                pb[(size_t)i].buffer_type = MYSQL_TYPE_NULL;
                continue;
            }
            plen[(size_t)i] = strlen(params[i]);
            pb[(size_t)i].buffer_type = MYSQL_TYPE_STRING;
            pb[(size_t)i].buffer = const_cast<char *>(params[i]);
            pb[(size_t)i].buffer_length = plen[(size_t)i];
            pb[(size_t)i].length = &plen[(size_t)i];
        }
        if (mysql_stmt_prepare(st, sql, strlen(sql)) != 0) {
            LOG_ERROR("mysql prepare failed: %u %s, sql=%s", mysql_stmt_errno(st), mysql_stmt_error(st), sql);
        } else if (mysql_stmt_param_count(st) != (unsigned long)nparams) {
            LOG_ERROR("mysql statement takes %lu parameters, %d given, sql=%s", mysql_stmt_param_count(st), nparams,
                      sql);
        } else if ((nparams > 0 && mysql_stmt_bind_param(st, pb.data()) != 0) || mysql_stmt_execute(st) != 0 ||
                   mysql_stmt_store_result(st) != 0) {
            LOG_ERROR("mysql statement failed: %u %s, sql=%s", mysql_stmt_errno(st), mysql_stmt_error(st), sql);
        } else {
            MYSQL_RES *meta = mysql_stmt_result_metadata(st);
            if (!meta) {
                t = new SQLBACK_TABLE_ST;  // a statement without rows
            } else {
                bool ok = false;
                t = fetch_stmt_rows(st, meta, &ok);
                if (!ok)
                    LOG_ERROR("mysql fetch failed: %u %s, sql=%s", mysql_stmt_errno(st), mysql_stmt_error(st), sql);
                mysql_free_result(meta);
            }
        }
        unsigned err = mysql_stmt_errno(st);
        mysql_stmt_close(st);
        if (err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST) drop_connection_locked();
        if (!t) *fail = failure_of(err);
    }
    pthread_mutex_unlock(&s_stLock);
    return t;
}

}  // namespace

extern "C" {

int mysqlif_init(const DB_INFO_ST *info) {
    pthread_mutex_lock(&s_stLock);
    drop_connection_locked();
    forget_settings_locked();
    int rc = 0;
    if (info) {
        s_stSettings.stInfo = *info;
        // A host that is a path names the server's local socket.
        if (info->host[0] == '/') {
            set_text(s_stSettings.caSocket, sizeof s_stSettings.caSocket, info->host);
            set_text(s_stSettings.stInfo.host, sizeof s_stSettings.stInfo.host, "localhost");
        }
        s_stSettings.bLoaded = s_stSettings.bUsable = true;
    } else {
        rc = load_settings_locked() ? 0 : -1;
    }
    pthread_mutex_unlock(&s_stLock);
    return rc;
}

int sqlback_mysql_open(void) {
    pthread_mutex_lock(&s_stLock);
    int rc = SQLBACK_ERR_UNAVAILABLE;
    if (connect_locked(&rc)) rc = 0;
    pthread_mutex_unlock(&s_stLock);
    return rc;
}

void mysqlif_close(void) {
    pthread_mutex_lock(&s_stLock);
    drop_connection_locked();
    pthread_mutex_unlock(&s_stLock);
}

// The "pool" is the one connection: ending it also forgets the settings (and so the
// password); the next call reads them again.
__attribute__((visibility("default"))) void dbpool_deinit(void) {
    pthread_mutex_lock(&s_stLock);
    drop_connection_locked();
    forget_settings_locked();
    pthread_mutex_unlock(&s_stLock);
}

int mysqlif_thread_init(void) { return mysql_thread_init() ? -1 : 0; }

void mysqlif_thread_end(void) { mysql_thread_end(); }

int mysqlif_exesql(const char *sql, const char *dbsel) {
    (void)dbsel;  // one database
    if (!sql) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run_text(sql, &fail);
    if (!t) return fail;
    delete t;
    return 0;
}

int mysqlif_getscalar(const char *sql, char *buf, int size) {
    if (!sql || !buf || size < 1) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run_text(sql, &fail);
    if (!t) return fail;
    int rc = sqlback_table_scalar(t, buf, size);
    delete t;
    return rc;
}

int mysqlif_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel) {
    (void)dbsel;
    if (!sql || !cols || !rows || !table) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run_text(sql, &fail);
    if (!t) return fail;
    sqlback_table_give(t, cols, rows, table);
    return 0;
}

int mysqlif_gettable_bound(const char *sql, const char *const *params, int nparams, int *cols, int *rows,
                           void **table, const char *dbsel) {
    (void)dbsel;
    if (!sql || !cols || !rows || !table || nparams < 0 || (nparams > 0 && !params)) return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run_bound(sql, params, nparams, &fail);
    if (!t) return fail;
    sqlback_table_give(t, cols, rows, table);
    return 0;
}

int mysqlif_nextrow(void *table) { return sqlback_table_nextrow(table); }

int mysqlif_getcol(char **text, int index, void *table) { return sqlback_table_getcol(text, index, table); }

void mysqlif_releasetable(void *table) { sqlback_table_release(table); }

}  // extern "C"
