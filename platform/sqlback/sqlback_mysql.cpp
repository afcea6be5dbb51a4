// The MySQL back end: one connection per process, opened on first use and shared by all
// threads under one lock. Every result is read whole into a table at query time.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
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
// `again`: the server had closed the one before, which a statement has just found.
MYSQL *connect_locked(int *fail, bool again) {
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
    if (again)
        LOG_INFO("mysql: the server had closed the connection; connected again to %s@%s:%d/%s", info.user,
                 sock ? sock : info.host, info.port, info.dbName);
    else
        LOG_INFO("mysql connected to %s@%s:%d/%s", info.user, sock ? sock : info.host, info.port, info.dbName);
    s_pstConn = conn;
    return conn;
}

// One statement as the caller gave it.
struct STATEMENT_ST {
    const char *pcSql;
    bool bBound;                  // prepared, with ppParams bound to its `?`
    const char *const *ppParams;
    int iParams;
    bool bAtMostOnce;             // never sent again on a new connection
};

// How a try of a statement failed: the code (0: the back end could not make it) and the
// line that tells it.
struct TRY_FAILURE_ST {
    unsigned uErr;
    char caLine[512];
};

void set_failure(TRY_FAILURE_ST *f, unsigned err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_failure(TRY_FAILURE_ST *f, unsigned err, const char *fmt, ...) {
    f->uErr = err;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(f->caLine, sizeof f->caLine, fmt, ap);
    va_end(ap);
}

SQLBACK_TABLE_ST *store_text_result(MYSQL *conn, TRY_FAILURE_ST *f) {
    MYSQL_RES *res = mysql_store_result(conn);
    if (!res) {
        if (mysql_field_count(conn) != 0) {
            set_failure(f, mysql_errno(conn), "mysql result failed: %u %s", mysql_errno(conn), mysql_error(conn));
            return nullptr;
        }
        return new SQLBACK_TABLE_ST;  // a statement without rows
    }
    auto *t = new SQLBACK_TABLE_ST;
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

// Runs `sql` as it is (text made only of the program's own constants and numbers). The
// first result is the table; any further ones (a procedure's) are read and thrown away, so
// that no answer is left waiting on the connection: it would put every later statement out
// of step, and the look before each statement would take it for the server's last word.
SQLBACK_TABLE_ST *try_text(MYSQL *conn, const char *sql, TRY_FAILURE_ST *f) {
    if (mysql_real_query(conn, sql, strlen(sql)) != 0) {
        set_failure(f, mysql_errno(conn), "mysql query failed: %u %s", mysql_errno(conn), mysql_error(conn));
        return nullptr;
    }
    SQLBACK_TABLE_ST *t = store_text_result(conn, f);
    int next = -1;
    while (t && (next = mysql_next_result(conn)) == 0)
        if (MYSQL_RES *res = mysql_store_result(conn)) mysql_free_result(res);
    if (next > 0) {
        set_failure(f, mysql_errno(conn), "mysql result failed: %u %s", mysql_errno(conn), mysql_error(conn));
        delete t;
        return nullptr;
    }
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

// Prepares the statement, binds its parameters and runs it.
SQLBACK_TABLE_ST *try_bound(MYSQL *conn, const STATEMENT_ST &s, TRY_FAILURE_ST *f) {
    MYSQL_STMT *st = mysql_stmt_init(conn);
    if (!st) {
        set_failure(f, CR_OUT_OF_MEMORY, "mysql statement handle failed: out of memory");  // may pass later
        return nullptr;
    }
    const size_t n = (size_t)s.iParams;
    std::vector<MYSQL_BIND> pb(n);
    std::vector<unsigned long> plen(n);
    for (size_t i = 0; i < n; ++i) {
        memset(&pb[i], 0, sizeof pb[i]);
        if (!s.ppParams[i]) {
            pb[i].buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        plen[i] = strlen(s.ppParams[i]);
        pb[i].buffer_type = MYSQL_TYPE_STRING;
        pb[i].buffer = const_cast<char *>(s.ppParams[i]);
        pb[i].buffer_length = plen[i];
        pb[i].length = &plen[i];
    }
    SQLBACK_TABLE_ST *t = nullptr;
    if (mysql_stmt_prepare(st, s.pcSql, strlen(s.pcSql)) != 0) {
        set_failure(f, mysql_stmt_errno(st), "mysql prepare failed: %u %s", mysql_stmt_errno(st), mysql_stmt_error(st));
    } else if (mysql_stmt_param_count(st) != (unsigned long)n) {
        set_failure(f, 0, "mysql statement takes %lu parameters, %d given", mysql_stmt_param_count(st), s.iParams);
    } else if ((n > 0 && mysql_stmt_bind_param(st, pb.data()) != 0) || mysql_stmt_execute(st) != 0 ||
               mysql_stmt_store_result(st) != 0) {
        set_failure(f, mysql_stmt_errno(st), "mysql statement failed: %u %s", mysql_stmt_errno(st),
                    mysql_stmt_error(st));
    } else if (MYSQL_RES *meta = mysql_stmt_result_metadata(st)) {
        bool ok = false;
        t = fetch_stmt_rows(st, meta, &ok);
        if (!ok)
            set_failure(f, mysql_stmt_errno(st), "mysql fetch failed: %u %s", mysql_stmt_errno(st),
                        mysql_stmt_error(st));
        mysql_free_result(meta);
    } else {
        t = new SQLBACK_TABLE_ST;  // a statement without rows
    }
    mysql_stmt_close(st);
    return t;
}

// Whether the server has closed the kept connection while it was idle: a look at its
// socket that costs no round trip. Between two statements a server that keeps the session
// sends nothing, as every answer a statement asked for has been read whole. So the end of
// the stream (the server's close, also as handed on by anything between), a reset, or
// bytes that no statement asked for (what a server may say as it ends a session) each mean
// that the session is over, and the statement has not gone out: the failure is the one the
// client library gives a statement that finds the connection closed before it is sent.
// Under TLS, bytes alone may be records of the library's own: there only the end and a
// reset count. A close that comes after the look meets the statement on its way.
bool closed_by_server(MYSQL *conn, TRY_FAILURE_ST *f) {
    struct pollfd p;
    p.fd = (int)mysql_get_socket(conn);
    p.events = POLLIN | POLLRDHUP;
    p.revents = 0;
    if (p.fd < 0 || poll(&p, 1, 0) != 1) return false;
    const char *how;
    if (p.revents & (POLLERR | POLLNVAL))
        how = "reset";
    else if (p.revents & (POLLRDHUP | POLLHUP))
        how = "end of stream";
    else if (!mysql_get_ssl_cipher(conn))
        how = "bytes no statement asked for";
    else
        return false;
    set_failure(f, CR_SERVER_GONE_ERROR, "mysql connection found closed by the server (%s)", how);
    return true;
}

// Runs one statement on the process's connection, opened when there is none. A session
// the server has ended (idle past its wait_timeout, killed, a restart) is found before the
// statement goes out, by the look at the socket or by the client library as it sends
// (CR_SERVER_GONE_ERROR): the server cannot have run the statement (nor anything of it, a
// prepare included), so it goes out once more on a new connection, and the reconnect is
// all that is told of it. A connection lost while a statement ran (CR_SERVER_LOST; also a
// close that reaches the client only after the statement went out) is dropped and the
// statement not sent again: the server may have run it. Null with the SQLBACK_ERR_* code
// in *fail when it failed.
SQLBACK_TABLE_ST *run(const STATEMENT_ST &s, int *fail) {
    pthread_mutex_lock(&s_stLock);
    SQLBACK_TABLE_ST *t = nullptr;
    bool found_closed = false;
    for (;;) {
        MYSQL *conn = connect_locked(fail, found_closed);
        if (!conn) break;
        TRY_FAILURE_ST f;
        if (!closed_by_server(conn, &f)) t = s.bBound ? try_bound(conn, s, &f) : try_text(conn, s.pcSql, &f);
        if (t) break;
        if (f.uErr == CR_SERVER_GONE_ERROR || f.uErr == CR_SERVER_LOST) drop_connection_locked();
        if (f.uErr == CR_SERVER_GONE_ERROR && !found_closed && !s.bAtMostOnce) {
            found_closed = true;
            continue;
        }
        LOG_ERROR("%s, sql=%s", f.caLine, s.pcSql);
        *fail = failure_of(f.uErr);
        break;
    }
    pthread_mutex_unlock(&s_stLock);
    return t;
}

// The text forms' statement.
SQLBACK_TABLE_ST *run_text(const char *sql, int *fail) { return run({sql, false, nullptr, 0, false}, fail); }

int gettable_bound(const STATEMENT_ST &s, int *cols, int *rows, void **table) {
    if (!s.pcSql || !cols || !rows || !table || s.iParams < 0 || (s.iParams > 0 && !s.ppParams))
        return SQLBACK_ERR_REFUSED;
    int fail = SQLBACK_ERR_REFUSED;
    SQLBACK_TABLE_ST *t = run(s, &fail);
    if (!t) return fail;
    sqlback_table_give(t, cols, rows, table);
    return 0;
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
    if (connect_locked(&rc, false)) rc = 0;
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
    return gettable_bound({sql, true, params, nparams, false}, cols, rows, table);
}

int mysqlif_gettable_bound_once(const char *sql, const char *const *params, int nparams, int *cols, int *rows,
                                void **table, const char *dbsel) {
    (void)dbsel;
    return gettable_bound({sql, true, params, nparams, true}, cols, rows, table);
}

int mysqlif_nextrow(void *table) { return sqlback_table_nextrow(table); }

int mysqlif_getcol(char **text, int index, void *table) { return sqlback_table_getcol(text, index, table); }

void mysqlif_releasetable(void *table) { sqlback_table_release(table); }

}  // extern "C"
