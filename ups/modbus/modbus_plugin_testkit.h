// Fixtures for the tests of the Modbus UPS plug-ins: reply frames with a CRC computed
// independently of the code under test, the poll-table, rejection and bit-sweep checks of
// the family. Loading and exact-write checks come from the shared UPS plug-in loader.
#ifndef MODBUS_PLUGIN_TESTKIT_H
#define MODBUS_PLUGIN_TESTKIT_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

namespace mbtest {

// Loading, sentinel records and exact-write checks are those of every UPS plug-in test.
using Plugin = upstest::PluginApi;
#ifdef UPS_PLUGIN_PATH
using upstest::plugin;
#endif
using upstest::expect_writes;
using upstest::sentinel_record;
using upstest::set_word;
using upstest::Text;
using upstest::word_at;
using upstest::Write;

using Bytes = std::vector<uint8_t>;

// Bitwise Modbus CRC (reflected 0xA001 from 0xFFFF), low-order byte first on the wire.
inline Bytes with_crc(Bytes b) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : b) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

inline Bytes request(uint8_t addr, uint8_t fn, uint16_t first, uint16_t count) {
    return with_crc({addr, fn, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first & 0xFF),
                     static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)});
}

// A register reply to a read of regs.size() registers.
inline Bytes reg_reply(uint8_t addr, uint8_t fn, const std::vector<uint16_t> &regs) {
    Bytes b = {addr, fn, static_cast<uint8_t>(2 * regs.size())};
    for (uint16_t r : regs) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    return with_crc(b);
}

// A bit reply to a read of count bits starting at first, with the listed bit numbers set.
inline Bytes bit_reply(uint8_t addr, uint8_t fn, uint16_t first, uint16_t count, std::initializer_list<int> set) {
    Bytes data(static_cast<size_t>((count + 7) / 8), 0);
    for (int n : set) {
        int k = n - first;
        if (k < 0 || k >= count) ADD_FAILURE() << "bit " << n << " outside the reply";
        else data[static_cast<size_t>(k / 8)] |= static_cast<uint8_t>(1u << (k % 8));
    }
    Bytes b = {addr, fn, static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return with_crc(b);
}

// Registers first..first+count-1 holding v(register).
template <typename F>
std::vector<uint16_t> regs(uint16_t first, uint16_t count, F v) {
    std::vector<uint16_t> r;
    for (uint16_t k = 0; k < count; ++k) r.push_back(static_cast<uint16_t>(v(first + k)));
    return r;
}

// Registers first..first+count-1, all 0 but the listed {register, value} pairs.
inline std::vector<uint16_t> regs_with(uint16_t first, uint16_t count,
                                       std::initializer_list<std::pair<int, uint16_t>> set) {
    std::vector<uint16_t> r(count, 0);
    for (const auto &p : set) {
        int k = p.first - first;
        if (k < 0 || k >= count) ADD_FAILURE() << "register " << p.first << " outside the reply";
        else r[static_cast<size_t>(k)] = p.second;
    }
    return r;
}

#define MBT_F(field) UPS_REC_OFF(field)

// A sentinel record whose manager block names the unit at parallel address addr.
inline UPS_DATA_ST record_at(uint8_t addr) {
    UPS_DATA_ST rec = sentinel_record();
    rec.stManager.parallel_addr = addr;
    return rec;
}

template <typename P>
int parse_with(P &p, int idx, const Bytes &bytes, UPS_DATA_ST *rec) {
    auto call = [&p](int i, const uint8_t *rx, int len, UPS_DATA_ST *r) { return p.parse(i, rx, len, r); };
    return upstest::parse_exact(call, idx, bytes, rec);
}

struct Step {
    uint8_t fn;
    uint16_t first;
    uint16_t count;
    int expected_len;
};

// The poll table as the host sees it: requests for every index (with the slave address
// placed where the model reads it), expected lengths, buffers cleared over their size,
// nothing outside the cycle, nothing into a buffer under 8 bytes.
template <typename P>
void check_poll_table(P &p, const std::vector<Step> &steps, bool device_address) {
    ASSERT_NE(p.handle, nullptr);
    UPS_MANAGER_ST mgr;
    memset(&mgr, 0, sizeof mgr);
    mgr.slot = 1;
    const uint8_t addr = 0x2B;
    if (device_address) {
        mgr.dev_addr = addr;
        mgr.parallel_addr = 0x77;
    } else {
        mgr.parallel_addr = addr;
        mgr.dev_addr = 0x77;
    }
    const uint8_t *m = reinterpret_cast<const uint8_t *>(&mgr);
    int n = static_cast<int>(steps.size());
    for (int idx = -1; idx <= n + 2; ++idx) {
        Bytes buf(24, 0xAA);
        int got = p.poll_cmd(idx, buf.data(), 16, m);
        for (int i = 16; i < 24; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0xAA) << "index " << idx;
        if (idx >= 1 && idx <= n) {
            const Step &s = steps[static_cast<size_t>(idx - 1)];
            ASSERT_EQ(got, 8) << "index " << idx;
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), request(addr, s.fn, s.first, s.count)) << "index " << idx;
            for (int i = 8; i < 16; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0) << "index " << idx;
            EXPECT_EQ(p.expect_len(idx), s.expected_len) << "index " << idx;
        } else {
            EXPECT_EQ(got, 0) << "index " << idx;
            for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0) << "index " << idx;
            EXPECT_EQ(p.expect_len(idx), 0) << "index " << idx;
        }
    }
    // Too small for the request: nothing to send, nothing written past the size.
    Bytes small(8, 0xAA);
    EXPECT_EQ(p.poll_cmd(1, small.data(), 7, m), 0);
    EXPECT_EQ(small[7], 0xAA);
    Bytes exact(8);
    EXPECT_EQ(p.poll_cmd(1, exact.data(), 8, m), 8);
    EXPECT_EQ(p.poll_cmd(1, nullptr, 8, m), 0);
    // Next index: +1 up to N, then 1.
    EXPECT_EQ(p.next_index(0), 1);
    EXPECT_EQ(p.next_index(-3), -2);
    for (int idx = 1; idx < n; ++idx) EXPECT_EQ(p.next_index(idx), idx + 1);
    EXPECT_EQ(p.next_index(n), 1);
    EXPECT_EQ(p.next_index(n + 5), 1);
    for (int idx = -1; idx <= n + 1; ++idx) EXPECT_EQ(p.span_ms(idx), 0);
}

inline std::string text_of(int (*f)(char *, int, int), int lang) { return Plugin::text_of(f, lang); }

inline void check_getters(const Plugin &p, int category, const std::string &vendor_cn, const std::string &vendor_en,
                          int identity, const std::string &model_cn, const std::string &model_en) {
    upstest::expect_getters(p, {category, vendor_cn, vendor_en, identity, model_cn, model_en});
}

// Every way a reply to step idx can be bad, built from a good reply: each is rejected
// with 3 and writes nothing. The good reply itself is taken.
template <typename P>
void check_rejections(P &p, int idx, const Bytes &good, const UPS_DATA_ST &base) {
    std::vector<std::pair<std::string, Bytes>> bad;
    bad.push_back({"one byte short", Bytes(good.begin(), good.end() - 1)});
    bad.push_back({"header only", Bytes(good.begin(), good.begin() + 3)});
    bad.push_back({"two bytes", Bytes(good.begin(), good.begin() + 2)});
    bad.push_back({"one byte", Bytes(good.begin(), good.begin() + 1)});
    Bytes crc = good;
    crc.back() ^= 0x01;
    bad.push_back({"CRC", crc});
    Bytes data = good;
    data[3] ^= 0x10;
    bad.push_back({"data changed", data});
    Bytes exc = good;
    exc[1] = static_cast<uint8_t>(exc[1] | 0x80);
    bad.push_back({"exception, right CRC", with_crc(Bytes(exc.begin(), exc.end() - 2))});
    // A shorter frame with a right CRC: fewer data bytes than the step reads.
    const int drop = good[1] >= 3 ? 2 : 1;  // one register, or one byte of bits
    Bytes shortframe(good.begin(), good.end() - 2 - drop);
    shortframe[2] = static_cast<uint8_t>(shortframe[2] - drop);
    bad.push_back({"byte count below the request", with_crc(shortframe)});
    // The count claims more than was received.
    Bytes longclaim = good;
    longclaim[2] = static_cast<uint8_t>(longclaim[2] + 2);
    bad.push_back({"count beyond the bytes", longclaim});
    for (const auto &c : bad) {
        UPS_DATA_ST rec = base, before = rec;
        EXPECT_EQ(parse_with(p, idx, c.second, &rec), 3) << "index " << idx << ": " << c.first;
        EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0) << "index " << idx << ": " << c.first;
    }
    // One byte long (trailing byte after a whole frame): the frame is what counts.
    Bytes longer = good;
    longer.push_back(0x00);
    UPS_DATA_ST a = base, b = base;
    EXPECT_EQ(parse_with(p, idx, good, &a), 0) << "index " << idx;
    EXPECT_EQ(parse_with(p, idx, longer, &b), 0) << "index " << idx << ": one byte long";
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "index " << idx;
    UPS_DATA_ST rec = base;
    EXPECT_EQ(p.parse(idx, nullptr, static_cast<int>(good.size()), &rec), 3);
    EXPECT_EQ(parse_with(p, idx, good, nullptr), 3);
}

// What setting one bit changes: register bit r.b (or bit number n of a coil or discrete
// input reply, with b = -1) and the words it changes against the all-clear reply.
struct BitEffect {
    int addr;
    int bit;
    std::vector<Write> changes;
};

// Parses the all-clear reply of a status step (expecting exactly `clear` written), then
// every reply with exactly one bit set: each must change exactly the words its effect
// lists, and a bit without an entry nothing at all. Background bits are set in every
// reply ("all clear" then means all but those), so that terms hidden by a negated term
// of the same field show.
template <typename P>
void sweep_bits(P &p, int idx, uint8_t slave, uint8_t fn, uint16_t first, uint16_t count, const UPS_DATA_ST &base,
                const std::vector<Write> &clear, const std::vector<BitEffect> &effects, const std::string &what,
                const std::vector<std::pair<int, int>> &background = {}) {
    const bool bits = fn <= 2;
    auto reply_with = [&](int addr, int bit) {
        std::vector<std::pair<int, int>> set = background;
        if (addr >= 0) set.push_back({addr, bit});
        if (bits) {
            Bytes data(static_cast<size_t>((count + 7) / 8), 0);
            for (const auto &s : set)
                data[static_cast<size_t>((s.first - first) / 8)] |= static_cast<uint8_t>(1u << ((s.first - first) % 8));
            Bytes b = {slave, fn, static_cast<uint8_t>(data.size())};
            b.insert(b.end(), data.begin(), data.end());
            return with_crc(b);
        }
        std::vector<uint16_t> r(count, 0);
        for (const auto &s : set) r[static_cast<size_t>(s.first - first)] |= static_cast<uint16_t>(1u << s.second);
        return reg_reply(slave, fn, r);
    };
    UPS_DATA_ST all_clear = base;
    ASSERT_EQ(parse_with(p, idx, reply_with(-1, 0), &all_clear), 0) << what;
    expect_writes(base, all_clear, clear, {}, what + ", all clear");
    for (const BitEffect &e : effects) {
        bool inside = e.addr >= first && e.addr < first + count;
        EXPECT_TRUE(inside) << what << ": " << e.addr << "." << e.bit << " outside the reply";
    }
    for (int addr = first; addr < first + count; ++addr) {
        for (int bit = 0; bit < (bits ? 1 : 16); ++bit) {
            std::vector<Write> changes;
            for (const BitEffect &e : effects)
                if (e.addr == addr && (bits || e.bit == bit)) changes = e.changes;
            UPS_DATA_ST rec = base;
            ASSERT_EQ(parse_with(p, idx, reply_with(addr, bit), &rec), 0);
            expect_writes(all_clear, rec, changes, {},
                          what + ", " + std::to_string(addr) + (bits ? "" : "." + std::to_string(bit)) + " set");
        }
    }
}

}  // namespace mbtest

#endif
