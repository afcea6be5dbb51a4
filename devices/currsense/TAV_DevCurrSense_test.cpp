/*
 * Loads the sensor module as a library, runs it against a simulated bus and checks which frames it
 * sends, in what order, and what it stores. The fixture prepares one module at 0x0105 and a
 * matching configuration. Tests that look at later traffic call init, clear the recorded exchanges
 * so that the three set-up frames do not count, and then call run or reset. Whether run sends
 * anything depends on the battery group's points, which allowPolling writes. frames() turns the
 * recorded requests into short texts, so that a whole sequence can be compared at once.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "devtest.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "scheduler.h"
#include "sim_frames.h"

using devtest::Bms7EBus;
using devtest::Bytes;

namespace {

const int kType = 61;  // current sensor module
const int kIndex = 4;
const int kGroup = 2;  // its battery group (device type 27)
// The two bytes differ, so a swapped byte order would show. In JSON and in the log the address
// appears as decimal 261.
const uint16_t kAddr = 0x0105;

// The cmd numbers are decimal: 21 is the 0x15 seen in the current frame and 17 is 0x11. The ratios
// scale raw values, so 1500 becomes 1.5 and 250 becomes 25.0.
const char *kDescription =
    R"({"plugin": "libproto_btm6400.so", "queries": [)"
    R"({"cmd": 21, "expect": 17, "points": [{"id": 31007, "flag": 7, "ratio": "0.001"}]},)"
    R"({"cmd": 17, "expect": 15, "points": [{"id": 31001, "flag": 1, "ratio": "0.1"}]}]})";

std::string params(unsigned hall, unsigned module) {
    return "{\"uiHallParam\": " + std::to_string(hall) + ", \"uiModuleID\": " + std::to_string(module) + "}";
}

class CurrSense : public ::testing::Test {
protected:
    CurrSense() : log_(&zlog_cat), protos_({PROTO_BTM6400_PATH}), mod_(DEV_CURRSENSE_PATH) {
        // The setting outlives the fixture, so the destructor takes it back for whatever runs
        // next.
        scheduler_set_manual(1);
        // The recorded updates are shared between tests; without this, a count of one could
        // include those of an earlier test.
        devtest::clear_version_updates();
        conf_ = devtest::make_config(kType, kIndex, "sensor 1", 3);
        conf_.group = kGroup;
        // The Hall value is wider than 16 bits on purpose, to show that only its low half, 0x2345,
        // reaches the module.
        devtest::set_extern_json(&conf_, params(0x12345, kAddr));
        devtest::define_point(kType, kIndex, 31001, TAV_VALUE_DOUBLE);
        devtest::define_point(kType, kIndex, 31007, TAV_VALUE_DOUBLE);
        devtest::set_query_description(kType, kIndex, kDescription);
        Bms7EBus::Module m;
        m.addr = kAddr;
        m.params[0] = 250;
        bus_.add(m);
        // The responder works on bus_ itself, so modules that a test adds or replaces later are
        // answered too.
        sim_.respond(bus_.responder());
    }
    ~CurrSense() override { scheduler_set_manual(0); }

    // Fills the points of kGroup only; a test that moves the sensor to another group has to write
    // that group's switch itself.
    void allowPolling(int on, double current = 0) {
        devtest::put_int(27, kGroup, 29051, on);
        devtest::put_double(27, kGroup, 29035, current, 1);
    }
    // (op, item) of every frame sent, with the address; "?" for a frame that is not valid.
    std::vector<std::string> frames() {
        std::vector<std::string> out;
        for (const auto &ex : sim_.exchanges()) {
            devtest::Frame7E f;
            if (!devtest::parse7e(ex.request, &f)) {
                out.push_back("?");
                continue;
            }
            char buf[64];
            snprintf(buf, sizeof buf, "%04X %02X %02X", f.addr, f.op, f.item);
            std::string s = buf;
            // Only writes to item 0x14 carry readable text. An enter frame becomes "0105 10 14
            // enter setmode", while a version read of the same item stays "0105 11 14".
            if (f.item == 0x14 && f.op == 0x10)
                s += " " + std::string(f.data.begin(), f.data.end());
            out.push_back(s);
        }
        return out;
    }

    // Members are destroyed in reverse order, so mod_ goes first, while the store, the simulated
    // device and the bus still exist.
    devtest::Store store_;
    qxtest::TestLog log_;
    devtest::ProtoDir protos_;
    devtest::SimDevice sim_;
    Bms7EBus bus_;
    devtest::Module mod_;
    DEVICE_CONFIG_ST conf_;
};

TEST_F(CurrSense, InitStoresOwnIndexAndWritesTheHallParameterInSetupMode) {
    // A stale index of 99 with precision 3 is stored beforehand: init must replace the value and
    // leave the precision.
    devtest::put_int(kType, kIndex, 29064, 99, 3);
    ASSERT_TRUE(mod_.loaded());
    ASSERT_EQ(0, mod_->init(&conf_, 0));
    devtest::PointRecord own = devtest::get_point(kType, kIndex, 29064);
    EXPECT_EQ(kIndex, own.iVal);
    EXPECT_EQ(3, own.precision);  // written back over the stored record
    EXPECT_EQ((std::vector<std::string>{"0105 10 14 enter setmode", "0105 10 16", "0105 10 14 quit setmode"}),
              frames());
    auto ex = sim_.exchanges();
    ASSERT_EQ(3u, ex.size());
    // 9 bytes of overhead plus the 13 characters of "enter setmode"; the quit frame below has 12
    // characters and so 21 bytes.
    EXPECT_EQ(22u, ex[0].request.size());
    EXPECT_EQ(11, ex[0].expectLen);
    // Only the low 16 bits of the parameter travel.
    EXPECT_EQ("7E 01 05 10 16 02 23 45", devtest::hex(Bytes(ex[1].request.begin(), ex[1].request.begin() + 8)));
    EXPECT_EQ(11u, ex[1].request.size());
    EXPECT_EQ(21u, ex[2].request.size());
    EXPECT_EQ(0x2345, bus_.module(kAddr).hall);
    EXPECT_FALSE(bus_.module(kAddr).setMode);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "[61,4]   group : 2     ModuleID 261 "));
}

TEST_F(CurrSense, HallWriteIsTriedThreeTimesAndSetupModeAlwaysEnds) {
    struct Case {
        const char *what;
        bool present;
        bool refuseHall;
        std::vector<std::string> frames;
    };
    // Without a module the enter frame gets no reply, so no Hall frame follows. With a refusing
    // module all three tries are used. The quit frame closes each sequence.
    const Case cases[] = {
        {"acknowledged", true, false, {"0105 10 14 enter setmode", "0105 10 16", "0105 10 14 quit setmode"}},
        {"never acknowledged",
         true,
         true,
         {"0105 10 14 enter setmode", "0105 10 16", "0105 10 16", "0105 10 16", "0105 10 14 quit setmode"}},
        {"no module", false, false, {"0105 10 14 enter setmode", "0105 10 14 quit setmode"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the module in the loop body, so it is destroyed after it. The next round
        // installs a new responder before anything is sent.
        Bms7EBus bus;
        if (c.present) {
            Bms7EBus::Module m;
            m.addr = kAddr;
            m.refuseHall = c.refuseHall;
            bus.add(m);
        }
        sim_.respond(bus.responder());
        sim_.clear();
        devtest::Module mod(DEV_CURRSENSE_PATH);
        mod->init(&conf_, 0);
        EXPECT_EQ(c.frames, frames());
    }
}

TEST_F(CurrSense, ClosedGroupFailsThePollWithoutSendingAndKeepsTheLinkFresh) {
    mod_->init(&conf_, 0);
    allowPolling(0);
    sim_.clear();
    // Set to 0 so that the refreshed time can be told from the old one.
    mod_->m_llLastRecvSec = 0;
    EXPECT_EQ(-1, mod_->run());
    EXPECT_EQ(0u, sim_.count());
    // A closed gate still counts as a failed poll; only the link timer is spared.
    EXPECT_EQ(1, mod_->m_iQueryFailCount);
    EXPECT_GT(mod_->m_llLastRecvSec, 0u);
    EXPECT_NE(COMM_STATUS_LOST, mod_->m_ucCommStatus);
}

TEST_F(CurrSense, OpenGroupPollsWithTheGroupCurrentAndStoresValues) {
    mod_->init(&conf_, 0);
    allowPolling(1, 1.5);
    sim_.clear();
    EXPECT_EQ(0, mod_->run());
    auto ex = sim_.exchanges();
    // The description has two queries, and the first good poll adds a version read.
    ASSERT_GE(ex.size(), 2u);
    // Current frame: 1.5 A as 1500 mA.
    EXPECT_EQ("7E 01 05 11 15 04 00 00 05 DC", devtest::hex(Bytes(ex[0].request.begin(), ex[0].request.begin() + 10)));
    // 1500 is 0x05DC, sent as four bytes with the high byte first.
    EXPECT_EQ(1500, bus_.module(kAddr).lastCurrentMilli);
    EXPECT_DOUBLE_EQ(1.5, devtest::get_point(kType, kIndex, 31007).dVal);
    EXPECT_DOUBLE_EQ(25.0, devtest::get_point(kType, kIndex, 31001).dVal);
    EXPECT_EQ(COMM_STATUS_LINKED, devtest::get_point(kType, kIndex, 29000).iVal);
}

TEST_F(CurrSense, VersionIsReadOnceAfterTheFirstGoodPoll) {
    mod_->init(&conf_, 0);
    allowPolling(1);
    sim_.clear();
    mod_->run();
    auto v = devtest::version_updates();
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(kAddr, v[0].moduleId);
    EXPECT_EQ("1.2.3", v[0].version);
    EXPECT_EQ(-1, v[0].status);
    // The version read comes last because linkStatus sends it after the queries have succeeded.
    EXPECT_EQ("0105 11 14", frames().back());
    sim_.clear();
    mod_->run();
    EXPECT_EQ(1u, devtest::version_updates().size());
    for (const std::string &f : frames())
        EXPECT_NE("0105 11 14", f);
}

TEST_F(CurrSense, VersionTextIsCutToNineCharacters) {
    Bms7EBus::Module m = bus_.module(kAddr);
    m.version[0] = 200;
    m.version[1] = 201;
    m.version[2] = 202;
    // Adding a module at an address already on the bus replaces the one there.
    bus_.add(m);
    mod_->init(&conf_, 0);
    allowPolling(1);
    mod_->run();
    auto v = devtest::version_updates();
    // The full text 200.201.202 has 11 characters, of which the last two are dropped.
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ("200.201.2", v[0].version);
}

TEST_F(CurrSense, VersionReplyOfAnyLengthIsTaken) {
    mod_->init(&conf_, 0);
    allowPolling(1);
    // Polls are answered by the bus; the version read gets a 3-byte reply, whose bytes 6 to 8
    // are the cleared rest of the reply record.
    sim_.respond([this](const Bytes &req) {
        // Only the version read is caught. The poll queries must still succeed, since linkStatus
        // reads the version only after a result of 0.
        devtest::Frame7E f;
        if (devtest::parse7e(req, &f) && f.op == 0x11 && f.item == 0x14)
            return Bytes{0x7E, 0x01, 0x05};
        return bus_.answer(req);
    });
    EXPECT_EQ(0, mod_->run());
    auto v = devtest::version_updates();
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ("0.0.0", v[0].version);
    mod_->run();  // taken: not read again
    EXPECT_EQ(1u, devtest::version_updates().size());
}

TEST_F(CurrSense, ActiveGroupEventClearsTheSensorAlarms) {
    devtest::define_alarm(kType, kIndex, 70010, 31001, 1, 5.0);
    devtest::set_alarm_state(kType, kIndex, 70010, true);
    mod_->init(&conf_, 0);
    allowPolling(0);
    // The first run shows that a closed gate alone leaves the alarm active.
    mod_->run();
    EXPECT_TRUE(devtest::alarm_active(kType, kIndex, 70010));
    // The group event is raised only now. The gate is still closed in the second run, so the
    // clearing cannot depend on a poll.
    devtest::define_alarm(27, kGroup, 60000, 29035, 1, 0);
    devtest::set_alarm_state(27, kGroup, 60000, true);
    mod_->run();
    EXPECT_FALSE(devtest::alarm_active(kType, kIndex, 70010));
}

TEST_F(CurrSense, ResetMovesTheModuleToItsNewAddress) {
    mod_->init(&conf_, 0);
    sim_.clear();
    DEVICE_CONFIG_ST conf = conf_;
    devtest::set_extern_json(&conf, params(0x12345, 0x0107));
    ASSERT_EQ(0, mod_->reset(&conf));
    // Nobody answers at 0x0107 in three tries, so the module is put in set-up mode and moved from
    // 0x0105. One check then finds it, and the quit frame already uses the new address. The Hall
    // value is unchanged and adds no frame.
    EXPECT_EQ((std::vector<std::string>{"0107 11 14", "0107 11 14", "0107 11 14", "0105 10 14 enter setmode",
                                        "0105 10 13", "0107 11 14", "0107 10 14 quit setmode"}),
              frames());
    EXPECT_TRUE(bus_.has(0x0107));
    EXPECT_FALSE(bus_.module(0x0107).setMode);
}

TEST_F(CurrSense, ResetToAnAddressThatAnswersSendsOnlyTheVersionCheck) {
    Bms7EBus::Module other;
    other.addr = 0x0109;
    bus_.add(other);
    mod_->init(&conf_, 0);
    sim_.clear();
    DEVICE_CONFIG_ST conf = conf_;
    devtest::set_extern_json(&conf, params(0x12345, 0x0109));
    mod_->reset(&conf);
    // The first check is answered, so neither set-up mode nor the address frame is needed.
    EXPECT_EQ(std::vector<std::string>{"0109 11 14"}, frames());
}

TEST_F(CurrSense, FailedMoveEndsSetupModeAtTheOldAddress) {
    Bms7EBus::Module m = bus_.module(kAddr);
    // The module accepts the move but stays silent on version reads, so the move is never
    // confirmed.
    m.silentVersion = true;
    bus_.add(m);
    mod_->init(&conf_, 0);
    sim_.clear();
    DEVICE_CONFIG_ST conf = conf_;
    devtest::set_extern_json(&conf, params(0x12345, 0x0107));
    mod_->reset(&conf);
    std::vector<std::string> f = frames();
    // Three checks, enter, the address frame, three more checks and quit make nine.
    ASSERT_EQ(9u, f.size());
    EXPECT_EQ("0105 10 14 enter setmode", f[3]);
    EXPECT_EQ("0105 10 13", f[4]);
    EXPECT_EQ("0105 10 14 quit setmode", f[8]);  // the module moved but did not answer: old address
}

TEST_F(CurrSense, ResetWithNewPortResetsTheConnectorBeforeMoving) {
    mod_->init(&conf_, 0);
    // Counted after init, because writing the Hall parameter there resets the connector as well.
    int made = sim_.connectorsMade();
    DEVICE_CONFIG_ST conf = conf_;
    conf.comPort = 5;
    devtest::set_extern_json(&conf, params(0x12345, 0x0107));
    mod_->reset(&conf);
    EXPECT_EQ(5, mod_->m_stDevConf.comPort);
    // The Hall value is the same as before, so the port change accounts for the one new connector.
    EXPECT_EQ(made + 1, sim_.connectorsMade());
    EXPECT_EQ(1, mod_->m_iParserReset);
}

TEST_F(CurrSense, ResetWritesAChangedHallParameterEveryTime) {
    mod_->init(&conf_, 0);
    DEVICE_CONFIG_ST conf = conf_;
    // The address stays the same, so any frames of these resets come from the Hall parameter
    // alone.
    devtest::set_extern_json(&conf, params(77, kAddr));
    mod_->reset(&conf);
    mod_->reset(&conf);
    EXPECT_EQ(3, bus_.module(kAddr).hallWrites);  // init, then both resets
    EXPECT_EQ(77, bus_.module(kAddr).hall);
    sim_.clear();
    mod_->reset(&conf_);  // back to the value read at init: nothing to write
    EXPECT_EQ(0u, sim_.count());
}

TEST_F(CurrSense, ResetRefreshesNameGroupAndEnableState) {
    mod_->init(&conf_, 0);
    DEVICE_CONFIG_ST conf = conf_;
    snprintf(conf.name, sizeof conf.name, "sensor renamed");
    conf.group = 6;
    mod_->reset(&conf);
    EXPECT_EQ("sensor renamed", devtest::get_str(kType, kIndex, 29001));
    // Group 2 is closed and group 6 open, so frames can appear only if the reset took over the new
    // group.
    allowPolling(0);
    devtest::put_int(27, 6, 29051, 1);
    sim_.clear();
    mod_->run();  // polls because group 6 allows it
    EXPECT_GT(sim_.count(), 0u);

    // The order matters: reset compares with the configuration stored by the reset before, so the
    // device must be disabled before enabling it counts as a change.
    conf.enable = 0;
    mod_->reset(&conf);
    EXPECT_EQ(DEVMODEL_RELEASE_PENDING, mod_->m_iInited);
    conf.enable = 1;
    mod_->reset(&conf);
    EXPECT_EQ(DEVMODEL_REINIT_PENDING, mod_->m_iInited);
}

TEST_F(CurrSense, ControlCommandsAreIgnored) {
    mod_->init(&conf_, 0);
    sim_.clear();
    DEVICE_MSG_ST msg;
    memset(&msg, 0, sizeof msg);
    msg.usCtrlType = 1;
    msg.uiCmdID = 333;
    EXPECT_EQ(0, mod_->msgControlHandle(&msg));
    mod_->msgNotify(&msg);
    // This test never opens the group's gate, so the run sends no poll and any frame counted would
    // come from the command.
    mod_->run();
    EXPECT_EQ(0u, sim_.count());
}

TEST_F(CurrSense, DebugSwitchesDumpFrames) {
    // Set before init, since the frames to be dumped are the set-up frames sent by init.
    ASSERT_EQ(0, mdbif_set_int("debug:battcontrol", 1));
    mod_->init(&conf_, 0);
    bool dumped = false;
    // rfind with position 0 tests for a prefix. The last byte looked for, 0d, is the text length
    // 13 of the enter frame.
    for (const std::string &m : log_.messages())
        if (m.rfind("[0000] 7e 01 05 10 14 0d", 0) == 0)
            dumped = true;
    EXPECT_TRUE(dumped);
}

}  // namespace
