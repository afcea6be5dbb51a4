/*
 * Checks the cabinet store through its public C functions: numbering of points, byte layout of the
 * configuration, copying of status records and folding of alarm bytes. Each test fills what it
 * needs through the setters and reads it back through the getters.
 */
#include "cabinetcfg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

class CabinetCfg : public ::testing::Test {
protected:
    // The store outlives a single test, so it is emptied first; otherwise points left by one test
    // would shift the conf ids in another.
    void SetUp() override { cabinetcfg_reset(); }
};

TEST_F(CabinetCfg, PointsAreNumberedFromOnePerCabinet) {
    PdcDataPoint p{};
    strcpy(p.type, "TYPE_SWITCH");
    p.module_addr = 2;
    ASSERT_EQ(0, cabinetcfg_add_point(3, &p));
    strcpy(p.type, "TYPE_CUR_A");
    ASSERT_EQ(0, cabinetcfg_add_point(3, &p));
    EXPECT_EQ(2, get_pdc_extra("conf_id_max", 3));
    EXPECT_EQ(0, get_pdc_extra("conf_id_max", 4));
    EXPECT_EQ(0, get_pdc_extra("other", 3));
    EXPECT_EQ(0, get_pdc_extra("conf_id_max", -1));
    EXPECT_EQ(0, get_pdc_extra("conf_id_max", CABCFG_CABINETS));

    const PdcDataPoint *got = nullptr;
    ASSERT_EQ(0, get_pdc_datap(&got, 3, 2));
    EXPECT_STREQ("TYPE_CUR_A", got->type);
    EXPECT_EQ(2, got->module_addr);
    // Two points exist, so 0 and 3 lie just outside the range. The pointer must also be cleared,
    // not left at the point found before.
    for (int id : {0, 3, -1}) {
        EXPECT_EQ(-1, get_pdc_datap(&got, 3, id)) << id;
        EXPECT_EQ(nullptr, got);
    }
    EXPECT_EQ(-1, get_pdc_datap(&got, 40, 1));
    EXPECT_EQ(-1, get_pdc_datap(nullptr, 3, 1));
}

TEST_F(CabinetCfg, ConfigCountsAreLittleEndianAtTheirOffsets) {
    // 0x0102 has two different bytes, so a swapped byte order would show at offsets 6885 and 6886.
    const uint16_t subs[] = {200, 0x0102};
    ASSERT_EQ(0, cabinetcfg_set_config(5, 1, 2, subs));
    const PdcConfig *c = get_pdc_config(5);
    ASSERT_NE(nullptr, c);
    const uint8_t *b = (const uint8_t *)c;
    EXPECT_EQ(1, b[6856]);
    EXPECT_EQ(2, b[6881]);
    EXPECT_EQ(0, b[6882]);
    EXPECT_EQ(200, b[6883]);
    EXPECT_EQ(0x02, b[6885]);
    EXPECT_EQ(0x01, b[6886]);
    EXPECT_EQ(2u, pdc_config_u16(c->module_count));
    EXPECT_EQ(0x0102u, pdc_config_u16(c->sub_switch_count[1]));
    EXPECT_EQ(nullptr, get_pdc_config(32));
    EXPECT_EQ(nullptr, get_pdc_config(-1));
}

TEST_F(CabinetCfg, StatusRecordsAreCopiedWholeOrZeroed) {
    std::vector<uint8_t> two(2 * CABCFG_PD_STATUS_SIZE);
    // The pattern repeats every 256 bytes, and 871 is no multiple of that, so the two records
    // differ and a mix-up would show.
    for (size_t i = 0; i < two.size(); ++i) two[i] = (uint8_t)(i * 7);
    ASSERT_EQ(0, cabinetcfg_set_pd_status(31, two.data()));
    // The non-zero fill proves that the call wrote every byte.
    std::vector<uint8_t> out(2 * CABCFG_PD_STATUS_SIZE, 0xEE);
    EXPECT_EQ(0, get_pd_status(out.data(), 31, 2));
    EXPECT_EQ(two, out);
    EXPECT_EQ(0, get_pd_status(out.data(), 0, 1));
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0), out);
    EXPECT_EQ(-1, get_pd_status(out.data(), 32, 1));

    std::vector<uint8_t> rec(CABCFG_HVDC_STATUS_SIZE, 0x5A);
    ASSERT_EQ(0, cabinetcfg_set_hvdc_status(32, rec.data()));
    std::vector<uint8_t> h(CABCFG_HVDC_STATUS_SIZE, 0);
    EXPECT_EQ(0, get_hvdc_status_judge(h.data(), 32, 31));
    EXPECT_EQ(rec, h);
    EXPECT_EQ(-1, get_hvdc_status_judge(h.data(), 0, -1));
}

TEST_F(CabinetCfg, FoldingFindsAnyAlarmByte) {
    std::vector<uint8_t> g(32, 0);
    EXPECT_EQ(0, pd_dev_multiple_status_into_one(g.data(), 32));
    g[31] = 255;
    EXPECT_EQ(0, pd_dev_multiple_status_into_one(g.data(), 32));
    g[17] = 1;
    EXPECT_EQ(1, pd_dev_multiple_status_into_one(g.data(), 32));
    // The 1 sits at index 17, just past a length of 17, so it must not be seen.
    EXPECT_EQ(0, pd_dev_multiple_status_into_one(g.data(), 17));
}

}  // namespace
