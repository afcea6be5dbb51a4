// libups_zorla_tq33m: the family suite plus the TQ33-M decode.
#include <gtest/gtest.h>
#include <string.h>

#include "binpoll_suite.h"

// What the family suite expects of this plugin. The names and the 30 repeat g_stUpsModel, and the
// 100 equals kSummedBytes in the plugin source.
const BINPOLL_EXPECT_ST g_stBinpollExpect = {UPS_PLUGIN_PATH, 1, 30, "佐拉", "Zorla", "TQ33-M", 100, false};

using binpolltest::Reply;

namespace {

const int NA = UPS_VALUE_NA;
// A field that still holds this word after a parse was never written, which tells "left alone"
// apart from both 0 and NA.
const int32_t SENT = upstest::kSentinelWord;

// Goes through the loaded plugin with command index 1, the one index tq_parse_recv accepts; 0
// means the reply was taken.
int parse(const Reply &r, UPS_DATA_ST *rec) { return binpolltest::plugin().parse_exact(1, r.bytes(), rec); }

// Baseline reply that raises no alarm. The other tests change single bytes of it, so whatever then
// differs in the record comes from that change.
Reply measured() {
    Reply r(0x11);
    // 26 is chosen for byte 35 because its scaling leaves a remainder, which shows the truncation;
    // 100 divides evenly and 0 covers a dead phase.
    r.set(4, 3).set(5, 1).le16(6, 300).set(8, 90).set(35, 26).set(36, 100).set(37, 0);
    // Battery voltage and current are big-endian while the words around them are little-endian, so
    // a mixed-up byte order changes the expected numbers.
    r.le16(41, 500).be16(43, 2720).be16(45, 12).set(47, 0).set(48, 25);
    // Each phase gets its own value, so that swapped phases or neighbouring offsets fail the test.
    r.le16(51, 220).le16(53, 221).le16(55, 222).le16(57, 501);
    r.set(59, 230).set(60, 231).set(61, 232).set(62, 40).set(63, 41).set(64, 42).le16(68, 499);
    return r;
}

TEST(ZorlaTq33m, Measurements) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // The record is made with the same 0x11 as the reply, and the device name is set before
    // parsing because the identity is copied from it.
    UPS_DATA_ST rec = binpolltest::record_for(0x11);
    strcpy(rec.stManager.dev_name, "UPS room 1");
    ASSERT_EQ(parse(measured(), &rec), 0);
    EXPECT_STREQ(rec.stIdent.soft_ver, "V01.03");
    EXPECT_STREQ(rec.stIdent.model, "TQ33-M");
    EXPECT_STREQ(rec.stIdent.manufacturer, "ZORLA");
    EXPECT_STREQ(rec.stIdent.ident_name, "UPS room 1");
    const UPS_BATTERY_ST &b = rec.stBattery;
    EXPECT_EQ(b.min_remain, 300);
    EXPECT_EQ(b.vol_remain, 90);
    EXPECT_EQ(b.vol_f, 2720);
    // Byte 47 is 0 in the baseline, so the raw 12 is multiplied by ten.
    EXPECT_EQ(b.cur_f, 120);
    EXPECT_EQ(b.temp_f, 250);
    EXPECT_EQ(b.status_f, 2);
    const UPS_INPUT_ST &in = rec.stInput;
    // 26 * 230 / 100 is cut to 59 before the last step, hence 590 rather than 598.
    EXPECT_EQ(in.vol_a, 590);
    EXPECT_EQ(in.vol_b, 2300);
    EXPECT_EQ(in.vol_c, 0);
    for (int v : {in.cur_a, in.cur_b, in.cur_c, in.truepower_a, in.truepower_b, in.truepower_c}) EXPECT_EQ(v, NA);
    EXPECT_EQ(in.freq_a, 500);
    // The reply carries one input frequency word, at byte 41, and phases A and C both show it.
    EXPECT_EQ(in.freq_c, 500);
    const UPS_OUTPUT_ST &o = rec.stOutput;
    EXPECT_EQ(o.vol_a, 2300);
    EXPECT_EQ(o.vol_c, 2320);
    EXPECT_EQ(o.load_a, 40);
    EXPECT_EQ(o.load_c, 42);
    // Input, output and bypass frequencies are 500, 499 and 501, close but different, so that
    // taking the wrong word is noticed.
    EXPECT_EQ(o.freq_f, 499);
    for (int v : {o.cur_a, o.cur_c, o.truepower_a, o.truepower_c}) EXPECT_EQ(v, NA);
    // With no alarm raised the source falls through to its default, 3.
    EXPECT_EQ(o.output_source, 3);
    const UPS_BYPASS_ST &bp = rec.stBypass;
    EXPECT_EQ(bp.vol_a, 2200);
    EXPECT_EQ(bp.vol_b, 2210);
    EXPECT_EQ(bp.vol_c, 2220);
    EXPECT_EQ(bp.freq_f, 501);
    for (int v : {bp.cur_a, bp.cur_c, bp.truepower_a, bp.truepower_c}) EXPECT_EQ(v, NA);
    // Phase counts and unit-status words are not this protocol's.
    EXPECT_EQ(in.num_line, SENT);
    EXPECT_EQ(o.num_line, SENT);
    EXPECT_EQ(bp.num_line, SENT);
    EXPECT_EQ(rec.stSelf.rectifier_run, SENT);
    EXPECT_EQ(rec.stSelf.batt_charge, SENT);
    const UPS_CONFIG_ST &c = rec.stConfig;
    EXPECT_EQ(c.input_vol, 220);
    EXPECT_EQ(c.output_freq, 500);
    for (int v : {c.output_va, c.output_power, c.low_batt_time, c.audible_status, c.low_transfer_vol,
                  c.high_transfer_vol})
        EXPECT_EQ(v, NA);
    const UPS_ALARM_ST &a = rec.stAlarm;
    // These ten are the alarms in the plugin's not-reported list; they must read NA, since a 0
    // would claim that the condition had been checked.
    for (int v : {a.depleted_batt, a.shut_imminent, a.test_in_prog, a.outoff_as_req, a.charger_fail, a.ups_sys_off,
                  a.fuse_fail, a.diag_test_fail, a.await_power, a.shut_pending})
        EXPECT_EQ(v, NA);
    // One field for each of the thirteen rules. A rule that does not match still has to write its
    // 0.
    for (int v : {a.batt_bad, a.on_batt, a.low_batt, a.temp_bad, a.input_bad, a.output_bad, a.output_overload,
                  a.on_bypass, a.bypass_bad, a.upsoff_as_req, a.ups_output_off, a.fan_fail, a.general_fault})
        EXPECT_EQ(v, 0);
}

TEST(ZorlaTq33m, BatteryCurrentScale) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // Pairs of byte 47 and the expected current. The value 2 separates two readings of that byte:
    // the scale asks whether it is nonzero, while on_batt asks for exactly 1.
    const int cases[][2] = {{0, 120}, {1, 12}, {2, 12}};
    for (const auto &c : cases) {
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(measured().set(47, static_cast<uint8_t>(c[0])), &rec), 0);
        EXPECT_EQ(rec.stBattery.cur_f, c[1]) << c[0];
        EXPECT_EQ(rec.stAlarm.on_batt, c[0] == 1 ? 1 : 0);
    }
}

TEST(ZorlaTq33m, IdentNameFollowsDeviceName) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    UPS_DATA_ST rec = binpolltest::record_for(0x11);
    // Filling all 64 bytes leaves no terminator, so the copy has to stop by itself after 63
    // characters.
    memset(rec.stManager.dev_name, 'N', sizeof rec.stManager.dev_name);  // unterminated
    ASSERT_EQ(parse(measured(), &rec), 0);
    EXPECT_EQ(std::string(rec.stIdent.ident_name), std::string(63, 'N'));
    memset(rec.stManager.dev_name, 0, sizeof rec.stManager.dev_name);
    strcpy(rec.stManager.dev_name, "short");
    // Parses into the same record again, so the old run of N must be cleared and not just
    // overwritten at its start.
    ASSERT_EQ(parse(measured(), &rec), 0);
    // Nine bytes are compared, the five letters and four zeros, because a string comparison would
    // stop at the first zero and miss leftovers.
    EXPECT_EQ(memcmp(rec.stIdent.ident_name, "short\0\0\0\0", 9), 0);
}

// A whole byte value to place in the reply, and the record offset of the alarm it concerns. The
// value replaces the byte; it is not OR-ed in.
struct Bit {
    int byte;
    uint8_t value;
    size_t field;
};

#define ALARM(f) offsetof(UPS_DATA_ST, stAlarm.f)

// One condition of each rule at a time: that word alone becomes 1.
TEST(ZorlaTq33m, StatusRules) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    // on_bypass is left out because its one condition, 0x10 in byte 33, raises output_overload too
    // and so cannot stand alone; DerivedStatus covers it. on_batt is here only to show that it
    // stays 0.
    const size_t rule_fields[] = {ALARM(batt_bad),       ALARM(on_batt),         ALARM(low_batt),
                                  ALARM(temp_bad),       ALARM(input_bad),       ALARM(output_bad),
                                  ALARM(output_overload), ALARM(bypass_bad),     ALARM(upsoff_as_req),
                                  ALARM(ups_output_off), ALARM(fan_fail),        ALARM(general_fault)};
    // Values avoid bits shared with another rule. Byte 22 uses 4, which is above 3 without the
    // 0x02 of ups_output_off; byte 20 uses 0x30, which is 48 and so below the batt_bad limit of
    // 64; byte 30 uses 2, which leaves the temp_bad bit clear.
    const Bit cases[] = {
        {20, 64, ALARM(batt_bad)},        {31, 0x10, ALARM(low_batt)},       {19, 0x10, ALARM(temp_bad)},
        {26, 0x10, ALARM(temp_bad)},      {29, 0x80, ALARM(temp_bad)},       {30, 0x01, ALARM(temp_bad)},
        {25, 0x01, ALARM(input_bad)},     {26, 0x08, ALARM(input_bad)},      {31, 0x20, ALARM(input_bad)},
        {34, 0x02, ALARM(input_bad)},     {22, 4, ALARM(output_bad)},        {34, 0x40, ALARM(output_bad)},
        {21, 0x40, ALARM(output_overload)}, {31, 0x80, ALARM(output_overload)}, {23, 0x02, ALARM(bypass_bad)},
        {24, 0x20, ALARM(bypass_bad)},    {31, 0x01, ALARM(bypass_bad)},     {32, 0x02, ALARM(bypass_bad)},
        {19, 0x40, ALARM(upsoff_as_req)}, {34, 0x10, ALARM(upsoff_as_req)},  {22, 0x02, ALARM(ups_output_off)},
        {34, 0x04, ALARM(ups_output_off)}, {34, 0x01, ALARM(fan_fail)},      {27, 1, ALARM(general_fault)},
        {28, 0x80, ALARM(general_fault)}, {30, 2, ALARM(general_fault)},     {32, 4, ALARM(general_fault)},
        {19, 0x20, ALARM(general_fault)}, {20, 0x30, ALARM(general_fault)},  {21, 0x80, ALARM(general_fault)},
        {24, 0x40, ALARM(general_fault)}, {26, 0x80, ALARM(general_fault)},  {29, 0x20, ALARM(general_fault)},
        {33, 0x08, ALARM(general_fault)},
    };
    for (const Bit &c : cases) {
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(measured().set(c.byte, c.value), &rec), 0);
        for (size_t f : rule_fields) {
            int32_t v;
            // The field is known only by its offset, so its word is copied out of the record as
            // raw bytes.
            memcpy(&v, reinterpret_cast<const char *>(&rec) + f, sizeof v);
            EXPECT_EQ(v, f == c.field ? 1 : 0) << "byte " << c.byte << " value " << int(c.value) << " field " << f;
        }
    }
    // Just below a threshold the word stays 0 (other bits of the same byte may count elsewhere).
    const Bit quiet[] = {{20, 63, ALARM(batt_bad)},      {22, 3, ALARM(output_bad)},
                         {30, 1, ALARM(general_fault)},  {32, 3, ALARM(general_fault)},
                         {21, 0x07, ALARM(output_overload)}, {47, 2, ALARM(on_batt)}};
    // Only the named field is checked here, as some of these values raise other alarms: 63 in byte
    // 20 sets general_fault, and 3 in byte 22 sets ups_output_off.
    for (const Bit &c : quiet) {
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(measured().set(c.byte, c.value), &rec), 0);
        int32_t v;
        memcpy(&v, reinterpret_cast<const char *>(&rec) + c.field, sizeof v);
        EXPECT_EQ(v, 0) << "byte " << c.byte << " value " << int(c.value);
    }
}

// Checks the fields worked out from alarms, with two causes set at once where precedence matters:
// bypass beats battery (4), and battery beats bad input (5). Low battery alone moves status_f to 3
// and leaves the source at 3.
TEST(ZorlaTq33m, DerivedStatus) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    struct Case {
        std::vector<Bit> bits;
        int source, status_f, on_bypass;
    } cases[] = {
        {{{33, 0x10, 0}, {47, 1, 0}}, 4, 2, 1},  // bypass wins; 33.4 is also an overload
        {{{47, 1, 0}, {25, 1, 0}}, 5, 2, 0},
        {{{25, 1, 0}}, 1, 2, 0},
        {{{31, 0x10, 0}}, 3, 3, 0},
        {{}, 3, 2, 0},
    };
    for (const Case &c : cases) {
        Reply r = measured();
        // Only byte and value are used from each entry; the field offset is a filler 0 in this
        // table.
        for (const Bit &b : c.bits) r.set(b.byte, b.value);
        UPS_DATA_ST rec = binpolltest::record_for(0x11);
        ASSERT_EQ(parse(r, &rec), 0);
        EXPECT_EQ(rec.stOutput.output_source, c.source);
        EXPECT_EQ(rec.stBattery.status_f, c.status_f);
        EXPECT_EQ(rec.stAlarm.on_bypass, c.on_bypass);
        // The bypass bit must also count as an overload, so both results of that one bit are
        // confirmed together.
        if (c.on_bypass) {
            EXPECT_EQ(rec.stAlarm.output_overload, 1);
        }
    }
}

}  // namespace
