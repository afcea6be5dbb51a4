/*
 * Checks the scheduler through its public calls. Most cases run in manual mode, where the clock
 * stands still and jobs run inside scheduler_advance on the test's own thread, so run counts are
 * exact and no sleeping is needed. The last case leaves manual mode and uses real time to see the
 * runner thread at work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "scheduler.h"

namespace {

struct Counter {
    std::atomic<int> runs{0};
    std::atomic<int> lastId{0};
    int result = 0;
};

int count_job(int id, void *arg) {
    Counter *c = static_cast<Counter *>(arg);
    c->lastId = id;
    c->runs++;
    return c->result;
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { scheduler_set_manual(1); }
    // Jobs go while manual mode is still on. Their counters are locals of the test body and
    // already destroyed here, so the runner thread must not find such a job when it takes over.
    void TearDown() override {
        for (int id : ids_)
            scheduler_removeJob(id);
        scheduler_set_manual(0);
    }
    int add(int type, int period, Counter *c) {
        int id = scheduler_addJob(type, period, count_job, c);
        ids_.push_back(id);
        return id;
    }
    std::vector<int> ids_;
};

TEST_F(SchedulerTest, PeriodicJobRunsOncePerPeriodPassed) {
    Counter c;
    int id = add(SCHEDULER_JOB_PERIODIC, 2000, &c);
    ASSERT_GT(id, 0);
    EXPECT_EQ(0, scheduler_advance(1999));
    EXPECT_EQ(0, c.runs);
    EXPECT_EQ(1, scheduler_advance(1));
    EXPECT_EQ(1, c.runs);
    EXPECT_EQ(id, c.lastId);
    // The next due time is counted from the last due time: the clock goes from 2000 to 8000, with
    // runs due at 4000, 6000 and 8000.
    EXPECT_EQ(3, scheduler_advance(6000));
    EXPECT_EQ(4, c.runs);
}

TEST_F(SchedulerTest, ResultIsRecordedAndJobKeepsRunning) {
    Counter c;
    c.result = 1;
    int id = add(SCHEDULER_JOB_PERIODIC, 100, &c);
    scheduler_advance(200);
    int period = 0, runs = 0, last = -5;
    ASSERT_EQ(0, scheduler_job_info(id, &period, &runs, &last));
    EXPECT_EQ(100, period);
    EXPECT_EQ(2, runs);
    EXPECT_EQ(1, last);
}

TEST_F(SchedulerTest, OnceJobGoesAfterItsRun) {
    Counter c;
    int id = add(SCHEDULER_JOB_ONCE, 50, &c);
    // Ten periods pass, but the entry is erased after its first run, so nothing is left to fall
    // due again.
    EXPECT_EQ(1, scheduler_advance(500));
    EXPECT_EQ(1, c.runs);
    EXPECT_EQ(-1, scheduler_job_info(id, nullptr, nullptr, nullptr));
}

TEST_F(SchedulerTest, RemoveStopsJobAndToleratesUnknownIds) {
    Counter c;
    int before = scheduler_job_count();
    int id = add(SCHEDULER_JOB_PERIODIC, 10, &c);
    EXPECT_EQ(before + 1, scheduler_job_count());
    EXPECT_EQ(0, scheduler_removeJob(id));
    EXPECT_EQ(-1, scheduler_removeJob(id));
    // Ids start at 1, so 0 never names a job.
    EXPECT_EQ(-1, scheduler_removeJob(0));
    EXPECT_EQ(before, scheduler_job_count());
    scheduler_advance(100);
    EXPECT_EQ(0, c.runs);
}

TEST_F(SchedulerTest, RefusesBadJobs) {
    Counter c;
    EXPECT_EQ(-1, scheduler_addJob(0, 0, count_job, &c));
    EXPECT_EQ(-1, scheduler_addJob(0, 10, nullptr, &c));
    EXPECT_EQ(-1, scheduler_addJob(7, 10, count_job, &c));
}

// Runs while the scheduler's lock is released, so the removal can take it. Being called from the
// job's own thread, it only marks the entry and returns 0; waiting there would never end.
int remove_self(int id, void *arg) {
    static_cast<Counter *>(arg)->runs++;
    return scheduler_removeJob(id);
}

TEST_F(SchedulerTest, JobMayRemoveItself) {
    Counter c;
    int id = scheduler_addJob(0, 10, remove_self, &c);
    EXPECT_EQ(1, scheduler_advance(100));
    EXPECT_EQ(1, c.runs);
    EXPECT_EQ(-1, scheduler_job_info(id, nullptr, nullptr, nullptr));
}

// The runner thread really runs jobs, and removal waits for a run in progress.
struct SlowJob {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
};

int slow_job(int, void *arg) {
    SlowJob *j = static_cast<SlowJob *>(arg);
    j->started++;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    j->finished++;
    return 0;
}

TEST(SchedulerThread, RunsJobsAndRemovalWaitsForRunningJob) {
    scheduler_set_manual(0);
    SlowJob j;
    int id = scheduler_addJob(0, 20, slow_job, &j);
    ASSERT_GT(id, 0);
    for (int i = 0; i < 200 && j.started == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(j.started.load(), 0);
    // Returns only once no run is in progress, whether it caught the job asleep or between runs; j
    // is a local, so a later run would use a dead object.
    EXPECT_EQ(0, scheduler_removeJob(id));
    EXPECT_EQ(j.started.load(), j.finished.load());
    int started = j.started;
    // Five periods of 20 ms, enough for a job that was still there to start again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(started, j.started.load());
}

}  // namespace
