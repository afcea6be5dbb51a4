// The common helpers, called with device bytes in exactly-sized heap buffers.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "ups_api.h"
#include "ups_fields.h"

namespace {

// Takes ints so that the tables below can pass int members, which a braced list of uint8_t would
// refuse as narrowing. Each value keeps its low eight bits.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(UpsApi, Crc16Vectors) {
    struct Case {
        std::vector<uint8_t> data;
        // The high half is the byte sent first, so 0x840A travels as 84 and then 0A.
        uint16_t crc;
    } cases[] = {
        {bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 0x840A},
        {std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x374B},
        {bytes({0x01, 0x04, 0x13, 0x88, 0x00, 0x1B}), 0x34AF},
        {bytes({0x01, 0x02, 0x13, 0x88, 0x00, 0x0F}), 0xBCA0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(c.data);  // exactly sized
        EXPECT_EQ(crc16_check(buf.data(), static_cast<uint8_t>(buf.size())), c.crc);
    }
    uint8_t one = 0x55;
    // With no bytes to process the CRC keeps its start value, 0xFFFF.
    EXPECT_EQ(crc16_check(&one, 0), 0xFFFF);
    EXPECT_EQ(crc16_check(nullptr, 6), 0);
    // A frame followed by its CRC (first byte first) checks to zero.
    std::vector<uint8_t> framed = bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
    // The register cancels out only if the CRC bytes follow in wire order; swapped bytes would
    // leave a nonzero rest.
    EXPECT_EQ(crc16_check(framed.data(), 8), 0);
}

TEST(UpsApi, BigEndianWords) {
    struct Case {
        int b0, b1;
        uint16_t u;
        // 80 00 would be -32768 as plain two's complement, but the signed form gives it up for
        // UPS_VALUE_NA. The neighbour 80 01 still reads as -32767.
        int32_t s;
    } cases[] = {
        {0xFF, 0xFF, 0xFFFF, -1},     {0x80, 0x00, 0x8000, -9999}, {0x80, 0x01, 0x8001, -32767},
        {0x12, 0x34, 0x1234, 0x1234}, {0x00, 0x00, 0, 0},          {0x7F, 0xFF, 0x7FFF, 32767},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf = bytes({c.b0, c.b1});
        EXPECT_EQ(two_uint8_to_uint16(buf.data()), c.u);
        EXPECT_EQ(two_uint8_to_int16(buf.data()), c.s);
    }
}

TEST(UpsApi, DecimalFields) {
    struct Case {
        std::string text;
        // Zero and negative widths must read as an empty field and give 0.
        int width;
        double f;
        // The integer form stops at the first character that is no digit, so 9e99 gives 9 here
        // while the double form takes the exponent.
        int i;
    } cases[] = {
        {"  12", 4, 12.0, 12},
        {"AB", 2, 0.0, 0},
        {"220.5", 5, 220.5, 220},
        {"-05.0", 5, -5.0, -5},
        {"12.0 99", 4, 12.0, 12},  // width ends the field
        {"1234", 2, 12.0, 12},
        {"", 4, 0.0, 0},
        {"7", 0, 0.0, 0},
        {"7", -3, 0.0, 0},
        {"1234567890123456789", 40, 123456789012345.0, INT32_MAX},  // at most 15 characters
        {"-99999999999999", 15, -99999999999999.0, INT32_MIN},
        {"9e99", 4, 9e99, 9},
    };
    for (const Case &c : cases) {
        // Exactly sized, no terminating NUL: the helpers must stop at the width.
        size_t n = c.text.size();
        std::vector<char> buf(c.text.begin(), c.text.end());
        // data() of an empty vector may be null, which would test the null case instead of the
        // empty text.
        const char *p = n ? buf.data() : "";
        // Every case keeps its width inside the text, except the one that checks the
        // helpers' own cap of 15 characters (then the text is longer than 15).
        EXPECT_DOUBLE_EQ(str_2_float(p, c.width), c.f) << c.text;
        // In the long digit row the first 15 characters, 123456789012345, are exact as a double
        // but beyond int, so this side expects INT32_MAX.
        EXPECT_EQ(str_2_int(p, c.width), c.i) << c.text;
    }
    EXPECT_EQ(str_2_float(nullptr, 4), 0.0);
    EXPECT_EQ(str_2_int(nullptr, 4), 0);
}

TEST(UpsApi, WordConversionsNeverOverflow) {
    struct Case {
        std::string field;
        // Negative readings become 0 here and keep their sign in the next column: -001.0 times ten
        // gives 0 and -10.
        int32_t unsigned_x10;
        int32_t signed_x10;
    } cases[] = {
        {"220.5", 2205, 2205}, {"-001.0", 0, -10},       {"-05.0", 0, -50},
        {"nan", 0, 0},         {"inf", INT32_MAX, INT32_MAX}, {"-inf", 0, INT32_MIN},
        {"9e99", INT32_MAX, INT32_MAX}, {"-9e99", 0, INT32_MIN}, {"abc", 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<char> buf(c.field.begin(), c.field.end());
        // 9e99 becomes 9e100, which is finite but far outside int32, where a plain cast would be
        // undefined.
        double v = str_2_float(buf.data(), static_cast<int>(buf.size())) * 10.0;
        EXPECT_EQ(ups_double_to_unsigned_word(v), c.unsigned_x10) << c.field;
        EXPECT_EQ(ups_double_to_signed_word(v), c.signed_x10) << c.field;
    }
    // Both limits times ten overflow 32 bits and must stop at the end matching their sign; -220
    // shows that an ordinary product is unchanged.
    EXPECT_EQ(ups_mul_sat(INT32_MAX, 10), INT32_MAX);
    EXPECT_EQ(ups_mul_sat(INT32_MIN, 10), INT32_MIN);
    EXPECT_EQ(ups_mul_sat(-220, 10), -2200);
}

TEST(UpsApi, SumsAndHexDigits) {
    std::vector<uint8_t> buf = bytes({0xFF, 0xFF, 0x02});
    // Bytes are added one by one, not as words: 255 + 255 + 2 = 512, or 0x0200.
    EXPECT_EQ(sum_to_uint16(buf.data(), 3), 0x0200);
    EXPECT_EQ(sum_to_uint32(buf.data(), 3), 0x0200u);
    EXPECT_EQ(sum_to_uint16(buf.data(), 0), 0);
    // A negative length counts as no data.
    EXPECT_EQ(sum_to_uint32(buf.data(), -1), 0u);
    std::vector<uint8_t> many(300, 0xFF);
    EXPECT_EQ(sum_to_uint32(many.data(), 300), 300u * 255u);
    // 300 * 255 = 76500 fits the 32-bit sum, while the 16-bit sum wraps to 76500 - 65536 = 10964.
    EXPECT_EQ(sum_to_uint16(many.data(), 300), static_cast<uint16_t>(300u * 255u));
    const char expect[] = "0123456789ABCDEF";
    for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(hex_to_bcd(v), expect[v]);
    // The high digit 3 is dropped and the low four bits, 0xA, decide.
    EXPECT_EQ(hex_to_bcd(0x3A), 'A');
}

// The field table is what hosts and readers copy by: every entry must lie inside the
// record, entries must not overlap, and the named anchors must sit where the layout says.
TEST(UpsFields, TableMatchesLayout) {
    size_t count = 0;
    const UPS_FIELD_DESC_ST *t = ups_fields_table(&count);
    // Keeps a nearly empty table from passing the loop below by having little to check.
    ASSERT_GT(count, 100u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_LE(t[i].uiOffset + t[i].uiSize, sizeof(UPS_DATA_ST)) << t[i].pcName;
        if (i > 0) {
            // Comparing neighbours is enough because it also forces ascending offsets. Gaps pass,
            // which leaves room for members without a row.
            EXPECT_GE(t[i].uiOffset, t[i - 1].uiOffset + t[i - 1].uiSize) << t[i].pcName;
        }
    }
    struct Anchor {
        const char *block, *name;
        // Offset in the whole record, block start plus member offset: for upsoff 624 + 26 * 4 =
        // 728, for dev_addr 1296 + 38 = 1334.
        size_t offset;
    } anchors[] = {{"battery", "status_f", 352}, {"input", "line_bads", 396}, {"output", "output_source", 452},
                   {"bypass", "freq_f", 512},    {"config", "input_vol", 556}, {"alarm", "upsoff", 728},
                   {"self", "upsOnTimestamp", 780}, {"manager", "dev_addr", 1334}, {"manager", "slot", 2858}};
    for (const Anchor &a : anchors) {
        const UPS_FIELD_DESC_ST *f = ups_fields_find(a.block, a.name);
        // Ends the test here, since the next line would dereference a null row.
        ASSERT_NE(f, nullptr) << a.name;
        EXPECT_EQ(f->uiOffset, a.offset) << a.name;
    }
    EXPECT_EQ(ups_fields_find("alarm", "nothing"), nullptr);

    UPS_DATA_ST rec{};
    // 513 is 0x0201: a getter that read a single byte would return 1 or 2.
    rec.stManager.slot = 513;
    // A negative value shows that the sign survives the widening to long.
    rec.stBattery.temp_f = -50;
    EXPECT_EQ(ups_fields_get_number(&rec, ups_fields_find("manager", "slot")), 513);
    EXPECT_EQ(ups_fields_get_number(&rec, ups_fields_find("battery", "temp_f")), -50);
}

}  // namespace
