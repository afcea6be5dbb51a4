/*
 * Runs one SELECT through the facade and turns the column texts of its rows into bytes of the
 * caller's record, directed by the reader's constant tables. dt_read_row formats the SQL text from
 * the keys, while dt_read_rows takes a finished one; both then pass through run_query, which opens
 * the result, checks its shape and hands it to read_result. That function steps through the rows,
 * and read_columns stores them column by column with dt_store_column. No state is kept between
 * calls. The result table belongs to run_query, which releases it after the rows have been
 * converted.
 */
#include "row_reader.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "datafacade.h"
#include "dbconv.h"
#include "qx_log.h"

// The buffer leaves 256 bytes beyond the largest SQL text, for the wording around it; a longer
// message is cut by vsnprintf.
void dt_log(const DT_READER_ST *r, int line, int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char msg[DT_SQL_MAX + 256];
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // The finished message goes through "%s" because SQL text may hold percent signs, which must
    // not be read as a format again.
    zlog(zlog_cat, r->pcModule, strlen(r->pcModule), r->pcFunc, strlen(r->pcFunc), line, level, "%s", msg);
}

namespace {

#define DT_LOG_ERROR(reader, ...) dt_log((reader), __LINE__, QX_LOG_ERROR, __VA_ARGS__)
#define DT_LOG_INFO(reader, ...) dt_log((reader), __LINE__, QX_LOG_INFO, __VA_ARGS__)

// The low `width` bytes of `value`, little-endian, whatever the host's byte order. An
// 8-byte field takes the value widened with its sign.
void store_int(unsigned char *field, unsigned width, int64_t value) {
    // Going through unsigned keeps the shifts well defined for negative values: -2 in a 2-byte
    // field becomes FE FF. The loop stops at 8 bytes because a shift by 64 would be undefined.
    uint64_t v = (uint64_t)value;
    for (unsigned i = 0; i < width && i < 8; ++i) field[i] = (unsigned char)(v >> (8 * i));
}

// Stores the bit pattern, not a converted number: 1.0f is 0x3F800000 and lands as 00 00 80 3F. In
// a field wider than 4 bytes the rest stays as it was.
void store_float(unsigned char *field, unsigned width, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    store_int(field, width < 4 ? width : 4, bits);
}

// The converters get no room to write past a text field: db_if_common_cp_string takes
// no length, so it is handed the column text already cut to the field.
void store_text(unsigned char *field, unsigned width, const char *text) {
    // Without this return, width - 1 below would wrap to a huge unsigned number.
    if (width == 0) return;
    // n below width means the text and its terminator both fit. With width 4, "abc" is copied
    // whole, while "abcd" gives n = 4 and is cut to "abc".
    size_t n = strnlen(text, width);
    if (n < width) {
        db_if_common_cp_string((char *)field, text);
        return;
    }
    char cut[DT_TEXT_MAX];
    n = width - 1 < sizeof cut - 1 ? width - 1 : sizeof cut - 1;
    memcpy(cut, text, n);
    cut[n] = '\0';
    db_if_common_cp_string((char *)field, cut);
}

void dt_store_column(void *out, const DT_COLUMN_ST *col, const char *text) {
    unsigned char *field = (unsigned char *)out + col->uiOffset;
    const int s = col->iScale;
    switch (col->eConv) {
    case DT_CONV_VA:
        store_int(field, col->usWidth, db_common_data_va(text, s));
        break;
    case DT_CONV_VA_INT16:
        store_int(field, col->usWidth, db_common_data_va_int16(text, s));
        break;
    case DT_CONV_VA_UINT16:
        store_int(field, col->usWidth, db_common_data_va_uint16(text, s));
        break;
    case DT_CONV_VA_INT32:
        store_int(field, col->usWidth, db_common_data_va_int32(text, s));
        break;
    case DT_CONV_VA_UINT32:
        store_int(field, col->usWidth, db_common_data_va_uint32(text, s));
        break;
    case DT_CONV_STATUS:
        store_int(field, col->usWidth, db_common_status_va(text));
        break;
    case DT_CONV_ATOI:
        store_int(field, col->usWidth, db_if_common_atoi(text));
        break;
    case DT_CONV_ATOI_ADD:
        // The sum is taken in unsigned arithmetic so that it wraps on overflow instead of being
        // undefined for signed integers.
        store_int(field, col->usWidth, (int32_t)((uint32_t)db_if_common_atoi(text) + (uint32_t)s));
        break;
    case DT_CONV_CP_STRING:
        store_text(field, col->usWidth, text);
        break;
    case DT_CONV_CP_SPECIFIC:
        // The record is not cleared beforehand, so this keeps bytes of an earlier value from
        // surviving behind a shorter text.
        memset(field, 0, col->usWidth);
        db_if_common_cp_specific_string((char *)field, text, col->usWidth);
        break;
    case DT_CONV_VA_FLOAT:
        store_float(field, col->usWidth, db_common_data_va_float(text, s));
        break;
    case DT_CONV_VA_FLOAT_TO_INT:
        // Despite the converter's name the result is stored as float bits, not as an integer.
        store_float(field, col->usWidth, db_common_data_va_float_to_int(text, s));
        break;
    case DT_CONV_VA_FLOAT_EX:
        store_float(field, col->usWidth, db_common_data_va_float_ex(text, s));
        break;
    }
}

// Formats the reader's SQL text into sql (size bytes, zeroed). False when it does not fit.
bool format_sql(const DT_READER_ST *r, char *sql, size_t size, int key1, int key2) {
    int n = 0;
    switch (r->eKey) {
    case DT_KEY_NONE:
        // A constant text may contain percent signs as they are; in the two keyed forms pcSql is
        // itself the format, so a literal one must be doubled.
        n = snprintf(sql, size, "%s", r->pcSql);
        break;
    case DT_KEY_DEV:
        n = snprintf(sql, size, r->pcSql, key1);
        break;
    case DT_KEY_DEV_SUB:
        n = snprintf(sql, size, r->pcSql, key1, key2);
        break;
    }
    // snprintf returns the length it needed without the terminator, so a text of exactly size
    // characters does not fit.
    return n >= 0 && (size_t)n < size;
}

// Converts the current row into `out`; returns the reader's code for it.
int read_columns(const DT_READER_ST *r, void *out, void *table, int col_total, const char *sql) {
    for (int i = 0; i < r->usCols; ++i) {
        char *text = nullptr;
        int rc = db_getcol(&text, i, table);
        if (rc != 0) {
            DT_LOG_ERROR(r, "failed! val = 0x%x", (unsigned)rc);
            return DT_RC_COLUMN;
        }
        dt_store_column(out, &r->pstCols[i], text ? text : "");
    }
    // The hook and the column count check come after the stores, so a result with too many columns
    // still leaves a filled record behind DT_RC_COLS.
    if (r->pfnRowDone) r->pfnRowDone(out);
    if (col_total != r->usCols) {
        DT_LOG_ERROR(r, "iCol is not equal iColTotal,iCol=%d,iColTotal=%d,sql=%s\n", (int)r->usCols, col_total, sql);
        return DT_RC_COLS;
    }
    return DT_RC_OK;
}

// The rows of an open, well-shaped, non-empty result.
int read_result(const DT_READER_ST *r, void *out, void *table, int col_total, const char *sql, size_t stride,
                int max) {
    if (r->eRows == DT_ROWS_FIRST) return db_nextrow(table) ? read_columns(r, out, table, col_total, sql) : DT_RC_OK;

    int filled = 0;
    int code = DT_RC_OK;
    while (db_nextrow(table)) {
        void *rec = r->eRows == DT_ROWS_LIST ? (unsigned char *)out + (size_t)filled * stride : out;
        code = read_columns(r, rec, table, col_total, sql);
        // The first bad row ends the read. Entries stored before it stay filled, and the "len"
        // line is not written.
        if (code != DT_RC_OK) return code;
        ++filled;
        if (r->eRows == DT_ROWS_LIST && filled >= max) break;
    }
    if (r->eRows == DT_ROWS_LIST) DT_LOG_INFO(r, "len=====%d\n", filled);
    return code;
}

int run_query(const DT_READER_ST *r, const char *sql, void *out, size_t stride, int max) {
    int col_total = 0, row_total = 0;
    void *table = nullptr;
    if (db_gettable(sql, &col_total, &row_total, &table, DB_SELECT_DEV_FILE) != 0) {
        DT_LOG_ERROR(r, "db_gettable open fail:%s\n", sql);
        return DT_RC_OPEN;
    }

    int code = DT_RC_OK;
    if (col_total <= 0 || row_total < 0) {
        DT_LOG_ERROR(r, "db_gettable fail,ColTotal=%d,iRowTotal=%d,sql=%s\n", col_total, row_total, sql);
        code = DT_RC_SHAPE;
    } else if (row_total == 0) {
        if (!(r->ucFlags & DT_QUIET_NO_DATA)) DT_LOG_ERROR(r, "no data find,sql=%s\n", sql);
        code = DT_RC_NO_DATA;
    } else {
        code = read_result(r, out, table, col_total, sql, stride, max);
    }
    db_releasetable(table);
    return code;
}

}  // namespace

int dt_read_row(const DT_READER_ST *r, void *out, int key1, int key2) {
    if (!out) {
        DT_LOG_ERROR(r, "failed! val is NULL");
        return DT_RC_NULL;
    }
    char sql[DT_SQL_MAX];
    // The limit is the reader's own buffer size, capped by the array: a reader with 1024 accepts
    // at most 1023 characters.
    size_t size = r->usSqlSize < sizeof sql ? r->usSqlSize : sizeof sql;
    memset(sql, 0, size);
    if (!format_sql(r, sql, size, key1, key2)) {
        DT_LOG_ERROR(r, "sql len err:%s\n", sql);
        return DT_RC_SQL_LEN;
    }
    return run_query(r, sql, out, 0, 1);
}

int dt_read_rows(const DT_READER_ST *r, const char *sql, void *out, size_t stride, int max) {
    if (!out) {
        DT_LOG_ERROR(r, "failed! val is NULL");
        return DT_RC_NULL;
    }
    return run_query(r, sql ? sql : "", out, stride, max < 1 ? 1 : max);
}
