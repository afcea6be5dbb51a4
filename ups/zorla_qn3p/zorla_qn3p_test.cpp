// libups_zorla_qn3p as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "testkit.h"
#include "ups_data.h"
#include "ups_plugin_loader.h"
#include "zlog.h"

// What the host provides to the plug-in.
static std::map<std::string, int> s_debugKeys;
extern "C" {
// The plug-in looks this symbol up by name when it is loaded, so it must stay visible outside the
// test program.
__attribute__((visibility("default"))) zlog_category_t *zlog_cat = nullptr;
// Returns 0 for a key that was not stored, so the plug-in stays quiet until a test switches it on.
__attribute__((visibility("default"))) int mdbif_get_int(const char *key) {
    auto it = s_debugKeys.find(key);
    return it == s_debugKeys.end() ? 0 : it->second;
}
}

namespace {

using Plugin = upstest::PluginApi;
using upstest::plugin;
using upstest::sentinel_record;

// Full reply length per poll index, counting the opening "(" and the closing CR. Index 3 has 3
// bytes, which leaves a single mode character. Entry 0 is a filler, because indexes start at 1.
const int kReplyLen[16] = {0, 48, 66, 3, 22, 37, 19, 37, 19, 37, 6, 19, 17, 21, 25, 76};
// Request text per poll index, in step with kReplyLen. Requests have no opening "(" and no
// checksum, just the name and a CR.
const char *const kRequest[16] = {nullptr, "QMD\r", "QWS\r", "QMOD\r", "QRI\r", "Q3PV\r", "Q3PC\r", "Q3OV\r",
                                  "Q3OC\r", "Q3YV\r", "QYF\r", "Q3YC\r", "Q3LD\r", "QBV\r", "QTPR\r", "QGS\r"};

struct Field {
    // Counted from the "(" at 0, so the first data character is at 1.
    int pos;
    std::string text;
};

// A framed reply of the given length: "(" first, CR last, blanks between, fields placed.
std::vector<uint8_t> reply(int len, const std::vector<Field> &fields = {}, char fill = ' ') {
    // The frame bytes go in before the fields, so a field that is too long can overwrite the CR,
    // and one that runs past the end makes at() throw. Where fields overlap, the later one wins;
    // QwsFlags relies on this.
    std::vector<uint8_t> r(static_cast<size_t>(len), static_cast<uint8_t>(fill));
    r[0] = '(';
    r[static_cast<size_t>(len) - 1] = '\r';
    for (const Field &f : fields)
        for (size_t i = 0; i < f.text.size(); ++i) r.at(static_cast<size_t>(f.pos) + i) = static_cast<uint8_t>(f.text[i]);
    return r;
}

// Result 0 means accepted and 3 refused in the tests below.
int parse(int idx, const std::vector<uint8_t> &bytes, UPS_DATA_ST *rec) { return plugin().parse_exact(idx, bytes, rec); }

TEST(ZorlaQn3p, Getters) {
    Plugin &p = plugin();
    upstest::expect_getters(p, {1, "佐拉", "Zorla", 31, "QN3/3", "QN3/3"});
    // A buffer of 3 holds two characters and the NUL, while the result 5 is the full length of
    // "Zorla", so a caller can detect the cut.
    EXPECT_EQ(Plugin::text_of(p.category_des, 2, 3), "Zo/5");  // cut to the buffer, snprintf's result

    // Stepping past 15 goes back to 1, not 0, because index 0 has no query. An index far outside,
    // such as 1000, also returns to 1, whereas a negative one simply counts up: -5 gives -4.
    const int next[][2] = {{-5, -4}, {0, 1}, {1, 2}, {14, 15}, {15, 1}, {16, 1}, {1000, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    for (int idx = -1; idx <= 16; ++idx) EXPECT_EQ(p.span_ms(idx), 0);
}

TEST(ZorlaQn3p, PollRequestsAndExpectedLengths) {
    Plugin &p = plugin();
    ASSERT_NE(p.handle, nullptr);
    // Runs past both ends of the valid range 1 to 15, so the refusal is checked at 0 and 16, right
    // beside it.
    for (int idx = -1; idx <= 17; ++idx) {
        bool known = idx >= 1 && idx <= 15;
        // Eight bytes longer than the size of 32 passed in; the 0xAA tail shows any write beyond
        // that size.
        std::vector<uint8_t> buf(40, 0xAA);
        int n = p.poll_cmd(idx, buf.data(), 32, nullptr);
        EXPECT_EQ(p.expect_len(idx), known ? kReplyLen[idx] : 0) << idx;
        if (known) {
            // strlen counts the CR but not the NUL, and so does the plug-in's result.
            ASSERT_EQ(n, static_cast<int>(strlen(kRequest[idx]))) << idx;
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), kRequest[idx]);
        } else {
            EXPECT_EQ(n, 0) << idx;
        }
        // Cleared over the given size, untouched beyond it.
        for (int i = known ? n : 0; i < 32; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], 0) << idx << " at " << i;
        // The tail must survive for unknown indexes as well, since the buffer is cleared for those
        // too.
        for (int i = 32; i < 40; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], 0xAA) << idx;
    }
}

TEST(ZorlaQn3p, PollIntoTooSmallBufferSendsNothing) {
    Plugin &p = plugin();
    ASSERT_NE(p.handle, nullptr);
    // "Q3PV\r" needs 5 bytes, so 4 is the largest size that must fail, and 0 must not touch the
    // buffer at all.
    for (int size : {0, 1, 4}) {
        std::vector<uint8_t> buf(8, 0xAA);
        EXPECT_EQ(p.poll_cmd(5 /* Q3PV, 5 bytes */, buf.data(), size, nullptr), 0) << size;
        for (int i = size; i < 8; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0xAA) << size;
    }
    // A null buffer sends nothing and returns 0, even with a size that would be large enough.
    EXPECT_EQ(p.poll_cmd(1, nullptr, 16, nullptr), 0);
    std::vector<uint8_t> exact(4);
    // A request may fill the buffer completely, with no room kept for a NUL. Control commands
    // differ: ControlCommands below shows that they need that extra byte.
    EXPECT_EQ(p.poll_cmd(1, exact.data(), 4, nullptr), 4);  // QMD fits exactly
}

// Every framing fault of every query: rejected, and not one byte of the record written.
TEST(ZorlaQn3p, FramingFaultsWriteNothing) {
    Plugin &p = plugin();
    ASSERT_NE(p.handle, nullptr);
    for (int idx = 1; idx <= 15; ++idx) {
        int len = kReplyLen[idx];
        // Filled with "1" instead of blanks, so a parser that ran despite the fault would find
        // digits to store and change the record.
        std::vector<uint8_t> good = reply(len, {}, '1');
        std::vector<std::vector<uint8_t>> bad;
        bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));  // one byte short
        std::vector<uint8_t> longer = good;
        // Inserted behind the "(", so both frame characters stay in place and the length is the
        // only thing wrong.
        longer.insert(longer.begin() + 1, '1');  // one byte long, still framed
        bad.push_back(longer);
        std::vector<uint8_t> hash = good;
        hash[0] = '#';
        bad.push_back(hash);
        std::vector<uint8_t> no_cr = good;
        no_cr.back() = '1';
        bad.push_back(no_cr);
        bad.push_back(std::vector<uint8_t>(1, '('));
        for (size_t k = 0; k < bad.size(); ++k) {
            // A fresh record for each case, so a write is pinned to the fault that let it through.
            UPS_DATA_ST rec = sentinel_record(), before = rec;
            EXPECT_EQ(parse(idx, bad[k], &rec), 3) << "index " << idx << " case " << k;
            EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0) << "index " << idx << " case " << k;
        }
        UPS_DATA_ST rec = sentinel_record();
        // The unchanged reply is accepted, which shows that the refusals above come from the fault
        // put in and not from the base reply.
        EXPECT_EQ(parse(idx, good, &rec), 0) << idx;
    }
    UPS_DATA_ST rec = sentinel_record(), before = rec;
    // 48 bytes is a correct frame for index 1, so the index alone is at fault here.
    for (int idx : {0, 16, -1}) EXPECT_EQ(parse(idx, reply(48), &rec), 3);
    // A null pointer is refused even though the length fits index 1; the next call gives valid
    // bytes with length 0.
    EXPECT_EQ(p.parse(1, nullptr, 48, &rec), 3);
    EXPECT_EQ(p.parse(1, reply(48).data(), 0, &rec), 3);
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
}

TEST(ZorlaQn3p, QmdModelAndBatteryConfiguration) {
    // The name is what follows the last "#" of the 15-character field, so "AB#CD#EFGHIJKLM" gives
    // "EFGHIJKLM". Without a "#" the whole field counts, and with only "#" the name is empty.
    struct Case {
        std::string model_field;  // positions 1..15
        std::string model;
    } cases[] = {
        {"#########QN3-30", "QN3-30"},
        {"QN3-30KVA-TOWER", "QN3-30KVA-TOWER"},
        {"AB#CD#EFGHIJKLM", "EFGHIJKLM"},
        {"##############X", "X"},
        {"###############", ""},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = sentinel_record();
        ASSERT_EQ(parse(1, reply(48, {{1, c.model_field}, {40, "32"}, {43, "12.0"}}), &rec), 0);
        EXPECT_STREQ(rec.stIdent.model, c.model.c_str());
        EXPECT_EQ(rec.stManager.batt_num, 32);
        // The field is "12.0", but the record holds the whole number 12, not tenths as the
        // measured voltages do.
        EXPECT_EQ(rec.stManager.batt_vol, 12);
        // The rest of the reply is blank, so the three line counts are fixed by the parser and not
        // read from the unit.
        EXPECT_EQ(rec.stInput.num_line, 3);
        EXPECT_EQ(rec.stOutput.num_line, 3);
        EXPECT_EQ(rec.stBypass.num_line, 3);
        EXPECT_EQ(rec.stConfig.output_power, UPS_VALUE_NA);
        // Nothing beyond what the reply carries: the manufacturer and the group count stay.
        EXPECT_EQ(static_cast<uint8_t>(rec.stIdent.manufacturer[0]), 0x5A);
        EXPECT_EQ(rec.stManager.batt_group_num, 0x5A);
        // The byte behind the terminating NUL still has the sentinel value, so the parser writes
        // the name and its NUL without clearing the remainder of the field.
        EXPECT_EQ(static_cast<uint8_t>(rec.stIdent.model[c.model.size() + 1]), 0x5A);
    }
}

TEST(ZorlaQn3p, QwsFlags) {
    struct Case {
        // Some alarms have two sources: 34 or 5 raises bypass_bad, 14 or 7 charger_fail, and 53 or
        // 17 fuse_fail. Position 8 also moves the battery status from 2 to 3, and position 11
        // moves the output source from 3 to 10.
        std::vector<int> ones;  // positions holding "1"
        int batt_bad, bypass_bad, charger_fail, low_batt, overload, fan, sys_off, fuse, status_f, source;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3},
        {{1}, 1, 0, 0, 0, 0, 0, 0, 0, 2, 3},
        {{34}, 0, 1, 0, 0, 0, 0, 0, 0, 2, 3},
        {{5}, 0, 1, 0, 0, 0, 0, 0, 0, 2, 3},
        {{14}, 0, 0, 1, 0, 0, 0, 0, 0, 2, 3},
        {{7}, 0, 0, 1, 0, 0, 0, 0, 0, 2, 3},
        {{8}, 0, 0, 0, 1, 0, 0, 0, 0, 3, 3},
        {{9, 10}, 0, 0, 0, 0, 1, 1, 0, 0, 2, 3},
        {{11}, 0, 0, 0, 0, 0, 0, 1, 0, 2, 10},
        {{53}, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3},
        {{17}, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3},
    };
    for (const Case &c : cases) {
        std::vector<Field> fields;
        // Sets the 64 characters between the frame bytes to "0" first. The ones come later in the
        // list and overwrite them, because reply places fields in order.
        for (int pos = 1; pos <= 64; ++pos) fields.push_back({pos, "0"});
        for (int pos : c.ones) fields.push_back({pos, "1"});
        UPS_DATA_ST rec = sentinel_record();
        // Both alarms start with known values, because the parser changes them only under certain
        // flags: on_bypass must drop to 0 with position 11, and temp_bad must keep its 7.
        rec.stAlarm.on_bypass = 1;
        rec.stAlarm.temp_bad = 7;
        ASSERT_EQ(parse(2, reply(66, fields), &rec), 0);
        std::string at = "ones at " + (c.ones.empty() ? std::string("none") : std::to_string(c.ones[0]));
        EXPECT_EQ(rec.stAlarm.batt_bad, c.batt_bad) << at;
        EXPECT_EQ(rec.stAlarm.bypass_bad, c.bypass_bad) << at;
        EXPECT_EQ(rec.stAlarm.charger_fail, c.charger_fail) << at;
        EXPECT_EQ(rec.stAlarm.low_batt, c.low_batt) << at;
        EXPECT_EQ(rec.stAlarm.output_overload, c.overload) << at;
        EXPECT_EQ(rec.stAlarm.fan_fail, c.fan) << at;
        EXPECT_EQ(rec.stAlarm.ups_sys_off, c.sys_off) << at;
        // Position 11 feeds both ups_sys_off and shut_imminent, so they share one column.
        EXPECT_EQ(rec.stAlarm.shut_imminent, c.sys_off) << at;
        EXPECT_EQ(rec.stAlarm.fuse_fail, c.fuse) << at;
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << at;
        EXPECT_EQ(rec.stOutput.output_source, c.source) << at;
        // Output off clears on_bypass; otherwise QWS leaves it to QMOD.
        EXPECT_EQ(rec.stAlarm.on_bypass, c.sys_off ? 0 : 1) << at;
        EXPECT_EQ(rec.stAlarm.temp_bad, 7) << at;  // "0" at 13 leaves it
        // Alarms this query cannot report are overwritten with the not-available value, unlike
        // on_batt and input_bad below, which are left as they were.
        for (int32_t na : {rec.stAlarm.depleted_batt, rec.stAlarm.outoff_as_req, rec.stAlarm.upsoff_as_req,
                           rec.stAlarm.ups_output_off, rec.stAlarm.diag_test_fail, rec.stAlarm.await_power,
                           rec.stAlarm.shut_pending, rec.stAlarm.refc_fail, rec.stAlarm.inve_fail, rec.stAlarm.upsoff})
            EXPECT_EQ(na, UPS_VALUE_NA) << at;
        // Alarms the reply does not carry keep their bytes.
        EXPECT_EQ(rec.stAlarm.on_batt, 0x5A5A5A5A);
        // Taken together with on_batt above: clearing either one here would wipe out a state that
        // came from somewhere else.
        EXPECT_EQ(rec.stAlarm.input_bad, 0x5A5A5A5A);
    }
    UPS_DATA_ST rec = sentinel_record();
    // With "1" at position 13 the alarm is set to 1, so this parser raises it but does not lower
    // it. The other positions are blank here and the reply is still accepted.
    ASSERT_EQ(parse(2, reply(66, {{13, "1"}}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.temp_bad, 1);
}

TEST(ZorlaQn3p, QmodOnlySetsFlags) {
    // Zeroed instead of filled with the sentinel, so a flag that reads 1 was set by a reply. The
    // same record goes through the whole sequence, since the point is what remains from one reply
    // to the next.
    UPS_DATA_ST rec{};
    ASSERT_EQ(parse(3, reply(3, {{1, "B"}}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.on_batt, 1);
    // Mode B leaves on_bypass at 0, so each mode letter touches its own flag and not the other.
    EXPECT_EQ(rec.stAlarm.on_bypass, 0);
    ASSERT_EQ(parse(3, reply(3, {{1, "L"}}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.on_batt, 1);  // not cleared by another mode
    ASSERT_EQ(parse(3, reply(3, {{1, "Y"}}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.on_bypass, 1);
    // Output switched off (QWS position 11) is the only way back for on_bypass.
    ASSERT_EQ(parse(2, reply(66, {{11, "1"}}), &rec), 0);
    EXPECT_EQ(rec.stAlarm.on_bypass, 0);
    EXPECT_EQ(rec.stOutput.output_source, 10);
    ASSERT_EQ(parse(2, reply(66), &rec), 0);
    // With position 11 no longer "1" the source returns to 3. It is worked out anew from each QWS
    // reply, while on_bypass keeps what earlier replies left.
    EXPECT_EQ(rec.stOutput.output_source, 3);
}

TEST(ZorlaQn3p, ThreePhaseReplies) {
    // Voltages and currents are stored in tenths, 220.5 as 2205, and loads as whole numbers with
    // the fraction cut, 100.9 as 100. Negative values and nan become 0, and values too large for
    // 32 bits, such as 9e99, stop at INT32_MAX.
    struct Case {
        int idx;
        std::vector<std::string> fields;  // at 1, 7, 13
        size_t offset;                    // word of phase A
        int32_t a, b, c;
    } cases[] = {
        {5, {"220.5", "221.0", "219.8"}, offsetof(UPS_DATA_ST, stInput.vol_a), 2205, 2210, 2198},
        {5, {"-01.0", "000.0", "  9.9"}, offsetof(UPS_DATA_ST, stInput.vol_a), 0, 0, 99},
        {5, {"nan  ", "inf  ", "9e99 "}, offsetof(UPS_DATA_ST, stInput.vol_a), 0, INT32_MAX, INT32_MAX},
        {6, {"012.3", "045.6", "078.9"}, offsetof(UPS_DATA_ST, stInput.cur_a), 123, 456, 789},
        {7, {"230.0", "231.0", "232.0"}, offsetof(UPS_DATA_ST, stOutput.vol_a), 2300, 2310, 2320},
        {8, {"010.0", "020.0", "030.0"}, offsetof(UPS_DATA_ST, stOutput.cur_a), 100, 200, 300},
        {9, {"225.0", "226.0", "227.0"}, offsetof(UPS_DATA_ST, stBypass.vol_a), 2250, 2260, 2270},
        // Q3LD is 17 bytes: the third load has only the three characters before the CR.
        {12, {"050.5", "060.0", "101"}, offsetof(UPS_DATA_ST, stOutput.load_a), 50, 60, 101},
        {12, {"-05.0", "100.9", "-1 "}, offsetof(UPS_DATA_ST, stOutput.load_a), 0, 100, 0},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = sentinel_record(), before = rec;
        ASSERT_EQ(parse(c.idx, reply(kReplyLen[c.idx], {{1, c.fields[0]}, {7, c.fields[1]}, {13, c.fields[2]}}), &rec), 0)
            << c.idx;
        // Phases B and C are read as the two words right after phase A, so one offset per case is
        // enough.
        int32_t w[3];
        memcpy(w, reinterpret_cast<const uint8_t *>(&rec) + c.offset, sizeof w);
        EXPECT_EQ(w[0], c.a) << c.idx << " " << c.fields[0];
        EXPECT_EQ(w[1], c.b) << c.idx << " " << c.fields[1];
        EXPECT_EQ(w[2], c.c) << c.idx << " " << c.fields[2];
        // Exactly three words written.
        memcpy(reinterpret_cast<uint8_t *>(&before) + c.offset, w, sizeof w);
        // The three new words were copied into the old record first, so any difference that
        // remains is a write somewhere else.
        EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0) << c.idx;
    }
}

TEST(ZorlaQn3p, ChecksOnlyReplies) {
    // The replies to QRI and Q3YC are checked for their frame but nothing is stored from them.
    // Filling them with "7" gives a parser digits to pick up if it started storing any.
    for (int idx : {4, 11}) {
        UPS_DATA_ST rec = sentinel_record(), before = rec;
        EXPECT_EQ(parse(idx, reply(kReplyLen[idx], {}, '7'), &rec), 0);
        EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0) << idx;
    }
}

TEST(ZorlaQn3p, BatteryTemperatureAndFrequencies) {
    UPS_DATA_ST rec = sentinel_record();
    ASSERT_EQ(parse(13, reply(21, {{1, "220.5"}, {7, "32"}, {10, "02"}, {17, "045"}}), &rec), 0);
    // The fraction goes before scaling: 220.5 becomes 220, then 2200. Input and output voltages
    // keep theirs, 220.5 giving 2205.
    EXPECT_EQ(rec.stBattery.vol_f, 2200);  // integer part only
    EXPECT_EQ(rec.stBattery.cur_f, UPS_VALUE_NA);
    EXPECT_EQ(rec.stBattery.min_remain, 45);
    EXPECT_EQ(rec.stManager.batt_num, 32);
    EXPECT_EQ(rec.stManager.batt_group_num, 2);
    // Block voltage comes with QMD, so QBV leaves it at the sentinel while it does store the block
    // and group counts.
    EXPECT_EQ(rec.stManager.batt_vol, 0x5A);

    struct Temp {
        std::string field;
        int32_t temp;
    } temps[] = {{"-05.0", -50}, {"025.5", 255}, {"  -12", -120}, {"nan  ", 0}, {"-9e99", INT32_MIN}};
    // Temperature is signed and in tenths, so -05.0 gives -50 where a voltage would be cut to 0. A
    // value below the range stops at INT32_MIN, and nan gives 0.
    for (const Temp &t : temps) {
        ASSERT_EQ(parse(14, reply(25, {{1, t.field}}), &rec), 0);
        EXPECT_EQ(rec.stBattery.temp_f, t.temp) << t.field;
    }

    ASSERT_EQ(parse(10, reply(6, {{1, "50.1"}}), &rec), 0);
    EXPECT_EQ(rec.stBypass.freq_f, 501);

    ASSERT_EQ(parse(15, reply(76, {{7, "49.9"}, {18, "50.0"}}), &rec), 0);
    // The reply carries one input frequency, at position 7, and it is copied to all three phases.
    // The output frequency at 18 is separate.
    EXPECT_EQ(rec.stInput.freq_a, 499);
    EXPECT_EQ(rec.stInput.freq_b, 499);
    EXPECT_EQ(rec.stInput.freq_c, 499);
    EXPECT_EQ(rec.stOutput.freq_f, 500);
}

TEST(ZorlaQn3p, ControlCommands) {
    Plugin &p = plugin();
    ASSERT_NE(p.handle, nullptr);
    // Each row is type, p1, p2, expected result and text; the length does not count the NUL. For
    // types 5 and 8, p1 is in seconds: below 60 it is sent as tenths of a minute, 59 / 6 giving
    // S.9, and from 60 as whole minutes, 90 / 60 giving S01. Values below 12 or above 600 are
    // refused, not rounded into range. Type 10 shuts down with the fixed S.2 and takes its return
    // time from p1, where type 8 takes it from p2.
    const std::vector<upstest::CtrlCase> cases = {
        {1, 0, 0, 2, "T\r"},          {2, 0, 0, 3, "TL\r"},         {3, 5, 0, 4, "T05\r"},
        {3, 99, 0, 4, "T99\r"},       {3, 100, 0, -1, ""},          {3, -1, 0, -1, ""},
        {4, 0, 0, 2, "Q\r"},          {5, 59, 0, 4, "S.9\r"},       {5, 60, 0, 4, "S01\r"},
        {5, 90, 0, 4, "S01\r"},       {5, 30, 0, 4, "S.5\r"},       {5, 12, 0, 4, "S.2\r"},
        {5, 600, 0, 4, "S10\r"},      {5, 11, 0, -1, ""},           {5, 601, 0, -1, ""},
        {5, -60, 0, -1, ""},          {6, 0, 0, 3, "CS\r"},         {7, 0, 0, 3, "CT\r"},
        {8, 120, 10, 9, "S02R0010\r"}, {8, 30, 9999, 9, "S.5R9999\r"}, {8, 120, 10000, -1, ""},
        {8, 11, 10, -1, ""},          {8, 120, -1, -1, ""},         {9, 0, 0, 4, "S.2\r"},
        {10, 15, 0, 9, "S.2R0015\r"}, {10, 10000, 0, -1, ""},       {10, -1, 0, -1, ""},
        {0, 0, 0, -1, ""},            {11, 0, 0, -1, ""},           {-1, 0, 0, -1, ""},
    };
    upstest::check_ctrl_cases(p, cases);
    // A command that does not fit (with its NUL) is refused, and nothing lands past size.
    std::vector<char> small(12, 'x');
    // "S02R0010" and its CR are 9 characters, so with the NUL 10 bytes are needed and a size of 9
    // is one too few.
    EXPECT_EQ(p.ctrl_cmd(8, 120, 10, small.data(), 9, 0), -1);
    for (size_t i = 9; i < small.size(); ++i) EXPECT_EQ(small[i], 'x');
    // The smallest size that works for "T\r": two characters and the NUL. The result is 2.
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, small.data(), 3, 0), 2);
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, nullptr, 3, 0), -1);
}

TEST(ZorlaQn3p, DebugLinesFollowTheSwitch) {
    Plugin &p = plugin();
    ASSERT_NE(p.handle, nullptr);
    qxtest::TestLog log(&zlog_cat, "ups");
    std::vector<uint8_t> buf(16);

    // Stored as 0 on purpose: a key that is present but 0 must be as quiet as one that is absent.
    s_debugKeys["debug:ups_so"] = 0;
    p.poll_cmd(1, buf.data(), 16, nullptr);
    UPS_DATA_ST rec{};
    ASSERT_EQ(parse(15, reply(76, {{7, "49.9"}, {18, "50.0"}}), &rec), 0);
    EXPECT_TRUE(log.messages().empty());

    s_debugKeys["debug:ups_so"] = 1;  // takes effect at once
    p.poll_cmd(1, buf.data(), 16, nullptr);
    ASSERT_EQ(parse(15, reply(76, {{7, "49.9"}, {18, "50.0"}}), &rec), 0);
    ASSERT_EQ(parse(1, reply(48, {{1, "#########QN3-30"}, {40, "32"}, {43, "12.0"}}), &rec), 0);
    // One byte short of the 76 that index 15 expects, so it is refused before the frequency line
    // is reached.
    EXPECT_EQ(parse(15, reply(75), &rec), 3);  // a rejected reply logs no parser line
    s_debugKeys["debug:ups_so"] = 2;           // only 1 means on
    p.poll_cmd(2, buf.data(), 16, nullptr);

    // One poll writes two lines, the index and the request with its CR, and each accepted reply
    // adds one. The poll made while the switch was 2 adds nothing.
    std::vector<std::string> expect = {"CurPollIndex 1", "buf=QMD\r", "upsInputFrequency_A=499,outfreq=500 \n",
                                       "upsIdentModel=QN3-30,uiBatVol=12,uiBatnum=32"};
    EXPECT_EQ(log.messages(), expect);
    for (const zlog_record &r : log.records()) EXPECT_EQ(r.level, 20);
    s_debugKeys.clear();
}

// Each parser that reports writes its own line after a good reply, in the unit's words;
// the replies that only check or only set flags write none.
TEST(ZorlaQn3p, EveryParserDebugLine) {
    Plugin &p = plugin();
    ASSERT_NE(p.handle, nullptr);
    // Indexes 5, 9 and 12 store their values yet write no line, so a null line here does not mean
    // that nothing was stored.
    struct Case {
        int idx;
        std::vector<Field> fields;
        const char *line;  // nullptr: no line
    } cases[] = {
        {1, {{1, "#########QN3-30"}, {40, "16"}, {43, "12.0"}}, "upsIdentModel=QN3-30,uiBatVol=12,uiBatnum=16"},
        {2, {{1, "1"}, {8, "1"}}, "upsAlarmBatteryBad=1,1"},
        {3, {{1, "B"}}, nullptr},
        {4, {}, nullptr},
        {5, {{1, "220.0"}, {7, "221.0"}, {13, "222.0"}}, nullptr},
        {6, {{1, "012.3"}, {7, "045.6"}, {13, "078.9"}}, "upsInputCurrent_A=123,B=456,789"},
        {7, {{1, "230.0"}, {7, "231.0"}, {13, "232.0"}}, "upsOutputVoltage_A=2300,B=2310,2320 \n"},
        {8, {{1, "010.0"}, {7, "020.0"}, {13, "030.0"}}, "upsOutputCurrent_A=100,B=200,300 \n"},
        {9, {{1, "225.0"}, {7, "226.0"}, {13, "227.0"}}, nullptr},
        {10, {{1, "50.1"}}, "upsBypassFrequency=501 \n"},
        {11, {}, nullptr},
        {12, {{1, "050.0"}, {7, "060.0"}, {13, "070"}}, nullptr},
        {13, {{1, "220.5"}, {7, "32"}, {10, "02"}, {17, "045"}}, "upsEstimatedMinutesRemaining=45,upsBatteryVoltage=2200 \n"},
        {14, {{1, "-05.0"}}, "upsBatteryTemperature=-50 \n"},
        {15, {{7, "49.9"}, {18, "50.0"}}, "upsInputFrequency_A=499,outfreq=500 \n"},
    };
    qxtest::TestLog log(&zlog_cat, "ups");
    s_debugKeys["debug:ups_so"] = 1;
    for (const Case &c : cases) {
        // The log collects lines over the whole loop, so the count taken here separates what this
        // reply adds from earlier lines.
        size_t before = log.messages().size();
        UPS_DATA_ST rec{};
        ASSERT_EQ(parse(c.idx, reply(kReplyLen[c.idx], c.fields), &rec), 0) << c.idx;
        std::vector<std::string> got = log.messages();
        std::vector<std::string> lines(got.begin() + static_cast<long>(before), got.end());
        std::vector<std::string> expect;
        if (c.line) expect.push_back(c.line);
        // Comparing whole lists makes a second line fail just as a missing one does.
        EXPECT_EQ(lines, expect) << "index " << c.idx;
    }
    // Empties the shared switches so that a later test starts with debug output off.
    s_debugKeys.clear();
}

}  // namespace
