// Expectations that the tests of the two Comet plug-ins share.
#ifndef COMET_TEST_H
#define COMET_TEST_H

#include "modbus_plugin_testkit.h"

namespace comettest {

using mbtest::Write;
const uint8_t kAddr = 4;
const int32_t na = UPS_VALUE_NA;

inline UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

// A plug-in must place the shared steps at poll indexes 3 to 5. temp_bad is the value expected
// when no coil is set, passed in because the shared map leaves that alarm to the plug-in. A failed
// ASSERT_EQ leaves this function at once, so the checks after it don't run.
template <typename P>
void check_shared_steps(P &p, int32_t temp_bad) {
    UPS_DATA_ST rec = base(), before = rec;
    // Four different values for registers 192 to 195 show which register each field took: 499 sits
    // at 194 and 501 at 195, while 1 and 2 must reach no field.
    ASSERT_EQ(mbtest::parse_with(p, 3, mbtest::reg_reply(kAddr, 3, {1, 2, 499, 501}), &rec), 0);
    mbtest::expect_writes(before, rec, {{MBT_F(stOutput.freq_f), 501}, {MBT_F(stBypass.freq_f), 499}}, {}, "frequencies");
    // Back to the untouched record, or the frequencies just stored would count as battery changes.
    rec = before;
    // 208 holds 4080, stored as 40800, and 210 holds 35. The 7 and the 9s sit in registers that no
    // entry reads, so the other three battery fields must still be na.
    ASSERT_EQ(mbtest::parse_with(p, 4, mbtest::reg_reply(kAddr, 3, {4080, 7, 35, 9, 9}), &rec), 0);
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stBattery.vol_f), 40800}, {MBT_F(stBattery.min_remain), 35},
                           {MBT_F(stBattery.vol_remain), na}, {MBT_F(stBattery.cur_f), na}, {MBT_F(stBattery.temp_f), na}},
                          {}, "battery");

    // With no coil set the inverted terms hold: on_bypass and rectifier_run are 1, and on_bypass
    // in turn makes output_source 4.
    std::vector<Write> clear = {
        {MBT_F(stAlarm.input_bad), 0},      {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stAlarm.charger_fail), 0},
        {MBT_F(stAlarm.test_in_prog), 0},   {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stSelf.inverter_run), 0},
        {MBT_F(stAlarm.output_bad), 0},     {MBT_F(stAlarm.on_bypass), 1},      {MBT_F(stAlarm.bypass_bad), 0},
        {MBT_F(stAlarm.ups_output_off), 0}, {MBT_F(stAlarm.general_fault), 0},  {MBT_F(stAlarm.low_batt), 0},
        {MBT_F(stAlarm.shut_imminent), 0},  {MBT_F(stAlarm.depleted_batt), 0},  {MBT_F(stAlarm.on_batt), 0},
        {MBT_F(stSelf.batt_charge), 0},     {MBT_F(stSelf.rectifier_run), 1},   {MBT_F(stBattery.status_f), 2},
        {MBT_F(stOutput.output_source), 4}, {MBT_F(stAlarm.outoff_as_req), na}, {MBT_F(stAlarm.upsoff_as_req), na},
        {MBT_F(stAlarm.ups_sys_off), na},   {MBT_F(stAlarm.fan_fail), na},      {MBT_F(stAlarm.fuse_fail), na},
        {MBT_F(stAlarm.diag_test_fail), na}, {MBT_F(stAlarm.await_power), na},  {MBT_F(stAlarm.shut_pending), na},
        {MBT_F(stAlarm.temp_bad), temp_bad},
    };
    // Entries list just the fields that differ from the clear list. 1128 sets on_batt yet leaves
    // output_source at 4, because bypass is tested first and 1091 is still clear.
    std::vector<mbtest::BitEffect> effects = {
        {1024, -1, {{MBT_F(stAlarm.input_bad), 1}, {MBT_F(stSelf.rectifier_run), 0}}},
        {1107, -1, {{MBT_F(stAlarm.input_bad), 1}, {MBT_F(stSelf.rectifier_run), 0}}},
        {1056, -1, {{MBT_F(stAlarm.batt_bad), 1}}},
        {1058, -1, {{MBT_F(stAlarm.charger_fail), 1}}},
        {1060, -1, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {1076, -1, {{MBT_F(stAlarm.output_overload), 1}}},
        {1077, -1, {{MBT_F(stSelf.inverter_run), 1}}},
        {1079, -1, {{MBT_F(stAlarm.output_bad), 1}}},
        {1091, -1, {{MBT_F(stAlarm.on_bypass), 0}, {MBT_F(stOutput.output_source), 3}}},
        {1104, -1, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {1105, -1, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {1108, -1, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {1109, -1, {{MBT_F(stAlarm.bypass_bad), 1}, {MBT_F(stAlarm.ups_output_off), 1}}},
        {1121, -1, {{MBT_F(stAlarm.general_fault), 1}}},
        {1123, -1, {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stAlarm.shut_imminent), 1}, {MBT_F(stBattery.status_f), 3}}},
        {1124, -1, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {1128, -1, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}}},
    };
    mbtest::sweep_bits(p, 5, kAddr, 1, 1024, 112, base(), clear, effects, "comet status");
    // Inverter output (1091 set) on battery.
    UPS_DATA_ST r = base();
    // 1091 set gives on_bypass 0, so the decoder goes on to on_batt, which 1128 sets, and picks 5.
    // No single coil can produce this value.
    ASSERT_EQ(mbtest::parse_with(p, 5, mbtest::bit_reply(kAddr, 1, 1024, 112, {1091, 1128}), &r), 0);
    EXPECT_EQ(r.stOutput.output_source, 5);

    // One reply per poll index, in order, sized to that step's request: 26 registers, then 3, 4
    // and 5, then 112 coils in 14 bytes.
    const mbtest::Bytes good[] = {
        mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(26, 1)), mbtest::reg_reply(kAddr, 3, {1, 2, 3}),
        mbtest::reg_reply(kAddr, 3, {1, 2, 3, 4}), mbtest::reg_reply(kAddr, 3, {1, 2, 3, 4, 5}),
        mbtest::bit_reply(kAddr, 1, 1024, 112, {1091})};
    for (int idx = 1; idx <= 5; ++idx) mbtest::check_rejections(p, idx, good[idx - 1], base());
}

}  // namespace comettest

#endif
