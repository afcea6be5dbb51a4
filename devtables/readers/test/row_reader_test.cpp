// The row-reader template against a scripted facade and recording converters, both
// defined by this program (the host that the library binds them from): every reader's
// SQL text, converter, scale, offset and width, and every failure path.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "datafacade.h"
#include "dbconv.h"
#include "devtables.h"
#include "qx_log.h"
#include "reader_case.h"
#include "testkit.h"

// What this program provides to the library, as a loading process does.
#define HOST_API __attribute__((visibility("default")))

extern "C" {
HOST_API zlog_category_t *zlog_cat = nullptr;
}

namespace {

// ---- scripted facade ---------------------------------------------------------------
struct FakeDb {
    int open_rc = 0;
    int cols = 0;
    int rows = 0;
    bool has_row = true;
    int fail_col = -1;  // db_getcol fails for this index
    int fail_rc = -2;
    std::vector<std::string> texts;
    std::string sql;
    std::string selector;
    bool selector_null = false;
    int opened = 0;
    int released = 0;
    bool released_null = false;
    int token = 0;  // the table handle is its address
};
FakeDb g_db;

struct ConvCall {
    std::string conv;
    std::string text;
    int scale;
};
std::vector<ConvCall> g_calls;

// Value of converter call k: distinct low byte and low 16 bits for every call.
uint32_t value_of_call(size_t k) { return 0x12340000u + (uint32_t)((k + 1) & 0xff) * 0x101u; }

uint32_t record_call(const char *conv, const char *text, int scale) {
    g_calls.push_back({conv, text ? text : "(null)", scale});
    return value_of_call(g_calls.size() - 1);
}

void script_row(size_t ncols, int cols_reported) {
    g_db.cols = cols_reported;
    g_db.rows = 1;
    g_db.texts.clear();
    for (size_t i = 0; i < ncols; ++i) g_db.texts.push_back("c" + std::to_string(i));
}

}  // namespace

extern "C" {

HOST_API int db_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel) {
    g_db.sql = sql;
    g_db.selector_null = dbsel == nullptr;
    g_db.selector = dbsel ? dbsel : "";
    if (g_db.open_rc != 0) return g_db.open_rc;
    ++g_db.opened;
    *cols = g_db.cols;
    *rows = g_db.rows;
    *table = &g_db.token;
    return 0;
}

HOST_API int db_nextrow(void *table) {
    EXPECT_EQ(&g_db.token, table);
    return g_db.has_row ? 1 : 0;
}

HOST_API int db_getcol(char **text, int index, void *table) {
    EXPECT_EQ(&g_db.token, table);
    if (index == g_db.fail_col || index < 0 || (size_t)index >= g_db.texts.size()) return g_db.fail_rc;
    *text = &g_db.texts[(size_t)index][0];
    return 0;
}

HOST_API void db_releasetable(void *table) {
    ++g_db.released;
    if (!table) g_db.released_null = true;
}

// ---- recording converters ------------------------------------------------------------
HOST_API int db_common_data_va(const char *t, int s) { return (int)record_call("db_common_data_va", t, s); }
HOST_API int16_t db_common_data_va_int16(const char *t, int s) { return (int16_t)record_call("db_common_data_va_int16", t, s); }
HOST_API uint16_t db_common_data_va_uint16(const char *t, int s) {
    return (uint16_t)record_call("db_common_data_va_uint16", t, s);
}
HOST_API int32_t db_common_data_va_int32(const char *t, int s) { return (int32_t)record_call("db_common_data_va_int32", t, s); }
HOST_API uint32_t db_common_data_va_uint32(const char *t, int s) { return record_call("db_common_data_va_uint32", t, s); }
HOST_API int db_common_status_va(const char *t) { return (int)record_call("db_common_status_va", t, 0); }
HOST_API int db_if_common_atoi(const char *t) { return (int)record_call("db_if_common_atoi", t, 0); }
HOST_API int db_if_common_cp_string(char *dest, const char *t) {
    record_call("db_if_common_cp_string", t, 0);
    strcpy(dest, t);  // no length: the reader must hand over a text that fits
    return 0;
}
HOST_API int db_if_common_cp_specific_string(char *dest, const char *t, int size) {
    record_call("db_if_common_cp_specific_string", t, size);
    size_t n = strnlen(t, (size_t)size - 1);
    memcpy(dest, t, n);
    dest[n] = '\0';
    return (int)n;
}

}  // extern "C"

namespace {

const unsigned char FILL = 0xA5;

class RowReader : public ::testing::Test {
protected:
    void SetUp() override {
        g_db = FakeDb();
        g_calls.clear();
    }
    qxtest::TestLog log_{&zlog_cat};

    // The single ERROR line of the call, with module and function checked.
    void expect_one_error(const char *module, const char *func, const std::string &msg) {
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
    std::vector<unsigned char> want(rc.record_size, FILL);
    for (size_t i = 0; i < upto; ++i) {
        const ColumnCase &c = rc.columns[i];
        if (rc.is_text(i)) {
            bool specific = strcmp(c.converter, "db_if_common_cp_specific_string") == 0;
            if (specific) memset(&want[c.offset], 0, c.width);
            std::string t = "c" + std::to_string(i);
            memcpy(&want[c.offset], t.c_str(), t.size() + 1);
        } else {
            uint32_t v = value_of_call(i);
            for (size_t b = 0; b < c.width; ++b) want[c.offset + b] = (unsigned char)(v >> (8 * b));
        }
    }
    return want;
}

TEST_F(RowReader, EveryReaderConvertsEachColumnIntoItsField) {
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        g_db = FakeDb();
        g_calls.clear();
        script_row(rc.columns.size(), (int)rc.columns.size());
        std::vector<unsigned char> rec(rc.record_size, FILL);  // exactly the record's size

        EXPECT_EQ(0, rc.call(rec.data(), 7, 9));
        EXPECT_EQ(rc.sql_for(7, 9), g_db.sql);
        EXPECT_FALSE(g_db.selector_null);
        EXPECT_EQ(DB_SELECT_DEV_FILE, g_db.selector);
        EXPECT_EQ(1, g_db.released);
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
        EXPECT_LT(rc.sql_for(INT32_MIN, INT32_MIN).size(), rc.sql_size);
    }
}

TEST_F(RowReader, NullRecordRunsNoQuery) {
    EXPECT_EQ(3, db_th_get_status(nullptr, 1));
    EXPECT_EQ(3, db_pue_get_data(nullptr));
    EXPECT_EQ(0, g_db.opened);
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
    EXPECT_EQ(0, g_db.released);
    expect_one_error("db_th", "db_th_get_data",
                     "db_gettable open fail:SELECT temp_f,humi_f FROM d_real_th_data WHERE dev_index=4 limit 1\n");
    EXPECT_EQ(std::vector<unsigned char>(sizeof rec, FILL),
              std::vector<unsigned char>((unsigned char *)&rec, (unsigned char *)&rec + sizeof rec));
}

TEST_F(RowReader, BadResultShapeIsReleased) {
    struct {
        int cols, rows;
    } shapes[] = {{0, 1}, {-1, 1}, {2, -1}};
    for (auto s : shapes) {
        SCOPED_TRACE(std::to_string(s.cols) + "," + std::to_string(s.rows));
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
        g_db.cols = (int)rc.columns.size();
        g_db.rows = 0;
        zlog_capture_stop();
        zlog_capture_start();
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(6, rc.call(rec.data(), 3, 5));
        EXPECT_EQ(1, g_db.released);
        EXPECT_EQ(std::vector<unsigned char>(rc.record_size, FILL), rec);
        auto recs = log_.records();
        if (rc.quiet_no_data) {
            EXPECT_TRUE(recs.empty());
        } else {
            ASSERT_EQ(1u, recs.size());
            EXPECT_EQ(rc.name, recs[0].func);
            EXPECT_EQ("no data find,sql=" + rc.sql_for(3, 5) + "\n", recs[0].msg);
        }
    }
    // The quiet ones: every BMS row reader and the two constant-text PUE readers.
    EXPECT_TRUE(reader_case("db_bms_cell_get_data").quiet_no_data);
    EXPECT_TRUE(reader_case("db_pue_get_data_design_by_tcpmodbus").quiet_no_data);
    EXPECT_FALSE(reader_case("db_pue_get_data_ex").quiet_no_data);
    EXPECT_FALSE(reader_case("db_sys_get_port").quiet_no_data);
}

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
    struct {
        const char *reader;
        int fail_col;
    } cases[] = {{"db_th_get_status", 3}, {"db_ac_get_data", 17}, {"db_ups_get_ident", 1}};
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
        EXPECT_EQ((size_t)c.fail_col, g_calls.size());
        EXPECT_EQ(expected_record(rc, (size_t)c.fail_col), rec);
        auto recs = log_.records();
        ASSERT_EQ(1u, recs.size());
        EXPECT_EQ("failed! val = 0xfffffffe", recs[0].msg);
    }
}

TEST_F(RowReader, ExtraColumnStoresEveryFieldThenSevenFromAnyReader) {
    for (const char *name : {"db_th_get_status", "db_ac_get_status", "db_ups_get_bypass"}) {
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
        g_db.fail_col = 1;  // model stays as the caller had it
        std::vector<unsigned char> rec(rc.record_size, FILL);
        EXPECT_EQ(4, rc.call(rec.data(), 1, 0));
        ASSERT_EQ(1u, g_calls.size());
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
        EXPECT_EQ(32, g_calls[24].scale);
    }
}

TEST_F(RowReader, ComParamDefaultsWhenTheDatabaseFails) {
    g_db.open_rc = -1;
    COM_PARAM_ST *p = new COM_PARAM_ST;
    memset(p, FILL, sizeof *p);
    EXPECT_EQ(0, db_uart_get_com_param(p, 300));
    EXPECT_TRUE(g_db.selector_null);
    EXPECT_EQ("SELECT com_type,is_en,bandrate_index,stopbits,databits,evenbits FROM c_uart WHERE com_num=300", g_db.sql);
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
    EXPECT_EQ(FILL, p->typeSupport);
    EXPECT_EQ(0xA5A5, p->is_pass);
    EXPECT_EQ((char)FILL, p->devName[0]);
    EXPECT_TRUE(log_.records().empty());
    delete p;
}

TEST_F(RowReader, ComParamReadsTheSixColumnsAndKeepsDefaultsOfUnreadOnes) {
    script_row(6, 6);
    g_db.fail_col = 4;  // databits cannot be read: it keeps its default
    COM_PARAM_ST p;
    memset(&p, FILL, sizeof p);
    EXPECT_EQ(0, db_uart_get_com_param(&p, 2));
    EXPECT_EQ(1, g_db.released);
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

}  // namespace
