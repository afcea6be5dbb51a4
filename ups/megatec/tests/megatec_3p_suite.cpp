// The Megatec three-phase base as each of its plug-ins serves it: requests and reply
// lengths of the poll map, framing of every reply, each decoder, and the saved G2 reply
// that the G3 decoder reads.
#include "megatec_harness.h"

namespace {

// reply_of() finds an entry by its idx, not by its place, because 7 is missing and F at 8 is the
// seventh entry.
const std::vector<MegatecQuery> kQueries = {
    {1, "G1\r", 41, '!', {4, 8, 13, 19, 25, 30, 35}},
    {2, "G2\r", 28, '!', {9, 18}},
    {3, "G3\r", 73, '!', {18, 36, 54}},
    {4, "GF\r", 73, '!', {15, 19, 34, 38, 53, 57, 61}},
    {5, "I\r", 39, '#', {}},
    {6, "Q1\r", 47, '(', {6, 12, 18, 22, 27, 32, 37}},
    {8, "F\r", 22, '#', {}},
};
const int kG1 = 1, kG2 = 2, kG3 = 3, kGF = 4, kI = 5, kQ1 = 6, kF = 8;

// Whether this process has handed a G2 reply to the plug-in (its saved copy then is no
// longer the zeroed one it starts with).
bool s_bG2Given = false;

int parse(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) {
    // Set before parsing and for rejected replies too, since a framed G2 is saved even when its
    // blanks are wrong. A badly framed one sets it as well, which can only make the G3 test skip.
    if (idx == kG2) s_bG2Given = true;
    return megatec_parse(idx, reply, rec);
}

// fill is the character at positions that no field covers; tests pass "0" where status bytes must
// read as clear and a blank for the voltage reply.
std::vector<uint8_t> reply_of(int idx, const std::vector<MegatecField> &fields = {}, char fill = '0') {
    for (const MegatecQuery &q : kQueries)
        if (q.idx == idx) return megatec_framed_reply(q, fields, fill);
    // ASSERT cannot be used in a function that returns a value, so an unknown index is recorded as
    // a failure and an empty reply goes back.
    ADD_FAILURE() << "no query at index " << idx;
    return {};
}

// A G2 reply with "1" at the given positions and "0" at every other status position.
std::vector<uint8_t> g2_with(const std::vector<int> &ones) {
    std::vector<MegatecField> f;
    for (int pos : ones) f.push_back({pos, "1"});
    return reply_of(kG2, f, '0');
}

// A G3 reply with the given loads; voltages of 220.0 V everywhere.
std::vector<uint8_t> g3_with_loads(const std::string &a, const std::string &b, const std::string &c) {
    std::vector<MegatecField> f;
    // Three groups of three fields, each five characters and a separator: 1, 7, 13, then 19, 25,
    // 31, then 37, 43, 49. The separators inside a group come from the blank fill, as kQueries
    // lists only 18, 36 and 54.
    for (int first : {1, 19, 37})
        for (int i = 0; i < 3; ++i) f.push_back({first + 6 * i, "220.0"});
    // The loads follow in a fourth group at 55, 61 and 67 and must be five characters long, or
    // they run into the next separator.
    f.push_back({55, a});
    f.push_back({61, b});
    f.push_back({67, c});
    return reply_of(kG3, f, ' ');
}

// Index 7 lies in the gap of the map; index 8 (F) is served although the cycle skips it.
TEST(Megatec3p, PollRequestsAndReplyLengths) { megatec_expect_poll_map(kQueries); }

TEST(Megatec3p, FramingFaultsWriteNothing) {
    megatec_expect_framing_checked(kQueries, parse);
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // The reply itself is a good Q1, so the unknown index alone has to cause the rejection.
    EXPECT_EQ(parse(7, reply_of(kQ1), &rec), 3);  // no query at 7
    EXPECT_EQ(upstest::record_diff(rec, before), "");
}

// Only the character "1" raises a flag: in "2 x#YB01" the bytes at 38, 41, 42 and 43 are "2", "#",
// "Y" and "B", and the four flags stay 0. "01100011" sets the four bytes this decoder skips, 39,
// 40, 44 and 45.
TEST(Megatec3p, Q1StatusCharacters) {
    struct Case {
        std::string status;  // positions 38..45
        int32_t input_bad, general_fault, ups_type, test;
    } cases[] = {
        {"00000000", 0, 0, 0, 0}, {"10000000", 1, 0, 0, 0}, {"00010000", 0, 1, 0, 0},
        {"00001000", 0, 0, 1, 0}, {"00000100", 0, 0, 0, 1}, {"01100011", 0, 0, 0, 0},
        {"11111111", 1, 1, 1, 1}, {"2 x#YB01", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        // The voltages are given real values, so a decoder that stored one would fail the record
        // comparison.
        ASSERT_EQ(parse(kQ1, reply_of(kQ1, {{1, "220.0"}, {7, "219.0"}, {13, "221.0"}, {38, c.status}}), &rec), 0);
        EXPECT_EQ(rec.stAlarm.input_bad, c.input_bad) << c.status;
        EXPECT_EQ(rec.stAlarm.general_fault, c.general_fault) << c.status;
        EXPECT_EQ(rec.stSelf.ups_type, c.ups_type) << c.status;
        EXPECT_EQ(rec.stAlarm.test_in_prog, c.test) << c.status;
        // The 3 does not come from the reply: every row expects it, whatever the status text.
        EXPECT_EQ(rec.stInput.num_line, 3);
        EXPECT_EQ(rec.stOutput.num_line, 3);
        EXPECT_EQ(rec.stBypass.num_line, 3);
        // The measurements of the reply are not used.
        upstest::take_words(&before, rec,
                           {UPS_REC_OFF(stAlarm.input_bad), UPS_REC_OFF(stAlarm.general_fault), UPS_REC_OFF(stSelf.ups_type),
                            UPS_REC_OFF(stAlarm.test_in_prog), UPS_REC_OFF(stInput.num_line), UPS_REC_OFF(stOutput.num_line),
                            UPS_REC_OFF(stBypass.num_line)});
        EXPECT_EQ(upstest::record_diff(rec, before), "") << c.status;
    }
}

TEST(Megatec3p, IdentTextsKeepTheirBlanks) {
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // The separating blanks are not checked: "x" at 16 and 27 is taken as well.
    ASSERT_EQ(parse(kI, reply_of(kI, {{1, " Zorla  Power  "}, {16, "x"}, {17, "3P 10K    "}, {27, "x"}, {28, "V1.02     "}}), &rec),
              0);
    // Leading, inner and trailing blanks all survive, so a consumer that wants trimmed text has to
    // trim it.
    EXPECT_STREQ(rec.stIdent.manufacturer, " Zorla  Power  ");
    EXPECT_STREQ(rec.stIdent.model, "3P 10K    ");
    EXPECT_STREQ(rec.stIdent.soft_ver, "V1.02     ");
    // Fifteen, ten and ten characters and their NULs; nothing else.
    memcpy(before.stIdent.manufacturer, rec.stIdent.manufacturer, 16);
    memcpy(before.stIdent.model, rec.stIdent.model, 11);
    memcpy(before.stIdent.soft_ver, rec.stIdent.soft_ver, 11);
    EXPECT_EQ(upstest::record_diff(rec, before), "");
}

TEST(Megatec3p, FRatings) {
    struct Case {
        std::string volts, freq;
        int32_t vol, hz;
    } cases[] = {
        {"220.8", "50.0", 220, 500}, {"-10.5", "-1.0", -10, 0}, {"  380", "60.1", 380, 601},
        {"9e999", "nan ", INT32_MAX, 0}, {"abcde", "inf ", 0, INT32_MAX},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        // The 11 characters from 6 fill the current and battery fields with their separators up to
        // 16; the comparison at the end shows that nothing is taken from them.
        ASSERT_EQ(parse(kF, reply_of(kF, {{1, c.volts}, {6, " 010 024.0 "}, {17, c.freq}}), &rec), 0);
        const UPS_CONFIG_ST &cfg = rec.stConfig;
        EXPECT_EQ(cfg.input_vol, c.vol) << c.volts;
        EXPECT_EQ(cfg.output_vol, c.vol) << c.volts;
        EXPECT_EQ(cfg.input_freq, c.hz) << c.freq;
        EXPECT_EQ(cfg.output_freq, c.hz) << c.freq;
        for (int32_t na : {cfg.output_va, cfg.output_power, cfg.low_batt_time, cfg.audible_status, cfg.low_transfer_vol,
                           cfg.high_transfer_vol})
            EXPECT_EQ(na, UPS_VALUE_NA);
        // The single-phase ratings (current, battery) are not this base's.
        upstest::take_words(&before, rec,
                           {UPS_REC_OFF(stConfig.input_vol), UPS_REC_OFF(stConfig.output_vol), UPS_REC_OFF(stConfig.input_freq),
                            UPS_REC_OFF(stConfig.output_freq), UPS_REC_OFF(stConfig.output_va), UPS_REC_OFF(stConfig.output_power),
                            UPS_REC_OFF(stConfig.low_batt_time), UPS_REC_OFF(stConfig.audible_status),
                            UPS_REC_OFF(stConfig.low_transfer_vol), UPS_REC_OFF(stConfig.high_transfer_vol)});
        EXPECT_EQ(upstest::record_diff(rec, before), "") << c.volts;
    }
}

// G1 mixes number kinds. Battery voltage is read as an integer and then multiplied by 10, so "9e9"
// gives 9 x 10 = 90 rather than a saturated value, and "240" gives 2400. vol_remain and min_remain
// are plain integers: " 5%" gives 5. Current, temperature and frequencies are read as decimals,
// where "9e99" does saturate.
TEST(Megatec3p, G1BatteryAndFrequencies) {
    struct Case {
        // The fields fill the 41 bytes around the blanks: sign is one character at 20, directly
        // before temp at 21, with no blank between them.
        std::string vol, remain, minutes, cur, sign, temp, in_hz, byp_hz, out_hz;
        int32_t vol_f, vol_remain, min_remain, cur_f, temp_f, in_freq, byp_freq, out_freq;
    } cases[] = {
        {"240", "085", "0123", "012.5", " ", "25.5", "50.1", "49.9", "50.0", 2400, 85, 123, 125, 255, 501, 499, 500},
        {"240", "085", "0123", "-12.5", "-", "12.5", "50.1", "49.9", "50.0", 2400, 85, 123, -125, -125, 501, 499, 500},
        {"  7", " 5%", "  12", "  0.0", "-", "00.0", "-1.0", "  0 ", "60.0", 70, 5, 12, 0, 0, 0, 0, 600},
        {"9e9", "abc", "-001", "-9e99", "-", "inf ", "nan ", "inf ", "9e99", 90, 0, -1, INT32_MIN, INT32_MIN, 0, INT32_MAX,
         INT32_MAX},
        {"999", "100", "9999", "9e99 ", " ", "inf ", "50.0", "50.0", "50.0", 9990, 100, 9999, INT32_MAX, INT32_MAX, 500, 500,
         500},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        ASSERT_EQ(parse(kG1, reply_of(kG1, {{1, c.vol}, {5, c.remain}, {9, c.minutes}, {14, c.cur}, {20, c.sign},
                                            {21, c.temp}, {26, c.in_hz}, {31, c.byp_hz}, {36, c.out_hz}}),
                        &rec),
                  0)
            << c.cur;
        EXPECT_EQ(rec.stBattery.vol_f, c.vol_f) << c.vol;
        EXPECT_EQ(rec.stBattery.vol_remain, c.vol_remain) << c.remain;
        EXPECT_EQ(rec.stBattery.min_remain, c.min_remain) << c.minutes;
        EXPECT_EQ(rec.stBattery.cur_f, c.cur_f) << c.cur;
        // The sign byte negates the temperature: "-" and "12.5" give -125, "-" and "inf " give
        // INT32_MIN, and "-" with "00.0" still gives plain 0.
        EXPECT_EQ(rec.stBattery.temp_f, c.temp_f) << c.sign << c.temp;
        EXPECT_EQ(rec.stInput.freq_a, c.in_freq) << c.in_hz;
        // The reply has one input frequency, so all three phases get it; a negative one becomes 0.
        EXPECT_EQ(rec.stInput.freq_b, c.in_freq);
        EXPECT_EQ(rec.stInput.freq_c, c.in_freq);
        EXPECT_EQ(rec.stBypass.freq_f, c.byp_freq) << c.byp_hz;
        EXPECT_EQ(rec.stOutput.freq_f, c.out_freq) << c.out_hz;
        EXPECT_EQ(rec.stInput.truepower_a, UPS_VALUE_NA);
        EXPECT_EQ(rec.stInput.truepower_b, UPS_VALUE_NA);
        EXPECT_EQ(rec.stInput.truepower_c, UPS_VALUE_NA);
        upstest::take_words(&before, rec,
                           {UPS_REC_OFF(stBattery.vol_f), UPS_REC_OFF(stBattery.vol_remain), UPS_REC_OFF(stBattery.min_remain),
                            UPS_REC_OFF(stBattery.cur_f), UPS_REC_OFF(stBattery.temp_f), UPS_REC_OFF(stInput.freq_a),
                            UPS_REC_OFF(stInput.freq_b), UPS_REC_OFF(stInput.freq_c), UPS_REC_OFF(stBypass.freq_f),
                            UPS_REC_OFF(stOutput.freq_f), UPS_REC_OFF(stInput.truepower_a), UPS_REC_OFF(stInput.truepower_b),
                            UPS_REC_OFF(stInput.truepower_c)});
        EXPECT_EQ(upstest::record_diff(rec, before), "") << c.cur;
    }
}

// The words a G2 reply writes (output_overload only when set).
const std::vector<size_t> kG2Words = {
    UPS_REC_OFF(stAlarm.batt_bad),      UPS_REC_OFF(stAlarm.on_batt),        UPS_REC_OFF(stAlarm.low_batt),
    UPS_REC_OFF(stAlarm.depleted_batt), UPS_REC_OFF(stAlarm.temp_bad),       UPS_REC_OFF(stAlarm.output_bad),
    UPS_REC_OFF(stAlarm.output_overload), UPS_REC_OFF(stAlarm.on_bypass),    UPS_REC_OFF(stAlarm.bypass_bad),
    UPS_REC_OFF(stAlarm.outoff_as_req), UPS_REC_OFF(stAlarm.upsoff_as_req),  UPS_REC_OFF(stAlarm.charger_fail),
    UPS_REC_OFF(stAlarm.ups_output_off), UPS_REC_OFF(stAlarm.ups_sys_off),   UPS_REC_OFF(stAlarm.fan_fail),
    UPS_REC_OFF(stAlarm.fuse_fail),     UPS_REC_OFF(stAlarm.diag_test_fail), UPS_REC_OFF(stAlarm.await_power),
    UPS_REC_OFF(stAlarm.shut_pending),  UPS_REC_OFF(stAlarm.shut_imminent),  UPS_REC_OFF(stAlarm.refc_fail),
    UPS_REC_OFF(stAlarm.inve_fail),     UPS_REC_OFF(stAlarm.upsoff),         UPS_REC_OFF(stSelf.rectifier_run),
    UPS_REC_OFF(stSelf.inverter_run),   UPS_REC_OFF(stSelf.batt_charge),     UPS_REC_OFF(stSelf.batt_float),
    UPS_REC_OFF(stSelf.batt_switch),    UPS_REC_OFF(stSelf.input_switch),    UPS_REC_OFF(stSelf.output_switch),
    UPS_REC_OFF(stSelf.bypass_switch),  UPS_REC_OFF(stBattery.status_f),     UPS_REC_OFF(stOutput.output_source),
};

// Bytes 15, 16 and 17 work the other way round from the rest: "1" is the healthy state, so most
// rows set all three and a row tests one by leaving it out. Without 15 the bypass is bad, without
// 16 the load is on bypass unless byte 20 says off, and without 17 the inverter is not running and
// upsoff is set.
TEST(Megatec3p, G2StatusBits) {
    const int32_t L = kSentinelWord;  // left as it was
    // One byte can raise several alarms: 3, 20 to 24 and 26 each set ups_sys_off, 23, 24 and 26
    // also inve_fail, and 24 and 26 output_bad.
    struct Case {
        std::vector<int> ones;
        // For source, byte 20 gives 10 before anything else, then "0" at 16 gives 4, then byte 6
        // gives 5, and the remaining rows end at 3. On bypass, on_batt stays 0 even with byte 6
        // set.
        int32_t on_batt, low, depleted, status_f, on_bypass, output_bad, overload, bypass_bad, sys_off, refc, inve,
            upsoff, rect, inv, fl, source;
    } cases[] = {
        // on_batt low depl st byp obad ovl bbad off refc inve upsoff rect inv float source
        {{8, 15, 16, 17}, 0, 0, 0, 2, 0, 0, L, 0, 0, 0, 0, 0, 1, 1, 0, 3},
        {{6, 15, 16, 17}, 1, 0, 0, 2, 0, 0, L, 0, 0, 0, 0, 0, 0, 1, 0, 5},
        {{6, 15, 17}, 0, 0, 0, 2, 1, 0, L, 0, 0, 0, 0, 0, 0, 1, 0, 4},  // byte 16 "0": bypass
        {{4, 15, 16, 17}, 0, 1, 0, 3, 0, 0, L, 0, 0, 0, 0, 0, 0, 1, 0, 3},
        {{3, 15, 16, 17}, 0, 0, 1, 4, 0, 0, L, 0, 1, 0, 0, 0, 0, 1, 0, 3},
        {{3, 4, 15, 16, 17}, 0, 1, 1, 3, 0, 0, L, 0, 1, 0, 0, 0, 0, 1, 0, 3},
        {{20, 15, 16, 17}, 0, 0, 0, 2, 0, 0, L, 0, 1, 0, 0, 0, 0, 1, 0, 10},
        {{20, 6, 15, 17}, 0, 0, 0, 2, 0, 0, L, 0, 1, 0, 0, 0, 0, 1, 0, 10},  // off wins over bypass
        {{21, 15, 16, 17}, 0, 0, 0, 2, 0, 0, L, 0, 1, 0, 0, 0, 0, 1, 0, 3},
        {{22, 15, 16, 17}, 0, 0, 0, 2, 0, 0, L, 0, 1, 0, 0, 0, 0, 1, 0, 3},
        {{23, 15, 16, 17}, 0, 0, 0, 2, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 3},
        {{24, 15, 16, 17}, 0, 0, 0, 2, 0, 1, L, 0, 1, 0, 1, 0, 0, 1, 0, 3},
        {{26, 15, 16, 17}, 0, 0, 0, 2, 0, 1, L, 0, 1, 0, 1, 0, 0, 1, 0, 3},
        {{13, 15, 16, 17}, 0, 0, 0, 2, 0, 0, L, 1, 0, 0, 0, 0, 0, 1, 0, 3},
        {{16, 17}, 0, 0, 0, 2, 0, 0, L, 1, 0, 0, 0, 0, 0, 1, 0, 3},        // byte 15 "0"
        {{2, 15, 16}, 0, 0, 0, 2, 0, 0, L, 0, 0, 1, 0, 1, 0, 0, 0, 3},     // byte 17 "0": UPS off
        {{7, 15, 16, 17}, 0, 0, 0, 2, 0, 0, L, 0, 0, 0, 0, 0, 0, 1, 1, 3},
    };
    for (const Case &c : cases) {
        std::string at;
        for (int pos : c.ones) at += std::to_string(pos) + " ";
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        // A temperature below its threshold keeps temp_bad at 0 in every row, so the sentinel
        // values of the record cannot decide it.
        rec.stBattery.temp_f = 250;
        rec.stManager.up_temp = 400;
        // Taken again after the two settings, which would otherwise show up as differences.
        before = rec;
        ASSERT_EQ(parse(kG2, g2_with(c.ones), &rec), 0) << at;
        const UPS_ALARM_ST &al = rec.stAlarm;
        EXPECT_EQ(al.on_batt, c.on_batt) << at;
        EXPECT_EQ(rec.stSelf.batt_charge, c.on_batt) << at;
        EXPECT_EQ(al.low_batt, c.low) << at;
        EXPECT_EQ(al.depleted_batt, c.depleted) << at;
        // Low battery outranks depleted: byte 4 gives 3 even with byte 3 set, byte 3 alone gives
        // 4, neither gives 2.
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << at;
        EXPECT_EQ(al.on_bypass, c.on_bypass) << at;
        EXPECT_EQ(al.output_bad, c.output_bad) << at;
        EXPECT_EQ(al.output_overload, c.overload) << at;
        EXPECT_EQ(al.bypass_bad, c.bypass_bad) << at;
        EXPECT_EQ(al.ups_sys_off, c.sys_off) << at;
        EXPECT_EQ(al.shut_imminent, c.sys_off) << at;
        EXPECT_EQ(al.refc_fail, c.refc) << at;
        EXPECT_EQ(al.inve_fail, c.inve) << at;
        EXPECT_EQ(al.upsoff, c.upsoff) << at;
        EXPECT_EQ(al.temp_bad, 0) << at;
        EXPECT_EQ(rec.stSelf.rectifier_run, c.rect) << at;
        EXPECT_EQ(rec.stSelf.inverter_run, c.inv) << at;
        EXPECT_EQ(rec.stSelf.batt_float, c.fl) << at;
        EXPECT_EQ(rec.stOutput.output_source, c.source) << at;
        for (int32_t zero : {rec.stSelf.batt_switch, rec.stSelf.input_switch, rec.stSelf.output_switch,
                             rec.stSelf.bypass_switch})
            EXPECT_EQ(zero, 0) << at;
        for (int32_t na : {al.batt_bad, al.outoff_as_req, al.upsoff_as_req, al.charger_fail, al.ups_output_off,
                           al.shut_pending, al.fan_fail, al.fuse_fail, al.diag_test_fail, al.await_power})
            EXPECT_EQ(na, UPS_VALUE_NA) << at;
        upstest::take_words(&before, rec, kG2Words);
        EXPECT_EQ(upstest::record_diff(rec, before), "") << at;  // input_bad, general_fault, test_in_prog stay
    }
}

// temp_bad compares the temperature already in the record with the manager's threshold, both in
// tenths, and byte 25 raises it regardless: -125 with byte 25 set is still an alarm. The
// comparison is strict and signed: -1 against 65535 must not be read as a huge unsigned number,
// and 65536 against 65535 must trip without being cut to 16 bits.
TEST(Megatec3p, G2TemperatureAlarm) {
    struct Case {
        int32_t temp_f;
        uint16_t up_temp;
        bool bit25;
        int32_t temp_bad;
    } cases[] = {
        {-125, 0, false, 0},   {-1, 0, false, 0},     {401, 400, false, 1}, {400, 400, false, 0},
        {-125, 0, true, 1},    {-1, 65535, false, 0}, {65536, 65535, false, 1},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        rec.stBattery.temp_f = c.temp_f;
        rec.stManager.up_temp = c.up_temp;
        std::vector<int> ones = {15, 16, 17};
        if (c.bit25) ones.push_back(25);
        ASSERT_EQ(parse(kG2, g2_with(ones), &rec), 0);
        EXPECT_EQ(rec.stAlarm.temp_bad, c.temp_bad) << c.temp_f << " vs " << c.up_temp;
    }
}

// Voltages become unsigned tenths, so "-01.0" and "nan" give 0 and "9e99" stops at INT32_MAX,
// while loads lose their fraction: 050.5 gives 50.
TEST(Megatec3p, G3VoltagesAndLoads) {
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    rec.stManager.up_load = 100;
    before = rec;
    std::vector<MegatecField> f = {{1, "220.1"},  {7, "221.2"},  {13, "-01.0"}, {19, "230.0"}, {25, "nan  "},
                                   {31, "9e99 "}, {37, "219.9"}, {43, "220.0"}, {49, "220.5"}, {55, "050.5"},
                                   {61, "060.0"}, {67, "101.0"}};
    ASSERT_EQ(parse(kG3, reply_of(kG3, f, ' '), &rec), 0);
    EXPECT_EQ(rec.stInput.vol_a, 2201);
    EXPECT_EQ(rec.stInput.vol_b, 2212);
    EXPECT_EQ(rec.stInput.vol_c, 0);
    EXPECT_EQ(rec.stBypass.vol_a, 2300);
    EXPECT_EQ(rec.stBypass.vol_b, 0);
    EXPECT_EQ(rec.stBypass.vol_c, INT32_MAX);
    EXPECT_EQ(rec.stOutput.vol_a, 2199);
    EXPECT_EQ(rec.stOutput.vol_b, 2200);
    EXPECT_EQ(rec.stOutput.vol_c, 2205);
    EXPECT_EQ(rec.stOutput.load_a, 50);
    EXPECT_EQ(rec.stOutput.load_b, 60);
    EXPECT_EQ(rec.stOutput.load_c, 101);
    EXPECT_EQ(rec.stAlarm.output_overload, 1);  // 101 above 100, whatever G2 said
    std::vector<size_t> na = {UPS_REC_OFF(stInput.cur_a),        UPS_REC_OFF(stInput.cur_b),        UPS_REC_OFF(stInput.cur_c),
                              UPS_REC_OFF(stOutput.cur_a),       UPS_REC_OFF(stOutput.cur_b),       UPS_REC_OFF(stOutput.cur_c),
                              UPS_REC_OFF(stOutput.truepower_a), UPS_REC_OFF(stOutput.truepower_b), UPS_REC_OFF(stOutput.truepower_c),
                              UPS_REC_OFF(stBypass.cur_a),       UPS_REC_OFF(stBypass.cur_b),       UPS_REC_OFF(stBypass.cur_c),
                              UPS_REC_OFF(stBypass.truepower_a), UPS_REC_OFF(stBypass.truepower_b), UPS_REC_OFF(stBypass.truepower_c)};
    for (size_t off : na) {
        int32_t w;
        memcpy(&w, reinterpret_cast<const uint8_t *>(&rec) + off, 4);
        EXPECT_EQ(w, UPS_VALUE_NA) << off;
    }
    std::vector<size_t> written = na;
    // Phases a, b and c are neighbouring 4-byte words in each block, so the offset of phase a plus
    // 4 * i reaches all three.
    for (size_t off : {UPS_REC_OFF(stInput.vol_a), UPS_REC_OFF(stBypass.vol_a), UPS_REC_OFF(stOutput.vol_a), UPS_REC_OFF(stOutput.load_a)})
        for (size_t i = 0; i < 3; ++i) written.push_back(off + 4 * i);
    written.push_back(UPS_REC_OFF(stAlarm.output_overload));
    upstest::take_words(&before, rec, written);
    EXPECT_EQ(upstest::record_diff(rec, before), "");

    // Any one load above the threshold is an overload; at the threshold it is not.
    for (const char *loads : {"101.0 100.0 000.0", "000.0 100.9 101.0"}) {
        // In the second string 100.9 is cut to 100 and is no overload; the 101.0 of phase c raises
        // the alarm.
        UPS_DATA_ST r = upstest::sentinel_record();
        r.stManager.up_load = 100;
        // Starts at 0 so that the 1 can only come from this G3 reply.
        r.stAlarm.output_overload = 0;
        std::string l(loads);
        ASSERT_EQ(parse(kG3, g3_with_loads(l.substr(0, 5), l.substr(6, 5), l.substr(12, 5)), &r), 0);
        EXPECT_EQ(r.stAlarm.output_overload, 1) << loads;
    }
}

// Before any G2 reply the saved copy is zeroed: G3 never clears an overload then.
TEST(Megatec3p, G3BeforeAnyG2LeavesOverload) {
    // The saved G2 lives as long as the process and a new record does not reset it, so this case
    // can only run before any G2 was parsed; with another test order it is skipped rather than
    // failed.
    if (s_bG2Given) GTEST_SKIP() << "a G2 reply was already given in this process";
    UPS_DATA_ST rec = upstest::sentinel_record();
    rec.stManager.up_load = 100;
    // 7 is neither of the values the decoders store here, so it proves the word was left alone.
    rec.stAlarm.output_overload = 7;
    ASSERT_EQ(parse(kG3, g3_with_loads("050.0", "060.0", "070.0"), &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 7);
}

// The steps build on each other through the saved G2, which outlives each call. G3 clears an
// overload only when all loads are within the threshold and byte 23 of the saved reply is the
// character "0"; with "1" there, or nothing saved yet, it leaves the word alone.
TEST(Megatec3p, G3ClearsOverloadFromTheSavedG2) {
    UPS_DATA_ST rec = upstest::sentinel_record();
    rec.stManager.up_load = 100;
    std::vector<uint8_t> under = g3_with_loads("050.0", "060.0", "070.0");

    // Framed but without its blank at 9: rejected, nothing written, yet saved for G3.
    std::vector<uint8_t> g2 = g2_with({15, 16, 17});  // byte 23 "0": no overload
    // Length, first byte and CR stay right; only the blank check fails.
    g2[9] = '0';
    rec.stAlarm.output_overload = 7;
    UPS_DATA_ST before = rec;
    EXPECT_EQ(parse(kG2, g2, &rec), 3);
    EXPECT_EQ(upstest::record_diff(rec, before), "");
    ASSERT_EQ(parse(kG3, under, &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 0);

    // A G2 with the overload bit sets it; G3 under the threshold then leaves it.
    ASSERT_EQ(parse(kG2, g2_with({15, 16, 17, 23}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 1);
    // Back to 7, to tell "left alone" from a 1 written again.
    rec.stAlarm.output_overload = 7;
    ASSERT_EQ(parse(kG3, under, &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 7);

    // Replies of the wrong length or framing are not saved.
    std::vector<uint8_t> short_g2 = g2_with({15, 16, 17});
    // Removing one inner byte keeps the first byte and the CR in place, so only the length is
    // wrong.
    short_g2.erase(short_g2.begin() + 1);
    std::vector<uint8_t> bad_lead = g2_with({15, 16, 17});
    bad_lead[0] = '(';
    EXPECT_EQ(parse(kG2, short_g2, &rec), 3);
    EXPECT_EQ(parse(kG2, bad_lead, &rec), 3);
    // Both rejected replies had "0" at 23, so had either replaced the saved copy, this G3 would
    // have cleared the word.
    ASSERT_EQ(parse(kG3, under, &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 7);

    // A good G2 without the bit: G3 clears.
    ASSERT_EQ(parse(kG2, g2_with({15, 16, 17}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 7);  // G2 only ever sets it
    ASSERT_EQ(parse(kG3, under, &rec), 0);
    EXPECT_EQ(rec.stAlarm.output_overload, 0);
}

// GF fields sit at 1, 16, 39, 54, 58 and 62; the stretches between them hold filler that must not
// reach the record. Input frequency is read as a signed integer times 10, so "-05" gives -50, but
// output frequency as an unsigned decimal, so "-1 " gives 0 and "9e9" stops at INT32_MAX.
TEST(Megatec3p, GFRatings) {
    struct Case {
        std::string in_vol, in_hz, out_vol, out_hz, batt, kva;
        int32_t input_vol, input_freq, output_vol, output_freq, batt_vol, output_va;
    } cases[] = {
        {"380", "050", "400", "50.", "384", "0000000030", 380, 500, 400, 500, 384, 30000},
        {"220", "060", "230", "60 ", "192", "       7.5", 220, 600, 230, 600, 192, 7000},
        {"-01", "-05", "abc", "-1 ", "000", "9999999999", -1, -50, 0, 0, 0, INT32_MAX},
        {"000", "000", "000", "9e9", "999", "-999999999", 0, 0, 0, INT32_MAX, 999, INT32_MIN},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        ASSERT_EQ(parse(kGF, reply_of(kGF, {{1, c.in_vol}, {16, c.in_hz}, {39, c.out_vol}, {54, c.out_hz}, {58, c.batt},
                                            {62, c.kva}}),
                        &rec),
                  0)
            << c.kva;
        const UPS_CONFIG_ST &cfg = rec.stConfig;
        EXPECT_EQ(cfg.input_vol, c.input_vol) << c.in_vol;
        EXPECT_EQ(cfg.input_freq, c.input_freq) << c.in_hz;
        EXPECT_EQ(cfg.output_vol, c.output_vol) << c.out_vol;
        EXPECT_EQ(cfg.output_freq, c.output_freq) << c.out_hz;
        EXPECT_EQ(cfg.batt_vol, c.batt_vol) << c.batt;
        // The rating is read as an integer and multiplied by 1000: "7.5" gives 7000, not 7500.
        // Results beyond 32 bits stop at INT32_MAX or INT32_MIN.
        EXPECT_EQ(cfg.output_va, c.output_va) << c.kva;
        EXPECT_EQ(cfg.output_power, UPS_VALUE_NA);
        // The transfer limits are constants of the decoder, 175 and 300 in every row, not fields
        // of the reply.
        EXPECT_EQ(cfg.low_transfer_vol, 175);
        EXPECT_EQ(cfg.high_transfer_vol, 300);
        upstest::take_words(&before, rec,
                           {UPS_REC_OFF(stConfig.input_vol), UPS_REC_OFF(stConfig.input_freq), UPS_REC_OFF(stConfig.output_vol),
                            UPS_REC_OFF(stConfig.output_freq), UPS_REC_OFF(stConfig.batt_vol), UPS_REC_OFF(stConfig.output_va),
                            UPS_REC_OFF(stConfig.output_power), UPS_REC_OFF(stConfig.low_transfer_vol),
                            UPS_REC_OFF(stConfig.high_transfer_vol)});
        EXPECT_EQ(upstest::record_diff(rec, before), "") << c.kva;
    }
}

}  // namespace
