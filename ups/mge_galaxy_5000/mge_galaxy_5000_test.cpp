// libups_mge_galaxy_5000 through dlopen.
#include "galaxy_test.h"

namespace {

using mbtest::plugin;
// Used both for the record and for the replies built below, so the two agree except where a test
// shifts the address on purpose.
const uint8_t kAddr = 3;

UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

TEST(MgeGalaxy5000, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 8, "梅兰日兰", "MGE", 17, "GALAXY 5000", "GALAXY 5000");
    // Reply lengths are 5 + 2 * count: 80 registers give 165 bytes, one gives 7 and sixteen give
    // 37. A row's position is the index the later tests pass: 1 for measurements, 2 for rated
    // power, 3 for status.
    mbtest::check_poll_table(plugin(), {{3, 256, 80, 165}, {3, 521, 1, 7}, {3, 64, 16, 37}}, false);
    char buf[8];
    // A control request is expected to yield length 0, even with an 8-byte buffer on offer.
    EXPECT_EQ(plugin().ctrl_cmd(9, 0, 0, buf, 8, 0), 0);
}

// The model text expected in the record is lower case, unlike the "GALAXY 5000" that the getter
// returns.
TEST(MgeGalaxy5000, Measurements) { galaxytest::check_measure(plugin(), 289, "MGE Corporation", "galaxy 5000"); }

TEST(MgeGalaxy5000, RatedApparentPower) {
    UPS_DATA_ST rec = base(), before = rec;
    // The largest register value shows that the read is unsigned: 65535 * 1000 = 65535000, which
    // still fits 32 bits. A signed read would give -1000.
    ASSERT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr, 3, {65535}), &rec), 0);
    mbtest::expect_writes(before, rec, {{MBT_F(stConfig.output_va), 65535000}}, {}, "521");
}

TEST(MgeGalaxy5000, StatusBits) {
    using W = mbtest::Write;
    // Expected record when no status bit is set. The rectifier, the inverter and the battery
    // switch read 1 here, so their bits work inverted: a set bit turns the field to 0.
    std::vector<W> clear = galaxytest::status_clear({
        {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stAlarm.input_bad), 0},      {MBT_F(stAlarm.output_bad), 0},
        {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stAlarm.bypass_bad), 0},    {MBT_F(stAlarm.ups_output_off), 0},
        {MBT_F(stAlarm.fan_fail), UPS_VALUE_NA}, {MBT_F(stAlarm.fuse_fail), 0}, {MBT_F(stAlarm.general_fault), 0},
        {MBT_F(stAlarm.shut_imminent), 0},  {MBT_F(stAlarm.test_in_prog), 0},   {MBT_F(stSelf.rectifier_run), 1},
        {MBT_F(stSelf.inverter_run), 1},    {MBT_F(stSelf.batt_switch), 1},     {MBT_F(stSelf.input_switch), 0},
        {MBT_F(stSelf.output_switch), 0},   {MBT_F(stSelf.bypass_switch), 0},
    });
    // Each entry is a register, a bit and the fields that change from the clear state. One bit may
    // drive two fields: register 64 bit 7 stops both rectifier and inverter, while bit 4 stops the
    // rectifier alone. Bit 3 of register 68 raises the input alarm when set, the opposite sense to
    // the Galaxy 7000 map.
    auto effects = galaxytest::status_effects({
        {66, 1, {{MBT_F(stAlarm.batt_bad), 1}}},
        {68, 8, {{MBT_F(stAlarm.input_bad), 1}}},
        {68, 11, {{MBT_F(stAlarm.input_bad), 1}}},
        {68, 3, {{MBT_F(stAlarm.input_bad), 1}, {MBT_F(stSelf.input_switch), 1}}},
        {71, 11, {{MBT_F(stAlarm.output_bad), 1}, {MBT_F(stSelf.output_switch), 1}}},
        {79, 1, {{MBT_F(stAlarm.output_bad), 1}}},
        {79, 0, {{MBT_F(stAlarm.output_overload), 1}}},
        {70, 14, {{MBT_F(stAlarm.bypass_bad), 1}, {MBT_F(stSelf.bypass_switch), 1}}},
        {70, 7, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {64, 11, {{MBT_F(stAlarm.ups_output_off), 1}, {MBT_F(stAlarm.shut_imminent), 1}}},
        {77, 15, {{MBT_F(stAlarm.ups_output_off), 1}, {MBT_F(stAlarm.shut_imminent), 1}}},
        {68, 9, {{MBT_F(stAlarm.fuse_fail), 1}}},
        {76, 5, {{MBT_F(stAlarm.fuse_fail), 1}}},
        {64, 2, {{MBT_F(stAlarm.general_fault), 1}}},
        {76, 1, {{MBT_F(stAlarm.general_fault), 1}}},
        {66, 8, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {64, 4, {{MBT_F(stSelf.rectifier_run), 0}}},
        {64, 7, {{MBT_F(stSelf.rectifier_run), 0}, {MBT_F(stSelf.inverter_run), 0}}},
        {66, 15, {{MBT_F(stSelf.batt_switch), 0}}},
    });
    // Covers the sixteen registers from 64 to 79 of index 3, which is 256 bits.
    mbtest::sweep_bits(plugin(), 3, kAddr, 3, 64, 16, base(), clear, effects, "galaxy 5000 status");
}

TEST(MgeGalaxy5000, RejectedReplies) {
    mbtest::check_rejections(plugin(), 1, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(80, 1)), base());
    mbtest::check_rejections(plugin(), 2, mbtest::reg_reply(kAddr, 3, {1}), base());
    mbtest::check_rejections(plugin(), 3, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(16, 1)), base());
    // The slave address is not compared by the vendor check.
    UPS_DATA_ST rec = base();
    // Address 4 answers a record at address 3, and the reply is still accepted with 0.
    EXPECT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr + 1, 3, {1}), &rec), 0);
    // Valid indexes run from 1 to 3, so the values just outside are refused with 3 although the
    // reply itself is well formed.
    for (int idx : {0, 4}) EXPECT_EQ(mbtest::parse_with(plugin(), idx, mbtest::reg_reply(kAddr, 3, {1}), &rec), 3);
}

}  // namespace
