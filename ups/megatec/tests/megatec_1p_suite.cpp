// The Megatec single-phase base as each of its plug-ins serves it: requests, framing,
// the Q1 decoder with its manager settings and the values earlier replies left, and F.
#include "megatec_harness.h"

namespace {

// Index, request, reply length, first byte and blank positions of each query. q1() and f_reply()
// pick entries by place in the vector ([0] and [2]), so the order here matters as well as the
// indices.
const std::vector<MegatecQuery> kQueries = {
    {1, "Q1\r", 47, '(', {6, 12, 18, 22, 27, 32, 37}},
    {2, "I\r", 39, '#', {}},
    {3, "F\r", 22, '#', {}},
};
const int kQ1 = 1, kI = 2, kF = 3;

// A quiet reply by default, so a test changes only the fields it studies. Each text must keep its
// width: 5, 5, 3, 4, 4, 4 and 8 characters fill the gaps between the blanks exactly, which is why
// short values such as "nan " carry a trailing blank.
struct Q1Fields {
    std::string in_vol = "220.0", out_vol = "220.0", load = "045", freq = "50.0", batt = "2.25", temp = "25.0",
                status = "00000000";
};

std::vector<uint8_t> q1(const Q1Fields &f) {
    return megatec_framed_reply(kQueries[0], {{1, f.in_vol},
                                              {7, "140.0"},
                                              {13, f.out_vol},
                                              {19, f.load},
                                              {23, f.freq},
                                              {28, f.batt},
                                              {33, f.temp},
                                              {38, f.status}});
}

std::vector<uint8_t> f_reply(const std::string &volts, const std::string &amps, const std::string &batt,
                             const std::string &freq) {
    // F lists no blanks in kQueries, so the separators at 6, 10 and 16 are given here as fields.
    return megatec_framed_reply(kQueries[2], {{1, volts}, {6, " "}, {7, amps}, {10, " "}, {11, batt}, {16, " "}, {17, freq}});
}

// A record as the host holds it before a Q1 reply: manager settings of a 16-block string
// of 12 V blocks, thresholds of 100 % and 40.0 degrees, no utility failure seen before.
UPS_DATA_ST manager_record() {
    UPS_DATA_ST rec = upstest::sentinel_record();
    rec.stManager.batt_num = 16;
    rec.stManager.batt_vol = 12;
    rec.stManager.up_load = 100;
    rec.stManager.up_temp = 400;
    rec.stAlarm.input_bad = 0;
    return rec;
}

int parse(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) { return megatec_parse(idx, reply, rec); }

TEST(Megatec1p, PollRequestsAndReplyLengths) { megatec_expect_poll_map(kQueries); }

TEST(Megatec1p, FramingFaultsWriteNothing) { megatec_expect_framing_checked(kQueries, parse); }

#define W(f) UPS_REC_OFF(f)
// Words that a Q1 reply marks UPS_VALUE_NA, as byte offsets so that a loop can check them. A
// decoder that starts to write another word needs it in this list or in kQ1Values, or the
// whole-record comparison in Q1Measurements fails.
const std::vector<size_t> kQ1NotReported = {
    W(stBattery.min_remain),   W(stBattery.vol_remain),    W(stBattery.cur_f),         W(stInput.freq_b),
    W(stInput.freq_c),         W(stInput.vol_b),           W(stInput.vol_c),           W(stInput.cur_a),
    W(stInput.truepower_a),    W(stOutput.vol_b),          W(stOutput.vol_c),          W(stOutput.cur_a),
    W(stOutput.truepower_a),   W(stOutput.load_b),         W(stOutput.load_c),         W(stBypass.vol_b),
    W(stBypass.vol_c),         W(stBypass.cur_a),          W(stBypass.truepower_a),    W(stAlarm.batt_bad),
    W(stAlarm.depleted_batt),  W(stAlarm.output_bad),      W(stAlarm.bypass_bad),      W(stAlarm.outoff_as_req),
    W(stAlarm.upsoff_as_req),  W(stAlarm.charger_fail),    W(stAlarm.ups_output_off),  W(stAlarm.fan_fail),
    W(stAlarm.fuse_fail),      W(stAlarm.diag_test_fail),  W(stAlarm.await_power),     W(stAlarm.shut_pending),
    W(stAlarm.shut_imminent),  W(stAlarm.refc_fail),       W(stAlarm.inve_fail),       W(stSelf.rectifier_run),
    W(stSelf.inverter_run),    W(stSelf.batt_float),       W(stSelf.batt_switch),      W(stSelf.input_switch),
    W(stSelf.output_switch),   W(stSelf.bypass_switch),
};
// Words that a Q1 reply fills with a value, zero flags included. Q1Measurements copies them into
// its expected record, so a word added here needs its own EXPECT there; otherwise its value goes
// unchecked.
const std::vector<size_t> kQ1Values = {
    W(stBattery.status_f), W(stBattery.vol_f),      W(stBattery.temp_f),       W(stInput.num_line),
    W(stInput.freq_a),     W(stInput.vol_a),        W(stOutput.freq_f),        W(stOutput.num_line),
    W(stOutput.vol_a),     W(stOutput.load_a),      W(stBypass.freq_f),        W(stBypass.vol_a),
    W(stBypass.num_line),  W(stOutput.output_source), W(stAlarm.on_batt),      W(stSelf.batt_charge),
    W(stAlarm.input_bad),  W(stAlarm.on_bypass),    W(stAlarm.low_batt),       W(stAlarm.output_overload),
    W(stAlarm.temp_bad),   W(stAlarm.test_in_prog), W(stAlarm.ups_sys_off),    W(stAlarm.upsoff),
    W(stAlarm.general_fault), W(stSelf.ups_type),
};
#undef W

TEST(Megatec1p, Q1Measurements) {
    UPS_DATA_ST rec = manager_record(), before = rec;
    Q1Fields f;
    f.in_vol = "220.5";
    f.out_vol = "219.8";
    f.load = "045";
    f.freq = "50.1";
    // 13.6 counts as the voltage of one 12 V block: 16 x 13.6 = 217.6 V, stored as 2176 tenths.
    f.batt = "13.6";
    f.temp = "25.5";
    ASSERT_EQ(parse(kQ1, q1(f), &rec), 0);
    EXPECT_EQ(rec.stBattery.status_f, 2);
    EXPECT_EQ(rec.stBattery.vol_f, 2176);
    EXPECT_EQ(rec.stBattery.temp_f, 255);
    EXPECT_EQ(rec.stInput.num_line, 1);
    EXPECT_EQ(rec.stInput.freq_a, 501);
    EXPECT_EQ(rec.stInput.vol_a, 2205);
    EXPECT_EQ(rec.stOutput.freq_f, 501);
    EXPECT_EQ(rec.stOutput.num_line, 1);
    EXPECT_EQ(rec.stOutput.vol_a, 2198);
    EXPECT_EQ(rec.stOutput.load_a, 45);
    EXPECT_EQ(rec.stBypass.freq_f, 501);
    // The one input voltage and the one frequency of the reply also stand for the bypass: 220.5
    // gives 2205 in both places.
    EXPECT_EQ(rec.stBypass.vol_a, 2205);
    EXPECT_EQ(rec.stBypass.num_line, 1);
    EXPECT_EQ(rec.stOutput.output_source, 3);
    const UPS_ALARM_ST &al = rec.stAlarm;
    for (int32_t zero : {al.on_batt, rec.stSelf.batt_charge, al.input_bad, al.on_bypass, al.low_batt, al.output_overload,
                         al.temp_bad, al.test_in_prog, al.ups_sys_off, al.upsoff, al.general_fault, rec.stSelf.ups_type})
        EXPECT_EQ(zero, 0);
    for (size_t off : kQ1NotReported) {
        int32_t w;
        memcpy(&w, reinterpret_cast<const uint8_t *>(&rec) + off, 4);
        EXPECT_EQ(w, UPS_VALUE_NA) << "offset " << off;
    }
    // Not a byte more: the ratings, the other alarms and the manager stay.
    upstest::take_words(&before, rec, kQ1NotReported);
    upstest::take_words(&before, rec, kQ1Values);
    EXPECT_EQ(upstest::record_diff(rec, before), "");

    // Hostile numbers saturate or read as 0; nothing undefined.
    f.in_vol = "9e999";
    f.out_vol = "-inf ";
    f.freq = "nan ";
    f.temp = "-9e9";
    f.load = "abc";
    ASSERT_EQ(parse(kQ1, q1(f), &rec), 0);
    EXPECT_EQ(rec.stInput.vol_a, INT32_MAX);
    EXPECT_EQ(rec.stBypass.vol_a, INT32_MAX);
    EXPECT_EQ(rec.stOutput.vol_a, 0);
    EXPECT_EQ(rec.stInput.freq_a, 0);
    // Temperature is a signed word, so -9e9 stops at INT32_MIN, while the negative output voltage
    // above stops at 0 as an unsigned one.
    EXPECT_EQ(rec.stBattery.temp_f, INT32_MIN);
    EXPECT_EQ(rec.stOutput.load_a, 0);
    EXPECT_EQ(rec.stOutput.output_source, 3);  // 0 V output means "off" only with the bypass flag
}

// The reading itself decides how it is scaled. From 0 up to 5.99 it counts as one 2-volt cell and
// is multiplied by batt_num and by batt_vol / 2. From 6.00 on, and below zero, it counts as one
// block and only batt_num applies: -1.5 gives 16 x -150 x 10 / 100 = -240. That makes 5.99 yield
// more than 6.00.
TEST(Megatec1p, Q1BatteryVoltageRule) {
    struct Case {
        uint8_t batt_num, batt_vol;
        std::string field;
        // Tenths of a volt, truncated at the end: 0.01 gives 16 x 1 x 10 x 6 / 100 = 9.6, so 9.
        // With batt_vol 1 the cell count 1 / 2 is 0 and so is the result.
        int32_t vol_f;
    } cases[] = {
        {16, 12, "2.25", 2160},  // one 2-volt cell: 16 x 225 x 10 x 6 / 100
        {16, 12, "13.6", 2176},  // one block: 16 x 1360 x 10 / 100
        {16, 12, "0.00", 0},     {16, 12, "0.01", 9},     {16, 12, "5.99", 5750},  {16, 12, "6.00", 960},
        {16, 13, "2.25", 2160},  // 13 / 2 = 6 cells
        {16, 12, "2.30", 2208},  // 2.30 is 230 hundredths, not 229
        {0, 12, "2.25", 0},      {16, 12, "-1.5", -240},  {16, 1, "2.25", 0},
        {255, 255, "5.99", 1939861},
        {255, 254, "9e99", INT32_MAX},  // saturates instead of overflowing
        {16, 12, "-9e9", INT32_MIN},    {16, 12, "nan ", 0},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = manager_record();
        rec.stManager.batt_num = c.batt_num;
        rec.stManager.batt_vol = c.batt_vol;
        Q1Fields f;
        f.batt = c.field;
        ASSERT_EQ(parse(kQ1, q1(f), &rec), 0);
        EXPECT_EQ(rec.stBattery.vol_f, c.vol_f) << int(c.batt_num) << " x " << int(c.batt_vol) << " V, " << c.field;
    }
}

// on_batt needs P to be exactly "0" together with U or X. In these rows output_source depends on
// the unit type. With T set, U or X gives 5 and anything else 3, whatever P is. With T clear, P
// gives 4, or 10 at zero output; otherwise X gives 5, and U gives 5 only when P is "0".
TEST(Megatec1p, Q1OutputSourceAndAlarms) {
    struct Case {
        std::string status;  // 38..45: U low P fail T X shutdown -
        std::string out_vol;
        // Six columns copy one status byte each: input_bad 38, low 39, fault 41, type 42, test 43
        // and off 44. status_f is 3 when low is set, else 2. Byte 45 changes nothing.
        int32_t source, on_batt, on_bypass, input_bad, low, test, off, fault, type, status_f;
    } cases[] = {
        {"00000000", "220.0", 3, 0, 0, 0, 0, 0, 0, 0, 0, 2},
        {"10001000", "220.0", 5, 1, 0, 1, 0, 0, 0, 0, 1, 2},  // standby unit on battery
        {"00001000", "220.0", 3, 0, 0, 0, 0, 0, 0, 0, 1, 2},
        {"00001100", "220.0", 5, 1, 0, 0, 0, 1, 0, 0, 1, 2},
        {"00100000", "000.0", 10, 0, 0, 0, 0, 0, 0, 0, 0, 2},  // bypass flag, no output: off
        {"00100000", "220.0", 4, 0, 1, 0, 0, 0, 0, 0, 0, 2},
        {"10100000", "220.0", 4, 0, 1, 1, 0, 0, 0, 0, 0, 2},
        {"10000000", "220.0", 5, 1, 0, 1, 0, 0, 0, 0, 0, 2},
        {"00000100", "220.0", 5, 1, 0, 0, 0, 1, 0, 0, 0, 2},
        {"00 00100", "220.0", 5, 0, 0, 0, 0, 1, 0, 0, 0, 2},  // P neither 0 nor 1
        {"10 00000", "220.0", 3, 0, 0, 1, 0, 0, 0, 0, 0, 2},
        {"10101000", "220.0", 5, 0, 1, 1, 0, 0, 0, 0, 1, 2},
        {"00101000", "000.0", 3, 0, 1, 0, 0, 0, 0, 0, 1, 2},  // standby units never report "off"
        {"01010010", "220.0", 3, 0, 0, 0, 1, 0, 1, 1, 0, 3},
        {"00000001", "220.0", 3, 0, 0, 0, 0, 0, 0, 0, 0, 2},
    };
    for (const Case &c : cases) {
        // A new record per row keeps the input_bad of one row from acting as the previous failure
        // of the next.
        UPS_DATA_ST rec = manager_record();
        Q1Fields f;
        f.status = c.status;
        f.out_vol = c.out_vol;
        ASSERT_EQ(parse(kQ1, q1(f), &rec), 0) << c.status;
        const UPS_ALARM_ST &al = rec.stAlarm;
        EXPECT_EQ(rec.stOutput.output_source, c.source) << c.status << " " << c.out_vol;
        EXPECT_EQ(al.on_batt, c.on_batt) << c.status;
        EXPECT_EQ(rec.stSelf.batt_charge, c.on_batt) << c.status;
        // P with zero output clears on_bypass for a unit with T clear, but not for a standby unit:
        // "00101000" at 000.0 still expects 1.
        EXPECT_EQ(al.on_bypass, c.on_bypass) << c.status << " " << c.out_vol;
        EXPECT_EQ(al.input_bad, c.input_bad) << c.status;
        EXPECT_EQ(al.low_batt, c.low) << c.status;
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << c.status;
        EXPECT_EQ(al.test_in_prog, c.test) << c.status;
        EXPECT_EQ(al.ups_sys_off, c.off) << c.status;
        EXPECT_EQ(al.upsoff, c.off) << c.status;
        EXPECT_EQ(al.general_fault, c.fault) << c.status;
        EXPECT_EQ(rec.stSelf.ups_type, c.type) << c.status;
    }
}

// An alarm needs a reading strictly above its threshold. Load is compared in whole percent,
// temperature in tenths: 40.1 is 401 against 400 and trips, 40.0 does not.
TEST(Megatec1p, Q1Thresholds) {
    struct Case {
        std::string load, temp;
        uint8_t up_load;
        uint16_t up_temp;
        // The rows with thresholds of 0 show a signed comparison: -01 and -0.1 must not turn into
        // large unsigned numbers that raise an alarm.
        int32_t overload, temp_bad;
    } cases[] = {
        {"101", "-5.0", 100, 400, 1, 0}, {"100", "40.0", 100, 400, 0, 0}, {"045", "40.1", 100, 400, 0, 1},
        {"000", "-5.0", 0, 0, 0, 0},     {"001", "00.1", 0, 0, 1, 1},     {"255", "99.9", 255, 999, 0, 0},
        {"-01", "-0.1", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = manager_record();
        rec.stManager.up_load = c.up_load;
        rec.stManager.up_temp = c.up_temp;
        Q1Fields f;
        f.load = c.load;
        f.temp = c.temp;
        ASSERT_EQ(parse(kQ1, q1(f), &rec), 0);
        EXPECT_EQ(rec.stAlarm.output_overload, c.overload) << c.load << " vs " << int(c.up_load);
        EXPECT_EQ(rec.stAlarm.temp_bad, c.temp_bad) << c.temp << " vs " << c.up_temp;
    }
}

// The output frequency follows the rated input frequency only while the previous Q1 reply
// reported the utility failed.
TEST(Megatec1p, OutputFrequencyFollowsThePreviousUtilityFailure) {
    // One record runs through all the steps, since the rule works on the input_bad that the step
    // before left. The decoder must look at it before storing the new flag: with the order
    // reversed, the first step would give 500 instead of 490.
    UPS_DATA_ST rec = manager_record();
    // F goes first because it supplies the rated 50.0 Hz, stored as 500, that a failed step falls
    // back to.
    ASSERT_EQ(parse(kF, f_reply("220.0", "010", "024.0", "50.0"), &rec), 0);
    ASSERT_EQ(rec.stConfig.input_freq, 500);
    struct Step {
        std::string status, freq;
        int32_t out_freq;
    } steps[] = {
        {"10000000", "49.0", 490},  // failure first seen: previous reply was normal
        {"10000000", "48.0", 500},  // still failed: the rating
        {"00000000", "50.2", 500},  // back, but the previous reply had failed
        {"00000000", "50.3", 503},
    };
    for (const Step &s : steps) {
        Q1Fields f;
        f.status = s.status;
        f.freq = s.freq;
        ASSERT_EQ(parse(kQ1, q1(f), &rec), 0);
        EXPECT_EQ(rec.stOutput.freq_f, s.out_freq) << s.status << " " << s.freq;
    }
    // Only the value 1 counts as a previous failure (an untouched record does not).
    UPS_DATA_ST fresh = upstest::sentinel_record();
    // With a rating of 500 in place, following it by mistake would show as 500, not the expected
    // 495.
    fresh.stConfig.input_freq = 500;
    Q1Fields f;
    f.freq = "49.5";
    ASSERT_EQ(parse(kQ1, q1(f), &fresh), 0);
    EXPECT_EQ(fresh.stOutput.freq_f, 495);
}

// A low battery rating counts as one cell, as in Q1, but the result is in whole volts: 002.3 gives
// 16 x 230 x 6 / 100 = 220.8, so 220. A high one is already the voltage of the whole string and is
// not multiplied: 216.0 stays 216.
TEST(Megatec1p, FRatingsAndBatteryRule) {
    struct Case {
        uint8_t batt_num, batt_vol;
        std::string field;
        int32_t batt;
    } cases[] = {
        {16, 12, " 2.25", 216}, {16, 12, "216.0", 216}, {16, 12, "000.0", 0},   {16, 12, "024.0", 24},
        {16, 12, "-24.0", -24}, {16, 12, "002.3", 220}, {0, 12, " 2.25", 0},    {16, 12, "9e999", INT32_MAX / 100},
        {255, 255, "5.990", 193986},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = manager_record();
        rec.stManager.batt_num = c.batt_num;
        rec.stManager.batt_vol = c.batt_vol;
        UPS_DATA_ST before = rec;
        ASSERT_EQ(parse(kF, f_reply("220.8", "010", c.field, "50.0"), &rec), 0) << c.field;
        const UPS_CONFIG_ST &cfg = rec.stConfig;
        EXPECT_EQ(cfg.batt_vol, c.batt) << int(c.batt_num) << " x " << int(c.batt_vol) << " V, " << c.field;
        // rated_vol keeps the tenths of 220.8, while input_vol and output_vol drop them without
        // rounding up to 221.
        EXPECT_EQ(cfg.rated_vol, 2208);
        EXPECT_EQ(cfg.rated_cur, 10);
        EXPECT_EQ(cfg.rated_freq, 500);
        EXPECT_EQ(cfg.input_vol, 220);
        EXPECT_EQ(cfg.output_vol, 220);
        EXPECT_EQ(cfg.input_freq, 500);
        EXPECT_EQ(cfg.output_freq, 500);
        for (int32_t na : {cfg.output_va, cfg.output_power, cfg.low_batt_time, cfg.audible_status, cfg.low_transfer_vol,
                           cfg.high_transfer_vol})
            EXPECT_EQ(na, UPS_VALUE_NA);
        // Ratings block only; the per-phase output powers are the database's.
        memcpy(&before.stConfig, &rec.stConfig, offsetof(UPS_CONFIG_ST, output_power_A));
        // Words from output_power_A on are not in the copy above, so a decoder that writes one of
        // them fails here.
        EXPECT_EQ(upstest::record_diff(rec, before), "") << c.field;
    }
    UPS_DATA_ST rec = manager_record();
    ASSERT_EQ(parse(kF, f_reply("-10.0", "-01", "024.0", "-1.0"), &rec), 0);
    // Signedness differs by field: rated_vol and rated_freq turn negative readings into 0,
    // input_vol and rated_cur keep the sign.
    EXPECT_EQ(rec.stConfig.rated_vol, 0);
    EXPECT_EQ(rec.stConfig.input_vol, -10);
    EXPECT_EQ(rec.stConfig.rated_cur, -1);
    EXPECT_EQ(rec.stConfig.rated_freq, 0);
}

TEST(Megatec1p, IdentTexts) {
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    ASSERT_EQ(parse(kI, megatec_framed_reply(kQueries[1], {{1, "EAST           "}, {16, " "}, {17, "MODEL 1K  "}, {27, " "},
                                                            {28, "  2.3.1   "}}),
                    &rec),
              0);
    EXPECT_STREQ(rec.stIdent.manufacturer, "EAST           ");
    EXPECT_STREQ(rec.stIdent.model, "MODEL 1K  ");
    EXPECT_STREQ(rec.stIdent.soft_ver, "  2.3.1   ");
    // 16 is 15 characters and their NUL, 11 is 10 and theirs. Bytes past the NUL are not copied,
    // so the decoder must leave them as they were.
    memcpy(before.stIdent.manufacturer, rec.stIdent.manufacturer, 16);
    memcpy(before.stIdent.model, rec.stIdent.model, 11);
    memcpy(before.stIdent.soft_ver, rec.stIdent.soft_ver, 11);
    EXPECT_EQ(upstest::record_diff(rec, before), "");
}

}  // namespace
