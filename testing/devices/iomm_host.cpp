/*
 * Holds a table of light colour configurations and a visit-mode flag in process memory, and
 * answers the two C lookups at the end from them. Tests fill, switch and clear this state through
 * the devtest functions. One mutex guards all of it, so lookups may come from another thread. The
 * colour command is not kept here but written to the device data store.
 */
#include "iomm_host.h"

#include <string.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "devstore.h"
#include "devstore_fixture.h"

namespace {

std::mutex s_lock;
std::vector<IOMM_LED_COLOR_CONF_ST> s_confs;
int s_lookups = 0;
bool s_visit = false;

}  // namespace

namespace devtest {

void iomm_put_colour_conf(const IOMM_LED_COLOR_CONF_ST &conf) {
    std::lock_guard<std::mutex> g(s_lock);
    for (IOMM_LED_COLOR_CONF_ST &c : s_confs)
        if (c.devType == conf.devType && c.devIndex == conf.devIndex && c.unionId == conf.unionId) {
            c = conf;
            return;
        }
    s_confs.push_back(conf);
}

// Restarts the lookup count too, so a test that clears first counts just its own lookups. The
// visit mode stays as it was.
void iomm_clear_colour_confs() {
    std::lock_guard<std::mutex> g(s_lock);
    s_confs.clear();
    s_lookups = 0;
}

int iomm_colour_lookups() {
    std::lock_guard<std::mutex> g(s_lock);
    return s_lookups;
}

void iomm_set_visit_mode(bool on) {
    std::lock_guard<std::mutex> g(s_lock);
    s_visit = on;
}

void iomm_define_colour_command(int devType, int devIndex, unsigned cmdId, const std::string &name, unsigned paramR,
                                unsigned paramG, unsigned paramB) {
    // The command names its parameters by id alone, so each one also gets a record of its own in
    // the loop below.
    TAV_DEV_CMD_ST cmd = qxtest::make_cmd(cmdId, name, 17, {paramR, paramG, paramB});
    ASSERT_EQ(0, mdb_dev_set_cmd(devType, devIndex, &cmd));
    const struct {
        unsigned id;
        const char *name;
        int type;
    } params[] = {{paramR, "red", 17}, {paramG, "green", 18}, {paramB, "blue", 19}};
    for (const auto &p : params) {
        TAV_DEV_CMD_PARAM_ST param = qxtest::make_param(p.id, p.name, p.type);
        ASSERT_EQ(0, mdb_dev_set_cmd_param(devType, devIndex, p.id, &param));
    }
}

}  // namespace devtest

// ---- functions of the device host process -------------------------------------------------

extern "C" int db_main_get_iomm_led_color_conf(IOMM_LED_COLOR_CONF_ST *conf) {
    if (!conf)
        return -1;
    std::lock_guard<std::mutex> g(s_lock);
    // Counted before the search, so a miss counts too. On a miss the caller's record stays as it
    // was.
    s_lookups++;
    for (const IOMM_LED_COLOR_CONF_ST &c : s_confs)
        if (c.devType == conf->devType && c.devIndex == conf->devIndex && c.unionId == conf->unionId) {
            *conf = c;
            return 1;
        }
    return 0;
}

extern "C" int get_home_cgi_bar_status_data(ST_BAR_STATUS_PARAM *bar, int flag) {
    (void)flag;
    if (!bar)
        return -1;
    memset(bar, 0, sizeof *bar);
    std::lock_guard<std::mutex> g(s_lock);
    bar->iVisitMode = s_visit ? 1 : 0;
    return 0;
}
