/*
 * Checks the device base class through its whole cycle of init, run and reset, reading results
 * back from data points, alarms, history text and the device's own members. Most tests use the
 * DevModel fixture, where a simulated device answers requests and counts them, and scheduler time
 * moves by hand. The parameterised bus tests instead let the real connector talk to a server
 * thread over a temporary bus directory. Each test sets up its own store, and what it prepares
 * there has to be in place before the device's init.
 */
#include <string.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "TAV_DeviceCommon.h"
#include "appsvc.h"
#include "baseutil.h"
#include "devlayer.h"
#include "devpoint.h"
#include "devtest.h"
#include "logsetup.h"
#include "mdbif.h"
#include "proto_records.h"
#include "qx_log.h"
#include "scheduler.h"

using devtest::Bytes;

namespace {

// The log texts expected in the last test spell these two out as [50.3], so a change here must be
// made there too.
const int kType = 50;
const int kIndex = 3;

// A module as small as possible: the base with a battery module context.
class TestDevice : public TAV_DeviceCommon {
public:
    // The base works through m_pstModule, so tests choose the module address by setting
    // module.module_addr before a poll.
    TestDevice() {
        memset(&module, 0, sizeof module);
        m_pstModule = &module;
    }
    // Only notes the command and reports success, which lets a test see that a queued message was
    // delivered without any control traffic.
    int msgControlHandle(DEVICE_MSG_ST *msg) override {
        controls.push_back(msg->uiCmdID);
        return 0;
    }
    using TAV_DeviceCommon::exchange;
    MODULE_ST module;
    std::vector<uint32_t> controls;
};

// A 0x11 answer of the battery module at addr with three parameter words.
Bytes param_answer(unsigned addr, uint16_t a, uint16_t b, uint16_t c) {
    // The byte count 6 covers three words of two bytes, high byte first. With two check bytes and
    // the end byte the frame is 12 + 2 + 1 = 15 bytes long, the "expect" value of kDescription.
    Bytes body = {0x7E, (uint8_t)(addr >> 8), (uint8_t)addr, 0x11, 0x11, 6,
                  (uint8_t)(a >> 8), (uint8_t)a, (uint8_t)(b >> 8), (uint8_t)b, (uint8_t)(c >> 8), (uint8_t)c};
    // The check value covers everything so far, the leading 0x7E included, and goes in high byte
    // first. The closing 0x0D is outside it.
    uint16_t crc = dev_crc_check16(body.data(), (int)body.size());
    body.push_back((uint8_t)(crc >> 8));
    body.push_back((uint8_t)crc);
    body.push_back(0x0D);
    return body;
}

// Command 17 is the 0x11 that param_answer replies to. The second point has no ratio and so uses
// the default factor 1.
const char *kDescription =
    R"({"plugin": "libproto_btm6400.so", "queries": [{"cmd": 17, "expect": 15, "points": [)"
    R"({"id": 30001, "flag": 1, "ratio": "0.1"}, {"id": 30002, "flag": 2}, {"id": 30003, "flag": 3, "ratio": "0.01"}]}]})";

class DevModel : public ::testing::Test {
protected:
    DevModel() : log_(&zlog_cat), protos_({PROTO_BTM6400_PATH}) {
        conf_ = devtest::make_config(kType, kIndex, "sensor A", 3);
        for (uint32_t id : {30001u, 30002u, 30003u})
            devtest::define_point(kType, kIndex, id, TAV_VALUE_DOUBLE);
        devtest::set_query_description(kType, kIndex, kDescription);
        dev_.module.module_addr = 0x0102;
        // Jobs now run only when a test calls scheduler_advance, so the result does not depend on
        // real time. The destructor switches this back for later tests.
        scheduler_set_manual(1);
    }
    ~DevModel() override { scheduler_set_manual(0); }

    int32_t point_int(uint32_t id) {
        // If the read fails, this odd start value comes back and the comparison fails visibly.
        int32_t v = -12345;
        devpoint_get_int(kType, kIndex, id, &v);
        return v;
    }
    double point_double(uint32_t id) {
        double v = -12345;
        devpoint_get_double(kType, kIndex, id, &v);
        return v;
    }

    // Order matters: members are destroyed in reverse, so dev_ goes first, while the store, log
    // and simulator it uses still exist.
    devtest::Store store_;
    qxtest::TestLog log_;
    devtest::ProtoDir protos_;
    devtest::SimDevice sim_;
    DEVICE_CONFIG_ST conf_;
    TestDevice dev_;
};

TEST_F(DevModel, PollDecodesReplyIntoDataPointsAndLinks) {
    sim_.respond([](const Bytes &req) {
        // An empty answer means silence, so a request of another length or command makes the poll
        // fail.
        return req.size() == 11 && req[4] == 0x11 ? param_answer(0x0102, 123, 7, 0x8005) : Bytes();
    });
    ASSERT_EQ(0, dev_.init(&conf_, 0));
    EXPECT_EQ(COMM_STATUS_UNKNOWN, point_int(DATAP_COMM_STATUS));
    EXPECT_EQ(0, dev_.run());
    auto ex = sim_.exchanges();
    ASSERT_EQ(1u, ex.size());
    // Bytes 1 and 2 are the module address 0x0102 set by the fixture. The last three of the 11
    // bytes are not compared.
    EXPECT_EQ("7E 01 02 11 11 02 00 00", devtest::hex(Bytes(ex[0].request.begin(), ex[0].request.begin() + 8)));
    EXPECT_EQ(15, ex[0].expectLen);
    // The raw word 123 times the ratio 0.1.
    EXPECT_DOUBLE_EQ(12.3, point_double(30001));
    EXPECT_DOUBLE_EQ(7.0, point_double(30002));
    // 0x8005 is read as a sign bit and the magnitude 5, so -5 * 0.01 = -0.05. Two's complement
    // would give -327.63.
    EXPECT_DOUBLE_EQ(-0.05, point_double(30003));
    EXPECT_EQ(COMM_STATUS_LINKED, point_int(DATAP_COMM_STATUS));
    EXPECT_EQ(1, dev_.m_iQueryCount);
    EXPECT_EQ(0, dev_.m_iQueryFailCount);
}

TEST_F(DevModel, StoredKindAndPrecisionSurviveAnUpdate) {
    // The point gets a precision of 2 before init; the poll must replace the value 1.0 by 9.0 and
    // leave kind and precision alone.
    devtest::put_double(kType, kIndex, 30002, 1.0, 2);
    sim_.respond([](const Bytes &) { return param_answer(0x0102, 1, 9, 0); });
    dev_.init(&conf_, 0);
    dev_.run();
    devtest::PointRecord after = devtest::get_point(kType, kIndex, 30002);
    ASSERT_TRUE(after.found);
    EXPECT_EQ(TAV_VALUE_DOUBLE, after.kind);
    EXPECT_EQ(2, after.precision);
    EXPECT_DOUBLE_EQ(9.0, after.dVal);
}

TEST_F(DevModel, RejectedOrMissingRepliesFailThePollAndLoseTheLinkAfterOvertime) {
    struct Case {
        const char *what;
        Bytes reply;
    };
    Bytes bad_crc = param_answer(0x0102, 1, 2, 3);
    // Index 12 is the high check byte, right after the 12 bytes it covers. Flipping all its bits
    // guarantees a mismatch.
    bad_crc[12] ^= 0xFF;
    const Case cases[] = {{"silence", Bytes()},
                          {"wrong module", param_answer(0x0103, 1, 2, 3)},
                          {"bad check value", bad_crc},
                          {"one byte", Bytes{0x7E}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for every case starts the failure count at zero, so exactly 1 is expected
        // each time.
        TestDevice dev;
        dev.module.module_addr = 0x0102;
        DEVICE_CONFIG_ST conf = conf_;
        conf.Overtime = 0;  // lost at the first failure
        // The lambda takes its own copy because sim_ keeps it beyond this turn of the loop.
        Bytes reply = c.reply;
        sim_.respond([reply](const Bytes &) { return reply; });
        dev.init(&conf, 0);
        EXPECT_NE(0, dev.run());
        EXPECT_EQ(1, dev.m_iQueryFailCount);
        EXPECT_EQ(COMM_STATUS_LOST, point_int(DATAP_COMM_STATUS));
        // Decoding one of these answers would have stored 1 * 0.1 = 0.1.
        EXPECT_DOUBLE_EQ(0.0, point_double(30001));  // default value, never a decoded one
    }
}

TEST_F(DevModel, FailureWithinOvertimeKeepsTheLinkState) {
    dev_.init(&conf_, 0);  // Overtime 30 s
    // No responder is set, so the poll fails, but the 30 seconds have not passed and the link
    // stays unknown rather than lost.
    EXPECT_NE(0, dev_.run());
    EXPECT_EQ(COMM_STATUS_UNKNOWN, dev_.m_ucCommStatus);
    EXPECT_EQ(COMM_STATUS_UNKNOWN, point_int(DATAP_COMM_STATUS));
}

TEST_F(DevModel, PollWaitsForItsIntervalAndBacksOffFromAnUnreachableServer) {
    // Ten minutes is far longer than the test takes, so the second run falls within the interval
    // and sends nothing.
    conf_.pollIntervalMs = 600000;
    sim_.respond([](const Bytes &) { return param_answer(0x0102, 1, 2, 3); });
    dev_.init(&conf_, 0);
    dev_.run();
    dev_.run();
    EXPECT_EQ(1u, sim_.count());

    TestDevice other;
    DEVICE_CONFIG_ST conf = conf_;
    // With no interval to wait for, only the back-off can hold this device's next poll.
    conf.pollIntervalMs = 0;
    sim_.unreachable(true);
    other.init(&conf, 0);
    EXPECT_EQ(DEVMODEL_ERR_NO_SERVER, other.run());
    uint64_t now = api_get_monotonic_time_ms();
    // The back-off works by moving the last poll time into the future. The clock is read after
    // run, so 1000 ms are allowed for the time in between.
    EXPECT_GE(other.m_llLastPollMs, now + DEVMODEL_BACKOFF_MS - 1000);
    sim_.unreachable(false);
    sim_.clear();
    EXPECT_EQ(0, other.run());  // held back: nothing sent
    EXPECT_EQ(0u, sim_.count());
}

TEST_F(DevModel, ResetEnableChangesReleaseAndInitOnTheNextRun) {
    dev_.init(&conf_, 0);
    DEVICE_CONFIG_ST off = conf_;
    off.enable = 0;
    // reset only marks the change; the connector is released by the next run, which is why the
    // state is checked on both sides of it.
    ASSERT_EQ(0, dev_.reset(&off));
    EXPECT_EQ(DEVMODEL_RELEASE_PENDING, dev_.m_iInited);
    dev_.run();
    EXPECT_EQ(DEVMODEL_RELEASED, dev_.m_iInited);
    EXPECT_EQ(nullptr, dev_.m_pConnector);
    sim_.clear();
    dev_.run();  // disabled: nothing is sent
    EXPECT_EQ(0u, sim_.count());

    ASSERT_EQ(0, dev_.reset(&conf_));
    EXPECT_EQ(DEVMODEL_REINIT_PENDING, dev_.m_iInited);
    dev_.run();
    EXPECT_EQ(DEVMODEL_RUNNING, dev_.m_iInited);
    EXPECT_NE(nullptr, dev_.m_pConnector);
    dev_.run();
    // One request in total since the clear above, although run was called twice after the device
    // was enabled again.
    EXPECT_EQ(1u, sim_.count());
}

TEST_F(DevModel, ResetRefreshesNameAndResetsConnectorOnPortChange) {
    dev_.init(&conf_, 0);
    int made = sim_.connectorsMade();
    DEVICE_CONFIG_ST conf = conf_;
    snprintf(conf.name, sizeof conf.name, "sensor B");
    // Only the fact that a flag was given is kept: m_iConfFlag is expected to be 1, not 7.
    conf.conf_flag = 7;
    ASSERT_EQ(0, dev_.reset(&conf));
    char name[80] = {0};
    // The new name is in its data point straight after reset, without waiting for a run.
    ASSERT_EQ(0, devpoint_get_str(kType, kIndex, DATAP_DEV_NAME, name, sizeof name));
    EXPECT_STREQ("sensor B", name);
    EXPECT_EQ(1, dev_.m_iConfFlag);
    EXPECT_EQ(1, dev_.m_iParserReset);
    // The port is unchanged, so the connector stays until comPort changes below.
    EXPECT_EQ(0, dev_.m_iConnectorReset);

    conf.comPort = 4;
    dev_.reset(&conf);
    EXPECT_EQ(1, dev_.m_iConnectorReset);
    dev_.run();
    EXPECT_EQ(0, dev_.m_iConnectorReset);
    EXPECT_EQ(0, dev_.m_iParserReset);
    // A single run handles both marks and makes exactly one new connector.
    EXPECT_EQ(made + 1, sim_.connectorsMade());
}

TEST_F(DevModel, ChangedHistorySettingReRegistersTheHistoryJob) {
    conf_.DataSaveSpan = 5;
    dev_.init(&conf_, 0);
    int first = dev_.m_iHisJobId;
    ASSERT_GT(first, 0);
    int period = 0;
    ASSERT_EQ(0, scheduler_job_info(first, &period, nullptr, nullptr));
    // The span is in minutes and the period in milliseconds: 5 * 60000 = 300000.
    EXPECT_EQ(300000, period);
    DEVICE_CONFIG_ST conf = conf_;
    conf.DataSaveSpan = 1;
    dev_.reset(&conf);
    // The old job must be gone, or history would be saved on both periods.
    EXPECT_EQ(-1, scheduler_job_info(first, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, scheduler_job_info(dev_.m_iHisJobId, &period, nullptr, nullptr));
    EXPECT_EQ(60000, period);
    EXPECT_EQ(1, scheduler_advance(60000));
    char key[64];
    snprintf(key, sizeof key, "his:dev:%d.%d", kType, kIndex);
    char buf[256] = {0};
    // One byte is held back so that the zeroed buffer stays terminated for strstr.
    int len = sizeof buf - 1;
    ASSERT_EQ(0, mdbif_get(key, buf, &len));
    // No poll has taken place, so the history shows the point's default value 0.
    EXPECT_NE(nullptr, strstr(buf, " 30001=0"));
}

TEST_F(DevModel, QueuedMessagesAreHandledInsteadOfAQuery) {
    dev_.init(&conf_, 0);
    DEVICE_MSG_ST msg;
    memset(&msg, 0, sizeof msg);
    msg.usCtrlType = 1;
    msg.uiCmdID = 901;
    dev_.msgNotify(&msg);
    // This run is used up by the message: it succeeds without a request and without counting a
    // query. The query follows in the next run.
    EXPECT_EQ(0, dev_.run());
    EXPECT_EQ(std::vector<uint32_t>{901}, dev_.controls);
    EXPECT_EQ(0u, sim_.count());
    EXPECT_EQ(0, dev_.m_iQueryCount);
    dev_.run();
    EXPECT_EQ(1u, sim_.count());
}

// The judgement tells how many alarm states the value changed.
TEST_F(DevModel, JudgeAlarmRaisesAndClearsConfiguredEvents) {
    devtest::define_alarm(kType, kIndex, 70001, 30001, 1, 10.0);
    dev_.init(&conf_, 0);
    _TAV_COMM_DATA rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.dataId = 30001;
    rec.kind = TAV_VALUE_DOUBLE;
    struct Step {
        double value;
        int changed;
        int active;
    } steps[] = {{10.5, 1, 1}, {12, 0, 1}, {9.5, 1, 0}, {9, 0, 0}, {11, 1, 1}};
    for (const Step &st : steps) {
        rec.dValue = st.value;
        EXPECT_EQ(st.changed, dev_.judgeAlarm(&rec)) << st.value;
        EXPECT_EQ(st.active, devpoint_alarm_active(kType, kIndex, 70001)) << st.value;
    }
    // The last step left the alarm active, so there is something to clear.
    dev_.clearAlarm(DEVMODEL_CLEAR_ALL);
    EXPECT_EQ(0, devpoint_alarm_active(kType, kIndex, 70001));
}

TEST_F(DevModel, ClearAlarmKeepsTheLinkAlarmWhenAsked) {
    devtest::define_alarm(kType, kIndex, 70001, 30001, 1, 10.0);
    // This alarm hangs on the communication status point, which makes it the link alarm that
    // DEVMODEL_CLEAR_KEEP_LINK spares.
    devtest::define_alarm(kType, kIndex, 70002, DATAP_COMM_STATUS, 3, 1);
    dev_.init(&conf_, 0);
    struct Case {
        int flag;
        bool linkAlarmKept;
    } cases[] = {{DEVMODEL_CLEAR_ALL, false}, {DEVMODEL_CLEAR_KEEP_LINK, true}};
    for (const Case &c : cases) {
        // Both alarms are raised again for every case, since the case before cleared one or both.
        devtest::set_alarm_state(kType, kIndex, 70001, true);
        devtest::set_alarm_state(kType, kIndex, 70002, true);
        dev_.clearAlarm(c.flag);
        EXPECT_FALSE(devtest::alarm_active(kType, kIndex, 70001)) << c.flag;
        EXPECT_EQ(c.linkAlarmKept, devtest::alarm_active(kType, kIndex, 70002)) << c.flag;
    }
}

TEST_F(DevModel, MissingDescriptionOrForeignPluginPathGivesNoParser) {
    // The first two names are refused for their slash, the third passes the name check but cannot
    // be loaded, and the last text is not JSON. All four end in the same error.
    const char *descriptions[] = {R"({"plugin": "../libproto_btm6400.so"})", R"({"plugin": "/tmp/x.so"})",
                                  R"({"plugin": "libnothere.so"})", "not json"};
    for (const char *d : descriptions) {
        SCOPED_TRACE(d);
        devtest::set_query_description(kType, kIndex, d);
        TestDevice dev;
        dev.init(&conf_, 0);
        // The fault shows as the result of run, before anything is sent.
        EXPECT_EQ(DEVMODEL_ERR_NO_PARSER, dev.run());
        EXPECT_EQ(0u, sim_.count());
    }
}

// The base's own control handling asks the plug-in for a control request; the battery
// monitor plug-in has none, so nothing is sent and the command fails.
TEST_F(DevModel, BaseControlWithoutControlRequestSendsNothing) {
    // TestDevice overrides msgControlHandle, so a class without an override is needed to reach the
    // base's version.
    class PlainDevice : public TAV_DeviceCommon {};
    PlainDevice dev;
    dev.init(&conf_, 0);
    DEVICE_MSG_ST msg;
    memset(&msg, 0, sizeof msg);
    msg.usCtrlType = 1;
    msg.uiCmdID = 5;
    EXPECT_EQ(DEVMODEL_ERR_FAIL, dev.msgControlHandle(&msg));
    EXPECT_EQ(0u, sim_.count());
}

TEST_F(DevModel, GetDeviceInfoReportsState) {
    dev_.init(&conf_, 0);
    DEVICE_INFO_ST info;
    ASSERT_EQ(0, dev_.getDeviceInfo(&info));
    EXPECT_EQ(kType, info.devType);
    EXPECT_EQ(kIndex, info.devIndex);
    EXPECT_EQ(COMM_STATUS_UNKNOWN, info.commStatus);
    EXPECT_STREQ("sensor A", info.name);
}

// The real connector: the request goes to the line server's reply socket on the bus.
struct Route {
    const char *what;
    int comPort;
    const char *externJson;
    int service;
    int instance;
};

class DevModelBus : public ::testing::TestWithParam<Route> {};

TEST_P(DevModelBus, ExchangeGoesToTheLineServer) {
    const Route &r = GetParam();
    qxtest::TempDir busDir;
    // The variable must be set before the first mq_create, so that server and connector meet in
    // this private directory.
    qxtest::ScopedEnv busEnv("QX730_BUS_DIR", busDir.path());
    devtest::Store store;
    qxtest::TestLog log(&zlog_cat);
    // The server socket exists before the device sends, so the request cannot arrive ahead of its
    // receiver.
    void *server = mq_create(4, r.service, r.instance, 3000, 3000);
    ASSERT_NE(nullptr, server);
    // -1 means that no request arrived, which a plain 0 would not tell apart from an empty one.
    std::atomic<int> seenLen{-1};
    std::atomic<int> seenType{-1};
    std::thread line([&] {
        DEVICE_MSG_SEND_ST req;
        memset(&req, 0, sizeof req);
        int n = mq_recv(server, &req, sizeof req, 0);
        // Leaving early keeps both values at -1: the join still returns and the checks report the
        // failure.
        if (n <= 0)
            return;
        seenLen = req.SendDataLen;
        seenType = req.usDevType;
        DEVICE_MSG_RECV_ST reply;
        devmsg_reply_init(&reply, &req);
        memcpy(reply.ucRecvData, "\x01\x03\x10", 3);
        reply.uiRecvDataLen = 3;
        mq_send(server, &reply, sizeof reply, 0);
    });
    TestDevice dev;
    DEVICE_CONFIG_ST conf = devtest::make_config(kType, kIndex, "bus", r.comPort);
    devtest::set_extern_json(&conf, r.externJson);
    dev.init(&conf, 0);
    // Only data and length are filled in. The device type the server sees comes from the
    // connector.
    memcpy(dev.m_pstSendMsg->ucSendData, "\x01\x03", 2);
    dev.m_pstSendMsg->SendDataLen = 2;
    EXPECT_EQ(0, dev.exchange());
    // The thread must be finished before its results are compared and before the socket it uses is
    // closed.
    line.join();
    EXPECT_EQ(2, seenLen.load());
    EXPECT_EQ(kType, seenType.load());
    EXPECT_EQ(3, dev.m_pstRecvMsg->uiRecvDataLen);
    EXPECT_EQ(0x10, dev.m_pstRecvMsg->ucRecvData[2]);
    mq_close(server);
}

// Port 3 gives instance 3 - 1 = 2, and gateway 12 with channel 1 gives 12 * 100 + 1 = 1201. The
// second case also has port 3 set, which shows that the gateway takes precedence.
INSTANTIATE_TEST_SUITE_P(Routes, DevModelBus,
                         ::testing::Values(Route{"uart port 3", 3, "", 29, 2},
                                           Route{"gateway 12 channel 1", 3, R"({"gateway": {"index": 12, "channel": 1}})", 30,
                                                 1201}));

// A device that asks for a connector and has no line server is a configuration fault,
// told at every init.
TEST(DevModelBusRoute, DeviceWithoutLineServerHasNoConnector) {
    devtest::Store store;
    qxtest::TestLog log(&zlog_cat);
    struct Case {
        int comPort;
        const char *externJson;
        const char *error;
    };
    // Channel 32 is just above the limit of 31 and index -1 just below 0. The third case has a
    // valid port, yet the bad gateway entry still leaves the device without a server.
    const Case cases[] = {
        {0, "", "[50.3] no line server for port 0"},
        {0, R"({"gateway": {"index": 12, "channel": 32}})", "[50.3] no line server for port 0"},
        {3, R"({"gateway": {"index": 12, "channel": 32}})", "[50.3] no line server for port 3"},
        {0, R"({"gateway": {"index": -1, "channel": 1}})", "[50.3] no line server for port 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.externJson);
        // Three cases share one error text in the same log, so the growth of the count is
        // compared, not the count itself.
        size_t before = log.count(QX_LOG_ERROR, c.error);
        TestDevice dev;
        DEVICE_CONFIG_ST conf = devtest::make_config(kType, kIndex, "nowhere", c.comPort);
        devtest::set_extern_json(&conf, c.externJson);
        dev.init(&conf, 0);
        EXPECT_EQ(nullptr, dev.m_pConnector);
        EXPECT_EQ(DEVMODEL_ERR_NO_SERVER, dev.exchange());
        // Exactly one more: init reports the fault, and the exchange that follows does not repeat
        // it.
        EXPECT_EQ(before + 1, log.count(QX_LOG_ERROR, c.error));
    }
}

}  // namespace
