// The control bus through a private broker: notices 234 and 208 reload tasks and users,
// and a due task's command reaches a subscriber.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "appsvc.h"
#include "devstore_fixture.h"
#include "jobtimer.h"
#include "schedule_fake.h"
#include "schedule_pro.h"
#include "service_start.h"
#include "svc_fixture.h"
#include "logsetup.h"
#include "qx_log.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using qxtest::schedule_fake;

// Runs the schedule service's passes inside the test process: task rows, user rows and the clock
// come from the fake, while notices and commands travel through a broker. SetUp resets the fake,
// which also installs its clock. A test opens the control queue or a listener, fills the fake's
// rows, then calls schedule_pass() itself and checks the fake's counters, the context's maps, the
// log or the message received. TearDown closes the queue before it releases the bus.
class ScheduleBus : public ::testing::Test {
protected:
    void SetUp() override {
        qxtest::schedule_fake_reset();
        ASSERT_TRUE(broker_.running());
    }
    void TearDown() override {
        if (ctrl_) mq_close(ctrl_);
        msg_release();
        jobtimer_set_clock(nullptr);
    }
    // Publishes `msg` and runs passes until `done` holds (a new subscription takes a
    // moment to reach the broker, so the notice is repeated).
    template <typename Pred>
    bool pass_until(const CTRL_MSG_ST &msg, Pred done) {
        // done() is looked at before a notice goes out, so a condition that already holds sends
        // nothing. 50 rounds of 50 ms bound the wait at about 2.5 seconds plus the passes. The
        // same notice may arrive more than once, so callers test a select count for > 0, not for
        // 1.
        for (int i = 0; i < 50 && !done(); ++i) {
            EXPECT_EQ(0, msg_send_notify(&msg));
            std::this_thread::sleep_for(50ms);
            schedule_pass(&ctx_, ctrl_);
        }
        return done();
    }
    static CTRL_MSG_ST notice(int ctrl_type, int cmd) {
        CTRL_MSG_ST m;
        memset(&m, 0, sizeof m);
        m.CtrlType = (uint16_t)ctrl_type;
        m.CmdID = cmd;
        return m;
    }

    qxtest::TempDir root_;
    // Members are built in this order: the directory, the variable holding the bus path, then the
    // broker, which thus starts with the variable set.
    qxtest::ScopedEnv bus_env_{APPSVC_BUS_DIR_ENV, root_ / "bus"};
    qxtest::Broker broker_;
    qxtest::DevStoreEnv store_;
    qxtest::TestLog log_{&zlog_cat};
    SCHEDULE_CTX_ST ctx_{qxtest::schedule_fake_io(true)};
    void *ctrl_ = nullptr;
};

TEST_F(ScheduleBus, NoticesReloadTasksAndUsersOnlyAsConfigurationNotices) {
    const int ids[] = {CTRL_CMD_SCHEDULE_CONF, CTRL_CMD_USER_CONF};
    ctrl_ = svc_ctrl_open(ids, 2);
    ASSERT_NE(nullptr, ctrl_);
    schedule_fake().tasks = {qxtest::task_row(1)};
    schedule_fake().users = {qxtest::user_row(3, "Ann", "", "")};
    qxtest::set_now("2024-01-31 12:00:00");

    // A control command with the same id is logged and dropped.
    EXPECT_TRUE(pass_until(notice(CTRL_TYPE_CONTROL, CTRL_CMD_SCHEDULE_CONF), [&] {
        for (const std::string &m : log_.messages())
            if (m.find("CtrlType=1, CmdID=234") != std::string::npos) return true;
        return false;
    }));
    // The logged line proves that the notice arrived, so 0 here means it was dropped and not
    // merely late.
    EXPECT_EQ(0, schedule_fake().taskSelects);

    EXPECT_TRUE(pass_until(notice(CTRL_TYPE_CONFIG, CTRL_CMD_SCHEDULE_CONF),
                           [&] { return schedule_fake().taskSelects > 0; }));
    EXPECT_EQ(1u, ctx_.mapTasks.size());
    EXPECT_EQ(0, schedule_fake().userSelects);
    EXPECT_TRUE(pass_until(notice(CTRL_TYPE_CONFIG, CTRL_CMD_USER_CONF),
                           [&] { return schedule_fake().userSelects > 0; }));
    EXPECT_EQ(1u, ctx_.mapUsers.size());
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "Type=0, CtrlType=2, CmdID=208, DevType=0, DevIndex=0, Param1=0, Param2=0, "
                                      "Param3=, Param4=, Param5=0"));
}

TEST_F(ScheduleBus, DueCommandReachesTheControlBus) {
    qxtest::CtrlListener listener({301});
    ASSERT_TRUE(listener.ok());
    TAV_DEV_CMD_ST cmd = qxtest::make_cmd(301, "Start pump", 1, {});
    ASSERT_EQ(0, mdb_dev_set_cmd(5, 2, &cmd));
    schedule_fake().tasks = {qxtest::task_row(1)};
    ASSERT_EQ(0, schedule_task_init(&ctx_));
    // 08:00:30 lies in the minute of task_row's daily 08:00 run.
    qxtest::set_now("2024-01-31 08:00:30");
    schedule_pass(&ctx_, nullptr);
    CTRL_MSG_ST got;
    ASSERT_TRUE(listener.receive(&got, 3s));
    EXPECT_EQ(CTRL_TYPE_CONTROL, got.CtrlType);
    EXPECT_EQ(5, got.DevType);
    EXPECT_EQ(2, got.DevIndex);
    EXPECT_EQ(301, got.CmdID);
    EXPECT_EQ(2, got.Param1);
    EXPECT_STREQ("on", got.Param3);
    EXPECT_STREQ("Start pump", got.Param4);
}

}  // namespace
