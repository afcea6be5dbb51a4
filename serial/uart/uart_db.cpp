// c_uart rows of the default database through the SQL facade.
#include "uart_db.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "datafacade.h"
#include "qx_log.h"
#include "rowstore.h"

namespace {

// Columns of c_uart and the field each one fills.
enum ColumnKind { COL_U8, COL_U16, COL_TEXT };
// One table drives both reading and inserting. The kind must match the field's width: COL_U8
// touches one byte at the offset and COL_U16 two.
struct UART_COLUMN_ST {
    const char *pcName;
    ColumnKind eKind;
    size_t ulOffset;
};
const UART_COLUMN_ST s_astUartColumns[] = {
    {"com_type", COL_U8, offsetof(COM_PARAM_ST, com_type)},
    {"is_en", COL_U8, offsetof(COM_PARAM_ST, is_en)},
    {"bandrate_index", COL_U8, offsetof(COM_PARAM_ST, bandrate_index)},
    {"stopbits", COL_U8, offsetof(COM_PARAM_ST, stopbits)},
    {"databits", COL_U8, offsetof(COM_PARAM_ST, databits)},
    {"evenbits", COL_U8, offsetof(COM_PARAM_ST, evenbits)},
    {"type_support", COL_U8, offsetof(COM_PARAM_ST, typeSupport)},
    {"interval_ms", COL_U16, offsetof(COM_PARAM_ST, interval)},
    {"is_pass", COL_U16, offsetof(COM_PARAM_ST, is_pass)},
    {"dev_name", COL_TEXT, offsetof(COM_PARAM_ST, devName)},
};

// A whole decimal number within [0, max].
bool parse_unsigned(const char *text, long max, long *out) {
    if (!text || !*text) return false;
    // strtol sets errno only on failure, so an old value would make a good number look out of
    // range.
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // The whole text must be a number: "12a" stops at the letter and is refused, as are "-1" and,
    // with a max of 255, "300".
    if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
    *out = v;
    return true;
}

// A null, empty or unusable text leaves the field alone, so the caller's value acts as the
// default.
void fill_field(COM_PARAM_ST *param, const UART_COLUMN_ST &col, const char *text) {
    unsigned char *base = reinterpret_cast<unsigned char *>(param);
    long v = 0;
    switch (col.eKind) {
        case COL_U8:
            if (parse_unsigned(text, 0xff, &v)) base[col.ulOffset] = (unsigned char)v;
            break;
        case COL_U16:
            if (parse_unsigned(text, 0xffff, &v)) {
                uint16_t u = (uint16_t)v;
                // Copied bytewise, so the access does not depend on the alignment of the offset.
                memcpy(base + col.ulOffset, &u, sizeof u);
            }
            break;
        case COL_TEXT:
            if (text && *text) {
                char *dst = reinterpret_cast<char *>(base + col.ulOffset);
                // The size is that of devName whatever the offset, so a second text column would
                // need its own size. Longer text is cut and still terminated.
                snprintf(dst, sizeof param->devName, "%s", text);
            }
            break;
    }
}

// Tables may lack some columns; checking the name first keeps field_value from being asked for one
// that is not there. The comparison is case-sensitive.
bool has_column(const acl::db_rows &rows, const char *name) {
    for (const std::string &n : rows.get_names())
        if (n == name) return true;
    return false;
}

// A device path that can be written into SQL as a literal without escaping.
bool plain_path(const char *text) {
    // An empty path counts as not plain, so its column is left out of the INSERT. Quotes and
    // spaces fail too: "/dev/ttyS1" passes, "/dev/tty S1" does not.
    if (!*text) return false;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" {

int db_main_get_uart_param(COM_PARAM_ST *param, int com) {
    if (!param) return -1;
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT * FROM c_uart WHERE com_num=%d LIMIT 1", com);
    acl::db_rows rows;
    // Returns before any field is touched, so the record stays as the caller passed it.
    if (db_main_select(sql, rows) != 0 || rows.empty()) return -1;
    const acl::db_row *row = rows[0];
    for (const UART_COLUMN_ST &col : s_astUartColumns) {
        if (!has_column(rows, col.pcName)) continue;
        fill_field(param, col, row->field_value(col.pcName));
    }
    return 0;
}

int db_main_set_uart_param(const COM_PARAM_ST *param) {
    if (!param || param->uiCom == 0) return -1;
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT * FROM c_uart WHERE com_num=%d LIMIT 1", param->uiCom);
    acl::db_rows rows;
    // A failed query must not be taken for a missing row, or the INSERT could add a second row for
    // the port.
    if (db_main_select(sql, rows) != 0) return -1;
    if (!rows.empty()) return 0;

    // Only the columns the table has; numbers are formatted, and the path only when it
    // is made of plain path characters (anything else is left to the operator).
    std::string cols = "com_num", vals = std::to_string(param->uiCom);
    const unsigned char *base = reinterpret_cast<const unsigned char *>(param);
    for (const UART_COLUMN_ST &col : s_astUartColumns) {
        if (!has_column(rows, col.pcName)) continue;
        std::string value;
        if (col.eKind == COL_U8) {
            value = std::to_string(base[col.ulOffset]);
        } else if (col.eKind == COL_U16) {
            uint16_t u;
            memcpy(&u, base + col.ulOffset, sizeof u);
            value = std::to_string(u);
        } else {
            char path[sizeof param->devName + 1];
            // devName may lack a terminator, and plain_path reads up to one.
            memcpy(path, param->devName, sizeof param->devName);
            path[sizeof param->devName] = '\0';
            if (!plain_path(path)) continue;
            value = std::string("'") + path + "'";
        }
        // Names and values grow together, and each skip above comes before both, so the lists stay
        // matched: port 3 with com_type 1 begins "(com_num,com_type" and "(3,1".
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
