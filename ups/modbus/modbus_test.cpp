// The Modbus family base: request frames, the shared reply check, and the table decoder
// with a small fixture map that uses every entry kind.
#include <gtest/gtest.h>
#include <string.h>

#include "modbus_map.h"
#include "modbus_plugin_testkit.h"
#include "modbus_rtu.h"
#include "ups_plugin.h"

using mbtest::Bytes;
using mbtest::with_crc;

namespace {

// The copy has no spare bytes behind the reply, so a read past len leaves the allocation, where a
// memory checker can see it. An empty reply goes in as a null pointer with length 0.
int check(const Bytes &b) {
    std::vector<uint8_t> exact(b);  // exactly sized, on the heap
    return modbus_check_reply(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()));
}

// The first frame is compared with literal bytes, which pins the CRC byte order without help from
// the test kit. The two 0xAA bytes at the end of the buffer show whether the builder writes past
// its eight.
TEST(ModbusRtu, RequestFrames) {
    Bytes buf(10, 0xAA);
    ASSERT_EQ(modbus_build_frame(1, 3, 0, 1, buf.data(), 8), 8);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_EQ(buf[8], 0xAA);
    // Here the address and count are multi-byte values with unequal halves, so a swapped byte
    // order would show.
    ASSERT_EQ(modbus_build_frame(0xF7, 4, 0x1388, 0x001B, buf.data(), 10), 8);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), mbtest::request(0xF7, 4, 0x1388, 0x1B));
    Bytes small(8, 0xAA);
    EXPECT_EQ(modbus_build_frame(1, 3, 0, 1, small.data(), 7), 0);
    EXPECT_EQ(small, Bytes(8, 0xAA));
    EXPECT_EQ(modbus_build_frame(1, 3, 0, 1, nullptr, 8), 0);
}

TEST(ModbusRtu, ReplyDataLength) {
    // Each row is function, count, expected data bytes. Bit counts round up to whole bytes: 8 bits
    // give (8 + 7) / 8 = 1, 9 bits give 2. Functions that are not reads give 0.
    const int cases[][3] = {{3, 36, 72}, {4, 1, 2}, {1, 240, 30}, {1, 112, 14}, {2, 15, 2}, {2, 8, 1}, {2, 9, 2},
                            {5, 10, 0},  {0, 4, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(modbus_data_len(static_cast<uint8_t>(c[0]), static_cast<uint16_t>(c[1])), c[2]) << c[0] << "/" << c[1];
}

TEST(ModbusRtu, ReplyCheck) {
    Bytes good = mbtest::reg_reply(9, 3, {0x1234, 0xFFFF});
    Bytes bad_crc = good;
    // Two registers make a frame of 3 + 4 + 2 = 9 bytes, so indexes 7 and 8 hold the CRC.
    bad_crc[7] ^= 0x80;
    Bytes swapped = good;
    std::swap(swapped[7], swapped[8]);
    Bytes longer = good;
    longer.push_back(0x55);
    Bytes claim = good;
    claim[2] = 6;  // announces two bytes more than arrived
    // 260 bytes are more than the 258 such a frame needs, so the reply is not rejected for being
    // short; 253 + 3 = 256 exceeds the 255 limit first.
    Bytes huge = with_crc(Bytes{1, 3, 253});
    huge.resize(260, 0);  // 253 data bytes: beyond what an 8-bit CRC count covers
    struct Case {
        const char *what;
        Bytes reply;
        int result;
    } cases[] = {
        {"good", good, 0},
        {"any slave address", mbtest::reg_reply(200, 3, {1}), 0},
        {"trailing byte", longer, 0},
        {"CRC changed", bad_crc, 3},
        {"CRC bytes swapped", swapped, 3},
        {"one byte short", Bytes(good.begin(), good.end() - 1), 3},
        {"count beyond the bytes", claim, 3},
        {"exception 0x83 with its CRC", with_crc({9, 0x83, 2}), 1},
        {"exception without more bytes", Bytes{9, 0x84}, 1},
        {"0x80 with its CRC passes", with_crc({9, 0x80, 0}), 0},
        {"empty data", with_crc({9, 3, 0}), 0},
        {"one byte", Bytes{9}, 3},
        {"two bytes", Bytes{9, 3}, 3},
        {"253 data bytes", huge, 3},
    };
    // The two-byte replies show the order of the tests: {9, 0x84} is already an exception, while
    // {9, 3} fails for lack of a byte count. Function byte 0x80 itself is not an exception,
    // because only values above it are.
    for (const Case &c : cases) EXPECT_EQ(check(c.reply), c.result) << c.what;
    EXPECT_EQ(modbus_check_reply(nullptr, 10), 3);
}

// Fixture map: registers 100..105 by function 3, or bits 200..215 by function 1.
uint32_t half_up(uint32_t a, uint32_t b) { return (a + b / 2) / b; }
// The manager byte serves as the variant number, and an entry limited by only() applies when the
// bit of that number is in its mask. Variant 2, for example, matches 1u << 1 | 1u << 2.
int variant_of(const UPS_DATA_ST *rec) { return rec->stManager.is_nxl_bypass; }

// Entries take effect in table order. The mb_eq entry reads output_source from the incoming
// record, and the mb_product entry needs vol_a to vol_c already stored by the mb_u entry above it.
// times(3) walks registers 100 to 102 for three words, while same(3) puts register 103 into all
// three.
const MODBUS_FIELD_ST kRegFields[] = {
    mb_eq(MB_F(stSelf.rectifier_run), MB_F(stOutput.output_source), 3),  // before anything is written
    mb_text(MB_TXT(manufacturer), "ACME"),
    mb_u(MB_F(stInput.vol_a), 100).times(3).mul(10),
    mb_u(MB_F(stInput.freq_a), 103).same(3).div(10),
    mb_u(MB_F(stOutput.freq_f), 103).div_round(10),
    mb_s(MB_F(stBattery.temp_f), 104),
    mb_abs(MB_F(stBattery.cur_f), 105).mul(10),
    mb_any(MB_F(stAlarm.batt_bad), {rb(104, 0), nrb(104, 15)}),
    mb_all(MB_F(stAlarm.on_batt), {rb(105, 1), nrb(105, 2)}),
    mb_na(MB_F(stInput.truepower_a)).times(3),
    mb_const(MB_F(stInput.num_line), 3).only(1u << 0),
    mb_const(MB_F(stInput.num_line), 1).only(1u << 1 | 1u << 2),
    mb_product(MB_F(stOutput.truepower_a), MB_F(stInput.vol_a), MB_F(stInput.cur_a), 100).times(3),
};
// The last two entries name no coil; their results follow from the alarm words, so they stand
// after the entries that set those. Coils 209 and 215 fall in the second data byte, as bits 1 and
// 7.
const MODBUS_FIELD_ST kBitFields[] = {
    mb_any(MB_F(stAlarm.low_batt), {cb(200)}),
    mb_any(MB_F(stAlarm.depleted_batt), {cb(209), cb(215)}),
    mb_any(MB_F(stAlarm.on_bypass), {ncb(201)}),
    mb_any(MB_F(stAlarm.on_batt), {cb(208)}),
    mb_batt_status(),
    mb_output_source(),
};
// The valid entry comes first on purpose of the check: if entries were written before the whole
// table was validated, num_line would change before register 106 is found to be out of range.
const MODBUS_FIELD_ST kBadFields[] = {
    mb_const(MB_F(stInput.num_line), 3),
    mb_u(MB_F(stInput.vol_a), 106),  // one register past the reply
};
const MODBUS_FIELD_ST kCommonFields[] = {
    mb_const(MB_F(stInput.num_line), 1),
};
// Gives 1 only when the common table has already stored 1 in num_line, which makes the order of
// the two tables visible.
const MODBUS_FIELD_ST kAfterCommon[] = {
    mb_eq(MB_F(stSelf.inverter_run), MB_F(stInput.num_line), 1),
};
// Step indexes count from 1, so the first row is step 1. Steps 3 and 4 are the invalid ones, and
// steps 4 and 5 carry a common table in their last two members.
const MODBUS_STEP_ST kSteps[] = {
    {3, 100, 6, kRegFields, MB_COUNT(kRegFields), nullptr},
    {1, 200, 16, kBitFields, MB_COUNT(kBitFields), nullptr},
    {3, 100, 6, kBadFields, MB_COUNT(kBadFields), nullptr},
    {3, 100, 6, kBadFields, MB_COUNT(kBadFields), nullptr, kCommonFields, MB_COUNT(kCommonFields)},
    {3, 100, 6, kAfterCommon, MB_COUNT(kAfterCommon), nullptr, kCommonFields, MB_COUNT(kCommonFields)},
};
// half_up is the rounding behind div_round: 499 by 10 gives (499 + 5) / 10 = 50, where a plain div
// gives 49.
const MODBUS_MODEL_ST kModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, variant_of, half_up};

int parse(int idx, const Bytes &b, UPS_DATA_ST *rec) {
    std::vector<uint8_t> exact(b);
    return modbus_parse_recv(&kModel, idx, exact.data(), static_cast<int>(exact.size()), rec);
}

TEST(ModbusMap, EveryEntryKind) {
    UPS_DATA_ST rec = mbtest::sentinel_record();
    // Matches the value the mb_eq entry compares with, so rectifier_run must become 1.
    rec.stOutput.output_source = 3;
    rec.stManager.is_nxl_bypass = 0;
    rec.stInput.cur_a = 100;
    rec.stInput.cur_b = UPS_VALUE_NA;
    // With vol_c stored as 655350 the product divided by 100 is about 1.3e13, far above INT32_MAX,
    // so this phase exercises the cap.
    rec.stInput.cur_c = 2000000000;
    UPS_DATA_ST before = rec;
    // 105 = 0xFF9C is -100 as a signed word; bit 1 set, bit 2 set.
    ASSERT_EQ(parse(1, mbtest::reg_reply(1, 3, {2300, 0, 65535, 499, 0x8000, 0xFF9C}), &rec), 0);
    // Register 102 is read unsigned, so 65535 times 10 gives 655350. Register 104 holds 0x8000,
    // which the signed entry reports as not available, and register 105 becomes 100 by absolute
    // value, then 1000. A word that changes without being listed fails the check.
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stSelf.rectifier_run), 1},
                           {MBT_F(stInput.vol_a), 23000},
                           {MBT_F(stInput.vol_b), 0},
                           {MBT_F(stInput.vol_c), 655350},
                           {MBT_F(stInput.freq_a), 49},
                           {MBT_F(stInput.freq_b), 49},
                           {MBT_F(stInput.freq_c), 49},
                           {MBT_F(stOutput.freq_f), 50},
                           {MBT_F(stBattery.temp_f), UPS_VALUE_NA},
                           {MBT_F(stBattery.cur_f), 1000},
                           {MBT_F(stAlarm.batt_bad), 0},  // 104.0 clear and 104.15 set: no term holds
                           {MBT_F(stAlarm.on_batt), 0},
                           {MBT_F(stInput.truepower_a), UPS_VALUE_NA},
                           {MBT_F(stInput.truepower_b), UPS_VALUE_NA},
                           {MBT_F(stInput.truepower_c), UPS_VALUE_NA},
                           {MBT_F(stInput.num_line), 3},
                           // vol x cur / 100 with the values as just stored: 23000 x 100 / 100;
                           // a word not reported gives NA; a product past the word range is capped.
                           {MBT_F(stOutput.truepower_a), 23000},
                           {MBT_F(stOutput.truepower_b), UPS_VALUE_NA},
                           {MBT_F(stOutput.truepower_c), INT32_MAX}},
                          {{MBT_F(stIdent.manufacturer), "ACME"}}, "registers");
}

TEST(ModbusMap, BitExpressions) {
    struct Case {
        uint16_t r104, r105;
        int batt_bad, on_batt;
    } cases[] = {
        {0x8000, 0x0000, 0, 0},  // bit 0 clear and bit 15 set: no term holds
        {0x0001, 0x0002, 1, 1},  // bit 0 set; 105.1 set and 105.2 clear
        {0x0000, 0x0006, 1, 0},  // 104.15 clear holds; 105.2 set spoils the conjunction
    };
    // Only registers 104 and 105 vary. Setting bit 15 in the first row silences the negated term,
    // which would otherwise make batt_bad 1 whatever bit 0 says.
    for (const Case &c : cases) {
        UPS_DATA_ST rec = mbtest::sentinel_record();
        ASSERT_EQ(parse(1, mbtest::reg_reply(1, 3, {0, 0, 0, 0, c.r104, c.r105}), &rec), 0);
        EXPECT_EQ(rec.stAlarm.batt_bad, c.batt_bad) << c.r104;
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt) << c.r105;
    }
}

TEST(ModbusMap, VariantsChooseEntries) {
    const int expect[] = {3, 1, 1, 0x5A5A5A5A};  // variant 3: no entry applies, the word stays
    for (int v = 0; v < 4; ++v) {
        UPS_DATA_ST rec = mbtest::sentinel_record();
        // The variant is taken from the record being filled, so it has to be set before the parse.
        // The parse still succeeds when no entry fits the variant.
        rec.stManager.is_nxl_bypass = static_cast<uint8_t>(v);
        ASSERT_EQ(parse(1, mbtest::reg_reply(1, 3, {0, 0, 0, 0, 0, 0}), &rec), 0);
        EXPECT_EQ(rec.stInput.num_line, expect[v]) << v;
    }
}

TEST(ModbusMap, CoilsAndDerivedStatus) {
    struct Case {
        std::initializer_list<int> bits;
        int low, depleted, on_bypass, on_batt, status, source;
    } cases[] = {
        {{201}, 0, 0, 0, 0, 2, 3},
        {{}, 0, 0, 1, 0, 2, 4},                   // 201 clear: on bypass
        {{200, 201, 215}, 1, 1, 0, 0, 3, 3},      // low wins over depleted
        {{201, 209, 208}, 0, 1, 0, 1, 4, 5},      // bit 1 of the second byte
        {{200, 208}, 1, 0, 1, 1, 3, 4},           // bypass wins over battery
    };
    // In the fourth row coils 201, 208 and 209 make the data bytes 0x02 and 0x03. Depleted without
    // low gives status 4, and battery without bypass gives source 5. In the last row coil 201 is
    // clear, so bypass is on and source is 4 although coil 208 is set.
    for (const Case &c : cases) {
        UPS_DATA_ST rec = mbtest::sentinel_record();
        ASSERT_EQ(parse(2, mbtest::bit_reply(1, 1, 200, 16, c.bits), &rec), 0);
        EXPECT_EQ(rec.stAlarm.low_batt, c.low);
        EXPECT_EQ(rec.stAlarm.depleted_batt, c.depleted);
        EXPECT_EQ(rec.stAlarm.on_bypass, c.on_bypass);
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt);
        EXPECT_EQ(rec.stBattery.status_f, c.status);
        EXPECT_EQ(rec.stOutput.output_source, c.source);
    }
}

TEST(ModbusMap, InvalidTableWritesNothing) {
    for (int idx : {3, 4}) {  // alone, and after a valid common table
        UPS_DATA_ST rec = mbtest::sentinel_record(), before = rec;
        // The frame itself is good, so the result 3 comes from the table alone.
        EXPECT_EQ(parse(idx, mbtest::reg_reply(1, 3, {1, 2, 3, 4, 5, 6}), &rec), 3);
        EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
    }
}

TEST(ModbusMap, CommonTableFirst) {
    // The sentinel value of num_line is not 1, so inverter_run can become 1 only through the
    // common table's write.
    UPS_DATA_ST rec = mbtest::sentinel_record(), before = rec;
    ASSERT_EQ(parse(5, mbtest::reg_reply(1, 3, {1, 2, 3, 4, 5, 6}), &rec), 0);
    mbtest::expect_writes(before, rec, {{MBT_F(stInput.num_line), 1}, {MBT_F(stSelf.inverter_run), 1}}, {}, "common");
}

TEST(ModbusMap, RejectedRepliesWriteNothing) {
    // Offers the fixture model through the parse member that check_rejections calls, in place of a
    // loaded plug-in.
    struct Direct {
        void *handle = reinterpret_cast<void *>(1);
        int parse(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
            return modbus_parse_recv(&kModel, idx, rx, len, rec);
        }
    } direct;
    // One register step and one bit step are both needed, because the shortened frame drops two
    // data bytes for registers but one for bits.
    mbtest::check_rejections(direct, 1, mbtest::reg_reply(1, 3, {1, 2, 3, 4, 5, 6}), mbtest::sentinel_record());
    mbtest::check_rejections(direct, 2, mbtest::bit_reply(1, 1, 200, 16, {200}), mbtest::sentinel_record());
    UPS_DATA_ST rec = mbtest::sentinel_record(), before = rec;
    // The table has five steps, so these indexes lie just outside it on both ends, and the
    // otherwise good reply leaves the index as the only reason to reject.
    for (int idx : {0, 6, -1}) EXPECT_EQ(parse(idx, mbtest::reg_reply(1, 3, {1, 2, 3, 4, 5, 6}), &rec), 3);
    // A register reply of the wrong size for the step: more data is fine, less is not.
    EXPECT_EQ(parse(1, mbtest::reg_reply(1, 3, {1, 2, 3, 4, 5}), &rec), 3);
    // Covers all the rejected calls above at once, so it must come before the accepted parse,
    // which does write. That last reply carries 14 data bytes where the step needs 12.
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
    EXPECT_EQ(parse(1, mbtest::reg_reply(1, 3, {1, 2, 3, 4, 5, 6, 7}), &rec), 0);
}

TEST(ModbusMap, PollAndLengthsFromTheTable) {
    UPS_MANAGER_ST mgr{};
    // The two address fields differ, so the first request byte tells which one was used: 7 for the
    // parallel address, 5 for the device address.
    mgr.parallel_addr = 7;
    mgr.dev_addr = 0x0105;
    Bytes buf(8);
    ASSERT_EQ(modbus_poll_cmd(&kModel, 2, buf.data(), 8, reinterpret_cast<const uint8_t *>(&mgr)), 8);
    EXPECT_EQ(buf, mbtest::request(7, 1, 200, 16));
    MODBUS_MODEL_ST by_device = kModel;
    by_device.ucAddrSource = MB_ADDR_DEVICE;
    ASSERT_EQ(modbus_poll_cmd(&by_device, 1, buf.data(), 8, reinterpret_cast<const uint8_t *>(&mgr)), 8);
    EXPECT_EQ(buf, mbtest::request(5, 3, 100, 6));  // the low byte of 0x0105
    EXPECT_EQ(modbus_poll_cmd(&kModel, 1, buf.data(), 8, nullptr), 0);
    // Six registers make 12 data bytes plus 5 of overhead, 17 in all; sixteen coils make 2 plus 5.
    // Index 6 is past the last step and gives 0.
    EXPECT_EQ(modbus_expect_recv_len(&kModel, 1), 17);
    EXPECT_EQ(modbus_expect_recv_len(&kModel, 2), 7);
    EXPECT_EQ(modbus_expect_recv_len(&kModel, 6), 0);
}

}  // namespace
