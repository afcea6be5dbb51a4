// The uart program as the platform starts it: port file, start-up, one worker, a request
// over the bus answered by a simulated device, notice 213 seen by the main loop.
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "uart_fixture.h"
#include "uartsim.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Program : public uarttest::UnitFixture {
protected:
    uartsim::PtyDevice dev_;
    std::string log_file_ = root_ / "uart.log";
    pid_t uart_ = -1, broker_ = -1;

    void TearDown() override {
        for (pid_t *p : {&uart_, &broker_})
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
            }
        qxtest::remove_watchdog_table(root_ / "dev");
    }
    pid_t spawn(const char *prog) {
        char *argv[] = {const_cast<char *>(prog), nullptr};
        pid_t pid = -1;
        return posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
    }
    std::string log_text() { return qxtest::file_exists(log_file_) ? qxtest::read_file(log_file_) : ""; }
    bool wait_log(const std::string &text, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (log_text().find(text) == std::string::npos && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return log_text().find(text) != std::string::npos;
    }
};

TEST_F(Program, ServesAPortAndFollowsNotices) {
    qxtest::make_dirs(root_ / "dev");
    qxtest::make_dirs(root_ / "run");
    qxtest::write_file(root_ / "home/root/config/log.conf",
                       "[rules]\nuart.DEBUG \"" + log_file_ + "\"\nsys.DEBUG \"" + log_file_ + "\"\n");
    write_port_file(R"({"comNum":1,"comList":[{"id":1,"devName":")" + dev_.path() + R"(","typeSupport":1}]})");
    dev_.on({"Q1\r", "(230.0 229.0\r"});
    broker_ = spawn(QX_MSGBROKER_PATH);
    ASSERT_GT(broker_, 0);
    uart_ = spawn(QX_UART_PATH);
    ASSERT_GT(uart_, 0);
    ASSERT_TRUE(wait_log("uart 0 init successed.", 30s)) << log_text();

    void *sock = mq_create(MQ_KIND_REQ, MSG_SVC_UART, 0, 15000, 2000);
    ASSERT_NE(nullptr, sock);
    DEVICE_MSG_SEND_ST req{};
    req.lSrcId = 3;
    req.usDevType = 8;
    memcpy(req.ucSendData, "Q1\r", 3);
    req.SendDataLen = 3;
    req.sExpectLen = 13;
    ASSERT_EQ((int)sizeof req, mq_send(sock, &req, sizeof req, 0));
    DEVICE_MSG_RECV_ST reply{};
    ASSERT_EQ((int)sizeof reply, mq_recv(sock, &reply, sizeof reply, 0));
    EXPECT_EQ(258u, reply.uiMsgType);
    EXPECT_EQ(13, reply.uiRecvDataLen);
    EXPECT_EQ("(230.0 229.0\r", std::string((char *)reply.ucRecvData, reply.uiRecvDataLen));
    EXPECT_EQ(1, cache_get("stat:mq:uart.3.recv"));
    mq_close(sock);

    // The port's parameters as the platform's cache holds them for other services.
    COM_PARAM_ST p{};
    ASSERT_EQ(0, get_uart_com_param(&p, 0));
    EXPECT_EQ(1, p.uiCom);
    EXPECT_EQ(1, p.com_type);

    ASSERT_EQ(0, msg_init(false));
    auto deadline = Clock::now() + 10s;
    while (log_text().find("CmdID=213, DevType=0, DevIndex=1") == std::string::npos && Clock::now() < deadline) {
        msg_send_notify(CTRL_CMD_UART_CONF, 0, 1, 0, 0, "", "", 0);
        std::this_thread::sleep_for(100ms);
    }
    msg_release();
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("CmdID=213, DevType=0, DevIndex=1")) << log;
    EXPECT_NE(std::string::npos, log.find("program start, version:")) << log;
    EXPECT_NE(std::string::npos, log.find("HwVer 15, 15")) << log;
}

}  // namespace
