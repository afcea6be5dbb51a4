// Test side of the telecom ASCII-hex frames: builds replies as a UPS would send them, with
// its own check sum code so that a fault of the plug-in's cannot hide in the fixtures.
#ifndef TELECOM_TEST_FRAMES_H
#define TELECOM_TEST_FRAMES_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "ups_plugin_loader.h"

namespace telecomtest {

inline std::string hex_byte(unsigned b) {
    char out[3];
    snprintf(out, sizeof out, "%02X", b & 0xFFu);
    return out;
}

// Eight hex digits of a float, lowest-order byte first.
inline std::string hex_float(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    std::string s;
    for (int i = 0; i < 4; ++i) s += hex_byte(bits >> (8 * i));
    return s;
}

inline std::string chksum_digits(const std::string &frame_to_info_end) {
    unsigned sum = 0;
    for (size_t i = 1; i < frame_to_info_end.size(); ++i) sum += static_cast<uint8_t>(frame_to_info_end[i]);
    char out[5];
    snprintf(out, sizeof out, "%04X", (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
    return out;
}

inline std::string length_digits(size_t lenid) {
    unsigned s = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    char out[5];
    snprintf(out, sizeof out, "%X%03X", (16 - (s & 0xF)) & 0xF, static_cast<unsigned>(lenid));
    return out;
}

// "~" VER ADR "2A" RTN LENGTH INFO CHKSUM CR.
inline std::string frame(const std::string &ver_adr, const std::string &rtn, const std::string &info) {
    std::string f = "~" + ver_adr + "2A" + rtn + length_digits(info.size()) + info;
    return f + chksum_digits(f) + "\r";
}

struct Field {
    int pos;  // position in the whole reply
    std::string hex;
};

inline Field flt(int pos, float f) { return {pos, hex_float(f)}; }
inline Field byte(int pos, unsigned b) { return {pos, hex_byte(b)}; }

// A good reply of exactly total bytes: INFO of '0' digits with the fields placed at their
// reply positions.
inline std::vector<uint8_t> reply(int total, const std::vector<Field> &fields = {}, const std::string &ver_adr = "2101",
                                  const std::string &rtn = "00") {
    std::string info(static_cast<size_t>(total - 18), '0');
    for (const Field &fl : fields)
        for (size_t i = 0; i < fl.hex.size(); ++i) info.at(static_cast<size_t>(fl.pos - 13) + i) = fl.hex[i];
    std::string f = frame(ver_adr, rtn, info);
    return std::vector<uint8_t>(f.begin(), f.end());
}

inline std::string text(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// One word of the record and the value a parse must leave in it.
using upstest::Write;
#define TT_W(member, value) upstest::Write{UPS_REC_OFF(member), (value)}

// Parses reply as step idx into a sentinel record and checks that exactly the listed words
// changed to the listed values and every other byte stayed as it was.
inline void expect_writes(const upstest::PluginApi &p, int idx, const std::vector<uint8_t> &reply,
                          const std::vector<Write> &writes, const std::string &what) {
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    ASSERT_EQ(p.parse_exact(idx, reply, &rec), 0) << what;
    upstest::expect_writes(before, rec, writes, {}, what);
}

// Every framing fault of a step's reply: rejected, and the record untouched.
inline void expect_framing_faults_rejected(const upstest::PluginApi &p, int idx, int len) {
    std::vector<uint8_t> good = reply(len);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
    bad.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> longer = good;
    longer.push_back('\r');
    bad.push_back({"one byte long", longer});
    std::vector<uint8_t> v = good;
    v[0] = '#';
    bad.push_back({"start character", v});
    bad.push_back({"return code 01", reply(len, {}, "2101", "01")});
    v = good;
    v[13] = '1';
    bad.push_back({"check sum", v});
    v = good;
    v[10] = 'F';
    bad.push_back({"LENID over CHKSUM", v});
    bad.push_back({"frame of the shortest length", reply(18)});
    bad.push_back({"start only", std::vector<uint8_t>(1, '~')});
    bad.push_back({"empty", std::vector<uint8_t>()});
    for (const auto &b : bad) {
        if (b.first == "frame of the shortest length" && len == 18) continue;
        UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
        EXPECT_EQ(p.parse_exact(idx, b.second, &rec), 3) << "step " << idx << ": " << b.first;
        EXPECT_TRUE(upstest::record_unchanged(rec, before)) << "step " << idx << ": " << b.first;
    }
    UPS_DATA_ST rec = upstest::sentinel_record();
    EXPECT_EQ(p.parse_exact(idx, good, &rec), 0) << "step " << idx;
}

// One step of a model's poll cycle as the tests know it (index 0 unused).
struct Step {
    const char *cid2;
    const char *info;
    int reply_len;
};

// The broadcast address request at step 1, the requests of the later steps to the unit at
// ver_adr, the expected reply lengths, and nothing at the indices outside the cycle.
inline void expect_requests(const upstest::PluginApi &p, const std::vector<Step> &steps, const std::string &ver_adr,
                            const std::vector<int> &outside) {
    ASSERT_TRUE(p.loaded());
    EXPECT_EQ(p.request(1), "~00002A500000FDA8\r");
    for (size_t idx = 2; idx < steps.size(); ++idx)
        EXPECT_EQ(p.request(static_cast<int>(idx)), frame(ver_adr, steps[idx].cid2, steps[idx].info)) << idx;
    for (size_t idx = 1; idx < steps.size(); ++idx)
        EXPECT_EQ(p.expect_len(static_cast<int>(idx)), steps[idx].reply_len) << idx;
    for (int idx : outside) {
        EXPECT_EQ(p.request(idx), "") << idx;
        EXPECT_EQ(p.expect_len(idx), 0) << idx;
    }
}

// Every framing fault of every step rejected without a write; a good reply of `len` bytes
// at an index outside the cycle rejected as well.
inline void expect_cycle_framing_checked(const upstest::PluginApi &p, const std::vector<Step> &steps,
                                         const std::vector<int> &outside, int len) {
    ASSERT_TRUE(p.loaded());
    for (size_t idx = 1; idx < steps.size(); ++idx)
        expect_framing_faults_rejected(p, static_cast<int>(idx), steps[idx].reply_len);
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    for (int idx : outside) EXPECT_EQ(p.parse_exact(idx, reply(len), &rec), 3) << idx;
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
}

}  // namespace telecomtest

#endif
