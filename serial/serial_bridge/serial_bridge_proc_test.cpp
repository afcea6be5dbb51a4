// The serial_bridge program as a child process: a private unit tree with the fake bridge
// programs, a MariaDB server with the port tables, the bus broker for notice 213, and the
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "appsvc.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "mdbif.h"
#include "qx_path.h"
#include "sb_fakes.h"
#include "service_tree.h"
#include "silent_server.h"
#include "testkit.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using qxtest::kProcessEnd;
using qxtest::kStopAtOnce;
constexpr auto kExitLimit = kStopAtOnce + 3s;

// Whether `text` is well-formed UTF-8 (as the C library's converter reads it) without
// control characters other than the line ends.
bool printable_utf8(const std::string &text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == (iconv_t)-1) return false;
    std::string in = text;
    char *src = &in[0];
    size_t left = in.size();
    bool ok = true;
    while (ok && left > 0) {
        char buf[4096];
        char *dst = buf;
        size_t room = sizeof buf;
        if (iconv(cd, &src, &left, &dst, &room) == (size_t)-1 && errno != E2BIG) ok = false;
    }
    iconv_close(cd);
    return ok;
}

class BridgeProcess : public qxtest::ServiceTreeTest {
protected:
    BridgeProcess() : ServiceTreeTest("serial_bridge", "bridge.log") {}

    void SetUp() override {
        qxtest::sb_install_fakes(root_.path());
        ServiceTreeTest::SetUp();
    }

    void TearDown() override {
        ServiceTreeTest::TearDown();
        qxtest::sb_kill_socats(root_.path());
    }

    // Port 1: ser2net in telnet mode; port 2: socat to 127.0.0.1:5000; port 3 when asked:
    // socat to 127.0.0.1:5001. With `slow_port_two`, c_uart is a view whose row of port 2
    // takes the seconds in table knob to read (0 at first).
    void set_up_database(bool three_ports = false, bool slow_port_two = false) {
        qxtest::MariaDbServer *db = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, db);
        ASSERT_EQ("", db->exec("DROP VIEW IF EXISTS c_uart"));
        ASSERT_EQ("", db->exec("DROP TABLE IF EXISTS c_uart, c_uart_rows, c_uart_15, knob"));
        const std::string rows = slow_port_two ? "c_uart_rows" : "c_uart";
        const std::vector<std::string> tables = qxtest::sb_port_tables_sql(rows);
        ASSERT_EQ("", db->exec(tables[0]));
        if (slow_port_two) {
            ASSERT_EQ("", db->exec("CREATE TABLE knob (seconds INT)"));
            ASSERT_EQ("", db->exec("INSERT INTO knob VALUES (0)"));
            ASSERT_EQ("", db->exec("CREATE VIEW c_uart AS SELECT r.*, SLEEP(IF(r.com_num = 2, "
                                   "(SELECT seconds FROM knob), 0)) AS pause FROM c_uart_rows r"));
        }
        ASSERT_EQ("", db->exec(tables[1]));
        ASSERT_EQ("", db->exec("INSERT INTO " + rows + " VALUES (1, 1, 1, 3, 1, 8, 2, 1, 0, 1, '/dev/ttyS1'), "
                               "(2, 0, 1, 7, 1, 8, 0, 0, 0, 1, '/dev/ttyS2')"));
        ASSERT_EQ("", db->exec("INSERT INTO c_uart_15 VALUES (1, 3, 0, 4001, 600, ''), "
                               "(2, 1, 0, 5000, 1500, '127.0.0.1')"));
        if (three_ports) {
            ASSERT_EQ("", db->exec("INSERT INTO " + rows + " VALUES (3, 0, 1, 7, 1, 8, 0, 0, 0, 1, '/dev/ttyS3')"));
            ASSERT_EQ("", db->exec("INSERT INTO c_uart_15 VALUES (3, 1, 0, 5001, 1500, '127.0.0.1')"));
        }
        ASSERT_TRUE(db->write_db_conf(root_.path()));
    }

    void start_broker() { ASSERT_TRUE(ServiceTreeTest::start_broker(QX_MSGBROKER_PATH)); }

    void start_bridge() {
        ASSERT_GT(child_.start(SERIAL_BRIDGE_PATH, {}, true), 0);
        ASSERT_TRUE(child_.wait_output("program start", 10s)) << child_.output();
    }

    std::string seen() {
        std::string p = root_ / "ser2net_seen.log";
        return qxtest::file_exists(p) ? qxtest::read_file(p) : "";
    }
    size_t socat_starts() { return qxtest::sb_calls_of(root_.path(), "socat").size(); }
    bool wait_socat(int port, int other_than = -1) {
        return qxtest::sb_wait_for(30000, [&] {
            int pid = qxtest::sb_socat_pid(root_.path(), port);
            return pid > 0 && pid != other_than;
        });
    }
    bool wait_log(const std::string &text) {
        return qxtest::sb_wait_for(20000, [&] { return log_text().find(text) != std::string::npos; });
    }

    // Sends notice 213 for `port` once, when the service's subscription is known to be in
    // place (a control command, which it only logs, came through).
    void notice_once(int port) {
        CTRL_MSG_ST msg;
        memset(&msg, 0, sizeof msg);
        msg.CtrlType = CTRL_TYPE_CONTROL;
        msg.CmdID = CTRL_CMD_UART_CONF;
        msg.DevIndex = 99;
        const std::string seen = "CtrlType=1, CmdID=213, DevType=0, DevIndex=99";
        auto deadline = Clock::now() + 10s;
        while (log_text().find(seen) == std::string::npos && Clock::now() < deadline) {
            ASSERT_EQ(0, msg_send_notify(&msg));
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_NE(std::string::npos, log_text().find(seen)) << log_text();
        msg.CtrlType = CTRL_TYPE_CONFIG;
        msg.DevIndex = (uint16_t)port;
        ASSERT_EQ(0, msg_send_notify(&msg));
    }

    // After a reload that could not read the database: nothing was stopped or started,
    // and the kept ports are still watched (a socat that ends is started again).
    void expect_ports_kept(int socat_before) {
        EXPECT_TRUE(wait_log("port settings not reloaded, database query failed: 2 ports kept")) << log_text();
        EXPECT_TRUE(qxtest::sb_calls(root_.path()).empty());
        EXPECT_EQ(socat_before, qxtest::sb_socat_pid(root_.path(), 2));
        ASSERT_EQ(0, kill(socat_before, SIGTERM));
        EXPECT_TRUE(wait_socat(2, socat_before)) << log_text();
        EXPECT_EQ(1u, socat_starts());
    }
};

TEST_F(BridgeProcess, BridgesFollowsNoticesRestartsSocatAndStopsOnSigterm) {
    set_up_database();
    start_broker();
    start_bridge();

    // Start: ser2net for port 1 with its file, socat for port 2.
    ASSERT_TRUE(qxtest::sb_wait_for(10000, [&] { return qxtest::sb_socat_pid(root_.path(), 2) > 0; })) << log_text();
    EXPECT_EQ("4001:telnet:600:/dev/ttyS1:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS485\n", seen());
    ASSERT_TRUE(qxtest::sb_wait_for(2000, [&] { return socat_starts() == 1; }));
    EXPECT_EQ("socat [-t] [1.500000] [-L] [" + root_.path() +
                  "/var/socat_2.exits] [/dev/ttyS2,raw,nonblock,ignoreeof,echo=0] [TCP4:127.0.0.1:5000]",
              qxtest::sb_calls_of(root_.path(), "socat")[0]);
    EXPECT_NE(std::string::npos, qxtest::read_file(root_ / "home/root/log/run.log").find("SerialBridge pid="));

    // socat ends: started again after about 3 s.
    int first = qxtest::sb_socat_pid(root_.path(), 2);
    auto t0 = Clock::now();
    ASSERT_EQ(0, kill(first, SIGTERM));
    ASSERT_TRUE(qxtest::sb_wait_for(8000, [&] {
        int pid = qxtest::sb_socat_pid(root_.path(), 2);
        return pid > 0 && pid != first;
    })) << log_text();
    EXPECT_GT(Clock::now() - t0, 2s);
    ASSERT_TRUE(qxtest::sb_wait_for(2000, [&] { return socat_starts() == 2; }));

    // Notice 213 for port 1 after its TCP port changed: ser2net restarts with a new file.
    ASSERT_EQ("", qxtest::MariaDbServer::shared()->exec("UPDATE c_uart_15 SET tcp_port=4101 WHERE com_num=1"));
    CTRL_MSG_ST command, notice;
    memset(&notice, 0, sizeof notice);
    notice.CtrlType = CTRL_TYPE_CONFIG;
    notice.CmdID = CTRL_CMD_UART_CONF;
    notice.DevIndex = 1;
    command = notice;
    command.CtrlType = CTRL_TYPE_CONTROL;
    command.DevIndex = 0;
    auto deadline = Clock::now() + 10s;
    while (seen().find("4101:telnet") == std::string::npos && Clock::now() < deadline) {
        ASSERT_EQ(0, msg_send_notify(&command));  // logged, no effect
        ASSERT_EQ(0, msg_send_notify(&notice));
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ("4001:telnet:600:/dev/ttyS1:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS485\n"
              "4101:telnet:600:/dev/ttyS1:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS485\n",
              seen());
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("Type=0, CtrlType=1, CmdID=213, DevType=0, DevIndex=0")) << log;
    EXPECT_EQ(2u, qxtest::sb_calls_of(root_.path(), "socat").size());  // port 2 untouched
    EXPECT_EQ(3u, qxtest::sb_calls_of(root_.path(), "killsocat.sh").size());  // two at start, one for port 1

    // SIGTERM: the loop ends within about one pass; socat keeps serving its port.
    int running = qxtest::sb_socat_pid(root_.path(), 2);
    t0 = Clock::now();
    ASSERT_EQ(0, child_.signal(SIGTERM));
    EXPECT_EQ(0, child_.wait_exit(kExitLimit));
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    log = log_text();
    size_t ouch = log.find("----OUCH! - I got signal 15"), loop_exit = log.find("exit\n"),
           svc_exit = log.find("serial_bridge exit");
    ASSERT_NE(std::string::npos, ouch) << log;
    ASSERT_NE(std::string::npos, svc_exit) << log;
    EXPECT_LT(ouch, loop_exit);
    EXPECT_LT(loop_exit, svc_exit);
    EXPECT_EQ(0, kill(running, 0));
}

TEST_F(BridgeProcess, NoticeForAllPortsStopsTheOldProgramsAndStartsTheNewTable) {
    set_up_database(true);
    start_broker();
    start_bridge();
    ASSERT_TRUE(wait_socat(2));
    ASSERT_TRUE(wait_socat(3));
    const int old2 = qxtest::sb_socat_pid(root_.path(), 2), old3 = qxtest::sb_socat_pid(root_.path(), 3);
    qxtest::MariaDbServer *db = qxtest::MariaDbServer::shared();
    ASSERT_EQ("", db->exec("UPDATE c_uart SET dev_name='/dev/ttyS4' WHERE com_num=2"));
    ASSERT_EQ("", db->exec("DELETE FROM c_uart WHERE com_num=3"));
    ASSERT_EQ("", db->exec("DELETE FROM c_uart_15 WHERE com_num=3"));
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] { return socat_starts() == 2; }));
    qxtest::sb_clear_calls(root_.path());

    notice_once(0);
    ASSERT_TRUE(wait_socat(2, old2)) << log_text();
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] { return socat_starts() == 1; }));
    EXPECT_EQ("socat [-t] [1.500000] [-L] [" + root_.path() +
                  "/var/socat_2.exits] [/dev/ttyS4,raw,nonblock,ignoreeof,echo=0] [TCP4:127.0.0.1:5000]",
              qxtest::sb_calls_of(root_.path(), "socat")[0]);
    EXPECT_EQ((std::vector<std::string>{"killsocat.sh [/dev/ttyS1] [" + root_.path() + "/var/socat_1.exits]",
                                        "killsocat.sh [/dev/ttyS2] [" + root_.path() + "/var/socat_2.exits]",
                                        "killsocat.sh [/dev/ttyS3] [" + root_.path() + "/var/socat_3.exits]"}),
              qxtest::sb_calls_of(root_.path(), "killsocat.sh"));
    EXPECT_TRUE(qxtest::sb_process_gone(old2));
    EXPECT_TRUE(qxtest::sb_process_gone(old3));
    EXPECT_EQ(-1, qxtest::sb_socat_pid(root_.path(), 3));
    EXPECT_EQ(2u, count(seen(), "4001:telnet:600:/dev/ttyS1:9600"));  // port 1 restarted as it was
}

TEST_F(BridgeProcess, ReloadWithTheDatabaseServerDownKeepsThePorts) {
    set_up_database();
    start_broker();
    start_bridge();
    ASSERT_TRUE(wait_socat(2));
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] { return socat_starts() == 1; }));
    const int socat = qxtest::sb_socat_pid(root_.path(), 2);
    qxtest::MariaDbServer::shared()->stop();
    qxtest::sb_clear_calls(root_.path());
    notice_once(0);
    expect_ports_kept(socat);
}

TEST_F(BridgeProcess, DatabaseServerStoppedInTheMiddleOfAReloadKeepsThePorts) {
    set_up_database(false, true);
    start_broker();
    start_bridge();
    ASSERT_TRUE(wait_socat(2));
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] { return socat_starts() == 1; }));
    const int socat = qxtest::sb_socat_pid(root_.path(), 2);
    const std::string port_one_read = "i=0,pComParam->stComParam=1";
    ASSERT_EQ(1u, count(log_text(), port_one_read));
    // Port 1 is read, then the read of port 2 waits in the server: the server goes away.
    ASSERT_EQ("", qxtest::MariaDbServer::shared()->exec("UPDATE knob SET seconds=30"));
    qxtest::sb_clear_calls(root_.path());
    notice_once(0);
    ASSERT_TRUE(qxtest::sb_wait_for(20000, [&] { return count(log_text(), port_one_read) == 2; })) << log_text();
    qxtest::MariaDbServer::shared()->stop();
    expect_ports_kept(socat);
}

// A bridge program killed outright leaves its lock file; one whose process id was taken
// by another program meanwhile must not get that program killed.
TEST_F(BridgeProcess, StaleLocksAreRemovedNeverKilled) {
    set_up_database();
    qxtest::PipedChild other(SIGKILL);
    ASSERT_GT(other.start(qxtest::sb_bystander(root_.path()), {}, false), 0);
    qxtest::write_file(root_ / "var/socat_2.exits", std::to_string(other.pid()) + "\n");
    start_broker();
    start_bridge();
    ASSERT_TRUE(wait_socat(2, other.pid())) << log_text();
    EXPECT_FALSE(qxtest::sb_process_gone(other.pid()));

    const int first = qxtest::sb_socat_pid(root_.path(), 2);
    ASSERT_EQ(0, kill(first, SIGKILL));
    ASSERT_TRUE(wait_socat(2, first)) << log_text();
    EXPECT_FALSE(qxtest::sb_process_gone(other.pid()));
    EXPECT_EQ(2u, count(log_text(), "port 2: lock file " + root_.path() +
                                        "/var/socat_2.exits left by a socat that no longer runs, removed"));
}

TEST_F(BridgeProcess, WithoutTheControlBusTheServiceEndsAtOnce) {
    set_up_database();
    // A bus directory open to others is refused: no subscriber socket can be made.
    qxtest::make_dirs(root_ / "bus");
    ASSERT_EQ(0, chmod((root_ / "bus").c_str(), 0777));
    start_bridge();
    EXPECT_EQ(0, child_.wait_exit(30s));  // else it would run on
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("serial_bridge exit")) << log;
    // The bridge programs started before the loop keep running.
    EXPECT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_socat_pid(root_.path(), 2) > 0; }));
    EXPECT_EQ(1u, qxtest::sb_calls_of(root_.path(), "ser2net").size());
}

// A notice of 10,000 random bytes is received bounded to the record and logged as
// printable text only (no byte of it raw, each text within its field); the service goes on.
TEST_F(BridgeProcess, RandomNoticeIsLoggedAsPrintableTextAndTheServiceGoesOn) {
    set_up_database();
    start_broker();
    start_bridge();
    ASSERT_TRUE(wait_socat(2)) << log_text();
    notice_once(99);  // the subscription is in place (port 99 is none of the table's)
    ASSERT_TRUE(wait_log("DevIndex=99, Param1=0, Param2=0, Param3=, Param4=, Param5=0")) << log_text();
    ASSERT_TRUE(printable_utf8(log_text()));

    std::mt19937 gen(730);
    std::string junk(10000, '\0');
    for (char &c : junk) c = (char)(1 + gen() % 255);  // no zero byte: each text fills its field
    CTRL_MSG_ST head;
    memcpy(&head, junk.data(), sizeof head);
    char line[256];
    snprintf(line, sizeof line, "Type=%ld, CtrlType=%d, CmdID=%d, DevType=%d, DevIndex=%d, Param1=%d, Param2=%d, Param3=",
             (long)head.Type, head.CtrlType, head.CmdID, head.DevType, head.DevIndex, head.Param1, head.Param2);
    ASSERT_TRUE(qxtest::publish_raw(CTRL_CMD_UART_CONF, junk));
    ASSERT_TRUE(wait_log(line)) << log_text();
    const std::string log = log_text();
    EXPECT_TRUE(printable_utf8(log));
    // The texts stay within their fields: at most 4 characters for each of 256 bytes.
    size_t p3 = log.find(line) + strlen(line) - 7, p4 = log.find(", Param4=", p3), p5 = log.find(", Param5=", p4);
    ASSERT_NE(std::string::npos, p5);
    EXPECT_LE(p4 - (p3 + 7), 4u * 256u);
    EXPECT_LE(p5 - (p4 + 9), 4u * 256u);
    EXPECT_EQ(log.find('\n', p3), log.find('\n', p5));  // one line

    // Still serving: the next notice acts.
    ASSERT_EQ("", qxtest::MariaDbServer::shared()->exec("UPDATE c_uart_15 SET tcp_port=4101 WHERE com_num=1"));
    notice_once(1);
    EXPECT_TRUE(qxtest::sb_wait_for(10000, [&] { return seen().find("4101:telnet") != std::string::npos; }))
        << log_text();
}

// A "/proc/stat" of the unit tree's own (QX730_PROC_DIR, inherited by the service): a FIFO,
// so that each CPU sample of a watchdog registration waits in its read until the test
// hands it a counter line. The test so knows that a registration is under way and decides
// when it goes on.
class CpuSampleGate {
public:
    explicit CpuSampleGate(const std::string &root)
        : dir_(root + "/proc"), env_(QX_PATH_PROC_DIR_ENV, dir_) {
        qxtest::make_dirs(dir_);
        qxtest::write_file(dir_ + "/meminfo", "MemTotal: 1000 kB\nMemFree: 400 kB\nMemAvailable: 600 kB\n"
                                              "Buffers: 100 kB\nCached: 100 kB\n");
        ok_ = place(true);
    }
    ~CpuSampleGate() {
        if (fd_ >= 0) close(fd_);
    }
    CpuSampleGate(const CpuSampleGate &) = delete;
    CpuSampleGate &operator=(const CpuSampleGate &) = delete;

    bool ok() const { return ok_; }

    // True once a sample has the file open (within `limit`); it waits there until
    // hand_over. A writer's open that does not wait succeeds only when a reader is there.
    bool wait_sample(std::chrono::milliseconds limit) {
        if (fd_ >= 0) return true;
        const std::string stat = dir_ + "/stat";
        auto deadline = Clock::now() + limit;
        while ((fd_ = open(stat.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Gives the waiting sample `line`. The next sample finds a new FIFO when `gate_next`,
    // else a plain file with the same line: the file is replaced before this sample's FIFO
    // is closed, so a later wait_sample never takes this sample for the next one.
    bool hand_over(const std::string &line, bool gate_next) {
        if (fd_ < 0) return false;
        bool ok = write(fd_, line.data(), line.size()) == (ssize_t)line.size();
        if (!gate_next) qxtest::write_file(dir_ + "/stat.next", line);
        ok = place(gate_next) && ok;
        close(fd_);
        fd_ = -1;
        return ok;
    }

private:
    // Puts the next sample's file in place at once (a rename), a FIFO or "stat.next".
    bool place(bool fifo) {
        const std::string next = dir_ + "/stat.next";
        if (fifo && mkfifo(next.c_str(), 0600) != 0) return false;
        return rename(next.c_str(), (dir_ + "/stat").c_str()) == 0;
    }

    std::string dir_;
    qxtest::ScopedEnv env_;
    bool ok_ = false;
    int fd_ = -1;
};

// A stop during the start ends the service through its exit sequence. One that comes while
// the start waits keeps it from its loop: it starts no bridge program and leaves its lock
// free for the next start.
class BridgeStopAtStart : public BridgeProcess, public ::testing::WithParamInterface<int> {
protected:
    void expect_stopped_before_the_loop(int sig) {
        std::string log = log_text();
        EXPECT_EQ(1u, count(log, "----OUCH! - I got signal " + std::to_string(sig) + "\n")) << log;
        size_t stopped = log.find("stopped before the main loop"), svc_exit = log.find("serial_bridge exit");
        ASSERT_NE(std::string::npos, stopped) << log;
        ASSERT_NE(std::string::npos, svc_exit) << log;
        EXPECT_LT(log.find("----OUCH!"), stopped);
        EXPECT_LT(stopped, svc_exit);
        EXPECT_EQ(std::string::npos, log.find("SerialBridge pid =")) << log;
        EXPECT_TRUE(qxtest::sb_calls(root_.path()).empty());
        EXPECT_TRUE(qxtest::instance_lock_free(root_.path(), "serial_bridge"));
    }

    // Waits (up to 20 s) until `text` is in the log `n` times.
    bool wait_log_count(const std::string &text, size_t n) {
        return qxtest::sb_wait_for(20000, [&] { return count(log_text(), text) >= n; });
    }

    // Sends the stop and expects the start to give up within `limit`, as the service's own
    // log line shows; then the process ends.
    void stop_expecting_the_start_cut_within(std::chrono::seconds limit) {
        auto t0 = Clock::now();
        ASSERT_EQ(0, child_.signal(GetParam()));
        ASSERT_TRUE(wait_log("stopped before the main loop")) << log_text();
        EXPECT_LT(Clock::now() - t0, limit);
        EXPECT_EQ(0, child_.wait_exit(kProcessEnd)) << log_text();
    }
};

TEST_P(BridgeStopAtStart, WhileWaitingForTheSystemToBeReady) {
    set_up_database();
    ASSERT_EQ(MDBIF_OK, mdbif_del(APPSVC_READY_KEY));
    mdbif_deinit();
    start_bridge();
    ASSERT_TRUE(wait_log("waiting for the system to be ready")) << log_text();
    EXPECT_FALSE(qxtest::instance_lock_free(root_.path(), "serial_bridge"));
    stop_expecting_the_start_cut_within(kStopAtOnce);
    expect_stopped_before_the_loop(GetParam());

    // The next instance starts and bridges its ports.
    ASSERT_EQ(0, mdbif_set_int(APPSVC_READY_KEY, 1));
    mdbif_deinit();
    qxtest::PipedChild next(SIGKILL);
    ASSERT_GT(next.start(SERIAL_BRIDGE_PATH, {}, false), 0);
    // The bridges are up before the loop registers with the watchdog, which takes the 3 s
    // of a CPU sample before the loop first looks for a stop (that case has a row of its
    // own): the stop goes to the running loop, which it ends within a pass.
    ASSERT_TRUE(wait_log("p_SerialBridge, ret ")) << log_text();
    EXPECT_TRUE(wait_socat(2)) << log_text();
    auto t0 = Clock::now();
    ASSERT_EQ(0, next.signal(SIGTERM));
    ASSERT_TRUE(wait_log_count("serial_bridge exit", 2)) << log_text();
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    EXPECT_EQ(0, next.wait_exit(kProcessEnd)) << log_text();
    EXPECT_TRUE(qxtest::instance_lock_free(root_.path(), "serial_bridge"));
}

// The main loop's watchdog registration samples the CPU twice, 3 s apart, before the loop
// first looks at its running flag. A stop that comes meanwhile ends the service right
// after the registration through the loop's exit; the bridge programs go on serving.
TEST_P(BridgeStopAtStart, WhileTheLoopRegistersWithTheWatchdog) {
    set_up_database();
    CpuSampleGate gate(root_.path());
    ASSERT_TRUE(gate.ok());
    start_bridge();
    ASSERT_TRUE(gate.wait_sample(20s)) << log_text();
    ASSERT_TRUE(wait_socat(2)) << log_text();  // started before the registration
    const int socat = qxtest::sb_socat_pid(root_.path(), 2);
    ASSERT_EQ(0, child_.signal(GetParam()));
    ASSERT_TRUE(wait_log("----OUCH! - I got signal " + std::to_string(GetParam()) + "\n")) << log_text();
    ASSERT_TRUE(gate.hand_over("cpu  100 0 100 800 0 0 0 0 0 0\n", true));
    ASSERT_TRUE(gate.wait_sample(10s)) << log_text();
    auto t0 = Clock::now();
    ASSERT_TRUE(gate.hand_over("cpu  200 0 200 1600 0 0 0 0 0 0\n", false));
    ASSERT_TRUE(wait_log("serial_bridge exit")) << log_text();
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    EXPECT_EQ(0, child_.wait_exit(kProcessEnd)) << log_text();

    std::string log = log_text();
    EXPECT_EQ(1u, count(log, "----OUCH!")) << log;
    size_t ouch = log.find("----OUCH!"), registered = log.find("CPUUsage=20.000%"),
           done = log.find("p_SerialBridge, ret 0"), loop_exit = log.find("] exit\n", done),
           svc_exit = log.find("serial_bridge exit");
    ASSERT_NE(std::string::npos, registered) << log;  // the samples were the gate's
    ASSERT_NE(std::string::npos, done) << log;
    ASSERT_NE(std::string::npos, svc_exit) << log;
    EXPECT_LT(ouch, registered);
    EXPECT_LT(loop_exit, svc_exit);
    EXPECT_EQ(std::string::npos, log.find("stopped before the main loop")) << log;
    EXPECT_EQ(0, kill(socat, 0));
    EXPECT_EQ(socat, qxtest::sb_socat_pid(root_.path(), 2));
    EXPECT_TRUE(qxtest::instance_lock_free(root_.path(), "serial_bridge"));
}

// The database connection waits for a server that does not answer up to its own time-out;
// a stop that comes meanwhile ends the service right after it. The time-out runs from the
// connection, and so does the bound: a stop sent late on a loaded host leaves less of the
// wait, not more. A second connection (a wait after the stop) shows in the server.
TEST_P(BridgeStopAtStart, WhileTheDatabaseServerDoesNotAnswer) {
    qxtest::SilentServer db;
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.write_db_conf(root_.path()));
    start_bridge();
    ASSERT_TRUE(db.wait_connections(1, 10s)) << log_text();
    const auto connected = Clock::now();
    ASSERT_EQ(0, child_.signal(GetParam()));
    ASSERT_TRUE(wait_log("stopped before the main loop")) << log_text();
    EXPECT_LT(Clock::now() - connected, qxtest::SilentServer::kClientWait + kStopAtOnce);
    EXPECT_EQ(0, child_.wait_exit(kProcessEnd)) << log_text();
    expect_stopped_before_the_loop(GetParam());
    EXPECT_FALSE(db.wait_connections(2, 500ms));
}

// The watchdog attach runs a renice command through the shell; a stop that comes while it
// runs is kept and ends the start right after it. The command waits until the bridge has
// taken the stop.
TEST_P(BridgeStopAtStart, WhileTheReniceCommandRuns) {
    set_up_database();
    qxtest::HeldRenice renice(root_.path());
    ASSERT_TRUE(renice.ok());
    ASSERT_GT(child_.start(SERIAL_BRIDGE_PATH, {}, true), 0);
    ASSERT_TRUE(renice.wait_started(10s)) << log_text();
    auto t0 = Clock::now();
    ASSERT_EQ(0, child_.signal(GetParam()));
    ASSERT_TRUE(stop_taken(GetParam(), 10s)) << log_text();
    ASSERT_TRUE(renice.release());
    EXPECT_EQ(0, child_.wait_exit(kExitLimit)) << log_text();
    EXPECT_LT(Clock::now() - t0, kStopAtOnce);
    expect_stopped_before_the_loop(GetParam());
    EXPECT_EQ(1u, renice.calls());
}

INSTANTIATE_TEST_SUITE_P(Signals, BridgeStopAtStart, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
