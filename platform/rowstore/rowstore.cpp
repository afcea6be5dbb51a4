/*
 * Runs SELECTs and turns the table a back end hands out into acl::db_rows. Both select calls meet
 * in db_main_select_bound, which picks a set of table functions by the parameter count, fetches
 * the table, lets fill_rows read it and releases it through the same set. Nothing is kept between
 * calls.
 */
#include "rowstore.h"

#include <string.h>

#include "datafacade.h"
#include "qx_log.h"
#include "sqlback.h"

namespace {

struct TABLE_OPS_ST {
    int (*nextrow)(void *);
    int (*getcol)(char **, int, void *);
    void (*release)(void *);
};
// Plain queries go through the facade to the chosen back end; bound ones to MySQL.
const TABLE_OPS_ST s_stFacadeOps = {db_nextrow, db_getcol, db_releasetable};
const TABLE_OPS_ST s_stMysqlOps = {mysqlif_nextrow, mysqlif_getcol, mysqlif_releasetable};

void fill_rows(const TABLE_OPS_ST &ops, void *table, int cols, acl::db_rows &rows) {
    std::vector<std::string> names;
    for (int i = 0; i < cols; ++i) {
        const char *name = sqlback_table_colname(table, i);
        names.emplace_back(name ? name : "");
    }
    rows.reset(std::move(names));
    while (ops.nextrow(table)) {
        acl::db_row &row = rows.add_row();
        for (int i = 0; i < cols; ++i) {
            char *text = nullptr;
            // A failed fetch and a null text still add a cell, so cell i stays under column name
            // i.
            if (ops.getcol(&text, i, table) == 0 && text)
                row.push_back(text, strlen(text));
            else
                row.push_back("", 0);
        }
    }
}

}  // namespace

extern "C" int db_common_open(void) { return sqlback_mysql_open(); }

extern "C" int db_common_close(void) {
    mysqlif_close();
    return 0;
}

int db_main_select(const char *sql, acl::db_rows &rows) { return db_main_select_bound(sql, nullptr, 0, rows); }

int db_main_select_bound(const char *sql, const char *const *params, int nparams, acl::db_rows &rows) {
    rows.clear();
    if (!sql) return -1;
    int cols = 0, count = 0;
    void *table = nullptr;
    // The next statement repeats this test. Both must choose alike, or a table from one back end
    // would be read and released with the other's functions.
    const TABLE_OPS_ST &ops = nparams == 0 ? s_stFacadeOps : s_stMysqlOps;
    int rc = nparams == 0 ? db_gettable(sql, &cols, &count, &table, nullptr)
                          : mysqlif_gettable_bound(sql, params, nparams, &cols, &count, &table, nullptr);
    // A "successful" call without a table or columns means that no back end ran the query:
    // asked again, it fails the same way.
    if (rc != 0 || !table || cols < 1 || count < 0) {
        LOG_ERROR("select failed: rc=%d cols=%d rows=%d, sql=%s", rc, cols, count, sql);
        if (table) ops.release(table);
        return rc == SQLBACK_ERR_UNAVAILABLE ? RS_ERR_UNAVAILABLE : RS_ERR_REFUSED;
    }
    // A count of 0 passes the check above, so an empty result is a success with column names and
    // no rows.
    fill_rows(ops, table, cols, rows);
    ops.release(table);
    return 0;
}
