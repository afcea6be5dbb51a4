// Serial-port rows of the default database through the SQL facade.
#include "rowstore_uart.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "datafacade.h"
#include "qx_log.h"

namespace {

// How a column's text becomes its field: a number up to 255 in one byte, a number up to 65535 in
// two, or a string cut to the field.
enum ColumnKind { COL_U8, COL_U16, COL_TEXT };

// One column and the field of the record it fills.
struct ROW_COLUMN_ST {
    const char *pcName;
    ColumnKind eKind;
    size_t ulOffset;
    size_t ulSize;  // text fields: the whole field, NUL included
};

// sizeof does not evaluate its operand, so the null pointer is not dereferenced.
#define RS_FIELD_SIZE(type, field) sizeof(((type *)0)->field)

// Serves both directions: read_row stores each column at its offset, and db_main_set_uart_param
// takes the INSERT values from the same places. Kind and offset must match the field's real type,
// because the bytes are written without a type check. A column the table lacks is skipped, so an
// entry here does not require the column to exist.
const ROW_COLUMN_ST s_astUartColumns[] = {
    {"com_num", COL_U8, offsetof(COM_PARAM_ST, uiCom), 1},
    {"com_type", COL_U8, offsetof(COM_PARAM_ST, com_type), 1},
    {"is_en", COL_U8, offsetof(COM_PARAM_ST, is_en), 1},
    {"bandrate_index", COL_U8, offsetof(COM_PARAM_ST, bandrate_index), 1},
    {"stopbits", COL_U8, offsetof(COM_PARAM_ST, stopbits), 1},
    {"databits", COL_U8, offsetof(COM_PARAM_ST, databits), 1},
    {"evenbits", COL_U8, offsetof(COM_PARAM_ST, evenbits), 1},
    {"type_support", COL_U8, offsetof(COM_PARAM_ST, typeSupport), 1},
    {"interval_ms", COL_U16, offsetof(COM_PARAM_ST, interval), 2},
    {"is_pass", COL_U16, offsetof(COM_PARAM_ST, is_pass), 2},
    {"dev_name", COL_TEXT, offsetof(COM_PARAM_ST, devName), RS_FIELD_SIZE(COM_PARAM_ST, devName)},
};
const size_t s_ulUartColumns = sizeof s_astUartColumns / sizeof s_astUartColumns[0];

// Used for reading. It has no com_num entry because COM_PASS_PARAM has no field for the port
// number.
const ROW_COLUMN_ST s_astPassColumns[] = {
    {"pass_mode", COL_U16, offsetof(COM_PASS_PARAM, usMode), 2},
    {"pass_option", COL_U16, offsetof(COM_PASS_PARAM, usOption), 2},
    {"tcp_port", COL_U16, offsetof(COM_PASS_PARAM, usTcpPort), 2},
    {"pass_timeout", COL_U16, offsetof(COM_PASS_PARAM, usTimeout), 2},
    {"remote_ip", COL_TEXT, offsetof(COM_PASS_PARAM, caRemoteIp), RS_FIELD_SIZE(COM_PASS_PARAM, caRemoteIp)},
};
const size_t s_ulPassColumns = sizeof s_astPassColumns / sizeof s_astPassColumns[0];

// A whole decimal number within [0, max].
bool parse_unsigned(const char *text, long max, long *out) {
    if (!text || !*text) return false;
    // strtol reports overflow through errno and does not reset it on success, so an old value
    // would make a good number fail.
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // The end pointer catches trailing text: "8x" stops at the x and is refused. Leading blanks
    // pass, since strtol skips them.
    if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
    *out = v;
    return true;
}

// Text that does not parse leaves the field as the caller set it: 70000 in a COL_U16 column is
// above 65535 and changes nothing.
void fill_field(unsigned char *base, const ROW_COLUMN_ST &col, const char *text) {
    long v = 0;
    switch (col.eKind) {
        case COL_U8:
            if (parse_unsigned(text, 0xff, &v)) base[col.ulOffset] = (unsigned char)v;
            break;
        case COL_U16:
            if (parse_unsigned(text, 0xffff, &v)) {
                uint16_t u = (uint16_t)v;
                // Copied as bytes, because `base` is a plain byte pointer and the offset says
                // nothing about alignment.
                memcpy(base + col.ulOffset, &u, sizeof u);
            }
            break;
        case COL_TEXT:
            // Cut to the field; the last byte stays a NUL.
            if (text && *text) snprintf(reinterpret_cast<char *>(base + col.ulOffset), col.ulSize, "%s", text);
            break;
    }
}

// Tells a column the table lacks from one that is merely empty. The names are also there when the
// result has no rows, which db_main_set_uart_param relies on.
bool has_column(const acl::db_rows &rows, const char *name) {
    for (const std::string &n : rows.get_names())
        if (n == name) return true;
    return false;
}

// The row of port `com` in `table`. `table` is one of this file's constant names.
int select_port_row(const char *table, int com, acl::db_rows &rows) {
    char sql[128];
    // A table name cannot be a bound parameter, hence the rule that it is a constant. The longest
    // statement is under 60 characters, well within the buffer.
    snprintf(sql, sizeof sql, "SELECT * FROM %s WHERE com_num=%d LIMIT 1", table, com);
    return db_main_select(sql, rows);
}

int read_row(const char *table, int com, unsigned char *base, const ROW_COLUMN_ST *cols, size_t ncols) {
    acl::db_rows rows;
    // A failed query and a missing row both leave here, before the record is touched.
    if (select_port_row(table, com, rows) != 0 || rows.empty()) return -1;
    const acl::db_row *row = rows[0];
    for (size_t i = 0; i < ncols; ++i) {
        if (!has_column(rows, cols[i].pcName)) continue;
        fill_field(base, cols[i], row->field_value(cols[i].pcName));
    }
    return 0;
}

// A device path that can be written into SQL as a literal without escaping.
bool plain_path(const char *text) {
    // An empty path counts as not plain, so its column is left out of the INSERT and gets the
    // table's default.
    if (!*text) return false;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The SQL value of one column of the record; false when the column is left out.
bool column_value(const unsigned char *base, const ROW_COLUMN_ST &col, std::string *value) {
    if (col.eKind == COL_U8) {
        *value = std::to_string(base[col.ulOffset]);
    } else if (col.eKind == COL_U16) {
        uint16_t u;
        memcpy(&u, base + col.ulOffset, sizeof u);
        *value = std::to_string(u);
    } else {
        // strnlen keeps the read inside the field even when the text fills it without a NUL.
        std::string path(reinterpret_cast<const char *>(base + col.ulOffset),
                         strnlen(reinterpret_cast<const char *>(base + col.ulOffset), col.ulSize));
        // Anything but plain path characters is left to the operator.
        if (!plain_path(path.c_str())) return false;
        *value = "'" + path + "'";
    }
    return true;
}

}  // namespace

extern "C" {

int db_main_get_uart_param(COM_PARAM_ST *param, int com) {
    if (!param) return -1;
    return read_row("c_uart", com, reinterpret_cast<unsigned char *>(param), s_astUartColumns, s_ulUartColumns);
}

int db_main_get_uart_extern_param(COM_PASS_PARAM *param, int com) {
    if (!param) return -1;
    return read_row("c_uart_15", com, reinterpret_cast<unsigned char *>(param), s_astPassColumns, s_ulPassColumns);
}

int db_main_set_uart_param(const COM_PARAM_ST *param) {
    // Ports count from 1, so 0 marks a record without a port.
    if (!param || param->uiCom == 0) return -1;
    acl::db_rows rows;
    // This one query answers two questions: whether the row exists and, through the result's
    // names, which columns the table has.
    if (select_port_row("c_uart", param->uiCom, rows) != 0) return -1;
    if (!rows.empty()) return 0;

    // com_num opens both lists, so each further column can add its own leading comma, and the loop
    // skips com_num. Port 4 starts as "com_num" and "4", then becomes "com_num,com_type" and
    // "4,0".
    std::string cols = "com_num", vals = std::to_string(param->uiCom);
    const unsigned char *base = reinterpret_cast<const unsigned char *>(param);
    for (const ROW_COLUMN_ST &col : s_astUartColumns) {
        std::string value;
        if (strcmp(col.pcName, "com_num") == 0 || !has_column(rows, col.pcName)) continue;
        // A path that is refused costs just its own column; the row is still created.
        if (!column_value(base, col, &value)) continue;
        cols += std::string(",") + col.pcName;
        vals += "," + value;
    }
    std::string insert = "INSERT INTO c_uart (" + cols + ") VALUES (" + vals + ")";
    if (db_exesql(insert.c_str(), nullptr) != 0) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    return 0;
}

}  // extern "C"
