// Port set-up, restart, frame writes and answer reads on a simulated device.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "uart_fixture.h"
#include "uartsim.h"

// Pseudo-terminals keep 8 data bits and no parity whatever is asked, so the line format
// is checked on what the port set-up asks the terminal for.
namespace {
struct termios g_lastSet;
int g_lastSetFd = -1;
}  // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios *t) {
    using Fn = int (*)(int, int, const struct termios *);
    static Fn real = (Fn)dlsym(RTLD_NEXT, "tcsetattr");
    if (t) {
        g_lastSet = *t;
        g_lastSetFd = fd;
    }
    return real(fd, action, t);
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using uarttest::make_param;

class Port : public uarttest::UnitFixture {
protected:
    uartsim::PtyDevice dev_;
    static constexpr int kSlot = 4;

    void TearDown() override {
        if (uart_fd[kSlot] >= 0) close(uart_fd[kSlot]);
        uart_fd[kSlot] = -1;
    }
    // The port's parameters in the cache and the worker's copy, then opened.
    int open_port(COM_PARAM_ST p) {
        EXPECT_EQ(0, set_uart_com_param(&p, kSlot));
        uart_param_t[kSlot] = p;
        return uart_init(kSlot);
    }
    struct termios line() {
        struct termios t;
        memset(&t, 0, sizeof t);
        EXPECT_EQ(0, tcgetattr(dev_.line_fd(), &t));
        return t;
    }
    static long ms_since(Clock::time_point t0) {
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
};

struct LineCase {
    int bandrate, databits, stopbits, parity;
    speed_t speed;
    tcflag_t size;
    int parenb, parodd, cmspar, cstopb;  // 1 set, 0 clear, -1 left as it was
};

TEST_F(Port, LineFormatTable) {
    const LineCase cases[] = {
        {3, 8, 1, 0, B9600, CS8, 0, -1, -1, 0},
        {0, 7, 2, 1, B1200, CS7, 1, 1, -1, 1},
        {7, 8, 1, 2, B115200, CS8, 1, 0, -1, 0},
        {5, 7, 1, 3, B38400, CS8, 1, -1, 1, 0},   // space: 8 data bits
        {6, 5, 1, 4, B57600, CS8, 1, 1, 1, 0},    // mark: 8 data bits
        {1, 6, 1, 0, B2400, CS6, 0, -1, -1, 0},
        {2, 5, 2, 0, B4800, CS5, 0, -1, -1, 1},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.bandrate << " parity " << c.parity);
        COM_PARAM_ST p = make_param(kSlot + 1, dev_.path(), c.bandrate);
        p.databits = (uint8_t)c.databits;
        p.stopbits = (uint8_t)c.stopbits;
        p.evenbits = (uint8_t)c.parity;
        g_lastSetFd = -1;
        ASSERT_EQ(0, open_port(p));
        struct termios actual = line();
        EXPECT_EQ(c.speed, cfgetospeed(&actual));
        EXPECT_EQ(c.speed, cfgetispeed(&actual));
        ASSERT_EQ(uart_fd[kSlot], g_lastSetFd);
        const struct termios &t = g_lastSet;
        EXPECT_EQ(c.size, t.c_cflag & CSIZE);
        auto check = [&](int want, tcflag_t bit, const char *name) {
            if (want >= 0) {
                EXPECT_EQ(want == 1, (t.c_cflag & bit) != 0) << name;
            }
        };
        check(c.parenb, PARENB, "PARENB");
        check(c.parodd, PARODD, "PARODD");
        check(c.cmspar, CMSPAR, "CMSPAR");
        check(c.cstopb, CSTOPB, "CSTOPB");
        EXPECT_EQ(c.parity == 1 || c.parity == 2, (t.c_iflag & INPCK) != 0);
        EXPECT_EQ(0, t.c_cc[VMIN]);
        EXPECT_EQ(0, t.c_cc[VTIME]);
        close(uart_fd[kSlot]);
        uart_fd[kSlot] = -1;
    }
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "index 4, BandRate 38400\n"));
}

TEST_F(Port, RawModeFromACookedLine) {
    struct termios t = line();
    t.c_lflag |= ISIG | ICANON | ECHO | ECHOE;
    t.c_iflag |= IXON | ICRNL | ISTRIP | BRKINT;
    t.c_oflag |= OPOST;
    t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    ASSERT_EQ(0, tcsetattr(dev_.line_fd(), TCSANOW, &t));
    ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path())));
    t = line();
    EXPECT_EQ(0u, t.c_lflag & (ISIG | ICANON | ECHO | ECHOE));
    EXPECT_EQ(0u, t.c_iflag & (IXON | ICRNL | ISTRIP | INPCK | BRKINT));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(0u, t.c_cflag & CRTSCTS);
    EXPECT_EQ((tcflag_t)(CLOCAL | CREAD), t.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(0, t.c_cc[VMIN]);
}

TEST_F(Port, UnsupportedSettingsChangeNothing) {
    // Speed index outside the table: the speed stays as it was.
    ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path(), 1)));
    close(uart_fd[kSlot]);
    ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path(), 9)));
    EXPECT_EQ(B2400, cfgetospeed(&(const struct termios &)line()));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "index 4, BandRate 0\n"));

    struct termios before = line();
    const struct {
        int data, stop, parity;
        const char *msg;
    } bad[] = {{9, 1, 0, "#### Unsupported databits(9) error #### \n"},
               {8, 1, 5, "####Unsupported parity error####\n\n"},
               {8, 3, 0, "####Unsupported stop bits error####\n\n"}};
    for (auto &b : bad) {
        g_lastSetFd = -1;
        EXPECT_EQ(-1, uart_set_parity(uart_fd[kSlot], b.data, b.stop, b.parity));
        EXPECT_EQ(-1, g_lastSetFd);  // nothing applied
        EXPECT_TRUE(log_.has(QX_LOG_INFO, b.msg)) << b.msg;
        struct termios after = line();
        EXPECT_EQ(before.c_cflag, after.c_cflag);
        EXPECT_EQ(before.c_lflag, after.c_lflag);
    }
    for (const auto &r : log_.records())
        if (r.msg.find("Unsupported") != std::string::npos) {
            EXPECT_EQ("uart_set_parity", r.func);
        }
}

TEST_F(Port, OpenFailures) {
    COM_PARAM_ST unused = make_param(0, dev_.path());
    EXPECT_EQ(-1, open_port(unused));
    EXPECT_EQ(-1, uart_fd[kSlot]);
    bool seen = false;
    for (const auto &r : log_.records())
        if (r.level == QX_LOG_ERROR && r.msg == "failed! ret = 0xffffffff" && r.func == "uart_type_config") seen = true;
    EXPECT_TRUE(seen);

    EXPECT_EQ(-1, open_port(make_param(kSlot + 1, root_ / "no-such-tty")));
    EXPECT_EQ(-1, uart_fd[kSlot]);

    COM_PARAM_ST bad_type = make_param(kSlot + 1, dev_.path());
    bad_type.com_type = 2;
    EXPECT_EQ(-1, open_port(bad_type));
    EXPECT_EQ(-1, uart_fd[kSlot]);  // not left open

    // A file that is not a terminal: the line driver cannot be set.
    qxtest::write_file(root_ / "plain", "x");
    EXPECT_EQ(-1, open_port(make_param(kSlot + 1, root_ / "plain")));
    EXPECT_EQ(-1, uart_fd[kSlot]);
}

TEST_F(Port, RestartTakesTheCachedParametersAndRecoversAClosedPort) {
    ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path(), 3)));
    COM_PARAM_ST changed = make_param(kSlot + 1, dev_.path(), 7);
    ASSERT_EQ(0, set_uart_com_param(&changed, kSlot));
    EXPECT_EQ(7, uart_restart(kSlot));
    EXPECT_EQ(B115200, cfgetospeed(&(const struct termios &)line()));
    EXPECT_EQ(7, uart_param_t[kSlot].bandrate_index);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "uart 4 init successed. fd=" + std::to_string(uart_fd[kSlot]) +
                                          ", bandrate,data,stop,parity[115200,8,1,0] \n"));

    // The device path disappears: the restart fails and leaves the port closed.
    COM_PARAM_ST gone = make_param(kSlot + 1, root_ / "gone");
    ASSERT_EQ(0, set_uart_com_param(&gone, kSlot));
    EXPECT_EQ(-1, uart_restart(kSlot));
    EXPECT_EQ(-1, uart_fd[kSlot]);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "uart init failed 4"));
    // Writes fail and reads return nothing on the closed port.
    const uint8_t frame[3] = {1, 2, 3};
    EXPECT_EQ(0, write_datas_tty(kSlot, frame, 3, 0));
    DEVICE_MSG_SEND_ST req{};
    req.sExpectLen = 3;
    uint8_t buf[8];
    EXPECT_EQ(0, read_datas_tty(kSlot, 3, &req, 3, buf, sizeof buf));
    // The path is back: the next restart opens the port again.
    ASSERT_EQ(0, set_uart_com_param(&changed, kSlot));
    EXPECT_EQ(7, uart_restart(kSlot));
    EXPECT_GE(uart_fd[kSlot], 0);
}

// ---- timing ----

TEST(UartTiming, FirstWaitChunkWaitAndLimits) {
    struct {
        int idx, written, expect;
        int32_t recv_timeout;
        int64_t wait;
    } first[] = {
        {3, 8, 21, 0, 2000000},          // 34000 us is below 0.5 s: 2 s
        {0, 8, 21, 0, 816000},           // 24000 x 34, used unchanged
        {3, 8, 21, 465999, 2000000},     // 499999
        {3, 8, 21, 466000, 500000},      // 500000 stays
        {3, 1, 0, 600000, 606000},       // listen only: one byte counted as written
        {9, 8, 21, 0, 816000},           // outside the tables: the slowest row
        {0, 4096, 32767, INT32_MAX, 24000LL * (4096 + 32767 + 5) + INT32_MAX},
    };
    for (auto &c : first)
        EXPECT_EQ(c.wait, uart_first_wait_us(c.idx, c.written, c.expect, c.recv_timeout)) << c.idx << " " << c.recv_timeout;
    EXPECT_EQ(80000u, uart_chunk_wait_us(3, 0));
    EXPECT_EQ(90000u, uart_chunk_wait_us(3, 90000));
    EXPECT_EQ(4000u, uart_chunk_wait_us(5, 0));
    EXPECT_EQ(0xffffffffu, uart_chunk_wait_us(3, 0xffffffffu));  // compared as unsigned
    EXPECT_EQ(600000u, uart_chunk_wait_us(12, 0));
    EXPECT_EQ(256, uart_read_remaining(0));
    EXPECT_EQ(21, uart_read_remaining(21));
    EXPECT_EQ(1024, uart_read_remaining(1024));
    EXPECT_EQ(1024, uart_read_remaining(2000));
    EXPECT_EQ(0, uart_read_remaining(-1));
    EXPECT_EQ(10000, uart_pause_us(3, 0));
    EXPECT_EQ(1000630, uart_pause_us(7, 5000));
    EXPECT_EQ(280000, uart_pause_us(0, 200));
}

TEST_F(Port, ShortFrameInOneWriteLongFramePacedByteByByte) {
    ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path(), 3)));
    EXPECT_EQ(1, write_datas_tty(kSlot, nullptr, 0, 1000));  // nothing to send counts as one
    std::string frame40(40, '\0');
    for (int i = 0; i < 40; ++i) frame40[i] = (char)(i * 7);
    auto t0 = Clock::now();
    EXPECT_EQ(40, write_datas_tty(kSlot, (const uint8_t *)frame40.data(), 40, 1000));
    long paced = ms_since(t0);
    EXPECT_GE(paced, 40);  // 40 writes with 1000 us after each
    ASSERT_TRUE(dev_.wait_received(40, 2s));
    EXPECT_EQ(frame40, dev_.received());

    std::string frame32(32, 'z');
    t0 = Clock::now();
    EXPECT_EQ(32, write_datas_tty(kSlot, (const uint8_t *)frame32.data(), 32, 100000));  // the pace is not used
    EXPECT_LT(ms_since(t0), 1000);  // paced, it would take 3.2 s
    ASSERT_TRUE(dev_.wait_received(72, 2s));
}

class Read : public Port {
protected:
    DEVICE_MSG_SEND_ST req_{};
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(DEVICE_MSG_RECV_DATA_MAX);
    void SetUp() override {
        Port::SetUp();
        ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path(), 3)));
    }
    int read_after(const std::string &request, int expect) {
        req_.sExpectLen = (int16_t)expect;
        memcpy(req_.ucSendData, request.data(), request.size());
        req_.SendDataLen = (int32_t)request.size();
        int w = write_datas_tty(kSlot, req_.ucSendData, req_.SendDataLen, 1000);
        return read_datas_tty(kSlot, 3, &req_, w, buf_.data(), (int)buf_.size());
    }
};

TEST_F(Read, ExactLengthEndsAtOnce) {
    std::string answer(21, '\0');
    for (int i = 0; i < 21; ++i) answer[i] = (char)(0xf0 ^ i);
    // The device goes on sending for 2 s after the answer, never silent for the chunk
    // wait (80 ms) unless the host holds it up: a read that waited for silence would take
    // the rest, or the 2 s. The answer comes in one piece, so that no pause inside it can
    // end the read early on a loaded host.
    const std::string rest(21 * 100, 'x');
    dev_.on({"QRY", answer + rest, 0ms, 21, 20ms});
    auto t0 = Clock::now();
    ASSERT_EQ(21, read_after("QRY", 21));
    EXPECT_LT(ms_since(t0), 1000);
    EXPECT_EQ(answer, std::string(buf_.begin(), buf_.begin() + 21));
}

TEST_F(Read, NoLengthReadsUntilTheChunkWaitExpires) {
    dev_.on({"Q", "0123456789", 30ms, 5, 40ms});
    auto t0 = Clock::now();
    EXPECT_EQ(10, read_after("Q", 0));
    long took = ms_since(t0);
    EXPECT_GE(took, 30 + 40 + 80);  // the 80 ms chunk wait after the last chunk
    EXPECT_LT(took, 1000);
}

TEST_F(Read, GapLongerThanTheChunkWaitEndsTheRead) {
    dev_.on({"Q", "abcdef", 0ms, 3, 200ms});
    EXPECT_EQ(3, read_after("Q", 6));
}

TEST_F(Read, LongerCharTimeoutBridgesTheGap) {
    dev_.on({"Q", "abcdef", 0ms, 3, 200ms});
    req_.uiCharTimeoutUs = 400000;
    EXPECT_EQ(6, read_after("Q", 6));
}

TEST_F(Read, FirstWaitFromTheRequestIsOneBudget) {
    // 1000 x (3 + 5 + 5) + 587000 = 600000 us; the device stays silent.
    req_.uiRecvTimeoutUs = 587000;
    auto t0 = Clock::now();
    EXPECT_EQ(0, read_after("Q", 5));
    long took = ms_since(t0);
    EXPECT_GE(took, 595);
    EXPECT_LT(took, 1500);
}

TEST_F(Read, ShortFirstWaitBecomesTwoSeconds) {
    auto t0 = Clock::now();
    EXPECT_EQ(0, read_after("Q", 21));
    long took = ms_since(t0);
    EXPECT_GE(took, 1990);
    EXPECT_LT(took, 3000);
}

TEST_F(Read, NeverMoreThanTheReplyHolds) {
    std::string flood(1500, 'F');
    dev_.on({"Q", flood});
    req_.uiCharTimeoutUs = 0;
    EXPECT_EQ(1024, read_after("Q", 2000));
    // A caller's smaller buffer bounds the read as well.
    dev_.on({"R", flood});
    std::vector<uint8_t> small(10);
    req_.sExpectLen = 0;
    memcpy(req_.ucSendData, "R", 1);
    req_.SendDataLen = 1;
    int w = write_datas_tty(kSlot, req_.ucSendData, 1, 1000);
    EXPECT_EQ(10, read_datas_tty(kSlot, 3, &req_, w, small.data(), (int)small.size()));
}

TEST_F(Read, BinaryBytesPassUnchanged) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = (char)i;
    dev_.on({"\x11\x13\x03\r\n", all});
    EXPECT_EQ(256, read_after(std::string("\x11\x13\x03\r\n"), 256));
    EXPECT_EQ(all, std::string(buf_.begin(), buf_.begin() + 256));
    EXPECT_EQ(std::string("\x11\x13\x03\r\n"), dev_.received());
}

// What a call on the port cost: wall time and the CPU time of the thread that made it.
struct CallCost {
    long took_ms = 0;
    long cpu_ms = 0;
};

// Runs `call` on a thread of its own. A call still running after `limit` cannot be
// stopped: the failure is reported and the test program ends there.
CallCost run_bounded(const std::function<void()> &call, std::chrono::milliseconds limit) {
    std::promise<CallCost> done;
    std::future<CallCost> result = done.get_future();
    std::thread worker([&call, &done] {
        auto t0 = Clock::now();
        call();
        struct rusage ru;
        getrusage(RUSAGE_THREAD, &ru);
        CallCost cost;
        cost.took_ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        cost.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
                      (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
        done.set_value(cost);
    });
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the call on the port did not end within " << limit.count() << " ms";
        fflush(stdout);
        _Exit(1);
    }
    worker.join();
    return result.get();
}

// The device goes away while the answer is awaited (its side of the line closes, as an
// unplugged adapter does): the line then reports ready for ever and reads nothing. The
// read ends at once with what came before, without spinning through the waits that
// are left.
TEST_F(Port, HangUpEndsTheReadAtOnce) {
    const struct {
        size_t sent;  // bytes of the answer before the device goes
        std::chrono::milliseconds delay;
    } cases[] = {{0, 200ms}, {3, 0ms}};
    for (const auto &c : cases) {
        uartsim::PtyDevice dev;
        uartsim::Rule rule{"Q", "ABCDEF", c.delay, 3, 200ms};
        rule.hang_up_after = c.sent;
        dev.on(rule);
        ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev.path(), 3)));
        DEVICE_MSG_SEND_ST req{};
        req.ucSendData[0] = 'Q';
        req.SendDataLen = 1;
        req.sExpectLen = 6;
        req.uiRecvTimeoutUs = 3000000;  // first wait over 3 s
        req.uiCharTimeoutUs = 3000000;  // and as long between chunks
        ASSERT_EQ(1, write_datas_tty(kSlot, req.ucSendData, 1, 1000));
        std::vector<uint8_t> buf(DEVICE_MSG_RECV_DATA_MAX);
        int n = -1;
        CallCost cost = run_bounded([&] { n = read_datas_tty(kSlot, 3, &req, 1, buf.data(), (int)buf.size()); }, 10s);
        EXPECT_TRUE(dev.gone());
        EXPECT_EQ((int)c.sent, n);
        EXPECT_EQ(std::string("ABCDEF", c.sent), std::string(buf.begin(), buf.begin() + std::max(n, 0)));
        EXPECT_LT(cost.took_ms, 1000) << c.sent;  // the device went 200 ms after the request or its first bytes
        EXPECT_LT(cost.cpu_ms, 100) << c.sent;
        close(uart_fd[kSlot]);
        uart_fd[kSlot] = -1;
    }
}

// A worker preempted right after a chunk for longer than the chunk wait (a loaded
// single-core unit): the hook puts the reading thread to sleep there, once per read.
std::atomic<int> g_afterChunkCalls{0};
std::chrono::milliseconds g_lateWakeUp{0};
// What the device does while the worker sleeps, once the first chunk was taken: sends
// the rest of the answer, or goes away. Done from the hook, so that the worker surely took
// a chunk first; sent earlier, the rest could be in the first read on a loaded host, and a
// hang-up could take the unread chunk with it.
uartsim::PtyDevice *g_lineDevice = nullptr;
std::string g_sendInTheSleep;
bool g_hangUpInTheSleep = false;
void sleep_after_first_chunk(int) {
    if (g_afterChunkCalls.fetch_add(1) != 0) return;
    if (g_lineDevice && !g_sendInTheSleep.empty()) g_lineDevice->send(g_sendInTheSleep);
    if (g_lineDevice && g_hangUpInTheSleep) g_lineDevice->hang_up();
    std::this_thread::sleep_for(g_lateWakeUp);
}

struct LateWakeUp {
    explicit LateWakeUp(std::chrono::milliseconds late) {
        g_afterChunkCalls = 0;
        g_lateWakeUp = late;
        uart_set_after_chunk_hook(sleep_after_first_chunk);
    }
    ~LateWakeUp() {
        uart_set_after_chunk_hook(nullptr);
        g_lineDevice = nullptr;
        g_sendInTheSleep.clear();
        g_hangUpInTheSleep = false;
    }
};

// The rest of the answer came in time while the worker slept past the chunk wait: the
// read still takes what is on the line, and bytes found there wait for more like any
// chunk. A device that went away meanwhile ends the read at once.
TEST_F(Port, LateWakeUpAfterAChunkStillReadsTheAnswer) {
    const std::string answer = "0123456789AB";
    enum InTheSleep { kNothing, kRestSent, kHangUp };
    const struct {
        const char *what;
        int expect;                      // sExpectLen
        uint32_t char_timeout_us;        // 0: the 80 ms of 9600 baud
        std::chrono::milliseconds gap;   // between chunks of 3 bytes
        std::chrono::milliseconds late;  // the sleep after the first chunk
        InTheSleep in_the_sleep;         // else the rule sends the whole answer
        int count;
    } cases[] = {
        {"whole answer in during the sleep, length known", 12, 0, 20ms, 250ms, kRestSent, 12},
        {"whole answer in during the sleep, no length", 0, 0, 20ms, 250ms, kRestSent, 12},
        {"the answer goes on after the wake-up", 12, 300000, 200ms, 350ms, kNothing, 12},
        {"the device goes after the first chunk", 12, 0, 20ms, 250ms, kHangUp, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uartsim::PtyDevice dev;
        uartsim::Rule rule{"Q", c.in_the_sleep == kNothing ? answer : answer.substr(0, 3), 0ms, 3, c.gap};
        dev.on(rule);
        ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev.path(), 3)));
        LateWakeUp late(c.late);
        g_lineDevice = &dev;
        if (c.in_the_sleep == kRestSent) g_sendInTheSleep = answer.substr(3);
        g_hangUpInTheSleep = c.in_the_sleep == kHangUp;
        DEVICE_MSG_SEND_ST req{};
        req.ucSendData[0] = 'Q';
        req.SendDataLen = 1;
        req.sExpectLen = (int16_t)c.expect;
        req.uiCharTimeoutUs = c.char_timeout_us;
        ASSERT_EQ(1, write_datas_tty(kSlot, req.ucSendData, 1, 1000));
        std::vector<uint8_t> buf(DEVICE_MSG_RECV_DATA_MAX);
        int n = -1;
        CallCost cost = run_bounded([&] { n = read_datas_tty(kSlot, 3, &req, 1, buf.data(), (int)buf.size()); }, 10s);
        EXPECT_GE(g_afterChunkCalls.load(), 1);  // the read did sleep past its chunk wait
        EXPECT_EQ(c.count, n);
        EXPECT_EQ(answer.substr(0, (size_t)c.count), std::string(buf.begin(), buf.begin() + std::max(n, 0)));
        EXPECT_LT(cost.took_ms, 2000);
        EXPECT_LT(cost.cpu_ms, 100);
        close(uart_fd[kSlot]);
        uart_fd[kSlot] = -1;
    }
}

// A line that hung up before the request: the discard before the write fails, the write
// and a restart with the device path gone end at once, and the closed port reads nothing.
TEST_F(Port, HungUpLineFailsFastEverywhere) {
    ASSERT_EQ(0, open_port(make_param(kSlot + 1, dev_.path(), 0)));
    dev_.hang_up();
    EXPECT_NE(0, tcflush(uart_fd[kSlot], TCIOFLUSH));
    const std::string shortframe = "PING", longframe(40, 'L');  // one write; paced at 24 ms a byte
    int w_short = -1, w_long = -1, restarted = 0;
    CallCost cost = run_bounded(
        [&] {
            w_short = write_datas_tty(kSlot, (const uint8_t *)shortframe.data(), (int)shortframe.size(), 24000);
            w_long = write_datas_tty(kSlot, (const uint8_t *)longframe.data(), (int)longframe.size(), 24000);
            restarted = uart_restart(kSlot);
        },
        10s);
    EXPECT_EQ(0, w_short);
    EXPECT_EQ(0, w_long);
    EXPECT_EQ(-1, restarted);
    EXPECT_EQ(-1, uart_fd[kSlot]);
    EXPECT_LT(cost.took_ms, 500);
    EXPECT_LT(cost.cpu_ms, 100);

    DEVICE_MSG_SEND_ST req{};
    req.sExpectLen = 4;
    uint8_t buf[8];
    cost = run_bounded([&] { EXPECT_EQ(0, read_datas_tty(kSlot, 0, &req, 4, buf, sizeof buf)); }, 10s);
    EXPECT_LT(cost.took_ms, 100);
}

// ---- frame dumps ----

TEST_F(Port, DumpLinesOfSixteenBytes) {
    std::vector<uint8_t> frame(17);
    for (int i = 0; i < 17; ++i) frame[i] = (uint8_t)(0x41 + i);
    frame[1] = 0x07;
    uart_dump_frame(frame.data(), 17, 1);
    std::vector<uint8_t> sixteen(frame.begin(), frame.begin() + 16);
    uart_dump_frame(sixteen.data(), 16, 1);
    uart_dump_frame(frame.data(), 2, 0);
    std::vector<std::string> lines;
    for (const auto &r : log_.records())
        if (r.level == QX_LOG_DEBUG) lines.push_back(r.msg);
    const std::string full = "[0000] 41 07 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   A CDEFGHIJKLMNOP";
    const std::vector<std::string> expect = {
        full,
        "[0016] 51" + std::string(45, ' ') + "   Q",
        full,
        std::string(48, ' ') + "   ",           // a multiple of 16 ends with a blank line
        "[0000] 41 07" + std::string(42, ' '),  // no character part
    };
    EXPECT_EQ(expect, lines);
}

}  // namespace
