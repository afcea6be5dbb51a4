// libups_mge_galaxy_pw through dlopen.
#include "galaxy_test.h"

namespace {

using mbtest::plugin;
const uint8_t kAddr = 3;

UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

TEST(MgeGalaxyPw, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 8, "梅兰日兰", "MGE", 16, "GALAXY PW", "GALAXY PW");
    // The first reply is 5 framing bytes plus 80 registers of 2 bytes, hence 165. The status block
    // is index 2 here.
    mbtest::check_poll_table(plugin(), {{3, 256, 80, 165}, {3, 64, 16, 37}}, false);
}

TEST(MgeGalaxyPw, Measurements) {
    // The sentinel record's on_bypass is not 0: the inverter is not taken as running.
    galaxytest::check_measure(plugin(), 286, "MGE", "galaxy pw", {{MBT_F(stSelf.inverter_run), 0}});
    // Only an exact 0 means the inverter runs. The unavailable value is tried as well, since a
    // test for "not 1" would wrongly turn it into running.
    for (int32_t on_bypass : {0, 1, UPS_VALUE_NA}) {
        UPS_DATA_ST rec = base();
        rec.stAlarm.on_bypass = on_bypass;
        // Zero registers leave on_bypass as the only input that differs between the three passes.
        ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(80, 0)), &rec), 0);
        EXPECT_EQ(rec.stSelf.inverter_run, on_bypass == 0 ? 1 : 0) << on_bypass;
    }
}

TEST(MgeGalaxyPw, StatusBits) {
    // With no bit set every model word listed here is 0 except batt_switch, which follows 66.15
    // inverted.
    std::vector<mbtest::Write> clear = galaxytest::status_clear({
        {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stAlarm.input_bad), 0},      {MBT_F(stAlarm.output_bad), 0},
        {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stAlarm.bypass_bad), 0},    {MBT_F(stAlarm.ups_output_off), 0},
        {MBT_F(stAlarm.fan_fail), 0},       {MBT_F(stAlarm.fuse_fail), 0},      {MBT_F(stAlarm.general_fault), 0},
        {MBT_F(stAlarm.shut_imminent), 0},  {MBT_F(stAlarm.test_in_prog), 0},   {MBT_F(stSelf.rectifier_run), 0},
        {MBT_F(stSelf.batt_switch), 1},     {MBT_F(stSelf.input_switch), 0},    {MBT_F(stSelf.output_switch), 0},
        {MBT_F(stSelf.bypass_switch), 0},
    });
    // One row for each bit, so an alarm fed by several bits is proved for each of them alone.
    // 68.3, 71.11 and 70.14 raise an alarm and its switch word together, and 64.11 raises two
    // alarms. A change to the model's status table needs the matching row changed here.
    auto effects = galaxytest::status_effects({
        {66, 1, {{MBT_F(stAlarm.batt_bad), 1}}},
        {68, 8, {{MBT_F(stAlarm.input_bad), 1}}},
        {68, 11, {{MBT_F(stAlarm.input_bad), 1}}},
        {68, 3, {{MBT_F(stAlarm.input_bad), 1}, {MBT_F(stSelf.input_switch), 1}}},
        {71, 11, {{MBT_F(stAlarm.output_bad), 1}, {MBT_F(stSelf.output_switch), 1}}},
        {79, 0, {{MBT_F(stAlarm.output_overload), 1}}},
        {70, 9, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {70, 10, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {70, 14, {{MBT_F(stAlarm.bypass_bad), 1}, {MBT_F(stSelf.bypass_switch), 1}}},
        {64, 11, {{MBT_F(stAlarm.ups_output_off), 1}, {MBT_F(stAlarm.shut_imminent), 1}}},
        {77, 15, {{MBT_F(stAlarm.ups_output_off), 1}}},
        {64, 14, {{MBT_F(stAlarm.fan_fail), 1}}},
        {76, 5, {{MBT_F(stAlarm.fuse_fail), 1}}},
        {64, 2, {{MBT_F(stAlarm.general_fault), 1}}},
        {70, 0, {{MBT_F(stAlarm.general_fault), 1}}},
        {76, 1, {{MBT_F(stAlarm.general_fault), 1}}},
        {66, 8, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {66, 4, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {68, 2, {{MBT_F(stSelf.rectifier_run), 1}}},
        {66, 15, {{MBT_F(stSelf.batt_switch), 0}}},
    });
    mbtest::sweep_bits(plugin(), 2, kAddr, 3, 64, 16, base(), clear, effects, "galaxy pw status");
}

TEST(MgeGalaxyPw, RejectedReplies) {
    // The reply has to match the register count of its step, 80 for index 1 and 16 for index 2.
    mbtest::check_rejections(plugin(), 1, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(80, 1)), base());
    mbtest::check_rejections(plugin(), 2, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(16, 1)), base());
    UPS_DATA_ST rec = base();
    // The model has two steps, so index 3 is refused with 3 whatever the reply holds.
    EXPECT_EQ(mbtest::parse_with(plugin(), 3, mbtest::reg_reply(kAddr, 3, {1}), &rec), 3);
}

}  // namespace
