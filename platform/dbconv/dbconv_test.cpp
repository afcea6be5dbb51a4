/*
 * Checks the converters against tables and single calls: scaling, rounding, clamping, rejected
 * texts, rounded division and string copies. The same text is often given to several converters,
 * because they differ in range and in what they return for a text that is not a number.
 */
#include "dbconv.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// One input with the result expected from each integer converter, so a single row shows where
// their ranges part: 70000 fits int but clamps to 32767 and 65535 in the 16-bit forms.
struct NumCase {
    const char *text;
    int scale;
    int va;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
};

TEST(DbConv, NumericConvertersScaleRoundAndClamp) {
    const NumCase cases[] = {
        {"23.5", 10, 235, 235, 235, 235, 235},
        {"0.1", 10, 1, 1, 1, 1, 1},
        {"2.5", 1, 3, 3, 3, 3, 3},          // half away from zero
        {"-2.5", 1, -3, -3, 0, -3, 0},      // unsigned forms clamp at 0
        {" 7 ", 100, 700, 700, 700, 700, 700},
        {"1.234", 1000, 1234, 1234, 1234, 1234, 1234},
        {"40000", 1, 40000, INT16_MAX, 40000, 40000, 40000},
        {"70000", 1, 70000, INT16_MAX, UINT16_MAX, 70000, 70000},
        {"-40000", 1, -40000, INT16_MIN, 0, -40000, 0},
        {"1e12", 1, INT32_MAX, INT16_MAX, UINT16_MAX, INT32_MAX, UINT32_MAX},
        {"-1e12", 1000, INT32_MIN, INT16_MIN, 0, INT32_MIN, 0},
        {"3000000000", 1, INT32_MAX, INT16_MAX, UINT16_MAX, INT32_MAX, 3000000000u},
        // Not numbers: 0.
        {"", 10, 0, 0, 0, 0, 0},
        {"abc", 10, 0, 0, 0, 0, 0},
        {"12abc", 10, 0, 0, 0, 0, 0},
        {"nan", 1, 0, 0, 0, 0, 0},
        {"inf", 1, 0, 0, 0, 0, 0},
        {nullptr, 10, 0, 0, 0, 0, 0},
    };
    for (const NumCase &c : cases) {
        // Names the failing row in the output; a null text needs a substitute because it cannot be
        // printed as a string.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.va, db_common_data_va(c.text, c.scale));
        EXPECT_EQ(c.i16, db_common_data_va_int16(c.text, c.scale));
        EXPECT_EQ(c.u16, db_common_data_va_uint16(c.text, c.scale));
        EXPECT_EQ(c.i32, db_common_data_va_int32(c.text, c.scale));
        EXPECT_EQ(c.u32, db_common_data_va_uint32(c.text, c.scale));
    }
}

TEST(DbConv, StatusAndAtoiForms) {
    EXPECT_EQ(1, db_common_status_va("1"));
    EXPECT_EQ(0, db_common_status_va("0"));
    EXPECT_EQ(DBCONV_VALUE_NA, db_common_status_va(""));
    EXPECT_EQ(DBCONV_VALUE_NA, db_common_status_va(nullptr));
    EXPECT_EQ(DBCONV_VALUE_NA, db_common_status_va("on"));

    // The leading digits suffice here, whereas common_atoi below refuses "1x" as a whole.
    EXPECT_EQ(12, db_if_common_atoi("12abc"));
    EXPECT_EQ(1, db_if_common_atoi("1.9"));
    EXPECT_EQ(-7, db_if_common_atoi(" -7"));
    EXPECT_EQ(0, db_if_common_atoi("x"));
    EXPECT_EQ(0, db_if_common_atoi(nullptr));
    // This value exceeds even a 64-bit long, so it covers saturation inside strtol as well as the
    // clamp to int.
    EXPECT_EQ(INT32_MAX, db_if_common_atoi("99999999999999999999"));
    EXPECT_EQ(INT32_MIN, db_if_common_atoi("-99999999999999999999"));

    EXPECT_EQ(1, common_atoi("1.0"));
    // Truncation goes toward zero, so -2.9 becomes -2; rounding would give -3.
    EXPECT_EQ(-2, common_atoi("-2.9"));
    EXPECT_EQ(DBCONV_VALUE_NA, common_atoi(""));
    EXPECT_EQ(DBCONV_VALUE_NA, common_atoi("1x"));
    EXPECT_EQ(25, common_atoi_mul("2.5", 10));
    EXPECT_FLOAT_EQ(2.5f, common_atof("2.5"));
    // A lone sign has no digits and therefore is not a number.
    EXPECT_FLOAT_EQ((float)DBCONV_VALUE_NA, common_atof("-"));
}

TEST(DbConv, RoundedDivision) {
    // Each row holds dividend, divisor and expected quotient. The rows cover halves of both signs,
    // a negative divisor, both int limits and a zero divisor. For 7 / -2 the signs are moved to
    // the dividend, and (7 + 1) / 2 = 4 is negated to -4.
    const int cases[][3] = {
        {231, 10, 23}, {235, 10, 24}, {-235, 10, -24}, {-234, 10, -23}, {5, 2, 3},  {-5, 2, -3},
        {7, -2, -4},   {0, 7, 0},     {65535, 1, 65535}, {INT32_MIN, -1, INT32_MAX}, {INT32_MAX, 2, 1073741824},
        {9, 0, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c[2], int32_round_div(c[0], c[1])) << c[0] << "/" << c[1];
}

TEST(DbConv, FloatForms) {
    EXPECT_FLOAT_EQ(9.5f, db_common_data_va_float("0.95", 10));
    // The product 9.5 is a half and rounds up to 10, while the plain float form above keeps it.
    EXPECT_FLOAT_EQ(10.0f, db_common_data_va_float_to_int("0.95", 10));
    EXPECT_FLOAT_EQ(0.095f, db_common_data_va_float_ex("0.95", 10));
    // Scale 0 is treated as 1, so the value comes back unchanged.
    EXPECT_FLOAT_EQ(0.95f, db_common_data_va_float_ex("0.95", 0));
    EXPECT_FLOAT_EQ(0.0f, db_common_data_va_float("bad", 10));
}

TEST(DbConv, SpecificCopyCutsToTheField) {
    // Exactly-sized destination: the sanitizers catch a write past it.
    std::vector<char> dest(8, 'x');
    EXPECT_EQ(7, db_if_common_cp_specific_string(dest.data(), "0123456789", (int)dest.size()));
    EXPECT_STREQ("0123456", dest.data());
    // The shorter text must end at its own NUL, hiding the longer one left in the buffer.
    EXPECT_EQ(2, db_if_common_cp_specific_string(dest.data(), "ab", (int)dest.size()));
    EXPECT_STREQ("ab", dest.data());
    // A null text empties the destination and counts as success with 0 bytes, unlike a null
    // destination.
    EXPECT_EQ(0, db_if_common_cp_specific_string(dest.data(), nullptr, (int)dest.size()));
    EXPECT_STREQ("", dest.data());
    EXPECT_EQ(-1, db_if_common_cp_specific_string(dest.data(), "ab", 0));
    EXPECT_EQ(-1, db_if_common_cp_specific_string(nullptr, "ab", 8));
}

TEST(DbConv, PlainCopyCopiesTheWholeText) {
    // Four bytes hold "abc" and its NUL exactly, since this copy has no size argument to cut by.
    std::vector<char> dest(4, 'x');
    EXPECT_EQ(3, db_if_common_cp_string(dest.data(), "abc"));
    // Comparing 4 bytes includes the NUL, which the returned count of 3 leaves out.
    EXPECT_EQ(0, memcmp(dest.data(), "abc", 4));
    EXPECT_EQ(0, db_if_common_cp_string(dest.data(), nullptr));
    EXPECT_EQ('\0', dest[0]);
    EXPECT_EQ(-1, db_if_common_cp_string(nullptr, "abc"));
}

}  // namespace
