// libups_socomec_delphys_ds through dlopen.
#include "socomec_test.h"

namespace {

using namespace socomectest;
using mbtest::plugin;

TEST(SocomecDelphysDs, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 10, "索克曼先控", "SOCOMEC SICON", 23, "DELPHYS DS", "DELPHYS DS");
    socomectest::check_poll_table(plugin());
}

TEST(SocomecDelphysDs, IdentityAndRatings) {
    // 3 is the output line count set in kIdent.
    check_ident(plugin(), "DELPHYS DS", 3);
    check_rating(plugin());
}

TEST(SocomecDelphysDs, StatusBits) {
    // Expected values with every bit at 0. Battery status and output source are not 0 then, but 2
    // and 3.
    std::vector<Write> clear = {
        {MBT_F(stAlarm.on_batt), 0},     {MBT_F(stSelf.batt_charge), 0},    {MBT_F(stAlarm.on_bypass), 0},
        {MBT_F(stAlarm.low_batt), 0},    {MBT_F(stAlarm.depleted_batt), 0}, {MBT_F(stAlarm.diag_test_fail), 0},
        {MBT_F(stAlarm.test_in_prog), 0}, {MBT_F(stSelf.rectifier_run), 0}, {MBT_F(stSelf.inverter_run), 0},
        {MBT_F(stBattery.status_f), 2},  {MBT_F(stOutput.output_source), 3},
    };
    // Each entry gives a register, a bit and the fields that differ from the clear list when that
    // bit is set. Bit 5 of 4128, for example, changes both battery flags and moves the source from
    // 3 to 5.
    std::vector<mbtest::BitEffect> effects = {
        {4128, 5, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}, {MBT_F(stOutput.output_source), 5}}},
        {4128, 4, {{MBT_F(stAlarm.on_bypass), 1}, {MBT_F(stOutput.output_source), 4}}},
        {4128, 15, {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stBattery.status_f), 3}}},
        {4129, 0, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {4128, 14, {{MBT_F(stAlarm.diag_test_fail), 1}}},
        {4128, 10, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {4128, 2, {{MBT_F(stSelf.rectifier_run), 1}}},
        {4128, 1, {{MBT_F(stSelf.inverter_run), 1}}},
    };
    mbtest::sweep_bits(plugin(), 2, kAddr, 3, 4128, 4, base(), clear, effects, "delphys status");
    // Low before depleted, bypass before battery.
    UPS_DATA_ST rec = base();
    // 0x8030 sets bits 15, 5 and 4 of register 4128, that is low battery, on battery and bypass;
    // 0x0001 sets the depleted bit of 4129. Both pairs thus compete in one reply, and status 3
    // beats 4 while source 4 beats 5.
    ASSERT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr, 3, {0x8030, 0x0001, 0, 0}), &rec), 0);
    EXPECT_EQ(rec.stBattery.status_f, 3);
    EXPECT_EQ(rec.stOutput.output_source, 4);
}

TEST(SocomecDelphysDs, AlarmBits) {
    // Fields for which the map has no bit are expected as na even in a reply of zeros, so that 0
    // keeps meaning "no alarm".
    std::vector<Write> clear = {
        {MBT_F(stAlarm.general_fault), 0},   {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stAlarm.output_overload), 0},
        {MBT_F(stAlarm.output_bad), 0},      {MBT_F(stAlarm.input_bad), 0},      {MBT_F(stAlarm.bypass_bad), 0},
        {MBT_F(stAlarm.temp_bad), 0},        {MBT_F(stAlarm.charger_fail), na},  {MBT_F(stAlarm.shut_imminent), 0},
        {MBT_F(stAlarm.outoff_as_req), na},  {MBT_F(stAlarm.upsoff_as_req), na}, {MBT_F(stAlarm.ups_output_off), na},
        {MBT_F(stAlarm.ups_sys_off), na},    {MBT_F(stAlarm.fan_fail), na},      {MBT_F(stAlarm.fuse_fail), na},
        {MBT_F(stAlarm.await_power), na},    {MBT_F(stAlarm.shut_pending), na},
    };
    // input_bad and bypass_bad appear twice because each has two source bits in different
    // registers, and either one alone must raise the alarm.
    std::vector<mbtest::BitEffect> effects = {
        {4160, 0, {{MBT_F(stAlarm.general_fault), 1}}},
        {4160, 1, {{MBT_F(stAlarm.batt_bad), 1}}},
        {4160, 2, {{MBT_F(stAlarm.output_overload), 1}}},
        {4160, 3, {{MBT_F(stAlarm.output_bad), 1}}},
        {4160, 5, {{MBT_F(stAlarm.input_bad), 1}}},
        {4161, 6, {{MBT_F(stAlarm.input_bad), 1}}},
        {4160, 6, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {4161, 13, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {4160, 7, {{MBT_F(stAlarm.temp_bad), 1}}},
        {4161, 15, {{MBT_F(stAlarm.shut_imminent), 1}}},
    };
    mbtest::sweep_bits(plugin(), 3, kAddr, 3, 4160, 4, base(), clear, effects, "delphys alarms");
}

TEST(SocomecDelphysDs, Measurements) {
    // The second copy stays untouched and serves as the reference for the comparison after the
    // parse.
    UPS_DATA_ST rec = base(), before = rec;
    // Each of the 48 registers holds its own number less 4000, so an expected value shows which
    // register it came from: 4192 holds 192 and 4239 holds 239.
    ASSERT_EQ(mbtest::parse_with(plugin(), 4, mbtest::reg_reply(kAddr, 3, mbtest::regs(4192, 48, [](int r) { return r - 4000; })),
                                 &rec),
              0);
    // Scaled fields still reveal their register: 2010 is 201 x 10 from 4201, and 229000 is 229 x
    // 1000 from 4229. The two frequencies and the battery voltage, temperature and current are not
    // in this model's kMeasure, so they check the shared part of the map.
    std::vector<Write> w = {
        {MBT_F(stOutput.load_a), 192},          {MBT_F(stOutput.load_b), 193},          {MBT_F(stOutput.load_c), 194},
        {MBT_F(stBattery.vol_remain), 196},     {MBT_F(stBypass.vol_a), 1980},          {MBT_F(stBypass.vol_b), 1990},
        {MBT_F(stBypass.vol_c), 2000},          {MBT_F(stOutput.vol_a), 2010},          {MBT_F(stOutput.vol_b), 2020},
        {MBT_F(stOutput.vol_c), 2030},          {MBT_F(stOutput.cur_a), 207},           {MBT_F(stOutput.cur_b), 208},
        {MBT_F(stOutput.cur_c), 209},           {MBT_F(stBypass.freq_f), 210},          {MBT_F(stOutput.freq_f), 211},
        {MBT_F(stBattery.vol_f), 212},          {MBT_F(stBattery.temp_f), 2140},        {MBT_F(stBattery.cur_f), 216},
        {MBT_F(stBattery.min_remain), 215},     {MBT_F(stInput.vol_a), 2250},           {MBT_F(stInput.vol_b), 2260},
        {MBT_F(stInput.vol_c), 2270},           {MBT_F(stOutput.truepower_a), 229000},  {MBT_F(stOutput.truepower_b), 230000},
        {MBT_F(stOutput.truepower_c), 231000},  {MBT_F(stInput.cur_a), na},             {MBT_F(stInput.cur_b), na},
        {MBT_F(stInput.cur_c), na},             {MBT_F(stInput.freq_a), na},            {MBT_F(stInput.truepower_a), na},
        {MBT_F(stInput.truepower_b), na},       {MBT_F(stInput.truepower_c), na},       {MBT_F(stBypass.cur_a), na},
        {MBT_F(stBypass.cur_b), na},            {MBT_F(stBypass.cur_c), na},            {MBT_F(stBypass.truepower_a), na},
        {MBT_F(stBypass.truepower_b), na},      {MBT_F(stBypass.truepower_c), na},
    };
    mbtest::expect_writes(before, rec, w, {}, "delphys measurements");
    // Largest register values: x 10 and x 1000 stay inside the word.
    UPS_DATA_ST big = base();
    // 65535 x 1000 is 65,535,000, well below the signed 32-bit limit of 2,147,483,647.
    ASSERT_EQ(mbtest::parse_with(plugin(), 4, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(48, 0xFFFF)), &big), 0);
    EXPECT_EQ(big.stOutput.truepower_c, 65535000);
    EXPECT_EQ(big.stInput.vol_a, 655350);
    // The current is read as unsigned: 0xFFFF gives 65535 and not -1.
    EXPECT_EQ(big.stBattery.cur_f, 65535);
}

TEST(SocomecDelphysDs, RejectedReplies) { socomectest::check_rejections(plugin()); }

}  // namespace
