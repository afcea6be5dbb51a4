// The frame family's pieces on their own: hex decoders, check sum, frame builder and the
// reply check with each of its failure codes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base_emerson.h"
#include "telecom_test_frames.h"

using telecomtest::frame;

namespace {

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

int check(const std::string &s, int min_len) {
    std::vector<uint8_t> exact = bytes(s);  // exactly sized for the address sanitizer
    return telecom_check_reply(exact.data(), static_cast<int>(exact.size()), min_len);
}

TEST(TelecomBase, HexDecoders) {
    const uint8_t f[] = "0000C842";
    EXPECT_FLOAT_EQ(telecom_hex_float(f, 0), 100.0f);
    const uint8_t neg[] = "CDCC44C1";  // -12.3
    EXPECT_FLOAT_EQ(telecom_hex_float(neg, 0), -12.3f);
    const uint8_t b[] = "E9F00A";
    EXPECT_EQ(telecom_hex_byte(b, 0), 0xE9);
    EXPECT_EQ(telecom_hex_byte(b, 2), 0xF0);
    EXPECT_EQ(telecom_hex_byte(b, 4), 0x0A);
    const uint8_t w[] = "FDA8E002";
    EXPECT_EQ(telecom_hex_u16(w, 0, 4), 0xFDA8);
    EXPECT_EQ(telecom_hex_u16(w, 5, 3), 0x002);
    // Lower-case digits decode to other values, so such a check sum cannot match.
    EXPECT_NE(telecom_hex_digit('a'), 10u);
}

TEST(TelecomBase, BuildsFramesWithCheckSum) {
    uint8_t buf[32];
    memset(buf, 0xAA, sizeof buf);
    const uint8_t zeros[4] = {'0', '0', '0', '0'};
    ASSERT_EQ(telecom_build_frame(zeros, "50", nullptr, buf, 18), 18);
    EXPECT_EQ(std::string(buf, buf + 18), "~00002A500000FDA8\r");
    EXPECT_EQ(buf[18], 0xAA);

    const uint8_t addr[4] = {'2', '1', '0', '1'};
    ASSERT_EQ(telecom_build_frame(addr, "C0", "00", buf, 20), 20);
    EXPECT_EQ(std::string(buf, buf + 20), frame("2101", "C0", "00"));
    EXPECT_EQ(std::string(buf + 9, buf + 13), "E002");

    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(telecom_build_frame(addr, "C0", "00", buf, 19), 0);
    EXPECT_EQ(buf[0], 0xAA);
}

TEST(TelecomBase, ReplyCheckFailureCodes) {
    const std::string good = frame("2101", "00", "0102");  // 22 bytes
    ASSERT_EQ(check(good, 22), TELECOM_OK);
    EXPECT_EQ(check(good, 23), TELECOM_ERR_LENGTH);  // shorter than the step's reply
    EXPECT_EQ(check(good.substr(0, 17), 0), TELECOM_ERR_LENGTH);

    std::string soi = good;
    soi[0] = '#';
    EXPECT_EQ(check(soi, 22), TELECOM_ERR_SOI);

    // A return code other than "00" fails even with a correct check sum.
    EXPECT_EQ(check(frame("2101", "01", "0102"), 22), TELECOM_ERR_RTN);
    EXPECT_EQ(check(frame("2101", "10", "0102"), 22), TELECOM_ERR_RTN);

    std::string flipped = good;
    flipped[14] = '3';
    EXPECT_EQ(check(flipped, 22), TELECOM_ERR_CHKSUM);

    // Check sum digits in lower case.
    const std::string addr_reply = frame("2101", "00", "");  // CHKSUM has letters
    std::string lower = addr_reply;
    for (size_t i = lower.size() - 5; i < lower.size() - 1; ++i) lower[i] = static_cast<char>(tolower(lower[i]));
    ASSERT_NE(lower, addr_reply);
    EXPECT_EQ(check(addr_reply, 18), TELECOM_OK);
    EXPECT_EQ(check(lower, 18), TELECOM_ERR_CHKSUM);

    // LENID announcing more INFO than the reply holds before its CHKSUM.
    std::string over = good;
    over.replace(9, 4, "D005");
    EXPECT_EQ(check(over, 22), TELECOM_ERR_LENGTH);
    over.replace(9, 4, "EFFF");
    EXPECT_EQ(check(over, 22), TELECOM_ERR_LENGTH);
    // Non-hex LENID digits decode to large values and are refused the same way.
    over.replace(9, 4, "0zzz");
    EXPECT_EQ(check(over, 22), TELECOM_ERR_LENGTH);

    EXPECT_EQ(telecom_check_reply(nullptr, 22, 22), TELECOM_ERR_LENGTH);
}

}  // namespace
