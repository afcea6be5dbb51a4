// A private unit for the uart tests: root, memory database, bus directory and log.
#ifndef UART_FIXTURE_H
#define UART_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>

#include "appsvc.h"
#include "datafacade.h"
#include "mdbif.h"
#include "qx_log.h"
#include "testkit.h"
#include "uart.h"

namespace uarttest {

// Gives each test a temporary root, environment variables that place the database, bus and lock
// directories below it, and a log that can be searched. SetUp resets the global port tables, which
// outlive a single test. A derived fixture calls it first and then adds what it needs, such as
// use_sqlite or write_port_file.
class UnitFixture : public ::testing::Test {
protected:
    // Must stay the first member: the variables below are initialised from it in declaration
    // order, and are destroyed before it.
    qxtest::TempDir root_;
    qxtest::ScopedEnv root_env_{"QX730_ROOT", root_.path()};
    qxtest::ScopedEnv mdb_env_{MDBIF_DIR_ENV, root_ / "mdb"};
    qxtest::ScopedEnv bus_env_{APPSVC_BUS_DIR_ENV, root_ / "bus"};
    qxtest::ScopedEnv lock_env_{APPSVC_LOCK_DIR_ENV, root_ / "run"};
    qxtest::TestLog log_{&zlog_cat};

    void SetUp() override {
        memset(&g_stUART, 0, sizeof g_stUART);
        memset(uart_param_t, 0, sizeof uart_param_t);
        for (int i = 0; i < UART_MAX_NUM; ++i) {
            // Zero is a valid descriptor, so an unopened port needs -1 and clearing the array
            // would not do.
            uart_fd[i] = -1;
            uart_config_clear_reset_flag(i);
        }
    }

    // The SQLite back end on <root>/home/root/data/qx730.db.
    void use_sqlite() {
        qxtest::make_dirs(root_ / "home/root/data");
        sqliteif_init((root_ / "home/root").c_str());
        DB_INFO_ST info{};
        db_init(DB_TYPE_SQLITE, &info);
    }

    void write_port_file(const std::string &json) {
        qxtest::write_file(root_ / "home/root/config/uartConf_Brioway3_0_inner.json", json);
    }

    // Counts records whose whole text equals msg; has_prefix is for lines with a variable end.
    size_t count_msgs(int level, const std::string &msg) const {
        size_t n = 0;
        for (const auto &r : log_.records())
            if (r.level == level && r.msg == msg) ++n;
        return n;
    }
    bool has_prefix(int level, const std::string &prefix) const {
        for (const auto &r : log_.records())
            if (r.level == level && r.msg.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // For lines a worker writes after its reply has gone out.
    bool wait_log(int level, const std::string &msg, std::chrono::milliseconds limit) const {
        return qxtest::wait_until([&] { return log_.has(level, msg); }, (int)limit.count());
    }
};

// Builds a port with the same defaults the file reader uses. A path too long for devName is cut
// and still terminated.
inline COM_PARAM_ST make_param(int port, const std::string &dev, int bandrate = 3) {
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    p.uiCom = (uint8_t)port;
    p.is_en = 1;
    p.bandrate_index = (uint8_t)bandrate;
    p.stopbits = 1;
    p.databits = 8;
    snprintf(p.devName, sizeof p.devName, "%s", dev.c_str());
    return p;
}

}  // namespace uarttest

#endif
