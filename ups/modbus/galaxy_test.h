// Expectations that the tests of the Galaxy plug-ins share: the measurement block of
// registers 256 to 335 and the status bits that all four status maps read alike.
#ifndef GALAXY_TEST_H
#define GALAXY_TEST_H

#include "modbus_plugin_testkit.h"

namespace galaxytest {

using mbtest::BitEffect;
using mbtest::Write;

// Effects of the same bit from two lists, joined.
inline std::vector<BitEffect> merge(std::vector<BitEffect> a, const std::vector<BitEffect> &b) {
    // The parameter a is a copy, so the caller's list stays as it was. A model entry for register
    // 64 bit 4 adds its changes to the shared entry of that bit; one for a bit that a lacks is
    // appended whole.
    for (const BitEffect &e : b) {
        bool joined = false;
        for (BitEffect &x : a)
            if (x.addr == e.addr && x.bit == e.bit) {
                x.changes.insert(x.changes.end(), e.changes.begin(), e.changes.end());
                joined = true;
            }
        // Appended entries are searched too, so two entries of b for the same new bit still end up
        // as one.
        if (!joined) a.push_back(e);
    }
    return a;
}

// The model argument adds what a plug-in's own status table writes when every bit is clear. No
// shared bit is inverted here, unlike in the Comet map, so on_bypass is 0 and output_source falls
// through to 3.
inline std::vector<Write> status_clear(std::vector<Write> model) {
    const int32_t na = UPS_VALUE_NA;
    std::vector<Write> w = {
        {MBT_F(stAlarm.on_batt), 0},        {MBT_F(stAlarm.low_batt), 0},       {MBT_F(stAlarm.depleted_batt), 0},
        {MBT_F(stAlarm.temp_bad), 0},       {MBT_F(stAlarm.on_bypass), 0},      {MBT_F(stAlarm.charger_fail), 0},
        {MBT_F(stAlarm.diag_test_fail), 0}, {MBT_F(stSelf.batt_charge), 0},     {MBT_F(stSelf.batt_float), 0},
        {MBT_F(stAlarm.outoff_as_req), na}, {MBT_F(stAlarm.upsoff_as_req), na}, {MBT_F(stAlarm.ups_sys_off), na},
        {MBT_F(stAlarm.await_power), na},   {MBT_F(stAlarm.shut_pending), na},  {MBT_F(stBattery.status_f), 2},
        {MBT_F(stOutput.output_source), 3},
    };
    w.insert(w.end(), model.begin(), model.end());
    return w;
}

// Changes are relative to status_clear and include the derived fields: bit 5 of register 64 moves
// status_f from 2 to 3, and bit 7 moves output_source from 3 to 4. The lists are merged because a
// plug-in may read a shared bit for a field of its own, and one entry must then carry all effects
// of that bit.
inline std::vector<BitEffect> status_effects(const std::vector<BitEffect> &model) {
    return merge(
        {
            {64, 4, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}, {MBT_F(stOutput.output_source), 5}}},
            {64, 5, {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stBattery.status_f), 3}}},
            {64, 6, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
            {64, 7, {{MBT_F(stAlarm.on_bypass), 1}, {MBT_F(stOutput.output_source), 4}}},
            {66, 10, {{MBT_F(stAlarm.temp_bad), 1}}},
            {66, 2, {{MBT_F(stAlarm.diag_test_fail), 1}}},
            {73, 0, {{MBT_F(stAlarm.charger_fail), 1}}},
            {73, 3, {{MBT_F(stSelf.batt_float), 1}}},
        },
        model);
}

// The measurement reply with register r holding r - 200, as 5000, 3000 and PW store it.
inline std::vector<Write> measure_writes(int bypass_first) {
    const int32_t na = UPS_VALUE_NA;
    // bypass_first is the register of the phase a bypass voltage, with b and c in the next two. If
    // it were 286, the registers would hold 86, 87 and 88, and the fields 860, 870 and 880.
    int32_t b = (bypass_first - 200) * 10;
    // Scales differ by field: register 273 holds 73 and is stored as 73000, 318 holds 118 and
    // gives 1180 three times, and 329 and 331 are stored as they are, 129 and 131.
    return {
        {MBT_F(stInput.cur_a), 560},        {MBT_F(stInput.cur_b), 570},         {MBT_F(stInput.cur_c), 580},
        {MBT_F(stBypass.cur_a), 620},       {MBT_F(stBypass.cur_b), 630},        {MBT_F(stBypass.cur_c), 640},
        {MBT_F(stOutput.cur_a), 650},       {MBT_F(stOutput.cur_b), 660},        {MBT_F(stOutput.cur_c), 670},
        {MBT_F(stBattery.cur_f), 700},      {MBT_F(stConfig.output_power), 73000},
        {MBT_F(stInput.vol_a), 770},        {MBT_F(stInput.vol_b), 780},         {MBT_F(stInput.vol_c), 790},
        {MBT_F(stBypass.vol_a), b},         {MBT_F(stBypass.vol_b), b + 10},     {MBT_F(stBypass.vol_c), b + 20},
        {MBT_F(stOutput.vol_a), 920},       {MBT_F(stOutput.vol_b), 930},        {MBT_F(stOutput.vol_c), 940},
        {MBT_F(stBattery.vol_f), 1010},     {MBT_F(stInput.freq_a), 1180},       {MBT_F(stInput.freq_b), 1180},
        {MBT_F(stInput.freq_c), 1180},      {MBT_F(stBypass.freq_f), 1200},      {MBT_F(stOutput.freq_f), 1210},
        {MBT_F(stBattery.min_remain), 129}, {MBT_F(stBattery.temp_f), 1300},     {MBT_F(stBattery.vol_remain), 131},
        // 650 x 920 / 100, 660 x 930 / 100, 670 x 940 / 100
        {MBT_F(stOutput.truepower_a), 5980}, {MBT_F(stOutput.truepower_b), 6138}, {MBT_F(stOutput.truepower_c), 6298},
        {MBT_F(stInput.truepower_a), na},   {MBT_F(stInput.truepower_b), na},    {MBT_F(stInput.truepower_c), na},
        {MBT_F(stBypass.truepower_a), na},  {MBT_F(stBypass.truepower_b), na},   {MBT_F(stBypass.truepower_c), na},
        {MBT_F(stOutput.load_a), na},       {MBT_F(stOutput.load_b), na},        {MBT_F(stOutput.load_c), na},
        {MBT_F(stInput.num_line), 3},       {MBT_F(stOutput.num_line), 3},       {MBT_F(stBypass.num_line), 3},
        {MBT_F(stSelf.ups_type), 0},
    };
}

// The measurement block: every field, the real power from the stored current and voltage,
// the battery current's magnitude, and a product beyond the word range capped.
template <typename P>
void check_measure(P &p, int bypass_first, const std::string &maker, const std::string &model,
                   std::vector<Write> extra = {}) {
    const uint8_t addr = 3;
    UPS_DATA_ST rec = mbtest::record_at(addr);
    UPS_DATA_ST before = rec;
    // Each of the 80 registers gets its own value, so a field fed from a neighbouring register
    // shows a wrong number.
    ASSERT_EQ(mbtest::parse_with(p, 1, mbtest::reg_reply(addr, 3, mbtest::regs(256, 80, [](int r) { return r - 200; })), &rec), 0);
    std::vector<Write> w = measure_writes(bypass_first);
    // The extra list covers fields that the plug-in's own table writes in this step beyond the
    // shared ones.
    w.insert(w.end(), extra.begin(), extra.end());
    mbtest::expect_writes(before, rec, w, {{MBT_F(stIdent.manufacturer), maker}, {MBT_F(stIdent.model), model}}, model);

    // Raw words for registers 265, 292 and 270, then the expected phase a power and battery
    // current. The third case checks that zero current gives a power of 0, not na, and that
    // 0x7FFF, the largest positive word, passes unchanged before the x 10.
    struct Case {
        uint16_t cur, vol, batt;
        int32_t power, batt_cur;
    } cases[] = {
        {100, 230, 0xFF9C, 23000, 1000},          // 1000 x 2300 / 100; |-100| x 10
        {65535, 65535, 0x8000, INT32_MAX, 327680}, // 655350 x 655350 / 100 capped; |-32768| x 10
        {0, 65535, 0x7FFF, 0, 327670},
    };
    for (const Case &c : cases) {
        // A new record for each case, so that no result can be left over from the case before.
        UPS_DATA_ST r = mbtest::sentinel_record();
        auto regs = mbtest::regs_with(256, 80, {{265, c.cur}, {292, c.vol}, {270, c.batt}});
        ASSERT_EQ(mbtest::parse_with(p, 1, mbtest::reg_reply(addr, 3, regs), &r), 0);
        // The 16-bit word is promoted to int before the multiplication, so 65535 gives 655350
        // rather than a wrapped value.
        EXPECT_EQ(r.stOutput.cur_a, c.cur * 10);
        EXPECT_EQ(r.stOutput.vol_a, c.vol * 10);
        EXPECT_EQ(r.stOutput.truepower_a, c.power) << c.cur << " x " << c.vol;
        EXPECT_EQ(r.stBattery.cur_f, c.batt_cur) << c.batt;
    }
}

}  // namespace galaxytest

#endif
