/*
 * Tests the frame check value, the register byte swap and the TCP link functions. The link tests
 * use a real listening socket on the loopback interface and play both ends in one thread, so each
 * step must be finished before the next one waits for it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "devlayer.h"

namespace {

TEST(DevCrc, MatchesTheModbusCheckValue) {
    // The discharge tester's heart-beat request carries 44 0C (low byte first).
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x08};
    EXPECT_EQ(dev_crc_check16(frame, sizeof frame), 0x0C44);
    // The digits 1 to 9 are the customary check string for CRC algorithms; the Modbus variant
    // gives 0x4B37.
    const uint8_t ascii[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(dev_crc_check16(ascii, sizeof ascii), 0x4B37);
}

TEST(DevCrc, JudgeAcceptsOnlyTheMatchingValueHighByteFirst) {
    std::vector<uint8_t> frame = {0x7E, 0x01, 0x02, 0x11, 0x11, 0x02, 0x00, 0x00};
    const uint16_t crc = dev_crc_check16(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    // Exactly sized copy so a read past the frame is caught by the sanitizer.
    std::vector<uint8_t> exact(frame);
    EXPECT_EQ(dev_crc_judge(exact.data(), static_cast<int>(exact.size())), 0);

    std::vector<uint8_t> swapped(frame);
    // This case proves something only while the two check bytes differ; keep that in mind when
    // changing the frame.
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    EXPECT_EQ(dev_crc_judge(swapped.data(), static_cast<int>(swapped.size())), -1);

    std::vector<uint8_t> damaged(frame);
    damaged[3] ^= 0x01;
    EXPECT_EQ(dev_crc_judge(damaged.data(), static_cast<int>(damaged.size())), -1);

    // FF FF equals the start value, which is the check value of zero bytes, so only the length
    // test can reject this frame.
    std::vector<uint8_t> tiny = {0xFF, 0xFF};
    EXPECT_EQ(dev_crc_judge(tiny.data(), 2), -1);
    EXPECT_EQ(dev_crc_judge(nullptr, 10), -1);
}

TEST(SwapHighLow, SwapsEachRegisterInPlace) {
    // The fifth byte lies behind the two registers and must stay as it is.
    uint8_t text[] = {'B', 'A', 'D', 'C', 'x'};
    EXPECT_EQ(swap_high_low(text, 2), 4);
    EXPECT_EQ(std::memcmp(text, "ABCDx", 5), 0);
    EXPECT_EQ(swap_high_low(text, 0), 0);
    EXPECT_EQ(swap_high_low(text, -3), 0);
    EXPECT_EQ(std::memcmp(text, "ABCDx", 5), 0);
}

// A listening socket on the loopback interface.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one; getsockname then tells which.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

TEST(DevTcp, LinkReceivesRawBytesWithinTheTimeout) {
    Listener server;
    // The connection completes in the listen queue, so connecting before accept does not block
    // this thread.
    modbus_t *link = dev_tcp_get_link(nullptr, "127.0.0.1", server.port);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(dev_tcp_get_link(link, "127.0.0.1", 1), link);  // an open link is kept
    int peer = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    modbus_set_response_timeout(link, 0, 100000);

    uint8_t buf[8];
    EXPECT_EQ(dev_tcp_receive_msg(link, buf, sizeof buf), 0);  // nothing within 100 ms

    const uint8_t frame[] = {0x01, 0x03, 0x10, 0xAA, 0xBB};
    ASSERT_EQ(send(peer, frame, sizeof frame, 0), static_cast<ssize_t>(sizeof frame));
    std::vector<uint8_t> small(3);  // the link never writes past the caller's count
    EXPECT_EQ(dev_tcp_receive_msg(link, small.data(), 3), 3);
    EXPECT_EQ(std::memcmp(small.data(), frame, 3), 0);
    // The first read left two of the five bytes in the socket, and they come now.
    EXPECT_EQ(dev_tcp_receive_msg(link, buf, sizeof buf), 2);
    EXPECT_EQ(std::memcmp(buf, frame + 3, 2), 0);

    close(peer);
    EXPECT_EQ(dev_tcp_receive_msg(link, buf, sizeof buf), -1);  // peer closed
    dev_tcp_free_link(&link);
    EXPECT_EQ(link, nullptr);
    dev_tcp_free_link(&link);  // freeing twice is harmless
}

TEST(DevTcp, ConnectionRefusedGivesNoLink) {
    int port;
    {
        // The inner scope closes the listener, which leaves a port number that was valid a moment
        // ago but has nobody listening.
        Listener gone;
        port = gone.port;
    }
    EXPECT_EQ(dev_tcp_get_link(nullptr, "127.0.0.1", port), nullptr);
    EXPECT_EQ(dev_tcp_get_link(nullptr, nullptr, 502), nullptr);
    uint8_t buf[4];
    EXPECT_EQ(dev_tcp_receive_msg(nullptr, buf, 4), -1);
}

}  // namespace
