// Serial-port rows of the default database through the SQL access library.
#include "rowstore_uart.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "rowstore.h"
#include "serial_bridge.h"

namespace {

// Decides how many bytes fill_field writes, so the kind must match the width of the field at the
// offset.
enum ColumnKind { COL_U8, COL_U16, COL_TEXT };

// One column and the field of the record it fills.
struct ROW_COLUMN_ST {
    // Must equal the database column name exactly, because has_column compares case-sensitively.
    const char *pcName;
    ColumnKind eKind;
    size_t ulOffset;
    size_t ulSize;  // text fields: the whole field, NUL included
};

// To read another column, add a row here: read_row takes names, kinds and offsets from the table.
// The size is used for text alone; numeric widths follow from the kind.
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
    {"dev_name", COL_TEXT, offsetof(COM_PARAM_ST, devName), sizeof(((COM_PARAM_ST *)0)->devName)},
};

const ROW_COLUMN_ST s_astPassColumns[] = {
    {"pass_mode", COL_U16, offsetof(COM_PASS_PARAM, usMode), 2},
    {"pass_option", COL_U16, offsetof(COM_PASS_PARAM, usOption), 2},
    {"tcp_port", COL_U16, offsetof(COM_PASS_PARAM, usTcpPort), 2},
    {"pass_timeout", COL_U16, offsetof(COM_PASS_PARAM, usTimeout), 2},
    {"remote_ip", COL_TEXT, offsetof(COM_PASS_PARAM, caRemoteIp), sizeof(((COM_PASS_PARAM *)0)->caRemoteIp)},
};

// A whole decimal number within [0, max].
bool parse_unsigned(const char *text, long max, long *out) {
    // An empty text has to be refused here: strtol would return 0 and stop at the NUL, which the
    // test below would accept as a real zero.
    if (!text || !*text) return false;
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // errno catches overflow of long, the end pointer catches trailing characters. With max 255,
    // "255" passes, while "256", "-1" and "12a" fail and leave *out alone.
    if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
    *out = v;
    return true;
}

// A text that does not parse leaves the field as it was, so the caller's earlier value acts as the
// default.
void fill_field(unsigned char *base, const ROW_COLUMN_ST &col, const char *text) {
    long v = 0;
    switch (col.eKind) {
        case COL_U8:
            if (parse_unsigned(text, 0xff, &v)) base[col.ulOffset] = (unsigned char)v;
            break;
        case COL_U16:
            if (parse_unsigned(text, 0xffff, &v)) {
                uint16_t u = (uint16_t)v;
                // base is a plain byte pointer, so the two bytes are copied rather than stored
                // through a cast pointer, which keeps clear of alignment and aliasing rules.
                memcpy(base + col.ulOffset, &u, sizeof u);
            }
            break;
        case COL_TEXT:
            // Cut to the field; the last byte stays a NUL.
            if (text) snprintf(reinterpret_cast<char *>(base + col.ulOffset), col.ulSize, "%s", text);
            break;
    }
}

bool has_column(const acl::db_rows &rows, const char *name) {
    for (const std::string &n : rows.get_names())
        if (n == name) return true;
    return false;
}

// Returns 0 once a row was found, even if none of its columns could be used; -1 covers both a
// failed query and a missing row, so the caller must tell these apart itself.
int read_row(const char *table, int com, unsigned char *base, const ROW_COLUMN_ST *cols, size_t ncols) {
    char sql[128];
    // The table name comes from the two callers below and is a literal; with any int for the port
    // the statement stays well below 128 characters.
    snprintf(sql, sizeof sql, "SELECT * FROM %s WHERE com_num=%d LIMIT 1", table, com);
    acl::db_rows rows;
    if (db_main_select(sql, rows) != 0 || rows.empty()) return -1;
    const acl::db_row *row = rows[0];
    for (size_t i = 0; i < ncols; ++i) {
        // Tables may lack some of the columns; a missing one is skipped before its value is asked
        // for.
        if (!has_column(rows, cols[i].pcName)) continue;
        fill_field(base, cols[i], row->field_value(cols[i].pcName));
    }
    return 0;
}

}  // namespace

int db_main_get_uart_param(COM_PARAM_ST *param, int com) {
    if (!param) return -1;
    return read_row("c_uart", com, reinterpret_cast<unsigned char *>(param), s_astUartColumns,
                    sizeof s_astUartColumns / sizeof s_astUartColumns[0]);
}

int db_main_get_uart_extern_param(COM_PASS_PARAM *param, int com) {
    if (!param) return -1;
    return read_row("c_uart_15", com, reinterpret_cast<unsigned char *>(param), s_astPassColumns,
                    sizeof s_astPassColumns / sizeof s_astPassColumns[0]);
}
