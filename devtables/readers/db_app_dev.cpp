// Device and switch lists of the application layer: counts and pages of the enabled
// devices (c_dev_conf) and switch inputs (c_sw_conf), a device type's alarm count, a
// switch's status texts, a battery group's protocol, and the folding of a
// power-distribution status block into voltage, current and frequency flags.
// Only integers are formatted into the statements.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cabinetcfg.h"
#include "datafacade.h"
#include "dbconv.h"
#include "devtables.h"
#include "qx_log.h"
#include "row_reader.h"

namespace {

// The length argument is sizeof minus 1, which drops the terminating NUL and works only while
// APP_MODULE is a string literal. For "db_app_dev" sizeof gives 11, so 10 is passed.
#define APP_MODULE "db_app_dev"
#define APP_LOG(level, ...) QX_LOG_CAT_MOD(zlog_cat, APP_MODULE, sizeof(APP_MODULE) - 1, (level), __VA_ARGS__)

const int APP_DEV_SQL_SIZE = 1024;
const int APP_SW_COUNT_SQL_SIZE = 512;
const int APP_SW_LIST_SQL_SIZE = 1024;
const int APP_SW_STATUS_SQL_SIZE = 512;
const int APP_BATT_SQL_SIZE = 256;
const int APP_DEV_COUNT_RESULT_SIZE = 1024;
const int APP_SW_COUNT_RESULT_SIZE = 512;

// ---- device type codes ----------------------------------------------------------------
enum { DEV_ALL = 0, DEV_GROUP_FIRST = 500, DEV_GROUP_LAST = 503 };

// Points at one of the static type arrays below and carries its length, since the arrays differ in
// size and hold no end marker.
struct DevGroup {
    const int *types;
    size_t count;
};

const int s_aiGroup500[] = {1, 5, 6, 12, 13, 14, 18, 22, 23, 27};
const int s_aiGroup501[] = {7, 28};
const int s_aiGroup502[] = {3, 4, 31};
const int s_aiGroup503[] = {16, 26, 15};
// Indexed by code minus DEV_GROUP_FIRST, so the order of the entries is part of the code scheme:
// entry 0 serves 500 and entry 3 serves 503. A new group needs both an entry here and a higher
// DEV_GROUP_LAST, or the lookup and the range test stop agreeing.
const DevGroup s_astGroups[] = {
    {s_aiGroup500, sizeof s_aiGroup500 / sizeof(int)},
    {s_aiGroup501, sizeof s_aiGroup501 / sizeof(int)},
    {s_aiGroup502, sizeof s_aiGroup502 / sizeof(int)},
    {s_aiGroup503, sizeof s_aiGroup503 / sizeof(int)},
};

// The count statements carry the same filters as the list statements further down. Change both
// sets together, or the count no longer matches the rows a caller can page through.
const char s_caDevCountHead[] = "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and ";
const char s_caDevCountOne[] =
    "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type=%d and id>%d";
const char s_caDevCountAll[] =
    "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type!=2 and dev_type!=29 and "
    "dev_type!=8 and dev_type!=9  and id>%d";
const char s_caDevCountTail[] = " and id>%d";

const char s_caDevListHead[] = "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and ";
// Takes the type first and the id second. These texts reach the formatter through a pointer, so
// the compiler cannot check the placeholders against the arguments; keep the order in step with
// format_dev_sql.
const char s_caDevListOne[] =
    "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type=%d and id>%d "
    "ORDER BY id ";
// Code 0 means every enabled device except types 2, 8, 9 and 29. It has a single placeholder, the
// id, unlike the one-type statement.
const char s_caDevListAll[] =
    "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type!=2  and "
    "dev_type!=29 and dev_type!=8 and dev_type!=9 and id>%d ORDER BY id ";
// Paging goes by id rather than by offset: the caller passes the last id it has seen, and ORDER BY
// id makes the next page start right after it. With after_id 40 the first row is the lowest
// matching id above 40.
const char s_caDevListTail[] = " and id>%d ORDER BY id ";

// Appends one formatted piece to sql[size] at *len; *len keeps counting what the whole
// text needs, so a text that does not fit shows as *len >= size.
void append(char *sql, size_t size, int *len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void append(char *sql, size_t size, int *len, const char *fmt, ...) {
    // Once the text has overflowed, writing is pinned to the last byte, where there is room for
    // the terminator alone. With size 1024 and *len at 1100, at becomes 1023 and size - at is 1,
    // so the buffer stays terminated while the count goes on growing.
    size_t at = (size_t)*len < size ? (size_t)*len : size - 1;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(sql + at, size - at, fmt, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length, which is what lets callers detect a cut text. A
    // negative result is an encoding error and leaves the count as it was.
    if (n > 0) *len += n;
}

// Formats a device statement for `code` into sql (zeroed). Returns the length the text
// needs; 0 (empty text) for a code above the groups.
int format_dev_sql(char *sql, size_t size, int code, int after_id, const char *one, const char *all,
                   const char *head, const char *tail) {
    memset(sql, 0, size);
    int len = 0;
    if (code == DEV_ALL) {
        append(sql, size, &len, all, after_id);
    } else if (code < DEV_GROUP_FIRST) {
        append(sql, size, &len, one, code, after_id);
    } else if (code <= DEV_GROUP_LAST) {
        // Safe to index because the branches above have taken everything below 500 and this one
        // stops at 503, giving an index of 0 to 3.
        const DevGroup &g = s_astGroups[code - DEV_GROUP_FIRST];
        // The parentheses are needed because AND binds tighter than OR in SQL. Without them the
        // enabled filter would cover only the first type and the id filter only the last.
        append(sql, size, &len, "%s(", head);
        // Code 501 yields "(dev_type=7 OR dev_type=28)": the first type goes in bare and the later
        // ones bring their own OR.
        for (size_t i = 0; i < g.count; ++i) append(sql, size, &len, i == 0 ? "dev_type=%d" : " OR dev_type=%d", g.types[i]);
        append(sql, size, &len, ")");
        append(sql, size, &len, tail, after_id);
    }
    return len;
}

// ---- switch type codes ----------------------------------------------------------------
enum { SW_ALL = 0, SW_TYPE_BASE = 70, SW_CODE_ONE = 501, SW_CODE_GROUP = 503 };

// ---- readers ------------------------------------------------------------------------
const DT_COLUMN_ST s_stDevListCols[] = {
    DT_COL(AppDevConf, id, DT_CONV_ATOI, 0),
    DT_COL(AppDevConf, dev_index, DT_CONV_ATOI, 0),
    DT_COL(AppDevConf, type, DT_CONV_ATOI, 0),
    DT_COL(AppDevConf, name, DT_CONV_CP_STRING, 0),
};
// Holds no statement of its own, as the text is built per call and passed to dt_read_rows. The
// column table follows the SELECT order id, dev_index, dev_type, name_f, so a change to one must
// be made in the other.
const DT_READER_ST s_stDevList =
    DT_ROWS_READER(APP_MODULE, "app_dev_get_conf", DT_QUIET_NO_DATA, s_stDevListCols, DT_ROWS_LIST, nullptr);

const DT_COLUMN_ST s_stSwListCols[] = {
    DT_COL(AppDevConf, id, DT_CONV_ATOI, 0),
    DT_COL(AppDevConf, dev_index, DT_CONV_ATOI, 0),
    DT_COL(AppDevConf, type, DT_CONV_ATOI_ADD, SW_TYPE_BASE),
    DT_COL(AppDevConf, name, DT_CONV_CP_STRING, 0),
};
// Fills the same AppDevConf record as the device list, but the type column carries SW_TYPE_BASE as
// an offset. That is the counterpart of the subtraction in the switch statements, which turn code
// 72 into type_f=2.
const DT_READER_ST s_stSwList =
    DT_ROWS_READER(APP_MODULE, "app_sw_get_conf", DT_QUIET_NO_DATA, s_stSwListCols, DT_ROWS_LIST, nullptr);

const DT_COLUMN_ST s_stAlarmCols[] = {
    DT_COL(AppDevConf, alarm_count, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stAlarm = DT_READER(APP_MODULE, "app_dev_alarm_num", 1024, DT_KEY_DEV, 0,
                                         "SELECT alarm_count FROM d_dev_alarm_count WHERE dev_type=%d limit 1 ",
                                         s_stAlarmCols);

// Declared ahead because the reader below names this callback, while the callback itself logs
// through that reader.
void sw_status_row_done(void *record);
const DT_COLUMN_ST s_stSwStatusCols[] = {
    DT_COL(AppDevConf, value1, DT_CONV_CP_STRING, 0),
    DT_COL(AppDevConf, value2, DT_CONV_CP_STRING, 0),
};
const DT_READER_ST s_stSwStatus =
    DT_ROWS_READER(APP_MODULE, "app_get_sw_status", DT_QUIET_NO_DATA, s_stSwStatusCols, DT_ROWS_EACH, sw_status_row_done);

// Switches above 16 report their state through the link status.
void sw_status_row_done(void *record) {
    AppDevConf *e = (AppDevConf *)record;
    // dev_index is not among the columns read, so this is the value the caller put in the record
    // before the query. For switch 17 a link status of "1" sets value1 to "1" and "255" sets it to
    // "0"; other texts leave the status_f value in place. Switches 1 to 16 keep status_f
    // throughout.
    if (e->dev_index > 16) {
        if (strcmp(e->value2, "1") == 0) strcpy(e->value1, "1");
        else if (strcmp(e->value2, "255") == 0) strcpy(e->value1, "0");
    }
    dt_log(&s_stSwStatus, __LINE__, QX_LOG_INFO, " pstAppdevconf->value1: %s , pstAppdevconf->value2: %s ", e->value1,
           e->value2);
}

// The target is a plain int rather than a struct, hence offset 0 and a size of 4 bytes.
const DT_COLUMN_ST s_stBattCols[] = {
    DT_COL_AT(0, 4, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stBatt =
    DT_ROWS_READER(APP_MODULE, "app_get_batt_protocol", DT_QUIET_NO_DATA, s_stBattCols, DT_ROWS_EACH, nullptr);

// Batteries 1 to 48 sit in six groups of eight.
int battery_group(int battery) { return battery >= 1 && battery <= 48 ? (battery + 7) / 8 : battery; }

}  // namespace

// Returns the number of matching devices with an id above after_id, so the result is what remains
// to be paged and not the overall total, unless after_id lies below the lowest id.
DT_API int app_count_dev_row(int dev_type, int after_id) {
    char sql[APP_DEV_SQL_SIZE];
    int need = format_dev_sql(sql, sizeof sql, dev_type, after_id, s_caDevCountOne, s_caDevCountAll, s_caDevCountHead,
                              s_caDevCountTail);
    if (need >= (int)sizeof sql) sql[0] = '\0';  // never send a cut statement
    char result[APP_DEV_COUNT_RESULT_SIZE];
    // Zeroed first so that a query that stores nothing leaves an empty string to convert instead
    // of stack contents.
    memset(result, 0, sizeof result);
    mysqlif_getscalar(sql, result, (int)sizeof result);
    result[sizeof result - 1] = '\0';
    return common_atoi(result);
}

DT_API int app_dev_get_conf(AppDevConf *list, int max, int dev_type, int after_id) {
    if (!list) {
        dt_log(&s_stDevList, __LINE__, QX_LOG_ERROR, "failed! val is NULL");
        return DT_RC_NULL;
    }
    dt_log(&s_stDevList, __LINE__, QX_LOG_INFO, "iDeviceTypeId=====%d\n", dev_type);
    char sql[APP_DEV_SQL_SIZE];
    int need = format_dev_sql(sql, sizeof sql, dev_type, after_id, s_caDevListOne, s_caDevListAll, s_caDevListHead,
                              s_caDevListTail);
    if (dev_type == DEV_ALL) dt_log(&s_stDevList, __LINE__, QX_LOG_INFO, "%s\n", sql);
    // A length equal to the buffer size already means a cut, because the terminator needs a byte
    // too. Unlike the count function, this one has an error code to report it with.
    if (need >= (int)sizeof sql) {
        dt_log(&s_stDevList, __LINE__, QX_LOG_ERROR, "sql len err:%s\n", sql);
        return DT_RC_SQL_LEN;
    }
    // The record size is the step from one list entry to the next, and max is the capacity of the
    // caller's array.
    return dt_read_rows(&s_stDevList, sql, list, sizeof(AppDevConf), max);
}

DT_API int app_dev_alarm_num(AppDevConf *entry, int dev_type) { return dt_read_row(&s_stAlarm, entry, dev_type, 0); }

DT_API int app_count_sw_row(int sw_type, int after_id) {
    char sql[APP_SW_COUNT_SQL_SIZE];
    memset(sql, 0, sizeof sql);
    // The order of the tests matters: 501 and 503 are also above SW_TYPE_BASE, so 503 must be
    // caught before the general case, and 501 is singled out inside it. Code 75 counts type_f=5,
    // 501 counts type_f=1 just as 71 does, and codes below 70 other than 0 return 0 without a
    // query.
    if (sw_type == SW_ALL)
        snprintf(sql, sizeof sql, "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and id>%d", after_id);
    else if (sw_type == SW_CODE_GROUP)
        snprintf(sql, sizeof sql,
                 "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and (type_f=0 or type_f=2 or type_f=3 "
                 "or type_f=8 or type_f=9) and id>%d",
                 after_id);
    else if (sw_type == SW_CODE_ONE || sw_type >= SW_TYPE_BASE)
        snprintf(sql, sizeof sql, "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=%d and id>%d",
                 sw_type == SW_CODE_ONE ? 1 : sw_type - SW_TYPE_BASE, after_id);
    else
        return 0;
    char result[APP_SW_COUNT_RESULT_SIZE];
    memset(result, 0, sizeof result);
    mysqlif_getscalar(sql, result, (int)sizeof result);
    result[sizeof result - 1] = '\0';
    // strtol gives 0 for an empty result, so a query that stored nothing counts as no rows.
    return (int)strtol(result, nullptr, 10);
}

DT_API int app_sw_get_conf(AppDevConf *list, int max, int sw_type, int after_id, int limit) {
    if (!list) {
        dt_log(&s_stSwList, __LINE__, QX_LOG_ERROR, "failed! val is NULL");
        return DT_RC_NULL;
    }
    char sql[APP_SW_LIST_SQL_SIZE];
    memset(sql, 0, sizeof sql);
    // Selects by the same codes as app_count_sw_row but has no early return for codes below 70.
    // Code 5 becomes type_f=-65 here and is still sent. The subtraction is done unsigned so that
    // very low codes wrap instead of overflowing a signed int.
    if (sw_type == SW_ALL)
        snprintf(sql, sizeof sql,
                 "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and id>%d order by "
                 "id LIMIT %d",
                 after_id, limit);
    else if (sw_type == SW_CODE_GROUP)
        snprintf(sql, sizeof sql,
                 "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and (type_f=0 or "
                 "type_f=2 or type_f=3 or type_f=8 or type_f=9) and id>%d order by id LIMIT %d",
                 after_id, limit);
    else
        snprintf(sql, sizeof sql,
                 "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=%d and "
                 "id>%d order by id LIMIT %d",
                 sw_type == SW_CODE_ONE ? 1 : (int)((unsigned)sw_type - SW_TYPE_BASE), after_id, limit);
    if (sw_type == SW_ALL) dt_log(&s_stSwList, __LINE__, QX_LOG_INFO, "%s\n", sql);
    // Two bounds apply: limit is part of the statement and caps what the server returns, while max
    // describes the room in list.
    return dt_read_rows(&s_stSwList, sql, list, sizeof(AppDevConf), max);
}

// The record is both input and output: dev_index must be set before the call, and value1 and
// value2 are filled from the row, with value1 then adjusted by sw_status_row_done.
DT_API int app_get_sw_status(AppDevConf *entry) {
    if (!entry) {
        dt_log(&s_stSwStatus, __LINE__, QX_LOG_ERROR, "failed! val is NULL");
        return DT_RC_NULL;
    }
    char sql[APP_SW_STATUS_SQL_SIZE];
    memset(sql, 0, sizeof sql);
    snprintf(sql, sizeof sql, "SELECT status_f,link_status FROM d_real_sw_status WHERE dev_index= %d", entry->dev_index);
    dt_log(&s_stSwStatus, __LINE__, QX_LOG_INFO, "%s\n", sql);
    // A single record is read, so the step is 0 and the maximum is 1.
    return dt_read_rows(&s_stSwStatus, sql, entry, 0, 1);
}

DT_API int app_get_batt_protocol(int *protocol, int battery) {
    if (!protocol) {
        dt_log(&s_stBatt, __LINE__, QX_LOG_ERROR, "failed! val is NULL");
        return DT_RC_NULL;
    }
    char sql[APP_BATT_SQL_SIZE];
    memset(sql, 0, sizeof sql);
    // The configuration is looked up per group: battery 8 gives 15 / 8 = 1, battery 9 gives 16 / 8
    // = 2 and battery 48 gives 55 / 8 = 6. Numbers outside 1 to 48 are used as the index
    // unchanged.
    snprintf(sql, sizeof sql, "SELECT protocol_index FROM c_dev_conf WHERE dev_type=2 and dev_index= %d",
             battery_group(battery));
    dt_log(&s_stBatt, __LINE__, QX_LOG_INFO, "%s\n", sql);
    return dt_read_rows(&s_stBatt, sql, protocol, 0, 1);
}

DT_API int pd_get_vcf_status(PD_STATUS_ST *status, int *vol, int *cur, int *freq) {
    if (!status || !vol || !cur || !freq) {
        APP_LOG(QX_LOG_ERROR, "failed! val is NULL");
        return -1;
    }
    const int group_len = 32;
    for (int g = 0; g < 6; ++g) {
        // The blocks start at byte 1 and follow each other without gaps: block 0 covers bytes 1 to
        // 32 and block 5 covers 161 to 192, so aucData must hold at least 193 bytes.
        uint8_t *first = &status->aucData[1 + group_len * g];
        // Blocks 0 to 2 feed the voltage flag and 3 to 5 the current flag, and one block reporting
        // 1 is enough to raise its flag. Nothing here resets them, so the caller must set both to
        // their normal value before the call.
        if (pd_dev_multiple_status_into_one(first, group_len) == 1) *(g < 3 ? vol : cur) = 1;
    }
    *freq = 255;
    APP_LOG(QX_LOG_INFO, " uiFreqStatus : %d  ", *freq);
    return 0;
}
