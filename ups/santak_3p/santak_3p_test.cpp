// libups_santak_3p as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

using upstest::PluginApi;

namespace {

const int NA = UPS_VALUE_NA;
// Marks fields that the parser must leave alone, for instance those that belong to the other of
// the two replies.
const int32_t SENT = upstest::kSentinelWord;

using upstest::plugin;

// One piece of text and the long-form position where it starts.
struct Field {
    int pos;
    std::string text;
};

// The reply as positions of the long form: "(" at 0, blanks elsewhere, fields placed.
std::string image(const std::vector<Field> &fields) {
    // 120 characters is one more than the longest valid reply, so that an over-long one can be cut
    // from the same image.
    std::string s(120, ' ');
    s[0] = '(';
    // Each replacement has the length of its text, so the image keeps its size and positions do
    // not move. Where fields overlap, the later one wins.
    for (const Field &f : fields) s.replace(static_cast<size_t>(f.pos), f.text.size(), f.text);
    return s;
}

// Cuts the image to len bytes and overwrites the last with CR, so len counts the CR and may not
// exceed the 120 of the image.
std::vector<uint8_t> long_form(const std::string &img, size_t len) {
    std::vector<uint8_t> r(img.begin(), img.begin() + static_cast<long>(len));
    r.back() = '\r';
    return r;
}

// Short form: no "(", byte k is position k + 1.
std::vector<uint8_t> short_form(std::string img, char mark) {
    // Position 46 becomes byte 45 of the short reply, where the parser looks for the mark. The
    // image is taken by value, so the caller's copy can still serve for the long form.
    img[46] = mark;
    std::vector<uint8_t> r(img.begin() + 1, img.begin() + 80);
    r.back() = '\r';
    return r;
}

// The "03" at 91 is the failed-test code, so the long form also exercises diag_test_fail. Position
// 46, between the first two loads, stays blank as the short form requires.
const std::vector<Field> kQ2Fields = {
    {1, "220.1"}, {7, "221.2"},  {13, "222.3"}, {25, "230.0"}, {31, "231.0"}, {37, "232.0"},
    {43, "045"},  {47, "050"},   {51, "055"},   {55, "50.1"},  {60, "272.4"}, {66, "-5.5"},
    {71, "0000000"}, {80, "123"}, {87, "095"},  {91, "03"},
};

// The new status goes in last and therefore overwrites the "0000000" of the base list when image
// places the fields in order.
std::vector<Field> with_status(std::vector<Field> f, const char *status) {
    f.push_back({71, status});
    return f;
}

// The third current is negative on purpose, to show what the unsigned conversion stores for it.
const std::vector<Field> kWaFields = {
    {1, "2.500"}, {7, "3.250"}, {13, "0.001"}, {49, "010.5"}, {55, "011.0"}, {61, "-01.0"}, {71, "0000000"},
};

int parse(int idx, const std::vector<uint8_t> &r, UPS_DATA_ST *rec) { return plugin().parse_exact(idx, r, rec); }

TEST(Santak3p, Getters) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {4, "山特", "Santak", 21, "3C3", "3C3"});
    // The two requests alternate: 1 leads to 2, and 2 or anything above it leads back to 1.
    const int next[][2] = {{0, 1}, {1, 2}, {2, 1}, {3, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    EXPECT_EQ(p.span_ms(2), 0);
    char buf[8];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(Santak3p, Requests) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    EXPECT_EQ(p.request(1), "Q2\r");
    EXPECT_EQ(p.request(2), "WA\r");
    for (int idx : {0, 3, -1}) EXPECT_EQ(p.request(idx), "") << idx;
    for (int idx = 0; idx <= 3; ++idx) EXPECT_EQ(p.expect_len(idx), 0);
    // The buffer is larger than the size passed in, so a write past that size would show at index
    // 2. With size 2 the request does not fit: the first byte is cleared and 0 is returned.
    std::vector<uint8_t> buf(4, 0xAA);
    EXPECT_EQ(p.poll_cmd(1, buf.data(), 2, nullptr), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[2], 0xAA);
    // Three bytes are enough, so no room for a terminating zero is demanded.
    EXPECT_EQ(p.poll_cmd(1, buf.data(), 3, nullptr), 3);
}

TEST(Santak3p, RejectedRepliesWriteNothing) {
    ASSERT_TRUE(plugin().loaded());
    const std::string q2 = image(kQ2Fields), wa = image(kWaFields);
    // Right length, wrong opening character, so it fails on the "(" check alone.
    std::vector<uint8_t> no_paren = long_form(q2, 119);
    no_paren[0] = ' ';
    // Lengths one off from a valid one, each request's long length given to the other index, each
    // short reply with a wrong mark, and indices 0 and 3, which have no parser. The single "(" has
    // a valid opening but no valid length; in its one-byte buffer a look at the short mark would
    // read out of bounds.
    struct Case {
        int idx;
        std::vector<uint8_t> reply;
    } cases[] = {
        {1, long_form(q2, 118)},      {1, long_form(q2, 120)},   {1, no_paren},
        {1, short_form(q2, 'x')},     {1, long_form(q2, 81)},    {1, long_form(q2, 80)},
        {2, long_form(wa, 80)},       {2, long_form(wa, 82)},    {2, short_form(wa, ' ')},
        {2, long_form(wa, 119)},      {3, long_form(q2, 119)},   {0, long_form(wa, 81)},
        {1, std::vector<uint8_t>(1, '(')},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        // The copy is taken before the call, because the check compares the record with its
        // earlier state.
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        EXPECT_EQ(parse(cases[k].idx, cases[k].reply, &rec), 3) << k;
        EXPECT_TRUE(upstest::record_unchanged(rec, before)) << k;
    }
}

TEST(Santak3p, Q2LongAndShortForms) {
    ASSERT_TRUE(plugin().loaded());
    const std::string img = image(kQ2Fields);
    // Both forms are cut from one image, so they must give the same values except for the fields
    // that lie past the end of the short form.
    for (bool is_long : {true, false}) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(1, is_long ? long_form(img, 119) : short_form(img, ' '), &rec), 0) << is_long;
        const UPS_INPUT_ST &in = rec.stInput;
        EXPECT_EQ(in.vol_a, 2201);
        EXPECT_EQ(in.vol_b, 2212);
        EXPECT_EQ(in.vol_c, 2223);
        EXPECT_EQ(in.freq_a, 501);
        EXPECT_EQ(in.freq_c, 501);
        for (int v : {in.cur_a, in.cur_b, in.cur_c, in.truepower_a, in.truepower_b, in.truepower_c}) EXPECT_EQ(v, NA);
        const UPS_OUTPUT_ST &o = rec.stOutput;
        EXPECT_EQ(o.vol_a, 2300);
        EXPECT_EQ(o.vol_c, 2320);
        // The reply's one frequency goes to input and bypass; the output gets none.
        EXPECT_EQ(o.freq_f, NA);
        EXPECT_EQ(o.load_a, 45);
        EXPECT_EQ(o.load_b, 50);
        EXPECT_EQ(o.load_c, 55);
        EXPECT_EQ(o.output_source, 3);
        EXPECT_EQ(o.cur_a, SENT);  // WA's
        EXPECT_EQ(rec.stBypass.vol_a, NA);
        EXPECT_EQ(rec.stBypass.freq_f, 501);
        const UPS_BATTERY_ST &b = rec.stBattery;
        // Positions 87 and 80 exist in the long reply only, so the short one has to yield not
        // available rather than 0.
        EXPECT_EQ(b.vol_remain, is_long ? 95 : NA);
        EXPECT_EQ(b.min_remain, is_long ? 123 : NA);
        EXPECT_EQ(b.vol_f, 2724);
        EXPECT_EQ(b.cur_f, NA);
        EXPECT_EQ(b.status_f, 2);
        EXPECT_EQ(b.temp_f, -55);
        const UPS_ALARM_ST &a = rec.stAlarm;
        EXPECT_EQ(a.diag_test_fail, is_long ? 1 : 0);
        EXPECT_EQ(a.batt_bad, NA);
        // santak_q2 assigns none of these itself; they arrive through santak_fill_fixed, the other
        // place that receives the record.
        for (int v : {a.depleted_batt, a.temp_bad, a.output_bad, a.output_overload, a.bypass_bad, a.outoff_as_req,
                      a.upsoff_as_req, a.charger_fail, a.ups_output_off, a.ups_sys_off, a.fan_fail, a.fuse_fail,
                      a.await_power, a.shut_imminent})
            EXPECT_EQ(v, NA);
        EXPECT_EQ(a.comm_lost, SENT);
        const UPS_SELF_ST &s = rec.stSelf;
        // ups_type and batt_charge are 0 because their status characters are "0"; the rest are
        // constants and would be 0 for any status.
        for (int v : {s.rectifier_run, s.inverter_run, s.batt_float, s.batt_switch, s.input_switch, s.output_switch,
                      s.bypass_switch, s.ups_type, s.batt_charge})
            EXPECT_EQ(v, 0);
        EXPECT_STREQ(rec.stIdent.manufacturer, "SANTAK");
        EXPECT_STREQ(rec.stIdent.model, "3C3 EX UPS");
        const UPS_CONFIG_ST &c = rec.stConfig;
        // The nominal voltage is in whole volts, unlike the measured 2201, whereas the nominal
        // frequency is in tenths like the measured 501.
        EXPECT_EQ(c.input_vol, 220);
        EXPECT_EQ(c.output_vol, 220);
        EXPECT_EQ(c.input_freq, 500);
        EXPECT_EQ(c.output_freq, 500);
        for (int v : {c.output_va, c.output_power, c.low_batt_time, c.audible_status, c.low_transfer_vol,
                      c.high_transfer_vol})
            EXPECT_EQ(v, 0);
        EXPECT_EQ(c.rated_vol, SENT);
        EXPECT_EQ(in.num_line, 3);
        EXPECT_EQ(o.num_line, 3);
        EXPECT_EQ(rec.stBypass.num_line, 3);
    }
}

// Status characters 71 to 77: utility fail, battery low, bypass, failed, type, test, shutdown.
TEST(Santak3p, Q2StatusCharacters) {
    ASSERT_TRUE(plugin().loaded());
    // The first two rows differ only in utility failure: it moves the source from 4 to 5 and turns
    // the bypass voltages into NA, although on_bypass stays 1. The last row has bypass and a test
    // together, so the source is 4 and the voltages are copied while on_batt is 1.
    struct Case {
        const char *status;
        int source, bypass_vol, on_batt, input_bad, low_batt, status_f, on_bypass, fault, type, test, shut;
    } cases[] = {
        {"0010000", 4, 2300, 0, 0, 0, 2, 1, 0, 0, 0, 0},
        {"1010000", 5, NA, 1, 1, 0, 2, 1, 0, 0, 0, 0},
        {"0000010", 5, NA, 1, 0, 0, 2, 0, 0, 0, 1, 0},
        {"0100000", 3, NA, 0, 0, 1, 3, 0, 0, 0, 0, 0},
        {"0001101", 3, NA, 0, 0, 0, 2, 0, 1, 1, 0, 1},
        {"0111111", 4, 2300, 1, 0, 1, 3, 1, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(1, long_form(image(with_status(kQ2Fields, c.status)), 119), &rec), 0);
        EXPECT_EQ(rec.stOutput.output_source, c.source) << c.status;
        EXPECT_EQ(rec.stBypass.vol_a, c.bypass_vol) << c.status;
        // Phase c follows phase a: either both are copied from the output, here 232.0, or both are
        // NA.
        EXPECT_EQ(rec.stBypass.vol_c, c.bypass_vol == NA ? NA : 2320) << c.status;
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt) << c.status;
        EXPECT_EQ(rec.stSelf.batt_charge, c.on_batt) << c.status;
        EXPECT_EQ(rec.stAlarm.input_bad, c.input_bad) << c.status;
        EXPECT_EQ(rec.stAlarm.low_batt, c.low_batt) << c.status;
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << c.status;
        EXPECT_EQ(rec.stAlarm.on_bypass, c.on_bypass) << c.status;
        EXPECT_EQ(rec.stAlarm.general_fault, c.fault) << c.status;
        EXPECT_EQ(rec.stSelf.ups_type, c.type) << c.status;
        EXPECT_EQ(rec.stAlarm.test_in_prog, c.test) << c.status;
        EXPECT_EQ(rec.stAlarm.shut_pending, c.shut) << c.status;
    }
}

TEST(Santak3p, WaLongAndShortForms) {
    ASSERT_TRUE(plugin().loaded());
    const std::string img = image(kWaFields);
    for (bool is_long : {true, false}) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(2, is_long ? long_form(img, 81) : short_form(img, '.'), &rec), 0);
        const UPS_OUTPUT_ST &o = rec.stOutput;
        EXPECT_EQ(o.truepower_a, 2500);
        EXPECT_EQ(o.truepower_b, 3250);
        // 0.001 x 1000 is the smallest step the power field can express.
        EXPECT_EQ(o.truepower_c, 1);
        EXPECT_EQ(o.cur_a, 105);
        EXPECT_EQ(o.cur_b, 110);
        // "-01.0" is stored as 0: the currents use the conversion that does not keep a sign.
        EXPECT_EQ(o.cur_c, 0);
        EXPECT_EQ(o.output_source, 3);
        // The voltages come from Q2, so a WA reply must not disturb them.
        EXPECT_EQ(o.vol_a, SENT);
        EXPECT_EQ(rec.stBypass.cur_a, NA);
        EXPECT_EQ(rec.stBypass.truepower_c, NA);
        EXPECT_EQ(rec.stIdent.manufacturer[0], 0x5A);  // Q2 writes the texts, not WA
        EXPECT_EQ(rec.stAlarm.batt_bad, SENT);
    }
    // bypass_copy is 1 where the bypass figures must equal the output's: bypass set and utility
    // present. A test alongside, as in "0010010", does not prevent the copy but does set on_batt.
    struct Case {
        const char *status;
        int source, bypass_copy, on_batt;
    } cases[] = {{"1010000", 5, 0, 1}, {"0010000", 4, 1, 0}, {"0000010", 5, 0, 1}, {"0010010", 4, 1, 1}};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(2, long_form(image(with_status(kWaFields, c.status)), 81), &rec), 0);
        EXPECT_EQ(rec.stOutput.output_source, c.source) << c.status;
        // 105 is the output's "010.5" in tenths, seen again on the bypass side.
        EXPECT_EQ(rec.stBypass.cur_a, c.bypass_copy ? 105 : NA) << c.status;
        EXPECT_EQ(rec.stBypass.truepower_b, c.bypass_copy ? 3250 : NA) << c.status;
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt) << c.status;
        EXPECT_EQ(rec.stSelf.batt_charge, c.on_batt) << c.status;
    }
}

}  // namespace
