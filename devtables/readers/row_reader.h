// The row-reader template of libdevtables: one engine, dt_read_row(), runs every row
// reader from a constant description of it (DT_READER_ST) and its column table
// (DT_COLUMN_ST[]). A reader has no code of its own beyond a one-line exported wrapper.
//
// What one call does: run one SELECT through the facade on the device database, take the
// first row, convert column i (0-based, in SELECT order) with the converter of entry i
// of the column table and store the result at the entry's offset and width in the
// caller's record at once. Result codes (DT_RC_*) and the ERROR lines are those of
// every reader; the record is never cleared and only the listed bytes are written.
//
// How to add a reader:
//  1. Declare its record in a header (fixed fields at the offsets the interface gives,
//     reserved byte arrays between them, a DT_ASSERT per field offset) and the exported
//     prototype with DT_API, e.g. in devtables.h.
//  2. In the module's source file (one file per log module, e.g. db_pd.cpp for "db_pd"):
//       static const DT_COLUMN_ST s_stPdDataCols[] = {
//           DT_COL(PD_DATA_ST, vol_a, DT_CONV_VA_INT32, 10),   // column 0 of the SELECT
//           DT_COL(PD_DATA_ST, name, DT_CONV_CP_STRING, 0),    // a text: cut to the field
//       };
//       static const DT_READER_ST s_stPdData =
//           DT_READER("db_pd", "db_pd_get_data", 1024, DT_KEY_DEV, 0,
//                     "SELECT vol_a,name FROM d_real_pd_data WHERE dev_index=%d limit 1",
//                     s_stPdDataCols);
//       DT_API int db_pd_get_data(PD_DATA_ST *out, int dev_index) {
//           return dt_read_row(&s_stPdData, out, dev_index, 0);
//       }
//     The entries must follow the SELECT list in order; the entry count is the column
//     count that completes a read (more columns in the result give DT_RC_COLS).
//  3. Key forms: DT_KEY_NONE (constant text, no "%d"), DT_KEY_DEV (one "%d": dev_index),
//     DT_KEY_DEV_SUB (two "%d": dev_index, sub_index). Only integers are ever formatted
//     into SQL; a reader that needs outside text must bind it, never format it.
//  4. Flags: DT_QUIET_NO_DATA drops the "no data find" line for readers that return
//     DT_RC_NO_DATA silently.
//  5. A new converter: add a DT_CONV_* value, its declaration in the platform's
//     dbconv.h, and one case in dt_convert() (row_reader.cpp). Integer results are
//     stored little-endian in 1, 2 or 4 bytes (the low bytes of the result), or in 8
//     bytes as the 32-bit result widened with its sign (the 64-bit energy fields); the
//     float converters store a 4-byte IEEE single.
//  5a. Several rows: a list reader (one entry per row, entries `stride` bytes apart, at
//     most `max`) or a reader that converts every row into the same record is a
//     DT_ROWS_READER(..., DT_ROWS_LIST or DT_ROWS_EACH, hook) whose SQL text the wrapper
//     formats itself (integers only) and hands to dt_read_rows(). The hook, when not
//     null, runs after each complete row with the record it filled.
//  6. Build and export it: add the source file to the devtables target and the name to
//     DEVTABLES_EXPORTS in CMakeLists.txt (and a glob to qx_export_only when the name
//     does not match "db_*_get*").
//  7. Test it: add its row to test/reader_cases.inc (name, module, table, key form, SQL
//     buffer size, quiet flag, record size, call, SQL text, and per column the offset,
//     width, converter name and scale). The tests then check it against a scripted
//     facade and against real SQLite and MariaDB tables.
#ifndef QX_DEVTABLES_ROW_READER_H
#define QX_DEVTABLES_ROW_READER_H

#include <stddef.h>
#include <stdint.h>

#include "dt_api.h"

// Result codes of the row and list readers.
enum {
    DT_RC_OK = 0,
    DT_RC_SQL_LEN = 1,   // the SQL text does not fit its buffer
    DT_RC_SHAPE = 2,     // column count below 1 or negative row count
    DT_RC_NULL = 3,      // null output record
    DT_RC_COLUMN = 4,    // a column text could not be read
    DT_RC_OPEN = 5,      // the query could not be run
    DT_RC_NO_DATA = 6,   // no row for the key
    DT_RC_COLS = 7       // the result has more columns than the reader converts
};

// Converters of the loading process, one per kind of field.
enum DT_CONV_E : uint8_t {
    DT_CONV_VA,           // db_common_data_va(text, scale), 1, 2 or 4 bytes
    DT_CONV_VA_INT16,     // db_common_data_va_int16(text, scale)
    DT_CONV_VA_UINT16,    // db_common_data_va_uint16(text, scale)
    DT_CONV_VA_INT32,     // db_common_data_va_int32(text, scale)
    DT_CONV_VA_UINT32,    // db_common_data_va_uint32(text, scale)
    DT_CONV_STATUS,       // db_common_status_va(text)
    DT_CONV_ATOI,         // db_if_common_atoi(text)
    DT_CONV_CP_STRING,    // db_if_common_cp_string(field, text cut to the field)
    DT_CONV_CP_SPECIFIC,  // field zeroed, then db_if_common_cp_specific_string(field, text, width)
    DT_CONV_ATOI_ADD,     // db_if_common_atoi(text) + scale (a code stored with an offset)
    DT_CONV_VA_FLOAT,         // db_common_data_va_float(text, scale), 4-byte float
    DT_CONV_VA_FLOAT_TO_INT,  // db_common_data_va_float_to_int(text, scale), 4-byte float
    DT_CONV_VA_FLOAT_EX       // db_common_data_va_float_ex(text, scale), 4-byte float
};

// How many rows a reader takes.
enum DT_ROWS_E : uint8_t {
    DT_ROWS_FIRST,  // the first row into the record (every row reader)
    DT_ROWS_LIST,   // row k into entry k of an array, at most max entries (at least one)
    DT_ROWS_EACH    // every row, in order, into the same record
};

enum DT_KEY_E : uint8_t {
    DT_KEY_NONE,     // constant SQL text
    DT_KEY_DEV,      // "... WHERE dev_index=%d ..."
    DT_KEY_DEV_SUB   // "... WHERE dev_index=%d and sub_index=%d ..."
};

enum {
    DT_QUIET_NO_DATA = 1  // return DT_RC_NO_DATA without the "no data find" line
};

// The largest SQL buffer of a row reader.
#define DT_SQL_MAX 2048
// The largest text field a column is copied into.
#define DT_TEXT_MAX 1152

typedef struct DT_COLUMN_ST {
    uint32_t uiOffset;  // field offset in the caller's record
    uint16_t usWidth;   // field width in bytes (1, 2 or 4 for numbers; the text size)
    DT_CONV_E eConv;
    int32_t iScale;     // passed to the numeric converters
} DT_COLUMN_ST;

typedef struct DT_READER_ST {
    const char *pcModule;  // log module name
    const char *pcFunc;    // the exported function's name, for its log lines
    uint16_t usSqlSize;    // SQL buffer size, at most DT_SQL_MAX
    DT_KEY_E eKey;
    uint8_t ucFlags;
    const char *pcSql;     // format with the key's "%d"s, or the constant text
    const DT_COLUMN_ST *pstCols;
    uint16_t usCols;
    DT_ROWS_E eRows;
    void (*pfnRowDone)(void *record);  // after each complete row (DT_ROWS_EACH, DT_ROWS_LIST)
} DT_READER_ST;

#define DT_FIELD_SIZE(type, field) sizeof(((type *)0)->field)
// One column stored into `field` of `type`.
#define DT_COL(type, field, conv, scale) \
    { (uint32_t)offsetof(type, field), (uint16_t)DT_FIELD_SIZE(type, field), (conv), (scale) }
// One column stored at a raw offset and width (records that are not structures).
#define DT_COL_AT(offset, width, conv, scale) { (uint32_t)(offset), (uint16_t)(width), (conv), (scale) }
#define DT_READER(module, func, sql_size, key, flags, sql, cols)                                     \
    { (module), (func), (sql_size), (key), (flags), (sql), (cols), (uint16_t)(sizeof(cols) / sizeof((cols)[0])), \
      DT_ROWS_FIRST, nullptr }
// A reader of several rows; its SQL text is formatted by the caller of dt_read_rows.
#define DT_ROWS_READER(module, func, flags, cols, rows, hook)                                               \
    { (module), (func), 0, DT_KEY_NONE, (flags), nullptr, (cols), (uint16_t)(sizeof(cols) / sizeof((cols)[0])), \
      (rows), (hook) }

// Runs `reader` for the record `out` with the key values (unused ones are ignored).
// Returns one of DT_RC_*.
int dt_read_row(const DT_READER_ST *reader, void *out, int key1, int key2);

// Runs `reader` with the ready SQL text `sql` for the record or array `out`. For
// DT_ROWS_LIST, entry k starts at k x stride and at most max entries are filled (a max
// below 1 counts as 1); an INFO "len=====%d\n" line tells how many. stride and max are
// ignored otherwise. Returns one of DT_RC_*.
int dt_read_rows(const DT_READER_ST *reader, const char *sql, void *out, size_t stride, int max);

// One line under the reader's module and function name.
void dt_log(const DT_READER_ST *reader, int line, int level, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

#endif
