// The device host stand-in with test modules in a private unit tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "TAV_DeviceMonitorAppLib.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "testkit.h"

namespace {

// Each test drives a TAV_DeviceMonitorAppLib against a private unit tree: SetUp links the test
// modules into it, the test writes conf_, and init() reads that file and loads the modules. The
// modules run in this process and leave their counts in the memory database, where counter() and
// conf_text() read them back. The running flag and process id are globals shared by the tests, so
// SetUp resets them. Member order matters, because the later members take their paths from root_
// and must be destroyed before it.
class DevRunner : public ::testing::Test {
protected:
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::ScopedEnv mdb_{MDBIF_DIR_ENV, root_ / "mdb"};
    qxtest::TestLog log_{&zlog_cat};
    std::string lib_ = root_ / "home/root/lib";
    std::string conf_ = root_ / "home/root/config/devHostConf.json";

    void SetUp() override {
        // An earlier test may have left the process's shared database handle on its own directory,
        // so it is dropped before this test uses the database.
        mdbif_deinit();
        // StopSignalsClearTheRunningFlag leaves this at 0.
        g_isRunning = 1;
        g_iProcessPID = 0;
        qxtest::make_dirs(lib_);
        ASSERT_EQ(0, symlink(QX_TEST_DEVICE_PATH, (lib_ + "/libdev_test.so").c_str()));
        ASSERT_EQ(0, symlink(QX_TEST_NOCREATE_PATH, (lib_ + "/libnocreate.so").c_str()));
        // A module outside the module directory.
        qxtest::make_dirs(root_ / "elsewhere");
        ASSERT_EQ(0, symlink(QX_TEST_DEVICE_PATH, (root_ / "elsewhere/libdev_test.so").c_str()));
    }

    // The key must match the one TestDevice::key() builds, for example "devtest:run:40.1". Tests
    // that expect 0 rely on an absent counter reading as 0.
    static int counter(const char *event, int type, int index) {
        char key[64];
        snprintf(key, sizeof key, "devtest:%s:%d.%d", event, type, index);
        return mdbif_get_int(key);
    }
    static std::string conf_text(int type, int index) {
        char key[64], buf[8192];
        snprintf(key, sizeof key, "devtest:conf:%d.%d", type, index);
        // Buffer size on entry, value length on return; the stored text has no terminator, so the
        // string is built from this length.
        int len = sizeof buf;
        if (mdbif_get(key, buf, &len) != 0) return "";
        return std::string(buf, len);
    }
    bool logged(const std::string &text) const {
        for (const std::string &m : log_.messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(DevRunner, LoadsConfiguredDevicesRunsThemAndReleasesThem) {
    qxtest::write_file(conf_, R"({"processId": 7, "devices": [
        {"module": "libdev_test.so", "devType": 40, "devIndex": 1, "name": "panel",
         "comPort": 3, "pollIntervalMs": 500, "externJson": {"colour": "red"}},
        {"module": "libdev_test.so", "devType": 27, "devIndex": 2, "name": "group two",
         "externJson": "{\"a\":1}"}]})");
    {
        // The inner block destroys the app before the release and delete counters are checked
        // below.
        TAV_DeviceMonitorAppLib app;
        ASSERT_EQ(0, app.init(0, nullptr));
        EXPECT_EQ(7, g_iProcessPID);
        ASSERT_EQ(2u, app.deviceCount());
        // The fields are name, externJson, init flag, comPort and pollIntervalMs; an externJson
        // object arrives as compact text.
        EXPECT_EQ(R"(panel|{"colour":"red"}|0|3|500)", conf_text(40, 1));
        // An externJson string arrives unescaped, and the omitted comPort and pollIntervalMs
        // become 0 and 1000.
        EXPECT_EQ(R"(group two|{"a":1}|0|0|1000)", conf_text(27, 2));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, app.run());
        EXPECT_EQ(3, counter("run", 40, 1));
        EXPECT_EQ(3, counter("run", 27, 2));
        EXPECT_EQ(0, counter("release", 40, 1));
    }
    for (auto dev : {std::make_pair(40, 1), std::make_pair(27, 2)}) {
        EXPECT_EQ(1, counter("init", dev.first, dev.second));
        EXPECT_EQ(1, counter("release", dev.first, dev.second));
        EXPECT_EQ(1, counter("delete", dev.first, dev.second));
    }
}

// Entries 1 to 7 each have a different defect and only entry 8 is usable; init() still returns 0.
TEST_F(DevRunner, UnusableDevicesAreLeftOutOthersKept) {
    std::string long_name(80, 'n');
    qxtest::write_file(conf_, R"({"devices": [
        {"module": "../elsewhere/libdev_test.so", "devType": 1, "devIndex": 1},
        {"module": "/abs/libdev_test.so", "devType": 1, "devIndex": 2},
        {"module": "libmissing.so", "devType": 1, "devIndex": 3},
        {"module": "libnocreate.so", "devType": 1, "devIndex": 4},
        {"module": "libdev_test.so", "devType": 1, "devIndex": 5, "name": ")" + long_name + R"("},
        {"module": "libdev_test.so", "devIndex": 6},
        {"module": 5, "devType": 1, "devIndex": 7},
        "not an object",
        {"module": "libdev_test.so", "devType": 1, "devIndex": 8}]})");
    TAV_DeviceMonitorAppLib app;
    ASSERT_EQ(0, app.init(0, nullptr));
    ASSERT_EQ(1u, app.deviceCount());
    EXPECT_EQ(1, counter("init", 1, 8));
    // No rejected entry may reach the module's init().
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(0, counter("init", 1, i)) << i;
    EXPECT_TRUE(logged("must be a file name"));
    EXPECT_TRUE(logged("cannot load"));
    EXPECT_TRUE(logged("no createDevice"));
    EXPECT_TRUE(logged("unusable configuration"));
}

TEST_F(DevRunner, RunContract) {
    {
        TAV_DeviceMonitorAppLib app;  // no configuration
        EXPECT_EQ(-1, app.init(0, nullptr));
        EXPECT_EQ(DEVRUNNER_NOT_READY, app.run());
    }
    // An empty file, truncated JSON, and a "devices" value that is an object instead of an array.
    for (const char *text : {"", "{\"devices\": ", "{\"devices\": {}}"}) {
        qxtest::write_file(conf_, text);
        TAV_DeviceMonitorAppLib app;
        EXPECT_EQ(-1, app.init(0, nullptr)) << text;
        EXPECT_EQ(DEVRUNNER_NOT_READY, app.run());
    }
    // A missing or empty device list is valid, so init() succeeds and run() reports idle rather
    // than not ready.
    for (const char *text : {"{}", "{\"devices\": []}"}) {
        qxtest::write_file(conf_, text);
        TAV_DeviceMonitorAppLib app;
        EXPECT_EQ(0, app.init(0, nullptr)) << text;
        EXPECT_EQ(DEVRUNNER_IDLE, app.run());
    }
}

TEST_F(DevRunner, StopSignalsClearTheRunningFlag) {
    qxtest::write_file(conf_, "{}");
    for (int sig : {SIGTERM, SIGINT}) {
        // Without this reset the SIGINT pass would succeed on the 0 left by SIGTERM.
        g_isRunning = 1;
        TAV_DeviceMonitorAppLib app;
        ASSERT_EQ(0, app.init(0, nullptr));
        // raise() returns only after the handler has run, so the flag can be checked at once.
        raise(sig);
        EXPECT_EQ(0, g_isRunning) << sig;
    }
}

}  // namespace
