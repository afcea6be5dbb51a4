/*
 * Runs the devcore functions against a real SQLite database and key store: the light colour
 * lookup, the status bar record, the JSON parameter parse and the battery version record. Each
 * test gets a new fixture that points an environment variable at a temporary directory, opens the
 * database and creates an empty colour table, so a test inserts the rows it needs. Most output
 * records are filled with 0x5a bytes before the call, which makes a field that was never written
 * show up as a wrong value.
 */
#include "devcore.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "datafacade.h"
#include "devstore_fixture.h"
#include "logsetup.h"
#include "mdbif.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

class DevCore : public ::testing::Test {
protected:
    // Order matters: env_ is built from root_.path(), and members are destroyed in reverse, so the
    // directory outlives the variable that names it.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::DevStoreEnv store_;
    qxtest::TestLog log_{&zlog_cat};
    DB_INFO_ST info_{};

    void SetUp() override {
        qxtest::make_dirs(root_ / "home/root/data");
        db_init(DB_TYPE_SQLITE, &info_);
        exec("CREATE TABLE c_iomm_led_color (dev_type INTEGER, dev_index INTEGER, union_id INTEGER, "
             "count_a INTEGER, red_a INTEGER, green_a INTEGER, blue_a INTEGER, count_b INTEGER, red_b INTEGER, "
             "green_b INTEGER, blue_b INTEGER)");
    }
    void TearDown() override { sqliteif_close(); }
    // A failed ASSERT in this helper leaves only the helper; the test is marked failed but goes
    // on.
    void exec(const std::string &sql) { ASSERT_EQ(0, db_exesql(sql.c_str(), nullptr)) << sql; }
    static IOMM_LED_COLOR_CONF_ST keys(int type, int index, int unionId) {
        IOMM_LED_COLOR_CONF_ST c;
        memset(&c, 0x5a, sizeof c);
        c.devType = type;
        c.devIndex = index;
        c.unionId = unionId;
        return c;
    }
};

TEST_F(DevCore, ColourConfigurationIsLookedUpByItsThreeKeys) {
    exec("INSERT INTO c_iomm_led_color VALUES (40, 1, 5, 3, 10, 20, 30, 7, 40, 50, 60)");
    // Same type and union id as the row above, so a lookup that ignored the index could return the
    // wrong colours.
    exec("INSERT INTO c_iomm_led_color VALUES (40, 2, 5, 1, 1, 1, 1, 1, 1, 1, 1)");
    IOMM_LED_COLOR_CONF_ST c = keys(40, 1, 5);
    ASSERT_EQ(1, db_main_get_iomm_led_color_conf(&c));
    EXPECT_EQ(40, c.devType);
    EXPECT_EQ(1, c.devIndex);
    EXPECT_EQ(5, c.unionId);
    EXPECT_EQ(3, c.countA);
    EXPECT_EQ(10, c.redA);
    EXPECT_EQ(20, c.greenA);
    EXPECT_EQ(30, c.blueA);
    EXPECT_EQ(7, c.countB);
    EXPECT_EQ(40, c.redB);
    EXPECT_EQ(50, c.greenB);
    EXPECT_EQ(60, c.blueB);

    // Each entry differs from the first row in one key only: union id 6, index 3, type 41.
    const int misses[][3] = {{40, 1, 6}, {40, 3, 5}, {41, 1, 5}};
    for (const auto &m : misses) {
        IOMM_LED_COLOR_CONF_ST miss = keys(m[0], m[1], m[2]);
        EXPECT_EQ(0, db_main_get_iomm_led_color_conf(&miss)) << m[0] << "." << m[1] << " union " << m[2];
    }
    EXPECT_EQ(-1, db_main_get_iomm_led_color_conf(nullptr));
}

TEST_F(DevCore, ColourLookupWithoutTheTableIsAnError) {
    exec("DROP TABLE c_iomm_led_color");
    IOMM_LED_COLOR_CONF_ST c = keys(40, 1, 5);
    EXPECT_LT(db_main_get_iomm_led_color_conf(&c), 0);
}

TEST_F(DevCore, BarStatusFollowsTheVisitModeKey) {
    ST_BAR_STATUS_PARAM bar;
    memset(&bar, 0x5a, sizeof bar);
    ASSERT_EQ(0, get_home_cgi_bar_status_data(&bar, 1));
    EXPECT_EQ(0, bar.iVisitMode);
    EXPECT_EQ(0, bar.iRes0);
    ASSERT_EQ(0, mdbif_set_int(DEVCORE_VISIT_MODE_KEY, 1));
    ASSERT_EQ(0, get_home_cgi_bar_status_data(&bar, 1));
    EXPECT_EQ(1, bar.iVisitMode);
    EXPECT_EQ(-1, get_home_cgi_bar_status_data(nullptr, 1));
}

TEST_F(DevCore, ExternJsonGivesTheTwoUnsignedFields) {
    // The expected hall and module values also apply when rc is -1: a rejected text must still
    // leave zeros, not the 0x5a fill.
    struct {
        const char *json;
        int rc;
        uint32_t hall, module;
    } cases[] = {
        {R"({"uiHallParam":300,"uiModuleID":17})", 0, 300, 17},
        {R"({"uiModuleID":4294967295})", 0, 0, 4294967295u},
        {R"({"uiHallParam":-3,"uiModuleID":"17"})", 0, 0, 0},  // not unsigned integers
        {R"({"uiHallParam":4294967296})", 0, 0, 0},           // beyond 32 bits
        {"[1,2]", -1, 0, 0},
        {"{\"uiHallParam\":", -1, 0, 0},
        {nullptr, -1, 0, 0},
    };
    for (const auto &c : cases) {
        ST_DEVICE_DEFINED_PARAM p;
        memset(&p, 0x5a, sizeof p);
        EXPECT_EQ(c.rc, db_deviceUsrDf_parse_extern_json(&p, c.json)) << (c.json ? c.json : "null");
        EXPECT_EQ(c.hall, p.uiHallParam) << (c.json ? c.json : "null");
        EXPECT_EQ(c.module, p.uiModuleID) << (c.json ? c.json : "null");
        EXPECT_EQ(0, p.ucRes0[0]);
    }
    EXPECT_EQ(-1, db_deviceUsrDf_parse_extern_json(nullptr, "{}"));
}

TEST_F(DevCore, VersionStatusIsStoredPerModule) {
    ASSERT_EQ(0, db_battery_update_version_status(12, "1.2.3", -1));
    char buf[64];
    // The length goes in as the buffer size and comes back as the value's length, so it is set
    // again before each read.
    int len = sizeof buf;
    ASSERT_EQ(0, mdbif_get("battery:12:version", buf, &len));
    EXPECT_EQ("1.2.3", std::string(buf, len));
    len = sizeof buf;
    EXPECT_NE(0, mdbif_get("battery:12:status", buf, &len));  // -1 leaves the status alone

    // The text has 37 characters; the stored version is cut to the first 31, and this time the
    // status is written too.
    ASSERT_EQ(0, db_battery_update_version_status(12, "255.255.255-and-a-long-tail-beyond-31", 2));
    len = sizeof buf;
    ASSERT_EQ(0, mdbif_get("battery:12:version", buf, &len));
    EXPECT_EQ(31, len);
    EXPECT_EQ(2, mdbif_get_int("battery:12:status"));
    EXPECT_EQ(-1, db_battery_update_version_status(12, nullptr, 0));
}

}  // namespace
