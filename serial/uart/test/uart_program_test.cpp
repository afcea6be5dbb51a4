// The uart program as the platform starts it: port file, start-up, one worker, a request
// over the bus answered by a simulated device, notice 213 seen by the main loop; a device
// that goes away in the middle of an answer and comes back at another path.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mariadb_fixture.h"
#include "sb_fakes.h"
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
    void write_port_file(const std::string &dev) {
        qxtest::write_file(root_ / "home/root/config/uartConf_Brioway3_0_inner.json",
                           R"({"comNum":1,"comList":[{"id":1,"devName":")" + dev + R"(","typeSupport":1}]})");
    }
    // One request on port 1 with `frame`; the bytes of the reply, or "<no reply>".
    static std::string ask(void *sock, const std::string &frame, int expect, int32_t wait_us = 0) {
        DEVICE_MSG_SEND_ST req{};
        req.lSrcId = 3;
        req.usDevType = 8;
        memcpy(req.ucSendData, frame.data(), frame.size());
        req.SendDataLen = (int32_t)frame.size();
        req.sExpectLen = (int16_t)expect;
        req.uiRecvTimeoutUs = wait_us;
        req.uiCharTimeoutUs = (uint32_t)wait_us;
        if (mq_send(sock, &req, sizeof req, 0) != (int)sizeof req) return "<not sent>";
        DEVICE_MSG_RECV_ST reply{};
        if (mq_recv(sock, &reply, sizeof reply, 0) != (int)sizeof reply) return "<no reply>";
        EXPECT_EQ(258u, reply.uiMsgType);
        return std::string((char *)reply.ucRecvData, std::min<size_t>(reply.uiRecvDataLen, sizeof reply.ucRecvData));
    }
    static long ms_since(Clock::time_point t0) {
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
};

TEST_F(Program, ServesAPortAndFollowsNotices) {
    write_port_file(dev_.path());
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

// The device of port 1 goes away in the middle of an answer, as an unplugged USB adapter
// does. The request is answered at once with what came, the worker does not spin, a
// request while the device is away is answered empty, and once the device is back under
// another path that the operator enters (c_uart, notice 213) the port serves again.
TEST_F(Program, DeviceGoneMidAnswerThenBackAtAnotherPath) {
    qxtest::MariaDbServer *db = qxtest::MariaDbServer::shared();
    ASSERT_NE(nullptr, db);
    ASSERT_EQ("", db->exec("DROP VIEW IF EXISTS c_uart"));
    ASSERT_EQ("", db->exec("DROP TABLE IF EXISTS c_uart"));
    ASSERT_EQ("", db->exec(qxtest::sb_port_tables_sql()[0]));
    ASSERT_TRUE(db->write_db_conf(root_.path()));
    write_port_file(dev_.path());
    dev_.on({"Q1\r", "A1\r"});
    uartsim::Rule going{"Q2\r", "PARTIAL\r", 0ms, 3, 200ms};
    going.hang_up_after = 3;
    dev_.on(going);
    ASSERT_TRUE(start_broker(QX_MSGBROKER_PATH));
    ASSERT_GT(child_.start(QX_UART_PATH, {}, false), 0);
    ASSERT_TRUE(wait_log("uart 0 init successed.", 30s)) << log_text();
    void *sock = mq_create(MQ_KIND_REQ, MSG_SVC_UART, 0, 15000, 2000);
    ASSERT_NE(nullptr, sock);
    EXPECT_EQ("A1\r", ask(sock, "Q1\r", 3));

    const long cpu_before = uartsim::thread_cpu_ms(child_.pid(), "uart_task");
    ASSERT_GE(cpu_before, 0);
    auto t0 = Clock::now();
    EXPECT_EQ("PAR", ask(sock, "Q2\r", 8, 3000000));  // waits of over 3 s were left
    EXPECT_LT(ms_since(t0), 1500);
    EXPECT_TRUE(dev_.gone());
    t0 = Clock::now();
    EXPECT_EQ("", ask(sock, "Q1\r", 3));  // away: the write fails, the reply is empty
    EXPECT_LT(ms_since(t0), 2000);         // within the request's first wait
    std::this_thread::sleep_for(1s);
    EXPECT_LT(uartsim::thread_cpu_ms(child_.pid(), "uart_task") - cpu_before, 250);

    uartsim::PtyDevice back;
    back.on({"Q1\r", "B1\r"});
    ASSERT_EQ("", db->exec("UPDATE c_uart SET dev_name='" + back.path() + "' WHERE com_num=1"));
    ASSERT_EQ(0, msg_init(false));
    auto deadline = Clock::now() + 10s;
    while (log_text().find("com param reconfig, index: 0") == std::string::npos && Clock::now() < deadline) {
        msg_send_notify(CTRL_CMD_UART_CONF, 0, 1, 0, 0, "", "", 0);
        std::this_thread::sleep_for(200ms);
    }
    msg_release();
    ASSERT_TRUE(wait_log("uart config reset com-1", 1s)) << log_text();
    ASSERT_TRUE(wait_log("com param reconfig, index: 0", 1s)) << log_text();
    EXPECT_EQ("B1\r", ask(sock, "Q1\r", 3));
    EXPECT_EQ("Q1\r", back.received());
    mq_close(sock);
}

}  // namespace
