// The pending-device list and the port restart policy, on a fake clock.
#include <vector>

#include "uart_fixture.h"

namespace {

// Feeds the pending list one transaction at a time and checks the verdict of uart_pending_update:
// nothing to do, restart the port, or another device has answered. The clock is the number ms_,
// which tx advances before each call, so minutes pass without waiting. What is remembered between
// calls sits in the queue, one entry per device type and index, and in the last restart time in
// p_.
class Pending : public uarttest::UnitFixture {
protected:
    UART_PENDING_ST p_{};
    uint64_t ms_ = 1000000;  // run-time clock of the test
    void SetUp() override {
        UnitFixture::SetUp();
        p_.pstQueue = g_queue_new();
        // Slot 2 is reported as comd 3 in the log line that restarts_logged looks for.
        p_.iSlot = 2;
    }
    // The queue owns its entries, so they are released together with it.
    void TearDown() override { g_queue_free_full(p_.pstQueue, g_free); }

    // Runs one transaction step_ms after the previous one and passes the time both in milliseconds
    // and in whole seconds.
    int tx(uint32_t type, uint32_t index, bool answered, uint64_t step_ms = 1000) {
        ms_ += step_ms;
        return uart_pending_update(&p_, type, index, answered ? 1 : 0, ms_, ms_ / 1000);
    }
    // Finds an entry by type and index alone. The pointer leads into the queue, so fetch it again
    // after tx, which may drop entries.
    COMMON_MSG_ST *entry(uint32_t type, uint32_t index) {
        COMMON_MSG_ST key{};
        key.uiDevType = type;
        key.uiDevIndex = index;
        GList *l = g_queue_find_custom(p_.pstQueue, &key, common_msg_find);
        return l ? static_cast<COMMON_MSG_ST *>(l->data) : nullptr;
    }
    // Matches device 5.1 only; restarts caused by other devices are not counted.
    size_t restarts_logged() const { return count_msgs(QX_LOG_ERROR, "uart read err, restart comd 3, dev 5.1"); }
};

TEST_F(Pending, AnswerWritesExactlyTheAnsweringEntry) {
    EXPECT_EQ(UART_PENDING_NONE, tx(5, 1, true));
    COMMON_MSG_ST *e = entry(5, 1);
    ASSERT_NE(nullptr, e);
    // Sets the fields to nonzero values so that the next answer has to clear them visibly.
    e->iFailed = 1, e->iFailCount = 2, e->iNoRestart = 1, e->iRecvLen = 9;
    EXPECT_EQ(UART_PENDING_NONE, tx(5, 1, true));
    e = entry(5, 1);
    EXPECT_EQ(5u, e->uiDevType);
    EXPECT_EQ(1u, e->uiDevIndex);
    EXPECT_EQ(0, e->iFailed);
    EXPECT_EQ(0, e->iRecvLen);
    EXPECT_EQ(ms_, e->ullTimeMs);
    EXPECT_EQ(0, e->iFailCount);
    EXPECT_EQ(0, e->iNoRestart);
    EXPECT_EQ(1u, g_queue_get_length(p_.pstQueue));
}

TEST_F(Pending, ThirdSilenceInARowRestartsOnceThenWaitsForAnAnswer) {
    tx(5, 1, true);
    EXPECT_EQ(UART_PENDING_NONE, tx(5, 1, false));
    const uint64_t silence_began = ms_;
    EXPECT_EQ(UART_PENDING_NONE, tx(5, 1, false));
    // The entry's time marks the start of the silence, here 1002000, and does not move with the
    // second failure at 1003000.
    EXPECT_EQ(silence_began, entry(5, 1)->ullTimeMs);
    EXPECT_EQ(UART_PENDING_RESTART, tx(5, 1, false));
    EXPECT_EQ(1u, restarts_logged());
    EXPECT_EQ(ms_ / 1000, p_.ullLastRestartSec);
    EXPECT_EQ(1, entry(5, 1)->iNoRestart);
    EXPECT_EQ(0, entry(5, 1)->iFailCount);
    // Steps of 10 s rule out the 5 s limit between restarts, so it is iNoRestart that holds the
    // port back.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(UART_PENDING_NONE, tx(5, 1, false, 10000)) << i;
    EXPECT_EQ(1u, restarts_logged());

    // It answers again: its next silence may restart the port again.
    tx(5, 1, true);
    tx(5, 1, false, 10000);
    tx(5, 1, false, 10000);
    EXPECT_EQ(UART_PENDING_RESTART, tx(5, 1, false, 10000));
    EXPECT_EQ(2u, restarts_logged());
}

TEST_F(Pending, ADeviceSilentFromTheStartNeverRestarts) {
    for (int i = 0; i < 12; ++i) EXPECT_EQ(UART_PENDING_NONE, tx(5, 1, false, 10000));
    COMMON_MSG_ST *e = entry(5, 1);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, e->iNoRestart);
    // The count runs on to 12 here, whereas a restart sets it back to 0.
    EXPECT_EQ(12, e->iFailCount);
    EXPECT_EQ(0u, restarts_logged());
}

TEST_F(Pending, TimeRefreshedEveryFourthSilenceWhileRestartIsBarred) {
    tx(5, 1, false);  // silent from the start: restart barred
    const uint64_t first = ms_;
    tx(5, 1, false);
    tx(5, 1, false);
    EXPECT_EQ(first, entry(5, 1)->ullTimeMs);
    tx(5, 1, false);  // fail count 4
    EXPECT_EQ(ms_, entry(5, 1)->ullTimeMs);
}

TEST_F(Pending, AnotherDeviceThatAnsweredSinceThePortWorks) {
    tx(5, 1, true);
    tx(5, 1, false);  // silence begins
    tx(7, 2, true);   // another device answers after that
    tx(5, 1, false);
    // 5.1 fell silent at 1002000 and 7.2 answered at 1003000, so the third failure at 1005000 does
    // not blame the port.
    EXPECT_EQ(UART_PENDING_OTHER_ANSWERED, tx(5, 1, false));
    COMMON_MSG_ST *e = entry(5, 1);
    EXPECT_EQ(1, e->iFailed);
    EXPECT_EQ(0, e->iFailCount);
    EXPECT_EQ(0, e->iNoRestart);
    EXPECT_EQ(ms_, e->ullTimeMs);
    EXPECT_EQ(0u, restarts_logged());
    EXPECT_EQ(0u, p_.ullLastRestartSec);
}

TEST_F(Pending, AnAnswerBeforeTheSilenceDoesNotCount) {
    tx(7, 2, true);
    tx(5, 1, true);
    tx(5, 1, false);
    tx(5, 1, false);
    // 7.2 answered at 1001000, before the silence began at 1003000, so it proves nothing about the
    // port now.
    EXPECT_EQ(UART_PENDING_RESTART, tx(5, 1, false));
}

TEST_F(Pending, NoSecondRestartWithinFiveSeconds) {
    tx(5, 1, true);
    tx(6, 1, true);
    tx(5, 1, false, 100);
    tx(6, 1, false, 100);
    tx(5, 1, false, 100);
    tx(6, 1, false, 100);
    EXPECT_EQ(UART_PENDING_RESTART, tx(5, 1, false, 100));
    // Third failure of 6.1, at 1002600, just 100 ms after the restart at 1002500. The next one at
    // 1004600 is still too early; the one at 1008600 is 6 s later and passes.
    EXPECT_EQ(UART_PENDING_NONE, tx(6, 1, false, 100));
    EXPECT_EQ(UART_PENDING_NONE, tx(6, 1, false, 2000));
    // More than 5 s after the restart the other device may restart the port.
    EXPECT_EQ(UART_PENDING_RESTART, tx(6, 1, false, 4000));
}

TEST_F(Pending, OneStaleEntryDroppedPerSilentTransaction) {
    tx(1, 1, true);
    tx(2, 1, true);
    tx(3, 1, true);
    // The clock reaches 1104000, which makes 1.1 and 2.1 more than 100 s old; the answer below
    // renews 3.1.
    ms_ += 101000;
    EXPECT_EQ(UART_PENDING_NONE, tx(3, 1, true, 0));  // answers drop nothing
    EXPECT_EQ(3u, g_queue_get_length(p_.pstQueue));
    tx(9, 9, false, 0);  // a silent transaction of any device: the first stale entry goes
    EXPECT_EQ(nullptr, entry(1, 1));
    EXPECT_NE(nullptr, entry(2, 1));
    tx(9, 9, false, 0);
    EXPECT_EQ(nullptr, entry(2, 1));
    EXPECT_NE(nullptr, entry(3, 1));
    EXPECT_NE(nullptr, entry(9, 9));
}

TEST_F(Pending, ListDebugLines) {
    ASSERT_EQ(0, mdbif_set_int(UART_DEBUG_KEY, 1));
    tx(1, 1, true, 0);
    tx(5, 1, true, 0);
    tx(5, 1, false, 5);
    tx(5, 1, false, 5);
    tx(5, 1, false, 5);
    // The time of 5.1 is the start of its silence, and the 3 is its fail count before the restart
    // clears it.
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "dev 5.1, flag 1, time 1000005, 3; dev 1.1, flag 0, time 1000000"));
    ms_ += 200000;
    tx(5, 1, false, 0);
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "delete timeout item, dev 1.1"));
    EXPECT_EQ(nullptr, common_msg_find_normal_dev(p_.pstQueue, nullptr));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
}

}  // namespace
