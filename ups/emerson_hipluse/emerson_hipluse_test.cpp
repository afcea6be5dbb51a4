// libups_emerson_hipluse through dlopen.
#include "modbus_plugin_testkit.h"

namespace {

using mbtest::plugin;
using mbtest::Write;
// The base record and the built replies share this address, so a parse is never refused over a
// mismatch.
const uint8_t kAddr = 9;
const int32_t na = UPS_VALUE_NA;

// Each call yields a new record, so values parsed in one case can't carry over into the next.
UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

TEST(EmersonHipulse, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 2, "艾默生", "Emerson", 10, "HIPLUSE", "HIPLUSE");
    // Each row holds function, first register, register count and reply length. A Modbus RTU read
    // reply has two bytes per register plus five for address, function, byte count and CRC: 6
    // registers give 17, 29 give 63 and 8 give 21.
    mbtest::check_poll_table(plugin(), {{3, 40030, 6, 17}, {3, 40040, 29, 63}, {3, 40001, 8, 21}}, false);
    char buf[8];
    // All the model's steps are reads, and a control request is expected to yield 0.
    EXPECT_EQ(plugin().ctrl_cmd(9, 0, 0, buf, 8, 0), 0);
}

TEST(EmersonHipulse, AlarmAndSwitchBits) {
    // Expected record for a reply with all bits 0. The two run flags are 1 here because their bits
    // are inverted, and with no alarm the derived fields settle at battery status 2 and output
    // source 3.
    std::vector<Write> clear = {
        {MBT_F(stAlarm.bypass_bad), 0},     {MBT_F(stAlarm.output_bad), 0},      {MBT_F(stAlarm.input_bad), 0},
        {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stSelf.batt_switch), 0},      {MBT_F(stSelf.bypass_switch), 0},
        {MBT_F(stSelf.output_switch), 0},   {MBT_F(stSelf.input_switch), 0},     {MBT_F(stAlarm.fan_fail), 0},
        {MBT_F(stAlarm.on_bypass), 0},      {MBT_F(stAlarm.temp_bad), 0},        {MBT_F(stSelf.rectifier_run), 1},
        {MBT_F(stSelf.inverter_run), 1},    {MBT_F(stAlarm.fuse_fail), 0},       {MBT_F(stAlarm.test_in_prog), 0},
        {MBT_F(stAlarm.diag_test_fail), 0}, {MBT_F(stAlarm.on_batt), 0},         {MBT_F(stSelf.batt_charge), 0},
        {MBT_F(stAlarm.depleted_batt), 0},  {MBT_F(stAlarm.ups_output_off), 0},  {MBT_F(stAlarm.ups_sys_off), 0},
        {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stAlarm.low_batt), 0},       {MBT_F(stBattery.status_f), 2},
        {MBT_F(stOutput.output_source), 3}, {MBT_F(stAlarm.outoff_as_req), na},  {MBT_F(stAlarm.upsoff_as_req), na},
        {MBT_F(stAlarm.charger_fail), na},  {MBT_F(stAlarm.general_fault), na},  {MBT_F(stAlarm.await_power), na},
        {MBT_F(stAlarm.shut_pending), na},  {MBT_F(stAlarm.shut_imminent), na},  {MBT_F(stSelf.ups_type), 0},
    };
    // These alarms have several source bits each, so their expected write is named once and reused
    // in the rows below.
    const Write bypass_bad = {MBT_F(stAlarm.bypass_bad), 1}, output_bad = {MBT_F(stAlarm.output_bad), 1},
                input_bad = {MBT_F(stAlarm.input_bad), 1}, temp_bad = {MBT_F(stAlarm.temp_bad), 1},
                fuse_fail = {MBT_F(stAlarm.fuse_fail), 1};
    // Each row gives a register, a bit and the values that differ from the clear list when that
    // bit is set. Derived fields must be listed too: 40031 bit 2 raises on_bypass and also moves
    // output_source from 3 to 4. A new bit in kAlarm needs a row here.
    std::vector<mbtest::BitEffect> effects = {
        {40030, 2, {bypass_bad, {MBT_F(stSelf.bypass_switch), 1}}},
        {40030, 10, {bypass_bad}},
        {40030, 13, {bypass_bad}},
        {40030, 15, {bypass_bad}},
        {40030, 3, {output_bad, {MBT_F(stSelf.output_switch), 1}}},
        {40032, 9, {output_bad}},
        {40032, 11, {output_bad}},
        {40030, 4, {input_bad, {MBT_F(stSelf.input_switch), 1}}},
        {40030, 14, {input_bad}},
        {40030, 5, {{MBT_F(stAlarm.batt_bad), 1}, {MBT_F(stSelf.batt_switch), 1}}},
        {40030, 8, {{MBT_F(stAlarm.fan_fail), 1}}},
        {40031, 2, {{MBT_F(stAlarm.on_bypass), 1}, {MBT_F(stOutput.output_source), 4}}},
        {40031, 3, {temp_bad}},
        {40031, 8, {temp_bad}},
        {40032, 2, {temp_bad}},
        {40031, 4, {{MBT_F(stSelf.rectifier_run), 0}}},
        {40031, 14, {{MBT_F(stSelf.inverter_run), 0}}},
        {40031, 9, {fuse_fail}},
        {40032, 6, {fuse_fail}},
        {40033, 9, {fuse_fail}},
        {40033, 2, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {40033, 3, {{MBT_F(stAlarm.diag_test_fail), 1}}},
        {40033, 4, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}, {MBT_F(stOutput.output_source), 5}}},
        // The unit has no low-battery state: depleted is the only one it reports.
        {40033, 5, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {40033, 13, {{MBT_F(stAlarm.ups_output_off), 1}}},
        {40033, 15, {{MBT_F(stAlarm.ups_sys_off), 1}}},
        {40034, 2, {{MBT_F(stAlarm.output_overload), 1}}},
    };
    // The first 1 is the step index, counted from 1; the 3 is the function code, followed by the
    // step's first register and count.
    mbtest::sweep_bits(plugin(), 1, kAddr, 3, 40030, 6, base(), clear, effects, "hipulse alarms");
    // Every bit set: low_batt still 0, bypass wins over battery.
    UPS_DATA_ST rec = base();
    ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(6, 0xFFFF)), &rec), 0);
    EXPECT_EQ(rec.stAlarm.low_batt, 0);
    EXPECT_EQ(rec.stBattery.status_f, 4);
    // Both on_bypass (source 4) and on_batt (source 5) are set by this reply, so the result shows
    // which one has priority.
    EXPECT_EQ(rec.stOutput.output_source, 4);
}

TEST(EmersonHipulse, Measurements) {
    UPS_DATA_ST rec = base(), before = rec;
    // Each register carries its own number less 40000, so an expected value reveals where it was
    // read: 40043 holds 43 and gives 430 after scaling by 10. A row pointing at the wrong register
    // therefore fails.
    ASSERT_EQ(mbtest::parse_with(plugin(), 2,
                                 mbtest::reg_reply(kAddr, 3, mbtest::regs(40040, 29, [](int r) { return r - 40000; })), &rec),
              0);
    std::vector<Write> w = {
        {MBT_F(stOutput.vol_a), 430},         {MBT_F(stOutput.vol_b), 440},         {MBT_F(stOutput.vol_c), 450},
        {MBT_F(stOutput.cur_a), 460},         {MBT_F(stOutput.cur_b), 470},         {MBT_F(stOutput.cur_c), 480},
        {MBT_F(stBypass.freq_f), 53},         {MBT_F(stOutput.freq_f), 54},         {MBT_F(stBypass.vol_a), 550},
        {MBT_F(stBypass.vol_b), 560},         {MBT_F(stBypass.vol_c), 570},         {MBT_F(stBattery.vol_f), 580},
        {MBT_F(stBattery.cur_f), 590},        {MBT_F(stOutput.truepower_a), 60000}, {MBT_F(stOutput.truepower_b), 61000},
        {MBT_F(stOutput.truepower_c), 62000}, {MBT_F(stOutput.load_a), 63},         {MBT_F(stOutput.load_b), 64},
        {MBT_F(stOutput.load_c), 65},         {MBT_F(stBattery.vol_remain), 66},    {MBT_F(stBattery.min_remain), 67},
        {MBT_F(stBattery.temp_f), 68},        {MBT_F(stInput.num_line), 3},         {MBT_F(stOutput.num_line), 3},
        {MBT_F(stBypass.num_line), 3},
    };
    // Steps of 4 bytes visit the 32-bit members from vol_a through truepower_c, both included.
    // This matches the times(12) row in kData and relies on the same member order.
    for (size_t off = MBT_F(stInput.vol_a); off <= MBT_F(stInput.truepower_c); off += 4) w.push_back({off, na});
    for (size_t off = MBT_F(stBypass.cur_a); off <= MBT_F(stBypass.truepower_c); off += 4) w.push_back({off, na});
    // The copy taken before parsing is the reference for what changed; text fields go in a list of
    // their own.
    mbtest::expect_writes(before, rec, w,
                          {{MBT_F(stIdent.manufacturer), "Emerson Network"}, {MBT_F(stIdent.model), "HIPULSE"}},
                          "hipulse measurements");

    // Battery current: magnitude of the signed register, in tenths.
    const struct {
        // Read as signed 16-bit, 0xFF9C is -100, so the magnitude 100 times 10 gives 1000, the
        // same as for 0x0064. 0x8000 is the edge case: its magnitude 32768 doesn't fit in 16
        // signed bits, so the sign must be dropped in a wider type to reach 327680.
        uint16_t raw;
        int32_t cur;
    } cases[] = {{0xFF9C, 1000}, {0x0064, 1000}, {0x8000, 327680}, {0x7FFF, 327670}, {0, 0}};
    for (const auto &c : cases) {
        UPS_DATA_ST r = base();
        auto regs = mbtest::regs_with(40040, 29, {{40059, c.raw}});
        ASSERT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr, 3, regs), &r), 0);
        EXPECT_EQ(r.stBattery.cur_f, c.cur) << std::hex << c.raw;
    }
}

TEST(EmersonHipulse, RatedPowerAndFloatCharge) {
    const struct {
        // word7 goes into 40007. 0x0010 sets bit 4 alone and 0xFFEF sets all the others, so
        // neighbouring bits are shown to have no effect. A va of 65535 proves the register is read
        // as unsigned, and 65535000 still fits in int32_t.
        uint16_t va, word7;
        int32_t output_va, batt_float;
    } cases[] = {{80, 0x0010, 80000, 1}, {65535, 0xFFEF, 65535000, 0}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        UPS_DATA_ST rec = base(), before = rec;
        auto regs = mbtest::regs_with(40001, 8, {{40001, c.va}, {40007, c.word7}});
        ASSERT_EQ(mbtest::parse_with(plugin(), 3, mbtest::reg_reply(kAddr, 3, regs), &rec), 0);
        // The fixed ratings are expected in every case, even when the rated power register is 0.
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stConfig.output_va), c.output_va}, {MBT_F(stSelf.batt_float), c.batt_float},
                               {MBT_F(stConfig.input_vol), 380}, {MBT_F(stConfig.output_vol), 220},
                               {MBT_F(stConfig.input_freq), 500}, {MBT_F(stConfig.output_freq), 500}},
                              {}, "hipulse ratings");
    }
}

TEST(EmersonHipulse, RejectedReplies) {
    // Register counts of the three steps in order; they must match kSteps. Step indexes start at
    // 1, hence idx - 1.
    const uint16_t counts[] = {6, 29, 8};
    for (int idx = 1; idx <= 3; ++idx)
        mbtest::check_rejections(plugin(), idx, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(counts[idx - 1], 0x5555)),
                                 base());
    UPS_DATA_ST rec = base(), before = rec;
    // 0 and 4 lie just outside the valid steps 1 to 3. The reply has the shape of step 1, so it is
    // the index that brings the return value 3.
    for (int idx : {0, 4})
        EXPECT_EQ(mbtest::parse_with(plugin(), idx, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(6, 0)), &rec), 3);
    // A refused parse must leave the whole record as it was, byte for byte.
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
}

}  // namespace
