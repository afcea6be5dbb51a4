#include "row_reader.h"

#include <stdio.h>
#include <string.h>

#include "datafacade.h"
#include "dbconv.h"
#include "qx_log.h"

namespace {

// Every line of a reader carries the reader's module and its own function name.
#define DT_LOG_ERROR(reader, ...)                                                                    \
    zlog(zlog_cat, (reader)->pcModule, strlen((reader)->pcModule), (reader)->pcFunc, strlen((reader)->pcFunc), \
         __LINE__, QX_LOG_ERROR, __VA_ARGS__)

// The low `width` bytes of `value`, little-endian, whatever the host's byte order.
void store_word(unsigned char *field, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width && i < 4; ++i) field[i] = (unsigned char)(value >> (8 * i));
}

// The converters get no room to write past a text field: db_if_common_cp_string takes
// no length, so it is handed the column text already cut to the field.
void store_text(unsigned char *field, unsigned width, const char *text) {
    char cut[256];
    size_t room = width < sizeof cut ? width : sizeof cut;
    if (room == 0) return;
    size_t n = strnlen(text, room - 1);
    memcpy(cut, text, n);
    cut[n] = '\0';
    db_if_common_cp_string((char *)field, cut);
}

void dt_store_column(void *out, const DT_COLUMN_ST *col, const char *text) {
    unsigned char *field = (unsigned char *)out + col->uiOffset;
    switch (col->eConv) {
    case DT_CONV_VA:
        store_word(field, col->usWidth, (uint32_t)db_common_data_va(text, col->iScale));
        break;
    case DT_CONV_VA_INT16:
        store_word(field, col->usWidth, (uint16_t)db_common_data_va_int16(text, col->iScale));
        break;
    case DT_CONV_VA_UINT16:
        store_word(field, col->usWidth, db_common_data_va_uint16(text, col->iScale));
        break;
    case DT_CONV_VA_INT32:
        store_word(field, col->usWidth, (uint32_t)db_common_data_va_int32(text, col->iScale));
        break;
    case DT_CONV_VA_UINT32:
        store_word(field, col->usWidth, db_common_data_va_uint32(text, col->iScale));
        break;
    case DT_CONV_STATUS:
        store_word(field, col->usWidth, (uint32_t)db_common_status_va(text));
        break;
    case DT_CONV_ATOI:
        store_word(field, col->usWidth, (uint32_t)db_if_common_atoi(text));
        break;
    case DT_CONV_CP_STRING:
        store_text(field, col->usWidth, text);
        break;
    case DT_CONV_CP_SPECIFIC:
        memset(field, 0, col->usWidth);
        db_if_common_cp_specific_string((char *)field, text, col->usWidth);
        break;
    }
}

// Formats the reader's SQL text into sql (size bytes, zeroed). False when it does not fit.
bool format_sql(const DT_READER_ST *r, char *sql, size_t size, int key1, int key2) {
    int n = 0;
    switch (r->eKey) {
    case DT_KEY_NONE:
        n = snprintf(sql, size, "%s", r->pcSql);
        break;
    case DT_KEY_DEV:
        n = snprintf(sql, size, r->pcSql, key1);
        break;
    case DT_KEY_DEV_SUB:
        n = snprintf(sql, size, r->pcSql, key1, key2);
        break;
    }
    return n >= 0 && (size_t)n < size;
}

// Converts the current row; returns the reader's code for it.
int read_columns(const DT_READER_ST *r, void *out, void *table) {
    for (int i = 0; i < r->usCols; ++i) {
        char *text = nullptr;
        int rc = db_getcol(&text, i, table);
        if (rc != 0) {
            DT_LOG_ERROR(r, "failed! val = 0x%x", (unsigned)rc);
            return DT_RC_COLUMN;
        }
        dt_store_column(out, &r->pstCols[i], text ? text : "");
    }
    return DT_RC_OK;
}

}  // namespace

int dt_read_row(const DT_READER_ST *r, void *out, int key1, int key2) {
    if (!out) {
        DT_LOG_ERROR(r, "failed! val is NULL");
        return DT_RC_NULL;
    }
    char sql[DT_SQL_MAX];
    size_t size = r->usSqlSize < sizeof sql ? r->usSqlSize : sizeof sql;
    memset(sql, 0, size);
    if (!format_sql(r, sql, size, key1, key2)) {
        DT_LOG_ERROR(r, "sql len err:%s\n", sql);
        return DT_RC_SQL_LEN;
    }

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
    } else if (db_nextrow(table)) {
        code = read_columns(r, out, table);
        if (code == DT_RC_OK && col_total != r->usCols) {
            DT_LOG_ERROR(r, "iCol is not equal iColTotal,iCol=%d,iColTotal=%d,sql=%s\n", (int)r->usCols, col_total,
                         sql);
            code = DT_RC_COLS;
        }
    }
    db_releasetable(table);
    return code;
}
