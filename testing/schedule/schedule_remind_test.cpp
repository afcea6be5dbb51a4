// Reminders pushed to the mail (52) and SMS (51) services, received by the test on
// pull sockets of a private bus directory.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "appsvc.h"
#include "devstore_fixture.h"
#include "jobtimer.h"
#include "mdbif.h"
#include "schedule_fake.h"
#include "schedule_pro.h"
#include "logsetup.h"
#include "qx_log.h"
#include "testkit.h"
#include "texttrans.h"

namespace {

using qxtest::schedule_fake;
using qxtest::set_now;

// Each test gets its own bus directory, store, log capture and scheduler context. The fake's
// tables are shared through schedule_fake(), so SetUp resets them before a test fills in its rows.
class Reminders : public ::testing::Test {
protected:
    void SetUp() override { qxtest::schedule_fake_reset(); }
    void TearDown() override {
        for (void *s : {mail_, sms_})
            if (s) mq_close(s);
        schedule_release(&ctx_);
        msg_release();
        // The setter takes no context, so a clock left installed here would still apply when the
        // next test starts.
        jobtimer_set_clock(nullptr);
    }
    // Called by the tests themselves and not by SetUp, because one test needs a bus with nobody
    // listening. A failed ASSERT in here leaves only this helper; the calling test goes on.
    void bind_receivers() {
        mail_ = mq_create(MQ_KIND_PULL, MSG_SVC_EMAIL, 0, 2000, 0);
        sms_ = mq_create(MQ_KIND_PULL, MSG_SVC_SMS, 0, 2000, 0);
        ASSERT_NE(nullptr, mail_);
        ASSERT_NE(nullptr, sms_);
    }
    // One message of exactly the record's size, or null.
    std::unique_ptr<NOTIFY_COMMON_MSG_ST> receive(void *sock) {
        // The 16 spare bytes leave room for a message slightly longer than the record, so that it
        // fails the length check below instead of filling the buffer exactly.
        std::vector<char> buf(sizeof(NOTIFY_COMMON_MSG_ST) + 16);
        int n = mq_recv(sock, buf.data(), (int)buf.size(), 0);
        EXPECT_EQ((int)sizeof(NOTIFY_COMMON_MSG_ST), n);
        if (n != (int)sizeof(NOTIFY_COMMON_MSG_ST)) return nullptr;
        std::unique_ptr<NOTIFY_COMMON_MSG_ST> m(new NOTIFY_COMMON_MSG_ST);
        memcpy(m.get(), buf.data(), sizeof *m);
        return m;
    }
    // Only the sign of the result counts, so a tiny buffer is enough and the contents are thrown
    // away.
    bool nothing_waiting(void *sock) {
        char b[8];
        return mq_recv(sock, b, sizeof b, 1) <= 0;
    }
    SCHEDULE_TASK_ST_ task_with_users(const std::string &list) {
        SCHEDULE_TASK_ST_ t;
        t.notify_user = list;
        return t;
    }
    // Keeps the order of the slots, so comparing the result checks the order of recipients as well
    // as who they are.
    std::vector<std::string> names(const NOTIFY_COMMON_MSG_ST &m) {
        std::vector<std::string> out;
        for (int i = 0; i < m.iRecvNum; ++i) out.push_back(m.caName[i]);
        return out;
    }
    // The rows must be in the fake before schedule_user_init runs, since that call loads them into
    // the context.
    void load_users(std::vector<qxtest::Row> rows) {
        schedule_fake().users = std::move(rows);
        ASSERT_EQ(0, schedule_user_init(&ctx_));
    }

    qxtest::TempDir root_;
    // Members are built in declaration order: root_ must exist before its path is used here, and
    // the bus variable is set before ctx_ is constructed.
    qxtest::ScopedEnv bus_env_{APPSVC_BUS_DIR_ENV, root_ / "bus"};
    qxtest::DevStoreEnv store_;
    qxtest::TestLog log_{&zlog_cat};
    SCHEDULE_CTX_ST ctx_{qxtest::schedule_fake_io()};
    // Null until bind_receivers runs, which lets TearDown skip them in tests that never bind.
    void *mail_ = nullptr, *sms_ = nullptr;
};

TEST_F(Reminders, TenMinutesBeforeTheRunOnceOnBothChannelsMailFirst) {
    bind_receivers();
    load_users({qxtest::user_row(3, "Ann", "ann@x", "111"), qxtest::user_row(7, "Bob", "bob@x", "222")});
    qxtest::Row r = qxtest::task_row(1);
    r["remind_time"] = "10";
    r["notify_email_en"] = "1";
    r["notify_msg_en"] = "1";
    r["notify_user"] = "3,7";
    schedule_fake().tasks = {r};
    ASSERT_EQ(0, schedule_task_init(&ctx_));

    // The run is at 08:00:00 and remind_time is 10 minutes, so the reminder falls due at 07:50:00.
    // This pass is ten seconds early and must send nothing.
    set_now("2024-01-31 07:49:50");
    schedule_tasks(&ctx_);
    EXPECT_TRUE(nothing_waiting(mail_));
    // Three passes within the due minute must produce one message per channel: the first sends,
    // the other two find it already done.
    for (const char *t : {"2024-01-31 07:50:00", "2024-01-31 07:50:10", "2024-01-31 07:50:59"}) {
        set_now(t);
        schedule_tasks(&ctx_);
    }
    const std::vector<std::string> lines = log_.messages();
    EXPECT_EQ(1, (int)std::count(lines.begin(), lines.end(), std::string("schedule_send_email")));
    auto mail = receive(mail_);
    auto sms = receive(sms_);
    ASSERT_TRUE(mail && sms);
    EXPECT_TRUE(nothing_waiting(mail_));
    EXPECT_TRUE(nothing_waiting(sms_));

    const std::string text = "您设置的计划任务:Pump,将在2024-01-31 08:00:00执行";
    for (NOTIFY_COMMON_MSG_ST *m : {mail.get(), sms.get()}) {
        EXPECT_EQ(2, (int)m->iMsgKind);
        EXPECT_EQ(5, (int)m->usDevType);
        EXPECT_EQ(2, (int)m->usDevIndex);
        EXPECT_EQ(301, (int)m->iTaskType);
        EXPECT_EQ(text, std::string(m->caText));
        EXPECT_EQ((std::vector<std::string>{"Ann", "Bob"}), names(*m));
        EXPECT_STREQ("bob@x", m->caMail[1]);
        EXPECT_STREQ("222", m->caPhone[1]);
        // Zero wherever nothing is written.
        NOTIFY_COMMON_MSG_ST copy = *m;
        // Clears the fields that were checked above, in a copy, so that the comparison with zeros
        // covers the rest of the record, including the unused recipient slots.
        copy.iMsgKind = 0;
        copy.usDevId = copy.usDevType = copy.usDevIndex = 0;
        copy.iTaskType = 0;
        copy.iRecvNum = 0;
        memset(copy.caText, 0, sizeof copy.caText);
        for (int i = 0; i < 2; ++i) {
            memset(copy.caName[i], 0, 64);
            memset(copy.caMail[i], 0, 64);
            memset(copy.caPhone[i], 0, 64);
        }
        std::vector<char> zero(sizeof copy, 0);
        EXPECT_EQ(0, memcmp(zero.data(), &copy, sizeof copy));
    }
    // Checked outside the loop because the channels differ: the mail record carries the device id,
    // while the SMS record leaves it zero.
    EXPECT_EQ(12, (int)mail->usDevId);
    EXPECT_EQ(0, (int)sms->usDevId);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, text));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "pUser=Bob,bob@x,222"));
}

// A reminder goes out once per occurrence, across reloads and a restart of the service;
// a task moved to another time is reminded of again.
TEST_F(Reminders, OncePerOccurrenceAcrossAReloadAndARestart) {
    bind_receivers();
    qxtest::Row r = qxtest::task_row(1);
    r["remind_time"] = "10";
    r["notify_email_en"] = "1";
    schedule_fake().tasks = {r};
    ASSERT_EQ(0, schedule_task_init(&ctx_));
    auto pass = [&](SCHEDULE_CTX_ST *ctx, const char *when) {
        set_now(when);
        schedule_tasks(ctx);
    };
    pass(&ctx_, "2024-01-31 07:50:00");
    auto first = receive(mail_);
    ASSERT_TRUE(first);
    EXPECT_EQ("您设置的计划任务:Pump,将在2024-01-31 08:00:00执行", std::string(first->caText));
    // Reloads the tasks while it is still 07:50, so the same occurrence is due again in the next
    // pass.
    ASSERT_EQ(0, schedule_task_init(&ctx_));  // notice 234
    pass(&ctx_, "2024-01-31 07:50:20");
    {
        // A new context has no memory of the earlier pass, so what stops a repeat has to be kept
        // outside the context.
        SCHEDULE_CTX_ST restarted(qxtest::schedule_fake_io());
        ASSERT_EQ(0, schedule_task_init(&restarted));
        pass(&restarted, "2024-01-31 07:50:40");
    }

    // With the run moved to 08:05 and the same 10 minutes, the new reminder is due at 07:55:00.
    schedule_fake().tasks[0]["notify_hour"] = "08:05";
    ASSERT_EQ(0, schedule_task_init(&ctx_));
    pass(&ctx_, "2024-01-31 07:55:00");
    pass(&ctx_, "2024-01-31 07:55:30");
    // Messages arrive in order: the next one is the moved task's, not a repeat.
    auto moved = receive(mail_);
    ASSERT_TRUE(moved);
    EXPECT_EQ("您设置的计划任务:Pump,将在2024-01-31 08:05:00执行", std::string(moved->caText));
}

TEST_F(Reminders, OnlyEnabledChannelsAndEnglishText) {
    bind_receivers();
    // The length is 2, the characters of "en" without the terminator. The language is set before
    // the pass that builds the text.
    ASSERT_EQ(0, mdbif_set(TEXTTRANS_LANG_KEY, "en", 2));
    qxtest::Row r = qxtest::task_row(1);
    r["remind_time"] = "1";
    r["notify_msg_en"] = "1";  // SMS only
    schedule_fake().tasks = {r};
    ASSERT_EQ(0, schedule_task_init(&ctx_));
    set_now("2024-01-31 07:59:00");
    schedule_tasks(&ctx_);
    auto sms = receive(sms_);
    ASSERT_TRUE(sms);
    EXPECT_STREQ("Your scheduled task:Pump,will run at 2024-01-31 08:00:00", sms->caText);
    EXPECT_EQ(0, (int)sms->iRecvNum);  // no recipients: sent all the same
    EXPECT_TRUE(nothing_waiting(mail_));
}

struct RecipientCase {
    const char *what;
    const char *list;
    std::vector<std::string> names;
};

TEST_F(Reminders, RecipientLists) {
    // User 0 exists so that an empty number read as 0 shows up as "Zero". That separates "3,,7",
    // which yields it, from "7;" and the empty list, which do not.
    load_users({qxtest::user_row(0, "Zero", "", ""), qxtest::user_row(3, "Ann", "", ""),
                qxtest::user_row(7, "Bob", "", "")});
    // Names are expected in list order, not id order. 4294967299 is 2^32 + 3, so wrapping to 32
    // bits would turn it into id 3 and add a second Ann.
    const RecipientCase cases[] = {
        {"two ids", "3,7", {"Ann", "Bob"}},
        {"empty middle number reads as 0", "3,,7", {"Ann", "Zero", "Bob"}},
        {"empty list", "", {}},
        {"trailing separator", "7;", {"Bob"}},
        {"unknown ids skipped", "4,3,99", {"Ann"}},
        {"any non-digit separates", "7 3", {"Bob", "Ann"}},
        {"long number cut to 63 digits", "3333333333333333333333333333333333333333333333333333333333333333333333,7",
         {"Bob"}},
        {"number beyond the id range", "4294967299,3", {"Ann"}},
    };
    auto msg = std::unique_ptr<NOTIFY_COMMON_MSG_ST>(new NOTIFY_COMMON_MSG_ST);
    for (const RecipientCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The message is reused for each case, so it is filled with a non-zero pattern first;
        // anything schedule_get_users fails to clear stays visible.
        memset(msg.get(), 0x55, sizeof *msg);
        schedule_get_users(&ctx_, task_with_users(c.list), msg.get());
        EXPECT_EQ(c.names, names(*msg));
        EXPECT_EQ(0, (int)msg->iMsgKind);  // the whole message was zeroed first
    }
}

TEST_F(Reminders, AtMost128RecipientsAndAddressesCutTo63) {
    std::vector<qxtest::Row> users;
    std::string list;
    // Two users more than the 128 slots: ids 129 and 130 are dropped, and the last slot, index
    // 127, holds n128.
    for (int id = 1; id <= 130; ++id) {
        users.push_back(qxtest::user_row(id, "n" + std::to_string(id), std::string(100, 'm'), std::string(70, '9')));
        list += std::to_string(id) + ",";
    }
    load_users(users);
    auto msg = std::unique_ptr<NOTIFY_COMMON_MSG_ST>(new NOTIFY_COMMON_MSG_ST);
    schedule_get_users(&ctx_, task_with_users(list), msg.get());
    ASSERT_EQ(128, (int)msg->iRecvNum);
    EXPECT_STREQ("n128", msg->caName[127]);
    // The string stops at the terminator, so this also shows that the cut address is terminated
    // within its field.
    EXPECT_EQ(std::string(63, 'm'), std::string(msg->caMail[0]));
    EXPECT_EQ(std::string(63, '9'), std::string(msg->caPhone[127]));
}

TEST_F(Reminders, FailedSendIsLoggedAndTheNextReminderUsesANewSocket) {
    SCHEDULE_TASK_ST_ t;
    t.name = "Pump";
    t.notify_email_en = 1;
    // Nobody takes the messages: once the socket's queue is full the push times out
    // after its 1 s limit.
    int rc = 0;
    // Stops at the first failure. 1200 is only an upper bound; if no push failed by then, rc would
    // still be 0 and the next check would fail.
    for (int i = 0; i < 1200 && rc == 0; ++i) rc = schedule_send_email(&ctx_, t);
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "MsgSize 49822, ret -1"));
    // A failed push drops the socket from the context, which is what makes the next send open a
    // new one.
    EXPECT_EQ(nullptr, ctx_.pEmailSock);
    bind_receivers();
    EXPECT_EQ(0, schedule_send_email(&ctx_, t));
    EXPECT_NE(nullptr, ctx_.pEmailSock);
    auto mail = receive(mail_);
    ASSERT_TRUE(mail);
    // The task was given no run time, so that part of the text is empty and the words around it
    // close up.
    EXPECT_STREQ("您设置的计划任务:Pump,将在执行", mail->caText);
    // Disabled channel: nothing is sent.
    t.notify_msg_en = 2;
    // A value of 2 does not enable the channel. The call still returns 0, and no SMS socket is
    // opened.
    EXPECT_EQ(0, schedule_send_sms(&ctx_, t));
    EXPECT_EQ(nullptr, ctx_.pSmsSock);
}

}  // namespace
