// Port workers end to end: requests over the bus (service 29), a simulated device on a
// pseudo-terminal, counters, refusals, restarts and reconfiguration.
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "uart_fixture.h"
#include "uartsim.h"

// The watchdog table is not under test here: registrations and heart-beats are recorded
// (the real registration also samples the CPU for seconds). Slot ids start at 1. The
// workers run until the process ends, so the record is never destroyed.
namespace {
struct WD_RECORD_ST {
    std::mutex lock;
    std::vector<std::pair<std::string, int>> registered;
    std::map<int, std::chrono::steady_clock::time_point> last_beat;
    std::atomic<int> active{0};
};
WD_RECORD_ST &wd() {
    static WD_RECORD_ST *record = new WD_RECORD_ST;
    return *record;
}
}  // namespace
extern "C" int daemon_proc_register(const char *name, int period_s) {
    std::lock_guard<std::mutex> g(wd().lock);
    wd().registered.emplace_back(name, period_s);
    int id = (int)wd().registered.size();
    wd().last_beat[id] = std::chrono::steady_clock::now();
    return id;
}
extern "C" int daemon_proc_active(int id, int) {
    std::lock_guard<std::mutex> g(wd().lock);
    wd().last_beat[id] = std::chrono::steady_clock::now();
    return ++wd().active, 0;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using uarttest::make_param;

class Worker : public uarttest::UnitFixture {
protected:
    uartsim::PtyDevice dev_;
    std::map<int, void *> req_socks_;  // request socket of each started slot
    int slot_ = 0;

    void TearDown() override {
        for (auto &s : req_socks_) mq_close(s.second);
    }
    // Configures the ports (slot, parameters) and starts the workers; waits until each
    // port is open and its worker serves, unless `wait_open` is false.
    void start_ports(const std::vector<std::pair<int, COM_PARAM_ST>> &ports, bool wait_open = true) {
        for (const auto &sp : ports) {
            g_stUART.com[sp.first] = sp.second;
            ASSERT_EQ(0, set_uart_com_param(&sp.second, sp.first));
        }
        g_stUART.comNum = (uint32_t)ports.size();
        uart_workers_start();
        auto deadline = Clock::now() + 5s + 2s * (long)ports.size();
        for (const auto &sp : ports) {
            const int slot = sp.first;
            req_socks_[slot] = mq_create(MQ_KIND_REQ, MSG_SVC_UART, slot, 20000, 2000);
            ASSERT_NE(nullptr, req_socks_[slot]);
            while (wait_open && !has_prefix(QX_LOG_INFO, "uart " + std::to_string(slot) + " init successed") &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            // The worker binds its reply socket just after that line; timed requests start
            // once it is there, not on a reconnect of the request socket.
            const std::string endpoint =
                root_ / ("bus/svc_" + std::to_string(MSG_SVC_UART) + "_" + std::to_string(slot));
            while (wait_open && !qxtest::file_exists(endpoint) && Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
        }
    }
    // One port on the simulated device.
    void start(COM_PARAM_ST p, int slot = 0, bool wait_open = true) {
        slot_ = slot;
        start_ports({{slot, p}}, wait_open);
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
    // One request, one reply (on the port of `slot`, default the one started last); the
    // reply's length on the bus goes to *bus_len.
    DEVICE_MSG_RECV_ST ask(const void *data, int size, int *bus_len = nullptr, int slot = -1) {
        DEVICE_MSG_RECV_ST reply;
        memset(&reply, 0xcc, sizeof reply);
        void *sock = req_socks_.at(slot < 0 ? slot_ : slot);
        EXPECT_EQ(size, mq_send(sock, data, size, 0));
        std::vector<char> buf(2 * sizeof reply);
        int n = mq_recv(sock, buf.data(), (int)buf.size(), 0);
        if (bus_len) *bus_len = n;
        EXPECT_EQ((int)sizeof reply, n);
        if (n == (int)sizeof reply) memcpy(&reply, buf.data(), sizeof reply);
        return reply;
    }
    DEVICE_MSG_RECV_ST ask(const DEVICE_MSG_SEND_ST &r, int slot = -1) { return ask(&r, sizeof r, nullptr, slot); }
    // The received bytes; a length beyond the buffer (a reply that never came is filled
    // with 0xcc) is cut to it.
    static std::string data_of(const DEVICE_MSG_RECV_ST &r) {
        return std::string((const char *)r.ucRecvData, std::min<size_t>(r.uiRecvDataLen, sizeof r.ucRecvData));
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
    // The longest time in ms between two heart-beats of the worker of `slot` while
    // `exchange` runs.
    static long max_beat_gap_ms(int slot, const std::function<void()> &exchange) {
        const std::string name = "t_Uart" + std::to_string(slot);
        int id = 0;
        {
            std::lock_guard<std::mutex> g(wd().lock);
            for (size_t i = 0; i < wd().registered.size(); ++i)
                if (wd().registered[i].first == name) id = (int)i + 1;
        }
        EXPECT_NE(0, id) << name << " not registered";
        std::atomic<bool> done{false};
        Clock::duration worst{0};
        std::thread watch([&] {
            while (!done) {
                {
                    std::lock_guard<std::mutex> g(wd().lock);
                    worst = std::max(worst, Clock::now() - wd().last_beat[id]);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
        exchange();
        done = true;
        watch.join();
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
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

    std::lock_guard<std::mutex> g(wd().lock);
    EXPECT_NE(wd().registered.end(),
              std::find(wd().registered.begin(), wd().registered.end(), std::make_pair(std::string("t_Uart0"), 60)));
    EXPECT_GT(wd().active.load(), 0);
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
    // The reply may overtake the simulator's read of what was written.
    EXPECT_TRUE(dev_.wait_received(3, 2s));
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
    EXPECT_TRUE(wait_log(QX_LOG_DEBUG, "com 1, send 1040", 2s));
}

TEST_F(Worker, DeviceNotOpenableEndsTheWorker) {
    start(make_param(1, root_ / "no-tty"), 0, false);
    EXPECT_TRUE(wait_log(QX_LOG_INFO, "uart thread 0 will exit for uart init failed.\n", 5s));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "proccess uart pid = " + std::to_string(getpid()) + " \n"));
}

// A supervisor with a short period: a worker whose heart-beats lie further apart than
// this while it waits on its port would have its slot time out and the process killed.
constexpr long kShortWatchdogPeriodMs = 2500;

TEST_F(Worker, LongWaitsOnThePortKeepTheSlotAlive) {
    // The answer's first half comes after 4 s, within the request's own first wait; the
    // second 4 s later, within its chunk wait.
    uartsim::Rule slow{"SLOW", "LATE"};
    slow.delay = 4000ms;
    slow.chunk = 2;
    slow.gap = 4000ms;
    dev_.on(slow);
    uartsim::PtyDevice other;
    other.on({"FAST", "DONE"});
    start_ports({{0, make_param(1, dev_.path(), 0)}, {1, make_param(2, other.path())}});
    slot_ = 0;
    DEVICE_MSG_SEND_ST req = request("SLOW", 4);
    req.uiRecvTimeoutUs = 6000000;
    req.uiCharTimeoutUs = 6000000;
    DEVICE_MSG_RECV_ST r;
    std::string other_answer;
    Clock::time_point other_done, slow_done;
    long gap_ms = max_beat_gap_ms(0, [&] {
        std::thread side([&] {
            std::this_thread::sleep_for(1s);
            other_answer = data_of(ask(request("FAST", 4), 1));
            other_done = Clock::now();
        });
        r = ask(req);
        slow_done = Clock::now();
        side.join();
    });
    EXPECT_EQ("LATE", data_of(r));
    EXPECT_LT(gap_ms, kShortWatchdogPeriodMs);
    // Another port is served meanwhile.
    EXPECT_EQ("DONE", other_answer);
    EXPECT_LT(other_done, slow_done);

    // A long frame paced byte by byte at 1200 baud (200 x 24 ms).
    DEVICE_MSG_SEND_ST frame = request(std::string(200, 'P'), -1);
    gap_ms = max_beat_gap_ms(0, [&] { EXPECT_EQ(0, ask(frame).uiRecvDataLen); });
    EXPECT_LT(gap_ms, kShortWatchdogPeriodMs);
    EXPECT_TRUE(dev_.wait_received(4 + 200, 2s));
}

// The hex-only dump lines of a frame, as written after a write error (for a frame whose
// length is not a multiple of 16, which would end with a blank line).
std::vector<std::string> hex_dump_lines(const std::string &frame) {
    std::vector<std::string> lines;
    for (size_t off = 0; off < frame.size(); off += 16) {
        char text[8];
        snprintf(text, sizeof text, "[%4.4d]", (int)off);
        std::string line = text;
        for (size_t i = off; i < off + 16; ++i) {
            snprintf(text, sizeof text, " %2.2x", i < frame.size() ? (unsigned char)frame[i] : 0u);
            line += i < frame.size() ? text : "   ";
        }
        lines.push_back(line);
    }
    return lines;
}

// The device goes away in the middle of a frame and another one takes its path: the
// worker logs the write error with a hex dump, restarts the port, waits 1 s and writes the
// whole frame once more, now to the new device.
TEST_F(Worker, WriteErrorRestartsThePortPausesAndWritesOnceMore) {
    qxtest::TempDir dir("/tmp");  // a port's device path has 31 characters at most
    const std::string link = dir / "line";
    ASSERT_LE(link.size(), 31u);
    ASSERT_EQ(0, symlink(dev_.path().c_str(), link.c_str()));
    uartsim::PtyDevice replacement;
    replacement.on({"END!", "OK"});
    start(make_param(1, link, 0));  // 1200 baud: 24 ms between the bytes of a long frame
    const std::string frame = std::string(96, 'F') + "END!";

    DEVICE_MSG_RECV_ST r;
    std::thread asker([&] { r = ask(request(frame, 2)); });
    struct JoinAtEnd {
        std::thread &t;
        ~JoinAtEnd() {
            if (t.joinable()) t.join();
        }
    } join_at_end{asker};
    ASSERT_TRUE(dev_.wait_received(10, 5s));
    ASSERT_EQ(0, symlink(replacement.path().c_str(), (link + ".new").c_str()));
    ASSERT_EQ(0, rename((link + ".new").c_str(), link.c_str()));
    auto gone = Clock::now();
    dev_.hang_up();
    ASSERT_TRUE(replacement.wait_received(1, 10s));
    long silent_ms = ms_since(gone);
    asker.join();

    expect_header(r);
    EXPECT_EQ("OK", data_of(r));
    EXPECT_EQ(frame, replacement.received());  // the whole frame, once
    EXPECT_LT(dev_.received().size(), frame.size());
    EXPECT_GE(silent_ms, 1000);
    EXPECT_EQ(1u, count_msgs(QX_LOG_ERROR, "uart write err, restart com 1, dev 5.1"));
    EXPECT_EQ(2u, count_prefix(QX_LOG_INFO, "uart 0 init successed"));  // start and the restart
    // The dump comes whatever the debug switch, and without the characters.
    for (const std::string &line : hex_dump_lines(frame)) EXPECT_EQ(1u, count_msgs(QX_LOG_DEBUG, line)) << line;
    EXPECT_FALSE(has_prefix(QX_LOG_DEBUG, hex_dump_lines(frame)[0] + "   "));
}

// The device is gone for good: both writes fail, the empty reply follows the 1 s pause of
// the rewrite, and the next request is served without the port's pause in between.
TEST_F(Worker, WriteErrorTwiceAnswersEmptyWithoutThePortPause) {
    COM_PARAM_ST p = make_param(1, dev_.path(), 0);
    p.interval = 1000;  // pause after a transaction: 1.08 s
    start(p);
    dev_.hang_up();
    auto t0 = Clock::now();
    DEVICE_MSG_RECV_ST r = ask(request("PING", 4));
    EXPECT_GE(ms_since(t0), 1000);
    expect_header(r);
    EXPECT_EQ(0, r.uiRecvDataLen);
    t0 = Clock::now();
    r = ask(request("", -1));
    EXPECT_LT(ms_since(t0), 800);
    expect_header(r);

    EXPECT_EQ(1u, count_msgs(QX_LOG_ERROR, "uart write err, restart com 1, dev 5.1"));
    // The failed discard before the write and the write error each restart the port.
    EXPECT_EQ(2u, count_msgs(QX_LOG_INFO, "uart init failed 0"));
    EXPECT_EQ((std::vector<std::string>{"[0000] 50 49 4e 47" + std::string(12 * 3, ' ')}), hex_dump_lines("PING"));
    EXPECT_EQ(1u, count_msgs(QX_LOG_DEBUG, hex_dump_lines("PING")[0]));
}

// The configured device path is a link to the device, so that a test can make the device
// come back as another pseudo-terminal at the same path.
class DeviceLink {
public:
    explicit DeviceLink(const uartsim::PtyDevice &dev) {
        EXPECT_LE(path_.size(), 31u);  // a port's device path has 31 characters at most
        EXPECT_EQ(0, symlink(dev.path().c_str(), path_.c_str()));
    }
    const std::string &path() const { return path_; }
    void point_at(const uartsim::PtyDevice &dev) {
        ASSERT_EQ(0, symlink(dev.path().c_str(), (path_ + ".new").c_str()));
        ASSERT_EQ(0, rename((path_ + ".new").c_str(), path_.c_str()));
    }

private:
    qxtest::TempDir dir_{"/tmp"};
    std::string path_ = dir_ / "line";
};

// The device goes away in the middle of its answer (its side of the line closes, as an
// unplugged USB adapter does). The request gets what came before at once, the worker
// goes on with its passes without spinning, a request while the device is away gets its
// empty reply within its wait, and the port serves again once the device is back.
TEST_F(Worker, HangUpMidReplyAnswersAtOnceAndThePortServesAgain) {
    DeviceLink link(dev_);
    dev_.on({"Q1", "A1"});
    uartsim::Rule going{"Q2", "PARTIAL", 0ms, 3, 200ms};
    going.hang_up_after = 3;
    dev_.on(going);
    start(make_param(1, link.path()));
    EXPECT_EQ("A1", data_of(ask(request("Q1", 2))));

    const long cpu_before = uartsim::thread_cpu_ms(getpid(), "uart_task");
    ASSERT_GE(cpu_before, 0);
    DEVICE_MSG_SEND_ST req = request("Q2", 7);
    req.uiRecvTimeoutUs = 3000000;  // the waits left when the device goes are over 3 s
    req.uiCharTimeoutUs = 3000000;
    auto t0 = Clock::now();
    DEVICE_MSG_RECV_ST r = ask(req);
    EXPECT_LT(ms_since(t0), 1500);  // the device went 200 ms after its first bytes
    expect_header(r);
    EXPECT_EQ("PAR", data_of(r));
    EXPECT_TRUE(dev_.gone());

    // The worker reaches its next pass: a reconfiguration is followed (the restart finds
    // no device), and the worker sleeps meanwhile.
    ASSERT_EQ(0, uart_config_set_reset_flag(0));
    EXPECT_TRUE(qxtest::wait_until([] { return uart_config_get_reset_flag(0) == 0; }, 3000));
    EXPECT_TRUE(wait_log(QX_LOG_INFO, "com param reconfig, index: 0 \n", 1s));
    EXPECT_TRUE(wait_log(QX_LOG_INFO, "uart init failed 0", 1s));
    std::this_thread::sleep_for(500ms);
    const long cpu_hung = uartsim::thread_cpu_ms(getpid(), "uart_task") - cpu_before;
    EXPECT_LT(cpu_hung, 250) << "over " << ms_since(t0) << " ms";

    // The device is away: the request fails its write and is answered empty within its
    // first wait (2 s).
    t0 = Clock::now();
    r = ask(request("Q1", 2));
    EXPECT_LT(ms_since(t0), 2000);
    expect_header(r);
    EXPECT_EQ(0, r.uiRecvDataLen);

    // The device is back: the port is opened again and serves.
    uartsim::PtyDevice back;
    back.on({"Q1", "B1"});
    link.point_at(back);
    EXPECT_EQ("B1", data_of(ask(request("Q1", 2))));
    EXPECT_EQ("B1", data_of(ask(request("Q1", 2))));
}

// A port that is only listened on has no write to fail: a line found hung up or a port
// left closed is opened again before the listen.
TEST_F(Worker, ListenOnlyPortReopensAfterAHangUp) {
    DeviceLink link(dev_);
    start(make_param(1, link.path()));
    DEVICE_MSG_SEND_ST listen = request("", 0);
    listen.uiRecvTimeoutUs = 3000000;
    listen.uiCharTimeoutUs = 3000000;
    std::thread device([&] {
        std::this_thread::sleep_for(200ms);
        dev_.send("HEL");
        std::this_thread::sleep_for(200ms);
        dev_.hang_up();
    });
    auto t0 = Clock::now();
    DEVICE_MSG_RECV_ST r = ask(listen);
    device.join();
    EXPECT_LT(ms_since(t0), 1500);
    EXPECT_EQ("HEL", data_of(r));

    // Away: an empty reply at once.
    const long cpu_before = uartsim::thread_cpu_ms(getpid(), "uart_task");
    ASSERT_GE(cpu_before, 0);
    t0 = Clock::now();
    EXPECT_EQ(0, ask(listen).uiRecvDataLen);
    EXPECT_LT(ms_since(t0), 1000);
    EXPECT_EQ(0, ask(listen).uiRecvDataLen);
    EXPECT_LT(uartsim::thread_cpu_ms(getpid(), "uart_task") - cpu_before, 250);

    uartsim::PtyDevice back;
    link.point_at(back);
    std::thread talker([&] {
        std::this_thread::sleep_for(300ms);
        back.send("BACK");
    });
    listen.uiCharTimeoutUs = 0;
    r = ask(listen);
    talker.join();
    EXPECT_EQ("BACK", data_of(r));
}

// After a read with bytes sent, ports 1 to 10 discard what is left on the line; ports 11
// to 20 leave it for the next request that only listens.
TEST_F(Worker, LeftoverBytesAreDiscardedAfterAReadOnPortsOneToTenOnly) {
    const struct {
        int slot;
        const char *leftover;
    } cases[] = {{0, ""}, {9, ""}, {10, "LATE"}, {19, "LATE"}};
    std::vector<std::unique_ptr<uartsim::PtyDevice>> devices;
    std::vector<std::pair<int, COM_PARAM_ST>> ports;
    for (const auto &c : cases) {
        devices.emplace_back(new uartsim::PtyDevice);
        devices.back()->on({"Q", "ABLATE"});  // one write: the rest is on the line when the read ends
        ports.emplace_back(c.slot, make_param(c.slot + 1, devices.back()->path()));
    }
    start_ports(ports);
    for (const auto &c : cases) {
        EXPECT_EQ("AB", data_of(ask(request("Q", 2), c.slot))) << c.slot;
        DEVICE_MSG_SEND_ST listen = request("", 0);
        listen.uiRecvTimeoutUs = 500000 - 1000 * 5;  // first wait 0.5 s
        EXPECT_EQ(c.leftover, data_of(ask(listen, c.slot))) << c.slot;
    }
}

}  // namespace
