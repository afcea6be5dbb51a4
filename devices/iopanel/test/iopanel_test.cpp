// The I/O panel module in the device test host. The colours it sends are read from its log
// line "cmdid:<id>,ucParam3:<json>" written for every colour command.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TAV_DevIoPanel.h"
#include "acl_glue.h"
#include "devtest.h"
#include "iomm_host.h"
#include "logsetup.h"
#include "mdbif.h"
#include "scheduler.h"

namespace {

const int kType = 61;
const int kIndex = 2;
const unsigned kCmd = 700;

IOMM_LED_COLOR_CONF_ST colour_conf(int unionId, int countA, int rA, int gA, int bA, int countB, int rB, int gB,
                                   int bB) {
    IOMM_LED_COLOR_CONF_ST c;
    memset(&c, 0, sizeof c);
    c.devType = kType;
    c.devIndex = kIndex;
    c.unionId = unionId;
    c.countA = countA;
    c.redA = rA;
    c.greenA = gA;
    c.blueA = bA;
    c.countB = countB;
    c.redB = rB;
    c.greenB = gB;
    c.blueB = bB;
    return c;
}

DEVICE_MSG_ST command(unsigned cmdId, int unionId, int cmdFlg) {
    DEVICE_MSG_ST m;
    memset(&m, 0, sizeof m);
    m.usCtrlType = 1;
    m.usDevType = kType;
    m.usDevIndex = kIndex;
    m.uiCmdID = cmdId;
    m.uiParam1 = 2;
    m.uiParam2 = (uint32_t)unionId;
    m.uiParam5 = (uint32_t)cmdFlg;
    return m;
}

#ifdef PROTO_SNMP1_PATH
// The Modbus TCP plug-in as the light's decoder. Its control request is the unit (0) less
// 0x40, then the first byte of the command's parameter text: '{' for every colour.
const devtest::Bytes kColourRequest = {0xC0, '{'};
const char kNoQueries[] = R"({"plugin": "libproto_snmp1.so", "queries": []})";
// One register read (12-byte request, function code 3 at byte 7) per poll.
const char kOneQuery[] = R"({"plugin": "libproto_snmp1.so", "queries": [{"cmd": 3, "start": 0, "count": 1}]})";
#endif

// Holds up the first exchange that reaches it at the device until it is opened.
class Gate {
public:
    ~Gate() { open(); }
    void pass() {
        std::unique_lock<std::mutex> lk(lock_);
        if (entered_)
            return;
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return open_; });
    }
    bool waitEntered(int ms) {
        std::unique_lock<std::mutex> lk(lock_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return entered_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> g(lock_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// The colour command text for red, green and blue with the parameter ids 701, 702, 703.
std::string sent_rgb(int r, int g, int b) {
    char buf[128];
    snprintf(buf, sizeof buf, "cmdid:700,ucParam3:{\"701\":\"%d\",\"702\":\"%d\",\"703\":\"%d\"}\n", r, g, b);
    return buf;
}

class IoPanel : public ::testing::Test {
protected:
    IoPanel() : log_(&zlog_cat), mod_(DEV_IOPANEL_PATH) {
        scheduler_set_manual(1);
        devtest::iomm_clear_colour_confs();
        devtest::iomm_set_visit_mode(false);
        devtest::iomm_define_colour_command(kType, kIndex, kCmd, "SetLight", 701, 702, 703);
        conf_ = devtest::make_config(kType, kIndex, "light", 2);
        blocksBefore_ = acl_glue_live_blocks();
    }
    ~IoPanel() override {
        if (mod_.loaded())
            mod_->release();
        if (HasFailure())
            for (const std::string &m : log_.messages())
                fprintf(stderr, "log: %s\n", m.c_str());
        scheduler_set_manual(0);
    }
    void start(const std::string &json) {
        devtest::set_extern_json(&conf_, json);
        ASSERT_EQ(0, mod_->init(&conf_, 0));
    }
    TAV_DevIoPanel *panel() const { return static_cast<TAV_DevIoPanel *>(mod_.get()); }
    int handle(unsigned cmdId, int unionId, int cmdFlg) {
        DEVICE_MSG_ST m = command(cmdId, unionId, cmdFlg);
        return mod_->msgControlHandle(&m);
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const std::string &m : log_.messages())
            if (m.rfind("cmdid:", 0) == 0)
                out.push_back(m);
        return out;
    }
    std::string lastSent() const {
        std::vector<std::string> s = sent();
        return s.empty() ? "" : s.back();
    }
    std::vector<int> queuedUnions() const {
        std::vector<int> ids;
        for (const IOMM_CMD_MSG_ST *r : panel()->m_cmdMsgList)
            ids.push_back(r->union_id);
        return ids;
    }

    // The light's protocol decoder: the plug-in directory and the query description.
    void useDecoder(const char *description) {
#ifdef PROTO_SNMP1_PATH
        protos_.reset(new devtest::ProtoDir({PROTO_SNMP1_PATH}));
#endif
        devtest::set_query_description(kType, kIndex, description);
    }
    // Inits the light again, with the description replaced, while the colour exchange of
    // a hold is held up at the device; returns the connectors made meanwhile.
    int connectorsMadeWhileAColourIsSent(const char *description) {
        sim_.respond([this](const devtest::Bytes &) {
            gate_.pass();
            return devtest::Bytes{};
        });
        devtest::iomm_put_colour_conf(colour_conf(4, 1, 7, 8, 9, 0, 0, 0, 0));
        start("{}");
        EXPECT_EQ(0, handle(IOMM_CMD_HOLD, 4, 1));
        if (!gate_.waitEntered(5000)) {
            ADD_FAILURE() << "no colour reached the device";
            return -1;
        }
        int before = sim_.connectorsMade();
        devtest::set_query_description(kType, kIndex, description);
        std::atomic<bool> done{false};
        std::thread reinit([&] {
            mod_->init(&conf_, 0);
            done = true;
        });
        // Time enough to replace the connector, unless init waits for the exchange.
        devtest::wait_until([&] { return done.load(); }, 1000);
        int made = sim_.connectorsMade() - before;
        gate_.open();
        reinit.join();
        return made;
    }

    devtest::Store store_;
    qxtest::TestLog log_;
    std::unique_ptr<devtest::ProtoDir> protos_;
    Gate gate_;
    devtest::SimDevice sim_;  // gives the light a connector
    devtest::Module mod_;
    DEVICE_CONFIG_ST conf_;
    long blocksBefore_ = 0;
};

TEST_F(IoPanel, IdleColourFollowsTheModeAndIsSentOnlyWhenItChanges) {
    start(R"({"dev_param": {"generalMode_color": "0x12AB7f", "visitMode_color": "00ff00"}})");
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(0x12, 0xAB, 0x7F), lastSent());
    scheduler_advance(3000);
    EXPECT_EQ(1u, sent().size());
    devtest::iomm_set_visit_mode(true);
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(0, 255, 0), lastSent());
    EXPECT_EQ(2u, sent().size());
}

TEST_F(IoPanel, IdleColourTexts) {
    struct Case {
        const char *text;
        int r, g, b;
    } cases[] = {
        {"0x102030", 0x10, 0x20, 0x30},
        {"405060", 0x40, 0x50, 0x60},
        {"0XFFFFFF", 255, 255, 255},
        {"0x", 0, 0, 0},
        {"0xABCDEF", 0xAB, 0xCD, 0xEF},
        {"abcdee", 0xAB, 0xCD, 0xEE},
        {"1", 0, 0, 1},
        // Only 31 characters count; the value keeps its low 24 bits.
        {"0x0000000000000000000000000000000000000000112233", 0, 0, 0},
    };
    start("{}");
    for (const Case &c : cases) {
        DEVICE_CONFIG_ST next = conf_;
        devtest::set_extern_json(&next, std::string("{\"dev_param\": {\"generalMode_color\": \"") + c.text + "\"}}");
        ASSERT_EQ(0, mod_->reset(&next));
        scheduler_advance(1000);
        EXPECT_EQ(sent_rgb(c.r, c.g, c.b), lastSent()) << c.text;
    }
}

TEST_F(IoPanel, ParameterTextWithoutAColourSendsNothing) {
    const char *texts[] = {"not json", "[1, 2]", "{}", R"({"dev_param": 5})", R"({"dev_param": {}})",
                           R"({"dev_param": {"generalMode_color": 255}})"};
    start("{}");
    for (const char *t : texts) {
        DEVICE_CONFIG_ST next = conf_;
        devtest::set_extern_json(&next, t);
        ASSERT_EQ(0, mod_->reset(&next));
        scheduler_advance(1000);
        EXPECT_TRUE(sent().empty()) << t;
    }
}

TEST_F(IoPanel, ColourKeysAreListedInTextOrder) {
    devtest::iomm_define_colour_command(kType, 9, kCmd, "SetLight", 900, 1000, 95);
    conf_.devIndex = 9;
    start(R"({"dev_param": {"generalMode_color": "0x010203"}})");
    scheduler_advance(1000);
    EXPECT_EQ("cmdid:700,ucParam3:{\"1000\":\"2\",\"900\":\"1\",\"95\":\"3\"}\n", lastSent());
}

TEST_F(IoPanel, NewestQueuedRequestWinsWithTheColourSetOfItsFlag) {
    devtest::iomm_put_colour_conf(colour_conf(5, 0, 10, 20, 30, 0, 40, 50, 60));
    devtest::iomm_put_colour_conf(colour_conf(6, 0, 1, 2, 3, 0, 4, 5, 6));
    start(R"({"dev_param": {"generalMode_color": "0x000001"}})");
    ASSERT_EQ(0, handle(IOMM_CMD_QUEUE, 5, 1));
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(10, 20, 30), lastSent());
    ASSERT_EQ(0, handle(IOMM_CMD_QUEUE, 6, 0));
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(4, 5, 6), lastSent());
    // Deleting the newest shows the one before it again, then the idle colour.
    ASSERT_EQ(0, handle(IOMM_CMD_DEL_ALL, 6, 0));
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(10, 20, 30), lastSent());
    ASSERT_EQ(0, handle(IOMM_CMD_DEL_OLDEST, 5, 0));
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(0, 0, 1), lastSent());
}

TEST_F(IoPanel, UnknownUnionIsRejectedAndNothingIsQueued) {
    start("{}");
    EXPECT_EQ(-1, handle(IOMM_CMD_QUEUE, 77, 0));
    EXPECT_EQ(-1, handle(IOMM_CMD_BLINK, 77, 0));
    EXPECT_TRUE(queuedUnions().empty());
    EXPECT_EQ(0, panel()->m_iPrioRunning);
    EXPECT_EQ(blocksBefore_, acl_glue_live_blocks());
}

TEST_F(IoPanel, QueueHoldsAtMostFiftyAndDropsTheOldest) {
    for (int u = 1; u <= 51; u++)
        devtest::iomm_put_colour_conf(colour_conf(u, 0, u, 0, 0, 0, u, 0, 0));
    start("{}");
    for (int u = 1; u <= 51; u++)
        ASSERT_EQ(0, handle(IOMM_CMD_QUEUE, u, 0));
    std::vector<int> q = queuedUnions();
    ASSERT_EQ(50u, q.size());
    EXPECT_EQ(2, q.front());
    EXPECT_EQ(51, q.back());
    EXPECT_EQ(blocksBefore_ + 50, acl_glue_live_blocks());
    // Release frees every queued request.
    mod_->release();
    EXPECT_EQ(blocksBefore_, acl_glue_live_blocks());
    EXPECT_TRUE(queuedUnions().empty());
}

TEST_F(IoPanel, RequestOfAQueuedUnionReplacesIt) {
    for (int u : {1, 2})
        devtest::iomm_put_colour_conf(colour_conf(u, 0, u, 0, 0, 0, u, 0, 0));
    start("{}");
    ASSERT_EQ(0, handle(IOMM_CMD_QUEUE, 1, 0));
    ASSERT_EQ(0, handle(IOMM_CMD_QUEUE, 2, 0));
    ASSERT_EQ(0, handle(IOMM_CMD_QUEUE, 1, 1));
    EXPECT_EQ((std::vector<int>{2, 1}), queuedUnions());
    EXPECT_EQ(1, panel()->m_cmdMsgList.back()->cmdFlg);
}

TEST_F(IoPanel, DeleteOldestRemovesOneAndDeleteAllRemovesEvery) {
    start("{}");
    // Requests as a union can leave them queued over time: several of one union id.
    for (int u : {3, 4, 3, 3}) {
        IOMM_CMD_MSG_ST *r = static_cast<IOMM_CMD_MSG_ST *>(acl_calloc_glue("test", __LINE__, 1, sizeof *r));
        r->union_id = u;
        panel()->m_cmdMsgList.push_back(r);
    }
    ASSERT_EQ(0, handle(IOMM_CMD_DEL_OLDEST, 3, 0));
    EXPECT_EQ((std::vector<int>{4, 3, 3}), queuedUnions());
    ASSERT_EQ(0, handle(IOMM_CMD_DEL_ALL, 3, 0));
    EXPECT_EQ((std::vector<int>{4}), queuedUnions());
}

TEST_F(IoPanel, BlinkShowsTheColourAndBlackCountTimesThenTheJobTakesOver) {
    devtest::iomm_put_colour_conf(colour_conf(8, 2, 200, 100, 50, 0, 0, 0, 0));
    start(R"({"dev_param": {"generalMode_color": "0x000009"}})");
    scheduler_advance(1000);
    ASSERT_EQ(1u, sent().size());
    ASSERT_EQ(0, handle(IOMM_CMD_BLINK, 8, 1));
    // No colour from the job while the blink is pending or running.
    scheduler_advance(1000);
    ASSERT_TRUE(devtest::wait_until([&] { return sent().size() >= 5; }, 5000));
    std::vector<std::string> s = sent();
    EXPECT_EQ(sent_rgb(200, 100, 50), s[1]);
    EXPECT_EQ(sent_rgb(0, 0, 0), s[2]);
    EXPECT_EQ(sent_rgb(200, 100, 50), s[3]);
    EXPECT_EQ(sent_rgb(0, 0, 0), s[4]);
    ASSERT_TRUE(devtest::wait_until([&] { return panel()->m_iPrioRunning == 0; }, 3000));
    // The last colour sent is forgotten, so the idle colour goes out again.
    scheduler_advance(1000);
    EXPECT_EQ(sent_rgb(0, 0, 9), lastSent());
    EXPECT_EQ(6u, sent().size());
}

TEST_F(IoPanel, SecondBlinkOfAnotherUnionIsDroppedAndDeletionStopsTheBlink) {
    devtest::iomm_put_colour_conf(colour_conf(8, 0, 0, 0, 0, 20, 1, 1, 1));
    devtest::iomm_put_colour_conf(colour_conf(9, 0, 0, 0, 0, 20, 2, 2, 2));
    start("{}");
    ASSERT_EQ(0, handle(IOMM_CMD_BLINK, 8, 0));
    ASSERT_EQ(0, handle(IOMM_CMD_HOLD, 9, 0));
    EXPECT_EQ(8, panel()->m_stPrioCmd.union_id);
    ASSERT_TRUE(devtest::wait_until([&] { return sent().size() >= 1; }, 3000));
    ASSERT_EQ(0, handle(IOMM_CMD_DEL_ALL, 8, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t n = sent().size();
    // Stopped at the next blink: nothing more comes (a running blink sends two a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(n, sent().size());
    EXPECT_EQ(0, panel()->m_iPrioRunning);
    // Only the first blink's colour and black: the hold of union 9 was dropped.
    for (const std::string &m : sent())
        EXPECT_TRUE(m == sent_rgb(1, 1, 1) || m == sent_rgb(0, 0, 0)) << m;
}

TEST_F(IoPanel, HoldShowsTheColourForCountSeconds) {
    devtest::iomm_put_colour_conf(colour_conf(4, 1, 7, 8, 9, 0, 0, 0, 0));
    start("{}");
    ASSERT_EQ(0, handle(IOMM_CMD_HOLD, 4, 1));
    ASSERT_TRUE(devtest::wait_until([&] { return sent().size() == 1; }, 3000));
    EXPECT_EQ(sent_rgb(7, 8, 9), sent()[0]);
    EXPECT_EQ(1, panel()->m_iPrioRunning);
    ASSERT_TRUE(devtest::wait_until([&] { return panel()->m_iPrioRunning == 0; }, 3000));
    EXPECT_EQ(1u, sent().size());
}

TEST_F(IoPanel, ReleaseStopsAHoldAtOnce) {
    devtest::iomm_put_colour_conf(colour_conf(4, 60, 7, 8, 9, 0, 0, 0, 0));
    start("{}");
    int jobs = scheduler_job_count();
    ASSERT_EQ(0, handle(IOMM_CMD_HOLD, 4, 1));
    ASSERT_TRUE(devtest::wait_until([&] { return sent().size() == 1; }, 3000));
    auto t0 = std::chrono::steady_clock::now();
    mod_->release();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(panel()->m_pThread.joinable());
    EXPECT_EQ(jobs - 1, scheduler_job_count());
    EXPECT_EQ(0, panel()->m_iTimerJobId);
}

TEST_F(IoPanel, WithoutAConnectorRequestsAreIgnored) {
    devtest::iomm_put_colour_conf(colour_conf(5, 0, 10, 20, 30, 0, 40, 50, 60));
    devtest::Module bare(DEV_IOPANEL_PATH);
    DEVICE_CONFIG_ST c = devtest::make_config(kType, kIndex, "light", 0);
    {
        // No simulated device and no serial port: the base makes no connector.
        devmodel_set_connector_factory(nullptr, nullptr);
        ASSERT_EQ(0, bare->init(&c, 0));
    }
    DEVICE_MSG_ST m = command(IOMM_CMD_QUEUE, 5, 0);
    EXPECT_EQ(0, bare->msgControlHandle(&m));
    EXPECT_TRUE(static_cast<TAV_DevIoPanel *>(bare.get())->m_cmdMsgList.empty());
    EXPECT_EQ(0, devtest::iomm_colour_lookups());
    bare->release();
}

// Commands that are not the light's own go to the base, which sends the device's control
// request; deletions never reach the device.
TEST_F(IoPanel, OtherCommandsGoToTheBaseControl) {
#ifndef PROTO_SNMP1_PATH
    GTEST_SKIP() << "the Modbus TCP plug-in is not part of this build";
#else
    devtest::ProtoDir protos({PROTO_SNMP1_PATH});
    devtest::set_query_description(kType, kIndex, R"({"plugin": "libproto_snmp1.so", "queries": []})");
    start("{}");
    for (unsigned cmdId : {unsigned(IOMM_CMD_DEL_OLDEST), unsigned(IOMM_CMD_DEL_ALL)})
        EXPECT_EQ(0, handle(cmdId, 4, 0)) << cmdId;
    EXPECT_EQ(0u, sim_.count());
    struct Case {
        unsigned cmdId;
        char value;
    } cases[] = {{29999, 'a'}, {30004, 'b'}, {30009, 'c'}, {30011, 'd'}, {555, '7'}};
    for (const Case &c : cases) {
        sim_.clear();
        DEVICE_MSG_ST m = command(c.cmdId, 4, 0);
        m.ucParam3[0] = c.value;
        EXPECT_EQ(0, mod_->msgControlHandle(&m)) << c.cmdId;
        std::vector<devtest::Exchange> ex = sim_.exchanges();
        ASSERT_EQ(1u, ex.size()) << c.cmdId;
        // The plug-in's control request: unit 0 less 0x40, then the parameter's first byte.
        EXPECT_EQ((devtest::Bytes{0xC0, (uint8_t)c.value}), ex[0].request) << c.cmdId;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(panel()->m_cmdMsgList.empty());
#endif
}

TEST_F(IoPanel, ColoursReachTheDeviceThroughItsDecoderOnlyWhenTheyChange) {
#ifndef PROTO_SNMP1_PATH
    GTEST_SKIP() << "the Modbus TCP plug-in is not part of this build";
#else
    useDecoder(kNoQueries);
    start(R"({"dev_param": {"generalMode_color": "0x010203", "visitMode_color": "0x040506"}})");
    scheduler_advance(1000);
    ASSERT_EQ(1u, sim_.count());
    scheduler_advance(3000);
    EXPECT_EQ(1u, sim_.count());
    devtest::iomm_set_visit_mode(true);
    scheduler_advance(1000);
    ASSERT_EQ(2u, sim_.count());
    for (const devtest::Exchange &ex : sim_.exchanges())
        EXPECT_EQ(kColourRequest, ex.request);
    EXPECT_EQ((std::vector<std::string>{sent_rgb(1, 2, 3), sent_rgb(4, 5, 6)}), sent());
#endif
}

// The poll and the 1 s job share the device: a colour waits until the poll's exchange ends.
TEST_F(IoPanel, ColourWaitsForThePollOnTheDevice) {
#ifndef PROTO_SNMP1_PATH
    GTEST_SKIP() << "the Modbus TCP plug-in is not part of this build";
#else
    useDecoder(kOneQuery);
    std::atomic<int> busy{0}, mostBusy{0};
    sim_.respond([&](const devtest::Bytes &req) {
        int now = ++busy;
        mostBusy = std::max(mostBusy.load(), now);
        if (req.size() == 12)
            gate_.pass();
        --busy;
        return devtest::Bytes{};
    });
    start(R"({"dev_param": {"generalMode_color": "0x010203"}})");
    std::thread poll([&] { mod_->run(); });
    bool polling = gate_.waitEntered(5000);
    std::thread job([] { scheduler_advance(1000); });
    if (polling) {
        // The job has built its colour command and waits for the module lock.
        EXPECT_TRUE(devtest::wait_until([&] { return sent().size() == 1; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(1u, sim_.count());
    }
    gate_.open();
    poll.join();
    job.join();
    ASSERT_TRUE(polling) << "the poll never reached the device";
    std::vector<devtest::Exchange> ex = sim_.exchanges();
    ASSERT_EQ(2u, ex.size());
    ASSERT_EQ(12u, ex[0].request.size());
    EXPECT_EQ(3, ex[0].request[7]);
    EXPECT_EQ(kColourRequest, ex[1].request);
    EXPECT_EQ(1, mostBusy.load());
#endif
}

// Init again (the light enabled by a reset, say) while a colour is being sent: it waits for
// that exchange instead of replacing the connector and the decoder under it, and the hold
// is shown again through the new ones.
TEST_F(IoPanel, ReInitWaitsForTheColourExchangeInProgress) {
#ifndef PROTO_SNMP1_PATH
    GTEST_SKIP() << "the Modbus TCP plug-in is not part of this build";
#else
    useDecoder(kNoQueries);
    EXPECT_EQ(0, connectorsMadeWhileAColourIsSent(kNoQueries));
    EXPECT_TRUE(devtest::wait_until([&] { return sim_.count() == 2; }, 5000));
    EXPECT_EQ((std::vector<std::string>{sent_rgb(7, 8, 9), sent_rgb(7, 8, 9)}), sent());
#endif
}

// Init again with a decoder that can no longer be loaded: the colour exchange in progress
// ends normally and later colours are refused without reaching the device.
TEST_F(IoPanel, ReInitWithoutALoadableDecoderRefusesColours) {
#ifndef PROTO_SNMP1_PATH
    GTEST_SKIP() << "the Modbus TCP plug-in is not part of this build";
#else
    useDecoder(kNoQueries);
    EXPECT_EQ(0, connectorsMadeWhileAColourIsSent(R"({"plugin": "libnothere.so"})"));
    // The hold is shown again: its command is built, but refused for want of a decoder.
    ASSERT_TRUE(devtest::wait_until([&] { return sent().size() == 2 && panel()->m_iPrioRunning == 0; }, 5000));
    EXPECT_EQ(1u, sim_.count());
    DEVICE_MSG_ST other = command(555, 4, 0);
    EXPECT_EQ(0, mod_->msgControlHandle(&other));
    EXPECT_EQ(1u, sim_.count());
#endif
}

// A hold count too large for milliseconds in an int still holds the colour.
TEST_F(IoPanel, HoldOfAHugeCountKeepsTheColour) {
    for (int count : {2147484, INT_MAX}) {
        SCOPED_TRACE(count);
        devtest::iomm_put_colour_conf(colour_conf(4, count, 7, 8, 9, 0, 0, 0, 0));
        devtest::Module light(DEV_IOPANEL_PATH);
        TAV_DevIoPanel *p = static_cast<TAV_DevIoPanel *>(light.get());
        size_t before = sent().size();
        ASSERT_EQ(0, light->init(&conf_, 0));
        DEVICE_MSG_ST m = command(IOMM_CMD_HOLD, 4, 1);
        ASSERT_EQ(0, light->msgControlHandle(&m));
        ASSERT_TRUE(devtest::wait_until([&] { return sent().size() == before + 1; }, 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(1, p->m_iPrioRunning);
        EXPECT_EQ(before + 1, sent().size());
        light->release();
    }
}

TEST_F(IoPanel, DeletingWithoutReleaseStopsTheJobAndTheThread) {
    int jobs = scheduler_job_count();
    {
        devtest::Module other(DEV_IOPANEL_PATH);
        DEVICE_CONFIG_ST c = conf_;
        ASSERT_EQ(0, other->init(&c, 0));
        EXPECT_EQ(jobs + 1, scheduler_job_count());
    }
    EXPECT_EQ(jobs, scheduler_job_count());
}

}  // namespace
