// Serial-port parameters from c_uart of the default database.
#include <stdio.h>
#include <string.h>

#include "datafacade.h"
#include "dbconv.h"
#include "devtables.h"

namespace {

// Columns of c_uart in SELECT order and the byte of COM_PARAM_ST each one fills.
const size_t s_uiaComParamFields[] = {
    offsetof(COM_PARAM_ST, com_type), offsetof(COM_PARAM_ST, is_en),    offsetof(COM_PARAM_ST, bandrate_index),
    offsetof(COM_PARAM_ST, stopbits), offsetof(COM_PARAM_ST, databits), offsetof(COM_PARAM_ST, evenbits),
};

void set_com_defaults(COM_PARAM_ST *param, int com) {
    param->com_type = 0;
    param->is_en = 1;
    param->uiCom = (uint8_t)com;
    param->bandrate_index = 3;
    param->stopbits = 1;
    param->databits = 8;
    param->evenbits = 0;
    param->interval = 200;
}

}  // namespace

DT_API int db_uart_get_com_param(COM_PARAM_ST *param, int com) {
    set_com_defaults(param, com);

    char sql[256];
    memset(sql, 0, sizeof sql);
    snprintf(sql, sizeof sql,
             "SELECT com_type,is_en,bandrate_index,stopbits,databits,evenbits FROM c_uart"
             " WHERE com_num=%d",
             com);
    int col_total = 0, row_total = 0;
    void *table = nullptr;
    int rc = db_gettable(sql, &col_total, &row_total, &table, nullptr);
    if (rc == 0 && col_total > 0 && row_total > 0 && db_nextrow(table)) {
        const int n = (int)(sizeof s_uiaComParamFields / sizeof s_uiaComParamFields[0]);
        for (int i = 0; i < n; ++i) {
            char *text = nullptr;
            // A column that cannot be read keeps its default.
            if (db_getcol(&text, i, table) != 0 || !text) continue;
            ((uint8_t *)param)[s_uiaComParamFields[i]] = (uint8_t)db_if_common_atoi(text);
        }
    }
    // The handle is null after a failed open; the facade ignores a null table.
    db_releasetable(table);
    return 0;
}
