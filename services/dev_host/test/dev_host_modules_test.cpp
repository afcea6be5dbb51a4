// dev_host with the system's own device modules: they load (their host functions bind),
// are created and initialised, and are released when the host stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "svc_fixture.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

TEST(DevHostModules, GatewayAndDischargeAreHostedAndReleased) {
    qxtest::UnitTree tree("dev_host");
    qxtest::make_dirs(tree / "home/root/lib");
    ASSERT_EQ(0, symlink(DEV_GATEWAY_PATH, (tree / "home/root/lib/libdev_gateway.so").c_str()));
    ASSERT_EQ(0, symlink(DEV_DISCHARGE_PATH, (tree / "home/root/lib/libdev_discharge.so").c_str()));
    qxtest::write_file(tree / "home/root/config/devHostConf.json", R"({"processId": 2, "devices": [
        {"module": "libdev_gateway.so", "devType": 41, "devIndex": 1, "name": "gw", "externJson": {}},
        {"module": "libdev_discharge.so", "devType": 43, "devIndex": 1, "name": "dc"}]})");
    pid_t pid = qxtest::spawn_program(QX_DEV_HOST_PATH, {}, {}, tree / "out.txt");
    ASSERT_GT(pid, 0);
    bool up = tree.wait_log("device host 2: 2 devices", 10s);
    kill(pid, SIGTERM);
    int status = qxtest::wait_child(pid, 5s);
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    std::string log = tree.log_text();
    ASSERT_TRUE(up) << log;
    EXPECT_NE(std::string::npos, log.find("device 41.1 of libdev_gateway.so created, init 0")) << log;
    EXPECT_NE(std::string::npos, log.find("device 43.1 of libdev_discharge.so created, init 0")) << log;
    EXPECT_NE(std::string::npos, log.find("[41.1] release")) << log;
    EXPECT_NE(std::string::npos, log.find("[43.1] release")) << log;
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
