// libups_mge_comet_s33 through dlopen.
#include "comet_test.h"

namespace {

using namespace comettest;
using mbtest::plugin;

// The poll rows match those of the S11/S31 test. Only the identity and what is made of the replies
// differ between the two models.
TEST(MgeCometS33, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 8, "梅兰日兰", "MGE", 20, "COMET S33", "COMET S33");
    mbtest::check_poll_table(plugin(), {{3, 128, 26, 57}, {3, 176, 3, 11}, {3, 192, 4, 13}, {3, 208, 5, 15}, {1, 1024, 112, 19}},
                             false);
}

TEST(MgeCometS33, VoltagesCurrentsAndPower) {
    UPS_DATA_ST rec = base(), before = rec;
    // Registers 135 and 138 probe the ends of the division by 10: 9 becomes 0, and 65535 becomes
    // 6553, which holds only if registers are read as unsigned. Registers 144 and 150 each fill
    // three phases, whereas 151 to 153 supply one output phase each.
    auto regs = mbtest::regs_with(128, 26, {{133, 1239}, {134, 1240}, {135, 9}, {136, 100}, {137, 1999}, {138, 65535},
                                            {144, 380}, {150, 381}, {151, 230}, {152, 231}, {153, 232}});
    ASSERT_EQ(mbtest::parse_with(plugin(), 1, mbtest::reg_reply(kAddr, 3, regs), &rec), 0);
    std::vector<Write> w = {
        {MBT_F(stInput.num_line), 3}, {MBT_F(stOutput.num_line), 3}, {MBT_F(stBypass.num_line), 3},
        {MBT_F(stInput.vol_a), 3800}, {MBT_F(stInput.vol_b), 3800}, {MBT_F(stInput.vol_c), 3800},
        {MBT_F(stBypass.vol_a), 3810}, {MBT_F(stBypass.vol_b), 3810}, {MBT_F(stBypass.vol_c), 3810},
        {MBT_F(stOutput.vol_a), 2300}, {MBT_F(stOutput.vol_b), 2310}, {MBT_F(stOutput.vol_c), 2320},
        {MBT_F(stBypass.cur_a), 123}, {MBT_F(stBypass.cur_b), 124}, {MBT_F(stBypass.cur_c), 0},
        {MBT_F(stOutput.cur_a), 10}, {MBT_F(stOutput.cur_b), 199}, {MBT_F(stOutput.cur_c), 6553},
        {MBT_F(stBypass.truepower_a), na}, {MBT_F(stBypass.truepower_b), na}, {MBT_F(stBypass.truepower_c), na},
        {MBT_F(stSelf.ups_type), 0},
    };
    // Walks nine 32-bit fields by byte offset: three currents, three frequencies and three real
    // powers. It relies on them staying adjacent from cur_a to truepower_c, as the times(9) entry
    // in the map does.
    for (size_t off = MBT_F(stInput.cur_a); off <= MBT_F(stInput.truepower_c); off += 4) w.push_back({off, na});
    mbtest::expect_writes(before, rec, w,
                          {{MBT_F(stIdent.manufacturer), "MGE Corporation"}, {MBT_F(stIdent.model), "Comet S33"}}, "index 1");

    // Index 2 takes voltage x current / 100 from the record, whatever its registers hold.
    UPS_DATA_ST after1 = rec;
    // Index 1 left 10 here. With 100 the product becomes 2300 * 100 / 100 = 2300, which shows that
    // the parse uses the record as it stands at that moment. Phase b gives 2310 * 199 / 100 = 4596
    // and phase c 2320 * 6553 / 100 = 152029, both truncated.
    rec.stOutput.cur_a = 100;
    // The snapshot is taken again after the edit, otherwise the changed current would look like a
    // write by index 2.
    after1 = rec;
    ASSERT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr, 3, {9999, 9999, 9999}), &rec), 0);
    mbtest::expect_writes(after1, rec,
                          {{MBT_F(stOutput.truepower_a), 2300}, {MBT_F(stOutput.truepower_b), 4596},
                           {MBT_F(stOutput.truepower_c), 152029}},
                          {}, "index 2");
    // Before any index 1: a word that is not reported gives no power.
    UPS_DATA_ST fresh = base();
    // One missing factor is enough: the result has to be NA, not a number computed from the NA
    // marker.
    fresh.stOutput.vol_a = na;
    ASSERT_EQ(mbtest::parse_with(plugin(), 2, mbtest::reg_reply(kAddr, 3, {0, 0, 0}), &fresh), 0);
    EXPECT_EQ(fresh.stOutput.truepower_a, na);
}

TEST(MgeCometS33, SharedSteps) { check_shared_steps(plugin(), na); }

}  // namespace
