// libups_kstar_epower as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "telecom_test_frames.h"
#include "ups_data.h"
#include "ups_plugin_loader.h"

using telecomtest::byte;
using telecomtest::Field;
using telecomtest::flt;
using telecomtest::frame;
using telecomtest::reply;
using upstest::PluginApi;

namespace {

const int NA = UPS_VALUE_NA;

// Entry 0 is a filler, so that the index equals the step number. The others hold the command, the
// INFO text and the full reply length, and have to match the step table of the plugin.
const std::vector<telecomtest::Step> kSteps = {{"", "", 0},      {"50", "", 18},   {"DB", "01", 18}, {"41", "", 114}, {"E1", "", 126},
                        {"E2", "", 142}, {"E3", "", 150}, {"43", "", 48},   {"44", "", 148}};

using upstest::plugin;

TEST(KstarEpower, Getters) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {3, "科士达", "Kstar", 6, "EPOWER", "EPOWER"});
    // The cycle has eight steps: 7 leads to 8 and 8 back to 1. A number beyond the end, such as 9,
    // restarts at 1 as well, and 0 leads to the first step.
    const int next[][2] = {{0, 1}, {7, 8}, {8, 1}, {9, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    EXPECT_EQ(p.span_ms(3), 0);
    char buf[16];
    EXPECT_EQ(p.ctrl_cmd(2, 1, 1, buf, sizeof buf, 1), 0);
}

TEST(KstarEpower, RequestsAndExpectedLengths) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The address has to be learnt first, as the requests compared next are expected to carry the
    // saved 2102.
    ASSERT_EQ(p.parse_exact(1, reply(18, {}, "2102"), &rec), 0);
    telecomtest::expect_requests(p, kSteps, "2102", {0, 9, -3});
    // The two characters of INFO make this request 20 long against 18 for one without. In the text
    // compared next, E002 is the length field and 01 the INFO: the digits 002 count the INFO
    // characters, and the leading digit is their check, 16 - (0 + 0 + 2) = 14, written E.
    EXPECT_EQ(p.request(2).size(), 20u);
    EXPECT_EQ(p.request(2).substr(9, 6), "E00201");
    EXPECT_EQ(p.request(3).size(), 18u);
}

// The reply to step 2 replaces the saved address like the address reply does.
TEST(KstarEpower, StepTwoReplyIsKeptAsTheAddress) {
    // A load of its own, because the address is kept inside the plugin and plugin() may already
    // hold one from another test.
    PluginApi fresh(UPS_PLUGIN_PATH, true);
    ASSERT_TRUE(fresh.loaded());
    // Until a reply has supplied the address, its four characters at 1 to 4 go out as zero bytes.
    EXPECT_EQ(fresh.request(3).substr(1, 4), std::string(4, '\0'));
    // The copy is taken before the first parse, so the last check shows that address replies leave
    // the whole record alone.
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    ASSERT_EQ(fresh.parse_exact(1, reply(18, {}, "2102"), &rec), 0);
    EXPECT_EQ(fresh.request(3), frame("2102", "41", ""));
    ASSERT_EQ(fresh.parse_exact(2, reply(18, {}, "2309"), &rec), 0);
    EXPECT_EQ(fresh.request(3), frame("2309", "41", ""));
    EXPECT_EQ(fresh.request(2), frame("2309", "DB", "01"));
    std::vector<uint8_t> bad = reply(18, {}, "2444");
    bad[1] = '3';  // check sum no longer holds
    // A refused reply returns 3 and must not replace any part of the address; the next request
    // still carries 2309.
    EXPECT_EQ(fresh.parse_exact(2, bad, &rec), 3);
    EXPECT_EQ(fresh.request(3), frame("2309", "41", ""));
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
}

TEST(KstarEpower, FramingFaultsWriteNothing) {
    telecomtest::expect_cycle_framing_checked(plugin(), kSteps, {0, 9}, 148);
}

TEST(KstarEpower, SystemAnalogNamesTheUnit) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The floats differ from one position to the next, so two swapped offsets would show.
    ASSERT_EQ(p.parse_exact(3,
                            reply(114, {flt(15, 230.1f), flt(23, 231.2f), flt(31, 232.3f), flt(95, 50.0f), flt(39, 220.0f),
                                        flt(47, 221.0f), flt(55, 222.0f), flt(63, 5.5f), flt(71, 6.5f), flt(79, 7.5f),
                                        flt(87, 408.8f)}),
                            &rec),
              0);
    EXPECT_STREQ(rec.stIdent.manufacturer, "KSTAR");
    EXPECT_STREQ(rec.stIdent.model, "EPOWER");
    // Values are stored in tenths. 231.2f is held in memory as slightly less than 231.2, so a
    // product formed in double precision and cut to an integer would give 2311, where 2312 is
    // expected.
    const int32_t want[][2] = {{rec.stInput.vol_a, 2301},  {rec.stInput.vol_b, 2312},  {rec.stInput.vol_c, 2323},
                               {rec.stOutput.freq_f, 500}, {rec.stOutput.vol_a, 2200}, {rec.stOutput.vol_b, 2210},
                               {rec.stOutput.vol_c, 2220}, {rec.stOutput.cur_a, 55},   {rec.stOutput.cur_b, 65},
                               {rec.stOutput.cur_c, 75},   {rec.stBattery.vol_f, 4088}, {rec.stInput.num_line, 3},
                               {rec.stOutput.num_line, 3}, {rec.stBypass.num_line, 3}, {rec.stSelf.ups_type, 0}};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(want[i][0], want[i][1]) << "entry " << i;
    EXPECT_EQ(rec.stInput.cur_a, 0x5A5A5A5A);  // not in this reply
}

TEST(KstarEpower, OwnAnalogReplies) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // The list names all twenty fields of this step. The nine NA ones need no bytes in the reply,
    // and the frequency is sent once for three of them.
    telecomtest::expect_writes(
        p, 4,
        reply(126, {flt(65, 49.8f), flt(41, 10.0f), flt(49, 11.0f), flt(57, 12.0f), flt(105, 50.2f), flt(81, 225.0f),
                    flt(89, 226.0f), flt(97, 227.0f), flt(113, -20.5f)}),
        {TT_W(stInput.freq_a, 498), TT_W(stInput.freq_b, 498), TT_W(stInput.freq_c, 498), TT_W(stInput.cur_a, 100),
         TT_W(stInput.cur_b, 110), TT_W(stInput.cur_c, 120), TT_W(stInput.truepower_a, NA), TT_W(stInput.truepower_b, NA),
         TT_W(stInput.truepower_c, NA), TT_W(stBypass.freq_f, 502), TT_W(stBypass.vol_a, 2250),
         TT_W(stBypass.vol_b, 2260), TT_W(stBypass.vol_c, 2270), TT_W(stBypass.cur_a, NA), TT_W(stBypass.cur_b, NA),
         TT_W(stBypass.cur_c, NA), TT_W(stBypass.truepower_a, NA), TT_W(stBypass.truepower_b, NA),
         TT_W(stBypass.truepower_c, NA), TT_W(stBattery.cur_f, 205)},
        "own analog 1");
    // Edge values: a negative power becomes 0, and infinity becomes INT32_MAX, since plain
    // conversion of an infinite float to an integer is undefined in C++. The loads are cut and not
    // rounded, so 99.9 gives 99.
    telecomtest::expect_writes(p, 5,
                               reply(142, {flt(65, 3.2f), flt(73, 0.0f), flt(81, -1.0f), flt(113, 33.3f), flt(121, 99.9f),
                                           flt(129, INFINITY)}),
                               {TT_W(stOutput.truepower_a, 3200), TT_W(stOutput.truepower_b, 0),
                                TT_W(stOutput.truepower_c, 0), TT_W(stOutput.load_a, 33), TT_W(stOutput.load_b, 99),
                                TT_W(stOutput.load_c, INT32_MAX)},
                               "own analog 2");
    // Temperature truncated before the scale: 25.7 degrees gives 250.
    telecomtest::expect_writes(p, 6, reply(150, {flt(113, 42.9f), flt(121, 25.7f)}),
                               {TT_W(stBattery.vol_remain, NA), TT_W(stBattery.min_remain, 42), TT_W(stBattery.temp_f, 250)},
                               "own analog 3");
}

TEST(KstarEpower, SwitchStates) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // s decides first and m refines it. In row three m holds the battery code but s says bypass,
    // so on_batt is 0. In the last row E9 stands in s, where it matches neither 01 nor 02, and m
    // is 00, so the source is 1 and not 2.
    struct Case {
        unsigned s, m;
        int source, on_batt, on_bypass;
    } cases[] = {
        {0x01, 0xE1, 5, 1, 0}, {0x01, 0xE9, 3, 0, 0}, {0x02, 0xE1, 4, 0, 1},
        {0x00, 0xE9, 2, 0, 0}, {0xE9, 0x00, 1, 0, 0},
    };
    // The flag bytes are the same in all these rows, which shows that s and m do not influence the
    // flags.
    for (const Case &c : cases)
        telecomtest::expect_writes(
            p, 7,
            reply(48, {byte(15, c.s), byte(25, c.m), byte(19, 0xE0), byte(23, 0xE0), byte(29, 0xE0), byte(35, 0xE0),
                       byte(33, 0xE0), byte(21, 0xE1)}),
            {TT_W(stOutput.output_source, c.source), TT_W(stAlarm.on_batt, c.on_batt), TT_W(stAlarm.on_bypass, c.on_bypass),
             TT_W(stSelf.batt_charge, c.on_batt), TT_W(stAlarm.test_in_prog, 1), TT_W(stAlarm.ups_sys_off, 1),
             TT_W(stSelf.input_switch, 1), TT_W(stAlarm.input_bad, 1), TT_W(stSelf.output_switch, 1),
             TT_W(stAlarm.output_bad, 1), TT_W(stSelf.bypass_switch, 1), TT_W(stAlarm.bypass_bad, 1),
             TT_W(stSelf.batt_float, 1)},
            "s=" + telecomtest::hex_byte(c.s) + " m=" + telecomtest::hex_byte(c.m));
    // E5 is the UL33 code for a system off; this unit reports E0.
    telecomtest::expect_writes(
        p, 7, reply(48, {byte(15, 0x01), byte(25, 0x00), byte(23, 0xE5), byte(21, 0xE3)}),
        {TT_W(stOutput.output_source, 3), TT_W(stAlarm.on_batt, 0), TT_W(stAlarm.on_bypass, 0), TT_W(stSelf.batt_charge, 0),
         TT_W(stAlarm.test_in_prog, 0), TT_W(stAlarm.ups_sys_off, 0), TT_W(stSelf.input_switch, 0),
         TT_W(stAlarm.input_bad, 0), TT_W(stSelf.output_switch, 0), TT_W(stAlarm.output_bad, 0),
         TT_W(stSelf.bypass_switch, 0), TT_W(stAlarm.bypass_bad, 0), TT_W(stSelf.batt_float, 0)},
        "flags clear");
}

TEST(KstarEpower, Alarms) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    struct Case {
        std::vector<Field> fields;
        // Written to position 25, from which low, depleted, batt_switch and status are all
        // derived.
        unsigned b;
        int low, depleted, batt_switch, status;
        int input_bad, bypass_bad, output_bad, overload, general, batt_bad, fan, fuse, imminent;
    };
    // The first four rows walk through the battery byte. The next three show the two codes of
    // input_bad: E0 counts at 31 and F0 at 37, while the exchanged codes, F0 at 31 and E0 at 17,
    // raise nothing. For batt_bad, F1 counts at 119 and F0 does not.
    const Case cases[] = {
        {{}, 0x00, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {{}, 0xE1, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {{}, 0x01, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {{}, 0xF0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {{byte(31, 0xE0)}, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {{byte(37, 0xF0)}, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {{byte(31, 0xF0), byte(17, 0xE0)}, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {{byte(99, 0xF0), byte(77, 0xF0), byte(69, 0xF0)}, 0, 0, 0, 0, 2, 0, 1, 1, 1, 0, 0, 0, 0, 0},
        {{byte(19, 0xF0), byte(119, 0xF1), byte(61, 0xF0)}, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 1, 0, 0},
        {{byte(119, 0xF0), byte(125, 0xF0), byte(115, 0xF0)}, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {{byte(33, 0xF0), byte(89, 0xF0), byte(81, 0xF0), byte(21, 0xF0)}, 0, 0, 0, 0, 2, 0, 1, 1, 0, 0, 0, 0, 1, 1},
        // The four flags that feed no field change nothing.
        {{byte(47, 0xF0), byte(59, 0xF0), byte(105, 0xF0), byte(121, 0xF0)}, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Copied because the table is const and the battery byte still has to be added. A row must
        // therefore not list position 25 itself.
        std::vector<Field> fields = c.fields;
        fields.push_back(byte(25, c.b));
        // Six alarms that this unit does not report are expected as NA in every case.
        telecomtest::expect_writes(
            p, 8, reply(148, fields),
            {TT_W(stAlarm.low_batt, c.low), TT_W(stAlarm.depleted_batt, c.depleted), TT_W(stSelf.batt_switch, c.batt_switch),
             TT_W(stBattery.status_f, c.status), TT_W(stAlarm.input_bad, c.input_bad), TT_W(stAlarm.bypass_bad, c.bypass_bad),
             TT_W(stAlarm.output_bad, c.output_bad), TT_W(stAlarm.output_overload, c.overload),
             TT_W(stAlarm.general_fault, c.general), TT_W(stAlarm.batt_bad, c.batt_bad), TT_W(stAlarm.fan_fail, c.fan),
             TT_W(stAlarm.fuse_fail, c.fuse), TT_W(stAlarm.shut_imminent, c.imminent), TT_W(stAlarm.temp_bad, NA),
             TT_W(stAlarm.charger_fail, NA), TT_W(stAlarm.ups_output_off, NA), TT_W(stAlarm.diag_test_fail, NA),
             TT_W(stAlarm.await_power, NA), TT_W(stAlarm.shut_pending, NA)},
            "case " + std::to_string(n++));
    }
}

}  // namespace
