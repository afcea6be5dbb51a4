// libups_mitsubishi_2200 as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

using upstest::PluginApi;

namespace {

const int NA = UPS_VALUE_NA;
// Records start filled with this word, so a field that still holds it after a parse was not
// written.
const int32_t SENT = upstest::kSentinelWord;

using upstest::plugin;

// A reply as it lands in the receive buffer: one leading byte, then STX, header, length,
// data and the 32-bit sum. Positions given to set() are reply positions.
struct Frame {
    // Everything up to the last data byte. The sum is left out until bytes() adds it, so edits
    // made here never leave it stale.
    std::vector<uint8_t> b;
    // The 9 extra bytes are the leading byte, STX, five header bytes and the two length bytes,
    // which puts the first data byte at index 9.
    explicit Frame(int n) : b(static_cast<size_t>(n) + 9, 0) {
        // A value other than STX, so a parser that looked for the frame at byte 0 would refuse it.
        b[0] = 0xEE;
        b[1] = 0x02;
        b[2] = 0x00;
        b[3] = 0x0C;
        b[4] = 0x81;
        b[5] = 0x00;
        b[6] = 0x10;
        // High byte first: 256 data bytes are stored as 0x01, 0x00.
        b[7] = static_cast<uint8_t>(n >> 8);
        b[8] = static_cast<uint8_t>(n & 0xFF);
    }
    // Returns the frame so that edits can be chained. A position past the data throws through at()
    // and does not write outside the buffer.
    Frame &set(int k, uint8_t v) {
        b.at(static_cast<size_t>(k)) = v;
        return *this;
    }
    // Stores high byte first, as the parser reads it: 2201 is 0x0899, so 0x08 goes to k and 0x99
    // to k + 1.
    Frame &u16(int k, uint16_t v) { return set(k, static_cast<uint8_t>(v >> 8)).set(k + 1, static_cast<uint8_t>(v)); }
    // Adds the bit to what the byte already holds, so it can set bits but not clear them.
    Frame &bit(int k, int n) { return set(k, static_cast<uint8_t>(b.at(static_cast<size_t>(k)) | (1u << n))); }
    // Works on a copy, so one frame can yield several replies. The result is n + 13 bytes long,
    // and a nonzero sum_delta produces a frame that is wrong in its sum alone.
    std::vector<uint8_t> bytes(int sum_delta = 0) const {
        std::vector<uint8_t> r = b;
        uint32_t sum = 0;
        // Starts at 1 because the leading byte is not part of the frame and does not count in the
        // sum.
        for (size_t i = 1; i < r.size(); ++i) sum += r[i];
        // The cast makes -1 wrap in unsigned arithmetic, so the stored sum ends up one too low.
        sum += static_cast<uint32_t>(sum_delta);
        for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<uint8_t>(sum >> s));
        return r;
    }
};

int parse(const std::vector<uint8_t> &r, UPS_DATA_ST *rec, int idx = 1) { return plugin().parse_exact(idx, r, rec); }

// Baseline for most tests: a full 256-byte block with different values in neighbouring fields, so
// swapped positions are noticed. No alarm bit is set.
Frame measured() {
    Frame f(256);
    f.u16(15, 2201).u16(17, 2202).u16(19, 2203).u16(21, 10).u16(23, 11).u16(25, 12).u16(31, 500);
    f.u16(41, 2300).u16(43, 2310).u16(45, 2320).u16(47, 20).u16(49, 21).u16(51, 22).u16(63, 499);
    f.u16(73, 2190).u16(75, 2191).u16(77, 2192).u16(79, 501).u16(81, 2720).u16(83, 5).u16(93, 88);
    // batt_float is 1 when this bit is clear, so an all-zero byte 144 would report float charge.
    f.bit(144, 1);  // not on float
    return f;
}

TEST(Mitsubishi2200, GettersAndRequest) {
    PluginApi &p = plugin();
    upstest::expect_getters(p, {11, "三菱", "MITSUBISHI", 27, "2200", "2200"});
    // There is one poll step, so after start-up the index stays at 1: -1 goes to 0, 0 to 1, and
    // both 1 and 3 to 1.
    for (int cur : {-1, 0, 1, 3}) EXPECT_EQ(p.next_index(cur), cur < 1 ? cur + 1 : 1) << cur;
    EXPECT_EQ(p.span_ms(1), 0);
    char cbuf[8];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, cbuf, sizeof cbuf, 1), 0);

    const std::vector<uint8_t> want = {0x02, 0x00, 0x0C, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F};
    std::vector<uint8_t> buf(16, 0xAA);
    // The size given is 14 for a 12-byte request. The model copies 12 bytes only, so the zero
    // expected at byte 13 comes from the export around it, and byte 14, beyond the given size,
    // must keep its fill.
    ASSERT_EQ(p.poll_cmd(1, buf.data(), 14, nullptr), 12);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 12), want);
    EXPECT_EQ(buf[13], 0);
    EXPECT_EQ(buf[14], 0xAA);
    // One byte too small for the request: the answer is 0, not a shortened request.
    EXPECT_EQ(p.poll_cmd(1, buf.data(), 11, nullptr), 0);
    EXPECT_EQ(p.poll_cmd(2, buf.data(), 16, nullptr), 0);
    // 0 for every index: the model gives no fixed reply length, and the frame declares its own.
    for (int idx : {0, 1, 2}) EXPECT_EQ(p.expect_len(idx), 0);
}

TEST(Mitsubishi2200, RejectedFramesWriteNothing) {
    ASSERT_TRUE(plugin().loaded());
    const std::vector<uint8_t> good = measured().bytes();
    std::vector<std::vector<uint8_t>> bad;
    std::vector<uint8_t> r = good;
    // The STX is tested before the sum, so this reply is refused on its first frame byte.
    r[1] = 0x03;
    bad.push_back(r);
    bad.push_back(measured().bytes(1));   // sum off by one
    bad.push_back(measured().bytes(-1));
    // 268 bytes are left, where 256 data bytes need 256 + 13 = 269.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));  // one byte short
    r = good;
    // 257 + 13 = 270 is one more than the 269 bytes received. The length test has to come before
    // the sum, which would otherwise be read beyond the buffer.
    r[8] = 0x01;  // declares 257 data bytes: the sum would lie past the reply
    bad.push_back(r);
    r = good;
    r[7] = 0xFF;  // declares 65280 bytes
    bad.push_back(r);
    // The second length byte is at position 8, so a reply of 8 bytes must be refused before the
    // length is read.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 8));
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 2));
    for (size_t k = 0; k < bad.size(); ++k) {
        // The copy taken before the parse lets the test show that a refusal leaves the record as
        // it was, with no partial decode.
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        EXPECT_EQ(parse(bad[k], &rec), 3) << k;
        EXPECT_TRUE(upstest::record_unchanged(rec, before)) << k;
    }
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // The frame itself is good here. Only index 1 is decoded, so 2 and 0 are refused for the index
    // alone.
    EXPECT_EQ(parse(good, &rec, 2), 3);
    EXPECT_EQ(parse(good, &rec, 0), 3);
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
    // Byte 0 is not examined; bytes after the frame are not part of it.
    r = good;
    // STX in byte 0 must not move the start of the frame. With the added byte the reply is 270
    // bytes, and the parser asks only for at least 269.
    r[0] = 0x02;
    r.push_back(0x55);
    EXPECT_EQ(parse(r, &rec), 0);
}

TEST(Mitsubishi2200, DataBlock) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(measured().bytes(), &rec), 0);
    const UPS_INPUT_ST &in = rec.stInput;
    EXPECT_EQ(in.vol_a, 2201);
    EXPECT_EQ(in.vol_c, 2203);
    // Currents are stored times ten: the raw 10 becomes 100.
    EXPECT_EQ(in.cur_a, 100);
    EXPECT_EQ(in.cur_c, 120);
    // One word at position 31 supplies the frequency of all three input phases.
    EXPECT_EQ(in.freq_a, 500);
    EXPECT_EQ(in.freq_c, 500);
    for (int v : {in.truepower_a, in.truepower_b, in.truepower_c}) EXPECT_EQ(v, NA);
    const UPS_OUTPUT_ST &o = rec.stOutput;
    EXPECT_EQ(o.vol_b, 2310);
    EXPECT_EQ(o.cur_b, 210);
    EXPECT_EQ(o.freq_f, 499);
    // The power uses the current after scaling: 2300 * 200 / 10 = 46000, with 200 coming from the
    // raw 20.
    EXPECT_EQ(o.truepower_a, 2300 * 200 / 10);
    EXPECT_EQ(o.truepower_b, 2310 * 210 / 10);
    EXPECT_EQ(o.truepower_c, 2320 * 220 / 10);
    for (int v : {o.load_a, o.load_b, o.load_c}) EXPECT_EQ(v, NA);
    const UPS_BYPASS_ST &bp = rec.stBypass;
    EXPECT_EQ(bp.vol_a, 2190);
    EXPECT_EQ(bp.vol_c, 2192);
    EXPECT_EQ(bp.freq_f, 501);
    for (int v : {bp.cur_a, bp.cur_c, bp.truepower_a, bp.truepower_c}) EXPECT_EQ(v, NA);
    EXPECT_EQ(rec.stBattery.vol_f, 2720);
    EXPECT_EQ(rec.stBattery.cur_f, 50);
    EXPECT_EQ(rec.stBattery.vol_remain, 88);
    // The block decode does not write min_remain, so the sentinel has to survive. The same holds
    // for comm_lost below.
    EXPECT_EQ(rec.stBattery.min_remain, SENT);
    EXPECT_EQ(rec.stBattery.status_f, 2);
    EXPECT_EQ(o.output_source, 3);
    EXPECT_STREQ(rec.stIdent.manufacturer, "Mitsubishi");
    EXPECT_STREQ(rec.stIdent.model, "2233A");
    EXPECT_EQ(rec.stSelf.ups_type, 0);
    EXPECT_EQ(in.num_line, 3);
    EXPECT_EQ(o.num_line, 3);
    EXPECT_EQ(bp.num_line, 3);
    EXPECT_EQ(rec.stSelf.batt_float, 0);
    const UPS_ALARM_ST &a = rec.stAlarm;
    for (int v : {a.outoff_as_req, a.upsoff_as_req, a.charger_fail, a.diag_test_fail, a.await_power, a.shut_pending})
        EXPECT_EQ(v, NA);
    EXPECT_EQ(a.comm_lost, SENT);
}

TEST(Mitsubishi2200, OutputPowerCapped) {
    ASSERT_TRUE(plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The scaled current is 655350, so the power comes to 65535 * 655350 / 10 = 4294836225, above
    // INT32_MAX. The product before the division does not fit 32 bits either, which is why the
    // model multiplies in 64.
    ASSERT_EQ(parse(measured().u16(41, 65535).u16(47, 65535).bytes(), &rec), 0);
    EXPECT_EQ(rec.stOutput.cur_a, 655350);
    EXPECT_EQ(rec.stOutput.truepower_a, INT32_MAX);
}

// An offset lets the tables below name a record field as plain data.
#define AT(f) offsetof(UPS_DATA_ST, f)

TEST(Mitsubishi2200, StatusBits) {
    ASSERT_TRUE(plugin().loaded());
    // One bit and the single word it must raise. A word fed by several bits has a row for each, so
    // losing one of them fails its own case.
    struct Case {
        int byte, bit;
        size_t field;
    } cases[] = {
        {97, 2, AT(stAlarm.output_bad)},     {99, 4, AT(stAlarm.output_bad)},     {99, 5, AT(stAlarm.output_bad)},
        {111, 5, AT(stAlarm.output_bad)},    {121, 4, AT(stAlarm.output_bad)},    {97, 4, AT(stAlarm.general_fault)},
        {100, 5, AT(stAlarm.general_fault)}, {100, 6, AT(stAlarm.general_fault)}, {108, 0, AT(stAlarm.general_fault)},
        {108, 5, AT(stAlarm.temp_bad)},      {111, 2, AT(stAlarm.temp_bad)},      {108, 1, AT(stAlarm.fan_fail)},
        {108, 3, AT(stAlarm.fan_fail)},      {110, 3, AT(stAlarm.fuse_fail)},     {125, 1, AT(stAlarm.ups_sys_off)},
        {126, 1, AT(stAlarm.ups_output_off)}, {126, 3, AT(stAlarm.bypass_bad)},   {128, 7, AT(stAlarm.bypass_bad)},
        {127, 0, AT(stAlarm.shut_imminent)}, {127, 2, AT(stAlarm.input_bad)},     {127, 7, AT(stAlarm.input_bad)},
        {127, 6, AT(stAlarm.batt_bad)},      {130, 6, AT(stAlarm.test_in_prog)},  {131, 2, AT(stAlarm.depleted_batt)},
        {131, 4, AT(stSelf.rectifier_run)},  {132, 2, AT(stSelf.inverter_run)},   {132, 4, AT(stAlarm.on_batt)},
        {132, 5, AT(stAlarm.low_batt)},      {132, 6, AT(stAlarm.output_overload)}, {140, 7, AT(stAlarm.on_bypass)},
        {144, 0, AT(stSelf.batt_charge)},
    };
    // Words that must be 0 unless the case names them. batt_float is left out because it follows a
    // clear bit and is checked separately at the end.
    const size_t fields[] = {AT(stAlarm.output_bad),    AT(stAlarm.general_fault), AT(stAlarm.temp_bad),
                             AT(stAlarm.fan_fail),      AT(stAlarm.fuse_fail),     AT(stAlarm.ups_sys_off),
                             AT(stAlarm.ups_output_off), AT(stAlarm.bypass_bad),   AT(stAlarm.shut_imminent),
                             AT(stAlarm.input_bad),     AT(stAlarm.batt_bad),      AT(stAlarm.test_in_prog),
                             AT(stAlarm.depleted_batt), AT(stSelf.rectifier_run),  AT(stSelf.inverter_run),
                             AT(stAlarm.on_batt),       AT(stAlarm.low_batt),      AT(stAlarm.output_overload),
                             AT(stAlarm.on_bypass),     AT(stSelf.batt_charge)};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(measured().bit(c.byte, c.bit).bytes(), &rec), 0);
        for (size_t f : fields) {
            int32_t v;
            // Copies the word out by its offset, which avoids reading it through a pointer of
            // another type.
            memcpy(&v, reinterpret_cast<const char *>(&rec) + f, sizeof v);
            EXPECT_EQ(v, f == c.field ? 1 : 0) << c.byte << "." << c.bit << " field " << f;
        }
    }
    // Float charge when 144.1 is clear.
    Frame f = measured();
    // The whole byte is overwritten because bit() cannot clear the 144.1 that measured() set.
    f.set(144, 0);
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(f.bytes(), &rec), 0);
    EXPECT_EQ(rec.stSelf.batt_float, 1);
}

TEST(Mitsubishi2200, DerivedWords) {
    ASSERT_TRUE(plugin().loaded());
    struct Case {
        std::vector<std::pair<int, int>> bits;
        int status_f, source;
    } cases[] = {
        {{{132, 5}, {131, 2}}, 3, 3},
        {{{131, 2}}, 4, 3},
        {{{140, 7}, {132, 4}}, 2, 4},
        {{{132, 4}}, 2, 5},
    };
    for (const Case &c : cases) {
        Frame f = measured();
        for (const auto &b : c.bits) f.bit(b.first, b.second);
        UPS_DATA_ST rec = upstest::sentinel_record();
        ASSERT_EQ(parse(f.bytes(), &rec), 0);
        EXPECT_EQ(rec.stBattery.status_f, c.status_f);
        EXPECT_EQ(rec.stOutput.output_source, c.source);
    }
}

// Another data length: only the texts, the type, the phase counts and the two words derived
// from the alarm words that earlier replies left.
TEST(Mitsubishi2200, OtherDataLengthWritesOnlyIdentityAndDerivedWords) {
    ASSERT_TRUE(plugin().loaded());
    struct Case {
        int32_t low, depleted, bypass, on_batt;
        int status_f, source;
    } cases[] = {{1, 0, 0, 1, 3, 5}, {0, 1, 1, 0, 4, 4}, {0, 0, 0, 0, 2, 3}, {SENT, SENT, SENT, SENT, 2, 3}};
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        rec.stAlarm.low_batt = c.low;
        rec.stAlarm.depleted_batt = c.depleted;
        rec.stAlarm.on_bypass = c.bypass;
        rec.stAlarm.on_batt = c.on_batt;
        // Starts from the same record and changes only what an undecoded frame may write, so any
        // other difference in the compared range is an error.
        UPS_DATA_ST expect = rec;
        snprintf(expect.stIdent.manufacturer, sizeof expect.stIdent.manufacturer, "%s", "Mitsubishi");
        snprintf(expect.stIdent.model, sizeof expect.stIdent.model, "%s", "2233A");
        expect.stSelf.ups_type = 0;
        expect.stInput.num_line = expect.stOutput.num_line = expect.stBypass.num_line = 3;
        expect.stBattery.status_f = c.status_f;
        expect.stOutput.output_source = c.source;
        Frame f(10);
        // Positions 9 and 18 are the first and last of the ten data bytes. They are nonzero to
        // show that the content is ignored when the length is not 256.
        f.set(9, 0xFF).set(18, 0xFF);
        ASSERT_EQ(parse(f.bytes(), &rec), 0);
        EXPECT_EQ(rec.stBattery.status_f, c.status_f);
        EXPECT_EQ(rec.stOutput.output_source, c.source);
        EXPECT_STREQ(rec.stIdent.model, "2233A");
        // Text fields are compared up to their terminator; everything else byte for byte.
        EXPECT_EQ(memcmp(&rec.stBattery, &expect.stBattery, sizeof(UPS_DATA_ST) - offsetof(UPS_DATA_ST, stBattery)), 0);
    }
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The smallest frame accepted: no data, 13 bytes in all, with the sum directly after the
    // length at position 9.
    ASSERT_EQ(parse(Frame(0).bytes(), &rec), 0);
    EXPECT_STREQ(rec.stIdent.manufacturer, "Mitsubishi");
}

}  // namespace
