// dev_host with the system's four device modules: they load (their host functions bind),
// are created and initialised, and are released when the host stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "svc_fixture.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

TEST(DevHostModules, AllFourModulesAreHostedAndReleased) {
    qxtest::UnitTree tree("dev_host");
    qxtest::make_dirs(tree / "home/root/lib");
    ASSERT_EQ(0, symlink(DEV_GATEWAY_PATH, (tree / "home/root/lib/libdev_gateway.so").c_str()));
    ASSERT_EQ(0, symlink(DEV_DISCHARGE_PATH, (tree / "home/root/lib/libdev_discharge.so").c_str()));
    ASSERT_EQ(0, symlink(DEV_IOPANEL_PATH, (tree / "home/root/lib/libdev_iopanel.so").c_str()));
    ASSERT_EQ(0, symlink(DEV_CURRSENSE_PATH, (tree / "home/root/lib/libdev_currsense.so").c_str()));
    qxtest::write_file(tree / "home/root/config/devHostConf.json", R"({"processId": 2, "devices": [
        {"module": "libdev_gateway.so", "devType": 41, "devIndex": 1, "name": "gw", "externJson": {}},
        {"module": "libdev_discharge.so", "devType": 43, "devIndex": 1, "name": "dc"},
        {"module": "libdev_iopanel.so", "devType": 44, "devIndex": 1, "name": "io"},
        {"module": "libdev_currsense.so", "devType": 45, "devIndex": 1, "name": "cs",
         "externJson": {"uiHallParam": 300, "uiModuleID": 17}}]})");
    pid_t pid = qxtest::spawn_program(QX_DEV_HOST_PATH, {}, {}, tree / "out.txt");
    ASSERT_GT(pid, 0);
    bool up = tree.wait_log("device host 2: 4 devices", 10s);
    kill(pid, SIGTERM);
    int status = qxtest::wait_child(pid, 30s);  // a host that does not stop never ends
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    std::string log = tree.log_text();
    ASSERT_TRUE(up) << log;
    EXPECT_NE(std::string::npos, log.find("device 41.1 of libdev_gateway.so created, init 0")) << log;
    EXPECT_NE(std::string::npos, log.find("device 43.1 of libdev_discharge.so created, init 0")) << log;
    EXPECT_NE(std::string::npos, log.find("device 44.1 of libdev_iopanel.so created, init 0")) << log;
    EXPECT_NE(std::string::npos, log.find("device 45.1 of libdev_currsense.so created, init 0")) << log;
    for (const char *dev : {"[41.1] release", "[43.1] release", "[44.1] release", "[45.1] release"})
        EXPECT_NE(std::string::npos, log.find(dev)) << dev << "\n" << log;
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
