// libups_santak_1p as the polling host sees it: loaded with dlopen, called through the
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
// A field that still holds this value after a parse was not written, which is how the tests tell
// an untouched field from one set to UPS_VALUE_NA.
const int32_t SENT = upstest::kSentinelWord;

using upstest::plugin;

// "(MMM.M NNN.N PPP.P QQQ RR.R S.SS TT.T bbbbbbbb\r"
std::vector<uint8_t> q1(const std::string &battery = "2.27", const std::string &status = "00000000",
                        const std::string &freq = "50.9", const std::string &temp = "25.0") {
    // With arguments of the default widths the text has 46 characters and the CR makes 47: battery
    // starts at 28, temperature at 33 and status at 38. An argument of another width would shift
    // the later fields and change the length, so callers keep to four characters, or eight for
    // status.
    std::string s = "(220.4 219.0 230.0 045 " + freq + " " + battery + " " + temp + " " + status + "\r";
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The parser takes both counts from the record when it converts the battery voltage, so they must
// be in place before the call. Everything else keeps the sentinel.
UPS_DATA_ST record_with_batteries(uint8_t batt_num, uint8_t batt_vol) {
    UPS_DATA_ST rec = upstest::sentinel_record();
    rec.stManager.batt_num = batt_num;
    rec.stManager.batt_vol = batt_vol;
    return rec;
}

int parse(int idx, const std::vector<uint8_t> &r, UPS_DATA_ST *rec) { return plugin().parse_exact(idx, r, rec); }

TEST(Santak1p, GettersAndRequest) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {4, "山特", "Santak", 22, "C1K_3C20KS", "C1K_3C20KS"});
    // An index below 1 moves up by one (-1 gives 0, 0 gives 1); from 1 upwards the answer is 1
    // again, since there is a single request to cycle through.
    for (int cur : {-1, 0, 1, 2, 7}) EXPECT_EQ(p.next_index(cur), cur < 1 ? cur + 1 : 1) << cur;
    EXPECT_EQ(p.request(1), "Q1\r");
    EXPECT_EQ(p.request(2), "");
    EXPECT_EQ(p.expect_len(1), 47);
    EXPECT_EQ(p.expect_len(2), 0);
    EXPECT_EQ(p.span_ms(1), 0);
    char buf[8];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
    // Two bytes cannot hold the three of the request, so the call has to report 0 bytes.
    std::vector<uint8_t> small(2, 0xAA);
    EXPECT_EQ(p.poll_cmd(1, small.data(), 2, nullptr), 0);
}

TEST(Santak1p, RejectedRepliesWriteNothing) {
    ASSERT_TRUE(plugin().loaded());
    std::vector<std::vector<uint8_t>> bad;
    std::vector<uint8_t> good = q1();
    ASSERT_EQ(good.size(), 47u);
    // 46 bytes here and 48 in the next case: one under and one over the accepted length.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));
    std::vector<uint8_t> longer = good;
    longer.push_back('\r');
    bad.push_back(longer);
    std::vector<uint8_t> hash = good;
    hash[0] = '#';
    bad.push_back(hash);
    // These are the seven blanks between fields. Each reply spoils one of them and keeps the right
    // length and opening, so the rejection can come from that blank alone.
    for (int pos : {6, 12, 18, 22, 27, 32, 37}) {
        std::vector<uint8_t> r = good;
        r[static_cast<size_t>(pos)] = '0';
        bad.push_back(r);
    }
    for (size_t k = 0; k < bad.size(); ++k) {
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        EXPECT_EQ(parse(1, bad[k], &rec), 3) << k;
        EXPECT_TRUE(upstest::record_unchanged(rec, before)) << k;
    }
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // Index 2 has no request, so even a well-formed reply is refused under it.
    EXPECT_EQ(parse(2, good, &rec), 3);
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
    // The final CR is not checked.
    good.back() = 'x';
    EXPECT_EQ(parse(1, good, &rec), 0);
}

TEST(Santak1p, Measurements) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = record_with_batteries(16, 12);
    ASSERT_EQ(parse(1, q1(), &rec), 0);
    const UPS_BATTERY_ST &b = rec.stBattery;
    EXPECT_EQ(b.status_f, 2);
    // 2.27 x 6 cells x 16 blocks = 217.92 V, stored in tenths with the rest cut off.
    EXPECT_EQ(b.vol_f, 2179);
    EXPECT_EQ(b.min_remain, NA);
    EXPECT_EQ(b.vol_remain, NA);
    EXPECT_EQ(b.cur_f, NA);
    EXPECT_EQ(b.temp_f, 250);
    EXPECT_EQ(rec.stInput.freq_a, 500);  // integer part of 50.9
    EXPECT_EQ(rec.stOutput.freq_f, 500);
    EXPECT_EQ(rec.stBypass.freq_f, 500);
    // A one-phase unit fills phase a and leaves b as it was, rather than marking it not available.
    EXPECT_EQ(rec.stInput.freq_b, SENT);
    EXPECT_EQ(rec.stInput.vol_a, 2204);
    EXPECT_EQ(rec.stInput.cur_a, NA);
    EXPECT_EQ(rec.stInput.truepower_a, NA);
    EXPECT_EQ(rec.stInput.vol_b, SENT);
    EXPECT_EQ(rec.stOutput.vol_a, 2300);
    EXPECT_EQ(rec.stOutput.cur_a, NA);
    EXPECT_EQ(rec.stOutput.truepower_a, NA);
    EXPECT_EQ(rec.stOutput.load_a, 45);
    // The bypass voltage repeats the input's 220.4 and not the output's 230.0, and does so
    // although the bypass character is "0".
    EXPECT_EQ(rec.stBypass.vol_a, 2204);
    EXPECT_EQ(rec.stBypass.cur_a, NA);
    EXPECT_EQ(rec.stBypass.truepower_a, NA);
    EXPECT_EQ(rec.stOutput.output_source, 3);
    EXPECT_EQ(rec.stAlarm.diag_test_fail, NA);
    EXPECT_EQ(rec.stAlarm.batt_bad, NA);
    EXPECT_EQ(rec.stAlarm.shut_imminent, NA);
    EXPECT_STREQ(rec.stIdent.manufacturer, "SANTAK");
    EXPECT_STREQ(rec.stIdent.model, "C1K(S)~3C20KS UPS");
    EXPECT_EQ(rec.stConfig.output_freq, 500);
    EXPECT_EQ(rec.stConfig.high_transfer_vol, 0);
    EXPECT_EQ(rec.stInput.num_line, 1);
    EXPECT_EQ(rec.stOutput.num_line, 1);
    EXPECT_EQ(rec.stBypass.num_line, 1);
    EXPECT_EQ(rec.stSelf.inverter_run, 0);
    EXPECT_EQ(rec.stManager.batt_num, 16);  // read, never written
}

// Below 6 V the field is one cell: times batt_vol / 2 cells and batt_num blocks.
TEST(Santak1p, BatteryVoltageRule) {
    ASSERT_TRUE(plugin().loaded());
    // 5.99 with one 12 V block gives 5.99 x 6 = 35.94, stored as 359, while 6.00 with two blocks
    // is already a block voltage and gives 12.0, stored as 120. The 13 V case shows that half of
    // batt_vol keeps its fraction: 2.25 x 6.5 x 4 = 58.5. A negative reading is not treated as a
    // cell: -1.0 x 2 is -20 in tenths. Text that is no number counts as 0.
    struct Case {
        const char *field;
        uint8_t batt_num, batt_vol;
        int vol_f;
    } cases[] = {
        {"2.27", 16, 12, 2179}, {"13.6", 16, 12, 2176}, {"6.00", 2, 12, 120}, {"5.99", 1, 12, 359},
        {"0.00", 16, 12, 0},    {"2.27", 0, 12, 0},     {"2.25", 4, 13, 585}, {"-1.0", 2, 12, -20},
        {"ab.c", 16, 12, 0},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = record_with_batteries(c.batt_num, c.batt_vol);
        ASSERT_EQ(parse(1, q1(c.field), &rec), 0) << c.field;
        EXPECT_EQ(rec.stBattery.vol_f, c.vol_f) << c.field << " x" << int(c.batt_num) << " " << int(c.batt_vol);
    }
}

// Status characters 38 to 44: utility fail, battery low, bypass, failed, type, test, shutdown.
TEST(Santak1p, StatusCharacters) {
    ASSERT_TRUE(plugin().loaded());
    // Utility failure outranks bypass for the source (5), yet on_bypass is still 1. Bypass in turn
    // outranks a test (4), yet on_batt is still 1, because a test counts as running on battery.
    // The last case also sets the eighth character, for which no column exists.
    struct Case {
        const char *status;
        int source, on_batt, input_bad, low_batt, status_f, on_bypass, fault, type, test, shut;
    } cases[] = {
        {"00000000", 3, 0, 0, 0, 2, 0, 0, 0, 0, 0}, {"10100000", 5, 1, 1, 0, 2, 1, 0, 0, 0, 0},
        {"00100100", 4, 1, 0, 0, 2, 1, 0, 0, 1, 0}, {"00000100", 5, 1, 0, 0, 2, 0, 0, 0, 1, 0},
        {"01011011", 3, 0, 0, 1, 3, 0, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = record_with_batteries(16, 12);
        ASSERT_EQ(parse(1, q1("2.27", c.status), &rec), 0) << c.status;
        EXPECT_EQ(rec.stOutput.output_source, c.source) << c.status;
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
    // No battery counts are set here because the frequency does not depend on them. "-5.0" keeps
    // the four-character width, so the reply still has 47 bytes.
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(1, q1("2.27", "00000000", "-5.0"), &rec), 0);
    EXPECT_EQ(rec.stInput.freq_a, 0);  // a negative reading stores 0
}

}  // namespace
