// The uart program as the platform starts it: port file, start-up, one worker, a request
// over the bus answered by a simulated device, notice 213 seen by the main loop.
#include <chrono>
#include <thread>

#include "service_tree.h"
#include "uart.h"
#include "uartsim.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Program : public qxtest::ServiceTreeTest {
protected:
    Program() : ServiceTreeTest("uart", "uart.log") {}
    uartsim::PtyDevice dev_;

    bool wait_log(const std::string &text, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (log_text().find(text) == std::string::npos && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return log_text().find(text) != std::string::npos;
    }
};

TEST_F(Program, ServesAPortAndFollowsNotices) {
    qxtest::write_file(root_ / "home/root/config/uartConf_Brioway3_0_inner.json",
                       R"({"comNum":1,"comList":[{"id":1,"devName":")" + dev_.path() + R"(","typeSupport":1}]})");
    dev_.on({"Q1\r", "(230.0 229.0\r"});
    ASSERT_TRUE(start_broker(QX_MSGBROKER_PATH));
    ASSERT_GT(child_.start(QX_UART_PATH, {}, false), 0);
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
