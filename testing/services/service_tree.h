// A service program run as a child process by a test, in a private unit tree (UnitEnv):
// the unit's files, the memory database, the bus, locks and watchdog table are its own;
// "log.conf" sends the service's category and "sys" to one log file; the system reads
// ready. The tear-down ends the child and the broker and removes the watchdog table that
// the service made for this tree.
#ifndef QX_SERVICE_TREE_H
#define QX_SERVICE_TREE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <string>
#include <thread>

#include "appsvc.h"
#include "mdbif.h"
#include "testkit.h"
#include "unit_env.h"

namespace qxtest {

// Publishes `payload` on the control bus as it is, with the topic `cmd_id`, the way a
// sender that does not keep to the record would: pushed to the broker of the tree named by
// the environment. True when it was handed over.
inline bool publish_raw(int32_t cmd_id, const std::string &payload) {
    const char *dir = getenv(APPSVC_BUS_DIR_ENV);
    if (!dir) return false;
    void *ctx = zmq_ctx_new();
    void *s = ctx ? zmq_socket(ctx, ZMQ_PUSH) : nullptr;
    int linger = 2000;
    bool ok = s && zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger) == 0 &&
              zmq_connect(s, (std::string("ipc://") + dir + "/bus_" + std::to_string(MSG_SVC_CTRL) + ".in").c_str()) == 0 &&
              zmq_send(s, &cmd_id, sizeof cmd_id, ZMQ_SNDMORE) == (int)sizeof cmd_id &&
              zmq_send(s, payload.data(), payload.size(), 0) == (int)payload.size();
    if (s) zmq_close(s);  // waits up to the linger for the message to leave
    if (ctx) zmq_ctx_term(ctx);
    return ok;
}

// A "renice" put first on the search path of the programs started while the object lives:
// it notes each call in `dir`/renice.calls and then waits until the test lets it go, so
// that where a stop falls against the command that a service's watchdog attach runs is
// the test's to decide, not the scheduler's. A command left waiting ends when the object
// goes (or after a minute, should it start once the object is gone); it always succeeds,
// so that the attach has no reason to run it again.
class HeldRenice {
public:
    explicit HeldRenice(const std::string &dir)
        : calls_(dir + "/renice.calls"), gate_(open_gate(dir + "/renice.gate")),
          path_("PATH", install(dir, calls_, dir + "/renice.gate") + ":" + search_path()) {}
    ~HeldRenice() {
        if (gate_ >= 0) close(gate_);
    }
    HeldRenice(const HeldRenice &) = delete;
    HeldRenice &operator=(const HeldRenice &) = delete;

    bool ok() const { return gate_ >= 0; }

    // True once the command has been started (within `limit`).
    bool wait_started(std::chrono::milliseconds limit) const {
        return wait_until([&] { return calls() > 0; }, (int)limit.count(), 2);
    }

    // How many times the command was started.
    size_t calls() const {
        if (!file_exists(calls_)) return 0;
        std::string text = read_file(calls_);
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

    // Lets one run of the command, under way or still to come, finish.
    bool release() { return gate_ >= 0 && write(gate_, "g", 1) == 1; }

private:
    static std::string search_path() {
        const char *p = getenv("PATH");
        return p && *p ? p : "/usr/bin:/bin";
    }
    // Held open for reading and writing, so that the command's open of the gate never
    // blocks and its read ends with one byte from release() or with the object's end.
    static int open_gate(const std::string &fifo) {
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
        return open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    static std::string install(const std::string &dir, const std::string &calls, const std::string &gate) {
        const std::string bin = dir + "/slowbin", prog = bin + "/renice";
        write_file(prog, "#!/bin/sh\necho \"$*\" >> '" + calls + "'\ntimeout 60 head -c 1 '" + gate +
                             "' >/dev/null\nexit 0\n");
        chmod(prog.c_str(), 0755);
        return bin;
    }

    std::string calls_;
    int gate_;
    ScopedEnv path_;
};

class ServiceTreeTest : public ::testing::Test {
protected:
    ServiceTreeTest(const char *category, const char *log_name)
        : category_(category), log_(root_ / log_name) {}

    void SetUp() override {
        write_file(root_ / "home/root/config/log.conf",
                   "[rules]\n" + log_conf_rule(category_, log_) + log_conf_rule("sys", log_));
        ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
        mdbif_deinit();
    }

    void TearDown() override {
        using namespace std::chrono_literals;
        child_.signal(SIGKILL);
        child_.wait_exit(5s);
        broker_.signal(SIGTERM);
        broker_.wait_exit(5s);
        msg_release();
        remove_watchdog_table(root_ / "dev");
    }

    // Starts the bus broker; true once its control bus is there (within 5 s).
    bool start_broker(const std::string &broker_path) {
        using namespace std::chrono_literals;
        if (broker_.start(broker_path, {}, false) <= 0) return false;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!file_exists(root_ / "bus/bus_19.out") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return file_exists(root_ / "bus/bus_19.out");
    }

    std::string log_text() const { return file_exists(log_) ? read_file(log_) : ""; }

    // True once the service has logged that it took the stop signal `sig` (within `limit`).
    bool stop_taken(int sig, std::chrono::milliseconds limit) const {
        const std::string line = "----OUCH! - I got signal " + std::to_string(sig) + "\n";
        return wait_until([&] { return log_text().find(line) != std::string::npos; }, (int)limit.count(), 2);
    }

    static size_t count(const std::string &hay, const std::string &needle) {
        size_t n = 0;
        for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
        return n;
    }

    TempDir root_;
    UnitEnv env_{root_.path()};
    std::string category_;
    std::string log_;
    PipedChild child_{SIGKILL}, broker_{SIGTERM};
};

}  // namespace qxtest

#endif
