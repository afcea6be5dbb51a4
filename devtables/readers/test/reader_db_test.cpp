// The readers loaded into a host with the real facade, SQL back ends and converters,
// against tables created here with the columns each reader selects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datafacade.h"
#include "dbconv.h"
#include "devtables.h"
#include "devtables_db.h"
#include "qx_log.h"
#include "reader_case.h"
#include "testkit.h"

namespace {

const unsigned char FILL = 0xA5;
using qxtest::DeviceDb;

// What the platform's converter makes of a column text, stored in `width` bytes.
std::vector<unsigned char> converted(const ColumnCase &c, const char *text) {
    std::vector<unsigned char> out(c.width, FILL);
    const std::string conv = c.converter;
    if (conv == "db_if_common_cp_string" || conv == "db_if_common_cp_specific_string") {
        if (conv == "db_if_common_cp_specific_string") std::fill(out.begin(), out.end(), 0);
        std::string t = std::string(text ? text : "").substr(0, c.width - 1);
        memcpy(out.data(), t.c_str(), t.size() + 1);
        return out;
    }
    static const std::map<std::string, std::function<uint32_t(const char *, int)>> numeric = {
        {"db_common_data_va", [](const char *t, int s) { return (uint32_t)db_common_data_va(t, s); }},
        {"db_common_data_va_int16", [](const char *t, int s) { return (uint32_t)(uint16_t)db_common_data_va_int16(t, s); }},
        {"db_common_data_va_uint16", [](const char *t, int s) { return (uint32_t)db_common_data_va_uint16(t, s); }},
        {"db_common_data_va_int32", [](const char *t, int s) { return (uint32_t)db_common_data_va_int32(t, s); }},
        {"db_common_data_va_uint32", [](const char *t, int s) { return db_common_data_va_uint32(t, s); }},
        {"db_common_status_va", [](const char *t, int) { return (uint32_t)db_common_status_va(t); }},
        {"db_if_common_atoi", [](const char *t, int) { return (uint32_t)db_if_common_atoi(t); }},
    };
    uint32_t v = numeric.at(conv)(text ? text : "", c.scale);
    for (size_t b = 0; b < c.width; ++b) out[b] = (unsigned char)(v >> (8 * b));
    return out;
}

// Column texts of the row a reader must find: distinct per column, fractional so
// that a wrong scale shows, texts for the text fields.
std::string text_for(const ReaderCase &rc, size_t i) {
    if (rc.is_text(i)) return "t" + std::to_string(i) + "-" + rc.columns[i].column;
    return std::to_string(i + 1) + ".5";
}

const int KEY1 = 7, KEY2 = 3;

// The lines that the readers wrote (their modules are named "db_<device>").
std::vector<std::string> reader_lines(const qxtest::TestLog &log) {
    std::vector<std::string> out;
    for (const zlog_record &r : log.records())
        if (r.module.rfind("db_", 0) == 0) out.push_back(r.module + ": " + r.msg);
    return out;
}

// Creates the reader's table with the wanted row among rows it must not pick.
void fill_table(DeviceDb &db, const ReaderCase &rc) {
    std::vector<std::string> names;
    for (const ColumnCase &c : rc.columns) names.push_back(c.column);
    db.create(rc.table, names);
    auto row = [&](const char *id, const char *dev, const char *sub, const char *region, bool wanted) {
        std::vector<DeviceDb::Cell> cells = {{"id", id}, {"dev_index", dev}, {"sub_index", sub}, {"region_index", region}};
        std::vector<std::string> texts;
        for (size_t i = 0; i < rc.columns.size(); ++i) texts.push_back(wanted ? text_for(rc, i) : "99");
        for (size_t i = 0; i < rc.columns.size(); ++i) cells.push_back({rc.columns[i].column, texts[i].c_str()});
        db.insert(rc.table, cells);
    };
    if (rc.key == KEY_NONE && std::string(rc.table) == "c_sys_conf") {
        row("2", "7", "3", "7", false);
        row("1", "7", "3", "7", true);
    } else if (rc.key == KEY_NONE) {  // the highest id
        row("3", "7", "3", "7", false);
        row("9", "7", "3", "7", true);
        row("5", "7", "3", "7", false);
    } else if (std::string(rc.name) == "db_pue_get_data_ex") {  // highest id of the region
        row("10", "7", "3", "8", false);
        row("4", "7", "3", "7", false);
        row("9", "7", "3", "7", true);
    } else {
        row("1", "8", "3", "8", false);
        if (rc.key == KEY_DEV_SUB) row("2", "7", "4", "7", false);
        row("3", "7", "3", "7", true);
    }
}

class ReaderDb : public ::testing::TestWithParam<DeviceDb::Kind> {
protected:
    void SetUp() override { ASSERT_TRUE(db_.open(GetParam())); }
    qxtest::TestLog log_{&zlog_cat};
    DeviceDb db_;
};

TEST_P(ReaderDb, EveryReaderFindsItsRowAndStoresItsFields) {
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        fill_table(db_, rc);
        std::vector<unsigned char> rec(rc.record_size, FILL);  // exactly the record's size
        ASSERT_EQ(0, rc.call(rec.data(), KEY1, KEY2));
        std::vector<unsigned char> want(rc.record_size, FILL);
        for (size_t i = 0; i < rc.columns.size(); ++i) {
            std::vector<unsigned char> v = converted(rc.columns[i], text_for(rc, i).c_str());
            memcpy(&want[rc.columns[i].offset], v.data(), v.size());
        }
        EXPECT_EQ(want, rec);
    }
    EXPECT_EQ(std::vector<std::string>{}, reader_lines(log_));
}

TEST_P(ReaderDb, MissingRowMissingTableAndComParam) {
    const ReaderCase &th = reader_case("db_th_get_data");
    fill_table(db_, th);
    TH_DATA_ST rec;
    memset(&rec, FILL, sizeof rec);
    EXPECT_EQ(6, db_th_get_data(&rec, 1234));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "no data find,sql=" + th.sql_for(1234, 0) + "\n"));
    db_.exec("DROP TABLE IF EXISTS d_real_pdu_data");
    PDU_DATA_ST pdu;
    EXPECT_EQ(5, db_pdu_get_data(&pdu, 1));  // no such table here
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "db_gettable open fail:" + reader_case("db_pdu_get_data").sql_for(1, 0) + "\n"));
    for (unsigned char b : std::vector<unsigned char>((unsigned char *)&rec, (unsigned char *)&rec + sizeof rec))
        EXPECT_EQ(FILL, b);

    db_.create("c_uart", {"com_num", "com_type", "is_en", "bandrate_index", "stopbits", "databits", "evenbits"}, false);
    db_.insert("c_uart", {{"com_num", "2"}, {"com_type", "1"}, {"is_en", "0"}, {"bandrate_index", "6"},
                          {"stopbits", "2"}, {"databits", "7"}, {"evenbits", "2"}}, false);
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    EXPECT_EQ(0, db_uart_get_com_param(&p, 2));
    EXPECT_EQ(1, p.com_type);
    EXPECT_EQ(0, p.is_en);
    EXPECT_EQ(2, p.uiCom);
    EXPECT_EQ(6, p.bandrate_index);
    EXPECT_EQ(2, p.stopbits);
    EXPECT_EQ(7, p.databits);
    EXPECT_EQ(2, p.evenbits);
    EXPECT_EQ(200, p.interval);
    EXPECT_EQ(0, db_uart_get_com_param(&p, 5));  // no row: the defaults
    EXPECT_EQ(0, p.com_type);
    EXPECT_EQ(1, p.is_en);
    EXPECT_EQ(5, p.uiCom);
    EXPECT_EQ(3, p.bandrate_index);
    EXPECT_EQ(8, p.databits);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ReaderDb, ::testing::Values(DeviceDb::SQLITE, DeviceDb::MARIADB),
                         [](const ::testing::TestParamInfo<DeviceDb::Kind> &i) {
                             return std::string(i.param == DeviceDb::SQLITE ? "sqlite" : "mariadb");
                         });

class ReaderSqlite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db_.open(DeviceDb::SQLITE)); }
    qxtest::TestLog log_{&zlog_cat};
    DeviceDb db_;
};

TEST_F(ReaderSqlite, ManagerTakesTheFirstRowAndTheLowBits) {
    const ReaderCase &rc = reader_case("db_ups_get_manager");
    std::vector<std::string> names;
    for (const ColumnCase &c : rc.columns) names.push_back(c.column);
    db_.create("c_ups_conf", names);
    db_.insert("c_ups_conf", {{"dev_index", "1"}, {"batt_num", "300"}, {"up_temp", "70000"}, {"batt_start", "2024-05-01"}});
    db_.insert("c_ups_conf", {{"dev_index", "1"}, {"batt_num", "12"}, {"up_temp", "1"}});
    UPS_MANAGER_ST *m = new UPS_MANAGER_ST;
    memset(m, FILL, sizeof *m);
    EXPECT_EQ(0, db_ups_get_manager(m, 1));
    EXPECT_EQ(44, m->batt_num);
    EXPECT_EQ(70000 & 0xffff, m->up_temp);
    EXPECT_STREQ("2024-05-01", m->batt_start);
    EXPECT_STREQ("", m->batt_expire);  // NULL column: an empty text
    EXPECT_EQ(0, m->batt_group_num);   // NULL column: 0
    EXPECT_EQ((char)FILL, m->dev_name[0]);
    EXPECT_EQ(0xA5A5, m->slot);
    delete m;
}

TEST_F(ReaderSqlite, VariantsDifferOnlyByConverterOrScale) {
    db_.create("d_real_ups_output", {"output_source", "freq_f", "num_line", "vol_a", "vol_b", "vol_c", "cur_a", "cur_b",
                                     "cur_c", "truepower_a", "truepower_b", "truepower_c", "load_a", "load_b", "load_c"});
    db_.insert("d_real_ups_output", {{"dev_index", "1"}, {"vol_a", "-5"}, {"freq_f", "49.9"}, {"truepower_a", "1.2345"}});
    UPS_OUTPUT_ST a, b;
    EXPECT_EQ(0, db_ups_get_output(&a, 1));
    EXPECT_EQ(0, db_ups_get_output_design_by_snmp(&b, 1));
    EXPECT_EQ(0, a.vol_a);  // unsigned converter
    EXPECT_EQ(-5, b.vol_a);
    EXPECT_EQ(499, a.freq_f);
    EXPECT_EQ(499, b.freq_f);
    EXPECT_EQ(1235, a.truepower_a);
    EXPECT_EQ(1235, b.truepower_a);

    db_.create("d_real_ups_input", {"line_bads", "num_line", "vol_a", "vol_b", "vol_c", "cur_a", "cur_b", "cur_c", "freq_a",
                                    "freq_b", "freq_c", "truepower_a", "truepower_b", "truepower_c"});
    db_.insert("d_real_ups_input", {{"dev_index", "1"}, {"vol_a", "230.4"}, {"freq_a", "50.1"}, {"truepower_a", "2.5"}});
    UPS_INPUT_ST in, ex;
    EXPECT_EQ(0, db_ups_get_input(&in, 1));
    EXPECT_EQ(0, db_ups_get_input_ex(&ex, 1));
    EXPECT_EQ(2304, in.vol_a);
    EXPECT_EQ(230, ex.vol_a);
    EXPECT_EQ(501, in.freq_a);
    EXPECT_EQ(50, ex.freq_a);
    EXPECT_EQ(2500, in.truepower_a);
    EXPECT_EQ(2500, ex.truepower_a);

    const ReaderCase &bms = reader_case("db_bms_get_data");
    std::vector<std::string> names;
    for (const ColumnCase &c : bms.columns) names.push_back(c.column);
    db_.create("d_real_bms_data", names);
    db_.insert("d_real_bms_data", {{"dev_index", "1"}, {"uiMinTemp", "-12.3"}, {"uiMaxTemp", "-12.3"}});
    BMS_DATA_ST d, t;
    EXPECT_EQ(0, db_bms_get_data(&d, 1));
    EXPECT_EQ(0, db_bms_get_data_design_by_tcpmodbus(&t, 1));
    EXPECT_EQ(-123, d.uiMinTemp);
    EXPECT_EQ(-12, t.uiMinTemp);
    EXPECT_EQ(-12, d.uiMaxTemp);
    EXPECT_EQ(-12, t.uiMaxTemp);
}

TEST_F(ReaderSqlite, EmptyPueTableAndRegion) {
    db_.create("d_real_pue_data", {"it_all", "total_all", "uiLoadRate"});
    PUE_DATA_ST p;
    memset(&p, FILL, sizeof p);
    EXPECT_EQ(6, db_pue_get_data(&p));
    EXPECT_EQ(6, db_pue_get_data_design_by_tcpmodbus(&p));
    EXPECT_EQ(std::vector<std::string>{}, reader_lines(log_));
    EXPECT_EQ(6, db_pue_get_data_ex(&p, 4));
    EXPECT_EQ(std::vector<std::string>{"db_pue: no data find,sql=" +
                                       reader_case("db_pue_get_data_ex").sql_for(4, 0) + "\n"},
              reader_lines(log_));
    int port = 4711;
    db_.create("c_sys_conf", {"tcp_port"});
    EXPECT_EQ(6, db_sys_get_port(&port));
    EXPECT_EQ(4711, port);
    EXPECT_EQ(2u, reader_lines(log_).size());
    EXPECT_EQ("db_bms: no data find,sql=SELECT tcp_port FROM c_sys_conf WHERE id=1 limit 1\n", reader_lines(log_).back());
}

TEST_F(ReaderSqlite, LongAndOddColumnTexts) {
    db_.create("d_real_ups_ident", {"manufacturer", "model", "soft_ver", "agent_soft_ver", "ident_name", "attached_dev"});
    const std::string long_text(500, 'm');
    db_.insert("d_real_ups_ident", {{"dev_index", "1"}, {"manufacturer", long_text.c_str()}, {"model", long_text.c_str()},
                                    {"attached_dev", long_text.c_str()}});
    std::vector<char> rec(sizeof(UPS_IDENT_ST), (char)FILL);  // exactly the record
    EXPECT_EQ(0, db_ups_get_ident((UPS_IDENT_ST *)rec.data(), 1));
    auto *id = (UPS_IDENT_ST *)rec.data();
    EXPECT_EQ(std::string(31, 'm'), id->manufacturer);
    EXPECT_EQ(std::string(63, 'm'), id->model);
    EXPECT_EQ(std::string(63, 'm'), id->attached_dev);
    EXPECT_STREQ("", id->soft_ver);

    db_.create("d_real_th_data", {"temp_f", "humi_f"});
    db_.insert("d_real_th_data", {{"dev_index", "1"}, {"temp_f", "hot"}, {"humi_f", "99999999999"}});
    TH_DATA_ST th;
    EXPECT_EQ(0, db_th_get_data(&th, 1));
    EXPECT_EQ(0, th.temp_f);
    EXPECT_EQ(INT32_MAX, th.humi_f);
}

// A host that resolves the library's needs only at load time: dlopen with RTLD_NOW
// fails if any name were missing from this process.
TEST_F(ReaderSqlite, LoadsIntoAHostWithDlopen) {
    const char *path = getenv("QX_DEVTABLES_LIB");
    ASSERT_NE(nullptr, path);
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h) << dlerror();
    auto fn = (int (*)(TH_DATA_ST *, int))dlsym(h, "db_th_get_data");
    ASSERT_NE(nullptr, fn);
    EXPECT_EQ(nullptr, dlsym(h, "dt_read_row"));  // the template stays inside
    db_.create("d_real_th_data", {"temp_f", "humi_f"});
    db_.insert("d_real_th_data", {{"dev_index", "2"}, {"temp_f", "21.6"}, {"humi_f", "45"}});
    TH_DATA_ST th;
    EXPECT_EQ(0, fn(&th, 2));
    EXPECT_EQ(22, th.temp_f);
    EXPECT_EQ(45, th.humi_f);
    dlclose(h);
}

}  // namespace
