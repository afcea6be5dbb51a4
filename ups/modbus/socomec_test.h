// Expectations that the tests of the two Socomec plug-ins share: the poll table, the
// identity step's shared entries, the ratings, and the rejection of bad replies.
#ifndef SOCOMEC_TEST_H
#define SOCOMEC_TEST_H

#include "modbus_plugin_testkit.h"

namespace socomectest {

using mbtest::Write;
const uint8_t kAddr = 7;
const int32_t na = UPS_VALUE_NA;

inline UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

template <typename P>
void check_poll_table(P &p) {
    mbtest::check_poll_table(p, {{3, 4096, 12, 29}, {3, 4128, 4, 13}, {3, 4160, 4, 13}, {3, 4192, 48, 101}, {3, 4320, 32, 69}},
                             false);
    char buf[8];
    EXPECT_EQ(p.ctrl_cmd(9, 0, 0, buf, 8, 0), 0);
}

// Step 1 with the rated power register at its largest, and the model's text and output
// phase count.
template <typename P>
void check_ident(P &p, const std::string &model, int32_t output_lines) {
    UPS_DATA_ST rec = base(), before = rec;
    auto regs = mbtest::regs(4096, 12, [](int r) { return r == 4097 ? 65535 : r - 4000; });
    ASSERT_EQ(mbtest::parse_with(p, 1, mbtest::reg_reply(kAddr, 3, regs), &rec), 0);
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stInput.num_line), 3}, {MBT_F(stOutput.num_line), output_lines},
                           {MBT_F(stBypass.num_line), 3}, {MBT_F(stConfig.output_va), 6553500},
                           {MBT_F(stSelf.ups_type), 0}},
                          {{MBT_F(stIdent.manufacturer), "Socomec Sicon"}, {MBT_F(stIdent.model), model}}, "identity");
}

// Step 5: the ratings, frequencies in tenths.
template <typename P>
void check_rating(P &p) {
    UPS_DATA_ST rec = base(), before = rec;
    auto regs = mbtest::regs_with(4320, 32, {{4320, 380}, {4321, 220}, {4322, 50}, {4323, 60}, {4324, 999}, {4351, 7}});
    ASSERT_EQ(mbtest::parse_with(p, 5, mbtest::reg_reply(kAddr, 3, regs), &rec), 0);
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stConfig.input_vol), 380}, {MBT_F(stConfig.output_vol), 220},
                           {MBT_F(stConfig.input_freq), 500}, {MBT_F(stConfig.output_freq), 600}},
                          {}, "ratings");
}

template <typename P>
void check_rejections(P &p) {
    const uint16_t counts[] = {12, 4, 4, 48, 32};
    for (int idx = 1; idx <= 5; ++idx)
        mbtest::check_rejections(p, idx, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(counts[idx - 1], 0xFFFF)), base());
    // The vendor check does not compare the slave address; indexes outside the cycle are refused.
    UPS_DATA_ST rec = base();
    EXPECT_EQ(mbtest::parse_with(p, 2, mbtest::reg_reply(kAddr + 1, 3, {0, 0, 0, 0}), &rec), 0);
    for (int idx : {0, 6, -1}) {
        UPS_DATA_ST r = base(), before = r;
        EXPECT_EQ(mbtest::parse_with(p, idx, mbtest::reg_reply(kAddr, 3, {0, 0, 0, 0}), &r), 3);
        EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    }
}

}  // namespace socomectest

#endif
