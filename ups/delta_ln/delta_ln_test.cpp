// libups_delta_ln as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

using upstest::PluginApi;

namespace {

// Exercises the getters, the requests and the parsing of each step through one shared plug-in
// instance. Parse tests mostly start from a record filled with sentinel bytes, hand over a reply
// and compare single fields. A field that still equals SENT was not written, which is how the
// tests tell "left alone" from "set to 0". Where a test parses twice into the same record, the
// second reply has to overwrite what the first one stored.
const int NA = UPS_VALUE_NA;
const int32_t SENT = upstest::kSentinelWord;

using upstest::plugin;

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// "~00D" + LLL + data, LLL the data length.
std::vector<uint8_t> reply(const std::string &data) {
    // Four prefix characters, three digits and the NUL fill the eight bytes exactly, so data must
    // stay below 1000 characters.
    char head[8];
    snprintf(head, sizeof head, "~00D%03zu", data.size());
    return bytes(head + data);
}

int parse(int idx, const std::vector<uint8_t> &r, UPS_DATA_ST *rec) { return plugin().parse_exact(idx, r, rec); }

TEST(DeltaLn, Getters) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {7, "台达", "DELTA", 28, "N/L/H", "N/L/H"});
    // Pairs of current and next index: 9 advances to 10, 10 wraps to 1, and 11, beyond the cycle,
    // also leads to 1.
    const int next[][2] = {{0, 1}, {9, 10}, {10, 1}, {11, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    // The model has no span hook, so the export must answer 0 for any index; the control export
    // below behaves likewise.
    for (int idx = 0; idx <= 11; ++idx) EXPECT_EQ(p.span_ms(idx), 0);
    char buf[16];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(DeltaLn, Requests) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // The empty entry 0 lines the array up with the step numbers.
    const char *cmd[] = {"", "MNU", "MOD", "RAT", "VER", "STB", "STI", "STA", "STO", "STP", "TSR"};
    for (int idx = 1; idx <= 10; ++idx) {
        EXPECT_EQ(p.request(idx), std::string("~00P003") + cmd[idx]) << idx;
        EXPECT_EQ(p.expect_len(idx), 0) << idx;
    }
    for (int idx : {-1, 0, 11}) {
        EXPECT_EQ(p.request(idx), "") << idx;
        EXPECT_EQ(p.expect_len(idx), 0);
    }
    // The request needs ten bytes, so a size of 9 is refused. The nine bytes still turn 0 because
    // the buffer is cleared over its size before the model's hook runs, while byte 9 must keep
    // 0xAA to show that nothing went past the size.
    std::vector<uint8_t> buf(12, 0xAA);
    EXPECT_EQ(p.poll_cmd(1, buf.data(), 9, nullptr), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(buf[i], 0);
    EXPECT_EQ(buf[9], 0xAA);
    EXPECT_EQ(p.poll_cmd(1, buf.data(), 10, nullptr), 10);
}

TEST(DeltaLn, ReplyCheckRejectsAndWritesNothing) {
    ASSERT_TRUE(plugin().loaded());
    // This is "~00D003ABC", ten bytes. One byte more or less contradicts the declared 3, and
    // changing header[3] makes the prefix "~00P".
    std::vector<uint8_t> good = reply("ABC");
    std::vector<uint8_t> longer = good;
    longer.push_back('D');
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    std::vector<uint8_t> header = good;
    header[3] = 'P';
    // The remaining entries are cut off inside the seven-byte header or carry a length that is not
    // three digits.
    const std::vector<std::vector<uint8_t>> bad = {
        longer, shorter, header, bytes("~00D"), bytes("~00D00"), bytes("~00Dxyz1"), bytes("~00D-01"), bytes("~0"),
    };
    // Each frame is tried on every step, because the frame check has to come before any
    // step-specific write.
    for (int idx = 1; idx <= 10; ++idx) {
        for (size_t k = 0; k < bad.size(); ++k) {
            UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
            EXPECT_EQ(parse(idx, bad[k], &rec), 3) << idx << " case " << k;
            EXPECT_TRUE(upstest::record_unchanged(rec, before)) << idx << " case " << k;
        }
    }
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // The frame is valid here, so the step number alone must cause the rejection.
    for (int idx : {0, 11}) EXPECT_EQ(parse(idx, good, &rec), 3);
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
}

TEST(DeltaLn, IdentificationTexts) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(1, bytes("~00D003ABC"), &rec), 0);
    EXPECT_STREQ(rec.stIdent.manufacturer, "ABC");
    // Forty characters exceed the 32-byte field: 31 are kept, followed by the NUL. The 64-byte
    // model field likewise keeps 63 of 100.
    ASSERT_EQ(parse(1, reply(std::string(40, 'M')), &rec), 0);
    EXPECT_EQ(std::string(rec.stIdent.manufacturer), std::string(31, 'M'));
    ASSERT_EQ(parse(2, reply(std::string(100, 'm')), &rec), 0);
    EXPECT_EQ(std::string(rec.stIdent.model), std::string(63, 'm'));
    ASSERT_EQ(parse(4, reply("01.02"), &rec), 0);
    EXPECT_STREQ(rec.stIdent.soft_ver, "01.02");
    // A declared length of 000 is a valid reply; it must erase the "01.02" stored just before.
    ASSERT_EQ(parse(4, reply(""), &rec), 0);
    EXPECT_STREQ(rec.stIdent.soft_ver, "");
    // No step writes ident_name, so it must still hold the fill byte.
    EXPECT_EQ(rec.stIdent.ident_name[0], 0x5A);
}

TEST(DeltaLn, Ratings) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // Sends 22 numbers although the step splits at most 21 and stores nine; the surplus must
    // neither fail the reply nor reach other fields.
    ASSERT_EQ(parse(3, reply("220;500;230;600;10000;8000;5;170;280;1;2;3;4;5;6;7;8;9;10;11;12;13"), &rec), 0);
    const UPS_CONFIG_ST &c = rec.stConfig;
    const int want[] = {220, 500, 230, 600, 10000, 8000, 5, 170, 280};
    const int got[] = {c.input_vol, c.input_freq, c.output_vol, c.output_freq, c.output_va, c.output_power,
                       c.low_batt_time, c.low_transfer_vol, c.high_transfer_vol};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(c.audible_status, SENT);
    EXPECT_EQ(c.rated_vol, SENT);
}

TEST(DeltaLn, BatteryReply) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The length is 015 and the data starts with "0;1;". Only seven fields are sent, so the
    // current and temperature, fields 7 and 8, must come out as 0.
    ASSERT_EQ(parse(5, bytes("~00D0150;1;0;0;25;80;2"), &rec), 0);
    const UPS_BATTERY_ST &b = rec.stBattery;
    EXPECT_EQ(rec.stAlarm.batt_bad, 0);
    EXPECT_EQ(b.status_f, 3);
    EXPECT_EQ(rec.stAlarm.low_batt, 1);
    // State 1 sets low_batt only, so the other flag keeps its sentinel.
    EXPECT_EQ(rec.stAlarm.depleted_batt, SENT);
    EXPECT_EQ(rec.stSelf.batt_float, 0);
    EXPECT_EQ(rec.stAlarm.on_batt, 0);
    EXPECT_EQ(b.sec_on_batt, 0);
    EXPECT_EQ(b.min_remain, 25);
    EXPECT_EQ(b.vol_remain, 80);
    EXPECT_EQ(b.vol_f, 2);
    EXPECT_EQ(b.cur_f, 0);
    EXPECT_EQ(b.temp_f, 0);

    // Expected values per reply, with SENT for a field that must not be written. In "0;2;3", state
    // 2 is stored as 4 and sets the depleted flag, and 3 sets on_batt without touching batt_float.
    // The last row mixes blanks, signs, empty fields and a letter: " -3" counts as non-zero, " +1
    // " as 1, "x" as 0, and -4 in field 8 becomes -40.
    struct Case {
        const char *data;
        int batt_bad, status_f, low_batt, depleted, batt_float, on_batt, temp_f;
    } cases[] = {
        {"1;0;1;120;30;90;2720;-15;25", 1, 2, 0, 0, 1, 0, 250},
        {"0;2;3", 0, 4, SENT, 1, SENT, 1, 0},
        {"7;5;2", 1, 7, SENT, SENT, SENT, 0, 0},
        {" -3; +1 ;;x;;;;;-4", 1, 3, 1, SENT, 0, 0, -40},
    };
    for (const Case &c : cases) {
        // Refilled for each case, since writes of the previous one would hide a field that should
        // stay untouched.
        rec = upstest::sentinel_record();
        ASSERT_EQ(parse(5, reply(c.data), &rec), 0) << c.data;
        EXPECT_EQ(rec.stAlarm.batt_bad, c.batt_bad) << c.data;
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << c.data;
        EXPECT_EQ(rec.stAlarm.low_batt, c.low_batt) << c.data;
        EXPECT_EQ(rec.stAlarm.depleted_batt, c.depleted) << c.data;
        EXPECT_EQ(rec.stSelf.batt_float, c.batt_float) << c.data;
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt) << c.data;
        EXPECT_EQ(rec.stBattery.temp_f, c.temp_f) << c.data;
    }
    rec = upstest::sentinel_record();
    ASSERT_EQ(parse(5, reply("1;0;1;120;30;90;2720;-15;25"), &rec), 0);
    EXPECT_EQ(rec.stBattery.sec_on_batt, 120);
    EXPECT_EQ(rec.stBattery.vol_f, 2720);
    EXPECT_EQ(rec.stBattery.cur_f, -15);
}

// Hostile numbers saturate instead of overflowing.
TEST(DeltaLn, HugeFieldsSaturate) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // Three places clamp: adding 2 to the state, reading the 14-digit voltage, and multiplying the
    // lowest temperature by ten.
    ASSERT_EQ(parse(5, reply("0;2147483647;0;0;0;0;99999999999999;0;-2147483648"), &rec), 0);
    EXPECT_EQ(rec.stBattery.status_f, INT32_MAX);
    EXPECT_EQ(rec.stBattery.vol_f, INT32_MAX);
    EXPECT_EQ(rec.stBattery.temp_f, INT32_MIN);
    // Nineteen separators make fields 0 to 18 empty and put the number in field 19, where adding 1
    // must not overflow.
    std::string alarms(19, ';');
    ASSERT_EQ(parse(7, reply(alarms + "2147483647"), &rec), 0);
    EXPECT_EQ(rec.stConfig.audible_status, INT32_MAX);
}

TEST(DeltaLn, InputReply) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // A phase count of 0 must be stored as 3. Each value differs, so swapped phases would show,
    // and powers grow tenfold, 300 to 3000.
    ASSERT_EQ(parse(6, reply("0;500;2200;15;300;501;2210;16;310;502;2220;17;320"), &rec), 0);
    const UPS_INPUT_ST &in = rec.stInput;
    EXPECT_EQ(in.num_line, 3);
    const int want[] = {500, 2200, 15, 3000, 501, 2210, 16, 3100, 502, 2220, 17, 3200};
    const int got[] = {in.freq_a, in.vol_a, in.cur_a, in.truepower_a, in.freq_b, in.vol_b,
                       in.cur_b,  in.truepower_b, in.freq_c, in.vol_c, in.cur_c, in.truepower_c};
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(in.line_bads, SENT);
    // Parsed into the same record: fields the short reply lacks are stored as 0, so vol_c must not
    // keep 2220.
    ASSERT_EQ(parse(6, reply("1;500"), &rec), 0);
    EXPECT_EQ(rec.stInput.num_line, 1);
    EXPECT_EQ(rec.stInput.vol_c, 0);
}

TEST(DeltaLn, AlarmReply) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // Most fields carry their position plus one, so a wrong mapping shows at once. The expected
    // list skips 7 because field 6 is not stored; field 17 is 1 to report the inverter off, and
    // field 19 is 0, stored as 1.
    ASSERT_EQ(parse(7, reply("1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;1;19;0"), &rec), 0);
    const UPS_ALARM_ST &a = rec.stAlarm;
    const int want[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    const int got[] = {a.temp_bad, a.input_bad, a.output_bad, a.output_overload, a.bypass_bad, a.ups_output_off,
                       a.charger_fail, a.ups_sys_off, a.fan_fail, a.fuse_fail, a.general_fault, a.await_power,
                       a.shut_pending, a.shut_imminent};
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(rec.stSelf.inverter_run, 0);
    EXPECT_EQ(rec.stConfig.audible_status, 1);
    EXPECT_EQ(a.outoff_as_req, NA);
    EXPECT_EQ(a.upsoff_as_req, NA);
    EXPECT_EQ(a.on_batt, SENT);
    // With a single field, the absent ones read 0: the inverter counts as running and the earlier
    // shut_imminent of 15 is cleared.
    ASSERT_EQ(parse(7, reply("0"), &rec), 0);
    EXPECT_EQ(rec.stSelf.inverter_run, 1);
    EXPECT_EQ(rec.stConfig.audible_status, 1);
    EXPECT_EQ(rec.stAlarm.shut_imminent, 0);
}

TEST(DeltaLn, OutputReply) {
    ASSERT_TRUE(plugin().loaded());
    // States 8, 9 and -1 have no table entry: the source must stay untouched while both flags
    // become 0.
    struct Case {
        int state, source, rectifier, on_bypass;
    } cases[] = {{0, 3, 1, 0}, {1, 5, 0, 0}, {2, 4, 0, 1}, {3, 7, 0, 0}, {4, 6, 0, 0}, {5, 4, 0, 1},
                 {6, 1, 0, 0}, {7, 2, 0, 0}, {8, SENT, 0, 0}, {9, SENT, 0, 0}, {-1, SENT, 0, 0}};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        // The 0 after the frequency is the phase count and must give 3. The measurements are
        // repeated for every state because they are stored whether or not the state is known.
        std::string data = std::to_string(c.state) + ";600;0;2300;50;1000;45;2310;51;1100;46;2320;52;1200;47";
        ASSERT_EQ(parse(8, reply(data), &rec), 0) << c.state;
        EXPECT_EQ(rec.stOutput.output_source, c.source) << c.state;
        EXPECT_EQ(rec.stSelf.rectifier_run, c.rectifier) << c.state;
        EXPECT_EQ(rec.stAlarm.on_bypass, c.on_bypass) << c.state;
        const UPS_OUTPUT_ST &o = rec.stOutput;
        EXPECT_EQ(o.freq_f, 600);
        EXPECT_EQ(o.num_line, 3);
        const int want[] = {2300, 50, 10000, 45, 2310, 51, 11000, 46, 2320, 52, 12000, 47};
        const int got[] = {o.vol_a, o.cur_a, o.truepower_a, o.load_a, o.vol_b, o.cur_b,
                           o.truepower_b, o.load_b, o.vol_c, o.cur_c, o.truepower_c, o.load_c};
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << i;
    }
}

TEST(DeltaLn, BypassReply) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(9, reply("500;1;2200;10;300;2210;11;310;2220;12;320"), &rec), 0);
    const UPS_BYPASS_ST &b = rec.stBypass;
    EXPECT_EQ(b.freq_f, 500);
    EXPECT_EQ(b.num_line, 1);
    // Power is expected as sent, 300 and not 3000, unlike in the input and output replies.
    const int want[] = {2200, 10, 300, 2210, 11, 310, 2220, 12, 320};
    const int got[] = {b.vol_a, b.cur_a, b.truepower_a, b.vol_b, b.cur_b, b.truepower_b, b.vol_c, b.cur_c, b.truepower_c};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << i;
    // The empty second field must turn the phase count from the 1 stored above into 3.
    ASSERT_EQ(parse(9, reply("500;;2200"), &rec), 0);
    EXPECT_EQ(rec.stBypass.num_line, 3);
}

TEST(DeltaLn, SelfTestReply) {
    ASSERT_TRUE(plugin().loaded());
    // SENT marks the flag a result must leave alone: 2 writes only test_in_prog, 3 and 4 only
    // diag_test_fail. The other inputs, including a letter and an empty data part, must clear both
    // and still be accepted.
    struct Case {
        const char *data;
        int in_prog, failed;
    } cases[] = {{"2", 1, SENT}, {"3", SENT, 1}, {"4;x", SENT, 1}, {"0", 0, 0}, {"1", 0, 0}, {"9", 0, 0}, {"A", 0, 0}, {"", 0, 0}};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(10, reply(c.data), &rec), 0) << c.data;
        EXPECT_EQ(rec.stAlarm.test_in_prog, c.in_prog) << c.data;
        EXPECT_EQ(rec.stAlarm.diag_test_fail, c.failed) << c.data;
    }
}

}  // namespace
