// libups_kstar_ep25: the family suite plus the EP25 decode.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "binpoll_suite.h"

const BINPOLL_EXPECT_ST g_stBinpollExpect = {UPS_PLUGIN_PATH, 3, 5, "科士达", "Kstar", "EP25", 101, true};

using binpolltest::Reply;

namespace {

const int NA = UPS_VALUE_NA;
// A field that still holds this word after a parse was not written. That differs from NA, which is
// stored on purpose for a value the unit does not report.
const int32_t SENT = upstest::kSentinelWord;

int parse(const Reply &r, UPS_DATA_ST *rec) { return binpolltest::plugin().parse_exact(1, r.bytes(), rec); }

// Baseline of a healthy unit, with rectifier and inverter running and no alarm raised. It is built
// anew on each call, and a later write to a position replaces the earlier one, so a test can
// change single bytes without touching the next case.
Reply measured() {
    Reply r(0x11);
    // Positions 35 to 37 carry the input voltages as shares of the rated one: 26 times 23 gives
    // the 598 expected below, 100 gives 2300 and 0 gives 0.
    r.le16(2, 3250).le16(4, 12).le16(6, 300).set(8, 90).set(35, 26).set(36, 100).set(37, 0);
    r.set(38, 100).set(39, 0).set(40, 255);
    r.le16(41, 500).le16(43, 272).le16(45, 12).set(47, 0).set(48, 25);
    r.le16(51, 220).le16(53, 221).le16(55, 222).le16(57, 501);
    r.set(59, 230).set(60, 231).set(61, 232).set(62, 40).set(63, 41).set(64, 42).le16(68, 499);
    return r;
}

TEST(KstarEp25, Measurements) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    UPS_DATA_ST rec = binpolltest::record_for(0x11);
    ASSERT_EQ(parse(measured(), &rec), 0);
    EXPECT_STREQ(rec.stIdent.soft_ver, "V12");
    EXPECT_STREQ(rec.stIdent.model, "EP25");
    EXPECT_STREQ(rec.stIdent.manufacturer, "Kstar");
    EXPECT_EQ(rec.stIdent.ident_name[0], 0x5A);
    EXPECT_EQ(rec.stConfig.output_va, 25000);
    EXPECT_EQ(rec.stConfig.output_power, SENT);
    EXPECT_EQ(rec.stConfig.low_batt_time, 0);
    EXPECT_EQ(rec.stConfig.audible_status, 0);
    EXPECT_EQ(rec.stConfig.low_transfer_vol, 175);
    EXPECT_EQ(rec.stConfig.high_transfer_vol, 300);
    EXPECT_EQ(rec.stConfig.input_vol, 220);
    EXPECT_EQ(rec.stConfig.input_freq, 500);
    const UPS_BATTERY_ST &b = rec.stBattery;
    EXPECT_EQ(b.min_remain, 300);
    EXPECT_EQ(b.vol_remain, 90);
    EXPECT_EQ(b.vol_f, 2720);
    EXPECT_EQ(b.cur_f, 12);
    EXPECT_EQ(b.temp_f, 250);
    const UPS_INPUT_ST &in = rec.stInput;
    EXPECT_EQ(in.vol_a, 598);
    EXPECT_EQ(in.vol_b, 2300);
    EXPECT_EQ(in.vol_c, 0);
    EXPECT_EQ(in.cur_a, 370);
    EXPECT_EQ(in.cur_b, 0);
    // Input currents are the rated current times the percentage over ten, in whole numbers: 37 *
    // 100 / 10 = 370 for phase a and 37 * 255 / 10 = 943 here, so a byte above 100 is not capped.
    EXPECT_EQ(in.cur_c, 37 * 255 / 10);
    EXPECT_EQ(in.freq_b, 500);
    EXPECT_EQ(in.truepower_a, NA);
    const UPS_OUTPUT_ST &o = rec.stOutput;
    EXPECT_EQ(o.vol_b, 2310);
    EXPECT_EQ(o.load_b, 41);
    EXPECT_EQ(o.freq_f, 499);
    EXPECT_EQ(o.cur_b, NA);
    EXPECT_EQ(rec.stBypass.vol_c, 2220);
    EXPECT_EQ(rec.stBypass.freq_f, 501);
    EXPECT_EQ(rec.stBypass.truepower_a, NA);
    EXPECT_EQ(in.num_line, 3);
    EXPECT_EQ(o.num_line, 3);
    EXPECT_EQ(rec.stBypass.num_line, 3);
    const UPS_ALARM_ST &a = rec.stAlarm;
    for (int v : {a.upsoff_as_req, a.fan_fail, a.outoff_as_req, a.charger_fail, a.ups_sys_off, a.fuse_fail,
                  a.diag_test_fail, a.await_power, a.shut_pending})
        EXPECT_EQ(v, NA);
    const UPS_SELF_ST &s = rec.stSelf;
    for (int v : {s.batt_float, s.batt_switch, s.input_switch, s.output_switch, s.bypass_switch, s.ups_type})
        EXPECT_EQ(v, NA);
    EXPECT_EQ(s.rectifier_run, 1);
    EXPECT_EQ(s.inverter_run, 1);
    EXPECT_EQ(s.batt_charge, 0);
    EXPECT_EQ(o.output_source, 3);
    EXPECT_EQ(b.status_f, 2);
}

// The model code below 3000 wraps in 16 bits as the unit's firmware reports it.
TEST(KstarEp25, RatedPowerFromModelCode) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // The model number is (code - 3000) / 10, cut toward zero and then kept in 16 bits. 2995 gives
    // -5 / 10 = 0, so nothing wraps, while 2990 gives -1, which becomes 65535. The apparent power
    // is that number times 1000, and the rated current is the power over 660: 25000 / 660 = 37,
    // and 65535000 / 660 = 99295.
    struct Case {
        uint16_t code;
        const char *model;
        int va, cur_a;
    } cases[] = {
        {3250, "EP25", 25000, 370},
        {3000, "EP0", 0, 0},
        {2995, "EP0", 0, 0},
        {2990, "EP65535", 65535000, 99295 * 100 / 10},
        {65535, "EP6253", 6253000, 9474 * 100 / 10},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(measured().le16(2, c.code), &rec), 0) << c.code;
        EXPECT_STREQ(rec.stIdent.model, c.model) << c.code;
        EXPECT_EQ(rec.stConfig.output_va, c.va) << c.code;
        EXPECT_EQ(rec.stInput.cur_a, c.cur_a) << c.code;
    }
}

TEST(KstarEp25, BatteryCurrentScale) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // Of these three, only 1 at position 47 multiplies the raw 12 by ten. 2 behaves like 0, so the
    // byte is not just tested for being nonzero.
    const int cases[][2] = {{0, 12}, {1, 120}, {2, 12}};
    for (const auto &c : cases) {
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(measured().set(47, static_cast<uint8_t>(c[0])), &rec), 0);
        EXPECT_EQ(rec.stBattery.cur_f, c[1]) << c[0];
    }
}

// One write to the reply. The value replaces the whole byte, so two flags of the same byte need
// one entry with both bits set.
struct Bit {
    int byte;
    uint8_t value;
};

#define ALARM(f) offsetof(UPS_DATA_ST, stAlarm.f)

TEST(KstarEp25, StatusRules) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // Compared in full for every case, so a row also proves that its bytes raise no other alarm of
    // this list.
    const size_t rule_fields[] = {ALARM(batt_bad),  ALARM(on_batt),         ALARM(low_batt),     ALARM(depleted_batt),
                                  ALARM(temp_bad),  ALARM(input_bad),       ALARM(output_bad),   ALARM(output_overload),
                                  ALARM(on_bypass), ALARM(bypass_bad),      ALARM(ups_output_off), ALARM(general_fault),
                                  ALARM(shut_imminent), ALARM(test_in_prog)};
    // on_batt needs bit 0x08 at 31 and the value 1 at 47, and bit 0x02 at 24 cancels it.
    // general_fault needs a high enough value at 32, where 4 is enough and 3 is not, together with
    // one of the low five bits at 33; 0x20 there does not count, nor does 200 at 32 without such a
    // bit.
    struct Case {
        std::vector<Bit> bits;
        std::vector<size_t> set;
    } cases[] = {
        {{{20, 0x80}}, {ALARM(batt_bad)}},
        {{{20, 0x10}}, {ALARM(depleted_batt)}},
        {{{31, 0x10}}, {ALARM(low_batt)}},
        {{{34, 0x01}}, {ALARM(temp_bad)}},
        {{{31, 0x08}}, {ALARM(input_bad)}},
        {{{31, 0x08}, {47, 1}}, {ALARM(input_bad), ALARM(on_batt)}},
        {{{31, 0x08}, {47, 1}, {24, 0x02}}, {ALARM(input_bad)}},
        {{{47, 1}}, {}},
        {{{34, 0x40}}, {ALARM(output_bad)}},
        {{{31, 0x80}}, {ALARM(output_overload)}},
        {{{24, 0x04}}, {ALARM(on_bypass)}},
        {{{31, 0x04}}, {ALARM(bypass_bad)}},
        {{{34, 0x04}}, {ALARM(ups_output_off)}},
        {{{34, 0x08}}, {ALARM(shut_imminent)}},
        {{{82, 0x02}}, {ALARM(test_in_prog)}},
        {{{32, 4}, {33, 0x01}}, {ALARM(general_fault)}},
        {{{32, 4}, {33, 0x10}}, {ALARM(general_fault)}},
        {{{32, 3}, {33, 0x1F}}, {}},
        {{{32, 4}, {33, 0x20}}, {}},
        {{{32, 200}}, {}},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        Reply r = measured();
        for (const Bit &b : cases[k].bits) r.set(b.byte, b.value);
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(r, &rec), 0) << k;
        for (size_t f : rule_fields) {
            int32_t v;
            memcpy(&v, reinterpret_cast<const char *>(&rec) + f, sizeof v);
            bool want = false;
            // A field outside the set must be exactly 0, so an alarm that was never written fails
            // as well.
            for (size_t s : cases[k].set) want = want || s == f;
            EXPECT_EQ(v, want ? 1 : 0) << "case " << k << " field " << f;
        }
    }
}

TEST(KstarEp25, DerivedStatus) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // Bypass beats battery for the source: row one meets both conditions and gives 4. Low beats
    // depleted for the battery status: both bits give 3, depleted alone gives 4. The inverter
    // keeps running on battery but not on bypass, and batt_charge is 1 in both battery rows.
    struct Case {
        std::vector<Bit> bits;
        int source, status_f, rectifier, inverter, charge;
    } cases[] = {
        {{{24, 0x04}, {47, 1}, {31, 0x08}}, 4, 2, 0, 0, 1},
        {{{47, 1}, {31, 0x08}}, 5, 2, 0, 1, 1},
        {{{31, 0x10}, {20, 0x10}}, 3, 3, 1, 1, 0},
        {{{20, 0x10}}, 3, 4, 1, 1, 0},
        {{}, 3, 2, 1, 1, 0},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        Reply r = measured();
        for (const Bit &b : cases[k].bits) r.set(b.byte, b.value);
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(r, &rec), 0) << k;
        EXPECT_EQ(rec.stOutput.output_source, cases[k].source) << k;
        EXPECT_EQ(rec.stBattery.status_f, cases[k].status_f) << k;
        EXPECT_EQ(rec.stSelf.rectifier_run, cases[k].rectifier) << k;
        EXPECT_EQ(rec.stSelf.inverter_run, cases[k].inverter) << k;
        EXPECT_EQ(rec.stSelf.batt_charge, cases[k].charge) << k;
    }
}

}  // namespace
