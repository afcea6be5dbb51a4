// libups_socomec_digys through dlopen.
#include "socomec_test.h"

namespace {

using namespace socomectest;
using mbtest::plugin;

// Ids and names are repeated as literals rather than taken from the plug-in, so a changed entry in
// g_stUpsModel has to be changed here as well.
TEST(SocomecDigys, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 10, "索克曼先控", "SOCOMEC SICON", 24, "DIGYS", "DIGYS");
    socomectest::check_poll_table(plugin());
}

// The expected line count of 1 is the constant from kIdent, so it does not depend on what a reply
// contains.
TEST(SocomecDigys, IdentityAndRatings) {
    check_ident(plugin(), "DIGYS", 1);
    check_rating(plugin());
}

// Runs against step 2. The expected values cover the words set straight from a bit and the two
// derived from them, status_f and output_source.
TEST(SocomecDigys, StatusBits) {
    // Expected words when no status bit is set. The two derived words are not zero at rest:
    // status_f is 2 and output_source is 3.
    std::vector<Write> clear = {
        {MBT_F(stAlarm.on_batt), 0},     {MBT_F(stSelf.batt_charge), 0},    {MBT_F(stAlarm.on_bypass), 0},
        {MBT_F(stAlarm.low_batt), 0},    {MBT_F(stAlarm.depleted_batt), 0}, {MBT_F(stAlarm.diag_test_fail), 0},
        {MBT_F(stSelf.rectifier_run), 0}, {MBT_F(stSelf.inverter_run), 0},  {MBT_F(stBattery.status_f), 2},
        {MBT_F(stOutput.output_source), 3},
    };
    // An entry names only the words that depart from the clear list. Bit 13 of 4128 moves three of
    // them, among them output_source from 3 to 5, while bit 6 moves diag_test_fail alone.
    std::vector<mbtest::BitEffect> effects = {
        {4128, 13, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}, {MBT_F(stOutput.output_source), 5}}},
        {4128, 12, {{MBT_F(stAlarm.on_bypass), 1}, {MBT_F(stOutput.output_source), 4}}},
        {4128, 7, {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stBattery.status_f), 3}}},
        {4129, 8, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {4128, 6, {{MBT_F(stAlarm.diag_test_fail), 1}}},
        {4128, 10, {{MBT_F(stSelf.rectifier_run), 1}}},
        {4128, 9, {{MBT_F(stSelf.inverter_run), 1}}},
    };
    // test_in_prog is not among the writes: Digys does not report it.
    mbtest::sweep_bits(plugin(), 2, kAddr, 3, 4128, 4, base(), clear, effects, "digys status");
}

// Runs against step 3, whose bits are independent flags: no word here is derived from another,
// unlike in the status reply.
TEST(SocomecDigys, AlarmBits) {
    // The words expected as na have no bit on this model. Only shut_imminent is marked so in
    // kAlarm itself; the others, from outoff_as_req on, come from the shared Socomec steps.
    std::vector<Write> clear = {
        {MBT_F(stAlarm.general_fault), 0},   {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stAlarm.output_overload), 0},
        {MBT_F(stAlarm.output_bad), 0},      {MBT_F(stAlarm.input_bad), 0},      {MBT_F(stAlarm.bypass_bad), 0},
        {MBT_F(stAlarm.temp_bad), 0},        {MBT_F(stAlarm.charger_fail), 0},   {MBT_F(stAlarm.shut_imminent), na},
        {MBT_F(stAlarm.outoff_as_req), na},  {MBT_F(stAlarm.upsoff_as_req), na}, {MBT_F(stAlarm.ups_output_off), na},
        {MBT_F(stAlarm.ups_sys_off), na},    {MBT_F(stAlarm.fan_fail), na},      {MBT_F(stAlarm.fuse_fail), na},
        {MBT_F(stAlarm.await_power), na},    {MBT_F(stAlarm.shut_pending), na},
    };
    // bypass_bad appears twice, once for each of its two bits, which shows that either one raises
    // it without the other.
    std::vector<mbtest::BitEffect> effects = {
        {4160, 8, {{MBT_F(stAlarm.general_fault), 1}}},
        {4160, 9, {{MBT_F(stAlarm.batt_bad), 1}}},
        {4160, 10, {{MBT_F(stAlarm.output_overload), 1}}},
        {4160, 11, {{MBT_F(stAlarm.output_bad), 1}}},
        {4160, 13, {{MBT_F(stAlarm.input_bad), 1}}},
        {4160, 14, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {4161, 5, {{MBT_F(stAlarm.bypass_bad), 1}}},
        {4160, 15, {{MBT_F(stAlarm.temp_bad), 1}}},
        {4160, 2, {{MBT_F(stAlarm.charger_fail), 1}}},
    };
    mbtest::sweep_bits(plugin(), 3, kAddr, 3, 4160, 4, base(), clear, effects, "digys alarms");
}

// Each register is filled with its own number minus 4000, so a value in the record tells which
// register it came from: 201 in the output's vol_a can only be register 4201. An entry reading a
// neighbouring register would show at once.
TEST(SocomecDigys, Measurements) {
    // The declarators are initialised in order, so before is a copy of the record as it was ahead
    // of the parse.
    UPS_DATA_ST rec = base(), before = rec;
    // The reply holds 48 registers, 4192 to 4239, with the values 192 to 239. ASSERT ends the test
    // on a rejected reply, as the comparison below would then say nothing about the field map.
    ASSERT_EQ(mbtest::parse_with(plugin(), 4, mbtest::reg_reply(kAddr, 3, mbtest::regs(4192, 48, [](int r) { return r - 4000; })),
                                 &rec),
              0);
    // Most readings arrive unscaled, but temp_f is expected as ten times its register: 4214 holds
    // 214 and gives 2140. Words that kMeasure does not name, such as freq_f and the input
    // currents, are filled by the shared steps.
    std::vector<Write> w = {
        {MBT_F(stOutput.load_a), 192},       {MBT_F(stBattery.vol_remain), na},  {MBT_F(stBypass.vol_a), 198},
        {MBT_F(stBypass.vol_b), 199},        {MBT_F(stBypass.vol_c), 200},       {MBT_F(stOutput.vol_a), 201},
        {MBT_F(stOutput.cur_a), na},         {MBT_F(stBypass.freq_f), 210},      {MBT_F(stOutput.freq_f), 211},
        {MBT_F(stBattery.vol_f), 212},       {MBT_F(stBattery.temp_f), 2140},    {MBT_F(stBattery.cur_f), 216},
        {MBT_F(stBattery.min_remain), na},   {MBT_F(stInput.vol_a), na},         {MBT_F(stInput.vol_b), na},
        {MBT_F(stInput.vol_c), na},          {MBT_F(stOutput.truepower_a), na},  {MBT_F(stInput.cur_a), na},
        {MBT_F(stInput.cur_b), na},          {MBT_F(stInput.cur_c), na},         {MBT_F(stInput.freq_a), na},
        {MBT_F(stInput.freq_b), na},         {MBT_F(stInput.freq_c), na},        {MBT_F(stInput.truepower_a), na},
        {MBT_F(stInput.truepower_b), na},    {MBT_F(stInput.truepower_c), na},   {MBT_F(stBypass.cur_a), na},
        {MBT_F(stBypass.cur_b), na},         {MBT_F(stBypass.cur_c), na},        {MBT_F(stBypass.truepower_a), na},
        {MBT_F(stBypass.truepower_b), na},   {MBT_F(stBypass.truepower_c), na},
    };
    mbtest::expect_writes(before, rec, w, {}, "digys measurements");
}

TEST(SocomecDigys, RejectedReplies) { socomectest::check_rejections(plugin()); }

}  // namespace
