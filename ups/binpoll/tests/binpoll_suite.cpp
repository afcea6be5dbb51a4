// Getters, request byte and reply framing, the same in both single-byte-poll plug-ins.
#include "binpoll_suite.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

using upstest::PluginApi;

namespace binpolltest {

PluginApi &plugin() {
    // Built at the first call, not at program start, and then shared by the tests.
    static PluginApi p(g_stBinpollExpect.pcPluginPath);
    return p;
}

Reply::Reply(uint8_t addr) : b(103, 0) {
    // The sum is cut to eight bits: 0x11 gives 0xD1, while 0x50 gives 0x110 and so 0x10.
    b[0] = static_cast<uint8_t>(addr + 0xC0);
    b[1] = 0x67;
}

Reply &Reply::set(int k, uint8_t v) {
    // at() throws for an index outside 0..102, so a wrong offset in a test fails instead of
    // writing past the buffer.
    b.at(static_cast<size_t>(k)) = v;
    return *this;
}

Reply &Reply::le16(int k, uint16_t v) {
    set(k, static_cast<uint8_t>(v & 0xFF));
    // Low byte first: 0x1234 puts 0x34 at k and 0x12 at k + 1.
    return set(k + 1, static_cast<uint8_t>(v >> 8));
}

Reply &Reply::be16(int k, uint16_t v) {
    set(k, static_cast<uint8_t>(v >> 8));
    // High byte first: 0x1234 puts 0x12 at k and 0x34 at k + 1.
    return set(k + 1, static_cast<uint8_t>(v & 0xFF));
}

std::vector<uint8_t> Reply::bytes() const {
    // The sum goes into a copy, so a Reply can be changed and rendered again.
    std::vector<uint8_t> r = b;
    uint16_t sum = 0;
    // Wraps at 16 bits. A count of 101 takes in byte 100 and a count of 100 stops before it; the
    // sum bytes themselves stay out either way.
    for (int i = 0; i < g_stBinpollExpect.iSummedBytes; ++i) sum = static_cast<uint16_t>(sum + r[static_cast<size_t>(i)]);
    r[101] = static_cast<uint8_t>(sum & 0xFF);
    r[102] = static_cast<uint8_t>(sum >> 8);
    return r;
}

UPS_DATA_ST record_for(uint8_t addr) {
    UPS_DATA_ST rec = upstest::sentinel_record();
    rec.stManager.parallel_addr = addr;
    return rec;
}

}  // namespace binpolltest

namespace {

using binpolltest::Reply;

TEST(BinpollFamily, Getters) {
    PluginApi &p = binpolltest::plugin();
    const BINPOLL_EXPECT_ST &e = g_stBinpollExpect;
    upstest::expect_getters(p, {e.iCategory, e.pcVendorCn, e.pcVendorEn, e.iIdentity, e.pcModel, e.pcModel});
    // Expected steps: -2 gives -1, 0 gives 1, and from 1 upward the index stays at 1, so the one
    // command repeats.
    for (int cur : {-2, 0, 1, 2, 50}) EXPECT_EQ(p.next_index(cur), cur < 1 ? cur + 1 : 1) << cur;
    EXPECT_EQ(p.span_ms(1), 0);
    char buf[8];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(BinpollFamily, RequestByte) {
    PluginApi &p = binpolltest::plugin();
    ASSERT_TRUE(p.loaded());
    // Unit address and expected request byte. 0x3F is the last address that fits, giving 0xFF;
    // 0x40 wraps to 0x00.
    const uint8_t cases[][2] = {{0x11, 0xD1}, {0x50, 0x10}, {0x00, 0xC0}, {0x3F, 0xFF}, {0x40, 0x00}, {0xFF, 0xBF}};
    for (const auto &c : cases) {
        UPS_MANAGER_ST m;
        memset(&m, 0, sizeof m);
        m.parallel_addr = c[0];
        // One byte longer than the size passed below, so the last 0xAA reveals a write past the
        // end.
        std::vector<uint8_t> buf(4, 0xAA);
        ASSERT_EQ(p.poll_cmd(1, buf.data(), 3, reinterpret_cast<const uint8_t *>(&m)), 1) << int(c[0]);
        EXPECT_EQ(buf[0], c[1]) << int(c[0]);
        EXPECT_EQ(buf[1], 0);
        EXPECT_EQ(buf[2], 0);
        EXPECT_EQ(buf[3], 0xAA);
        // Index 2 has no command, yet the buffer must come back cleared of the request byte left
        // by the call before.
        EXPECT_EQ(p.poll_cmd(2, buf.data(), 3, reinterpret_cast<const uint8_t *>(&m)), 0);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(p.poll_cmd(0, buf.data(), 3, reinterpret_cast<const uint8_t *>(&m)), 0);
    }
    std::vector<uint8_t> buf(2, 0xAA);
    EXPECT_EQ(p.poll_cmd(1, buf.data(), 2, nullptr), 0);  // no manager block, no address
    EXPECT_EQ(p.expect_len(1), 103);
    for (int idx : {0, 2, -1}) EXPECT_EQ(p.expect_len(idx), 0);
}

// A reply starting with 0x10 belongs to the unit at 0x50.
TEST(BinpollFamily, AddressWrapsToReplyByte) {
    ASSERT_TRUE(binpolltest::plugin().loaded());
    UPS_DATA_ST rec = binpolltest::record_for(0x50);
    std::vector<uint8_t> r = Reply(0x50).bytes();
    ASSERT_EQ(r[0], 0x10);
    EXPECT_EQ(binpolltest::plugin().parse_exact(1, r, &rec), 0);
}

TEST(BinpollFamily, FramingFaultsWriteNothing) {
    PluginApi &p = binpolltest::plugin();
    ASSERT_TRUE(p.loaded());
    const std::vector<uint8_t> good = Reply(0x11).set(35, 100).bytes();
    std::vector<std::vector<uint8_t>> bad;
    std::vector<uint8_t> r = good;
    r[0] = 0xD2;  // another unit's reply
    bad.push_back(r);
    r = good;
    r[1] = 0x66;
    bad.push_back(r);
    r = good;
    r[101] ^= 1;  // sum off by one
    bad.push_back(r);
    r = good;
    r[50] ^= 0x80;  // payload changed after the sum
    bad.push_back(r);
    // 102 bytes: the high byte of the sum is missing.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 2));
    for (size_t k = 0; k < bad.size(); ++k) {
        // The copy taken before parsing lets the whole record be compared, not just chosen fields.
        UPS_DATA_ST rec = binpolltest::record_for(0x11), before = rec;
        EXPECT_EQ(p.parse_exact(1, bad[k], &rec), 3) << k;
        EXPECT_TRUE(upstest::record_unchanged(rec, before)) << k;
    }
    UPS_DATA_ST rec = binpolltest::record_for(0x11), before = rec;
    for (int idx : {0, 2}) EXPECT_EQ(p.parse_exact(idx, good, &rec), 3) << idx;
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
    // The same reply and record are accepted at index 1, so the refusals just above came from the
    // index.
    EXPECT_EQ(p.parse_exact(1, good, &rec), 0);
}

TEST(BinpollFamily, SumCoverageAndLongReplies) {
    PluginApi &p = binpolltest::plugin();
    ASSERT_TRUE(p.loaded());
    const bool sums_byte_100 = g_stBinpollExpect.iSummedBytes == 101;
    std::vector<uint8_t> r = Reply(0x11).bytes();
    // Byte 100 was zero when summed. A sum over 101 bytes is now off by 0x42; a sum over 100 bytes
    // does not notice.
    r[100] = 0x42;  // changed after the sum was made
    UPS_DATA_ST rec = binpolltest::record_for(0x11);
    EXPECT_EQ(p.parse_exact(1, r, &rec), sums_byte_100 ? 3 : 0);

    r = Reply(0x11).bytes();
    // A 104th byte behind a right sum: ignored by a model that takes longer replies, refused by
    // the others.
    r.push_back(0x00);
    rec = binpolltest::record_for(0x11);
    EXPECT_EQ(p.parse_exact(1, r, &rec), g_stBinpollExpect.bTakesLonger ? 0 : 3);
}

}  // namespace
