// The row-reader template against a scripted facade and recording converters, both
// defined by this program (the host that the library binds them from): every reader's
// SQL text, converter, scale, offset and width, and every failure path.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "datafacade.h"
#include "cabinetcfg.h"
#include "dbconv.h"
#include "devtables.h"
#include "qx_log.h"
#include "reader_case.h"
#include "testkit.h"

// What this program provides to the library, as a loading process does.
#define HOST_API __attribute__((visibility("default")))

extern "C" {
// This pointer belongs to the host. It starts as null, and the fixture passes its address to
// TestLog. Default visibility lets a shared library bind to the name.
HOST_API zlog_category_t *zlog_cat = nullptr;
}

namespace {

// ---- scripted facade ---------------------------------------------------------------
struct FakeDb {
    // The fields down to row_texts are the script that a test sets before calling a reader; those
    // from served on, apart from token, record what the reader did. Assigning FakeDb() starts
    // over. Any open_rc but 0 makes db_gettable fail with that code.
    int open_rc = 0;
    int cols = 0;
    int rows = 0;
    // False makes db_nextrow deliver nothing even though rows promised a row.
    bool has_row = true;
    int fail_col = -1;  // db_getcol fails for this index
    // The readers log this code in hexadecimal, so -2 appears as 0xfffffffe.
    int fail_rc = -2;
    std::vector<std::string> texts;
    // When it is not empty, it replaces texts for db_getcol and rows for db_nextrow. db_gettable
    // still reports rows, so a test sets both.
    std::vector<std::vector<std::string>> row_texts;  // several rows: row k's columns
    int served = 0;                                   // rows made current so far
    std::string sql;
    std::string selector;
    bool selector_null = false;
    int opened = 0;
    int released = 0;
    // Tells a release of a null handle, which counts in released too, from that of a real one.
    bool released_null = false;
    int token = 0;  // the table handle is its address
};
// The facade functions have fixed C signatures without a context argument, so tests and fakes meet
// in these globals.
FakeDb g_db;

struct ConvCall {
    std::string conv;
    std::string text;
    int scale;
};
// One entry per converter call, in call order. The row readers convert their columns from left to
// right, so after one read entry i belongs to column i.
std::vector<ConvCall> g_calls;

// Value of converter call k: distinct low byte and low 16 bits for every call.
uint32_t value_of_call(size_t k) { return 0x12340000u + (uint32_t)((k + 1) & 0xff) * 0x101u; }

// A column text "=<n>" makes the converter return n instead.
uint32_t record_call(const char *conv, const char *text, int scale) {
    // Pushing first makes size() - 1 the index of this very call. The first call returns
    // 0x12340101 and the second 0x12340202, so a value found in a record tells which call made it,
    // whatever the field's width.
    g_calls.push_back({conv, text ? text : "(null)", scale});
    if (text && text[0] == '=') return (uint32_t)strtol(text + 1, nullptr, 10);
    return value_of_call(g_calls.size() - 1);
}

// Scripts one row with the texts c0, c1 and so on. cols_reported is what db_gettable tells the
// reader. Other fields, such as served and fail_col, stay as they are, so a loop resets g_db
// before calling this.
void script_row(size_t ncols, int cols_reported) {
    g_db.cols = cols_reported;
    g_db.rows = 1;
    g_db.texts.clear();
    for (size_t i = 0; i < ncols; ++i) g_db.texts.push_back("c" + std::to_string(i));
}

}  // namespace

extern "C" {

HOST_API int db_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel) {
    // The statement and the selector are noted before the failure check, so tests can compare the
    // SQL of an open that failed.
    g_db.sql = sql;
    g_db.selector_null = dbsel == nullptr;
    g_db.selector = dbsel ? dbsel : "";
    // A failed open leaves the caller's three outputs unset and does not count as opened.
    if (g_db.open_rc != 0) return g_db.open_rc;
    ++g_db.opened;
    *cols = g_db.cols;
    *rows = g_db.rows;
    *table = &g_db.token;
    return 0;
}

HOST_API int db_nextrow(void *table) {
    EXPECT_EQ(&g_db.token, table);
    // served is not reset by db_gettable, so a second query on the same script finds its rows
    // already used up. Tests that read twice start a fresh FakeDb in between.
    const int avail = g_db.row_texts.empty() ? g_db.rows : (int)g_db.row_texts.size();
    if (!g_db.has_row || g_db.served >= avail) return 0;
    ++g_db.served;
    return 1;
}

HOST_API int db_getcol(char **text, int index, void *table) {
    EXPECT_EQ(&g_db.token, table);
    // The current row is served - 1. With row_texts in use, db_nextrow must have succeeded first,
    // or the index would lie outside the vector.
    std::vector<std::string> &row = g_db.row_texts.empty() ? g_db.texts : g_db.row_texts[(size_t)g_db.served - 1];
    // Reading past the end of a row fails just like fail_col does, so a row with too few texts
    // scripts an unreadable column. On success the text handed out is the script's own string: it
    // is writable, ends in a terminator and lives until g_db changes.
    if (index == g_db.fail_col || index < 0 || (size_t)index >= row.size()) return g_db.fail_rc;
    *text = &row[(size_t)index][0];
    return 0;
}

// The counting statements go to the MySQL back end directly.
std::vector<std::string> g_scalar_sql;
// The answer to the next count. An empty text plays the part of a count that failed, because the
// function below returns 0 in either case.
std::string g_scalar_result;
HOST_API int mysqlif_getscalar(const char *sql, char *buf, int size) {
    g_scalar_sql.push_back(sql);
    snprintf(buf, (size_t)size, "%s", g_scalar_result.c_str());
    return 0;
}

// Memory-database switches of the host.
HOST_API int mdbif_get_int(const char *key) {
    (void)key;
    return 0;
}

// A null handle is allowed: the serial-port reader releases even after a failed open, while the
// row readers release nothing then.
HOST_API void db_releasetable(void *table) {
    ++g_db.released;
    if (!table) g_db.released_null = true;
}

// ---- recording converters ------------------------------------------------------------
HOST_API int db_common_data_va(const char *t, int s) { return (int)record_call("db_common_data_va", t, s); }
// The 32-bit value is cut to the return type: the first call's 0x12340101 comes back as 0x0101.
HOST_API int16_t db_common_data_va_int16(const char *t, int s) { return (int16_t)record_call("db_common_data_va_int16", t, s); }
HOST_API uint16_t db_common_data_va_uint16(const char *t, int s) {
    return (uint16_t)record_call("db_common_data_va_uint16", t, s);
}
HOST_API int32_t db_common_data_va_int32(const char *t, int s) { return (int32_t)record_call("db_common_data_va_int32", t, s); }
HOST_API uint32_t db_common_data_va_uint32(const char *t, int s) { return record_call("db_common_data_va_uint32", t, s); }
// The number is converted by value and rounded to what a float can hold, so expected_record has to
// make the same cast before it takes the bits.
HOST_API float db_common_data_va_float(const char *t, int s) { return (float)record_call("db_common_data_va_float", t, s); }
HOST_API float db_common_data_va_float_to_int(const char *t, int s) {
    return (float)record_call("db_common_data_va_float_to_int", t, s);
}
HOST_API float db_common_data_va_float_ex(const char *t, int s) { return (float)record_call("db_common_data_va_float_ex", t, s); }
// This converter takes no scale; the 0 noted here matches the scale 0 in the reader table.
HOST_API int db_common_status_va(const char *t) { return (int)record_call("db_common_status_va", t, 0); }
HOST_API int db_if_common_atoi(const char *t) { return (int)record_call("db_if_common_atoi", t, 0); }
HOST_API int db_if_common_cp_string(char *dest, const char *t) {
    record_call("db_if_common_cp_string", t, 0);
    strcpy(dest, t);  // no length: the reader must hand over a text that fits
    return 0;
}
HOST_API int db_if_common_cp_specific_string(char *dest, const char *t, int size) {
    record_call("db_if_common_cp_specific_string", t, size);
    // Writes the text and one terminator but leaves the rest of the field alone. The zeros that
    // expected_record wants there must therefore come from the reader, which has to clear the
    // field first. size must be at least 1, since 0 - 1 would wrap to a huge length.
    size_t n = strnlen(t, (size_t)size - 1);
    memcpy(dest, t, n);
    dest[n] = '\0';
    return (int)n;
}

}  // extern "C"

namespace {

// Not zero, so a cleared byte and an untouched one look different.
const unsigned char FILL = 0xA5;

// SetUp clears the script, the recorded calls and the stored status records, but not the log
// capture. Tests that loop over cases call it again by hand and restart the capture themselves
// where they count lines.
class RowReader : public ::testing::Test {
protected:
    void SetUp() override {
        g_db = FakeDb();
        g_calls.clear();
        g_scalar_sql.clear();
        g_scalar_result.clear();
        cabinetcfg_reset();
    }
    qxtest::TestLog log_{&zlog_cat};

    // The single ERROR line of the call, with module and function checked.
    void expect_one_error(const char *module, const char *func, const std::string &msg) {
        // The capture must hold the lines of a single call, which is why loops restart it first.
        // The ASSERT returns from this helper only: the test is marked as failed, but its body
        // goes on.
        auto recs = log_.records();
        ASSERT_EQ(1u, recs.size()) << (recs.empty() ? "" : recs[0].msg);
        EXPECT_EQ(module, recs[0].module);
        EXPECT_EQ(func, recs[0].func);
        EXPECT_EQ(QX_LOG_ERROR, recs[0].level);
        EXPECT_EQ(msg, recs[0].msg);
    }
};

// What the record must hold after the columns [0, upto) were stored over FILL.
std::vector<unsigned char> expected_record(const ReaderCase &rc, size_t upto) {
    // Assumes that the call list was empty before the read, so that column i was converted by call
    // i and holds value_of_call(i). With upto below the column count, the remaining fields are
    // expected as FILL.
    std::vector<unsigned char> want(rc.record_size, FILL);
    for (size_t i = 0; i < upto; ++i) {
        const ColumnCase &c = rc.columns[i];
        if (rc.is_text(i)) {
            bool specific = strcmp(c.converter, "db_if_common_cp_specific_string") == 0;
            // The specific copy goes into a cleared field; with the plain one, FILL remains behind
            // the terminator.
            if (specific) memset(&want[c.offset], 0, c.width);
            std::string t = "c" + std::to_string(i);
            memcpy(&want[c.offset], t.c_str(), t.size() + 1);
        } else if (strstr(c.converter, "_float")) {
            // The name test also matches db_common_data_va_float_to_int, which still returns a
            // float despite its name, so the field holds float bits.
            float f = (float)value_of_call(i);
            uint32_t v;
            memcpy(&v, &f, sizeof v);
            for (size_t b = 0; b < c.width; ++b) want[c.offset + b] = (unsigned char)(v >> (8 * b));
        } else {
            // An 8-byte field holds the 32-bit result widened with its sign.
            uint64_t v = (uint64_t)(int64_t)(int32_t)value_of_call(i);
            // Low byte first. The scripted values begin with 0x1234 and are positive, so the upper
            // half of an 8-byte field is zero here; negative values are covered by the energy
            // test.
            for (size_t b = 0; b < c.width; ++b) want[c.offset + b] = (unsigned char)(v >> (8 * b));
        }
    }
    return want;
}

// Gives every reader one row of known texts and checks both ends: the statement sent to the
// facade, and the converter, text and scale used for each column, then the record as a whole.
TEST_F(RowReader, EveryReaderConvertsEachColumnIntoItsField) {
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        g_db = FakeDb();
        // value_of_call depends on the index of the call, so the count must start at 0 for each
        // reader.
        g_calls.clear();
        script_row(rc.columns.size(), (int)rc.columns.size());
        std::vector<unsigned char> rec(rc.record_size, FILL);  // exactly the record's size

        // The keys differ, so a two-key reader that swapped them would send a different statement.
        EXPECT_EQ(0, rc.call(rec.data(), 7, 9));
        EXPECT_EQ(rc.sql_for(7, 9), g_db.sql);
        EXPECT_FALSE(g_db.selector_null);
        EXPECT_EQ(DB_SELECT_DEV_FILE, g_db.selector);
        EXPECT_EQ(1, g_db.released);
        // Must be an ASSERT: the loop below indexes g_calls by column.
        ASSERT_EQ(rc.columns.size(), g_calls.size());
        for (size_t i = 0; i < rc.columns.size(); ++i) {
            SCOPED_TRACE(rc.columns[i].column);
            EXPECT_EQ(rc.columns[i].converter, g_calls[i].conv);
            EXPECT_EQ("c" + std::to_string(i), g_calls[i].text);
            EXPECT_EQ(rc.columns[i].scale, g_calls[i].scale);
        }
        EXPECT_EQ(expected_record(rc, rc.columns.size()), rec);
    }
    EXPECT_TRUE(log_.records().empty());
}

TEST_F(RowReader, EverySqlTextFitsItsBufferForAnyKey) {
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        // INT32_MIN prints as -2147483648, eleven characters, and no int takes more in %d. The
        // length must be strictly below the buffer size, which leaves a byte for the terminator.
        EXPECT_LT(rc.sql_for(INT32_MIN, INT32_MIN).size(), rc.sql_size);
    }
}

TEST_F(RowReader, NullRecordRunsNoQuery) {
    EXPECT_EQ(3, db_th_get_status(nullptr, 1));
    EXPECT_EQ(3, db_pue_get_data(nullptr));
    EXPECT_EQ(0, g_db.opened);
    // The fake notes the statement even when the open fails, so an empty text proves that the
    // facade was not called at all.
    EXPECT_TRUE(g_db.sql.empty());
    auto recs = log_.records();
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ("db_th", recs[0].module);
    EXPECT_EQ("db_th_get_status", recs[0].func);
    EXPECT_EQ("failed! val is NULL", recs[0].msg);
    EXPECT_EQ("db_pue", recs[1].module);
}

TEST_F(RowReader, FailedOpenReleasesNothing) {
    g_db.open_rc = -1;
    TH_DATA_ST rec;
    memset(&rec, FILL, sizeof rec);
    EXPECT_EQ(5, db_th_get_data(&rec, 4));
    // A failed open gives no handle, so there is nothing to release.
    EXPECT_EQ(0, g_db.released);
    expect_one_error("db_th", "db_th_get_data",
                     "db_gettable open fail:SELECT temp_f,humi_f FROM d_real_th_data WHERE dev_index=4 limit 1\n");
    EXPECT_EQ(std::vector<unsigned char>(sizeof rec, FILL),
              std::vector<unsigned char>((unsigned char *)&rec, (unsigned char *)&rec + sizeof rec));
}

// No columns, a negative column count or a negative row count all give 2 before a converter runs.
// The open itself succeeded, so the handle still has to be released. Zero rows is a different case
// with its own code, 6.
TEST_F(RowReader, BadResultShapeIsReleased) {
    struct {
        int cols, rows;
    } shapes[] = {{0, 1}, {-1, 1}, {2, -1}};
    for (auto s : shapes) {
        SCOPED_TRACE(std::to_string(s.cols) + "," + std::to_string(s.rows));
        // SetUp clears the previous shape's counters, and restarting the capture leaves one line
        // for expect_one_error to find.
        SetUp();
        zlog_capture_stop();
        zlog_capture_start();
        g_db.cols = s.cols;
        g_db.rows = s.rows;
        TH_DATA_ST rec;
        memset(&rec, FILL, sizeof rec);
        EXPECT_EQ(2, db_th_get_data(&rec, 4));
        EXPECT_EQ(1, g_db.released);
        EXPECT_TRUE(g_calls.empty());
        expect_one_error("db_th", "db_th_get_data",
                         "db_gettable fail,ColTotal=" + std::to_string(s.cols) + ",iRowTotal=" +
                             std::to_string(s.rows) +
                             ",sql=SELECT temp_f,humi_f FROM d_real_th_data WHERE dev_index=4 limit 1\n");
    }
}

TEST_F(RowReader, NoRowIsSixWithOrWithoutALine) {
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        g_db = FakeDb();
        // The column count has to be plausible, or the reader would stop at the shape check with 2
        // and not reach the missing row.
        g_db.cols = (int)rc.columns.size();
        g_db.rows = 0;
        zlog_capture_stop();
        zlog_capture_start();
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(6, rc.call(rec.data(), 3, 5));
        // The handle is released on this path too, and the record must stay as the caller had it.
        EXPECT_EQ(1, g_db.released);
        EXPECT_EQ(std::vector<unsigned char>(rc.record_size, FILL), rec);
        auto recs = log_.records();
        if (rc.quiet_no_data) {
            EXPECT_TRUE(recs.empty());
        } else {
            ASSERT_EQ(1u, recs.size());
            EXPECT_EQ(rc.module, recs[0].module);
            EXPECT_EQ(rc.name, recs[0].func);
            EXPECT_EQ(QX_LOG_ERROR, recs[0].level);
            EXPECT_EQ("no data find,sql=" + rc.sql_for(3, 5) + "\n", recs[0].msg);
        }
    }
    // The quiet ones: every BMS row reader and the two constant-text PUE readers.
    EXPECT_TRUE(reader_case("db_bms_cell_get_data").quiet_no_data);
    EXPECT_TRUE(reader_case("db_pue_get_data_design_by_tcpmodbus").quiet_no_data);
    EXPECT_FALSE(reader_case("db_pue_get_data_ex").quiet_no_data);
    EXPECT_FALSE(reader_case("db_sys_get_port").quiet_no_data);
}

// rows says 1, but no row can be made current. The reader then returns 0, stores nothing and logs
// nothing, so a result of 0 alone does not prove that the record was filled.
TEST_F(RowReader, NoCurrentRowLeavesTheRecordAndSucceeds) {
    script_row(5, 5);
    g_db.has_row = false;
    std::vector<unsigned char> rec(sizeof(TH_STATUS_ST), FILL);
    EXPECT_EQ(0, db_th_get_status((TH_STATUS_ST *)rec.data(), 1));
    EXPECT_EQ(std::vector<unsigned char>(sizeof(TH_STATUS_ST), FILL), rec);
    EXPECT_EQ(1, g_db.released);
    EXPECT_TRUE(log_.records().empty());
}

TEST_F(RowReader, FailedColumnKeepsTheEarlierFieldsOnly) {
    // fail_col counts from 0: with 3, columns 0 to 2 are stored and column 3 stops the read.
    struct {
        const char *reader;
        int fail_col;
    } cases[] = {{"db_th_get_status", 3}, {"db_ac_get_data", 17}, {"db_ups_get_ident", 1},
                 {"db_pd_get_data_ex", 27},  {"db_hvdc_get_data", 7}};
    for (auto c : cases) {
        SCOPED_TRACE(c.reader);
        const ReaderCase &rc = reader_case(c.reader);
        g_db = FakeDb();
        g_calls.clear();
        zlog_capture_stop();
        zlog_capture_start();
        script_row(rc.columns.size(), (int)rc.columns.size());
        g_db.fail_col = c.fail_col;
        g_db.fail_rc = -2;
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(4, rc.call(rec.data(), 1, 0));
        EXPECT_EQ(1, g_db.released);
        // The failed column reaches no converter, so the number of calls equals its index.
        EXPECT_EQ((size_t)c.fail_col, g_calls.size());
        EXPECT_EQ(expected_record(rc, (size_t)c.fail_col), rec);
        auto recs = log_.records();
        ASSERT_EQ(1u, recs.size());
        EXPECT_EQ("failed! val = 0xfffffffe", recs[0].msg);
    }
}

// Scripts one column more than the reader knows. All its fields are stored first and the count is
// compared afterwards, so 7 comes with a completely filled record. The message gives n as iCol and
// n + 1 as iColTotal.
TEST_F(RowReader, ExtraColumnStoresEveryFieldThenSevenFromAnyReader) {
    for (const char *name : {"db_th_get_status", "db_ac_get_status", "db_ups_get_bypass", "db_pd_get_data"}) {
        SCOPED_TRACE(name);
        const ReaderCase &rc = reader_case(name);
        g_db = FakeDb();
        g_calls.clear();
        zlog_capture_stop();
        zlog_capture_start();
        const int n = (int)rc.columns.size();
        script_row(rc.columns.size() + 1, n + 1);
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(7, rc.call(rec.data(), 2, 0));
        EXPECT_EQ(expected_record(rc, rc.columns.size()), rec);
        EXPECT_EQ(1, g_db.released);
        expect_one_error(rc.module, name,
                         "iCol is not equal iColTotal,iCol=" + std::to_string(n) + ",iColTotal=" + std::to_string(n + 1) +
                ",sql=" + rc.sql_for(2, 0) + "\n");
    }
}

TEST_F(RowReader, LongTextsAreCutToTheirFields) {
    const std::string long_text(300, 'x');
    // db_ups_get_ident: manufacturer is 32 bytes, then model (64).
    {
        const ReaderCase &rc = reader_case("db_ups_get_ident");
        script_row(6, 6);
        g_db.texts[0] = long_text;
        // Stopping at the second column keeps the rest of the record at FILL, so a first text that
        // ran over its 32 bytes would show right behind them.
        g_db.fail_col = 1;  // model stays as the caller had it
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(4, rc.call(rec.data(), 1, 0));
        ASSERT_EQ(1u, g_calls.size());
        // The converter itself receives 31 characters, so the reader cuts the text before the
        // copy, which has no length check of its own.
        EXPECT_EQ(std::string(31, 'x'), g_calls[0].text);
        EXPECT_EQ(std::string(31, 'x'), std::string((char *)rec.data()));
        EXPECT_EQ(std::vector<unsigned char>(rec.size() - 32, FILL), std::vector<unsigned char>(rec.begin() + 32, rec.end()));
    }
    // db_ups_get_manager: batt_start and batt_expire are 11 bytes each, back to back.
    {
        g_db = FakeDb();
        g_calls.clear();
        const ReaderCase &rc = reader_case("db_ups_get_manager");
        script_row(9, 9);
        // Nineteen characters for an 11-byte field: ten are kept, which is exactly the date. The
        // fields start at 8 and 19, so 30 is the first byte behind both, and an overrun of the
        // second would change it.
        g_db.texts[7] = "2024-01-01T00:00:00";
        g_db.texts[8] = "2030-12-31T23:59:59";
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(0, rc.call(rec.data(), 1, 0));
        EXPECT_STREQ("2024-01-01", (char *)&rec[8]);
        EXPECT_STREQ("2030-12-31", (char *)&rec[19]);
        EXPECT_EQ(FILL, rec[30]);
    }
    // db_bms_get_data: time_f (32 bytes at 156) is cleared, then copied and cut.
    {
        g_db = FakeDb();
        g_calls.clear();
        const ReaderCase &rc = reader_case("db_bms_get_data");
        script_row(25, 25);
        g_db.texts[24] = long_text;
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(0, rc.call(rec.data(), 1, 0));
        EXPECT_EQ(std::string(31, 'x'), std::string((char *)&rec[156]));
        // For this converter the scale argument carries the size of the field.
        EXPECT_EQ(32, g_calls[24].scale);
    }
}

TEST_F(RowReader, ComParamDefaultsWhenTheDatabaseFails) {
    g_db.open_rc = -1;
    COM_PARAM_ST *p = new COM_PARAM_ST;
    memset(p, FILL, sizeof *p);
    // 300 does not fit into the one-byte uiCom, which keeps 300 - 256 = 44, while the statement
    // still asks for the full number.
    EXPECT_EQ(0, db_uart_get_com_param(p, 300));
    // Unlike the row readers, this one passes no database selector.
    EXPECT_TRUE(g_db.selector_null);
    EXPECT_EQ("SELECT com_type,is_en,bandrate_index,stopbits,databits,evenbits FROM c_uart WHERE com_num=300", g_db.sql);
    // The release happens although the open failed, and so with a null handle.
    EXPECT_EQ(1, g_db.released);
    EXPECT_TRUE(g_db.released_null);
    EXPECT_EQ(0, p->com_type);
    EXPECT_EQ(1, p->is_en);
    EXPECT_EQ(300 & 0xff, p->uiCom);
    EXPECT_EQ(3, p->bandrate_index);
    EXPECT_EQ(1, p->stopbits);
    EXPECT_EQ(8, p->databits);
    EXPECT_EQ(0, p->evenbits);
    EXPECT_EQ(200, p->interval);
    // These three fields are neither read nor given a default, so the caller's bytes stay.
    EXPECT_EQ(FILL, p->typeSupport);
    EXPECT_EQ(0xA5A5, p->is_pass);
    EXPECT_EQ((char)FILL, p->devName[0]);
    EXPECT_TRUE(log_.records().empty());
    delete p;
}

// One unreadable column does not end this reader as it does the row readers: databits keeps its
// default 8, and the column after it is still read.
TEST_F(RowReader, ComParamReadsTheSixColumnsAndKeepsDefaultsOfUnreadOnes) {
    script_row(6, 6);
    g_db.fail_col = 4;  // databits cannot be read: it keeps its default
    COM_PARAM_ST p;
    memset(&p, FILL, sizeof p);
    EXPECT_EQ(0, db_uart_get_com_param(&p, 2));
    EXPECT_EQ(1, g_db.released);
    // Six columns less the failed one make five calls. evenbits is the sixth column but the fifth
    // call, which is why it is compared with value_of_call(4), whose low byte is 5.
    ASSERT_EQ(5u, g_calls.size());
    EXPECT_EQ("db_if_common_atoi", g_calls[0].conv);
    EXPECT_EQ((uint8_t)value_of_call(0), p.com_type);
    EXPECT_EQ((uint8_t)value_of_call(1), p.is_en);
    EXPECT_EQ((uint8_t)value_of_call(2), p.bandrate_index);
    EXPECT_EQ((uint8_t)value_of_call(3), p.stopbits);
    EXPECT_EQ(8, p.databits);
    EXPECT_EQ((uint8_t)value_of_call(4), p.evenbits);
    EXPECT_EQ(2, p.uiCom);
    EXPECT_EQ(200, p.interval);
}

// Texts exist for the codes 1 to 3. 0 and 4 are the nearest codes outside, and they and -1 give
// the unknown text.
TEST(BmsTexts, CodesAndUnknown) {
    struct {
        int code;
        const char *work;
        const char *batt;
    } cases[] = {{1, "电池巡检", "离线"}, {2, "电池维护", "充电"}, {3, "内阻检测", "放电"},
                 {0, "未知", "未知"},     {4, "未知", "未知"},     {-1, "未知", "未知"}};
    for (auto c : cases) {
        EXPECT_STREQ(c.work, db_bms_get_workstatus(c.code)) << c.code;
        EXPECT_STREQ(c.batt, db_bms_get_battstatus(c.code)) << c.code;
    }
    // One shared unknown text.
    EXPECT_EQ(db_bms_get_workstatus(99), db_bms_get_battstatus(-5));
}


// ---- power distribution and HVDC -----------------------------------------------------

TEST_F(RowReader, PdEnergiesAreWidenedWithTheirSign) {
    const ReaderCase &rc = reader_case("db_pd_get_data");
    script_row(37, 37);
    // The offsets do not follow the column order: inv_act_energy is selected after reactive_energy
    // but lies before it in the record. -1 must fill all eight bytes with 0xFF; widened without
    // its sign it would read 4294967295.
    g_db.texts[23] = "=-1";           // active_energy -> 160
    g_db.texts[24] = "=2147483647";   // reactive_energy -> 176
    g_db.texts[25] = "=-2147483648";  // inv_act_energy -> 168
    std::vector<unsigned char> rec(rc.record_size, FILL);
    ASSERT_EQ(0, rc.call(rec.data(), 1, 1));
    int64_t act, react, inv_act;
    memcpy(&act, &rec[160], 8);
    memcpy(&inv_act, &rec[168], 8);
    memcpy(&react, &rec[176], 8);
    EXPECT_EQ(-1, act);
    EXPECT_EQ(INT32_MAX, react);
    EXPECT_EQ(INT32_MIN, inv_act);
    // Bytes the readers never write.
    EXPECT_EQ(std::vector<unsigned char>(40, FILL), std::vector<unsigned char>(rec.begin(), rec.begin() + 40));
    EXPECT_EQ(std::vector<unsigned char>(16, FILL), std::vector<unsigned char>(rec.begin() + 144, rec.begin() + 160));
}

TEST_F(RowReader, PdStatusCopiesTheSubUnitOfTheDevice) {
    // Two sub units lie back to back, so the second starts at PD_STATUS_SIZE. The pattern repeats
    // every 251 bytes, so a copy shifted by a power of two such as 256 would not match.
    std::vector<uint8_t> two(2 * PD_STATUS_SIZE);
    for (size_t i = 0; i < two.size(); ++i) two[i] = (uint8_t)(i % 251);
    // The store counts from 0 and the readers count devices from 1, so index 31 is device 32, the
    // last one accepted.
    ASSERT_EQ(0, cabinetcfg_set_pd_status(31, two.data()));  // device 32
    auto *out = new PD_STATUS_ST;
    memset(out, FILL, sizeof *out);
    EXPECT_EQ(0, db_pd_get_status(out, 32, 2));
    EXPECT_EQ(0, memcmp(out->aucData, two.data() + PD_STATUS_SIZE, PD_STATUS_SIZE));
    EXPECT_EQ(0, db_pd_get_status(out, 32, 1));
    EXPECT_EQ(0, memcmp(out->aucData, two.data(), PD_STATUS_SIZE));
    EXPECT_TRUE(log_.records().empty());

    // Devices 1 to 32 and sub units 1 and 2 are accepted; these are the values just outside and
    // some far off. With INT32_MIN, subtracting 1 to get the index would overflow, so the range
    // has to be checked first.
    struct {
        int dev, sub;
    } refused[] = {{0, 1}, {33, 1}, {-1, 1}, {1, 0}, {1, 3}, {INT32_MIN, 1}, {1, -1}};
    for (auto r : refused) {
        SCOPED_TRACE(std::to_string(r.dev) + "/" + std::to_string(r.sub));
        zlog_capture_stop();
        zlog_capture_start();
        memset(out, FILL, sizeof *out);
        EXPECT_EQ(3, db_pd_get_status(out, r.dev, r.sub));
        EXPECT_EQ(std::vector<uint8_t>(PD_STATUS_SIZE, FILL), std::vector<uint8_t>(out->aucData, out->aucData + PD_STATUS_SIZE));
        expect_one_error("db_pd", "db_pd_get_status", "failed! ret = 0x3");
    }
    zlog_capture_stop();
    zlog_capture_start();
    EXPECT_EQ(3, db_pd_get_status(nullptr, 1, 1));
    expect_one_error("db_pd", "db_pd_get_status", "failed! val is NULL");
    delete out;
}

TEST_F(RowReader, HvdcStatusCopiesTheWholeRecord) {
    std::vector<uint8_t> rec(HVDC_STATUS_SIZE);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = (uint8_t)(i * 13);
    // Here the device number is passed as it is, unlike the power distribution store, where 31
    // means device 32.
    ASSERT_EQ(0, cabinetcfg_set_hvdc_status(32, rec.data()));
    auto *out = new HVDC_STATUS_ST;
    memset(out, FILL, sizeof *out);
    EXPECT_EQ(0, db_hvdc_get_status(out, 32));
    EXPECT_EQ(0, memcmp(out->aucData, rec.data(), HVDC_STATUS_SIZE));
    // out still holds device 32's bytes, so the zeros show that it was really overwritten.
    EXPECT_EQ(0, db_hvdc_get_status(out, 1));  // nothing stored: the zeroed buffer, no stack bytes
    EXPECT_EQ(std::vector<uint8_t>(HVDC_STATUS_SIZE, 0), std::vector<uint8_t>(out->aucData, out->aucData + HVDC_STATUS_SIZE));
    for (int dev : {0, 33, -5}) {
        SCOPED_TRACE(dev);
        zlog_capture_stop();
        zlog_capture_start();
        memset(out, FILL, sizeof *out);
        EXPECT_EQ(3, db_hvdc_get_status(out, dev));
        EXPECT_EQ(FILL, out->aucData[0]);
        expect_one_error("db_hvdc", "db_hvdc_get_status", "failed! ret = 0x3");
    }
    delete out;
}

// ---- application lists -------------------------------------------------------------------

std::vector<std::string> dev_row(int id) {
    // The texts are in SELECT order: dev_row(10) gives "10", "110", "5" and "dev 10". The
    // recording converters ignore the digits and return value_of_call, so the name is the one text
    // that reaches an entry unchanged.
    return {std::to_string(id), std::to_string(id + 100), "5", "dev " + std::to_string(id)};
}

// Pins the statements down to their spacing. 0 and 500 to 503 have conditions of their own, 7 and
// -3 are used directly as the type, and 504 yields an empty statement for both the count and the
// list.
TEST_F(RowReader, DeviceStatementsPerTypeCode) {
    struct {
        int code;
        const char *count_sql;
        const char *list_sql;
    } cases[] = {
        {0,
         "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type!=2 and dev_type!=29 and dev_type!=8 "
         "and dev_type!=9  and id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type!=2  and "
         "dev_type!=29 and dev_type!=8 and dev_type!=9 and id>42 ORDER BY id "},
        {7, "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type=7 and id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type=7 and id>42 "
         "ORDER BY id "},
        {-3, "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type=-3 and id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and dev_type=-3 and id>42 "
         "ORDER BY id "},
        {500,
         "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=1 OR dev_type=5 OR dev_type=6 OR "
         "dev_type=12 OR dev_type=13 OR dev_type=14 OR dev_type=18 OR dev_type=22 OR dev_type=23 OR dev_type=27) and "
         "id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=1 OR "
         "dev_type=5 OR dev_type=6 OR dev_type=12 OR dev_type=13 OR dev_type=14 OR dev_type=18 OR dev_type=22 OR "
         "dev_type=23 OR dev_type=27) and id>42 ORDER BY id "},
        {501, "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=7 OR dev_type=28) and id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=7 OR "
         "dev_type=28) and id>42 ORDER BY id "},
        {502,
         "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=3 OR dev_type=4 OR dev_type=31) "
         "and id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=3 OR "
         "dev_type=4 OR dev_type=31) and id>42 ORDER BY id "},
        {503,
         "SELECT count(*) FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=16 OR dev_type=26 OR "
         "dev_type=15) and id>42",
         "SELECT id,dev_index,dev_type,name_f FROM c_dev_conf WHERE is_en=1 and is_exists=1 and (dev_type=16 OR "
         "dev_type=26 OR dev_type=15) and id>42 ORDER BY id "},
        {504, "", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        g_scalar_result = "17";
        EXPECT_EQ(17, app_count_dev_row(c.code, 42));
        ASSERT_EQ(1u, g_scalar_sql.size());
        EXPECT_EQ(c.count_sql, g_scalar_sql[0]);
        // A failing open is enough here: the fake notes the statement before it returns the error,
        // so no rows need scripting.
        g_db.open_rc = -1;
        std::vector<AppDevConf> list(1);
        EXPECT_EQ(5, app_dev_get_conf(list.data(), 1, c.code, 42));
        EXPECT_EQ(c.list_sql, g_db.sql);
        // Only the list of every type tells its statement.
        EXPECT_EQ(c.code == 0, log_.has(QX_LOG_INFO, std::string(c.list_sql) + "\n"));
    }
    // A failed count leaves the result empty: the host's conversion of "" decides.
    g_scalar_sql.clear();
    g_scalar_result = "";
    EXPECT_EQ(common_atoi(""), app_count_dev_row(504, 0));
}

TEST_F(RowReader, DeviceListStopsAtMaxAndFillsAtLeastOne) {
    // Five rows are scripted, and filled is max held between 1 and 5: 0 and -4 still fill one
    // entry, and 9 stops when the rows run out. A caller must therefore have room for one entry
    // even with max 0.
    struct {
        int max;
        size_t filled;
    } cases[] = {{3, 3}, {0, 1}, {-4, 1}, {5, 5}, {9, 5}};
    for (auto c : cases) {
        SCOPED_TRACE(c.max);
        SetUp();
        zlog_capture_stop();
        zlog_capture_start();
        g_db.cols = 4;
        g_db.rows = 5;
        for (int id = 1; id <= 5; ++id) g_db.row_texts.push_back(dev_row(id * 10));
        // Exactly the entries the caller may pass: max, at least one.
        std::vector<AppDevConf> list((size_t)(c.max < 1 ? 1 : c.max));
        for (AppDevConf &e : list) memset(&e, FILL, sizeof e);
        EXPECT_EQ(0, app_dev_get_conf(list.data(), c.max, 7, 0));
        for (size_t k = 0; k < list.size(); ++k) {
            SCOPED_TRACE(k);
            if (k < c.filled) {
                // An entry takes four converter calls, so the id of entry k is call 4 * k: the
                // second entry gets value_of_call(4).
                EXPECT_EQ((uint32_t)value_of_call(4 * k), (uint32_t)list[k].id);
                EXPECT_EQ(("dev " + std::to_string((k + 1) * 10)), std::string(list[k].name));
                EXPECT_EQ(FILL, (unsigned char)list[k].value1[0]);  // not written
            } else {
                // Entries past the filled ones must not be touched, not even to be cleared.
                EXPECT_EQ(FILL, (unsigned char)list[k].name[0]);
            }
        }
        EXPECT_EQ(1, g_db.released);
        EXPECT_TRUE(log_.has(QX_LOG_INFO, "iDeviceTypeId=====7\n"));
        EXPECT_TRUE(log_.has(QX_LOG_INFO, "len=====" + std::to_string(c.filled) + "\n"));
    }
}

TEST_F(RowReader, ListFailuresFollowTheTemplate) {
    std::vector<AppDevConf> list(3);
    EXPECT_EQ(3, app_dev_get_conf(nullptr, 3, 0, 0));
    EXPECT_EQ(3, app_sw_get_conf(nullptr, 3, 0, 0, 10));
    EXPECT_EQ(0, g_db.opened);

    // No rows: 6 without a line of its own.
    zlog_capture_stop();
    // The null calls above have logged already; the restart lets the check below see this call's
    // lines alone.
    zlog_capture_start();
    g_db.cols = 4;
    g_db.rows = 0;
    EXPECT_EQ(6, app_sw_get_conf(list.data(), 3, 72, 0, 10));
    EXPECT_EQ(1, g_db.released);
    EXPECT_TRUE(log_.records().empty());

    // Second row's name cannot be read: the first entry is complete, the second partial.
    SetUp();
    zlog_capture_stop();
    zlog_capture_start();
    g_db.cols = 4;
    g_db.rows = 2;
    // The second row has three texts, so its fourth column fails for lying past the end of the
    // row.
    g_db.row_texts = {dev_row(1), {"2", "102", "5"}};
    for (AppDevConf &e : list) memset(&e, FILL, sizeof e);
    EXPECT_EQ(4, app_dev_get_conf(list.data(), 3, 5, 0));
    EXPECT_STREQ("dev 1", list[0].name);
    // The first row used calls 0 to 3. The id of the second was stored before its name failed, so
    // after a 4 the last entry touched may be half filled.
    EXPECT_EQ((int32_t)value_of_call(4), list[1].id);
    EXPECT_EQ(FILL, (unsigned char)list[1].name[0]);
    EXPECT_EQ(1, g_db.released);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! val = 0xfffffffe"));
    EXPECT_FALSE(log_.has(QX_LOG_INFO, "len=====1\n"));

    // A fifth column: the entry is written, then 7.
    SetUp();
    zlog_capture_stop();
    zlog_capture_start();
    g_db.cols = 5;
    g_db.rows = 1;
    g_db.row_texts = {{"1", "2", "3", "n", "x"}};
    EXPECT_EQ(7, app_sw_get_conf(list.data(), 3, 0, 0, 10));
    EXPECT_STREQ("n", list[0].name);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "iCol is not equal iColTotal,iCol=4,iColTotal=5,sql=" + g_db.sql + "\n"));
}

// Apart from 0, 501 and 503, the switch type is the code minus 70: 72 gives 2, 500 gives 430 and
// 30 gives -40. For 30 the count returns 0 without a query, while the list still runs its
// statement.
TEST_F(RowReader, SwitchStatementsAndTypes) {
    struct {
        int code;
        const char *count_sql;  // nullptr: no query
        const char *list_sql;
    } cases[] = {
        {0, "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and id>9",
         "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and id>9 order by id LIMIT 20"},
        {501, "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=1 and id>9",
         "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=1 and id>9 order by "
         "id LIMIT 20"},
        {503,
         "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and (type_f=0 or type_f=2 or type_f=3 or type_f=8 "
         "or type_f=9) and id>9",
         "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and (type_f=0 or type_f=2 or "
         "type_f=3 or type_f=8 or type_f=9) and id>9 order by id LIMIT 20"},
        {72, "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=2 and id>9",
         "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=2 and id>9 order by "
         "id LIMIT 20"},
        {500, "SELECT count(*) FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=430 and id>9",
         "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=430 and id>9 order "
         "by id LIMIT 20"},
        {30, nullptr,
         "SELECT id,dev_index,type_f,name_f FROM c_sw_conf WHERE is_en=1 and is_exists=1 and type_f=-40 and id>9 order "
         "by id LIMIT 20"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        // The count is the number at the start of the text; what follows it is ignored.
        g_scalar_result = "12 switches";
        EXPECT_EQ(c.count_sql ? 12 : 0, app_count_sw_row(c.code, 9));
        if (c.count_sql) {
            ASSERT_EQ(1u, g_scalar_sql.size());
            EXPECT_EQ(c.count_sql, g_scalar_sql[0]);
        } else {
            EXPECT_TRUE(g_scalar_sql.empty());
        }
        g_db.cols = 4;
        g_db.rows = 1;
        // "=2" makes the converter return 2 instead of its numbered value, so that the type can be
        // checked as 70 + 2.
        g_db.row_texts = {{"4", "17", "=2", "door"}};
        std::vector<AppDevConf> list(1);
        EXPECT_EQ(0, app_sw_get_conf(list.data(), 1, c.code, 9, 20));
        EXPECT_EQ(c.list_sql, g_db.sql);
        EXPECT_EQ(c.code == 0, log_.has(QX_LOG_INFO, std::string(c.list_sql) + "\n"));
        EXPECT_EQ(72, list[0].type);  // 70 + type_f
        EXPECT_STREQ("door", list[0].name);
    }
    g_scalar_result = "";
    EXPECT_EQ(0, app_count_sw_row(0, 0));  // a failed count reads as 0
}

// Up to device 16, value1 is the status text itself. From 17 on the link text decides: "1" gives
// "1", while "2" and "255" give "0", whatever the status says, even "x". value2 takes the link
// text in both ranges.
TEST_F(RowReader, SwitchStatusAboveSixteenFollowsTheLink) {
    struct {
        int dev;
        const char *status, *link, *value1;
    } cases[] = {{17, "1", "255", "0"}, {17, "0", "1", "1"}, {17, "0", "2", "0"},
                 {16, "1", "255", "1"}, {16, "0", "1", "0"}, {40, "x", "255", "0"}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.dev) + " " + c.link);
        SetUp();
        g_db.cols = 2;
        g_db.rows = 1;
        g_db.row_texts = {{c.status, c.link}};
        auto *e = new AppDevConf;
        memset(e, FILL, sizeof *e);
        // The entry is input and output at once: dev_index is the key of the query, so it is set
        // after the fill.
        e->dev_index = c.dev;
        EXPECT_EQ(0, app_get_sw_status(e));
        EXPECT_EQ("SELECT status_f,link_status FROM d_real_sw_status WHERE dev_index= " + std::to_string(c.dev), g_db.sql);
        EXPECT_STREQ(c.value1, e->value1);
        EXPECT_STREQ(c.link, e->value2);
        EXPECT_EQ(FILL, (unsigned char)e->name[0]);
        delete e;
    }
    // Long texts are cut to their fields (1120 and 96 bytes).
    SetUp();
    g_db.cols = 2;
    g_db.rows = 1;
    // The terminator takes one byte of each field, so 1119 and 95 characters remain.
    g_db.row_texts = {{std::string(3000, 's'), std::string(500, 'l')}};
    auto *e = new AppDevConf;
    e->dev_index = 1;
    EXPECT_EQ(0, app_get_sw_status(e));
    EXPECT_EQ(std::string(1119, 's'), e->value1);
    EXPECT_EQ(std::string(95, 'l'), e->value2);
    delete e;
    EXPECT_EQ(3, app_get_sw_status(nullptr));
}

TEST_F(RowReader, BatteryProtocolByGroup) {
    // Pairs of battery number and expected dev_index. 1 to 48 form groups of eight, (n - 1) / 8 +
    // 1, so 8 gives 1, 9 gives 2 and 48 gives 6. Outside that range the number is used as it is:
    // 49, 0 and -7.
    const int cases[][2] = {{1, 1}, {8, 1}, {9, 2}, {48, 6}, {49, 49}, {0, 0}, {-7, -7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        SetUp();
        g_db.cols = 1;
        g_db.rows = 2;
        g_db.row_texts = {{"=3"}, {"=4"}};  // every row is read: the last one stays
        int protocol = -1;
        EXPECT_EQ(0, app_get_batt_protocol(&protocol, c[0]));
        EXPECT_EQ("SELECT protocol_index FROM c_dev_conf WHERE dev_type=2 and dev_index= " + std::to_string(c[1]), g_db.sql);
        EXPECT_EQ(4, protocol);
    }
    EXPECT_EQ(3, app_get_batt_protocol(nullptr, 1));
}

TEST_F(RowReader, AlarmCountOfAType) {
    script_row(1, 1);
    g_db.texts[0] = "=12";
    auto *e = new AppDevConf;
    memset(e, FILL, sizeof *e);
    EXPECT_EQ(0, app_dev_alarm_num(e, 6));
    // The space at the end belongs to the statement and so also appears before the newline in the
    // error line below.
    EXPECT_EQ("SELECT alarm_count FROM d_dev_alarm_count WHERE dev_type=6 limit 1 ", g_db.sql);
    EXPECT_EQ(12, e->alarm_count);
    // The alarm count is the one thing stored; the rest of the entry keeps the caller's bytes.
    EXPECT_EQ(FILL, (unsigned char)e->name[0]);
    g_db.rows = 0;
    EXPECT_EQ(6, app_dev_alarm_num(e, 6));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "no data find,sql=SELECT alarm_count FROM d_dev_alarm_count WHERE dev_type=6 limit 1 \n"));
    delete e;
}

// Bytes 1 to 96 form the voltage group and 97 to 192 the current group; the cases set a byte at
// both ends of each and just behind the last. -7 stands for an output left alone, which is what a
// group without an alarm does, while the frequency is set to 255 in every case.
TEST_F(RowReader, VcfStatusFoldsVoltageAndCurrentGroups) {
    struct {
        int byte;  // alarm byte set to 1, 0 for none
        int vol, cur;
    } cases[] = {{0, -7, -7}, {1, 1, -7}, {40, 1, -7}, {96, 1, -7}, {97, -7, 1}, {192, -7, 1}, {193, -7, -7}, {870, -7, -7}};
    for (auto c : cases) {
        SCOPED_TRACE(c.byte);
        auto *st = new PD_STATUS_ST;
        // Zeros and not FILL, so that the bytes set below are the only ones that can count as an
        // alarm.
        memset(st, 0, sizeof *st);
        // Set in all the cases, which proves that byte 0 belongs to neither group.
        st->aucData[0] = 1;  // before the groups
        if (c.byte) st->aucData[c.byte] = 1;
        int vol = -7, cur = -7, freq = -7;
        EXPECT_EQ(0, pd_get_vcf_status(st, &vol, &cur, &freq));
        EXPECT_EQ(c.vol, vol);
        EXPECT_EQ(c.cur, cur);
        EXPECT_EQ(255, freq);
        delete st;
    }
    EXPECT_TRUE(log_.has(QX_LOG_INFO, " uiFreqStatus : 255  "));
    PD_STATUS_ST st;
    int v = 0;
    // One null pointer is enough for -1, whether it is an output or the status record.
    EXPECT_EQ(-1, pd_get_vcf_status(&st, &v, &v, nullptr));
    EXPECT_EQ(-1, pd_get_vcf_status(nullptr, &v, &v, &v));
}

}  // namespace
