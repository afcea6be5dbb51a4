// The gateway module in the device test host: requests arrive on bus service 30 as another
// process's connector sends them, and go over TCP to a simulated serial server on loopback.
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TAV_DevGateway.h"
#include "appsvc.h"
#include "devlayer.h"
#include "devtest.h"
#include "logsetup.h"
#include "mdbif.h"
#include "runclock.h"
#include "simserver.h"

using devtest::Bytes;
using devtest::SimSerialServer;

// The device host process provides the TCP links and libmodbus to the module; referring to
// them here keeps their libraries among the test program's own.
__attribute__((used)) void *const g_apHostProvides[] = {
    (void *)&dev_tcp_get_link, (void *)&dev_tcp_free_link, (void *)&dev_tcp_receive_msg,
    (void *)&modbus_set_response_timeout, (void *)&modbus_flush, (void *)&modbus_get_socket};

namespace {

const int kType = 88;
const int kIndex = 7;
enum { MQ_KIND_REQUEST = 3, SVC_GATEWAY = 30 };

std::string channels(const std::vector<std::pair<int, int>> &idPort) {
    std::string s = "{\"serial_param\": [";
    char elem[64];
    for (size_t i = 0; i < idPort.size(); i++) {
        snprintf(elem, sizeof elem, "%s{\"id\": %d, \"port\": %d}", i ? ", " : "", idPort[i].first,
                 idPort[i].second);
        s.append(elem);
    }
    s.append("]}");
    return s;
}

// The requester side of one channel, as a device's connector would use it.
class Requester {
public:
    Requester(int devIndex, int channel, int waitMs = 3000)
        : socket_(mq_create(MQ_KIND_REQUEST, SVC_GATEWAY, devIndex * 100 + channel, waitMs, 1000)) {}
    ~Requester() {
        if (socket_)
            mq_close(socket_);
    }
    // Sends one request; true when a whole reply record came back into *reply.
    bool ask(const Bytes &frame, int16_t expect, DEVICE_MSG_RECV_ST *reply, int32_t replyMode = 0,
             int32_t timeoutUs = 500000, int32_t sendLen = INT32_MIN) {
        DEVICE_MSG_SEND_ST *req = new DEVICE_MSG_SEND_ST();
        req->lSrcId = 5;
        req->iReplyMode = replyMode;
        req->uiDevId = 0xA1B2;
        req->usDevType = 31;
        req->usDevIndex = 4;
        if (!frame.empty())
            memcpy(req->ucSendData, frame.data(), frame.size());
        req->SendDataLen = sendLen != INT32_MIN ? sendLen : (int32_t)frame.size();
        req->sExpectLen = expect;
        req->uiRecvTimeoutUs = timeoutUs;
        bool answered = send(req, (int)sizeof *req, reply);
        delete req;
        return answered;
    }
    // Sends the first `len` bytes of `msg` as they are; true when a whole reply record came
    // back into *reply.
    bool send(const void *msg, int len, DEVICE_MSG_RECV_ST *reply) {
        if (mq_send(socket_, msg, len, 0) < 0)
            return false;
        memset(reply, 0xCC, sizeof *reply);
        return mq_recv(socket_, reply, (int)sizeof *reply, 0) == (int)sizeof *reply;
    }

private:
    void *socket_;
};

class Gateway : public ::testing::Test {
protected:
    Gateway() : log_(&zlog_cat), busEnv_("QX730_BUS_DIR", busDir_.path()), mod_(DEV_GATEWAY_PATH) {
        conf_ = devtest::make_config(kType, kIndex, "gateway", 0);
        snprintf(conf_.IP, sizeof conf_.IP, "127.0.0.1");
        conf_.Overtime = 0;
        devtest::define_point(kType, kIndex, 29000, 1, "link");
    }
    ~Gateway() override {
        if (mod_.loaded())
            mod_->release();
        if (HasFailure())
            for (const std::string &m : log_.messages())
                fprintf(stderr, "log: %s\n", m.c_str());
    }
    // Starts the module and waits until `threads` channel threads have started (taking
    // the watchdog slot takes a few seconds).
    void start(const std::string &json, size_t threads = 1) {
        devtest::set_extern_json(&conf_, json);
        ASSERT_EQ(0, mod_->init(&conf_, 0));
        ASSERT_TRUE(devtest::wait_until([&] { return started() >= threads; }, 8000));
    }
    size_t started() const {
        size_t n = 0;
        for (const std::string &m : log_.messages())
            n += m.rfind("index 7.", 0) == 0 && m.find(", ip ") != std::string::npos &&
                 m.find("error") == std::string::npos;
        return n;
    }
    TAV_DevGateway *gateway() const { return static_cast<TAV_DevGateway *>(mod_.get()); }
    int commState() {
        mod_->run();
        return devtest::get_point(kType, kIndex, 29000).iVal;
    }
    size_t count(const std::string &msg) const {
        size_t n = 0;
        for (const std::string &m : log_.messages())
            n += m == msg;
        return n;
    }

    devtest::Store store_;
    qxtest::TestLog log_;
    qxtest::TempDir busDir_;
    qxtest::ScopedEnv busEnv_;
    devtest::RunClock clock_;
    devtest::Module mod_;
    DEVICE_CONFIG_ST conf_;
};

// The simulated device's answer: "OK" and the request's bytes.
Bytes ok_and_echo(const Bytes &in) {
    Bytes out = {'O', 'K'};
    for (uint8_t b : in)
        out.push_back(b);
    return out;
}

std::string text_of(const DEVICE_MSG_RECV_ST &r) {
    return std::string((const char *)r.ucRecvData, r.uiRecvDataLen);
}

TEST_F(Gateway, ForwardsTheFrameAndReturnsTheAnswerWithTheRequestIdentity) {
    SimSerialServer srv;
    srv.respond(ok_and_echo);
    start(channels({{3, srv.port()}}));
    Requester rq(kIndex, 3);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'Q', '1', '\r'}, 5, &reply));
    EXPECT_EQ(258u, reply.uiMsgType);
    EXPECT_EQ(0xA1B2u, reply.uiDevId);
    EXPECT_EQ(31, reply.usDevType);
    EXPECT_EQ(4, reply.usDevIndex);
    EXPECT_EQ("OKQ1\r", text_of(reply));
    EXPECT_EQ(0, reply.ucPad[0] | reply.ucPad[1]);
    EXPECT_EQ(0, reply.ucRecvData[5]);  // nothing beyond the answer is set
    EXPECT_EQ((Bytes{'Q', '1', '\r'}), srv.received());

    // A second request reuses the link.
    ASSERT_TRUE(rq.ask({'Q', '2'}, 4, &reply));
    EXPECT_EQ("OKQ2", text_of(reply));
    EXPECT_EQ(1, srv.connections());

    // The channel is linked, and so is the device.
    EXPECT_EQ(0, commState());
}

// A message shorter than a request, down to an empty one, is answered; the channel goes on
// serving the same requester, and nothing of such a message reaches the device.
TEST_F(Gateway, ShortAndEmptyMessagesAreAnsweredAndTheChannelKeepsServing) {
    SimSerialServer srv;
    srv.respond(ok_and_echo);
    start(channels({{3, srv.port()}}));
    Requester rq(kIndex, 3);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'Q', '0'}, 4, &reply));
    const uint8_t stub[2] = {5, 0};
    Bytes sent = {'Q', '0'};
    for (int len : {0, 2, 0}) {
        EXPECT_TRUE(rq.send(stub, len, &reply)) << len;
        EXPECT_EQ(258u, reply.uiMsgType) << len;
        EXPECT_EQ(0, reply.uiRecvDataLen) << len;
        ASSERT_TRUE(rq.ask({'Q', (uint8_t)('0' + len)}, 4, &reply)) << len;
        EXPECT_EQ(std::string("OKQ") + (char)('0' + len), text_of(reply));
        sent.insert(sent.end(), {'Q', (uint8_t)('0' + len)});
    }
    EXPECT_TRUE(srv.waitFor([&] { return srv.received() == sent; }, 1000));
}

TEST_F(Gateway, ReadLimitsFollowTheExpectedLength) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes(1500, 'x'); });
    start(channels({{1, srv.port()}}));
    Requester rq(kIndex, 1);
    struct Case {
        int16_t expect;
        size_t got;
    } cases[] = {{0, 512}, {2000, 1024}, {10, 10}};
    for (const Case &c : cases) {
        DEVICE_MSG_RECV_ST reply;
        ASSERT_TRUE(rq.ask({'?'}, c.expect, &reply)) << c.expect;
        EXPECT_EQ(c.got, reply.uiRecvDataLen) << c.expect;
        // The flush before the next request discards what was left over.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_F(Gateway, NothingIsSentForAnEmptyFrameOrANegativeLength) {
    SimSerialServer srv;
    srv.greet({'H', 'I'}, 150);
    start(channels({{2, srv.port()}}));
    Requester rq(kIndex, 2);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({}, 2, &reply));
    EXPECT_EQ("HI", text_of(reply));
    // A negative length is no length at all.
    ASSERT_TRUE(rq.ask({'A'}, 2, &reply, 0, 200000, -7));
    EXPECT_EQ(0, reply.uiRecvDataLen);
    EXPECT_TRUE(srv.received().empty());
}

TEST_F(Gateway, NegativeExpectedLengthReadsNothing) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'z'}; });
    start(channels({{2, srv.port()}}));
    Requester rq(kIndex, 2);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'A', 'B'}, -1, &reply));
    EXPECT_EQ(0, reply.uiRecvDataLen);
    EXPECT_EQ(258u, reply.uiMsgType);
    EXPECT_TRUE(srv.waitFor([&] { return srv.received() == Bytes({'A', 'B'}); }, 1000));
}

TEST_F(Gateway, ReplyModeBelowZeroSuppressesOnlyTheReplyAfterAnExchange) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'r'}; });
    int deadPort = devtest::unused_loopback_port();
    start(channels({{1, srv.port()}, {2, deadPort}}), 2);
    DEVICE_MSG_RECV_ST reply;
    {
        Requester rq(kIndex, 1, 1500);
        EXPECT_FALSE(rq.ask({'x'}, 1, &reply, -1));
        EXPECT_TRUE(srv.waitFor([&] { return srv.received() == Bytes({'x'}); }, 1000));
        // The unanswered request does not hold up the next one on the channel.
        ASSERT_TRUE(rq.ask({'y'}, 1, &reply));
        EXPECT_EQ("r", text_of(reply));
    }
    {
        // The link cannot be made: the empty reply comes anyway.
        Requester rq(kIndex, 2);
        ASSERT_TRUE(rq.ask({'x'}, 1, &reply, -1));
        EXPECT_EQ(0, reply.uiRecvDataLen);
        EXPECT_EQ(0xA1B2u, reply.uiDevId);
    }
}

TEST_F(Gateway, DisabledDeviceAnswersAtOnceWithAnEmptyReply) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'r'}; });
    conf_.enable = 0;
    start(channels({{1, srv.port()}}));
    Requester rq(kIndex, 1);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply, -1));
    EXPECT_EQ(0, reply.uiRecvDataLen);
    EXPECT_EQ(258u, reply.uiMsgType);
    EXPECT_EQ(0, srv.connections());
}

TEST_F(Gateway, UnreachableChannelTurnsLostOnlyAfterTheGraceTime) {
    int deadPort = devtest::unused_loopback_port();
    // The grace time runs from the thread's start, which takes about 3 s.
    conf_.Overtime = 5;
    devtest::define_alarm(kType, kIndex, 61000, 29000, 3, 1);  // "link lost" when 29000 equals 1
    start(channels({{4, deadPort}}));
    EXPECT_EQ(255, commState());  // nothing known yet
    Requester rq(kIndex, 4);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    EXPECT_EQ(0, reply.uiRecvDataLen);
    EXPECT_EQ(255, commState());  // within Overtime
    EXPECT_FALSE(devtest::alarm_active(kType, kIndex, 61000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    EXPECT_EQ(1, commState());
    // The state is judged like any data point.
    EXPECT_TRUE(devtest::alarm_active(kType, kIndex, 61000));
}

TEST_F(Gateway, OneLinkedChannelMakesTheDeviceLinked) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'r'}; });
    int deadPort = devtest::unused_loopback_port();
    start(channels({{1, deadPort}, {2, srv.port()}}), 2);
    DEVICE_MSG_RECV_ST reply;
    Requester dead(kIndex, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(dead.ask({'x'}, 1, &reply));
    ASSERT_TRUE(dead.ask({'x'}, 1, &reply));
    EXPECT_EQ(1, commState());
    Requester live(kIndex, 2);
    ASSERT_TRUE(live.ask({'x'}, 1, &reply));
    EXPECT_EQ(0, commState());
}

TEST_F(Gateway, NoChannelLeavesTheStateUndetermined) {
    start("{}", 0);
    EXPECT_EQ(255, commState());
}

TEST_F(Gateway, FiftyOneFailedReceivesDropTheLinkWithOneError) {
    SimSerialServer srv;  // reads, never answers
    start(channels({{6, srv.port()}}));
    Requester rq(kIndex, 6);
    DEVICE_MSG_RECV_ST reply;
    const std::string error = "index 7.6, recv error, ip 127.0.0.1, port " + std::to_string(srv.port());
    for (int i = 1; i <= 50; i++)
        ASSERT_TRUE(rq.ask({'p'}, 1, &reply, 0, 1000)) << i;
    EXPECT_EQ(0u, count(error));
    EXPECT_EQ(1, srv.connections());
    ASSERT_TRUE(rq.ask({'p'}, 1, &reply, 0, 1000));
    EXPECT_EQ(1u, count(error));
    // The next request builds a new link.
    ASSERT_TRUE(rq.ask({'p'}, 1, &reply, 0, 1000));
    EXPECT_TRUE(srv.waitFor([&] { return srv.connections() == 2; }, 1000));
}

// The link keeps the last response time-out it took; one it refuses (0, and so also a
// negative one) must not inherit the previous request's wait but take a fresh link's.
// Each case has a channel of its own, so the first one's link is fresh.
TEST_F(Gateway, RefusedResponseTimeOutWaitsAsAFreshLinkWhateverCameBefore) {
    SimSerialServer srv;  // answers what it is sent, so a request that sends nothing meets silence
    srv.respond([](const Bytes &) { return Bytes{'a'}; });
    struct Case {
        int channel;
        int32_t beforeUs;  // time-out of an answered request before it, 0 = none
        int32_t timeoutUs;
    } cases[] = {{1, 0, 0}, {2, 6000000, 0}, {3, 100000, 0}, {4, 6000000, -1}};
    start(channels({{1, srv.port()}, {2, srv.port()}, {3, srv.port()}, {4, srv.port()}}), 4);
    for (const Case &c : cases) {
        // Long enough to see a 6 s wait end rather than lose its reply.
        Requester rq(kIndex, c.channel, 10000);
        DEVICE_MSG_RECV_ST reply;
        if (c.beforeUs) {
            ASSERT_TRUE(rq.ask({'x'}, 1, &reply, 0, c.beforeUs)) << c.channel;
            ASSERT_EQ("a", text_of(reply)) << c.channel;
        }
        auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(rq.ask({}, 48, &reply, 0, c.timeoutUs)) << c.channel;
        long long waitedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(0, reply.uiRecvDataLen) << c.channel;
        // A fresh link waits 0.5 s; the bound above leaves room for a loaded machine and
        // stays far below the 6 s asked before.
        EXPECT_GE(waitedMs, 450) << "channel " << c.channel << ", before " << c.beforeUs << " us";
        EXPECT_LT(waitedMs, 4000) << "channel " << c.channel << ", before " << c.beforeUs << " us";
    }
}

TEST_F(Gateway, ChannelListSkipsBadIdsAndKeepsOneThreadPerId) {
    SimSerialServer first, second;
    second.respond([](const Bytes &) { return Bytes{'2'}; });
    start("{\"serial_param\": [{\"id\": 0, \"port\": 1}, {\"id\": 32, \"port\": 1}, {\"id\": -3, \"port\": 1},"
          " {\"id\": 5, \"port\": " + std::to_string(first.port()) + "}, {\"id\": \"9\", \"port\": 1}, 17,"
          " {\"port\": 1}, {\"id\": 8, \"port\": 0}, {\"id\": 9, \"port\": 65536},"
          " {\"id\": 5, \"port\": " + std::to_string(second.port()) + "}]}");
    mod_->release();
    size_t exits = 0;
    for (const std::string &m : log_.messages())
        exits += m.find(", exit") != std::string::npos;
    EXPECT_EQ(1u, exits);
    EXPECT_EQ(1u, count("index 7.5, exit"));
    EXPECT_EQ(1u, count("[3] 5, port " + std::to_string(first.port())));
    EXPECT_EQ(1u, count("[8] 9, port 65536"));
}

TEST_F(Gateway, LaterElementOfTheSameIdWins) {
    SimSerialServer first, second;
    second.respond([](const Bytes &) { return Bytes{'2'}; });
    start(channels({{5, first.port()}, {5, second.port()}}));
    Requester rq(kIndex, 5);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    EXPECT_EQ("2", text_of(reply));
    EXPECT_EQ(0, first.connections());
}

TEST_F(Gateway, ResetAddsChannelsAndRunningChannelsFollowTheirEntry) {
    SimSerialServer a, b;
    a.respond([](const Bytes &) { return Bytes{'a'}; });
    b.respond([](const Bytes &) { return Bytes{'b'}; });
    start(channels({{1, a.port()}}));
    Requester one(kIndex, 1), two(kIndex, 2);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(one.ask({'x'}, 1, &reply));
    EXPECT_EQ("a", text_of(reply));

    DEVICE_CONFIG_ST next = conf_;
    devtest::set_extern_json(&next, channels({{1, b.port()}, {2, a.port()}}));
    ASSERT_EQ(0, mod_->reset(&next));
    ASSERT_TRUE(devtest::wait_until([&] { return started() >= 2; }, 8000));
    ASSERT_TRUE(one.ask({'x'}, 1, &reply));
    EXPECT_EQ("b", text_of(reply));
    ASSERT_TRUE(two.ask({'y'}, 1, &reply));
    EXPECT_EQ("a", text_of(reply));
    EXPECT_EQ(1u, count("7.1 config changed, enable 1, ip 127.0.0.1, port " + std::to_string(b.port())));

    // A port that becomes 0 silences the channel.
    devtest::set_extern_json(&next, channels({{1, 0}, {2, a.port()}}));
    ASSERT_EQ(0, mod_->reset(&next));
    // A request already being received is served with the entry of that pass.
    ASSERT_TRUE(devtest::wait_until([&] { return count("7.1 config changed, enable 1, ip 127.0.0.1, port 0") == 1; },
                                    3000));
    Requester quiet(kIndex, 1, 1500);
    EXPECT_FALSE(quiet.ask({'x'}, 1, &reply));
    // With its port back the channel answers again, the same requester too.
    devtest::set_extern_json(&next, channels({{1, b.port()}, {2, a.port()}}));
    ASSERT_EQ(0, mod_->reset(&next));
    ASSERT_TRUE(devtest::wait_until(
        [&] { return count("7.1 config changed, enable 1, ip 127.0.0.1, port " + std::to_string(b.port())) == 2; },
        3000));
    ASSERT_TRUE(quiet.ask({'z'}, 1, &reply));
    EXPECT_EQ("b", text_of(reply));
}

TEST_F(Gateway, TextThatIsNotJsonKeepsTheChannels) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'k'}; });
    start(channels({{1, srv.port()}}));
    DEVICE_CONFIG_ST next = conf_;
    devtest::set_extern_json(&next, "{\"serial_param\": [");
    ASSERT_EQ(0, mod_->reset(&next));
    bool warned = false;
    for (const zlog_record &r : log_.records())
        warned |= r.level == 80 && std::string(r.msg).rfind("[88.7] ", 0) == 0;
    EXPECT_TRUE(warned);
    Requester rq(kIndex, 1);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    EXPECT_EQ("k", text_of(reply));
}

TEST_F(Gateway, PollThatReleasesAndInitsAgainDoesNotDeadlock) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'k'}; });
    start(channels({{1, srv.port()}}));
    DEVICE_CONFIG_ST off = conf_;
    off.enable = 0;
    ASSERT_EQ(0, mod_->reset(&off));
    mod_->run();  // release from within the poll
    EXPECT_TRUE(devtest::wait_until([&] { return count("index 7.1, exit") == 1; }, 2000));
    DEVICE_CONFIG_ST on = conf_;
    ASSERT_EQ(0, mod_->reset(&on));
    mod_->run();  // init from within the poll, under the module lock
    ASSERT_TRUE(devtest::wait_until([&] { return started() >= 2; }, 8000));
    Requester rq(kIndex, 1);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    EXPECT_EQ("k", text_of(reply));
}

// Disabled (the poll releases), edited while released, enabled again (the poll inits):
// every configured channel is served again.
TEST_F(Gateway, DisabledEditedAndEnabledAgainServesEveryChannel) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'k'}; });
    start(channels({{1, srv.port()}, {2, srv.port()}}), 2);
    DEVICE_CONFIG_ST off = conf_;
    off.enable = 0;
    ASSERT_EQ(0, mod_->reset(&off));
    mod_->run();
    ASSERT_TRUE(devtest::wait_until([&] { return count("index 7.1, exit") == 1 && count("index 7.2, exit") == 1; },
                                    3000));
    DEVICE_CONFIG_ST edited = off;
    snprintf(edited.name, sizeof edited.name, "gateway 2");
    ASSERT_EQ(0, mod_->reset(&edited));
    EXPECT_TRUE(gateway()->m_mapThread.empty());
    DEVICE_CONFIG_ST on = edited;
    on.enable = 1;
    ASSERT_EQ(0, mod_->reset(&on));
    mod_->run();
    // A request that comes while a channel's reply socket is being replaced can be lost (its
    // sender asks again after its time-out); what is tested here is that both channels serve
    // again, so the requests go once both run.
    ASSERT_TRUE(devtest::wait_until([&] { return started() >= 4; }, 8000));
    Requester one(kIndex, 1, 8000), two(kIndex, 2, 8000);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(one.ask({'x'}, 1, &reply));
    EXPECT_EQ("k", text_of(reply));
    ASSERT_TRUE(two.ask({'x'}, 1, &reply));
    EXPECT_EQ("k", text_of(reply));
    // Threads started only for the two inits: nothing was started while released.
    EXPECT_EQ(4u, started());
}

// The first judgement of a lost link clears the device's alarms (not the link's own) and
// resets its data, once.
TEST_F(Gateway, LostLinkClearsTheDeviceAlarmsOnce) {
    int deadPort = devtest::unused_loopback_port();
    devtest::define_alarm(kType, kIndex, 61000, 29000, 3, 1);  // link lost
    devtest::define_alarm(kType, kIndex, 62000, 30001, 1, 10);
    devtest::set_alarm_state(kType, kIndex, 62000, true);
    start(channels({{4, deadPort}}));
    EXPECT_EQ(255, commState());
    clock_.advance(2000);  // the failure lasts longer than Overtime 0
    Requester rq(kIndex, 4);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    EXPECT_EQ(1, commState());
    EXPECT_TRUE(devtest::alarm_active(kType, kIndex, 61000));
    EXPECT_FALSE(devtest::alarm_active(kType, kIndex, 62000));
    EXPECT_EQ(1u, count("[88.7] lost"));
    devtest::set_alarm_state(kType, kIndex, 62000, true);
    EXPECT_EQ(1, commState());
    EXPECT_TRUE(devtest::alarm_active(kType, kIndex, 62000));
    EXPECT_EQ(1u, count("[88.7] lost"));
}

TEST_F(Gateway, LinkWithoutRequestsForSixtySecondsIsClosed) {
    SimSerialServer srv;
    srv.respond([](const Bytes &) { return Bytes{'k'}; });
    start(channels({{1, srv.port()}}));
    Requester rq(kIndex, 1);
    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(rq.ask({'x'}, 1, &reply));
    // Only the request's link stays open (a probe before it closes at once).
    ASSERT_TRUE(srv.waitFor([&] { return srv.connections() - srv.disconnections() == 1; }, 2000));
    int closed = srv.disconnections();
    clock_.advance(55000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(closed, srv.disconnections());
    clock_.advance(6000);
    EXPECT_TRUE(srv.waitFor([&] { return srv.disconnections() > closed; }, 3000));
    // The next request opens a new link.
    int made = srv.connections();
    ASSERT_TRUE(rq.ask({'y'}, 1, &reply));
    EXPECT_EQ("k", text_of(reply));
    EXPECT_GT(srv.connections(), made);
}

TEST_F(Gateway, IdleChannelIsProbed) {
    SimSerialServer srv;
    start(channels({{1, srv.port()}}));
    EXPECT_EQ(255, commState());
    // The first probe comes about 6 s after the thread started.
    ASSERT_TRUE(srv.waitFor([&] { return srv.connections() >= 1; }, 9000));
    EXPECT_TRUE(devtest::wait_until([&] { return commState() == 0; }, 1000));
}

// The channels are the module's own links: no start, reset (new channels renew the base's
// connector and every reset its parser), release or new start looks for a line server or a
// protocol description, so a gateway that works logs nothing above INFO.
TEST_F(Gateway, NeedsNoLineServerAndNoParser) {
    SimSerialServer srv;
    start(channels({{1, srv.port()}}));
    DEVICE_CONFIG_ST next = conf_;
    devtest::set_extern_json(&next, channels({{1, srv.port()}, {2, srv.port()}}));
    ASSERT_EQ(0, mod_->reset(&next));
    mod_->run();
    ASSERT_TRUE(devtest::wait_until([&] { return started() >= 2; }, 8000));
    DEVICE_CONFIG_ST off = next;
    off.enable = 0;
    ASSERT_EQ(0, mod_->reset(&off));
    mod_->run();
    ASSERT_EQ(0, mod_->reset(&next));
    mod_->run();
    ASSERT_TRUE(devtest::wait_until([&] { return started() >= 4; }, 8000));
    EXPECT_EQ(nullptr, mod_->m_pConnector);
    // The watchdog's own lines left aside: it reports the load at ERROR, and this test
    // program, unlike the device host, is attached to no watchdog table.
    for (const zlog_record &r : log_.records()) {
        if (r.module == "if_daemon")
            continue;
        EXPECT_LT(r.level, (int)ZLOG_LEVEL_WARN) << r.module << ": " << r.msg;
    }
}

TEST_F(Gateway, DeletingTheObjectStopsItsThreads) {
    SimSerialServer srv;
    {
        devtest::Module other(DEV_GATEWAY_PATH);
        DEVICE_CONFIG_ST c = conf_;
        devtest::set_extern_json(&c, channels({{1, srv.port()}, {2, srv.port()}}));
        ASSERT_EQ(0, other->init(&c, 0));
        ASSERT_TRUE(devtest::wait_until([&] { return started() >= 2; }, 8000));
    }  // deleted without release
    EXPECT_EQ(1u, count("index 7.1, exit"));
    EXPECT_EQ(1u, count("index 7.2, exit"));
}

}  // namespace
