// Port workers end to end: requests over the bus (service 29), a simulated device on a
// pseudo-terminal, counters, refusals, restarts and reconfiguration.
#include <termios.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "uart_fixture.h"
#include "uartsim.h"

// The watchdog table is not under test here: registrations are recorded (the real
// registration also samples the CPU for seconds).
namespace {
std::mutex g_wdLock;
std::vector<std::pair<std::string, int>> g_wdRegistered;
std::atomic<int> g_wdActive{0};
}  // namespace
extern "C" int daemon_proc_register(const char *name, int period_s) {
    std::lock_guard<std::mutex> g(g_wdLock);
    g_wdRegistered.emplace_back(name, period_s);
    return (int)g_wdRegistered.size();
}
extern "C" int daemon_proc_active(int, int) { return ++g_wdActive, 0; }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using uarttest::make_param;

class Worker : public uarttest::UnitFixture {
protected:
    uartsim::PtyDevice dev_;
    void *req_sock_ = nullptr;
    int slot_ = 0;

    void TearDown() override {
        if (req_sock_) mq_close(req_sock_);
    }
    // Configures one port on the simulated device and starts the workers.
    void start(COM_PARAM_ST p, int slot = 0, bool wait_open = true) {
        slot_ = slot;
        g_stUART.com[slot] = p;
        g_stUART.comNum = 1;
        ASSERT_EQ(0, set_uart_com_param(&p, slot));
        uart_workers_start();
        req_sock_ = mq_create(MQ_KIND_REQ, MSG_SVC_UART, slot, 10000, 2000);
        ASSERT_NE(nullptr, req_sock_);
        auto deadline = Clock::now() + 5s;
        while (wait_open && !has_prefix(QX_LOG_INFO, "uart " + std::to_string(slot) + " init successed") &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // The worker binds its reply socket just after that line; timed requests start
        // once it is there, not on a reconnect of the request socket.
        const std::string endpoint = root_ / ("bus/svc_" + std::to_string(MSG_SVC_UART) + "_" + std::to_string(slot));
        while (wait_open && !qxtest::file_exists(endpoint) && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    void start_default(int bandrate = 3) { start(make_param(1, dev_.path(), bandrate)); }

    static DEVICE_MSG_SEND_ST request(const std::string &frame, int expect, uint16_t type = 5, uint16_t index = 1) {
        DEVICE_MSG_SEND_ST r;
        memset(&r, 0, sizeof r);
        r.lSrcId = 77;
        r.uiDevId = 0xA1B2C3D4;
        r.usDevType = type;
        r.usDevIndex = index;
        memcpy(r.ucSendData, frame.data(), frame.size());
        r.SendDataLen = (int32_t)frame.size();
        r.sExpectLen = (int16_t)expect;
        return r;
    }
    // One request, one reply; the reply's length on the bus goes to *bus_len.
    DEVICE_MSG_RECV_ST ask(const void *data, int size, int *bus_len = nullptr) {
        DEVICE_MSG_RECV_ST reply;
        memset(&reply, 0xcc, sizeof reply);
        EXPECT_EQ(size, mq_send(req_sock_, data, size, 0));
        std::vector<char> buf(2 * sizeof reply);
        int n = mq_recv(req_sock_, buf.data(), (int)buf.size(), 0);
        if (bus_len) *bus_len = n;
        EXPECT_EQ((int)sizeof reply, n);
        if (n == (int)sizeof reply) memcpy(&reply, buf.data(), sizeof reply);
        return reply;
    }
    DEVICE_MSG_RECV_ST ask(const DEVICE_MSG_SEND_ST &r) { return ask(&r, sizeof r); }
    static std::string data_of(const DEVICE_MSG_RECV_ST &r) {
        return std::string((const char *)r.ucRecvData, r.uiRecvDataLen);
    }
    static void expect_header(const DEVICE_MSG_RECV_ST &r, uint16_t type = 5, uint16_t index = 1) {
        EXPECT_EQ(258u, r.uiMsgType);
        EXPECT_EQ(0xA1B2C3D4u, r.uiDevId);
        EXPECT_EQ(type, r.usDevType);
        EXPECT_EQ(index, r.usDevIndex);
        EXPECT_EQ(0, r.ucPad[0]);
        EXPECT_EQ(0, r.ucPad[1]);
        for (int i = r.uiRecvDataLen; i < DEVICE_MSG_RECV_DATA_MAX; ++i)
            if (r.ucRecvData[i] != 0) {
                ADD_FAILURE() << "byte " << i << " after the data is not zero";
                break;
            }
    }
    static long ms_since(Clock::time_point t0) {
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
    size_t count_prefix(int level, const std::string &prefix) const {
        size_t n = 0;
        for (const auto &r : log_.records())
            if (r.level == level && r.msg.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
};

TEST_F(Worker, RoundTripWithCountersAndIdentity) {
    std::string answer(21, '\0');
    for (int i = 0; i < 21; ++i) answer[i] = (char)(0x80 + i);
    dev_.on({std::string("\x01\x03\x00\x00\x00\x08\x44\x0c", 8), answer});
    start_default();
    auto req = request(std::string("\x01\x03\x00\x00\x00\x08\x44\x0c", 8), 21);
    auto t0 = Clock::now();
    DEVICE_MSG_RECV_ST r = ask(req);
    EXPECT_LT(ms_since(t0), 1000);  // well below the 2 s first wait
    expect_header(r);
    EXPECT_EQ(21, r.uiRecvDataLen);
    EXPECT_EQ(answer, data_of(r));
    EXPECT_EQ(std::string("\x01\x03\x00\x00\x00\x08\x44\x0c", 8), dev_.received());
    EXPECT_EQ(-1, cache_get("stat:mq:uart.77"));
    EXPECT_EQ(1, cache_get("stat:mq:uart.77.recv"));
    r = ask(req);
    EXPECT_EQ(answer, data_of(r));
    EXPECT_EQ(-2, cache_get("stat:mq:uart.77"));
    EXPECT_EQ(2, cache_get("stat:mq:uart.77.recv"));

    std::lock_guard<std::mutex> g(g_wdLock);
    EXPECT_NE(g_wdRegistered.end(),
              std::find(g_wdRegistered.begin(), g_wdRegistered.end(), std::make_pair(std::string("t_Uart0"), 60)));
    EXPECT_GT(g_wdActive.load(), 0);
}

TEST_F(Worker, BridgedPortAnswersEmpty) {
    COM_PARAM_ST p = make_param(1, dev_.path());
    p.is_pass = 1;
    dev_.on({"Q", "never"});
    start(p);
    DEVICE_MSG_RECV_ST r = ask(request("Q", 5));
    expect_header(r);
    EXPECT_EQ(0, r.uiRecvDataLen);
    EXPECT_EQ("", dev_.received());
    EXPECT_EQ(1, cache_get("stat:mq:uart.77.recv"));
}

TEST_F(Worker, NoReplyExpectedWritesAndAnswersAtOnce) {
    dev_.on({"CMD", "late answer"});
    start_default();
    auto t0 = Clock::now();
    DEVICE_MSG_RECV_ST r = ask(request("CMD", -1));
    EXPECT_LT(ms_since(t0), 1000);  // no read wait at all
    expect_header(r);
    EXPECT_EQ(0, r.uiRecvDataLen);
    EXPECT_EQ("CMD", dev_.received());
}

TEST_F(Worker, ListenOnlyReadsWhatArrives) {
    start_default();
    std::thread talker([&] {
        std::this_thread::sleep_for(300ms);
        dev_.send("unasked");
    });
    DEVICE_MSG_RECV_ST r = ask(request("", 0));
    talker.join();
    EXPECT_EQ("unasked", data_of(r));
    EXPECT_EQ("", dev_.received());
}

TEST_F(Worker, LengthsBeyondTheBuffers) {
    dev_.on({"END!", std::string(1500, 'R')});
    start_default(7);  // 115200: 63 us between the paced bytes
    DEVICE_MSG_SEND_ST req = request("", 2000);
    memset(req.ucSendData, 'S', sizeof req.ucSendData);
    memcpy(req.ucSendData + sizeof req.ucSendData - 4, "END!", 4);
    req.SendDataLen = 100000;  // more than the record carries
    req.uiCharTimeoutUs = 200000;
    DEVICE_MSG_RECV_ST r = ask(req);
    EXPECT_EQ(1024, r.uiRecvDataLen);
    EXPECT_EQ(std::string(1024, 'R'), data_of(r));
    ASSERT_TRUE(dev_.wait_received(4096, 2s));
    EXPECT_EQ(4096u, dev_.received().size());

    // A message longer than the request record is cut to it and served.
    std::vector<char> big(sizeof(DEVICE_MSG_SEND_ST) + 5000, 0);
    DEVICE_MSG_SEND_ST small = request("HI", -1);
    memcpy(big.data(), &small, sizeof small);
    int bus_len = 0;
    r = ask(big.data(), (int)big.size(), &bus_len);
    EXPECT_EQ(0, r.uiRecvDataLen);
    expect_header(r);
    ASSERT_TRUE(dev_.wait_received(4098, 2s));
    // A message shorter than the record: the rest is zero (listen only, no length).
    DEVICE_MSG_SEND_ST head = request("", 0);
    head.uiRecvTimeoutUs = 500000;
    std::vector<char> shortmsg((const char *)&head, (const char *)&head + offsetof(DEVICE_MSG_SEND_ST, ucSendData));
    r = ask(shortmsg.data(), (int)shortmsg.size());
    expect_header(r);
    EXPECT_EQ(0, r.uiRecvDataLen);
    EXPECT_EQ(4098u, dev_.received().size());
}

TEST_F(Worker, FourGModemReservesPortOneForItsDeviceType) {
    ASSERT_EQ(0, mdbif_set_int(APPSVC_4G_KEY, 1));
    dev_.on({"AT", "OK"});
    start_default();
    auto t0 = Clock::now();
    DEVICE_MSG_RECV_ST r = ask(request("AT", 2, 5, 1));
    EXPECT_LT(ms_since(t0), 1000);  // refused without touching the line
    expect_header(r, 5, 1);
    EXPECT_EQ(0, r.uiRecvDataLen);
    EXPECT_EQ("", dev_.received());
    r = ask(request("AT", 2, 17, 3));
    expect_header(r, 17, 3);
    EXPECT_EQ("OK", data_of(r));
}

TEST_F(Worker, SilentDeviceRestartsThePortOnce) {
    size_t rule = dev_.on({"PING", "PONG"});
    start_default();
    DEVICE_MSG_SEND_ST req = request("PING", 4);
    req.uiRecvTimeoutUs = 500000 - 1000 * (4 + 4 + 5);  // first wait exactly 0.5 s
    EXPECT_EQ("PONG", data_of(ask(req)));
    dev_.set_remaining(rule, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, ask(req).uiRecvDataLen);
    EXPECT_EQ(1u, count_msgs(QX_LOG_ERROR, "uart read err, restart comd 1, dev 5.1"));
    EXPECT_EQ(2u, count_prefix(QX_LOG_INFO, "uart 0 init successed"));  // start and one restart
    // The port works after the restart.
    dev_.set_remaining(rule, -1);
    EXPECT_EQ("PONG", data_of(ask(req)));
}

TEST_F(Worker, ResetFlagAndResetRequestReopenThePort) {
    dev_.on({"A", "B"});
    start_default(3);
    EXPECT_EQ("B", data_of(ask(request("A", 1))));
    COM_PARAM_ST faster = make_param(1, dev_.path(), 7);
    faster.interval = 20;
    ASSERT_EQ(0, set_uart_com_param(&faster, 0));
    ASSERT_EQ(0, uart_config_set_reset_flag(0));
    // The worker looks at the flag once per pass; a pass ends at the latest when its
    // receive times out.
    auto deadline = Clock::now() + 5s;
    while (uart_config_get_reset_flag(0) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ("B", data_of(ask(request("A", 1))));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "com param reconfig, index: 0 \n"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "com 0, interval 630, 20000"));
    EXPECT_EQ(0, uart_config_get_reset_flag(0));
    struct termios t;
    ASSERT_EQ(0, tcgetattr(dev_.line_fd(), &t));
    EXPECT_EQ(B115200, cfgetospeed(&t));

    size_t before = count_prefix(QX_LOG_INFO, "uart 0 init successed");
    DEVICE_MSG_SEND_ST req = request("A", 1);
    req.iResetPort = 1;
    EXPECT_EQ("B", data_of(ask(req)));
    EXPECT_EQ(before + 1, count_prefix(QX_LOG_INFO, "uart 0 init successed"));
}

TEST_F(Worker, DebugSwitchLogsTheTransaction) {
    ASSERT_EQ(0, mdbif_set_int("debug:uart:1.0", 1));
    dev_.on({"HELLO", "WORLD!"});
    start_default();
    DEVICE_MSG_RECV_ST r = ask(request("HELLO", 5));
    EXPECT_EQ("WORLD", data_of(r));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "com 1 send 5 bytes, desire recv 5 bytes"));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "com 1, recv 5"));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "[0000] 48 45 4c 4c 4f" + std::string(33, ' ') + "   HELLO"));
    EXPECT_TRUE(has_prefix(QX_LOG_DEBUG, "com 1, ret 4132, SendDataLen 5 uiDevId:-1582119980,5.1"));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "com 1, send 1040"));
}

TEST_F(Worker, DeviceNotOpenableEndsTheWorker) {
    start(make_param(1, root_ / "no-tty"), 0, false);
    auto deadline = Clock::now() + 5s;
    while (!log_.has(QX_LOG_INFO, "uart thread 0 will exit for uart init failed.\n") && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "uart thread 0 will exit for uart init failed.\n"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "proccess uart pid = " + std::to_string(getpid()) + " \n"));
}

}  // namespace
