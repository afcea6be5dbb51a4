// libups_emerson_uh31 as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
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

// Walks the plug-in through its five-step poll cycle and checks the requests it builds and the
// record fields each reply fills. Most tests build a reply by placing values at character
// positions in the frame, hand it to the parser with a step index, and compare the record with the
// expected integers. Step 1 carries the version and address that later requests repeat, so it has
// to be parsed before those requests are compared. Analog values are expected as scaled integers,
// and quantities the unit does not report as NA.
const int NA = UPS_VALUE_NA;

// Command, INFO text and reply length of each step. The blank entry 0 keeps the vector index equal
// to the step index passed to the exports, so "41" at index 3 is the reply parsed as step 3.
const std::vector<telecomtest::Step> kSteps = {{"", "", 0},     {"50", "", 18}, {"51", "", 82},
                                               {"41", "", 162}, {"43", "", 34}, {"44", "", 56}};

using upstest::plugin;

TEST(EmersonUh31, Getters) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {2, "艾默生", "Emerson", 11, "UH31", "UH31"});
    // Pairs of current and expected next index. Step 5 is the last and wraps to 1, and 6, which
    // lies outside the cycle, also restarts at 1.
    const int next[][2] = {{0, 1}, {4, 5}, {5, 1}, {6, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    EXPECT_EQ(p.span_ms(5), 0);
    char buf[16];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(EmersonUh31, RequestsAndExpectedLengths) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // Parsing the address reply first makes the plug-in keep "2105"; the requests compared below
    // have to carry it.
    ASSERT_EQ(p.parse_exact(1, reply(18, {}, "2105"), &rec), 0);
    // 0 and 6 lie just outside the valid steps 1 to 5.
    telecomtest::expect_requests(p, kSteps, "2105", {0, 6});
    // With empty INFO a request has 1 start character, 12 header digits, 4 check sum digits and 1
    // end character, 18 in all.
    for (int idx = 2; idx <= 5; ++idx) EXPECT_EQ(p.request(idx).size(), 18u);
}

TEST(EmersonUh31, FramingFaultsWriteNothing) {
    telecomtest::expect_cycle_framing_checked(plugin(), kSteps, {6}, 56);
}

// A maker text with a NUL inside ends there; the field is cleared behind the text.
TEST(EmersonUh31, ManufacturerInformation) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    std::vector<Field> fields;
    const std::string model = "UH31-0100L";
    // Each byte takes two hex digits, hence the stride of 2. Ten model characters fill positions
    // 13 to 32, right up to the version bytes at 33 and 35.
    for (size_t i = 0; i < model.size(); ++i) fields.push_back(byte(13 + 2 * static_cast<int>(i), static_cast<uint8_t>(model[i])));
    // 255 must come out as an unsigned decimal, giving "255.0" and not a negative number.
    fields.push_back(byte(33, 255));
    fields.push_back(byte(35, 0));
    const std::string maker = "EMERSON";
    for (size_t i = 0; i < maker.size(); ++i) fields.push_back(byte(37 + 2 * static_cast<int>(i), static_cast<uint8_t>(maker[i])));
    // The seven letters end at position 50, the byte at 51 stays NUL, and this X lands at 53,
    // where it must not reach the text.
    fields.push_back(byte(37 + 2 * 8, 'X'));  // after a NUL
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(p.parse_exact(2, reply(82, fields), &rec), 0);
    EXPECT_STREQ(rec.stIdent.model, "UH31-0100L");
    EXPECT_STREQ(rec.stIdent.soft_ver, "255.0");
    EXPECT_STREQ(rec.stIdent.manufacturer, "EMERSON");
    // The last byte of each field is checked because a terminator right after the text would not
    // show that the rest was cleared.
    EXPECT_EQ(rec.stIdent.manufacturer[31], '\0');
    EXPECT_EQ(rec.stIdent.model[63], '\0');
}

TEST(EmersonUh31, SystemAnalog) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // Voltages, currents and temperature are kept in tenths, while load and remaining charge drop
    // the fraction: 63.9 gives 63 and 87.6 gives 87. The one input frequency at 109 fills all
    // three phases. 24.4f is slightly below 24.4, so cutting off an exact product would give 243
    // instead of the expected 244.
    telecomtest::expect_writes(
        p, 3,
        reply(162, {flt(15, 380.5f), flt(23, 381.5f), flt(31, 382.5f), flt(109, 50.0f), flt(39, 220.2f), flt(63, 8.8f),
                    flt(95, 49.9f), flt(117, 63.9f), flt(87, 192.0f), flt(125, 87.6f), flt(133, 24.4f), flt(141, 219.9f)}),
        {TT_W(stInput.vol_a, 3805), TT_W(stInput.vol_b, 3815), TT_W(stInput.vol_c, 3825), TT_W(stInput.cur_a, NA),
         TT_W(stInput.cur_b, NA), TT_W(stInput.cur_c, NA), TT_W(stInput.truepower_a, NA), TT_W(stInput.truepower_b, NA),
         TT_W(stInput.truepower_c, NA), TT_W(stInput.freq_a, 500), TT_W(stInput.freq_b, 500), TT_W(stInput.freq_c, 500),
         TT_W(stOutput.vol_a, 2202), TT_W(stOutput.cur_a, 88), TT_W(stOutput.freq_f, 499), TT_W(stOutput.load_a, 63),
         TT_W(stBattery.vol_f, 1920), TT_W(stBattery.vol_remain, 87), TT_W(stBattery.min_remain, NA),
         TT_W(stBattery.cur_f, NA), TT_W(stBattery.temp_f, 244), TT_W(stBypass.vol_a, 2199), TT_W(stBypass.cur_a, NA),
         TT_W(stBypass.truepower_a, NA), TT_W(stInput.num_line, 3), TT_W(stOutput.num_line, 1),
         TT_W(stBypass.num_line, 1)},
        "system analog");
}

TEST(EmersonUh31, SwitchStates) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    struct Case {
        // s and m decide the power source together: s=0x01 means battery (5) with m=0xE7 but
        // source 3 with m=0xE6. The other bytes each drive one flag, set by exactly 0xE0 at 19,
        // 0xE5 at 25 and 0xE3 at 21; the last row holds near misses for the latter two.
        unsigned s, m, b19, b25, b21;
        int source, on_batt, on_bypass, test, sys_off, flt;
    } cases[] = {
        {0xE9, 0xE7, 0xE0, 0xE5, 0xE3, 2, 0, 0, 1, 1, 1},
        {0x02, 0x00, 0x00, 0x00, 0x00, 4, 0, 1, 0, 0, 0},
        {0x01, 0xE7, 0xE0, 0x00, 0x00, 5, 1, 0, 1, 0, 0},
        {0x01, 0xE6, 0x00, 0xE0, 0xE1, 3, 0, 0, 0, 0, 0},
    };
    // batt_charge is compared with on_batt because the two must agree in every case.
    for (const Case &c : cases)
        telecomtest::expect_writes(
            p, 4, reply(34, {byte(15, c.s), byte(27, c.m), byte(19, c.b19), byte(25, c.b25), byte(21, c.b21)}),
            {TT_W(stOutput.output_source, c.source), TT_W(stAlarm.on_batt, c.on_batt), TT_W(stAlarm.on_bypass, c.on_bypass),
             TT_W(stSelf.batt_charge, c.on_batt), TT_W(stAlarm.test_in_prog, c.test), TT_W(stAlarm.ups_sys_off, c.sys_off),
             TT_W(stSelf.batt_float, c.flt)},
            "s=" + telecomtest::hex_byte(c.s));
}

TEST(EmersonUh31, Alarms) {
    PluginApi &p = plugin();
    ASSERT_TRUE(p.loaded());
    // These nine alarms are expected as NA, which keeps "not reported" apart from a 0 that would
    // mean "no alarm".
    const std::vector<telecomtest::Write> na = {
        TT_W(stAlarm.outoff_as_req, NA), TT_W(stAlarm.upsoff_as_req, NA), TT_W(stAlarm.ups_output_off, NA),
        TT_W(stAlarm.fan_fail, NA),      TT_W(stAlarm.fuse_fail, NA),     TT_W(stAlarm.diag_test_fail, NA),
        TT_W(stAlarm.await_power, NA),   TT_W(stAlarm.shut_pending, NA),  TT_W(stAlarm.shut_imminent, NA)};
    struct Case {
        std::vector<Field> fields;
        // status is 3 for a low battery, 4 for a depleted one and 2 otherwise. Two flags have two
        // sources each: input_bad comes from 0x02 at 47 or 0xE0 at 41, and bypass_bad from 0x05 at
        // 23 or 0x03 at 15, whereas 0x04 at 15 leaves it clear.
        int low, batt_bad, depleted, status, input_bad, bypass_bad, charger, general, output_bad, overload, temp;
    };
    const Case cases[] = {
        {{}, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
        {{byte(49, 0xE1)}, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0},
        {{byte(25, 0x01)}, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0},
        {{byte(25, 0x01), byte(49, 0xE1)}, 1, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0},  // low wins over depleted
        {{byte(25, 0xF0)}, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0},
        {{byte(47, 0x02)}, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0},
        {{byte(41, 0xE0)}, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0},
        {{byte(41, 0xE1)}, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
        {{byte(23, 0x05)}, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0},
        {{byte(15, 0x03)}, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0},
        {{byte(15, 0x04)}, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
        {{byte(31, 0xF0), byte(21, 0xF0), byte(33, 0xF0), byte(35, 0xF0), byte(37, 0xF0)}, 0, 0, 0, 2, 0, 0, 1, 1, 1, 1, 1},
    };
    // Numbers the cases from 0, so a failure message points to the row in the table.
    int n = 0;
    for (const Case &c : cases) {
        std::vector<telecomtest::Write> w = {
            TT_W(stAlarm.low_batt, c.low),           TT_W(stAlarm.batt_bad, c.batt_bad),
            TT_W(stAlarm.depleted_batt, c.depleted), TT_W(stBattery.status_f, c.status),
            TT_W(stAlarm.input_bad, c.input_bad),    TT_W(stAlarm.bypass_bad, c.bypass_bad),
            TT_W(stAlarm.charger_fail, c.charger),   TT_W(stAlarm.general_fault, c.general),
            TT_W(stAlarm.output_bad, c.output_bad),  TT_W(stAlarm.output_overload, c.overload),
            TT_W(stAlarm.temp_bad, c.temp)};
        // Adding the NA list to every case checks that no combination of alarm bytes turns those
        // fields into a value.
        w.insert(w.end(), na.begin(), na.end());
        telecomtest::expect_writes(p, 5, reply(56, c.fields), w, "case " + std::to_string(n++));
    }
}

}  // namespace
