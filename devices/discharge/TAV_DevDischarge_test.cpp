/*
 * Drives the discharge module against a simulated tester and checks the frames it sends, the
 * points it writes and the jobs it schedules. The fixture loads the module and switches the
 * scheduler to manual, so the keep-alive job runs when a test calls scheduler_advance() and not
 * with real time. Tests call init() first, then mix run(), command() and scheduler_advance(), and
 * compare the recorded exchanges with the expected frames. Clearing the simulator in between
 * leaves just the traffic of the step under test.
 */
#include <string.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "TAV_DevDischarge.h"
#include "devtest.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "scheduler.h"
#include "sim_frames.h"

using devtest::Bytes;

namespace {

const int kType = 72;
const int kIndex = 1;
const char *kStart = "01 10 00 00 00 02 04 00 04 00 3C B2 7F";
const char *kStop = "01 10 00 00 00 02 04 00 04 00 0A 32 69";
// Reads 8 registers with function 3. The answer takes 3 header bytes, 16 data bytes and 2 CRC
// bytes, which is the 21 in the query description below.
const char *kHeartbeat = "01 03 00 00 00 08 44 0C";

class Discharge : public ::testing::Test {
protected:
    Discharge() : log_(&zlog_cat), protos_({PROTO_DISCHARGE_PATH}), mod_(DEV_DISCHARGE_PATH) {
        scheduler_set_manual(1);
        conf_ = devtest::make_config(kType, kIndex, "tester", 2);
        conf_.Overtime = 0;
        devtest::set_query_description(kType, kIndex,
                                       R"({"plugin": "libproto_discharge.so", "queries": [{"cmd": 3, "expect": 21}]})");
        devtest::define_point(kType, kIndex, 29916, TAV_VALUE_INT);
        sim_.respond(tester_.responder());
        // Taken once the module is loaded, so the tests compare job counts with this base and not
        // with zero.
        jobsBefore_ = scheduler_job_count();
    }
    ~Discharge() override { scheduler_set_manual(0); }

    // Queued commands go through msgNotify() and take effect in a later run(); the others are
    // handled before this returns.
    void command(uint32_t id, bool queued = false) {
        DEVICE_MSG_ST msg;
        memset(&msg, 0, sizeof msg);
        msg.usCtrlType = 1;
        msg.uiCmdID = id;
        msg.uiParam1 = 2;
        if (queued)
            mod_->msgNotify(&msg);
        else
            mod_->msgControlHandle(&msg);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto &ex : sim_.exchanges())
            out.push_back(devtest::hex(ex.request));
        return out;
    }
    TAV_DevDischarge *dev() { return static_cast<TAV_DevDischarge *>(mod_.get()); }
    int32_t openRunning() { return dev()->m_iOpenRunning; }
    int32_t jobId() { return dev()->m_iJobId; }
    int lastJobResult() {
        // The job returns 0 or 1, so -7 can't be mistaken for a result of a run.
        int runs = 0, last = -7;
        scheduler_job_info(jobId(), nullptr, &runs, &last);
        return last;
    }

    // Members are destroyed in reverse order, so the module goes before the simulator, the log and
    // the store that it may still use while it shuts down.
    devtest::Store store_;
    qxtest::TestLog log_;
    devtest::ProtoDir protos_;
    devtest::SimDevice sim_;
    devtest::DischargeTester tester_;
    devtest::Module mod_;
    DEVICE_CONFIG_ST conf_;
    int jobsBefore_ = 0;
};

TEST_F(Discharge, ConstructionLeavesEverythingIdle) {
    ASSERT_TRUE(mod_.loaded());
    EXPECT_EQ(0, jobId());
    EXPECT_EQ(0, openRunning());
    EXPECT_EQ(0, mod_->m_iConfFlag);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, " "));
}

TEST_F(Discharge, HeartbeatPollKeepsTheLinkUp) {
    mod_->init(&conf_, 0);
    EXPECT_EQ(0, mod_->run());
    EXPECT_EQ(std::vector<std::string>{kHeartbeat}, sent());
    EXPECT_EQ(COMM_STATUS_LINKED, devtest::get_point(kType, kIndex, 29000).iVal);
    tester_.silent(true);
    EXPECT_NE(0, mod_->run());
    EXPECT_EQ(COMM_STATUS_LOST, devtest::get_point(kType, kIndex, 29000).iVal);
}

// The paused poll leaves m_llLastPollMs alone, so it stays due and can go out as soon as the
// discharge ends. The job first runs at 2000 ms, not at 1999; another 4000 ms adds two runs, which
// makes three writes.
TEST_F(Discharge, StartRunsTheKeepAliveJobAndPausesThePoll) {
    mod_->init(&conf_, 0);
    mod_->run();
    sim_.clear();
    command(333);
    EXPECT_EQ(1, openRunning());
    EXPECT_EQ(jobsBefore_ + 1, scheduler_job_count());
    uint64_t lastPoll = mod_->m_llLastPollMs;
    EXPECT_EQ(0, mod_->run());
    EXPECT_EQ(0u, sim_.count());
    EXPECT_EQ(lastPoll, mod_->m_llLastPollMs);
    EXPECT_EQ(0, scheduler_advance(1999));
    EXPECT_EQ(1, scheduler_advance(1));
    EXPECT_EQ(std::vector<std::string>{kStart}, sent());
    EXPECT_EQ(8, sim_.exchanges()[0].expectLen);
    EXPECT_EQ(0, lastJobResult());
    EXPECT_EQ(2, scheduler_advance(4000));
    EXPECT_EQ(3, tester_.writes());
}

TEST_F(Discharge, QueuedStopIsHandledWhileDischargingAndResumesThePoll) {
    mod_->init(&conf_, 0);
    command(333);
    sim_.clear();
    // The stop waits in the queue until run(), which has to handle it although m_iOpenRunning is
    // still 1. That pass sends the stop frame alone; the heart-beat returns with the next run().
    command(334, true);
    mod_->run();
    EXPECT_EQ(std::vector<std::string>{kStop}, sent());
    EXPECT_EQ(0, openRunning());
    EXPECT_EQ(jobsBefore_, scheduler_job_count());
    EXPECT_EQ(0, scheduler_advance(10000));
    mod_->run();
    EXPECT_EQ(kHeartbeat, sent().back());
}

TEST_F(Discharge, StopWithoutJobSendsTheStopFrameAfterAnyPoll) {
    mod_->init(&conf_, 0);
    mod_->run();  // the heart-beat set an 8-byte request before
    sim_.clear();
    command(334);
    auto ex = sim_.exchanges();
    ASSERT_EQ(1u, ex.size());
    EXPECT_EQ(kStop, devtest::hex(ex[0].request));
    // The 8-byte length of the heart-beat must not carry over, or the stop frame would be cut
    // short.
    EXPECT_EQ(13, ex[0].sendLen);
    EXPECT_EQ(0, openRunning());
    mod_->run();
    EXPECT_EQ(2u, sim_.count());  // the poll goes on
}

TEST_F(Discharge, CommandWithoutLinkMarksTheTesterAndTheJobSendsNothing) {
    struct Case {
        uint32_t cmd;
        int32_t link;
        int32_t expectState;
    };
    // Command 901 is neither start nor stop, yet it marks the state when the link is not 0. With
    // link 0 the state keeps its 5. The precision of 2 shows that marking changes the value and
    // leaves the rest of the point alone.
    const Case cases[] = {{333, 1, 8}, {901, 1, 8}, {901, 0, 5}, {334, 255, 8}};
    mod_->init(&conf_, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        SCOPED_TRACE(c.link);
        devtest::put_int(kType, kIndex, 29916, 5, 2);
        devtest::put_int(kType, kIndex, 29000, c.link);
        command(c.cmd);
        devtest::PointRecord state = devtest::get_point(kType, kIndex, 29916);
        EXPECT_EQ(c.expectState, state.iVal);
        EXPECT_EQ(2, state.precision);
    }
    devtest::put_int(kType, kIndex, 29000, 1);
    command(333);
    sim_.clear();
    // The run counts as one although it sends nothing: the job leaves with result 1 before the
    // exchange.
    EXPECT_EQ(1, scheduler_advance(2000));
    EXPECT_EQ(0u, sim_.count());
    EXPECT_EQ(1, lastJobResult());
}

TEST_F(Discharge, FourBadRepliesInARowMakeTheJobFail) {
    mod_->init(&conf_, 0);
    mod_->run();
    command(333);
    tester_.silent(true);
    std::vector<int> results;
    for (int i = 0; i < 5; i++) {
        scheduler_advance(2000);
        results.push_back(lastJobResult());
    }
    // Failures one to three give 0, the fourth gives 1 and clears the count, and the fifth is the
    // first of a new row. The count is therefore 1 when the good answer below sets it back to 0.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 0}), results);
    // Any 8-byte answer is good and restarts the count.
    sim_.respond([](const Bytes &) { return Bytes(8, 0xEE); });
    scheduler_advance(2000);
    EXPECT_EQ(0, lastJobResult());
    EXPECT_EQ(0, dev()->m_recFailNum);
}

TEST_F(Discharge, SecondStartRestartsTheJob) {
    mod_->init(&conf_, 0);
    command(333);
    int first = jobId();
    scheduler_advance(1500);
    command(333);
    EXPECT_NE(first, jobId());
    EXPECT_EQ(-1, scheduler_job_info(first, nullptr, nullptr, nullptr));
    EXPECT_EQ(jobsBefore_ + 1, scheduler_job_count());
    // The first job would have been due 500 ms after the second start; the new one has 1000 of its
    // 2000 ms left.
    EXPECT_EQ(0, scheduler_advance(1000));  // a new full period
}

TEST_F(Discharge, ResetOfTheConnectorEndsTheDischarge) {
    mod_->init(&conf_, 0);
    command(333);
    DEVICE_CONFIG_ST same = conf_;
    // A changed name alone keeps the connector, so the discharge goes on; the changed port further
    // down replaces it and ends the job.
    snprintf(same.name, sizeof same.name, "renamed");
    mod_->reset(&same);
    EXPECT_EQ(1, openRunning());
    EXPECT_EQ(jobsBefore_ + 1, scheduler_job_count());
    DEVICE_CONFIG_ST moved = same;
    moved.comPort = 4;
    mod_->reset(&moved);
    EXPECT_EQ(0, openRunning());
    EXPECT_EQ(jobsBefore_, scheduler_job_count());
}

TEST_F(Discharge, JobSkipsItsRunWhileThePollHoldsTheRecords) {
    mod_->init(&conf_, 0);
    mod_->run();
    command(333);
    sim_.clear();
    std::atomic<bool> locked{false}, release{false};
    // The lock has to be held by another thread: the mutex is recursive, so a job run by the
    // holder itself would get it. Waiting for locked makes sure that it is taken before the job
    // runs.
    std::thread poll([&] {
        std::lock_guard<std::recursive_mutex> lock(mod_->m_mutex);
        locked = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!locked)
        std::this_thread::yield();
    EXPECT_EQ(1, scheduler_advance(2000));
    EXPECT_EQ(0u, sim_.count());
    release = true;
    poll.join();
    scheduler_advance(2000);
    EXPECT_EQ(1u, sim_.count());
}

// The inner scope destroys a second module while its discharge is still running, with no stop
// before. A job left behind would call into a destroyed object during the last advance.
TEST_F(Discharge, DestructionRemovesTheJob) {
    {
        devtest::Module other(DEV_DISCHARGE_PATH);
        DEVICE_CONFIG_ST conf = devtest::make_config(kType, 2, "other", 3);
        other->init(&conf, 0);
        DEVICE_MSG_ST msg;
        memset(&msg, 0, sizeof msg);
        msg.uiCmdID = 333;
        other->msgControlHandle(&msg);
        EXPECT_EQ(jobsBefore_ + 1, scheduler_job_count());
    }
    EXPECT_EQ(jobsBefore_, scheduler_job_count());
    EXPECT_EQ(0, scheduler_advance(10000));
}

TEST_F(Discharge, DebugSwitchesLogThePollAndDumpTheStartFrame) {
    char key[32];
    snprintf(key, sizeof key, "debug:%d.%d", kType, kIndex);
    // Two separate switches: debug:72.1 logs the poll result, the other one dumps the start frame
    // in the job.
    ASSERT_EQ(0, mdbif_set_int(key, 1));
    ASSERT_EQ(0, mdbif_set_int("debug:dischargecontrol", 1));
    mod_->init(&conf_, 0);
    mod_->run();
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "[72.1] 0"));
    command(333);
    scheduler_advance(2000);
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "[0000] 01 10 00 00 00 02 04 00 04 00 3c b2 7f                      <  "));
}

}  // namespace
