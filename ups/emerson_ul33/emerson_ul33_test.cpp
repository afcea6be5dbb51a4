// libups_emerson_ul33 as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
#include <limits.h>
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
using telecomtest::text;
using upstest::PluginApi;

namespace {

// Exercises the plug-in's eleven-step cycle: request text, buffer handling, the saved address, and
// the conversion of every kind of reply into record fields. Replies are built by placing bytes and
// floats at character positions and are parsed under the index of their step. The address reply
// leaves the record alone but changes later requests, so tests that compare addressed requests
// parse one first. The remaining tests feed a single step at a time and compare the written
// fields, including values that are negative, not a number or far too large.
const int NA = UPS_VALUE_NA;

// Entry 0 is blank so that an index here equals the step index. From step 3 on each request
// carries INFO "00", which makes it two characters longer than the first two.
const std::vector<telecomtest::Step> kSteps = {
    {"", "", 0},    {"50", "", 18},   {"51", "", 82},   {"41", "00", 116}, {"C0", "00", 88}, {"C1", "00", 88},
    {"C2", "00", 88}, {"C3", "00", 80}, {"43", "00", 52}, {"44", "00", 38},  {"C7", "00", 84}, {"C8", "00", 60}};

using upstest::plugin;

// Keeps the address reply of a UPS at VER 21, ADR 01.
void take_address(const PluginApi &p, const std::string &ver_adr = "2101") {
    // The copy is taken before parsing, so the later comparison would show any field that the
    // address reply touched.
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // A failing ASSERT leaves only this helper, not the test that called it, so the caller would
    // carry on with the old address.
    ASSERT_EQ(p.parse_exact(1, reply(18, {}, ver_adr), &rec), 0);
    EXPECT_TRUE(upstest::record_unchanged(rec, before));  // the address reply fills no field
}

TEST(EmersonUl33, Getters) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {2, "艾默生", "Emerson", 9, "UL33", "UL33"});
    // Steps 1 to 10 lead to the next one; 11 is the last and wraps to 1, as does 12, which lies
    // outside the cycle.
    const int next[][2] = {{0, 1}, {1, 2}, {10, 11}, {11, 1}, {12, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    // The range takes in 0 and 12, so the answer is also 0 for an index outside the cycle.
    for (int idx = 0; idx <= 12; ++idx) EXPECT_EQ(p.span_ms(idx), 0);
    char buf[16];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

// Before any address reply the addressed requests carry NUL bytes for VER and ADR.
TEST(EmersonUl33, RequestsBeforeTheFirstAddressReply) {
    // A separate instance is needed because the plug-in remembers the address between calls, and
    // the one used by the other tests may already hold one.
    PluginApi fresh(UPS_PLUGIN_PATH, true);
    ASSERT_TRUE(fresh.loaded());
    // The broadcast needs no saved address and sends the digits 0000. The characters between the
    // start and the check sum add up to 0x0258, and 0x10000 - 0x0258 is 0xFDA8.
    EXPECT_EQ(fresh.request(1), "~00002A500000FDA8\r");
    std::string req = fresh.request(4);
    // 18 characters of framing plus the two INFO digits.
    ASSERT_EQ(req.size(), 20u);
    // The explicit length 13 keeps the NUL bytes, at which the string would otherwise end. The
    // literal is split because "\02" would be read as one octal escape. In E002, 002 is the INFO
    // length and E its check digit: 0+0+2 is 2, and 16 - 2 is 14.
    EXPECT_EQ(req.substr(0, 13), std::string("~\0\0\0\0" "2AC0E002", 13));
    EXPECT_EQ(req.substr(13, 2), "00");
    // The check sum covers the NUL bytes like any other character.
    std::string summed = req.substr(0, 15);
    unsigned sum = 0;
    // Starts at 1 because the start character is not part of the sum. The cast keeps a char of
    // 0x80 or above from being added as a negative number.
    for (size_t i = 1; i < summed.size(); ++i) sum += static_cast<uint8_t>(summed[i]);
    char digits[5];
    // The check sum is the two's complement of the sum in 16 bits. Here the characters add up to
    // 0x021D, which gives FDE3; the mask would turn a sum of 0 into 0000 instead of a five-digit
    // number.
    snprintf(digits, sizeof digits, "%04X", (0x10000u - sum) & 0xFFFFu);
    EXPECT_EQ(req.substr(15), std::string(digits) + "\r");
}

TEST(EmersonUl33, RequestsAndExpectedLengths) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // Without this the requests would depend on which address an earlier test left behind.
    take_address(p);
    telecomtest::expect_requests(p, kSteps, "2101", {-1, 0, 12, 100});
    for (int idx = 3; idx <= 11; ++idx) EXPECT_EQ(p.request(idx).size(), 20u);
    for (int idx : {-1, 0, 12, 100}) {
        // The buffer is larger than the size passed in, so the bytes behind it show whether the
        // call stays within its limit.
        std::vector<uint8_t> buf(32, 0xAA);
        EXPECT_EQ(p.poll_cmd(idx, buf.data(), 24, nullptr), 0) << idx;
        // A refused index still clears the whole stated size, so the host finds no stale request
        // in the buffer.
        for (int i = 0; i < 24; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], 0) << idx;
        // The first byte past the stated 24 must keep its fill value.
        EXPECT_EQ(buf[24], 0xAA);
    }
    // A buffer one byte too small gets nothing; an exact one the whole request.
    std::vector<uint8_t> small(19, 0xAA);
    // The request for step 3 has 20 characters; with room for 19 it is refused and not cut short.
    EXPECT_EQ(p.poll_cmd(3, small.data(), 19, nullptr), 0);
    for (uint8_t b : small) EXPECT_EQ(b, 0);
    std::vector<uint8_t> exact(20);
    // Exactly 20 bytes are enough, so no extra byte for a terminator is required.
    EXPECT_EQ(p.poll_cmd(3, exact.data(), 20, nullptr), 20);
    // A null buffer gives 0 and must not be written to, even though the stated size would do.
    EXPECT_EQ(p.poll_cmd(1, nullptr, 20, nullptr), 0);
}

TEST(EmersonUl33, SavedAddressFollowsTheLastGoodAddressReply) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    take_address(p, "2101");
    EXPECT_EQ(p.request(5), frame("2101", "C1", "00"));
    // A rejected address reply keeps the saved one.
    std::vector<uint8_t> bad = reply(18, {}, "2207");
    // In an 18-character reply the check sum occupies positions 13 to 16, so flipping one bit at
    // 14 makes it disagree with the otherwise unchanged frame.
    bad[14] ^= 1;
    UPS_DATA_ST rec = upstest::sentinel_record();
    EXPECT_EQ(p.parse_exact(1, bad, &rec), 3);
    EXPECT_EQ(p.parse_exact(1, reply(18, {}, "2207", "04"), &rec), 3);
    // Both refused replies carried "2207", so finding "2101" here shows that the address is saved
    // only after a reply has been accepted.
    EXPECT_EQ(p.request(5), frame("2101", "C1", "00"));
    // The next good one replaces it.
    take_address(p, "2207");
    EXPECT_EQ(p.request(5), frame("2207", "C1", "00"));
    // Step 2 is checked as well, as it sends an empty INFO but must carry the same saved address.
    EXPECT_EQ(p.request(2), frame("2207", "51", ""));
    // An address reply longer than 18 bytes is taken; its first 18 bytes are kept.
    ASSERT_EQ(p.parse_exact(1, reply(22, {byte(13, 0x12), byte(15, 0x34)}, "3105"), &rec), 0);
    // The two extra INFO bytes make the reply 22 characters long, yet version and address sit in
    // the header and are still found.
    EXPECT_EQ(p.request(5), frame("3105", "C1", "00"));
}

TEST(EmersonUl33, FramingFaultsWriteNothing) {
    // 0, 12 and -1 lie outside the cycle; 116 is the reply length of step 3, the longest in the
    // table.
    telecomtest::expect_cycle_framing_checked(plugin(), kSteps, {0, 12, -1}, 116);
}

TEST(EmersonUl33, ManufacturerInformation) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    std::vector<Field> fields;
    // The maker text has 20 characters and fills positions 37 to 76, right up to the check sum of
    // the 82-character reply. Its trailing blank must survive.
    const std::string model = "UL33-0600L", maker = "EMERSON NETWORK PWR ";
    for (size_t i = 0; i < model.size(); ++i) fields.push_back(byte(13 + 2 * static_cast<int>(i), static_cast<uint8_t>(model[i])));
    fields.push_back(byte(33, 2));
    // The two version bytes are printed as decimals around a dot, so 2 and 17 give "2.17".
    fields.push_back(byte(35, 17));
    for (size_t i = 0; i < maker.size(); ++i) fields.push_back(byte(37 + 2 * static_cast<int>(i), static_cast<uint8_t>(maker[i])));
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    ASSERT_EQ(p.parse_exact(2, reply(82, fields), &rec), 0);
    EXPECT_STREQ(rec.stIdent.model, "UL33-0600L");
    EXPECT_STREQ(rec.stIdent.soft_ver, "2.17");
    EXPECT_STREQ(rec.stIdent.manufacturer, "EMERSON NETWORK PWR ");
    // Only the three identity texts change.
    memcpy(before.stIdent.model, rec.stIdent.model, sizeof rec.stIdent.model);
    memcpy(before.stIdent.soft_ver, rec.stIdent.soft_ver, sizeof rec.stIdent.soft_ver);
    memcpy(before.stIdent.manufacturer, rec.stIdent.manufacturer, sizeof rec.stIdent.manufacturer);
    // The new texts were copied into the old record first, so any difference left would be a write
    // outside the three identity fields.
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
}

TEST(EmersonUl33, AnalogReplies) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // Values are kept in tenths, and the negative voltage -3.0 becomes 0. 0.7f is slightly below
    // 0.7, so cutting off an exact product would give 6 and not the expected 7.
    telecomtest::expect_writes(p, 3,
                               reply(116, {flt(97, 50.0f), flt(41, 220.5f), flt(49, 221.0f), flt(57, -3.0f),
                                           flt(65, 10.5f), flt(73, 0.7f), flt(81, 12.0f), flt(89, 400.2f)}),
                               {TT_W(stOutput.freq_f, 500), TT_W(stOutput.vol_a, 2205), TT_W(stOutput.vol_b, 2210),
                                TT_W(stOutput.vol_c, 0), TT_W(stOutput.cur_a, 105), TT_W(stOutput.cur_b, 7),
                                TT_W(stOutput.cur_c, 120), TT_W(stBattery.vol_f, 4002), TT_W(stInput.num_line, 3),
                                TT_W(stOutput.num_line, 3), TT_W(stBypass.num_line, 3)},
                               "system analog");
    // Input voltages drop the fraction before scaling, so 230.9 gives 2300 and not 2309.
    // Not-a-number at 35 has to become 0. One frequency serves all three phases.
    telecomtest::expect_writes(p, 4,
                               reply(88, {flt(67, 49.9f), flt(43, 1.5f), flt(51, 2.5f), flt(59, 3.5f), flt(19, 230.9f),
                                          flt(27, 231.2f), flt(35, NAN)}),
                               {TT_W(stInput.freq_a, 499), TT_W(stInput.freq_b, 499), TT_W(stInput.freq_c, 499),
                                TT_W(stInput.cur_a, 15), TT_W(stInput.cur_b, 25), TT_W(stInput.cur_c, 35),
                                TT_W(stInput.vol_a, 2300), TT_W(stInput.vol_b, 2310), TT_W(stInput.vol_c, 0),
                                TT_W(stSelf.ups_type, 0), TT_W(stBattery.vol_remain, NA), TT_W(stInput.truepower_a, NA),
                                TT_W(stInput.truepower_b, NA), TT_W(stInput.truepower_c, NA)},
                               "own analog 1");
    // Bypass voltages keep their tenth, unlike the input voltages of the step before: 219.5 gives
    // 2195.
    telecomtest::expect_writes(p, 5,
                               reply(88, {flt(67, 50.1f), flt(19, 219.5f), flt(27, 220.5f), flt(35, 221.5f),
                                          flt(43, 1.0f), flt(51, 2.0f), flt(59, 3.0f), flt(75, 25.5f)}),
                               {TT_W(stBypass.num_line, 3), TT_W(stBypass.freq_f, 501), TT_W(stBypass.vol_a, 2195),
                                TT_W(stBypass.vol_b, 2205), TT_W(stBypass.vol_c, 2215), TT_W(stBypass.cur_a, 10),
                                TT_W(stBypass.cur_b, 20), TT_W(stBypass.cur_c, 30), TT_W(stBypass.truepower_a, NA),
                                TT_W(stBypass.truepower_b, NA), TT_W(stBypass.truepower_c, NA),
                                TT_W(stBattery.temp_f, 255)},
                               "own analog 2");
    // Battery current keeps its magnitude; an absurd power is capped, not undefined.
    telecomtest::expect_writes(p, 6,
                               reply(88, {flt(43, 1.5f), flt(51, 2.25f), flt(59, 1e30f), flt(75, 35.9f), flt(67, -12.3f)}),
                               {TT_W(stOutput.truepower_a, 1500), TT_W(stOutput.truepower_b, 2250),
                                TT_W(stOutput.truepower_c, INT_MAX), TT_W(stBattery.min_remain, 35),
                                TT_W(stBattery.cur_f, 123)},
                               "own analog 3");
    // Loads are whole numbers, so 45.7 is cut to 45 and not rounded to 46, and a negative load
    // becomes 0.
    telecomtest::expect_writes(p, 7, reply(80, {flt(43, 45.7f), flt(51, 50.0f), flt(59, -1.0f)}),
                               {TT_W(stOutput.load_a, 45), TT_W(stOutput.load_b, 50), TT_W(stOutput.load_c, 0)},
                               "own analog 4");
}

TEST(EmersonUl33, SwitchStates) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    struct Case {
        // Expected sources: 0xE9 gives 2 and 0x02 gives 4 (bypass). 0x01 gives 5 (battery) only
        // together with m=0xE7; with m=0xE1 it gives 3, as 0xE0 does.
        unsigned s, m;
        int source, on_batt, on_bypass;
    } cases[] = {
        {0xE9, 0xE7, 2, 0, 0}, {0x02, 0xE7, 4, 0, 1}, {0x01, 0xE7, 5, 1, 0},
        {0x01, 0xE1, 3, 0, 0}, {0xE0, 0x00, 3, 0, 0},
    };
    // All the flags stay set while s and m vary, which shows that the source does not influence
    // them.
    for (const Case &c : cases) {
        std::string what = "s=" + telecomtest::hex_byte(c.s) + " m=" + telecomtest::hex_byte(c.m);
        // Every flag position holds its "set" value.
        telecomtest::expect_writes(
            p, 8,
            reply(52, {byte(17, c.s), byte(27, c.m), byte(21, 0xE0), byte(25, 0xE5), byte(41, 0xE0), byte(31, 0xE0),
                       byte(37, 0xE0), byte(33, 0xE0), byte(35, 0xE0), byte(23, 0xE3)}),
            {TT_W(stOutput.output_source, c.source), TT_W(stAlarm.on_batt, c.on_batt),
             TT_W(stAlarm.on_bypass, c.on_bypass), TT_W(stSelf.batt_charge, c.on_batt), TT_W(stAlarm.test_in_prog, 1),
             TT_W(stAlarm.ups_sys_off, 1), TT_W(stAlarm.outoff_as_req, 1), TT_W(stSelf.input_switch, 1),
             TT_W(stAlarm.input_bad, 1), TT_W(stSelf.output_switch, 1), TT_W(stAlarm.output_bad, 1),
             TT_W(stSelf.bypass_switch, 1), TT_W(stAlarm.bypass_bad, 1), TT_W(stSelf.batt_float, 1)},
            what);
    }
    // Near misses of the flag values read as clear.
    telecomtest::expect_writes(
        p, 8,
        reply(52, {byte(17, 0xE9), byte(21, 0xE1), byte(25, 0xE0), byte(41, 0xF0), byte(31, 0x0E), byte(37, 0xE3),
                   byte(33, 0xE5), byte(35, 0x00), byte(23, 0xE0)}),
        {TT_W(stOutput.output_source, 2), TT_W(stAlarm.on_batt, 0), TT_W(stAlarm.on_bypass, 0),
         TT_W(stSelf.batt_charge, 0), TT_W(stAlarm.test_in_prog, 0), TT_W(stAlarm.ups_sys_off, 0),
         TT_W(stAlarm.outoff_as_req, 0), TT_W(stSelf.input_switch, 0), TT_W(stAlarm.input_bad, 0),
         TT_W(stSelf.output_switch, 0), TT_W(stAlarm.output_bad, 0), TT_W(stSelf.bypass_switch, 0),
         TT_W(stAlarm.bypass_bad, 0), TT_W(stSelf.batt_float, 0)},
        "flags clear");
}

TEST(EmersonUl33, Alarms) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    struct Case {
        // b is the battery byte at 27: 1 also sets batt_switch, 2 also sets depleted, and any
        // value but 0 sets low and status 3, as 0xE1 shows. The last two rows raise bypass_bad
        // from one position each, 17 and then 25.
        unsigned b, in19, byp17, byp25;
        int batt_switch, low, depleted, status, input_bad, bypass_bad;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, {1, 0, 0, 0, 1, 1, 0, 3, 0, 0}, {2, 0, 0, 0, 0, 1, 1, 3, 0, 0},
        {0xE1, 5, 0, 0, 0, 1, 0, 3, 1, 0}, {0, 0, 1, 0, 0, 0, 0, 2, 0, 1}, {0, 0, 0, 0x80, 0, 0, 0, 2, 0, 1},
    };
    for (const Case &c : cases)
        telecomtest::expect_writes(
            p, 9, reply(38, {byte(27, c.b), byte(19, c.in19), byte(17, c.byp17), byte(25, c.byp25)}),
            {TT_W(stSelf.batt_switch, c.batt_switch), TT_W(stAlarm.low_batt, c.low), TT_W(stAlarm.depleted_batt, c.depleted),
             TT_W(stBattery.status_f, c.status), TT_W(stAlarm.input_bad, c.input_bad), TT_W(stAlarm.bypass_bad, c.bypass_bad)},
            "b=" + telecomtest::hex_byte(c.b));
}

TEST(EmersonUl33, OwnAlarms) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // Expected in every case below, so no alarm byte may turn these fields into 0 or 1.
    const std::vector<telecomtest::Write> na = {TT_W(stAlarm.upsoff_as_req, NA), TT_W(stAlarm.charger_fail, NA),
                                               TT_W(stAlarm.ups_output_off, NA), TT_W(stAlarm.await_power, NA),
                                               TT_W(stAlarm.shut_pending, NA)};
    struct Case {
        // Alarms with two positions are tested from each side: 39 and then 37 for the fan, 47 and
        // 49 for the fuse, 73 and 71 for the output. One position alone has to be enough.
        std::vector<int> set;  // positions holding F0
        int batt_bad, input_bad, fan, fuse, overload, imminent, output_bad;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0, 0, 0},     {{19}, 1, 0, 0, 0, 0, 0, 0}, {{21}, 0, 1, 0, 0, 0, 0, 0},
        {{39}, 0, 0, 1, 0, 0, 0, 0},   {{47}, 0, 0, 0, 1, 0, 0, 0}, {{51, 63}, 0, 0, 0, 0, 1, 1, 0},
        {{73}, 0, 0, 0, 0, 0, 0, 1},   {{37, 49, 71}, 0, 0, 1, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        std::vector<Field> fields;
        for (int pos : c.set) fields.push_back(byte(pos, 0xF0));
        // diag_test_fail has no column of its own; it is compared with batt_bad because both come
        // from the byte at 19.
        std::vector<telecomtest::Write> w = {TT_W(stAlarm.batt_bad, c.batt_bad), TT_W(stAlarm.diag_test_fail, c.batt_bad),
                                            TT_W(stAlarm.input_bad, c.input_bad), TT_W(stAlarm.fan_fail, c.fan),
                                            TT_W(stAlarm.fuse_fail, c.fuse), TT_W(stAlarm.output_overload, c.overload),
                                            TT_W(stAlarm.shut_imminent, c.imminent), TT_W(stAlarm.output_bad, c.output_bad)};
        w.insert(w.end(), na.begin(), na.end());
        telecomtest::expect_writes(p, 10, reply(84, fields), w, "own alarms 1, set " + std::to_string(c.set.size()));
    }
    struct Case2 {
        // temp_bad needs exactly 2 at 29, so 0xF0 there leaves it clear. general_fault is raised
        // by any value but 0 at 23 or 53, here 1 and 7.
        unsigned b29, b23, b53, b25;
        int temp, general, imminent;
    } cases2[] = {
        {0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 1, 0, 0}, {0xF0, 1, 0, 0, 0, 1, 0}, {0, 0, 7, 0xF0, 0, 1, 1},
    };
    // shut_imminent is read again in this step, this time from position 25, while the step before
    // takes it from 63.
    for (const Case2 &c : cases2)
        telecomtest::expect_writes(p, 11, reply(60, {byte(29, c.b29), byte(23, c.b23), byte(53, c.b53), byte(25, c.b25)}),
                                   {TT_W(stAlarm.temp_bad, c.temp), TT_W(stAlarm.general_fault, c.general),
                                    TT_W(stAlarm.shut_imminent, c.imminent)},
                                   "own alarms 2");
}

}  // namespace
