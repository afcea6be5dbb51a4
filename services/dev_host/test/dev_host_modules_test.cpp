// dev_host with the system's four device modules: they load (their host functions bind),
// are created and initialised, and are released when the host stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "svc_fixture.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

// The lines of `log` that hold every one of `parts`.
std::vector<std::string> lines_with(const std::string &log, std::initializer_list<const char *> parts) {
    std::vector<std::string> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const char *p : parts)
            all = all && line.find(p) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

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

// A gateway serves its channels over TCP itself: it has no serial port and no protocol of
// its own, and a start that works logs no ERROR and no missing parser for it. A device
// whose port no line server serves (a channel the gateway does not have) stays an ERROR.
TEST(DevHostModules, GatewayStartsQuietlyWhileAnUnservedPortStaysAnError) {
    qxtest::UnitTree tree("dev_host");
    int channelPort = 0;
    int listener = qxtest::listen_loopback(&channelPort);  // the serial server's channel 1
    ASSERT_GE(listener, 0);
    qxtest::make_dirs(tree / "home/root/lib");
    ASSERT_EQ(0, symlink(DEV_GATEWAY_PATH, (tree / "home/root/lib/libdev_gateway.so").c_str()));
    ASSERT_EQ(0, symlink(DEV_DISCHARGE_PATH, (tree / "home/root/lib/libdev_discharge.so").c_str()));
    qxtest::write_file(tree / "home/root/config/devHostConf.json", R"({"processId": 2, "devices": [
        {"module": "libdev_gateway.so", "devType": 41, "devIndex": 2, "name": "gw", "IP": "127.0.0.1",
         "externJson": {"serial_param": [{"id": 1, "port": )" + std::to_string(channelPort) + R"(}]}},
        {"module": "libdev_discharge.so", "devType": 43, "devIndex": 3, "name": "dc", "comPort": 3,
         "externJson": {"gateway": {"index": 2, "channel": 32}}}]})");
    pid_t pid = qxtest::spawn_program(QX_DEV_HOST_PATH, {}, {}, tree / "out.txt");
    ASSERT_GT(pid, 0);
    // Both devices are initialised once the host counts them; the channel thread serves once
    // its watchdog slot is taken, well after the first polls.
    bool serving = tree.wait_log("device host 2: 2 devices", 10s) &&
                   tree.wait_log("index 2.1, ip 127.0.0.1, port " + std::to_string(channelPort), 15s);
    kill(pid, SIGTERM);
    int status = qxtest::wait_child(pid, 30s);
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    close(listener);
    std::string log = tree.log_text();
    ASSERT_TRUE(serving) << log;
    EXPECT_NE(std::string::npos, log.find("[41.2] release")) << log;

    std::vector<std::string> errors;
    for (const std::string &line : lines_with(log, {"ERROR"}))
        if (line.find("CPUUsage=") == std::string::npos)  // the watchdog reports the load at ERROR
            errors.push_back(line);
    std::vector<std::string> unserved = lines_with(log, {"ERROR", "[43.3] no line server for port 3"});
    EXPECT_EQ(1u, unserved.size()) << log;
    EXPECT_EQ(unserved, errors) << log;
    EXPECT_TRUE(lines_with(log, {"[41.2]", "no parser"}).empty()) << log;
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
