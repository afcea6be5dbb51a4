// The serial_bridge program as a child process: a private unit tree with the fake bridge
// programs, a MariaDB server with the port tables, the bus broker for notice 213, and the
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "appsvc.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "mdbif.h"
#include "sb_fakes.h"
#include "service_tree.h"
#include "testkit.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

    void set_up_database() {
        qxtest::MariaDbServer *db = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, db);
        ASSERT_EQ("", db->exec("DROP TABLE IF EXISTS c_uart, c_uart_15"));
        ASSERT_EQ("", db->exec("CREATE TABLE c_uart (com_num INT, com_type INT, is_en INT, bandrate_index INT, "
                               "stopbits INT, databits INT, evenbits INT, type_support INT, interval_ms INT, "
                               "is_pass INT, dev_name VARCHAR(64))"));
        ASSERT_EQ("", db->exec("CREATE TABLE c_uart_15 (com_num INT, pass_mode INT, pass_option INT, tcp_port INT, "
                               "pass_timeout INT, remote_ip VARCHAR(64))"));
        ASSERT_EQ("", db->exec("INSERT INTO c_uart VALUES (1, 1, 1, 3, 1, 8, 2, 1, 0, 1, '/dev/ttyS1'), "
                               "(2, 0, 1, 7, 1, 8, 0, 0, 0, 1, '/dev/ttyS2')"));
        ASSERT_EQ("", db->exec("INSERT INTO c_uart_15 VALUES (1, 3, 0, 4001, 600, ''), "
                               "(2, 1, 0, 5000, 1500, '127.0.0.1')"));
        const std::string conf = root_.path() + DBCONF_PATH;
        qxtest::write_file(conf, "user=" + db->user() + "\npassword=" + db->password() + "\ndbname=" +
                                     db->database() + "\nsocket=" + db->socket() + "\n");
        ASSERT_EQ(0, chmod(conf.c_str(), 0600));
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
    EXPECT_EQ(0, child_.wait_exit(5s));
    EXPECT_LT(Clock::now() - t0, 4s);
    log = log_text();
    size_t ouch = log.find("----OUCH! - I got signal 15"), loop_exit = log.find("exit\n"),
           svc_exit = log.find("serial_bridge exit");
    ASSERT_NE(std::string::npos, ouch) << log;
    ASSERT_NE(std::string::npos, svc_exit) << log;
    EXPECT_LT(ouch, loop_exit);
    EXPECT_LT(loop_exit, svc_exit);
    EXPECT_EQ(0, kill(running, 0));
}

TEST_F(BridgeProcess, WithoutTheControlBusTheServiceEndsAtOnce) {
    set_up_database();
    // A bus directory open to others is refused: no subscriber socket can be made.
    qxtest::make_dirs(root_ / "bus");
    ASSERT_EQ(0, chmod((root_ / "bus").c_str(), 0777));
    start_bridge();
    EXPECT_EQ(0, child_.wait_exit(10s));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("serial_bridge exit")) << log;
    // The bridge programs started before the loop keep running.
    EXPECT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_socat_pid(root_.path(), 2) > 0; }));
    EXPECT_EQ(1u, qxtest::sb_calls_of(root_.path(), "ser2net").size());
}

}  // namespace
