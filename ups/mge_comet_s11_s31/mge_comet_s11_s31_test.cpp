// libups_mge_comet_s11_s31 through dlopen.
#include "comet_test.h"

namespace {

using namespace comettest;
using mbtest::plugin;

// Each poll row gives the function code, first register or coil, count and reply length. The
// length follows from the count: 26 registers give 3 + 2 * 26 + 2 = 57 bytes, while 112 coils pack
// into 14 data bytes and give 19.
TEST(MgeCometS11, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 8, "梅兰日兰", "MGE", 19, "COMET S11/S31", "COMET S11/S31");
    mbtest::check_poll_table(plugin(), {{3, 128, 26, 57}, {3, 176, 3, 11}, {3, 192, 4, 13}, {3, 208, 5, 15}, {1, 1024, 112, 19}},
                             false);
}

TEST(MgeCometS11, SinglePhaseMeasurements) {
    UPS_DATA_ST rec = base(), before = rec;
    // Registers 134, 145 and 152 lie next to ones that are read, so a map that ran on into a
    // second phase would disturb the record. 1239 / 10 is stored as 123 because the division drops
    // the remainder.
    auto regs = mbtest::regs_with(128, 26, {{133, 1239}, {134, 55}, {136, 100}, {144, 220}, {145, 5}, {150, 221}, {151, 230}, {152, 7}});
    ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, regs), &rec), 0);
    mbtest::expect_writes(before, rec,
                          {{MBT_F(stInput.num_line), 1}, {MBT_F(stOutput.num_line), 1}, {MBT_F(stBypass.num_line), 1},
                           {MBT_F(stInput.vol_a), 2200}, {MBT_F(stBypass.vol_a), 2210}, {MBT_F(stOutput.vol_a), 2300},
                           {MBT_F(stBypass.cur_a), 123}, {MBT_F(stOutput.cur_a), 10},
                           {MBT_F(stBypass.truepower_a), na}, {MBT_F(stSelf.ups_type), 0}},
                          {{MBT_F(stIdent.manufacturer), "MGE Corporation"}, {MBT_F(stIdent.model), "Comet"}}, "index 1");
    rec = before;
    // The 12 is scaled to 12000, the 45 is stored unscaled, and the 99 in the third register has
    // no expected write.
    ASSERT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr, 3, {12, 45, 99}), &rec), 0);
    mbtest::expect_writes(before, rec, {{MBT_F(stOutput.truepower_a), 12000}, {MBT_F(stOutput.load_a), 45}}, {}, "index 2");
}

TEST(MgeCometS11, SharedSteps) { check_shared_steps(plugin(), 0); }

}  // namespace
