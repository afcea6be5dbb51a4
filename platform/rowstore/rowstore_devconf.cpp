/*
 * Builds the c_dev_conf query from integer conditions and runs it on the back end the facade has
 * chosen; db_main_open chooses MySQL and connects, db_main_close undoes both.
 */
#include "rowstore_devconf.h"

#include <stdio.h>

#include "datafacade.h"
#include "db_info.h"
#include "rowstore.h"

extern "C" int db_main_open(void) {
    DB_INFO_ST info{};
    db_init(DB_TYPE_MYSQL, &info);
    return db_common_open() == 0 ? 0 : -1;
}

extern "C" int db_main_close(void) {
    db_common_close();
    db_release();
    return 0;
}

int db_main_dev_conf_get(acl::db_rows &rows, int devIndex, int isExists, int devType) {
    // Only integers enter the statement.
    char sql[256];
    // `len` marks where the next piece goes: (-1, 1, 5) gives dev_type=5 and is_exists=1, then the
    // order.
    int len = snprintf(sql, sizeof sql, "SELECT * FROM c_dev_conf WHERE dev_type=%d", devType);
    if (devIndex != -1) len += snprintf(sql + len, sizeof sql - len, " and dev_index=%d", devIndex);
    if (isExists != -1) len += snprintf(sql + len, sizeof sql - len, " and is_exists=%d", isExists);
    snprintf(sql + len, sizeof sql - len, " ORDER BY dev_index");
    return db_main_select(sql, rows);
}
