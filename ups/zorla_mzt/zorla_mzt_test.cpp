// libups_zorla_mzt as the polling host sees it: loaded with dlopen, with the host's debug
// switch, log category and rounded division defined here.
#include <stdint.h>

#include <map>
#include <string>

#include "modbus_plugin_testkit.h"
#include "testkit.h"
#include "zlog.h"

// Exercises the modular unit's plug-in from the host's side: requests come out of its poll and
// control functions, hand-built Modbus replies go into its parser, and the resulting records are
// compared field by field. The helper poll fills a manager block, parse passes a reply with a
// record, and ctrl asks for a coil write. The map here stands behind mdbif_get_int, so a test
// turns debug lines on by storing 1 under the plug-in's key. The plug-in keeps a table of slot
// addresses between calls, so a control command depends on which polls ran before it.
static std::map<std::string, int> s_debugKeys;
extern "C" {
// The plug-in's log macros refer to this symbol by name, so it needs default visibility to be
// found when the library is loaded at run time. It is null until the debug test hands its address
// to TestLog.
__attribute__((visibility("default"))) zlog_category_t *zlog_cat = nullptr;
// A key that was not stored reads as 0, which leaves debug output off. The lookup uses find
// instead of the index operator, so asking for a key does not add it to the map.
__attribute__((visibility("default"))) int mdbif_get_int(const char *key) {
    auto it = s_debugKeys.find(key);
    return it == s_debugKeys.end() ? 0 : it->second;
}
// The polling host's rounded division (the same definition as the host stand-in's).
__attribute__((visibility("default"))) uint32_t uint32_round_div(uint32_t dividend, uint32_t divisor) {
    // A zero divisor gives 0 instead of a division trap; the case 7/0 below holds this.
    if (divisor == 0) return 0;
    uint32_t q = dividend / divisor, r = dividend % divisor;
    // Comparing the remainder with divisor - r avoids doubling r, which could wrap. For 15/10, q
    // is 1 and r is 5, and 5 >= 5 rounds up to 2. For 4294967294/4294967295, r is 4294967294 and
    // divisor - r is 1, so the result is 1; a doubled r would wrap to 4294967292 and wrongly give
    // 0.
    return r >= divisor - r ? q + 1 : q;
}
}

namespace {

using mbtest::Bytes;
using mbtest::plugin;

// Slave address shared by the records and the built replies. The plug-in refuses a reply whose
// first byte differs from the record's device address, so both sides must agree.
const uint8_t kAddr = 0x11;

// Starts from the sentinel pattern so that a field the parser leaves alone can be told from one it
// wrote. The device address must be set before the copy called before is taken, or the comparison
// would report it as a change.
UPS_DATA_ST record_for(uint16_t dev_addr = kAddr) {
    UPS_DATA_ST rec = mbtest::sentinel_record();
    rec.stManager.dev_addr = dev_addr;
    return rec;
}

// Gives back the plug-in's own result: 0 for the accepted replies in these tests and 3 for the
// refused ones.
int parse(int idx, const Bytes &b, UPS_DATA_ST *rec) { return mbtest::parse_with(plugin(), idx, b, rec); }

// The parallel address gets a value of its own, 0x77, so a request built from that field instead
// of dev_addr would show in the first byte. Eight bytes hold exactly one request: address,
// function, two bytes of start, two of count and two of CRC. A result of zero or less comes back
// as an empty vector.
Bytes poll(int idx, uint16_t dev_addr, uint16_t slot, uint8_t parallel = 0x77) {
    UPS_MANAGER_ST mgr;
    memset(&mgr, 0, sizeof mgr);
    mgr.dev_addr = dev_addr;
    mgr.slot = slot;
    mgr.parallel_addr = parallel;
    Bytes buf(8, 0xAA);
    int n = plugin().poll_cmd(idx, buf.data(), 8, reinterpret_cast<const uint8_t *>(&mgr));
    buf.resize(static_cast<size_t>(n > 0 ? n : 0));
    return buf;
}

// Folds a refusal into the returned bytes, so one comparison covers both outcomes: -1 becomes EE
// 01, while a sent frame starts with the slave address. The two parameters are passed as 0 because
// this unit's control function ignores them.
Bytes ctrl(int type, int slot, int size = 8) {
    std::vector<char> buf(static_cast<size_t>(size), 'x');
    int n = plugin().ctrl_cmd(type, 0, 0, buf.data(), size, slot);
    if (n < 0) return Bytes{0xEE, static_cast<uint8_t>(-n)};
    return Bytes(buf.begin(), buf.begin() + n);
}

// Covers both sides of a half (4994 gives 499, 4995 gives 500) and the top of the range, where
// 4294967295/10 leaves remainder 5 and rounds up to 429496730.
TEST(HostRoundDiv, RoundsHalvesUp) {
    const uint32_t cases[][3] = {{0, 10, 0},  {4, 10, 0},   {5, 10, 1},           {14, 10, 1},        {15, 10, 2},
                                 {4994, 10, 499}, {4995, 10, 500}, {7, 2, 4}, {7, 0, 0},
                                 {UINT32_MAX, 10, 429496730}, {UINT32_MAX, UINT32_MAX, 1}, {UINT32_MAX - 1, UINT32_MAX, 1}};
    for (const auto &c : cases) EXPECT_EQ(uint32_round_div(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

TEST(ZorlaMzt, Getters) {
    mbtest::check_getters(plugin(), 1, "佐拉", "Zorla", 33, "模块化", "MZT");
}

TEST(ZorlaMzt, PollTable) {
    // Each row is function, first address, count and reply length. A register reply takes 3 header
    // bytes, 2 per register and 2 of CRC, so 27 registers make 59. Fifteen discrete inputs pack
    // into 2 bytes, so that reply is 3 + 2 + 2 = 7.
    mbtest::check_poll_table(plugin(),
                             {{4, 5000, 27, 59}, {4, 5027, 18, 41}, {2, 5000, 15, 7}, {4, 5131, 14, 33}, {4, 5306, 1, 7},
                              {4, 5129, 2, 9}},
                             true);
    // Whole frames written out, so the CRC is checked against fixed bytes and not only against the
    // test kit's own calculation. 13 88 is 5000 and 00 1B is 27, high byte first; the CRC follows
    // low byte first.
    EXPECT_EQ(poll(1, 1, 1), (Bytes{0x01, 0x04, 0x13, 0x88, 0x00, 0x1B, 0x34, 0xAF}));
    EXPECT_EQ(poll(3, 1, 1), (Bytes{0x01, 0x02, 0x13, 0x88, 0x00, 0x0F, 0xBC, 0xA0}));
    EXPECT_EQ(poll(5, 1, 1), (Bytes{0x01, 0x04, 0x14, 0xBA, 0x00, 0x01, 0x15, 0xDF}));
    EXPECT_EQ(poll(1, 0x0105, 1), mbtest::request(0x05, 4, 5000, 27));  // the low byte of the address
    // Without a manager block there is no address to send to, so the plug-in returns 0 before it
    // files a slot or builds a frame.
    EXPECT_EQ(plugin().poll_cmd(1, Bytes(8).data(), 8, nullptr), 0);
}

TEST(ZorlaMzt, ControlCommandsUseTheSlotTable) {
    // Before any poll an entry holds address 0.
    EXPECT_EQ(ctrl(9, 31), mbtest::with_crc({0x00, 0x05, 0x17, 0x0C, 0x00, 0x00}));
    // Files address 1 for slot 1. Poll slots count from 1 and control slots from 0, so the next
    // two commands read this entry as slot 0.
    EXPECT_EQ(poll(1, 1, 1), mbtest::request(1, 4, 5000, 27));
    // 17 0C is coil 5900. Type 9 writes 00 00 to shut down, and type 6 below writes 00 01 to
    // cancel.
    EXPECT_EQ(ctrl(9, 0), (Bytes{0x01, 0x05, 0x17, 0x0C, 0x00, 0x00, 0x08, 0x7D}));
    EXPECT_EQ(ctrl(6, 0), (Bytes{0x01, 0x05, 0x17, 0x0C, 0x00, 0x01, 0xC9, 0xBD}));
    // An index outside the cycle sends nothing but still files the address of slot 2.
    EXPECT_EQ(poll(7, 0x22, 2), Bytes{});
    // Control slot 1 is poll slot 2. The address arrived although the poll returned nothing,
    // because it is filed before the index is looked at.
    EXPECT_EQ(ctrl(9, 1), mbtest::with_crc({0x22, 0x05, 0x17, 0x0C, 0x00, 0x00}));
    EXPECT_EQ(ctrl(9, 0)[0], 0x01);  // other slots keep theirs
    // Slots outside the table are never filed; control slots outside it are refused.
    for (uint16_t slot : {0, 33, 0xFFFF}) EXPECT_EQ(poll(1, 0x33, slot), mbtest::request(0x33, 4, 5000, 27));
    // Walks the whole table looking for 0x33, the address used with the three slots outside 1 to
    // 32. Had one of them been filed in some entry, the cancel frame of that entry would start
    // with it.
    for (int slot = 0; slot < 32; ++slot) EXPECT_NE(ctrl(6, slot)[0], 0x33) << slot;
    // An index outside 0 to 31 must be refused before the table is read; EE 01 is how ctrl shows
    // the result -1.
    for (int slot : {-1, 32, 1000}) EXPECT_EQ(ctrl(9, slot), (Bytes{0xEE, 1})) << slot;
    // Unknown types: nothing to send, the buffer cleared over its size.
    for (int type : {0, 1, 5, 7, 8, 10, -6}) {
        // Two bytes more than the size passed in, so the comparison below shows both that eight
        // bytes were cleared and that the last two were left alone.
        std::vector<char> buf(10, 'x');
        EXPECT_EQ(plugin().ctrl_cmd(type, 0, 0, buf.data(), 8, 0), 0) << type;
        EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(8, '\0') + "xx") << type;
    }
    // Too small for the frame: refused, nothing past the size.
    std::vector<char> small(8, 'x');
    // A coil write takes 8 bytes, so a size of 7 is refused with -1. Clearing still covers the 7
    // bytes given, which is why the eighth is the one checked.
    EXPECT_EQ(plugin().ctrl_cmd(9, 0, 0, small.data(), 7, 0), -1);
    EXPECT_EQ(small[7], 'x');
    EXPECT_EQ(plugin().ctrl_cmd(9, 0, 0, nullptr, 8, 0), -1);
}

// Each register holds its address minus 4990, so a field taken from the wrong register gets a
// wrong number. Register 5009 holds 19 and is multiplied by 10 to 190; register 5021 holds 31 and
// is multiplied by 1000 to 31000. The single frequency register 5005 fills all three phases.
TEST(ZorlaMzt, MeasurementsOfIndex1) {
    UPS_DATA_ST rec = record_for(), before = rec;
    ASSERT_EQ(parse(1, mbtest::reg_reply(kAddr, 4, mbtest::regs(5000, 27, [](int r) { return r - 4990; })), &rec), 0);
    const int32_t na = UPS_VALUE_NA;
    // Takes the record before and after the parse together with the expected fields. Fields that
    // become UPS_VALUE_NA have to be listed too, since the parser does write them.
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stBattery.min_remain), 11},
                           {MBT_F(stBattery.vol_remain), 12},
                           {MBT_F(stBattery.temp_f), 13},
                           {MBT_F(stInput.num_line), 14},
                           {MBT_F(stInput.freq_a), 2},  // 15 / 10 rounded
                           {MBT_F(stInput.freq_b), 2},
                           {MBT_F(stInput.freq_c), 2},
                           {MBT_F(stInput.vol_a), 16},
                           {MBT_F(stInput.vol_b), 17},
                           {MBT_F(stInput.vol_c), 18},
                           {MBT_F(stInput.cur_a), 190},
                           {MBT_F(stInput.cur_b), 200},
                           {MBT_F(stInput.cur_c), 210},
                           {MBT_F(stInput.truepower_a), na},
                           {MBT_F(stInput.truepower_b), na},
                           {MBT_F(stInput.truepower_c), na},
                           {MBT_F(stOutput.output_source), 22},
                           {MBT_F(stOutput.num_line), 23},
                           {MBT_F(stOutput.freq_f), 2},
                           {MBT_F(stOutput.vol_a), 25},
                           {MBT_F(stOutput.vol_b), 26},
                           {MBT_F(stOutput.vol_c), 27},
                           {MBT_F(stOutput.cur_a), 280},
                           {MBT_F(stOutput.cur_b), 290},
                           {MBT_F(stOutput.cur_c), 300},
                           {MBT_F(stOutput.truepower_a), 31000},
                           {MBT_F(stOutput.truepower_b), 32000},
                           {MBT_F(stOutput.truepower_c), 33000},
                           {MBT_F(stOutput.load_a), 3},  // 34 / 10
                           {MBT_F(stOutput.load_b), 4},  // 35 / 10 rounded up
                           {MBT_F(stOutput.load_c), 4},
                           {MBT_F(stSelf.ups_type), 0}},
                          {{MBT_F(stIdent.manufacturer), "ZORLA"}, {MBT_F(stIdent.model), "MZT"}}, "index 1");

    // Edge values of the signed and rounded fields. For a signed register 0x8000 means no value,
    // while 0xFFF6 is -10 and 0x7FFF is 32767. The frequency is unsigned, so 65535 is a plain
    // number and rounds from 6553.5 to 6554.
    struct Case {
        uint16_t temp, freq, source;
        int32_t temp_f, freq_a, output_source;
    } cases[] = {
        {0x8000, 4994, 0xFFFF, na, 499, -1},
        {0xFFF6, 4995, 0x8000, -10, 500, na},
        {0x7FFF, 65535, 3, 32767, 6554, 3},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST r = record_for();
        ASSERT_EQ(parse(1, mbtest::reg_reply(kAddr, 4, mbtest::regs_with(5000, 27, {{5003, c.temp}, {5005, c.freq}, {5012, c.source}})), &r), 0);
        EXPECT_EQ(r.stBattery.temp_f, c.temp_f) << c.temp;
        // Phase C is the last of the three copies made from the one frequency register, so
        // checking it also shows that the copying reaches the end.
        EXPECT_EQ(r.stInput.freq_c, c.freq_a) << c.freq;
        EXPECT_EQ(r.stOutput.output_source, c.output_source) << c.source;
    }
}

// Registers hold their address minus 5000. Bypass frequency is divided by 10 with rounding, 28 to
// 3, while the configured frequencies are multiplied by 10, 39 to 390.
TEST(ZorlaMzt, BypassAndRatingsOfIndex2) {
    UPS_DATA_ST rec = record_for(), before = rec;
    ASSERT_EQ(parse(2, mbtest::reg_reply(kAddr, 4, mbtest::regs(5027, 18, [](int r) { return r - 5000; })), &rec), 0);
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stBypass.num_line), 27},
                           {MBT_F(stBypass.freq_f), 3},  // 28 / 10 rounded
                           {MBT_F(stBypass.vol_a), 29},
                           {MBT_F(stBypass.vol_b), 30},
                           {MBT_F(stBypass.vol_c), 31},
                           {MBT_F(stBypass.cur_a), 320},
                           {MBT_F(stBypass.cur_b), 330},
                           {MBT_F(stBypass.cur_c), 340},
                           {MBT_F(stBypass.truepower_a), 35000},
                           {MBT_F(stBypass.truepower_b), 36000},
                           {MBT_F(stBypass.truepower_c), 37000},
                           {MBT_F(stConfig.input_vol), 38},
                           {MBT_F(stConfig.input_freq), 390},
                           {MBT_F(stConfig.output_vol), 40},
                           {MBT_F(stConfig.output_freq), 410},
                           {MBT_F(stConfig.output_power), 42000},
                           {MBT_F(stConfig.output_va), 43000},
                           {MBT_F(stConfig.batt_vol), 44}},
                          {}, "index 2");
    // The largest register value with the largest factor: 65535 * 1000 = 65535000 still fits 32
    // signed bits, and 0xFFFF is not taken as a missing value in an unsigned field.
    UPS_DATA_ST r = record_for();
    ASSERT_EQ(parse(2, mbtest::reg_reply(kAddr, 4, std::vector<uint16_t>(18, 0xFFFF)), &r), 0);
    EXPECT_EQ(r.stConfig.output_va, 65535000);
}

TEST(ZorlaMzt, DiscreteInputsOfIndex3) {
    const int32_t na = UPS_VALUE_NA;
    struct Case {
        // Addresses of the inputs that answer 1; the others answer 0. Input 5009 works the other
        // way round, so most rows set it to keep the system-off alarms down.
        std::initializer_list<int> set;
        // One input can feed several alarms: 5000, 5002 and 5003 each raise batt_bad, and 5006
        // raises output_bad as well as the overload. In the status column 2 is the value with
        // neither battery input set, 3 goes with 5002 and 4 with 5003 alone. With both set the
        // result is 3.
        int32_t batt_bad, on_batt, low, depleted, input_bad, output_bad, overload, bypass_bad, on_bypass, sys_off, test,
            fault, status;
    } cases[] = {
        {{5009}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
        {{}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2},  // 5009 clear: the system is off
        {{5000, 5009}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
        {{5002, 5003, 5009}, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3},
        {{5003, 5009}, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4},
        {{5001, 5004, 5005, 5009}, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 2},
        {{5006, 5007, 5008, 5009, 5010, 5011}, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 2},
        {{5012, 5013, 5014, 5009}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},  // not read
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = record_for(), before = rec;
        ASSERT_EQ(parse(3, mbtest::bit_reply(kAddr, 2, 5000, 15, c.set), &rec), 0);
        // The column sys_off is used twice, because ups_sys_off and upsoff both come from input
        // 5009. The alarms at the end have no input on this unit and are written as not available
        // instead of keeping older values.
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stAlarm.batt_bad), c.batt_bad},
                               {MBT_F(stAlarm.on_batt), c.on_batt},
                               {MBT_F(stAlarm.low_batt), c.low},
                               {MBT_F(stAlarm.depleted_batt), c.depleted},
                               {MBT_F(stAlarm.input_bad), c.input_bad},
                               {MBT_F(stAlarm.output_bad), c.output_bad},
                               {MBT_F(stAlarm.output_overload), c.overload},
                               {MBT_F(stAlarm.bypass_bad), c.bypass_bad},
                               {MBT_F(stAlarm.on_bypass), c.on_bypass},
                               {MBT_F(stAlarm.ups_sys_off), c.sys_off},
                               {MBT_F(stAlarm.upsoff), c.sys_off},
                               {MBT_F(stAlarm.test_in_prog), c.test},
                               {MBT_F(stAlarm.general_fault), c.fault},
                               {MBT_F(stBattery.status_f), c.status},
                               {MBT_F(stAlarm.outoff_as_req), na},
                               {MBT_F(stAlarm.upsoff_as_req), na},
                               {MBT_F(stAlarm.charger_fail), na},
                               {MBT_F(stAlarm.ups_output_off), na},
                               {MBT_F(stAlarm.fan_fail), na},
                               {MBT_F(stAlarm.fuse_fail), na},
                               {MBT_F(stAlarm.diag_test_fail), na},
                               {MBT_F(stAlarm.await_power), na},
                               {MBT_F(stAlarm.shut_pending), na},
                               {MBT_F(stAlarm.shut_imminent), na},
                               {MBT_F(stAlarm.refc_fail), na}},
                              {}, "discrete inputs");
    }
}

// State 0 takes the currents from 5141 and 5142 times 10, so 11 becomes 110. States 1 and 2 take
// 5143 and 5144 as they are. For other states both currents become not available, though the state
// itself is still stored, 0xFFFF as 65535.
TEST(ZorlaMzt, BatteryCurrentsFollowTheRunState) {
    const int32_t na = UPS_VALUE_NA;
    struct Case {
        uint16_t state;
        int32_t cur, neg_cur;
    } cases[] = {{0, 110, 120}, {1, 13, 14}, {2, 13, 14}, {3, na, na}, {0xFFFF, na, na}};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = record_for(), before = rec;
        // The four current registers hold different numbers, so a value from the wrong pair or
        // with the wrong factor cannot pass. Register 5140 is signed and 0xFFF6 reads as -10.
        auto r = mbtest::regs_with(5131, 14, {{5131, c.state}, {5139, 5000}, {5140, 0xFFF6}, {5141, 11}, {5142, 12}, {5143, 13}, {5144, 14}});
        ASSERT_EQ(parse(4, mbtest::reg_reply(kAddr, 4, r), &rec), 0);
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stBattery.runstate), c.state},
                               {MBT_F(stBattery.vol_f), 5000},
                               {MBT_F(stBattery.neg_vol_f), -10},
                               {MBT_F(stBattery.cur_f), c.cur},
                               {MBT_F(stBattery.neg_cur_f), c.neg_cur}},
                              {}, "run state " + std::to_string(c.state));
    }
}

TEST(ZorlaMzt, StatusWordsOfIndexes5And6) {
    for (uint16_t v : {0x2000, 0xDFFF, 0xFFFF, 0x0000}) {
        UPS_DATA_ST rec = record_for(), before = rec;
        ASSERT_EQ(parse(5, mbtest::reg_reply(kAddr, 4, {v}), &rec), 0);
        // Of register 5306 only bit 13 is kept, as 0 or 1: 0x2000 gives 1 and 0xDFFF, with the
        // other fifteen bits set, gives 0.
        mbtest::expect_writes(before, rec, {{MBT_F(stSelf.mzt_word[0]), (v >> 13) & 1}}, {}, "5306");
    }
    UPS_DATA_ST rec = record_for(), before = rec;
    // The two registers land in reverse order: 5129, first in the reply, goes to word 2, and 5130
    // goes to word 1.
    ASSERT_EQ(parse(6, mbtest::reg_reply(kAddr, 4, {0x1234, 0xFFFE}), &rec), 0);
    mbtest::expect_writes(before, rec, {{MBT_F(stSelf.mzt_word[1]), 0xFFFE}, {MBT_F(stSelf.mzt_word[2]), 0x1234}}, {},
                          "5129, 5130");
}

TEST(ZorlaMzt, RejectedReplies) {
    // One acceptable reply per poll index, in poll order, so index idx uses entry idx - 1.
    const Bytes good[] = {
        mbtest::reg_reply(kAddr, 4, std::vector<uint16_t>(27, 1)), mbtest::reg_reply(kAddr, 4, std::vector<uint16_t>(18, 1)),
        mbtest::bit_reply(kAddr, 2, 5000, 15, {5002}),              mbtest::reg_reply(kAddr, 4, std::vector<uint16_t>(14, 1)),
        mbtest::reg_reply(kAddr, 4, {0x2000}),                      mbtest::reg_reply(kAddr, 4, {1, 2}),
    };
    for (int idx = 1; idx <= 6; ++idx) mbtest::check_rejections(plugin(), idx, good[idx - 1], record_for());
    // Another slave address, or a device address that no byte can hold.
    for (uint16_t dev : {static_cast<uint16_t>(kAddr + 1), static_cast<uint16_t>(0x0100 | kAddr)}) {
        UPS_DATA_ST rec = record_for(dev), before = rec;
        // The second device address is 0x0111. Its low byte equals the reply's 0x11, but the
        // comparison uses all 16 bits, so the reply is refused and the record stays as it was.
        EXPECT_EQ(parse(1, good[0], &rec), 3) << dev;
        EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
    }
    UPS_DATA_ST rec = record_for(), before = rec;
    // Entry 4 is a proper reply for index 5, so it is the index alone that causes the refusal.
    for (int idx : {0, 7, -1}) EXPECT_EQ(parse(idx, good[4], &rec), 3) << idx;
    // A reply of another step's size.
    EXPECT_EQ(parse(1, good[1], &rec), 3);
    // The reply to index 2 has 41 bytes where index 1 expects 59. One comparison at the end covers
    // this case and the three bad indexes, since they share the record.
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
}

TEST(ZorlaMzt, DebugLinesFollowTheSwitch) {
    qxtest::TestLog log(&zlog_cat, "ups");
    Bytes r1 = mbtest::reg_reply(kAddr, 4, mbtest::regs_with(5000, 27, {{5003, 0xFFF6}}));
    Bytes r4 = mbtest::reg_reply(kAddr, 4, mbtest::regs_with(5131, 14, {{5131, 2}}));
    Bytes bad4 = r4;
    // Flips one bit in the last CRC byte, leaving address, function and length correct.
    bad4.back() ^= 1;
    UPS_DATA_ST rec = record_for();

    // The same calls as with the switch on, run first with it off, to show that the switch and not
    // the data decides about the lines.
    s_debugKeys["debug:ups.mzt"] = 0;
    poll(1, kAddr, 1);
    ASSERT_EQ(parse(1, r1, &rec), 0);
    ASSERT_EQ(parse(4, r4, &rec), 0);
    EXPECT_TRUE(log.messages().empty());

    s_debugKeys["debug:ups.mzt"] = 1;
    poll(2, kAddr, 1);
    ASSERT_EQ(parse(1, r1, &rec), 0);
    ASSERT_EQ(parse(4, r4, &rec), 0);
    ASSERT_EQ(parse(4, bad4, &rec), 3);
    // Function 0x84 is 4 with the top bit set, the Modbus form of an exception. The plug-in's
    // check reports it as 1, while the broken CRC gives 3; parse returns 3 for both.
    Bytes exc = mbtest::with_crc({kAddr, 0x84, 0});
    ASSERT_EQ(parse(4, exc, &rec), 3);
    EXPECT_EQ(parse(1, Bytes(r1.begin(), r1.end() - 1), &rec), 3);  // no line for a rejected index 1
    s_debugKeys["debug:ups.mzt"] = 2;  // only 1 means on
    poll(3, kAddr, 1);
    ASSERT_EQ(parse(4, r4, &rec), 0);

    // The flag line of index 4 is written before the reply is parsed, so it precedes the run state
    // and also appears for the two refused replies. The temperature line prints each byte
    // sign-extended to 32 bits, so 0xFF and 0xF6 show as ffffffff and fffffff6.
    std::vector<std::string> expect = {"iCurPollIndex 2", "upsBatteryTemperature [ffffffff fffffff6] -> -10",
                                       "flag_i 0",        "upsBatteryRunState 2\n",
                                       "flag_i 3",        "flag_i 1"};
    EXPECT_EQ(log.messages(), expect);
    // Each line under the step that owns it: the poll export and the two parsers.
    std::vector<std::string> funcs = {"ups_get_poll_cmd",       "zorla_mzt_parse_data_1", "zorla_mzt_parse_data_4",
                                      "zorla_mzt_parse_data_4", "zorla_mzt_parse_data_4", "zorla_mzt_parse_data_4"};
    std::vector<std::string> got;
    for (const zlog_record &r : log.records()) {
        // 20 is zlog's debug level.
        EXPECT_EQ(r.level, 20);
        EXPECT_EQ(r.module, "zorla_mzt");
        got.push_back(r.func);
    }
    // The names are passed to the log macro as fixed text, so they need not match the function
    // that runs: the flag line is written in the parse export but carries the parser's name.
    EXPECT_EQ(got, funcs);
    // The map outlives the test, so leaving a key behind would change the logging of tests that
    // run later.
    s_debugKeys.clear();
}

}  // namespace
