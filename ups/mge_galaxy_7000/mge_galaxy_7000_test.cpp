// libups_mge_galaxy_7000 through dlopen.
#include "galaxy_test.h"

namespace {

using mbtest::plugin;
using mbtest::Write;
// This address opens each row of the expected poll table and is built into the replies, so the two
// must agree.
const uint8_t kAddr = 3;
const int32_t na = UPS_VALUE_NA;

// Gives a fresh record for every case, so that nothing one parse wrote can satisfy a check on the
// next.
UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

TEST(MgeGalaxy7000, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 8, "梅兰日兰", "MGE", 15, "GALAXY 7000", "GALAXY 7000");
    // A row holds address, first register, register count and expected reply length. The length is
    // 5 bytes of Modbus framing plus 2 per register: 16 registers give 37, one gives 7. Row order
    // is the poll index used below, so the status block at 64 is index 7.
    mbtest::check_poll_table(plugin(),
                             {{3, 256, 16, 37}, {3, 272, 16, 37}, {3, 288, 16, 37}, {3, 304, 16, 37}, {3, 320, 16, 37},
                              {3, 521, 1, 7}, {3, 64, 16, 37}},
                             false);
    // Besides the eleven functions, this model publishes its reply check.
    EXPECT_NE(dlsym(plugin().handle, "mge_galaxy_7000_check_buf_recv"), nullptr);
}

TEST(MgeGalaxy7000, MeasurementSteps) {
    // Each case names one poll index, its register block and what the parse must leave in the
    // record. The bypass voltages straddle two blocks: phases a and b arrive with index 2
    // (registers 286 and 287) and phase c with index 3 (register 288), so one step alone cannot
    // refresh all three.
    struct Case {
        int idx;
        uint16_t first, count;
        std::vector<Write> writes;
        std::vector<mbtest::Text> texts;
    } cases[] = {
        {1, 256, 16,
         {{MBT_F(stInput.cur_a), 560}, {MBT_F(stInput.cur_b), 570}, {MBT_F(stInput.cur_c), 580},
          {MBT_F(stBypass.cur_a), 620}, {MBT_F(stBypass.cur_b), 630}, {MBT_F(stBypass.cur_c), 640},
          {MBT_F(stOutput.cur_a), 650}, {MBT_F(stOutput.cur_b), 660}, {MBT_F(stOutput.cur_c), 670},
          {MBT_F(stBattery.cur_f), 700}, {MBT_F(stInput.num_line), 3}, {MBT_F(stOutput.num_line), 3},
          {MBT_F(stBypass.num_line), 3}, {MBT_F(stBypass.truepower_a), na}, {MBT_F(stBypass.truepower_b), na},
          {MBT_F(stBypass.truepower_c), na}, {MBT_F(stSelf.ups_type), 0}, {MBT_F(stSelf.rectifier_run), 0},
          {MBT_F(stSelf.inverter_run), 0}},
         {{MBT_F(stIdent.manufacturer), "MGE Corporation"}, {MBT_F(stIdent.model), "galaxy 7000"}}},
        {2, 272, 16,
         {{MBT_F(stInput.vol_a), 770}, {MBT_F(stInput.vol_b), 780}, {MBT_F(stInput.vol_c), 790},
          {MBT_F(stBypass.vol_a), 860}, {MBT_F(stBypass.vol_b), 870}},
         {}},
        {3, 288, 16,
         {{MBT_F(stBypass.vol_c), 880}, {MBT_F(stOutput.vol_a), 920}, {MBT_F(stOutput.vol_b), 930},
          {MBT_F(stOutput.vol_c), 940}, {MBT_F(stBattery.vol_f), 1010}},
         {}},
        {4, 304, 16,
         {{MBT_F(stOutput.truepower_a), 104000}, {MBT_F(stOutput.truepower_b), 105000},
          {MBT_F(stOutput.truepower_c), 106000}, {MBT_F(stInput.freq_a), 1180}, {MBT_F(stInput.freq_b), 1180},
          {MBT_F(stInput.freq_c), 1180}, {MBT_F(stInput.truepower_a), na}, {MBT_F(stInput.truepower_b), na},
          {MBT_F(stInput.truepower_c), na}, {MBT_F(stOutput.load_a), na}, {MBT_F(stOutput.load_b), na},
          {MBT_F(stOutput.load_c), na}},
         {}},
        {5, 320, 16,
         {{MBT_F(stBypass.freq_f), 1200}, {MBT_F(stOutput.freq_f), 1210}, {MBT_F(stBattery.min_remain), 129},
          {MBT_F(stBattery.temp_f), 1300}, {MBT_F(stBattery.vol_remain), 131}},
         {}},
        {6, 521, 1, {{MBT_F(stConfig.output_va), 321000}}, {}},
    };
    for (const Case &c : cases) {
        // The copy in before is the state that expect_writes compares the parsed record with.
        UPS_DATA_ST rec = base(), before = rec;
        // Every register carries its own number minus 200, so a value read from the wrong register
        // shows up. Register 256 holds 56 and must give cur_a 560; register 304 holds 104 and must
        // give truepower_a 104000; register 329 holds 129 and reaches min_remain unscaled.
        ASSERT_EQ(mbtest::parse_with(plugin(), c.idx,
                                     mbtest::reg_reply(kAddr, 3, mbtest::regs(c.first, c.count, [](int r) { return r - 200; })),
                                     &rec),
                  0);
        mbtest::expect_writes(before, rec, c.writes, c.texts, "index " + std::to_string(c.idx));
    }
    // The battery current register is read unsigned.
    UPS_DATA_ST rec = base();
    // 0xFF9C is 65436, which times 10 gives 654360. A signed read would have given -100 and so
    // -1000.
    ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, mbtest::regs_with(256, 16, {{270, 0xFF9C}})), &rec), 0);
    EXPECT_EQ(rec.stBattery.cur_f, 654360);
}

// Index 1 is parsed before the status reply at index 7, so the two run flags it writes rest on
// alarm and source words already in the record and lag one cycle behind.
TEST(MgeGalaxy7000, RunFlagsFromThePreviousStatus) {
    struct Case {
        // In these rows the rectifier counts as running with source 3 and the inverter with
        // on_bypass 0. The source 5 row separates the two flags, and the last row shows that
        // unavailable words give 0, not an unavailable flag.
        int32_t source, on_bypass, rectifier, inverter;
    } cases[] = {{3, 0, 1, 1}, {4, 1, 0, 0}, {5, 0, 0, 1}, {na, na, 0, 0}};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = base();
        rec.stOutput.output_source = c.source;
        rec.stAlarm.on_bypass = c.on_bypass;
        // All registers are zero, so a flag of 1 can come only from the words set in the record
        // just above.
        ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(16, 0)), &rec), 0);
        EXPECT_EQ(rec.stSelf.rectifier_run, c.rectifier) << c.source;
        EXPECT_EQ(rec.stSelf.inverter_run, c.inverter) << c.on_bypass;
    }
    // Through a whole cycle: the status reply (bypass) then the next index 1.
    UPS_DATA_ST rec = base();
    // 0x0090 sets bits 4 and 7 of register 64 together, to test which one decides the output
    // source. The battery alarm is still raised although bypass takes the source.
    ASSERT_EQ(mbtest::parse_with(plugin(), 7, mbtest::reg_reply(kAddr, 3, mbtest::regs_with(64, 16, {{64, 0x0090}})), &rec), 0);
    EXPECT_EQ(rec.stOutput.output_source, 4);  // 64.4 and 64.7 both set: bypass wins
    EXPECT_EQ(rec.stAlarm.on_batt, 1);
    // The same record must be passed again: the source and bypass words left by the status reply
    // are the input for the flags checked next.
    ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(16, 0)), &rec), 0);
    EXPECT_EQ(rec.stSelf.rectifier_run, 0);
    EXPECT_EQ(rec.stSelf.inverter_run, 0);
}

TEST(MgeGalaxy7000, StatusBits) {
    // Expected words when no status bit is set. The breaker bits 68.3, 71.11 and 70.14 count as
    // closed when set, so with all bits clear the input, output and bypass alarms are already 1
    // and the switch words read 1.
    std::vector<Write> model_clear = {
        {MBT_F(stAlarm.batt_bad), 0},        {MBT_F(stAlarm.input_bad), 1},     {MBT_F(stAlarm.output_bad), 1},
        {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stAlarm.bypass_bad), 1},    {MBT_F(stAlarm.ups_output_off), 0},
        {MBT_F(stAlarm.fan_fail), 0},        {MBT_F(stAlarm.fuse_fail), 0},     {MBT_F(stAlarm.general_fault), 0},
        {MBT_F(stAlarm.shut_imminent), na},  {MBT_F(stAlarm.test_in_prog), 0},  {MBT_F(stSelf.batt_switch), 1},
        {MBT_F(stSelf.input_switch), 1},     {MBT_F(stSelf.output_switch), 1},  {MBT_F(stSelf.bypass_switch), 1},
    };
    // Effects that do not depend on the breaker bits, so both sweeps can share them. 66.15 works
    // the other way round from the alarm bits: setting it takes batt_switch from 1 to 0.
    std::vector<mbtest::BitEffect> common = {
        {64, 13, {{MBT_F(stAlarm.batt_bad), 1}}},
        {64, 10, {{MBT_F(stAlarm.output_overload), 1}}},
        {64, 11, {{MBT_F(stAlarm.ups_output_off), 1}}},
        {64, 14, {{MBT_F(stAlarm.fan_fail), 1}}},
        {76, 5, {{MBT_F(stAlarm.fuse_fail), 1}}},
        {64, 9, {{MBT_F(stAlarm.general_fault), 1}}},
        {64, 2, {{MBT_F(stAlarm.general_fault), 1}}},
        {66, 8, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {66, 15, {{MBT_F(stSelf.batt_switch), 0}}},
    };
    auto effects = common;
    // Setting a breaker bit clears two words at once, the alarm and the switch. Bits such as 68.8
    // are not listed for this sweep because input_bad is already 1 and they cannot change it.
    effects.push_back({68, 3, {{MBT_F(stAlarm.input_bad), 0}, {MBT_F(stSelf.input_switch), 0}}});
    effects.push_back({71, 11, {{MBT_F(stAlarm.output_bad), 0}, {MBT_F(stSelf.output_switch), 0}}});
    effects.push_back({70, 14, {{MBT_F(stAlarm.bypass_bad), 0}, {MBT_F(stSelf.bypass_switch), 0}}});
    mbtest::sweep_bits(plugin(), 7, kAddr, 3, 64, 16, base(), galaxytest::status_clear(model_clear),
                       galaxytest::status_effects(effects), "galaxy 7000 status");

    // With input, output and bypass breakers closed, the other terms of those alarms show.
    std::vector<Write> closed_clear = model_clear;
    // With the three breaker bits set, their alarms and switch words start from 0, while the other
    // expected words keep their values.
    for (Write &w : closed_clear)
        if (w.off == MBT_F(stAlarm.input_bad) || w.off == MBT_F(stAlarm.output_bad) || w.off == MBT_F(stAlarm.bypass_bad) ||
            w.off == MBT_F(stSelf.input_switch) || w.off == MBT_F(stSelf.output_switch) ||
            w.off == MBT_F(stSelf.bypass_switch))
            w.value = 0;
    auto closed = common;
    // Only now can these bits be seen to act: input_bad starts at 0 and either 68.8 or 68.11 alone
    // must raise it.
    for (auto bit : {std::make_pair(68, 8), std::make_pair(68, 11)}) closed.push_back({bit.first, bit.second, {{MBT_F(stAlarm.input_bad), 1}}});
    closed.push_back({79, 1, {{MBT_F(stAlarm.output_bad), 1}}});
    for (int bit : {9, 10}) closed.push_back({70, bit, {{MBT_F(stAlarm.bypass_bad), 1}}});
    mbtest::sweep_bits(plugin(), 7, kAddr, 3, 64, 16, base(), galaxytest::status_clear(closed_clear),
                       galaxytest::status_effects(closed), "galaxy 7000 status, breakers closed",
                       {{68, 3}, {71, 11}, {70, 14}});
}

TEST(MgeGalaxy7000, RejectedReplies) {
    // Index 6 reads a single register and the others 16, so the reply must be sized to its step
    // before it is handed to the rejection checks.
    for (int idx = 1; idx <= 7; ++idx)
        mbtest::check_rejections(plugin(), idx, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(idx == 6 ? 1 : 16, 1)), base());
}

}  // namespace
