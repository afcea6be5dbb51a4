// libups_eaton_powerware as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers (no terminating NUL).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

using upstest::PluginApi;

namespace {

// Expected for quantities the decoder marks as not reported. It differs from 0x5A5A5A5A in the
// checks below, which means the decoder left the sentinel value in place.
const int NA = UPS_VALUE_NA;

using upstest::plugin;

// Takes the whole string by its length, so a NUL inside it is kept and no terminator is added.
std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Lines joined the way the unit sends them.
std::vector<uint8_t> lines(const std::vector<std::string> &ls) {
    std::string s;
    for (const std::string &l : ls) s += l + "\r\n";
    return bytes(s);
}

// The tests below expect 0 for an accepted reply and 3 for a rejected one.
int parse(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) {
    return plugin().parse_exact(idx, reply, rec);
}

TEST(EatonPowerware, Getters) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {5, "伊顿", "EATON", 12, "Powerware 9305", "Powerware 9305"});
    // The index goes up by one until it has reached 4, then returns to 1. Polling therefore cycles
    // through 1 to 4, and 6 also leads back to 1, so counting up never arrives at the request
    // stored under index 6.
    const int next[][2] = {{-3, -2}, {0, 1}, {1, 2}, {3, 4}, {4, 1}, {6, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    // Only the last index of the cycle asks for a pause, so the four requests run back to back and
    // then 1000 ms follow.
    const int span[][2] = {{4, 1000}, {3, 0}, {1, 0}, {2, 0}, {6, 0}, {0, 0}};
    for (const auto &c : span) EXPECT_EQ(p.span_ms(c[0]), c[1]) << c[0];
    char buf[16];
    // The model table has no control builder, so the export answers with a length of 0.
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(EatonPowerware, RequestsAndExpectedLengths) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // Indexed by poll index. Indexes 0, 5 and 7 have no request, and -1 is handled apart because
    // it cannot index the array.
    const char *const req[8] = {nullptr, "UPTP\r", "UPSN\r0\r", "UPSS\r", "UPDS\r", nullptr, "UPPN\r0\r", nullptr};
    for (int idx = -1; idx <= 7; ++idx) {
        const char *want = idx >= 0 ? req[idx] : nullptr;
        EXPECT_EQ(p.request(idx), want ? want : "") << idx;
        // Replies vary in length, so the plug-in answers 0 for every index instead of a byte
        // count.
        EXPECT_EQ(p.expect_len(idx), 0) << idx;
    }
    // Cleared over the given size; a buffer one byte too small gets nothing.
    std::vector<uint8_t> buf(12, 0xAA);
    // The request for index 2 is 7 bytes long. With room for 6, pw_poll_cmd returns 0 before
    // copying anything, so a cut command never goes out; the zeros checked next come from the
    // export around it.
    EXPECT_EQ(p.poll_cmd(2, buf.data(), 6, nullptr), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[6], 0xAA);
    // An exact fit is enough, as the request is sent by length and needs no room for a NUL.
    EXPECT_EQ(p.poll_cmd(2, buf.data(), 7, nullptr), 7);
}

// A reply without its marker, or to an index without a parser, writes nothing.
TEST(EatonPowerware, RejectedRepliesWriteNothing) {
    ASSERT_TRUE(plugin().loaded());
    // Each reply fails for one reason: the marker is misspelt, split over two lines ("STO", "K")
    // or absent beside a valid measurement, or the index has no parser. Index 6 has a request but
    // its reply is still rejected, even with NNAME in it. The NUL case passes its length of 17
    // explicitly, since a plain C string would end at the NUL and lose the STOK behind it.
    struct Case {
        int idx;
        std::vector<uint8_t> reply;
    } cases[] = {
        {1, lines({"NAME", "9305"})},           {2, lines({"ACS", "123"})},
        {3, lines({"STO", "K", "STBL", "11"})}, {4, lines({"MBUUU", "270"})},
        {6, lines({"NNAME", "x"})},             {5, lines({"STOK", "x"})},
        {0, lines({"STOK", "x"})},
        // The marker after a NUL is not part of the text.
        {3, bytes(std::string("STBL\r\n11\r\n\0STOK\r\n", 17))},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        // The parsers look for the marker before their first write, which is what keeps a rejected
        // reply from leaving a half-filled record.
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        EXPECT_EQ(parse(cases[k].idx, cases[k].reply, &rec), 3) << k;
        EXPECT_TRUE(upstest::record_unchanged(rec, before)) << k;
    }
}

TEST(EatonPowerware, IdentificationAndSerial) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // Runs of CR and LF count as one separator, so the leading and doubled line ends create no
    // empty pieces. The model is the second piece, and "more" is ignored.
    ASSERT_EQ(parse(1, bytes("\r\nNNAME\r\n\r\nPowerware 9305 30kVA\r\nmore\r\n"), &rec), 0);
    EXPECT_STREQ(rec.stIdent.manufacturer, "EATON Corporation");
    EXPECT_STREQ(rec.stIdent.model, "Powerware 9305 30kVA");
    const UPS_CONFIG_ST &c = rec.stConfig;
    // These are constants set on every accepted identification reply, not values read from it. The
    // voltage is stored as plain 220, while measured voltages are stored times ten.
    EXPECT_EQ(c.input_vol, 220);
    EXPECT_EQ(c.output_vol, 220);
    EXPECT_EQ(c.input_freq, 500);
    EXPECT_EQ(c.output_freq, 500);
    for (int v : {c.output_va, c.output_power, c.low_batt_time, c.audible_status, c.low_transfer_vol,
                  c.high_transfer_vol})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(rec.stConfig.rated_vol, 0x5A5A5A5A);  // not part of this reply

    // The text is cut to 63 characters, which leaves the last byte of the 64 for the NUL.
    ASSERT_EQ(parse(2, lines({"ACSN", std::string(80, 'S')}), &rec), 0);
    EXPECT_EQ(std::string(rec.stIdent.soft_ver), std::string(63, 'S'));

    // A marker alone has no second line: taken, the text field left as it was.
    UPS_DATA_ST one = upstest::sentinel_record(), before = one;
    ASSERT_EQ(parse(1, bytes("NNAME"), &one), 0);
    EXPECT_EQ(memcmp(one.stIdent.model, before.stIdent.model, sizeof one.stIdent.model), 0);
    EXPECT_STREQ(one.stIdent.manufacturer, "EATON Corporation");
}

// A reply of keyword and value pairs, short enough to lie wholly within the 511 searched
// characters. STBP 11 and STUF 00 contradict each other on purpose, to show which one wins in each
// field. The order of pairs has no effect on that; the order of the decoder's steps does.
std::vector<uint8_t> full_status() {
    return lines({"STOK", "00",    "STBL",  "00",    "BTIME", "12",    "MBUUU", "272.4", "MBIII", "-3.5",
                  "MUTE1", "25.5", "MIUL1", "220.1", "MIUL2", "221",   "MIUL3", "219.9", "STBP",  "11",
                  "STUF",  "00",   "MOFFF", "50.02", "MOUL1", "230",   "MOUL2", "231",   "MOUL3", "229.5",
                  "MOIL1", "10.5", "MOIL2", "11",    "MOIL3", "12.25", "MOPL1", "2.5",   "MOPL2", "3.25",
                  "MOPL3", "0.001", "MPUL1", "218",  "MPUL2", "218.5", "MPUL3", "-1",    "STBM",  "RS",
                  "STAT",  "UD BY"});
}

TEST(EatonPowerware, StatusAndMeasurements) {
    ASSERT_TRUE(plugin().loaded());
    // Indexes 3 and 4 send different requests but share one parser, so the same reply must give
    // the same record.
    for (int idx : {3, 4}) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(idx, full_status(), &rec), 0) << idx;
        const UPS_BATTERY_ST &b = rec.stBattery;
        EXPECT_EQ(b.status_f, 2);
        EXPECT_EQ(b.min_remain, 12);
        EXPECT_EQ(b.vol_remain, NA);
        EXPECT_EQ(b.vol_f, 2724);
        EXPECT_EQ(b.cur_f, 0);  // negative reading
        EXPECT_EQ(b.temp_f, 255);
        const UPS_INPUT_ST &in = rec.stInput;
        EXPECT_EQ(in.num_line, 3);
        EXPECT_EQ(in.vol_a, 2201);
        EXPECT_EQ(in.vol_b, 2210);
        EXPECT_EQ(in.vol_c, 2199);
        for (int v : {in.cur_a, in.cur_b, in.cur_c, in.freq_a, in.freq_b, in.freq_c, in.truepower_a,
                      in.truepower_b, in.truepower_c})
            EXPECT_EQ(v, NA);
        const UPS_OUTPUT_ST &o = rec.stOutput;
        EXPECT_EQ(o.output_source, 3);  // STUF 00 overrides the bypass reading of STBP 11
        EXPECT_EQ(o.num_line, 3);
        // 50.02 times 10 is 500.2, and the fraction is dropped.
        EXPECT_EQ(o.freq_f, 500);
        EXPECT_EQ(o.vol_a, 2300);
        EXPECT_EQ(o.vol_c, 2295);
        EXPECT_EQ(o.cur_a, 105);
        // 12.25 times 10 is 122.5, stored as 122 and not rounded up.
        EXPECT_EQ(o.cur_c, 122);
        EXPECT_EQ(o.truepower_a, 2500);
        EXPECT_EQ(o.truepower_b, 3250);
        // Power is scaled by 1000 rather than 10, so 0.001 becomes 1.
        EXPECT_EQ(o.truepower_c, 1);
        EXPECT_EQ(o.load_a, NA);
        EXPECT_EQ(o.load_c, NA);
        const UPS_BYPASS_ST &bp = rec.stBypass;
        // The decoder writes a fixed 0 here, not the not-reported value used for the bypass
        // currents and powers.
        EXPECT_EQ(bp.freq_f, 0);
        EXPECT_EQ(bp.num_line, 3);
        EXPECT_EQ(bp.vol_a, 2180);
        EXPECT_EQ(bp.vol_b, 2185);
        EXPECT_EQ(bp.vol_c, 0);
        for (int v : {bp.cur_a, bp.cur_b, bp.cur_c, bp.truepower_a, bp.truepower_b, bp.truepower_c})
            EXPECT_EQ(v, NA);
        const UPS_ALARM_ST &a = rec.stAlarm;
        EXPECT_EQ(a.ups_sys_off, 1);
        // UD is listed under two alarm words, so this one code raises both ups_sys_off and
        // general_fault. BY raises batt_bad.
        EXPECT_EQ(a.general_fault, 1);
        EXPECT_EQ(a.batt_bad, 1);
        EXPECT_EQ(a.depleted_batt, 0);
        EXPECT_EQ(a.temp_bad, 0);
        EXPECT_EQ(a.input_bad, 0);
        EXPECT_EQ(a.on_batt, 0);
        EXPECT_EQ(a.low_batt, 0);
        // The alarm flag depends on STBP alone, so it stays 1 although output_source was set to 3
        // by STUF.
        EXPECT_EQ(a.on_bypass, 1);
        for (int v : {a.outoff_as_req, a.upsoff_as_req, a.charger_fail, a.fan_fail, a.diag_test_fail,
                      a.await_power, a.shut_pending, a.test_in_prog})
            EXPECT_EQ(v, NA);
        EXPECT_EQ(a.comm_lost, 0x5A5A5A5A);
        const UPS_SELF_ST &s = rec.stSelf;
        EXPECT_EQ(s.rectifier_run, 0);  // STUF 00 sets it, STBP 11 clears it again
        EXPECT_EQ(s.inverter_run, 0);
        EXPECT_EQ(s.batt_float, 1);
        for (int v : {s.batt_switch, s.input_switch, s.output_switch, s.bypass_switch, s.ups_type}) EXPECT_EQ(v, 0);
        EXPECT_EQ(s.batt_charge, 0x5A5A5A5A);
        EXPECT_EQ(rec.stIdent.manufacturer[0], 0x5A);
    }
}

// Keywords sit at odd pieces; a keyword taken as the value of the line before is not found.
TEST(EatonPowerware, KeywordPairing) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The lookup pairs STOK with STBL, then finds "11" as a keyword without a value and gives up.
    // The reply is still accepted, because the marker check searches the raw text and ignores
    // pairing.
    ASSERT_EQ(parse(3, lines({"STOK", "STBL", "11"}), &rec), 0);
    EXPECT_EQ(rec.stBattery.status_f, 0x5A5A5A5A);
    EXPECT_EQ(rec.stAlarm.low_batt, 0x5A5A5A5A);

    rec = upstest::sentinel_record();
    // STOK may stand anywhere, even last and without a value. Placed here, it does not shift the
    // pairs before it.
    ASSERT_EQ(parse(3, lines({"STBL", "11", "MBUUU", "272.4", "STOK"}), &rec), 0);
    EXPECT_EQ(rec.stBattery.status_f, 3);
    EXPECT_EQ(rec.stBattery.vol_f, 2724);
    EXPECT_EQ(rec.stAlarm.low_batt, 1);
    EXPECT_EQ(rec.stAlarm.ups_sys_off, 0x5A5A5A5A);  // no STAT: code alarms untouched
    EXPECT_EQ(rec.stOutput.vol_a, 0x5A5A5A5A);       // missing keyword: untouched

    // A keyword that is the last piece has no value.
    rec = upstest::sentinel_record();
    ASSERT_EQ(parse(3, lines({"STOK", "x", "MBUUU"}), &rec), 0);
    EXPECT_EQ(rec.stBattery.vol_f, 0x5A5A5A5A);
}

TEST(EatonPowerware, SwitchValues) {
    ASSERT_TRUE(plugin().loaded());
    // For output_source, STBP is applied first and STUF second: 11 and 11 give 4, then 5, while
    // "xx" in STUF leaves the 4. In the last row neither value is 11 or 00, so the field keeps its
    // sentinel. The flags differ: any value other than 11 stores 0. For rectifier_run the order is
    // reversed, so STBP 11 clears the 1 that STUF "xx" had set.
    struct Case {
        const char *stbl, *stbp, *stuf;
        int status_f, output_source, on_bypass, on_batt, rectifier_run, inverter_run;
    } cases[] = {
        {"11", "11", "11", 3, 5, 1, 1, 0, 0},
        {"00", "11", "xx", 2, 4, 1, 0, 0, 0},
        {"01", "00", "00", 1, 3, 0, 0, 1, 1},
        {"xx", "10", "10", 1, 0x5A5A5A5A, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        // The "0" after STOK is filler that keeps the following keywords at odd pieces.
        ASSERT_EQ(parse(4, lines({"STOK", "0", "STBL", c.stbl, "STBP", c.stbp, "STUF", c.stuf}), &rec), 0);
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << c.stbl;
        EXPECT_EQ(rec.stOutput.output_source, c.output_source) << c.stbp << c.stuf;
        EXPECT_EQ(rec.stAlarm.on_bypass, c.on_bypass) << c.stbp;
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt) << c.stuf;
        EXPECT_EQ(rec.stSelf.rectifier_run, c.rectifier_run) << c.stbp << c.stuf;
        EXPECT_EQ(rec.stSelf.inverter_run, c.inverter_run) << c.stbp;
    }
}

TEST(EatonPowerware, StatusCodes) {
    ASSERT_TRUE(plugin().loaded());
    // Every code here belongs to exactly one alarm word, as the loop below expects a single 1. UD
    // would break that, since it raises two.
    struct Case {
        const char *codes;
        size_t field;
    } cases[] = {
        {"BL", offsetof(UPS_ALARM_ST, depleted_batt)},   {"RT", offsetof(UPS_ALARM_ST, temp_bad)},
        {"IT", offsetof(UPS_ALARM_ST, temp_bad)},        {"OV", offsetof(UPS_ALARM_ST, output_bad)},
        {"OW", offsetof(UPS_ALARM_ST, ups_output_off)},  {"OR", offsetof(UPS_ALARM_ST, output_overload)},
        {"BX", offsetof(UPS_ALARM_ST, bypass_bad)},      {"NF", offsetof(UPS_ALARM_ST, input_bad)},
        {"BF", offsetof(UPS_ALARM_ST, fuse_fail)},       {"EP", offsetof(UPS_ALARM_ST, shut_imminent)},
        {"US", offsetof(UPS_ALARM_ST, general_fault)},   {"BO", offsetof(UPS_ALARM_ST, batt_bad)},
        {"BC", offsetof(UPS_ALARM_ST, batt_bad)},        {"BY", offsetof(UPS_ALARM_ST, batt_bad)},
    };
    // The alarm words driven by the code table. When STAT is present each of them is written as 0
    // or 1, so none may keep its sentinel; a word added to that table belongs here too.
    const size_t coded[] = {offsetof(UPS_ALARM_ST, batt_bad),       offsetof(UPS_ALARM_ST, depleted_batt),
                            offsetof(UPS_ALARM_ST, temp_bad),       offsetof(UPS_ALARM_ST, output_bad),
                            offsetof(UPS_ALARM_ST, ups_output_off), offsetof(UPS_ALARM_ST, output_overload),
                            offsetof(UPS_ALARM_ST, bypass_bad),     offsetof(UPS_ALARM_ST, ups_sys_off),
                            offsetof(UPS_ALARM_ST, input_bad),      offsetof(UPS_ALARM_ST, fuse_fail),
                            offsetof(UPS_ALARM_ST, shut_imminent),  offsetof(UPS_ALARM_ST, general_fault)};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        // Codes before STAT do not count; the code may sit inside a longer text.
        ASSERT_EQ(parse(3, lines({"STOK", "OVBLUD", "STAT", std::string("x") + c.codes + "y"}), &rec), 0);
        for (size_t f : coded) {
            int32_t v;
            memcpy(&v, reinterpret_cast<const char *>(&rec.stAlarm) + f, sizeof v);
            EXPECT_EQ(v, f == c.field ? 1 : 0) << c.codes << " field " << f;
        }
    }
}

// Only the first 511 characters are searched for keywords; the STAT codes cover the whole reply.
TEST(EatonPowerware, LongReplies) {
    ASSERT_TRUE(plugin().loaded());
    std::string pad(500, 'P');
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(3, lines({"STOK", pad, "MIUL1", "230", "STAT", "ok", "STAT2", "EP"}), &rec), 0);
    EXPECT_EQ(rec.stInput.vol_a, 0x5A5A5A5A);
    EXPECT_EQ(rec.stAlarm.shut_imminent, 1);

    // Value lines are cut: 7 characters, 19 for the battery keywords; huge and odd numbers saturate or read 0.
    rec = upstest::sentinel_record();
    // MOUL1 is cut to 1234567 before scaling, while MBUUU keeps all nine digits. STUF becomes
    // "1100000", which is not "11", so the flag is 0. 1e300 saturates at the largest 32-bit value,
    // and nan and "abc" both store 0.
    ASSERT_EQ(parse(3, lines({"STOK", "0", "MOUL1", "123456789", "MBUUU", "123456789", "STUF", "1100000000",
                              "MOUL2", "1e300", "MOUL3", "nan", "MIUL1", "abc"}),
                     &rec),
              0);
    EXPECT_EQ(rec.stOutput.vol_a, 12345670);
    EXPECT_EQ(rec.stBattery.vol_f, 1234567890);
    EXPECT_EQ(rec.stAlarm.on_batt, 0);
    EXPECT_EQ(rec.stOutput.vol_b, INT32_MAX);
    EXPECT_EQ(rec.stOutput.vol_c, 0);
    EXPECT_EQ(rec.stInput.vol_a, 0);
}

}  // namespace
