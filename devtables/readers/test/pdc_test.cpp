// Cabinet data points: the lookups on hand-made lists, the list of one module built from
// the host's configured points, and the cabinet records. The host here is this program
// with the platform's converters, cabinet configuration and allocator stand-ins.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "acl_glue.h"
#include "cabinetcfg.h"
#include "devtables.h"
#include "logsetup.h"
#include "qx_log.h"
#include "testkit.h"

namespace {
// Shared by the tests and mdbif_get_int. It outlives a single test, so the PdcCabinet fixture
// clears it before each of its tests.
std::map<std::string, int> g_switches;
}

// Memory-database switches of the host.
extern "C" __attribute__((visibility("default"))) int mdbif_get_int(const char *key) {
    // A null key is looked up as the empty text, because a std::string must not be built from
    // null. A key that was not set reads 0, which leaves its switch off.
    auto it = g_switches.find(key ? key : "");
    return it == g_switches.end() ? 0 : it->second;
}

namespace {

// One list entry in short form. name and sw may be null and then become empty texts; type and val
// go straight to snprintf and must not be null. The pointers are only borrowed until make_list
// returns, so a temporary string's c_str() may be used inside the call.
struct E {
    const char *type;
    const char *val;
    int addr;
    const char *name;
    const char *sw;
};

// An exactly-sized list: the entries plus the zeroed one that ends it.
std::vector<PdcEntry> make_list(const std::vector<E> &entries) {
    // The extra entry stays zeroed and ends the list. As the vector holds nothing beyond it, a
    // lookup that walks past the end leaves the allocation, where a memory checker can notice it.
    std::vector<PdcEntry> list(entries.size() + 1);
    memset(list.data(), 0, list.size() * sizeof(PdcEntry));
    for (size_t i = 0; i < entries.size(); ++i) {
        snprintf(list[i].ValType, sizeof list[i].ValType, "%s", entries[i].type);
        snprintf(list[i].val, sizeof list[i].val, "%s", entries[i].val);
        list[i].addr = entries[i].addr;
        snprintf(list[i].name, sizeof list[i].name, "%s", entries[i].name ? entries[i].name : "");
        snprintf(list[i].swStatus, sizeof list[i].swStatus, "%s", entries[i].sw ? entries[i].sw : "");
    }
    return list;
}

// nth counts from 1 and only within the type: S2 is occurrence 2 although a TYPE_CUR_A entry
// stands between the switches. Occurrences 0 and 3 match nothing and give 15, this lookup's
// failure value.
TEST(PdcLookup, OccurrenceAddressAndEmptyValues) {
    auto l = make_list({{"TYPE_SWITCH", "1.0", 0, "S1", "3"},
                        {"TYPE_CUR_A", "231", 0, "C", nullptr},
                        {"TYPE_SWITCH", "0.0", 0, "S2", ""},
                        {"TYPE_MODULE_ADDR", "1.0", 5, "M5", nullptr},
                        {"TYPE_MODULE_ADDR", "", 7, "M7", nullptr},
                        {"TYPE_MODULE_ADDR", "0.0", 9, "M9", nullptr}});
    const PdcEntry *p = l.data();
    EXPECT_EQ(1, get_pdc_entry_int_bit(p, "TYPE_SWITCH", 1, 0));
    EXPECT_EQ(0, get_pdc_entry_int_bit(p, "TYPE_SWITCH", 2, 0));
    EXPECT_EQ(15, get_pdc_entry_int_bit(p, "TYPE_SWITCH", 3, 0));
    EXPECT_EQ(15, get_pdc_entry_int_bit(p, "TYPE_SWITCH", 0, 0));
    EXPECT_EQ(15, get_pdc_entry_int_bit(nullptr, "TYPE_SWITCH", 1, 0));
    EXPECT_EQ(15, get_pdc_entry_int_bit(p, nullptr, 1, 0));
    // Addressed: found by addr whatever nth; an empty one on the way ends the search.
    EXPECT_EQ(1, get_pdc_entry_int_bit(p, "TYPE_MODULE_ADDR", 9, 5));
    // M9 has address 9 and a value, but M7 with its empty value stands before it and ends the
    // search. M5 is found because it comes earlier in the list.
    EXPECT_EQ(15, get_pdc_entry_int_bit(p, "TYPE_MODULE_ADDR", 1, 9));
    EXPECT_EQ(15, get_pdc_entry_int_bit_with_name(p, "TYPE_MODULE_ADDR", 1, 9, nullptr));
    // This variant tells the endings apart: 15 when an empty addressed entry stopped the search,
    // 65535 when the list ran out, and -1 for a null list.
    EXPECT_EQ(65535, get_pdc_entry_int_bit_with_name(p, "TYPE_SWITCH", 3, 0, nullptr));
    EXPECT_EQ(-1, get_pdc_entry_int_bit_with_name(nullptr, "TYPE_SWITCH", 1, 0, nullptr));
    // The status text instead of the value.
    EXPECT_EQ(3, get_pdc_entry_int_bit_swStatus(p, "TYPE_SWITCH", 1, 0));
    // S2 does have a value, "0.0"; what ends the search is the empty status, since this lookup
    // tests the field it reads.
    EXPECT_EQ(65535, get_pdc_entry_int_bit_swStatus(p, "TYPE_SWITCH", 2, 0));  // empty unaddressed status
    EXPECT_EQ(-1, get_pdc_entry_int_bit_swStatus(nullptr, "TYPE_SWITCH", 1, 0));

    // Divisions are rounded, not cut: 231 / 10 = 23.1 gives 23, and the unsigned lookup below
    // turns 231 / 2 = 115.5 into 116.
    EXPECT_EQ(23, get_pdc_entry_int(p, "TYPE_CUR_A", 1, 0, 10));
    EXPECT_EQ(231, get_pdc_entry_int32(p, "TYPE_CUR_A", 1, 0, 1));
    EXPECT_EQ(116u, get_pdc_entry_uint32(p, "TYPE_CUR_A", 1, 0, 2));
    EXPECT_EQ(23, get_pdc_entry_short(p, "TYPE_CUR_A", 1, 0, 10));
    EXPECT_EQ(2310, get_pdc_entry_int_mul(p, "TYPE_CUR_A", 1, 0, 10));
    EXPECT_STREQ("C", get_pdc_entry_name(p, "TYPE_CUR_A", 1, 0));
    EXPECT_EQ(nullptr, get_pdc_entry_name(p, "TYPE_CUR_A", 2, 0));
}

// The failure value depends on the result type, so callers must compare against the one that
// belongs to the lookup they use.
TEST(PdcLookup, FailureValuesPerLookup) {
    auto l = make_list({{"TYPE_CUR_A", "", 0, "first", nullptr},
                        {"TYPE_CUR_A", "12", 0, "second", nullptr},
                        {"TYPE_VOL_A", "65535", 0, "v", nullptr},
                        {"TYPE_VOL_B", "n/a", 0, "v", nullptr},
                        {"TYPE_VOL_C", "-70000", 0, "v", nullptr}});
    const PdcEntry *p = l.data();
    // An empty first value ends every search of the type.
    EXPECT_EQ(65535, get_pdc_entry_int(p, "TYPE_CUR_A", 2, 0, 1));
    // The point really holds 65535 here, which this lookup's caller cannot tell from a failure.
    // The int32 lookup reserves 0x7fffffff instead, so there the same text is an ordinary value.
    EXPECT_EQ(65535, get_pdc_entry_int(p, "TYPE_VOL_A", 1, 0, 1));
    EXPECT_EQ(65535, get_pdc_entry_int(p, "TYPE_VOL_B", 1, 0, 1));  // not a number
    EXPECT_EQ(65535, get_pdc_entry_int(p, "TYPE_ABSENT", 1, 0, 1));
    // The text -70000 is readable; the divisor 0 alone leads to the failure value.
    EXPECT_EQ(65535, get_pdc_entry_int(p, "TYPE_VOL_C", 1, 0, 0));  // no division by 0
    EXPECT_EQ(0x7fffffff, get_pdc_entry_int32(p, "TYPE_VOL_B", 1, 0, 1));
    EXPECT_EQ(65535, get_pdc_entry_int32(p, "TYPE_VOL_A", 1, 0, 1));  // 65535 is a value here
    EXPECT_EQ(0xffffffffu, get_pdc_entry_uint32(p, "TYPE_VOL_B", 1, 0, 1));
    EXPECT_EQ(-1, get_pdc_entry_short(p, "TYPE_VOL_B", 1, 0, 1));
    EXPECT_EQ(-1, get_pdc_entry_short(p, "TYPE_VOL_C", 1, 0, 0));
    // -70000 keeps its low 16 bits, which is -70000 + 65536 = -4464, and half of that is -2232.
    // Dividing first would give -35000, which cut to 16 bits is 30536.
    EXPECT_EQ((int16_t)(int16_t)-70000 / 2, get_pdc_entry_short(p, "TYPE_VOL_C", 1, 0, 2));  // cut to 16 bits first
    EXPECT_EQ(65535, get_pdc_entry_int_mul(p, "TYPE_VOL_B", 1, 0, 10));
    EXPECT_EQ(65535, get_pdc_entry_int(nullptr, "TYPE_CUR_A", 1, 0, 1));

    char name[64];
    // The buffer is filled without a terminator, so the string checks below pass only if the
    // lookup writes the name and its end itself.
    memset(name, 'x', sizeof name);
    EXPECT_EQ(65535, get_pdc_entry_int_with_name(p, "TYPE_VOL_A", 1, 0, 1, name));
    EXPECT_STREQ("v", name);  // the entry was found; its value is the failure value
    memset(name, 'x', sizeof name);
    // The number is the same 65535 as for the entry found above; only the emptied name shows that
    // no entry matched.
    EXPECT_EQ(65535, get_pdc_entry_int_with_name(p, "TYPE_ABSENT", 1, 0, 1, name));
    EXPECT_STREQ("", name);
}

// Lookups by name, the float lookup and the multiplying one differ from the plain ones in which
// entries they pass over and in how they round.
TEST(PdcLookup, ByNameFloatAndMultiplier) {
    auto l = make_list({{"TYPE_CUR_A", "12.6", 0, "Feeder 1", nullptr},
                        {"TYPE_CUR_A", "", 0, "Feeder 2", nullptr},
                        {"TYPE_CUR_A", "8", 0, "Feeder 3", nullptr},
                        {"TYPE_POWER_A", "0.95", 4, "P", nullptr},
                        {"TYPE_POWER_A", "0.87", 0, "P", nullptr},
                        {"TYPE_PHASE_POWER_FA", "0.87", 0, "F", nullptr},
                        {"TYPE_PHASE_POWER_FA", "3", 6, "G", nullptr}});
    const PdcEntry *p = l.data();
    // The fraction is dropped before the division: "12.6" counts as 12, and 12 / 10 = 1.2 gives 1.
    EXPECT_EQ(1, get_pdc_entry_int_by_name(p, "TYPE_CUR_A", "Feeder 1", 10));  // 12 / 10 rounded
    // Feeder 2 has an empty value and stands before Feeder 3, yet Feeder 3 is found: unlike the
    // search by occurrence, the search by name is not ended by another name's empty entry. 8 / 10
    // = 0.8 rounds to 1.
    EXPECT_EQ(1, get_pdc_entry_int_by_name(p, "TYPE_CUR_A", "Feeder 3", 10));
    EXPECT_EQ(65535, get_pdc_entry_int_by_name(p, "TYPE_CUR_A", "Feeder 2", 10));
    EXPECT_EQ(65535, get_pdc_entry_int_by_name(p, "TYPE_CUR_A", "Feeder 9", 10));
    EXPECT_EQ(65535, get_pdc_entry_int_by_name(p, "TYPE_CUR_A", nullptr, 10));
    EXPECT_EQ(0x7fffffff, get_pdc_entry_int_by_name_int32(p, "TYPE_CUR_A", "Feeder 2", 10));

    double out = 0;
    EXPECT_FLOAT_EQ(0.087f, get_pdc_entry_float(p, "TYPE_POWER_A", 1, &out, 10));  // the addressed one is passed over
    EXPECT_FLOAT_EQ(0.087f, (float)out);
    // Only one unaddressed entry of the type exists, so there is no occurrence 2. The failure
    // value is returned undivided and also written to out.
    EXPECT_FLOAT_EQ(65535.0f, get_pdc_entry_float(p, "TYPE_POWER_A", 2, &out, 10));
    EXPECT_EQ(65535.0, out);
    auto only_addressed = make_list({{"TYPE_TEMP_A", "20", 3, "T", nullptr}});
    EXPECT_FLOAT_EQ(65535.0f, get_pdc_entry_float(only_addressed.data(), "TYPE_TEMP_A", 1, &out, 1));
    // A preset value that no lookup here would produce, to show whether out is written.
    out = 5;
    EXPECT_FLOAT_EQ(65535.0f, get_pdc_entry_float(nullptr, "TYPE_TEMP_A", 1, &out, 1));
    EXPECT_EQ(5.0, out);  // not on a null list

    // 8.7 becomes 9 here. For the addressed entry below, occurrence 2 plays no part: address 6
    // selects "3", and 3 x 10 = 30.
    EXPECT_EQ(9, get_pdc_entry_int_mul(p, "TYPE_PHASE_POWER_FA", 1, 0, 10));  // 0.87 x 10 as the host rounds
    EXPECT_EQ(30, get_pdc_entry_int_mul(p, "TYPE_PHASE_POWER_FA", 2, 6, 10));  // addressed: atoi x mul
}

TEST(PdcLookup, BitExAlarmAndNames) {
    qxtest::TestLog log(&zlog_cat);
    auto alarm = make_list({{"TYPE_OVER_VOLT", "0.0", 0, "a", nullptr},
                            {"TYPE_OVER_VOLT", "1.0", 0, "b", nullptr},
                            {"TYPE_OVER_VOLT", "0.0", 0, "c", nullptr},
                            {"TYPE_UNDER_VOLT", "0.0", 0, "d", nullptr},
                            {"TYPE_LOSS_VOLT", "", 0, "e", nullptr}});
    // One raised entry is enough: the "0.0" entries before and after the "1.0" do not hide it. The
    // type gives 0 when its entries are present and none is raised, and 65535 when it is absent or
    // its value is empty.
    EXPECT_EQ(1, get_pdc_entry_int_alarm(alarm.data(), "TYPE_OVER_VOLT"));
    EXPECT_EQ(0, get_pdc_entry_int_alarm(alarm.data(), "TYPE_UNDER_VOLT"));
    EXPECT_EQ(65535, get_pdc_entry_int_alarm(alarm.data(), "TYPE_PHASE_LACK"));
    EXPECT_EQ(65535, get_pdc_entry_int_alarm(alarm.data(), "TYPE_LOSS_VOLT"));
    EXPECT_EQ(-1, get_pdc_entry_int_alarm(nullptr, "TYPE_OVER_VOLT"));

    auto bits = make_list({{"TYPE_SWITCH", "0.0", 0, "a", nullptr},
                           {"TYPE_SWITCH", "2", 0, "b", nullptr},
                           {"TYPE_SWITCH", "7", 4, "c", nullptr}});
    // An entry with the wanted address wins; address 5 has none, so the answer falls back to the
    // unaddressed entries.
    EXPECT_EQ(7, get_pdc_entry_int_bit_ex(bits.data(), "TYPE_SWITCH", 4));
    EXPECT_EQ(2, get_pdc_entry_int_bit_ex(bits.data(), "TYPE_SWITCH", 5));  // the last unaddressed one
    EXPECT_EQ(15, get_pdc_entry_int_bit_ex(bits.data(), "TYPE_ABSENT", 5));
    auto flag = make_list({{"TYPE_SWITCH", "0.0", 0, "a", nullptr}, {"TYPE_SWITCH", "1.0", 0, "b", nullptr},
                           {"TYPE_SWITCH", "3", 0, "c", nullptr}});
    // The last unaddressed value is 3, but the expected result is 1: an entry of "1.0" takes
    // precedence over a later one.
    EXPECT_EQ(1, get_pdc_entry_int_bit_ex(flag.data(), "TYPE_SWITCH", 0));

    auto names = make_list({{"TYPE_SUB_SWITCH", "1.0", 0, "Feeder 3(A)", nullptr},
                            {"TYPE_SUB_SWITCH", "0.0", 0, "Feeder 4", nullptr},
                            {"TYPE_SUB_SWITCH", "", 2, "Empty", nullptr},
                            {"TYPE_SUB_SWITCH", "1.0", 0, std::string(63, 'n').c_str(), nullptr}});
    char out[64];
    // The name is expected to end at the opening bracket, with a space in its place, so "Feeder
    // 3(A)" becomes "Feeder 3 ". In the log line that space is followed by the one of the message
    // itself.
    EXPECT_EQ(0, get_pdc_every_data_name(names.data(), "TYPE_SUB_SWITCH", 1, 0, out));
    EXPECT_STREQ("Feeder 3 ", out);
    EXPECT_TRUE(log.has(QX_LOG_INFO, " nameOut Feeder 3  "));
    EXPECT_EQ(0, get_pdc_every_data_name(names.data(), "TYPE_SUB_SWITCH", 2, 0, out));
    EXPECT_STREQ("Feeder 4", out);
    // The empty addressed entry ends the search with 15: an empty name and 0.
    EXPECT_EQ(0, get_pdc_every_data_name(names.data(), "TYPE_SUB_SWITCH", 5, 0, out));
    EXPECT_STREQ("", out);
    // This list has no empty entry, so occurrence 2 runs off its end. That gives 65535 and a name
    // of one space, unlike the empty name and 0 above.
    auto longest = make_list({{"TYPE_SUB_SWITCH", "1.0", 0, std::string(63, 'n').c_str(), nullptr}});
    EXPECT_EQ(65535, get_pdc_every_data_name(longest.data(), "TYPE_SUB_SWITCH", 2, 0, out));
    EXPECT_STREQ(" ", out);
    // 63 characters and the terminator fill the buffer exactly, so one byte more would be written
    // outside the allocation.
    std::vector<char> exact(64);  // the longest name fits a 64-byte buffer
    EXPECT_EQ(0, get_pdc_every_data_name(longest.data(), "TYPE_SUB_SWITCH", 1, 0, exact.data()));
    EXPECT_EQ(std::string(63, 'n'), exact.data());

    EXPECT_EQ(1, is_emptyStr(""));
    EXPECT_EQ(0, is_emptyStr("x"));
    // Null gives -1, which also counts as true in a bare condition; callers that must tell null
    // from empty have to compare with 1.
    EXPECT_EQ(-1, is_emptyStr(nullptr));
}

// ---- lists and records from the host's configuration -----------------------------------

PdcDataPoint point(const char *type, const char *value, int module, int addr, const char *name, int status = 0) {
    PdcDataPoint p;
    // Fields that are not set below start from zero instead of stack contents.
    memset(&p, 0, sizeof p);
    snprintf(p.type, sizeof p.type, "%s", type);
    snprintf(p.value, sizeof p.value, "%s", value);
    // The numbers are narrowed to the point's fields: module and address to 16 bits, status to 8,
    // so a status above 255 would lose its high bits. Texts too long for their field are cut by
    // snprintf.
    p.module_addr = (int16_t)module;
    p.point_addr = (int16_t)addr;
    snprintf(p.name, sizeof p.name, "%s", name);
    p.status = (uint8_t)status;
    return p;
}

// Gives each test an empty cabinet configuration and cleared switches. The number of live
// allocator blocks is taken after the reset and compared in TearDown, so a point list that a call
// builds and does not free fails the test that made the call.
class PdcCabinet : public ::testing::Test {
protected:
    void SetUp() override {
        cabinetcfg_reset();
        g_switches.clear();
        blocks_ = acl_glue_live_blocks();
    }
    void TearDown() override { EXPECT_EQ(blocks_, acl_glue_live_blocks()); }
    // cabinet0 counts from 0. An ASSERT leaves only this helper, so after a failed add the test
    // goes on and reports further mismatches.
    void add(int cabinet0, const PdcDataPoint &p) { ASSERT_EQ(0, cabinetcfg_add_point(cabinet0, &p)); }
    qxtest::TestLog log_{&zlog_cat};
    long blocks_ = 0;
};

// Points are added to index 2 and read as cabinet 3, because count_pdc_row, db_pdc_get_data and
// db_pdc_get_status count cabinets from 1.
TEST_F(PdcCabinet, ModuleListKeepsItsPointsInConfOrder) {
    add(2, point("TYPE_CUR_A", "10", 1, 0, "m1"));
    add(2, point("TYPE_CUR_A", "20", 2, 0, "first of 2", 7));
    add(2, point("", "", 2, 0, "typeless"));
    // 111 characters are more than an entry's name can hold; the list is expected to keep the
    // first 63.
    add(2, point("TYPE_SWITCH", "1.0", 2, 3, std::string(111, 'L').c_str()));
    add(2, point("TYPE_CUR_B", "30", 1, 0, "m1"));
    // The count covers the whole cabinet, so the points of both modules and the typeless one are
    // included.
    EXPECT_EQ(5, count_pdc_row(3));
    EXPECT_EQ(0, count_pdc_row(1));

    g_switches["debug:1203.2"] = 1;
    // Five entries may be written and the sixth stays zeroed. Module 2 has three points, so entry
    // 3 must still be empty and ends the list.
    std::vector<PdcEntry> list(6);
    memset(list.data(), 0, list.size() * sizeof(PdcEntry));
    EXPECT_EQ(0, db_pdc_get_data(list.data(), 5, 3, 2));
    EXPECT_STREQ("TYPE_CUR_A", list[0].ValType);
    EXPECT_STREQ("20", list[0].val);
    EXPECT_STREQ("first of 2", list[0].name);
    EXPECT_STREQ("7", list[0].swStatus);
    EXPECT_STREQ("1", list[1].val);  // would have ended the list
    EXPECT_STREQ("TYPE_SWITCH", list[2].ValType);
    EXPECT_EQ(3, list[2].addr);
    EXPECT_EQ(std::string(63, 'L'), list[2].name);
    EXPECT_STREQ("", list[3].ValType);
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "2/5, ValType TYPE_CUR_A, val 20, name first of 2, addr 0"));
    // At most max entries.
    memset(list.data(), 0, list.size() * sizeof(PdcEntry));
    // With max 1 only the first point is stored, and the zeroed entry behind it still ends the
    // list.
    EXPECT_EQ(0, db_pdc_get_data(list.data(), 1, 3, 2));
    EXPECT_STREQ("", list[1].ValType);
    EXPECT_EQ(3, db_pdc_get_data(nullptr, 1, 3, 2));

    unsigned char link = 9;
    ASSERT_EQ(0, cabinetcfg_set_config(2, 1, 2, nullptr));
    EXPECT_EQ(0, db_pdc_get_status(&link, 3));
    EXPECT_EQ(1, link);
    // Number 0 lies below the first cabinet. link still holds 1 from the call before, so a 0
    // proves that it was written.
    EXPECT_EQ(0, db_pdc_get_status(&link, 0));  // no such cabinet: not linked
    EXPECT_EQ(0, link);
    EXPECT_EQ(3, db_pdc_get_status(nullptr, 3));
}

// Cabinet numbers from the caller at the ends of the int range name no cabinet: no
// point, no configuration, and no arithmetic that overflows on the way to the host.
TEST_F(PdcCabinet, CabinetNumbersAtTheIntLimitsNameNoCabinet) {
    // The first cabinet gets a point and a configuration, so a number that wrongly ended up there
    // would show as a count or a link other than 0.
    add(0, point("TYPE_CUR_A", "10", 1, 0, "m1"));
    ASSERT_EQ(0, cabinetcfg_set_config(0, 1, 1, nullptr));
    // Subtracting 1 from INT32_MIN would overflow, and so would adding 1200 to INT32_MAX - 1199,
    // which is one more than the largest sum that fits.
    for (int cabinet : {INT32_MIN, INT32_MAX, INT32_MAX - 1199}) {
        SCOPED_TRACE(cabinet);
        EXPECT_EQ(0, count_pdc_row(cabinet));
        std::vector<PdcEntry> list(2);
        memset(list.data(), 0, list.size() * sizeof(PdcEntry));
        EXPECT_EQ(0, db_pdc_get_data(list.data(), 1, cabinet, 1));
        EXPECT_STREQ("", list[0].ValType);
        unsigned char link = 9;
        EXPECT_EQ(0, db_pdc_get_status(&link, cabinet));
        EXPECT_EQ(0, link);
    }
    EXPECT_TRUE(log_.records().empty());
}

TEST_F(PdcCabinet, RefusalsAndEmptyCabinets) {
    // The fill byte makes writes visible: where nothing may be stored, the whole record is
    // compared with the same pattern.
    std::vector<uint8_t> rec(sizeof(PdcCabinetData), 0xA5);
    // An out-of-range cabinet returns 0 like a good read, so only the ERROR line and the untouched
    // record show the refusal. A null record gives -1, logged as 0xffffffff.
    EXPECT_EQ(0, db_get_pdc_data((PdcCabinetData *)rec.data(), 32));
    EXPECT_EQ(std::vector<uint8_t>(rec.size(), 0xA5), rec);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0x0"));
    EXPECT_EQ(-1, db_get_pdc_data(nullptr, 0));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
    EXPECT_EQ(-1, db_get_pdc_status(nullptr, 0));

    EXPECT_EQ(-1, db_get_pdc_data((PdcCabinetData *)rec.data(), 4));  // no points
    // The line is tied to the debug switch, which is still off here; the status call below runs
    // with it on and must log it.
    EXPECT_FALSE(log_.has(QX_LOG_DEBUG, "iPdcLen is 0,error, 4"));
    g_switches["debug:modbus"] = 1;
    EXPECT_EQ(-1, db_get_pdc_status((PdcCabinetStatus *)rec.data(), 4));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "iPdcLen is 0,error, 4"));
    EXPECT_EQ(std::vector<uint8_t>(rec.size(), 0xA5), rec);

    // Points but no module: nothing read, 0.
    add(4, point("TYPE_CUR_A", "1", 1, 0, "x"));
    // Without a configured number of modules no module is read, so 0 does not mean that the record
    // was filled.
    EXPECT_EQ(0, db_get_pdc_data((PdcCabinetData *)rec.data(), 4));
    EXPECT_EQ(std::vector<uint8_t>(rec.size(), 0xA5), rec);
}

int32_t word(const std::vector<uint8_t> &rec, size_t offset) {
    int32_t v;
    // Copied instead of read through a cast pointer, because a byte vector is not an int32_t
    // object and the offset need not be aligned for one.
    memcpy(&v, &rec[offset], 4);
    return v;
}

TEST_F(PdcCabinet, DataRecordOfOneModule) {
    const int cab = 5;  // cabinet 5 from 0
    // Odd occurrences are on and even ones off, so a switch stored in its neighbour's place
    // changes the expected word.
    for (int s = 1; s <= 8; ++s) add(cab, point("TYPE_SWITCH", s % 2 ? "1.0" : "0.0", 1, 0, "sw"));
    add(cab, point("TYPE_PHASE_VOLT_A", "231", 1, 0, "va"));
    add(cab, point("TYPE_LINE_VOLT_A", "4005", 1, 0, "la"));
    add(cab, point("TYPE_FRQUENCY_A", "500", 1, 0, "fa"));
    add(cab, point("TYPE_PHASE_POWER_FA", "0.93", 1, 0, "pf"));
    add(cab, point("TYPE_BUSBAR_TEMP_B", "41", 1, 0, "bt"));
    // The sub-switches set the order of the records, and their names tie the measurements to them:
    // the TYPE_CUR_A point "Feeder 2" belongs to the second record, the TYPE_VOL_B point "Feeder
    // 1" to the first.
    add(cab, point("TYPE_SUB_SWITCH", "1.0", 1, 0, "Feeder 1", 2));
    add(cab, point("TYPE_SUB_SWITCH", "0.0", 1, 0, "Feeder 2", 0));
    add(cab, point("TYPE_CUR_A", "125", 1, 0, "Feeder 2"));
    add(cab, point("TYPE_VOL_B", "229", 1, 0, "Feeder 1"));
    // It shares type and name with a point of module 1. If it were taken instead, the current
    // would read 99 / 10 = 9.9, rounded to 10, and not 13.
    add(cab, point("TYPE_CUR_A", "99", 2, 0, "Feeder 2"));  // module 2: not read
    const uint16_t subs[] = {200};
    ASSERT_EQ(0, cabinetcfg_set_config(cab, 1, 1, subs));

    std::vector<uint8_t> rec(sizeof(PdcCabinetData), 0xA5);
    EXPECT_EQ(0, db_get_pdc_data((PdcCabinetData *)rec.data(), cab));
    const size_t m = offsetof(PdcCabinetData, module);
    EXPECT_EQ(1, word(rec, m + 0));
    EXPECT_EQ(0, word(rec, m + 4));
    EXPECT_EQ(0, word(rec, m + 20));
    EXPECT_EQ(0, word(rec, m + 24));  // occurrence 8 replaces 7
    EXPECT_EQ(231, word(rec, m + 28));
    // 4005 / 10 = 400.5 is rounded up, while the phase voltage above is stored undivided.
    EXPECT_EQ(401, word(rec, m + 32));
    EXPECT_EQ(65535, word(rec, m + 36));  // no TYPE_PHASE_CUR_A point
    EXPECT_EQ(50, word(rec, m + 56));
    EXPECT_EQ(50, word(rec, m + 124));
    // The power factor is multiplied: 0.93 x 10 = 9.3 gives 9.
    EXPECT_EQ(9, word(rec, m + 144));
    // These two words keep the fill pattern: the reader leaves them alone instead of clearing
    // them.
    EXPECT_EQ(0xA5A5A5A5u, (uint32_t)word(rec, m + 160));
    EXPECT_EQ(0xA5A5A5A5u, (uint32_t)word(rec, m + 164));
    EXPECT_EQ(65535, word(rec, 16));
    EXPECT_EQ(41, word(rec, 20));
    EXPECT_EQ(0xA5A5A5A5u, (uint32_t)word(rec, 0));
    // Module 2's record is not written.
    EXPECT_EQ(0xA5A5A5A5u, (uint32_t)word(rec, m + 200));

    const size_t s0 = offsetof(PdcCabinetData, sub_switch);
    EXPECT_EQ(1, word(rec, s0 + 0));
    EXPECT_EQ(229, word(rec, s0 + 20));
    // Feeder 1 has no TYPE_CUR_A point of its own name, and the current of Feeder 2 must not be
    // used for it.
    EXPECT_EQ(65535, word(rec, s0 + 28));
    EXPECT_EQ(2, word(rec, s0 + 72));
    EXPECT_EQ(0xA5A5A5A5u, (uint32_t)word(rec, s0 + 64));
    const size_t s1 = s0 + sizeof(PdcSubSwitch);
    EXPECT_EQ(0, word(rec, s1 + 0));
    EXPECT_EQ(13, word(rec, s1 + 28));  // 125 / 10 rounded
    // 200 configured sub-switches: 128 records, the later ones with failure values.
    const size_t last = s0 + 127 * sizeof(PdcSubSwitch);
    // Records without a sub-switch point are still written, with 15 as the switch state and 65535
    // as the measurement.
    EXPECT_EQ(15, word(rec, last + 0));
    EXPECT_EQ(65535, word(rec, last + 4));
}

TEST_F(PdcCabinet, StatusRecordAlarmsAndModuleAddresses) {
    const int cab = 0;
    add(cab, point("TYPE_SWITCH_SPD", "1.0", 1, 0, "spd"));
    add(cab, point("TYPE_UNDER_VOLT", "0.0", 1, 0, "uv"));
    add(cab, point("TYPE_TOTAL_ALARM", "0.0", 1, 0, "t"));
    add(cab, point("TYPE_MODULE_ADDR", "1.0", 1, 1, "m1"));
    add(cab, point("TYPE_MODULE_ADDR", "0.0", 1, 2, "m2"));
    ASSERT_EQ(0, cabinetcfg_set_config(cab, 1, 1, nullptr));

    std::vector<uint8_t> rec(sizeof(PdcCabinetStatus), 0x5A);
    EXPECT_EQ(0, db_get_pdc_status((PdcCabinetStatus *)rec.data(), cab));
    EXPECT_EQ(1, rec[0]);
    EXPECT_EQ(0x5A, rec[1]);
    // 255 is the low byte of 65535, the alarm lookup's result for a type without a point.
    EXPECT_EQ(255, rec[4]);
    EXPECT_EQ(255, rec[6]);
    EXPECT_EQ(0, rec[7]);
    EXPECT_EQ(255, rec[8]);   // no TYPE_OVER_TEMP point
    // The state of module address n is expected at byte 8 + n, so addresses 1 and 2 use bytes 9
    // and 10. Address 3 has no point, and byte 11 keeps its fill.
    EXPECT_EQ(1, rec[9]);     // module address 1
    EXPECT_EQ(0, rec[10]);    // module address 2
    EXPECT_EQ(0x5A, rec[11]);
    // The alarm block of module 1, which the other addresses leave alone.
    EXPECT_EQ(1, rec[70]);
    EXPECT_EQ(255, rec[71]);  // no TYPE_OVER_VOLT point
    EXPECT_EQ(0, rec[72]);
    EXPECT_EQ(0x5A, rec[78]);
    EXPECT_EQ(255, rec[79]);
    EXPECT_EQ(0x5A, rec[82]);  // module 2's block: no second module
    EXPECT_EQ(0x5A, rec[136]);
}

TEST_F(PdcCabinet, AddressStatesOverwriteTheAlarmBlocks) {
    const int cab = 7;
    add(cab, point("TYPE_OVER_VOLT", "1.0", 1, 0, "ov"));
    add(cab, point("TYPE_MODULE_ADDR", "3", 1, 63, "m63"));  // byte 71: the OVER_VOLT alarm byte
    // Two modules are configured, but the points belong to the first, so the second is read from
    // an empty list.
    ASSERT_EQ(0, cabinetcfg_set_config(cab, 0, 2, nullptr));
    std::vector<uint8_t> rec(sizeof(PdcCabinetStatus), 0x5A);
    EXPECT_EQ(0, db_get_pdc_status((PdcCabinetStatus *)rec.data(), cab));
    // The alarm alone would leave 1 here. The 3 shows that address states are written after the
    // alarm blocks, and swapping the two steps would change the record.
    EXPECT_EQ(3, rec[71]);
    // The second module has no points: its alarms read 255, and so do bytes 7 and 8 now.
    EXPECT_EQ(255, rec[82]);
    EXPECT_EQ(255, rec[7]);
}

}  // namespace
