/*
 * These tests check how a reply is started from a request, where the request's fields lie in
 * memory, and how read and send lengths are clamped. They build a zeroed request, set the fields
 * under test and call the header's inline helpers. The read limit is asked twice, directly and
 * through a wrapper compiled as C, so that both languages are held to the same result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devmsg.h"

// The wrapper is compiled as C, so its symbol is unmangled; without C linkage here the link would
// fail.
extern "C" int devmsg_c_read_limit(const DEVICE_MSG_SEND_ST *req, int default_len);

namespace {

TEST(DevMsg, ReplyStartsWithTheRequestIdentityAndNoData) {
    DEVICE_MSG_SEND_ST req{};
    req.lSrcId = 77;
    req.uiDevId = 0xA1B2C3D4u;
    req.usDevType = 17;
    req.usDevIndex = 3;
    req.SendDataLen = 5;
    DEVICE_MSG_RECV_ST reply;
    memset(&reply, 0xCC, sizeof reply);  // a reused record full of old bytes

    devmsg_reply_init(&reply, &req);

    EXPECT_EQ(reply.uiMsgType, 258u);
    EXPECT_EQ(reply.uiDevId, 0xA1B2C3D4u);
    EXPECT_EQ(reply.usDevType, 17);
    EXPECT_EQ(reply.usDevIndex, 3);
    EXPECT_EQ(reply.uiRecvDataLen, 0);
    // Every byte after the header is zero, padding included.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&reply);
    // Runs from offset 12 to 1039, so it covers the data, the length and the last two pad bytes.
    // ASSERT stops at the first bad byte instead of reporting up to 1028 of them.
    for (size_t i = offsetof(DEVICE_MSG_RECV_ST, ucRecvData); i < sizeof reply; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(DevMsg, WireBytesAreLittleEndianAtTheFixedOffsets) {
    DEVICE_MSG_SEND_ST req{};
    req.SendDataLen = 0x01020304;
    // In 16-bit two's complement -2 is 0xFFFE, hence FE at 4116 and FF at 4117.
    req.sExpectLen = -2;
    req.uiRecvTimeoutUs = 500000;
    req.iResetPort = 1;
    std::vector<unsigned char> wire(sizeof req);
    memcpy(wire.data(), &req, sizeof req);
    EXPECT_EQ(wire[4112], 0x04);
    EXPECT_EQ(wire[4115], 0x01);
    EXPECT_EQ(wire[4116], 0xFE);
    EXPECT_EQ(wire[4117], 0xFF);
    // Three bytes are enough: 500000 is 0x07A120, stored as 20 A1 07 with a zero fourth byte.
    EXPECT_EQ(wire[4120] | wire[4121] << 8 | wire[4122] << 16, 500000);
    EXPECT_EQ(wire[4128], 1);
}

TEST(DevMsg, ReadLimitFollowsTheExpectedLength) {
    struct Case {
        int16_t expect;
        int default_len;
        int limit;
    } cases[] = {
        {-1, UART_DEFAULT_READ_LEN, 0},         // no reply expected: nothing is read
        {-32768, GATEWAY_DEFAULT_READ_LEN, 0},
        {0, UART_DEFAULT_READ_LEN, 256},        // no length given: the server's default
        {0, GATEWAY_DEFAULT_READ_LEN, 512},
        {21, UART_DEFAULT_READ_LEN, 21},
        {1024, UART_DEFAULT_READ_LEN, 1024},
        {1025, UART_DEFAULT_READ_LEN, 1024},    // never more than the reply holds
        {32767, GATEWAY_DEFAULT_READ_LEN, 1024},
    };
    for (const Case &c : cases) {
        DEVICE_MSG_SEND_ST req{};
        req.sExpectLen = c.expect;
        EXPECT_EQ(devmsg_read_limit(&req, c.default_len), c.limit) << c.expect;
        EXPECT_EQ(devmsg_c_read_limit(&req, c.default_len), c.limit) << c.expect;
    }
}

TEST(DevMsg, SendLengthNeverExceedsTheData) {
    struct Case {
        int32_t len;
        int sent;
    } cases[] = {{0, 0}, {-5, 0}, {8, 8}, {4096, 4096}, {4097, 4096}, {0x7FFFFFFF, 4096}};
    for (const Case &c : cases) {
        DEVICE_MSG_SEND_ST req{};
        req.SendDataLen = c.len;
        EXPECT_EQ(devmsg_send_len(&req), c.sent) << c.len;
    }
}

}  // namespace
