#include "rowstore_schedule.h"

#include <stdio.h>

#include <string>

#include "qx_log.h"
#include "sqlback.h"

namespace {

using BOUND_FN = int (*)(const char *, const char *const *, int, int *, int *, void **, const char *);

// Runs one statement with bound texts that returns no rows through `run`, one of the
// back end's bound forms. 0 = it ran, else RS_ERR_*.
int exec_bound(BOUND_FN run, const char *sql, const char *const *params, int nparams) {
    int cols = 0, count = 0;
    void *table = nullptr;
    int rc = run(sql, params, nparams, &cols, &count, &table, nullptr);
    if (table) mysqlif_releasetable(table);
    // The facade's placeholder reports success without a table: no back end ran it.
    if (rc != 0 || !table) {
        LOG_ERROR("statement failed: rc=%d, sql=%s", rc, sql);
        return rc == SQLBACK_ERR_UNAVAILABLE ? RS_ERR_UNAVAILABLE : RS_ERR_REFUSED;
    }
    return 0;
}

}  // namespace

int db_schedule_select(const char *sql, acl::db_rows &rows) { return db_main_select(sql, rows); }

int db_main_get_user(acl::db_rows &rows, const char *name, int id) {
    // Only the integer id is written into the statement; the name is bound.
    char sql[160];
    int len = snprintf(sql, sizeof sql, "SELECT * FROM c_user WHERE 1=1");
    if (name) len += snprintf(sql + len, sizeof sql - len, " AND user_name=?");
    if (id != -1) len += snprintf(sql + len, sizeof sql - len, " AND id=%d", id);
    snprintf(sql + len, sizeof sql - len, " ORDER BY id");
    if (name) return db_main_select_bound(sql, &name, 1, rows);
    return db_main_select(sql, rows);
}

extern "C" int db_schedule_task_update_time(int id, const char *text) {
    char sql[96];
    snprintf(sql, sizeof sql, "UPDATE c_schedule_task_v1 SET next_execute_time=? WHERE id=%d", id);
    const char *params[1] = {text ? text : ""};
    return exec_bound(mysqlif_gettable_bound, sql, params, 1);
}

namespace {

int add_run_log(BOUND_FN run, const RUN_LOG_INFO_ST *info) {
    if (!info) return RS_ERR_REFUSED;
    const RUN_LOG_TEXTS_ST t(*info);
    return exec_bound(run, "INSERT INTO d_run_log (log_time, log_type, operator, content) VALUES (?, ?, ?, ?)",
                      t.params, 4);
}

}  // namespace

extern "C" int db_main_add_run_log_info(const RUN_LOG_INFO_ST *info) {
    return add_run_log(mysqlif_gettable_bound, info);
}

extern "C" int db_main_add_run_log_info_in_session(const RUN_LOG_INFO_ST *info) {
    return add_run_log(mysqlif_gettable_bound_once, info);
}
