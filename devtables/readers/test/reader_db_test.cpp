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

#include "acl_glue.h"
#include "cabinetcfg.h"
#include "mdbif.h"
#include "datafacade.h"
#include "dbconv.h"
#include "devtables.h"
#include "devtables_db.h"
#include "qx_log.h"
#include "reader_case.h"
#include "testkit.h"

namespace {

// Written into records beforehand, so that a byte the reader leaves alone can be told from one it
// sets to zero. Two untouched bytes read as 0xA5A5.
const unsigned char FILL = 0xA5;
using qxtest::DeviceDb;

// What the platform's converter makes of a column text, stored in `width` bytes.
std::vector<unsigned char> converted(const ColumnCase &c, const char *text) {
    // Starting from FILL matters for short texts: the plain copy writes the characters and the
    // terminator, and what follows in the field must still be the caller's bytes.
    std::vector<unsigned char> out(c.width, FILL);
    const std::string conv = c.converter;
    if (conv == "db_if_common_cp_string" || conv == "db_if_common_cp_specific_string") {
        // The specific copy leaves zeros behind the text up to the end of the field, so here the
        // expectation starts from zeros instead of FILL.
        if (conv == "db_if_common_cp_specific_string") std::fill(out.begin(), out.end(), 0);
        // Cutting to width - 1 characters leaves room for the terminator that size() + 1 copies: a
        // 32-byte field holds at most 31 characters. A null text counts as empty.
        std::string t = std::string(text ? text : "").substr(0, c.width - 1);
        memcpy(out.data(), t.c_str(), t.size() + 1);
        return out;
    }
    // The host's own converters are called by name, so the expected value follows their rounding
    // and not a second copy of it here. The results are brought to 32 bits. The int16 one passes
    // through uint16_t, so -5 becomes 0x0000FFFB; the low two bytes, which are what a 2-byte field
    // takes, are the same as for 0xFFFFFFFB.
    static const std::map<std::string, std::function<uint32_t(const char *, int)>> numeric = {
        {"db_common_data_va", [](const char *t, int s) { return (uint32_t)db_common_data_va(t, s); }},
        {"db_common_data_va_int16", [](const char *t, int s) { return (uint32_t)(uint16_t)db_common_data_va_int16(t, s); }},
        {"db_common_data_va_uint16", [](const char *t, int s) { return (uint32_t)db_common_data_va_uint16(t, s); }},
        {"db_common_data_va_int32", [](const char *t, int s) { return (uint32_t)db_common_data_va_int32(t, s); }},
        {"db_common_data_va_uint32", [](const char *t, int s) { return db_common_data_va_uint32(t, s); }},
        {"db_common_status_va", [](const char *t, int) { return (uint32_t)db_common_status_va(t); }},
        {"db_if_common_atoi", [](const char *t, int) { return (uint32_t)db_if_common_atoi(t); }},
    };
    // Kept apart from the integer converters because a float field must be compared by its bit
    // pattern, not by the number converted to an integer.
    static const std::map<std::string, std::function<float(const char *, int)>> floats = {
        {"db_common_data_va_float", db_common_data_va_float},
        {"db_common_data_va_float_to_int", db_common_data_va_float_to_int},
        {"db_common_data_va_float_ex", db_common_data_va_float_ex},
    };
    // A converter name found in neither map makes numeric.at throw std::out_of_range, so a
    // misspelt table row fails the test instead of being compared with a made-up value.
    uint64_t v;
    if (floats.count(conv)) {
        float f = floats.at(conv)(text ? text : "", c.scale);
        uint32_t bits;
        // Takes the bits of the float and not its value: 1.5f gives 0x3FC00000, which the loop
        // below stores as 00 00 C0 3F.
        memcpy(&bits, &f, sizeof bits);
        v = bits;
    } else {
        // An 8-byte field holds the 32-bit result widened with its sign.
        v = (uint64_t)(int64_t)(int32_t)numeric.at(conv)(text ? text : "", c.scale);
    }
    // Low byte first, the layout of a little-endian host. A narrow field keeps just the low bytes:
    // 300 is 0x012C, so a one-byte field gets 0x2C, which is 44.
    for (size_t b = 0; b < c.width; ++b) out[b] = (unsigned char)(v >> (8 * b));
    return out;
}

// Column texts of the row a reader must find: distinct per column, fractional so
// that a wrong scale shows, texts for the text fields.
std::string text_for(const ReaderCase &rc, size_t i) {
    // The index and the column's own name are both in the text, so a text stored in another
    // column's field cannot compare equal. A column named model at index 1 would get "t1-model".
    if (rc.is_text(i)) return "t" + std::to_string(i) + "-" + rc.columns[i].column;
    // The first column gets "1.5", the second "2.5" and so on, so two numeric columns that change
    // places show by their whole part.
    return std::to_string(i + 1) + ".5";
}

// fill_table spells the same keys as "7" and "3" in its wanted rows, so these numbers and those
// texts must change together.
const int KEY1 = 7, KEY2 = 3;

// The lines that the readers wrote (their modules are named "db_<device>").
std::vector<std::string> reader_lines(const qxtest::TestLog &log) {
    // Lines stay in the order they were logged. rfind with position 0 tests for a prefix, so
    // modules whose names start otherwise do not disturb comparisons with an empty or one-line
    // list.
    std::vector<std::string> out;
    for (const zlog_record &r : log.records())
        if (r.module.rfind("db_", 0) == 0) out.push_back(r.module + ": " + r.msg);
    return out;
}

// Creates the reader's table with the wanted row among rows it must not pick.
void fill_table(DeviceDb &db, const ReaderCase &rc) {
    // The data columns come from the same table row that the record is checked against, so a
    // column added to a reader's row is created and filled here without further change.
    std::vector<std::string> names;
    for (const ColumnCase &c : rc.columns) names.push_back(c.column);
    db.create(rc.table, names);
    auto row = [&](const char *id, const char *dev, const char *sub, const char *region, bool wanted) {
        std::vector<DeviceDb::Cell> cells = {{"id", id}, {"dev_index", dev}, {"sub_index", sub}, {"region_index", region}};
        // All texts are made before the first c_str() is taken. Growing the vector moves the
        // strings, and a short string keeps its characters inside itself, so a pointer taken
        // earlier would dangle. The vector then outlives the insert.
        std::vector<std::string> texts;
        // Rows that must not be picked carry 99 in the data columns, so a reader that takes the
        // wrong row fails the comparison of the whole record.
        for (size_t i = 0; i < rc.columns.size(); ++i) texts.push_back(wanted ? text_for(rc, i) : "99");
        for (size_t i = 0; i < rc.columns.size(); ++i) cells.push_back({rc.columns[i].column, texts[i].c_str()});
        db.insert(rc.table, cells);
    };
    if (rc.key == KEY_NONE && std::string(rc.table) == "c_sys_conf") {
        // This table is read with id=1. The other row is inserted first, so taking the first row
        // found would give the wrong one.
        row("2", "7", "3", "7", false);
        row("1", "7", "3", "7", true);
    } else if (rc.key == KEY_NONE) {  // the highest id
        // The wanted row is neither the first nor the last inserted, so only ordering by id finds
        // 9.
        row("3", "7", "3", "7", false);
        row("9", "7", "3", "7", true);
        row("5", "7", "3", "7", false);
    } else if (std::string(rc.name) == "db_pue_get_data_ex") {  // highest id of the region
        // The region 8 row has the highest id of all: without the region condition a reader would
        // pick 10. Within region 7, which is KEY1, the answer is 9 and not 4.
        row("10", "7", "3", "8", false);
        row("4", "7", "3", "7", false);
        row("9", "7", "3", "7", true);
    } else {
        // Both wrong rows come before the right one. Ignoring the device key finds id 1 first,
        // since its sub_index is 3 as well; ignoring the sub key finds id 2 first, which belongs
        // to device 7 but has sub_index 4.
        row("1", "8", "3", "8", false);
        if (rc.key == KEY_DEV_SUB) row("2", "7", "4", "7", false);
        row("3", "7", "3", "7", true);
    }
}

// Runs its tests once for each SQL back end, with a log capture and a database per test. log_ is
// declared before db_, so it is built earlier and destroyed later than the database.
class ReaderDb : public ::testing::TestWithParam<DeviceDb::Kind> {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a database
    // that did not open.
    void SetUp() override { ASSERT_TRUE(db_.open(GetParam())); }
    qxtest::TestLog log_{&zlog_cat};
    DeviceDb db_;
};

// For every reader in the table, creates its rows, calls it and compares the whole record. A wrong
// offset or width therefore shows just as a wrong value does, even where the damage falls outside
// the reader's own fields.
TEST_P(ReaderDb, EveryReaderFindsItsRowAndStoresItsFields) {
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        fill_table(db_, rc);
        std::vector<unsigned char> rec(rc.record_size, FILL);  // exactly the record's size
        // A failure here ends the loop as well, because ASSERT returns from the test body; readers
        // further down the table then go unchecked. The trace names the reader that stopped it.
        ASSERT_EQ(0, rc.call(rec.data(), KEY1, KEY2));
        // Bytes that belong to no column, padding included, are expected to come back as FILL.
        std::vector<unsigned char> want(rc.record_size, FILL);
        for (size_t i = 0; i < rc.columns.size(); ++i) {
            std::vector<unsigned char> v = converted(rc.columns[i], text_for(rc, i).c_str());
            memcpy(&want[rc.columns[i].offset], v.data(), v.size());
        }
        EXPECT_EQ(want, rec);
    }
    // The capture is not restarted between readers, so this one check covers them all: a
    // successful read writes no line.
    EXPECT_EQ(std::vector<std::string>{}, reader_lines(log_));
}

// Covers two failures with codes of their own, 6 for a missing row and 5 for a statement that
// cannot run. The serial-port reader follows, which answers 0 and supplies defaults where the
// others fail.
TEST_P(ReaderDb, MissingRowMissingTableAndComParam) {
    const ReaderCase &th = reader_case("db_th_get_data");
    fill_table(db_, th);
    TH_DATA_ST rec;
    memset(&rec, FILL, sizeof rec);
    // The table holds devices 8 and 7, so the statement runs and finds nothing.
    EXPECT_EQ(6, db_th_get_data(&rec, 1234));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "no data find,sql=" + th.sql_for(1234, 0) + "\n"));
    // The database may already hold this table. If it stayed, the statement could run and the
    // result would not be 5.
    db_.exec("DROP TABLE IF EXISTS d_real_pdu_data");
    PDU_DATA_ST pdu;
    EXPECT_EQ(5, db_pdu_get_data(&pdu, 1));  // no such table here
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "db_gettable open fail:" + reader_case("db_pdu_get_data").sql_for(1, 0) + "\n"));
    // rec was handed to the failed read of device 1234 only, and that read must not have stored a
    // byte.
    for (unsigned char b : std::vector<unsigned char>((unsigned char *)&rec, (unsigned char *)&rec + sizeof rec))
        EXPECT_EQ(FILL, b);

    // The other tables are created without naming dev_index or id, yet rows with those columns are
    // inserted, so the fixture adds key columns by default. This table lists its columns in full,
    // key included, and passes false.
    db_.create("c_uart", {"com_num", "com_type", "is_en", "bandrate_index", "stopbits", "databits", "evenbits"}, false);
    // Each value differs from the reader's default: 1 against 0 for com_type, 0 against 1 for
    // is_en, 6 against 3, 2 against 1, 7 against 8 and 2 against 0. A column that was not read
    // would therefore show.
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
    // No column supplies the interval; the reader sets it itself.
    EXPECT_EQ(200, p.interval);
    // p still holds the values of port 2, so the defaults must really be written over them. uiCom
    // takes the number asked for although no row has it.
    EXPECT_EQ(0, db_uart_get_com_param(&p, 5));  // no row: the defaults
    EXPECT_EQ(0, p.com_type);
    EXPECT_EQ(1, p.is_en);
    EXPECT_EQ(5, p.uiCom);
    EXPECT_EQ(3, p.bandrate_index);
    EXPECT_EQ(8, p.databits);
}

// The last argument names the instances, so a test reads as BackEnds/ReaderDb.<test>/sqlite. gtest
// accepts letters, digits and underscores here, and the names must differ.
INSTANTIATE_TEST_SUITE_P(BackEnds, ReaderDb, ::testing::Values(DeviceDb::SQLITE, DeviceDb::MARIADB),
                         [](const ::testing::TestParamInfo<DeviceDb::Kind> &i) {
                             return std::string(i.param == DeviceDb::SQLITE ? "sqlite" : "mariadb");
                         });

// The same members as ReaderDb, fixed to SQLite, for tests that run once and not per back end.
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
    // Two rows match device 1 and the first must win; the second would give 12 and 1. 300 is
    // 0x12C, whose low byte is 44, and 70000 - 65536 leaves 4464 in 16 bits. Columns without a
    // cell stay NULL.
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
    // dev_name and slot are not filled by this reader, so the caller's bytes must survive in them.
    EXPECT_EQ((char)FILL, m->dev_name[0]);
    EXPECT_EQ(0xA5A5, m->slot);
    delete m;
}

TEST_F(ReaderSqlite, VariantsDifferOnlyByConverterOrScale) {
    db_.create("d_real_ups_output", {"output_source", "freq_f", "num_line", "vol_a", "vol_b", "vol_c", "cur_a", "cur_b",
                                     "cur_c", "truepower_a", "truepower_b", "truepower_c", "load_a", "load_b", "load_c"});
    // -5 tells the two output readers apart: the first stores 0 for it, the second keeps the sign.
    // The other two texts must come out alike: 49.9 in tenths is 499, and 1.2345 in thousandths is
    // 1234.5, rounded to 1235.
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
    // The plain reader stores 230.4 and 50.1 in tenths, 2304 and 501; the _ex reader rounds them
    // to 230 and 50. The power is in thousandths for both, so 2.5 gives 2500 twice.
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
    // Both columns get the same text because one reader scales them differently: d holds -123 for
    // the minimum and -12 for the maximum, while t holds -12 for both.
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
    // These two readers must return 6 without logging, so the empty log is checked before the
    // region reader, which does log, is called.
    EXPECT_EQ(6, db_pue_get_data(&p));
    EXPECT_EQ(6, db_pue_get_data_design_by_tcpmodbus(&p));
    EXPECT_EQ(std::vector<std::string>{}, reader_lines(log_));
    EXPECT_EQ(6, db_pue_get_data_ex(&p, 4));
    EXPECT_EQ(std::vector<std::string>{"db_pue: no data find,sql=" +
                                       reader_case("db_pue_get_data_ex").sql_for(4, 0) + "\n"},
              reader_lines(log_));
    // With no row of id 1 the caller's number has to survive; a reader that cleared its output
    // first would leave 0.
    int port = 4711;
    db_.create("c_sys_conf", {"tcp_port"});
    EXPECT_EQ(6, db_sys_get_port(&port));
    EXPECT_EQ(4711, port);
    // One line is left from the region reader above, the other comes from the port reader, which
    // logs under the module db_bms.
    EXPECT_EQ(2u, reader_lines(log_).size());
    EXPECT_EQ("db_bms: no data find,sql=SELECT tcp_port FROM c_sys_conf WHERE id=1 limit 1\n", reader_lines(log_).back());
}

TEST_F(ReaderSqlite, LongAndOddColumnTexts) {
    db_.create("d_real_ups_ident", {"manufacturer", "model", "soft_ver", "agent_soft_ver", "ident_name", "attached_dev"});
    // Longer than the fields it is read into. A 32-byte field keeps 31 characters and a 64-byte
    // field keeps 63, the last byte being the terminator.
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
    // A text without a number converts to 0. One beyond the 32-bit range stops at 2147483647
    // instead of wrapping to some unrelated value.
    db_.insert("d_real_th_data", {{"dev_index", "1"}, {"temp_f", "hot"}, {"humi_f", "99999999999"}});
    TH_DATA_ST th;
    EXPECT_EQ(0, db_th_get_data(&th, 1));
    EXPECT_EQ(0, th.temp_f);
    EXPECT_EQ(INT32_MAX, th.humi_f);
}


// ---- application lists on real tables --------------------------------------------------

void fill_devices(DeviceDb &db) {
    // From the second row on, id and dev_index differ, so mixing up the two columns shows. Rows 5
    // and 6 are disabled or no longer exist and must not be listed or counted. Battery and UPS
    // rows share dev_index 1 and 2, so an index identifies a device only together with its type.
    db.create("c_dev_conf", {"is_en", "is_exists", "dev_type", "name_f", "protocol_index"});
    struct {
        const char *id, *dev, *type, *en, *exists, *name, *protocol;
    } rows[] = {
        {"1", "1", "2", "1", "1", "battery group 1", "11"},
        {"2", "1", "5", "1", "1", "UPS one", "0"},
        {"3", "2", "12", "1", "1", "UPS 'two'", "0"},
        {"4", "3", "7", "1", "1", "aircon", "0"},
        {"5", "4", "5", "0", "1", "disabled", "0"},
        {"6", "5", "5", "1", "0", "gone", "0"},
        {"7", "2", "2", "1", "1", "battery group 2", "12"},
        {"8", "6", "29", "1", "1", "skipped by code 0", "0"},
        {"9", "7", "27", "1", "1", "feeder (north)", "0"},
    };
    for (auto r : rows) {
        // UPS 'two' is stored as UPS "two", which is what the list test expects to read back.
        std::string name = r.name;
        for (char &ch : name)
            if (ch == '\'') ch = '"';  // the fixture quotes with '
        db.insert("c_dev_conf", {{"id", r.id}, {"dev_index", r.dev}, {"dev_type", r.type}, {"is_en", r.en},
                                 {"is_exists", r.exists}, {"name_f", name.c_str()}, {"protocol_index", r.protocol}});
    }
}

// n is passed separately because a list may have more entries than the call filled; it must not
// exceed the size of the list.
std::vector<int> ids_of(const std::vector<AppDevConf> &list, size_t n) {
    std::vector<int> out;
    for (size_t k = 0; k < n; ++k) out.push_back(list[k].id);
    return out;
}

TEST_P(ReaderDb, DeviceListsPageThroughEnabledDevices) {
    fill_devices(db_);
    std::vector<AppDevConf> list(4);
    // Code 0: every type but 2, 29, 8 and 9, in id order, page after id 2.
    ASSERT_EQ(0, app_dev_get_conf(list.data(), 4, 0, 2));
    // After id 2, rows 3, 4 and 9 remain with types 12, 7 and 27. Rows 5 and 6 are off or gone,
    // and 7 and 8 have the left-out types 2 and 29.
    EXPECT_EQ((std::vector<int>{3, 4, 9}), ids_of(list, 3));
    EXPECT_STREQ("UPS \"two\"", list[0].name);
    EXPECT_EQ(2, list[0].dev_index);
    EXPECT_EQ(12, list[0].type);
    // The return value is a status, so the number of filled entries shows only in this log line.
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "len=====3\n"));
    // Group 500 (UPS types), the first page of two.
    ASSERT_EQ(0, app_dev_get_conf(list.data(), 2, 500, 0));
    EXPECT_EQ((std::vector<int>{2, 3}), ids_of(list, 2));
    // The last id of one page is the start of the next. id>3 leaves row 9 alone, since row 4 has
    // type 7, which is not in the group.
    ASSERT_EQ(0, app_dev_get_conf(list.data(), 2, 500, 3));
    EXPECT_EQ(9, list[0].id);
    EXPECT_STREQ("feeder (north)", list[0].name);
    // No device of the type: 6.
    EXPECT_EQ(6, app_dev_get_conf(list.data(), 2, 31, 0));

    int protocol = 0;
    EXPECT_EQ(0, app_get_batt_protocol(&protocol, 9));  // battery 9 is in group 2
    EXPECT_EQ(12, protocol);
    // Battery 25 is in group (25 - 1) / 8 + 1 = 4. dev_index 4 does exist, but as a device of type
    // 5, so the statement must ask for the battery type too.
    EXPECT_EQ(6, app_get_batt_protocol(&protocol, 3 * 8 + 1));

    db_.create("d_dev_alarm_count", {"dev_type", "alarm_count"});
    db_.insert("d_dev_alarm_count", {{"dev_type", "5"}, {"alarm_count", "3"}});
    EXPECT_EQ(0, app_dev_alarm_num(&list[0], 5));
    EXPECT_EQ(3, list[0].alarm_count);
}

TEST_P(ReaderDb, SwitchListAndStatus) {
    db_.create("c_sw_conf", {"is_en", "is_exists", "type_f", "name_f"});
    db_.insert("c_sw_conf", {{"id", "1"}, {"dev_index", "16"}, {"type_f", "2"}, {"is_en", "1"}, {"is_exists", "1"}, {"name_f", "smoke"}});
    db_.insert("c_sw_conf", {{"id", "2"}, {"dev_index", "17"}, {"type_f", "1"}, {"is_en", "1"}, {"is_exists", "1"}, {"name_f", "door"}});
    db_.insert("c_sw_conf", {{"id", "3"}, {"dev_index", "18"}, {"type_f", "8"}, {"is_en", "1"}, {"is_exists", "1"}, {"name_f", "water"}});
    std::vector<AppDevConf> list(3);
    ASSERT_EQ(0, app_sw_get_conf(list.data(), 3, 503, 0, 10));
    // Group 503 leaves out the door, whose type_f is 1. The types reported are 70 + type_f, hence
    // 72 for smoke and 78 for water.
    EXPECT_EQ((std::vector<int>{1, 3}), ids_of(list, 2));
    EXPECT_EQ(72, list[0].type);
    EXPECT_EQ(78, list[1].type);
    // The list has room for three, but the last argument limits the query to one row, so one entry
    // is filled.
    ASSERT_EQ(0, app_sw_get_conf(list.data(), 3, 0, 0, 1));  // the caller's LIMIT
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "len=====1\n"));

    db_.create("d_real_sw_status", {"status_f", "link_status"});
    // Devices 16 and 17 have the same status and link texts but give "1" and "0": above 16 the
    // link decides, and 255 there reads as "0".
    db_.insert("d_real_sw_status", {{"dev_index", "16"}, {"status_f", "1"}, {"link_status", "255"}});
    db_.insert("d_real_sw_status", {{"dev_index", "17"}, {"status_f", "1"}, {"link_status", "255"}});
    AppDevConf *e = new AppDevConf;
    e->dev_index = 16;
    EXPECT_EQ(0, app_get_sw_status(e));
    EXPECT_STREQ("1", e->value1);
    e->dev_index = 17;
    EXPECT_EQ(0, app_get_sw_status(e));
    EXPECT_STREQ("0", e->value1);
    EXPECT_STREQ("255", e->value2);
    e->dev_index = 99;
    EXPECT_EQ(6, app_get_sw_status(e));
    delete e;
}

// The counts go to the MySQL back end directly.
TEST(ReaderMariaDb, CountsOfDevicesAndSwitches) {
    qxtest::TestLog log(&zlog_cat);
    DeviceDb db;
    ASSERT_TRUE(db.open(DeviceDb::MARIADB));
    fill_devices(db);
    EXPECT_EQ(4, app_count_dev_row(0, 0));    // 2, 3, 4, 9
    // The second argument is the id to count after: of 2, 3, 4 and 9 the last three remain.
    EXPECT_EQ(3, app_count_dev_row(0, 2));
    EXPECT_EQ(2, app_count_dev_row(2, 0));
    EXPECT_EQ(3, app_count_dev_row(500, 0));  // 2, 3, 9
    EXPECT_EQ(1, app_count_dev_row(501, 0));
    db.create("c_sw_conf", {"is_en", "is_exists", "type_f", "name_f"});
    db.insert("c_sw_conf", {{"id", "1"}, {"type_f", "2"}, {"is_en", "1"}, {"is_exists", "1"}});
    db.insert("c_sw_conf", {{"id", "2"}, {"type_f", "1"}, {"is_en", "1"}, {"is_exists", "1"}});
    db.insert("c_sw_conf", {{"id", "3"}, {"type_f", "2"}, {"is_en", "0"}, {"is_exists", "1"}});
    EXPECT_EQ(2, app_count_sw_row(0, 0));
    // Code 72 stands for type_f 2. Row 3 has that type too but is disabled, so one is left.
    EXPECT_EQ(1, app_count_sw_row(72, 0));
    EXPECT_EQ(1, app_count_sw_row(501, 0));
    EXPECT_EQ(1, app_count_sw_row(503, 0));
    EXPECT_EQ(0, app_count_sw_row(30, 0));
}

TEST_F(ReaderSqlite, PowerDistributionVariantsOnOneRow) {
    const ReaderCase &rc = reader_case("db_pd_get_data");
    std::vector<std::string> names;
    for (const ColumnCase &c : rc.columns) names.push_back(c.column);
    db_.create("d_real_pd_data", names);
    // The texts make each variant's scale visible: -1 stays -1 or becomes -10, 12.6 rounds to 13
    // or becomes 126, 0.95 gives 1, 0.95 or 0.095, and 1.2345 gives 123, 1235 or 12.
    db_.insert("d_real_pd_data", {{"dev_index", "2"}, {"sub_index", "1"}, {"vol_phase_a", "230.4"}, {"active_energy", "-1"},
                                  {"inv_act_energy", "12.6"}, {"power_factor_a", "0.95"}, {"active_power_3phase", "1.2345"},
                                  {"reactive_power_3phase", "1.2345"}, {"freq_f", "50"}, {"freq_A", "49"}});
    PD_DATA_ST d, ex, tcp;
    memset(&d, FILL, sizeof d);
    ASSERT_EQ(0, db_pd_get_data(&d, 2, 1));
    ASSERT_EQ(0, db_pd_get_data_ex(&ex, 2, 1));
    ASSERT_EQ(0, db_pd_get_data_design_by_tcpmodbus(&tcp, 2, 1));
    EXPECT_EQ(2304, d.vol_phase_a);
    EXPECT_EQ(2304, ex.vol_phase_a);
    EXPECT_EQ(-1, d.active_energy);
    EXPECT_EQ(-10, ex.active_energy);
    EXPECT_EQ(13, d.inv_act_energy);
    EXPECT_EQ(126, ex.inv_act_energy);
    EXPECT_FLOAT_EQ(1.0f, d.power_factor_a);  // rounded to a whole number
    EXPECT_FLOAT_EQ(0.95f, ex.power_factor_a);
    EXPECT_FLOAT_EQ(0.095f, tcp.power_factor_a);
    EXPECT_EQ(123, d.active_power_3phase);
    EXPECT_EQ(1235, tcp.active_power_3phase);
    EXPECT_EQ(123, d.reactive_power_3phase);
    EXPECT_EQ(12, ex.reactive_power_3phase);
    EXPECT_EQ(50, d.freq_f);
    EXPECT_EQ(49, d.freq_A);
    // Offsets 0 and 150 lie in stretches of the record that no column is stored to.
    EXPECT_EQ(FILL, ((unsigned char *)&d)[0]);
    EXPECT_EQ(FILL, ((unsigned char *)&d)[150]);
    // Device 2 has a row for sub unit 1 only, so asking for sub unit 2 proves that both keys are
    // in the condition.
    PD_DATA_ST none;
    EXPECT_EQ(6, db_pd_get_data(&none, 2, 2));

    db_.create("d_real_hvdc_data", {"ac_volt_A", "ac_volt_B", "ac_volt_C", "ac_curr_A", "ac_curr_B", "ac_curr_C", "total_volt",
                                    "input_freq", "total_app_power", "total_act_power", "power_factor_A", "power_factor_B",
                                    "power_factor_C", "act_power_A", "act_power_B", "act_power_C", "app_power_A",
                                    "app_power_B", "app_power_C", "load_total_curr", "posi_resis", "nega_resis",
                                    "batt_temp", "batt_left_time", "batt_left_cap"});
    // Phases A and B get equal texts because their scales differ: 220.6 becomes 221 and 2206, and
    // 1.23 becomes 12 and 123. The temperature is kept in hundredths, 25.5 as 2550.
    db_.insert("d_real_hvdc_data", {{"dev_index", "1"}, {"ac_volt_A", "220.6"}, {"ac_volt_B", "220.6"}, {"act_power_A", "1.23"},
                                    {"act_power_B", "1.23"}, {"total_volt", "240.1"}, {"batt_temp", "25.5"}});
    std::vector<char> h(sizeof(HVDC_DATA_ST), (char)FILL);
    ASSERT_EQ(0, db_hvdc_get_data((HVDC_DATA_ST *)h.data(), 1));
    HVDC_DATA_ST *hv = (HVDC_DATA_ST *)h.data();
    EXPECT_EQ(221, hv->ac_volt_A);
    EXPECT_EQ(2206, hv->ac_volt_B);
    EXPECT_EQ(12, hv->act_power_A);
    EXPECT_EQ(123, hv->act_power_B);
    EXPECT_EQ(2401, hv->total_volt);
    EXPECT_EQ(2550, hv->batt_temp);
    EXPECT_EQ((char)FILL, h[620]);
    EXPECT_EQ((char)FILL, h[547]);
    EXPECT_EQ((char)FILL, h[700]);
}

// A host that resolves the library's needs only at load time: dlopen with RTLD_NOW
// fails if any name were missing from this process.
TEST_F(ReaderSqlite, LoadsIntoAHostWithDlopen) {
    const char *path = getenv("QX_DEVTABLES_LIB");
    ASSERT_NE(nullptr, path);
    // RTLD_LOCAL keeps the library's names out of the process-wide lookup, so they are fetched
    // through h below.
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h) << dlerror();
    auto fn = (int (*)(TH_DATA_ST *, int))dlsym(h, "db_th_get_data");
    ASSERT_NE(nullptr, fn);
    EXPECT_EQ(nullptr, dlsym(h, "dt_read_row"));  // the template stays inside
    EXPECT_EQ(nullptr, dlsym(h, "is_emptyEntry"));
    EXPECT_NE(nullptr, dlsym(h, "get_pdc_entry_int"));
    EXPECT_NE(nullptr, dlsym(h, "app_dev_get_conf"));
    // What the library needs of the host beyond the facade and the converters.
    cabinetcfg_reset();
    EXPECT_EQ(0, mdbif_get_int("debug:db_pdc"));
    EXPECT_EQ(0, acl_glue_live_blocks());
    db_.create("d_real_th_data", {"temp_f", "humi_f"});
    db_.insert("d_real_th_data", {{"dev_index", "2"}, {"temp_f", "21.6"}, {"humi_f", "45"}});
    TH_DATA_ST th;
    // The loaded reader goes through this process's facade and so finds the row inserted into db_.
    // 21.6 rounds to 22.
    EXPECT_EQ(0, fn(&th, 2));
    EXPECT_EQ(22, th.temp_f);
    EXPECT_EQ(45, th.humi_f);
    // fn points into the library and must not be called after this.
    dlclose(h);
}

}  // namespace
