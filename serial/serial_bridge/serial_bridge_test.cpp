// The bridge service in process: ser2net lines, socat arguments, value checks, the socat
// watch, ports from an SQLite database and the exact calls of the fake outside programs.
#include "serial_bridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "acl_glue.h"
#include "datafacade.h"
#include "logsetup.h"
#include "qx_log.h"
#include "rowstore_uart.h"
#include "sb_fakes.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

// Builds the record that the table-driven tests start from: speed index 3 (9600), 8 data bits,
// even parity, 1 stop bit, RS-485, bridged, timeout 600 ms. The remote address stays empty, so a
// test that wants a valid socat bridge must fill it in. Port and TCP port are narrowed to 8 and 16
// bits.
COM_ALL_PARAM_ST make_port(int port, const char *dev, int mode, int tcp_port) {
    COM_ALL_PARAM_ST p;
    // Zeroing the whole record also starts iRestartCount and iWaitTicks at 0, which the watch
    // tests rely on when they count passes.
    memset(&p, 0, sizeof p);
    p.stComParam.uiCom = (uint8_t)port;
    p.stComParam.com_type = 1;
    p.stComParam.bandrate_index = 3;
    p.stComParam.databits = 8;
    p.stComParam.evenbits = 2;
    p.stComParam.stopbits = 1;
    p.stComParam.is_pass = 1;
    // The copy is bounded by the field and always ends with a zero byte; a path longer than the
    // field would be cut.
    snprintf(p.stComParam.devName, sizeof p.stComParam.devName, "%s", dev);
    p.stPassParam.usMode = (uint16_t)mode;
    p.stPassParam.usTcpPort = (uint16_t)tcp_port;
    p.stPassParam.usTimeout = 600;
    return p;
}

// Turns Qt text into a standard string, so that a failed comparison prints readable text.
std::string s(const QString &q) { return q.toStdString(); }

// ---- pure texts and checks ----

TEST(Ser2netLine, FieldsFromThePortSettings) {
    struct Case {
        const char *what;
        void (*edit)(COM_ALL_PARAM_ST *);
        const char *line;
    };
    // Each edit changes the make_port record and the expected line shows the effect. With no edit,
    // type 1 gives RS485, index 3 gives 9600 and parity 2 gives EVEN. The trailing line break is
    // part of the expected text.
    const Case cases[] = {
        {"telnet, even, RS-485", [](COM_ALL_PARAM_ST *) {},
         "4001:telnet:600:/dev/ttyS1:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS485\n"},
        {"raw, none, 2 stop bits, RS-232",
         [](COM_ALL_PARAM_ST *p) {
             p->stPassParam.usMode = SB_MODE_SER2NET_RAW;
             p->stComParam.evenbits = 0;
             p->stComParam.stopbits = 2;
             p->stComParam.com_type = 0;
             // Index 7 is the highest speed that gives a line; the refusal test below starts at 8.
             p->stComParam.bandrate_index = 7;
         },
         "4001:raw:600:/dev/ttyS1:115200 NONE 8DATABITS 2STOPBITS -RTSCTS RS232\n"},
        {"odd parity, 7 data bits, slowest speed",
         [](COM_ALL_PARAM_ST *p) {
             p->stComParam.evenbits = 1;
             p->stComParam.databits = 7;
             p->stComParam.bandrate_index = 0;
         },
         "4001:telnet:600:/dev/ttyS1:1200 ODD 7DATABITS 1STOPBIT -RTSCTS RS485\n"},
        {"space parity has no word", [](COM_ALL_PARAM_ST *p) { p->stComParam.evenbits = 3; },
         "4001:telnet:600:/dev/ttyS1:9600 8DATABITS 1STOPBIT -RTSCTS RS485\n"},
        {"mark parity has no word", [](COM_ALL_PARAM_ST *p) { p->stComParam.evenbits = 4; },
         "4001:telnet:600:/dev/ttyS1:9600 8DATABITS 1STOPBIT -RTSCTS RS485\n"},
        {"data bits 0 and stop bits 0 are left out",
         [](COM_ALL_PARAM_ST *p) {
             // A zero drops the whole word, so the line never says 0DATABITS or 0STOPBITS.
             p->stComParam.databits = 0;
             p->stComParam.stopbits = 0;
         },
         "4001:telnet:600:/dev/ttyS1:9600 EVEN -RTSCTS RS485\n"},
        {"a line type above 1 counts as RS-232", [](COM_ALL_PARAM_ST *p) { p->stComParam.com_type = 2; },
         "4001:telnet:600:/dev/ttyS1:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS232\n"},
    };
    for (const Case &c : cases) {
        // A fresh record for each case keeps one edit from leaking into the next.
        COM_ALL_PARAM_ST p = make_port(1, "/dev/ttyS1", SB_MODE_SER2NET_TELNET, 4001);
        c.edit(&p);
        EXPECT_EQ(c.line, s(sb_ser2net_conf_line(&p))) << c.what;
    }
}

// A refusal has two signs that must come together: an empty line and a reason in the second
// argument.
TEST(Ser2netLine, RefusedValuesGiveNoLine) {
    struct Case {
        const char *what;
        void (*edit)(COM_ALL_PARAM_ST *);
    };
    // The path cases matter because the result is one line of colon-separated fields: a line break
    // in the path would add a second port entry, and a colon would shift every field after it.
    // Index 8 is the first value past the speed table, and 255 is the largest the 8-bit field can
    // hold.
    const Case cases[] = {
        {"baud rate index 8", [](COM_ALL_PARAM_ST *p) { p->stComParam.bandrate_index = 8; }},
        {"baud rate index 255", [](COM_ALL_PARAM_ST *p) { p->stComParam.bandrate_index = 255; }},
        {"TCP port 0", [](COM_ALL_PARAM_ST *p) { p->stPassParam.usTcpPort = 0; }},
        {"a second configuration line in the path",
         [](COM_ALL_PARAM_ST *p) { strcpy(p->stComParam.devName, "/dev/ttyS1\n4002:raw:0:/dev/ttyS2"); }},
        {"a field separator in the path", [](COM_ALL_PARAM_ST *p) { strcpy(p->stComParam.devName, "/dev/tty:S1"); }},
        {"the whole field without an end",
         [](COM_ALL_PARAM_ST *p) { memset(p->stComParam.devName, 'a', sizeof p->stComParam.devName); }},
    };
    for (const Case &c : cases) {
        COM_ALL_PARAM_ST p = make_port(1, "/dev/ttyS1", SB_MODE_SER2NET_TELNET, 4001);
        c.edit(&p);
        // Declared inside the loop, so a reason left by an earlier case cannot satisfy the check
        // for this one.
        QString why;
        EXPECT_TRUE(sb_ser2net_conf_line(&p, &why).isEmpty()) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}

// The second argument is the size of the field, not the length of the text. A valid path starts
// with /dev/, has something after it, and holds no parent step, space, comma or shell character.
// The comma and the double exclamation mark matter because socat gives both a meaning of its own.
TEST(ValueChecks, DevicePaths) {
    const struct {
        const char *path;
        bool ok;
    } cases[] = {
        {"/dev/ttyS1", true},
        {"/dev/ttyUSB0", true},
        {"/dev/serial/by-id/usb-FT-if00", true},
        {"/dev/ttymxc2.1", true},
        {"ttyS1", false},
        {"/dev/", false},
        {"", false},
        {"/tmp/ttyS1", false},
        {"/dev/../etc/shadow", false},
        {"/dev/ttyS1,fork", false},
        {"/dev/ttyS1!!EXEC:sh", false},
        {"EXEC:/bin/sh", false},
        {"/dev/ttyS1 -x", false},
        {"/dev/ttyS1;reboot", false},
        {"/dev/tty$(id)", false},
        {"/dev/ttyS1\n", false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.ok, sb_valid_dev_name(c.path, 32)) << c.path;
    // The text must end within its field (exactly sized on the heap, so that a read past
    // it is caught by the address sanitizer).
    std::vector<char> full(32, 'a');
    // The five bytes replace the first letters without adding a zero byte, so all 32 bytes are
    // text and the check must refuse the path.
    memcpy(full.data(), "/dev/", 5);
    EXPECT_FALSE(sb_valid_dev_name(full.data(), full.size()));
    // Ending the text in the last byte leaves 31 characters, the longest path that fits a 32-byte
    // field.
    full[31] = '\0';
    EXPECT_TRUE(sb_valid_dev_name(full.data(), full.size()));
    // A null path is refused like any other bad value and is not read.
    EXPECT_FALSE(sb_valid_dev_name(nullptr, 32));
}

// Only four plain decimal parts from 0 to 255 pass. Host names, IPv6 addresses, a port suffix and
// leading blanks are refused, and so is a comma, which would begin a socat option. The size 16 is
// the longest address, 15 characters, plus its zero byte.
TEST(ValueChecks, RemoteAddresses) {
    const struct {
        const char *ip;
        bool ok;
    } cases[] = {
        {"192.168.1.20", true}, {"10.0.0.1", true},     {"255.255.255.255", true},
        {"", false},            {"192.168.1", false},   {"192.168.1.256", false},
        {"host.example", false}, {"1.2.3.4:80", false}, {"1.2.3.4,fork", false},
        {" 1.2.3.4", false},    {"::1", false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.ok, sb_valid_ipv4(c.ip, 16)) << c.ip;
    // The array holds 16 characters and then a zero byte. Copying just the first 16 leaves that
    // zero byte out.
    const char text[] = "111.111.111.111x";
    std::vector<char> full(text, text + 16);  // no end within the field
    EXPECT_FALSE(sb_valid_ipv4(full.data(), full.size()));
}

TEST(SocatArgs, ExactVector) {
    // The root directory is set before the arguments are built, because the lock file path in them
    // begins with it.
    qxtest::ScopedEnv root("QX730_ROOT", "/r");
    COM_ALL_PARAM_ST p = make_port(2, "/dev/ttyS2", SB_MODE_SOCAT, 5000);
    strcpy(p.stPassParam.caRemoteIp, "192.168.1.20");
    // Given in milliseconds and passed to socat in seconds: 1500 becomes 1.500000. The 600 from
    // make_port would give 0.600000.
    p.stPassParam.usTimeout = 1500;
    QStringList args = sb_socat_args(&p);
    QStringList want{"-t", "1.500000", "-L", "/r/var/socat_2.exits", "/dev/ttyS2,raw,nonblock,ignoreeof,echo=0",
                     "TCP4:192.168.1.20:5000"};
    // Joined into one text, a mismatch shows both argument lists in full. No expected argument
    // contains the joining bar, so the borders between arguments stay visible.
    EXPECT_EQ(s(want.join('|')), s(args.join('|')));
}

TEST(SocatArgs, TimeoutInSecondsWithSixDecimals) {
    const struct {
        uint16_t ms;
        // Zero is written out as a number and does not drop the argument. Near 65 a float moves in
        // steps of about 0.0000076, which is why 65535 ms reads 65.535004.
        const char *text;
    } cases[] = {{1500, "1.500000"}, {600, "0.600000"}, {0, "0.000000"}, {1, "0.001000"}, {65535, "65.535004"}};
    // 65.535 has no exact single-precision value: the text shows the float's own digits.
    for (const auto &c : cases) EXPECT_EQ(c.text, s(sb_socat_timeout_text(c.ms))) << c.ms;
}

// An empty list is the refusal here. The cases cover both ends of the bridge, the local device and
// the remote address, and the two numbers that must not be 0.
TEST(SocatArgs, RefusedValues) {
    struct Case {
        const char *what;
        void (*edit)(COM_ALL_PARAM_ST *);
    };
    const Case cases[] = {
        {"address with an option", [](COM_ALL_PARAM_ST *p) { strcpy(p->stPassParam.caRemoteIp, "1.2.3.4,fork"); }},
        {"no address", [](COM_ALL_PARAM_ST *p) { p->stPassParam.caRemoteIp[0] = '\0'; }},
        {"device that is an address", [](COM_ALL_PARAM_ST *p) { strcpy(p->stComParam.devName, "EXEC:/bin/sh"); }},
        {"device with options", [](COM_ALL_PARAM_ST *p) { strcpy(p->stComParam.devName, "/dev/ttyS1,fork"); }},
        {"port number 0", [](COM_ALL_PARAM_ST *p) { p->stComParam.uiCom = 0; }},
        {"TCP port 0", [](COM_ALL_PARAM_ST *p) { p->stPassParam.usTcpPort = 0; }},
    };
    for (const Case &c : cases) {
        COM_ALL_PARAM_ST p = make_port(2, "/dev/ttyS2", SB_MODE_SOCAT, 5000);
        // Without a valid address every case would be refused for the missing address, and the
        // edit under test would prove nothing.
        strcpy(p.stPassParam.caRemoteIp, "192.168.1.20");
        c.edit(&p);
        EXPECT_TRUE(sb_socat_args(&p).isEmpty()) << c.what;
    }
}

// ---- socat watch ----

// Passes with the lock file missing until the watch asks for a start.
int passes_to_restart(COM_ALL_PARAM_ST *p) {
    // The count includes the pass that asks for the start. The limit of 1000 lies far above the
    // slow pace of 120, so a watch that never asks ends in a failed check and not in an endless
    // loop.
    for (int n = 1; n <= 1000; ++n)
        if (sb_socat_watch_step(p, SB_LOCK_MISSING)) return n;
    return -1;
}

TEST(SocatWatch, FastRoundsThenSlowRounds) {
    COM_ALL_PARAM_ST p = make_port(2, "/dev/ttyS2", SB_MODE_SOCAT, 5000);
    // Rounds 1 to 3: the 6th pass without the lock file (about 3 s).
    EXPECT_EQ(6, passes_to_restart(&p));
    // A round is one run of waiting that ends in a start. Its number stays after the start, while
    // the tick count goes back to 0 for the next wait.
    EXPECT_EQ(1, p.iRestartCount);
    EXPECT_EQ(0, p.iWaitTicks);
    EXPECT_EQ(6, passes_to_restart(&p));
    EXPECT_EQ(6, passes_to_restart(&p));
    // Three is the last round at the fast pace; the next one waits 120 passes instead of 6.
    EXPECT_EQ(3, p.iRestartCount);
    // Later rounds: the 120th pass (about 60 s).
    EXPECT_EQ(120, passes_to_restart(&p));
    EXPECT_EQ(4, p.iRestartCount);
    EXPECT_EQ(120, passes_to_restart(&p));
    // The lock file shows up: back to the fast rounds.
    EXPECT_FALSE(sb_socat_watch_step(&p, SB_LOCK_HELD));
    // Seeing the lock held is the only thing in this test that resets the round number; asking for
    // a start does not.
    EXPECT_EQ(0, p.iRestartCount);
    EXPECT_EQ(6, passes_to_restart(&p));
}

// The round number rises on the first missing pass, not when the start is asked for. One held pass
// then clears both counters, so a short gap leaves no trace in later waits.
TEST(SocatWatch, MissingForOnePassOnlyRaisesTheRoundAndClearsAgain) {
    COM_ALL_PARAM_ST p = make_port(2, "/dev/ttyS2", SB_MODE_SOCAT, 5000);
    EXPECT_FALSE(sb_socat_watch_step(&p, SB_LOCK_MISSING));
    EXPECT_EQ(1, p.iRestartCount);
    EXPECT_EQ(1, p.iWaitTicks);
    EXPECT_FALSE(sb_socat_watch_step(&p, SB_LOCK_HELD));
    EXPECT_EQ(0, p.iRestartCount);
    EXPECT_EQ(0, p.iWaitTicks);
}

// A stale lock shows that the old socat is gone, so there is nothing to wait for and the first
// pass asks for a start. The limit of three rounds still holds, which keeps a socat that dies each
// time from being restarted on every pass.
TEST(SocatWatch, StaleLockStartsAtOnceInTheFastRoundsOnly) {
    COM_ALL_PARAM_ST p = make_port(2, "/dev/ttyS2", SB_MODE_SOCAT, 5000);
    for (int round = 1; round <= 3; ++round) {
        EXPECT_TRUE(sb_socat_watch_step(&p, SB_LOCK_STALE)) << round;
        EXPECT_EQ(round, p.iRestartCount);
        EXPECT_EQ(0, p.iWaitTicks);
    }
    // A fourth round in a row: the slow pace, counted from the pass that found the lock.
    EXPECT_FALSE(sb_socat_watch_step(&p, SB_LOCK_STALE));
    EXPECT_EQ(4, p.iRestartCount);
    // The stale pass above was the first tick of round 4, so 119 missing passes complete the 120.
    // A change from stale to missing does not begin a new round, and the number stays 4.
    EXPECT_EQ(119, passes_to_restart(&p));
    EXPECT_EQ(4, p.iRestartCount);
    // A socat that holds its lock again: back to the fast rounds.
    EXPECT_FALSE(sb_socat_watch_step(&p, SB_LOCK_HELD));
    // After the reset a stale lock starts at once again and counts as round 1.
    EXPECT_TRUE(sb_socat_watch_step(&p, SB_LOCK_STALE));
    EXPECT_EQ(1, p.iRestartCount);
}

// The result decides whether a notice for one port restarts its bridge. Device path, port number,
// enabled flag, type support, interval and the watch counters do not count as changes. A new
// device path alone therefore leaves the running bridge as it is.
TEST(Records, ChangeTestComparesTheBridgeFieldsOnly) {
    COM_ALL_PARAM_ST a = make_port(1, "/dev/ttyS1", SB_MODE_SOCAT, 5000);
    strcpy(a.stPassParam.caRemoteIp, "10.0.0.1");
    struct Case {
        const char *what;
        void (*edit)(COM_ALL_PARAM_ST *);
        bool changed;
    };
    const Case cases[] = {
        {"device path", [](COM_ALL_PARAM_ST *p) { strcpy(p->stComParam.devName, "/dev/ttyS9"); }, false},
        {"port number", [](COM_ALL_PARAM_ST *p) { p->stComParam.uiCom = 7; }, false},
        {"enabled flag", [](COM_ALL_PARAM_ST *p) { p->stComParam.is_en = 1; }, false},
        {"type support", [](COM_ALL_PARAM_ST *p) { p->stComParam.typeSupport = 1; }, false},
        {"interval", [](COM_ALL_PARAM_ST *p) { p->stComParam.interval = 100; }, false},
        {"counters", [](COM_ALL_PARAM_ST *p) { p->iRestartCount = p->iWaitTicks = 3; }, false},
        {"speed", [](COM_ALL_PARAM_ST *p) { p->stComParam.bandrate_index = 4; }, true},
        {"data bits", [](COM_ALL_PARAM_ST *p) { p->stComParam.databits = 7; }, true},
        {"parity", [](COM_ALL_PARAM_ST *p) { p->stComParam.evenbits = 0; }, true},
        {"bridged flag", [](COM_ALL_PARAM_ST *p) { p->stComParam.is_pass = 0; }, true},
        {"stop bits", [](COM_ALL_PARAM_ST *p) { p->stComParam.stopbits = 2; }, true},
        {"line type", [](COM_ALL_PARAM_ST *p) { p->stComParam.com_type = 0; }, true},
        {"TCP port", [](COM_ALL_PARAM_ST *p) { p->stPassParam.usTcpPort = 5001; }, true},
        {"mode", [](COM_ALL_PARAM_ST *p) { p->stPassParam.usMode = 0; }, true},
        {"option", [](COM_ALL_PARAM_ST *p) { p->stPassParam.usOption = 1; }, true},
        {"timeout", [](COM_ALL_PARAM_ST *p) { p->stPassParam.usTimeout = 1; }, true},
        {"remote address", [](COM_ALL_PARAM_ST *p) { strcpy(p->stPassParam.caRemoteIp, "10.0.0.2"); }, true},
    };
    for (const Case &c : cases) {
        // Each case edits its own copy, so exactly one setting differs from the base record.
        COM_ALL_PARAM_ST b = a;
        c.edit(&b);
        EXPECT_EQ(c.changed, CSerialBridge::isConfigChange(&a, &b)) << c.what;
    }
}

// ---- with a database and the fake programs ----

class Bridge : public ::testing::Test {
protected:
    // Member order matters: the directory is made first because env_ takes its path, and it is
    // destroyed last, after the log capture and the environment setting.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat, "serial_bridge"};
    DB_INFO_ST info_{};
    // Number of live heap blocks before the test loads anything. The tests compare against it to
    // show that each loaded port owns one block and that replaced records are freed.
    long blocks_before_ = 0;

    // The directories and the fake programs are in place before db_init runs. A failed table
    // creation is fatal here, and the test framework then skips the test body.
    void SetUp() override {
        qxtest::make_dirs(root_ / "home/root/data");
        qxtest::sb_install_fakes(root_.path());
        blocks_before_ = acl_glue_live_blocks();
        db_init(DB_TYPE_SQLITE, &info_);
        ASSERT_EQ(0, db_exesql("CREATE TABLE c_uart (com_num INTEGER, com_type INTEGER, is_en INTEGER, "
                               "bandrate_index INTEGER, stopbits INTEGER, databits INTEGER, evenbits INTEGER, "
                               "type_support INTEGER, interval_ms INTEGER, is_pass INTEGER, dev_name TEXT)",
                               nullptr));
        // The second table holds the bridge settings. Its rows belong to those of c_uart through
        // com_num, and pass_timeout is in milliseconds.
        ASSERT_EQ(0, db_exesql("CREATE TABLE c_uart_15 (com_num INTEGER, pass_mode INTEGER, pass_option INTEGER, "
                               "tcp_port INTEGER, pass_timeout INTEGER, remote_ip TEXT)",
                               nullptr));
    }
    // The socats run detached and outlive the bridge object, so they are ended here. Both steps
    // come before the temporary directory is removed with the fixture's members.
    void TearDown() override {
        qxtest::sb_kill_socats(root_.path());
        sqliteif_close();
    }

    // Writes one row into each table. What the caller does not choose matches make_port: speed
    // index 3, 1 stop bit, 8 data bits, even parity. The texts go into the SQL as given, so they
    // must not hold a single quote.
    void add_port(int port, const std::string &dev, int is_pass, int mode, int tcp, int timeout,
                  const std::string &ip, int com_type = 1) {
        char sql[512];
        snprintf(sql, sizeof sql, "INSERT INTO c_uart VALUES (%d, %d, 1, 3, 1, 8, 2, 0, 0, %d, '%s')", port,
                 com_type, is_pass, dev.c_str());
        ASSERT_EQ(0, db_exesql(sql, nullptr));
        snprintf(sql, sizeof sql, "INSERT INTO c_uart_15 VALUES (%d, %d, 0, %d, %d, '%s')", port, mode, tcp, timeout,
                 ip.c_str());
        ASSERT_EQ(0, db_exesql(sql, nullptr));
    }
    // A failure ends only this helper; the test is marked as failed but goes on with its next
    // line.
    void exec(const std::string &sql) { ASSERT_EQ(0, db_exesql(sql.c_str(), nullptr)) << sql; }

    // The command lines that the fake programs recorded, with each argument in brackets so that
    // its borders can be checked.
    std::vector<std::string> calls() { return qxtest::sb_calls(root_.path()); }
    // The given part must begin with a slash, because it is simply appended to the root path.
    std::string r(const std::string &rel) { return root_.path() + rel; }
    // The two stop commands of a port, as recorded.
    std::vector<std::string> stop_calls(int port, const std::string &dev) {
        std::string n = std::to_string(port);
        // One stop, then one test that finds the process gone, then the kill script. There is a
        // single test because the fake reports no running process unless a test says otherwise.
        return {"start-stop-daemon [--stop] [--retry] [3] [--pidfile] [" + r("/var/ser2net_" + n + ".pid") + "]",
                "start-stop-daemon [--stop] [--test] [--pidfile] [" + r("/var/ser2net_" + n + ".pid") + "]",
                "killsocat.sh [" + dev + "] [" + r("/var/socat_" + n + ".exits") + "]"};
    }
    std::string ser2net_call(int port) {
        std::string n = std::to_string(port);
        return "ser2net [-c] [" + r("/home/root/config/ser2net_" + n + ".conf") + "] [-P] [" +
               r("/var/ser2net_" + n + ".pid") + "]";
    }
    bool wait_socat(int port) {
        // A socat runs detached, so createConnect can return before it has written its process id.
        // Tests wait for the id before they use it or compare what was called.
        return qxtest::sb_wait_for(5000, [&] { return qxtest::sb_socat_pid(root_.path(), port) > 0; });
    }
    // Port 1 bridged by socat, its settings read and its programs started.
    void start_socat_port(CSerialBridge &bridge) {
        // Mode 1 is the socat bridge. The rows must exist before the settings are read, and the
        // settings must be read before createConnect, which works on the loaded records.
        add_port(1, "/dev/ttyS2", 1, 1, 5000, 1500, "192.168.1.20");
        bridge.initComConfig();
        bridge.createConnect();
    }
};

TEST_F(Bridge, PortsLoadFromTheDatabase) {
    add_port(1, "/dev/ttyS1", 1, 3, 4001, 600, "");
    add_port(2, "/dev/ttyS2", 1, 1, 5000, 1500, "192.168.1.20", 0);
    {
        // The inner block destroys the bridge before the last block count, which shows that its
        // destructor frees the records.
        CSerialBridge bridge;
        EXPECT_EQ(2, bridge.initComConfig());
        ASSERT_EQ(2, bridge.ports().size());
        const COM_ALL_PARAM_ST *p2 = bridge.ports().value(2);
        ASSERT_NE(nullptr, p2);
        EXPECT_EQ(2, p2->stComParam.uiCom);
        EXPECT_EQ(0, p2->stComParam.com_type);
        EXPECT_EQ(1, p2->stComParam.is_pass);
        EXPECT_STREQ("/dev/ttyS2", p2->stComParam.devName);
        EXPECT_EQ(SB_MODE_SOCAT, p2->stPassParam.usMode);
        EXPECT_EQ(5000, p2->stPassParam.usTcpPort);
        EXPECT_EQ(1500, p2->stPassParam.usTimeout);
        EXPECT_STREQ("192.168.1.20", p2->stPassParam.caRemoteIp);
        EXPECT_EQ(0, p2->iRestartCount);
        // The logged index counts from 0, so the second record, port 2, appears as i=1.
        EXPECT_TRUE(log_.has(QX_LOG_INFO, "i=1,pComParam->stComParam=2"));
        // Loading again frees the earlier records.
        EXPECT_EQ(2, bridge.initComConfig());
        EXPECT_EQ(blocks_before_ + 2, acl_glue_live_blocks());
    }
    EXPECT_EQ(blocks_before_, acl_glue_live_blocks());
    EXPECT_TRUE(calls().empty());  // loading alone starts and stops nothing
}

TEST_F(Bridge, CountFailuresAndLimits) {
    CSerialBridge bridge;
    EXPECT_EQ(0, bridge.initComConfig());  // empty table
    // With nothing loaded before, a failed query gives 0 just as an empty table does. When ports
    // are already loaded, the same failure keeps them and returns their number.
    exec("DROP TABLE c_uart_15");
    EXPECT_EQ(0, bridge.initComConfig());  // failed query
    exec("CREATE TABLE c_uart_15 (com_num INTEGER)");
    // More rows than the service takes. The count and the highest key both equal SB_PORT_MAX, so
    // exactly ports 1 to SB_PORT_MAX were kept and the rest ignored.
    for (int i = 1; i <= 25; ++i) exec("INSERT INTO c_uart_15 VALUES (" + std::to_string(i) + ")");
    EXPECT_EQ(SB_PORT_MAX, bridge.initComConfig());
    EXPECT_EQ(SB_PORT_MAX, bridge.ports().lastKey());
    // Ports without a c_uart row stay empty: nothing is bridged and no command may name them.
    EXPECT_EQ(0, bridge.ports().value(5)->stComParam.uiCom);
    // These records have port number 0, so not even the stop commands run. A configured port that
    // is merely not bridged is still stopped, as port 4 in the next test shows.
    bridge.createConnect();
    EXPECT_TRUE(calls().empty());
}

TEST_F(Bridge, StartStopsEveryPortThenStartsItsBridge) {
    add_port(1, "/dev/ttyS1", 1, 3, 4001, 600, "");
    add_port(2, "/dev/ttyS2", 1, 1, 5000, 1500, "192.168.1.20");
    add_port(3, "/dev/ttyS3", 1, 2, 6000, 0, "");  // mode 2: stopped, nothing started
    add_port(4, "/dev/ttyS4", 0, 3, 7000, 0, "");  // not bridged
    CSerialBridge bridge;
    ASSERT_EQ(4, bridge.initComConfig());
    bridge.createConnect();
    ASSERT_TRUE(wait_socat(2));

    std::vector<std::string> want;
    // Appends a group of expected calls. The stops of all four ports are expected, in port order,
    // whatever their mode.
    auto add = [&](const std::vector<std::string> &v) { want.insert(want.end(), v.begin(), v.end()); };
    add(stop_calls(1, "/dev/ttyS1"));
    want.push_back(ser2net_call(1));
    add(stop_calls(2, "/dev/ttyS2"));
    want.push_back("socat [-t] [1.500000] [-L] [" + r("/var/socat_2.exits") +
                   "] [/dev/ttyS2,raw,nonblock,ignoreeof,echo=0] [TCP4:192.168.1.20:5000]");
    add(stop_calls(3, "/dev/ttyS3"));
    add(stop_calls(4, "/dev/ttyS4"));
    // socat runs detached: its line may come anywhere after its start.
    std::vector<std::string> got = calls();
    // Index 7 is the socat line: three stops and one start for port 1, then three stops for port
    // 2, come before it.
    auto socat = std::find(got.begin(), got.end(), want[7]);
    ASSERT_NE(got.end(), socat);
    got.erase(socat);
    // With the socat line taken out of both lists, the remaining calls must match in exact order.
    want.erase(want.begin() + 7);
    EXPECT_EQ(want, got);

    const std::string line = "4001:telnet:600:/dev/ttyS1:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS485\n";
    EXPECT_EQ(line, qxtest::read_file(r("/home/root/config/ser2net_1.conf")));
    // The fake ser2net stores the configuration it finds when it starts. Equal text proves that
    // the file was complete by then.
    EXPECT_EQ(line, qxtest::read_file(r("/ser2net_seen.log")));  // written before the start
    // A port that starts no ser2net gets no configuration file either, whether its mode is 2 or it
    // is not bridged.
    EXPECT_FALSE(qxtest::file_exists(r("/home/root/config/ser2net_3.conf")));
    EXPECT_FALSE(qxtest::file_exists(r("/home/root/config/ser2net_4.conf")));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "strCmdStart.toStdString().data()======" + r("/home/root/bin/ser2net") +
                                          " -c " + r("/home/root/config/ser2net_1.conf") + " -P " +
                                          r("/var/ser2net_1.pid")));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, r("/home/root/bin/socat") + " -t 1.500000 -L " + r("/var/socat_2.exits") +
                                          " /dev/ttyS2,raw,nonblock,ignoreeof,echo=0 TCP4:192.168.1.20:5000"));
}

// Each port is refused for its own reason: port 1 for a space in the path and a bad speed index,
// port 2 for an option in the address, port 3 for a socat address in place of a device, port 4 for
// the speed index alone.
TEST_F(Bridge, HostileSettingsStartNothing) {
    add_port(1, "/dev/ttyS1 -C x", 1, 3, 4001, 600, "");
    add_port(2, "/dev/ttyS2", 1, 1, 5000, 1500, "1.2.3.4,fork");
    add_port(3, "EXEC:/bin/touch", 1, 1, 5000, 1500, "1.2.3.4");
    exec("UPDATE c_uart SET bandrate_index=9 WHERE com_num=1");
    exec("INSERT INTO c_uart VALUES (4, 1, 1, 9, 1, 8, 2, 0, 0, 1, '/dev/ttyS4')");
    exec("INSERT INTO c_uart_15 VALUES (4, 0, 0, 4004, 0, '')");
    CSerialBridge bridge;
    ASSERT_EQ(4, bridge.initComConfig());
    bridge.createConnect();
    // Only the stops ran; a path that is not a plain device path never reaches the kill script.
    for (const std::string &c : calls())
        EXPECT_TRUE(c.rfind("start-stop-daemon ", 0) == 0 || c.rfind("killsocat.sh ", 0) == 0) << c;
    // Element 2 of the stop calls is the kill script. Only ports 2 and 4 have a valid device path,
    // so only they may appear here.
    EXPECT_EQ((std::vector<std::string>{stop_calls(2, "/dev/ttyS2")[2], stop_calls(4, "/dev/ttyS4")[2]}),
              qxtest::sb_calls_of(root_.path(), "killsocat.sh"));
    // Four ports with one stop and one test each. These commands name just the pid file, so a bad
    // device path does not hold them back.
    EXPECT_EQ(8u, qxtest::sb_calls_of(root_.path(), "start-stop-daemon").size());
    EXPECT_FALSE(qxtest::file_exists(r("/home/root/config/ser2net_1.conf")));
    EXPECT_FALSE(qxtest::file_exists(r("/home/root/config/ser2net_4.conf")));
    // One error for each of the four ports, so no refusal is silent and none is reported twice.
    int refused = 0;
    for (const auto &rec : log_.records()) refused += rec.level == QX_LOG_ERROR && rec.msg.find("not started") != std::string::npos;
    EXPECT_EQ(4, refused);
}

TEST_F(Bridge, UnwritableFileIsLoggedAndSer2netStartsAllTheSame) {
    add_port(1, "/dev/ttyS1", 1, 0, 4001, 600, "");
    qxtest::make_dirs(r("/home/root/config/ser2net_1.conf"));  // a directory cannot be opened for writing
    CSerialBridge bridge;
    bridge.initComConfig();
    bridge.createConnect();
    // The failed write is reported, and the start that follows does not depend on it.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "open failed = " + r("/home/root/config/ser2net_1.conf")));
    EXPECT_EQ(std::vector<std::string>{ser2net_call(1)}, qxtest::sb_calls_of(root_.path(), "ser2net"));
}

TEST_F(Bridge, Ser2netStopChecksUntilTheProcessIsGone) {
    COM_ALL_PARAM_ST p = make_port(1, "/dev/ttyS1", 3, 4001);
    // The number is how many tests the fake answers with "still running". With 2, the third test
    // finds the process gone: one stop and three tests make the four calls below.
    qxtest::write_file(r("/ssd_running"), "2\n");
    EXPECT_EQ(1, CSerialBridge::stopSer2net(&p));  // gone after the third test
    EXPECT_EQ(4u, qxtest::sb_calls_of(root_.path(), "start-stop-daemon").size());
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "stop end"));

    qxtest::sb_clear_calls(root_.path());
    // More than the service ever tests, so the process seems never to end and the stop gives up.
    qxtest::write_file(r("/ssd_running"), "100\n");
    EXPECT_EQ(0, CSerialBridge::stopSer2net(&p));  // still there after the first test and 7 more
    std::vector<std::string> c = qxtest::sb_calls_of(root_.path(), "start-stop-daemon");
    // One stop, one first test and seven more make nine calls. The wait is therefore bounded, and
    // 0 tells the caller that ser2net is still there.
    ASSERT_EQ(9u, c.size());
    EXPECT_NE(std::string::npos, c[0].find("[--retry] [3]"));
    for (size_t i = 1; i < c.size(); ++i) EXPECT_NE(std::string::npos, c[i].find("[--test]"));
}

TEST_F(Bridge, Ser2netStartResultFollowsItsStatus) {
    COM_ALL_PARAM_ST p = make_port(1, "/dev/ttyS1", 3, 4001);
    EXPECT_EQ(0, CSerialBridge::startSer2net(&p));
    // Any failure is reported as 1: the program's own status 3 is not passed on, and a missing
    // program gives the same result.
    qxtest::ScopedEnv fail("FAKE_SER2NET_STATUS", "3");
    EXPECT_EQ(1, CSerialBridge::startSer2net(&p));
    unlink(r("/home/root/bin/ser2net").c_str());
    EXPECT_EQ(1, CSerialBridge::startSer2net(&p));  // cannot be started at all
}

TEST_F(Bridge, SocatThatEndsIsStartedAgain) {
    CSerialBridge bridge;
    start_socat_port(bridge);
    ASSERT_TRUE(wait_socat(1));
    bridge.watchSocat();  // running: nothing to do
    // Kept so that the restarted socat can be told from this one.
    int first = qxtest::sb_socat_pid(root_.path(), 1);
    ASSERT_EQ(0, kill(first, SIGTERM));
    // SIGTERM lets the fake remove its lock file. The passes are counted only once it is gone,
    // because a pass that still sees a held lock would reset the counters.
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return !qxtest::file_exists(r("/var/socat_1.exits")); }));
    // Five passes are one short of the fast pace, so there is still just the first start.
    for (int pass = 1; pass <= 5; ++pass) bridge.watchSocat();
    EXPECT_EQ(1u, qxtest::sb_calls_of(root_.path(), "socat").size());
    bridge.watchSocat();  // the 6th pass without the lock file
    ASSERT_TRUE(wait_socat(1));
    EXPECT_NE(first, qxtest::sb_socat_pid(root_.path(), 1));
    // The detached program records its own call, which may come slightly after the watch returns,
    // hence the wait.
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_calls_of(root_.path(), "socat").size() == 2; }));
    EXPECT_EQ(0, bridge.ports().value(1)->iWaitTicks);
    bridge.watchSocat();  // back: the counters clear
    EXPECT_EQ(0, bridge.ports().value(1)->iRestartCount);
}

TEST_F(Bridge, SocatKilledWithoutItsCleanUpIsBackWithinOneWatchPass) {
    CSerialBridge bridge;
    start_socat_port(bridge);
    ASSERT_TRUE(wait_socat(1));
    int first = qxtest::sb_socat_pid(root_.path(), 1);
    // SIGKILL leaves no chance to clean up, so the lock file stays with the id of a dead process.
    // That makes the lock stale and not missing.
    ASSERT_EQ(0, kill(first, SIGKILL));
    // Until the process is really gone its id still names a running socat, and the watch would see
    // the lock as held.
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_process_gone(first); }));
    ASSERT_TRUE(qxtest::file_exists(r("/var/socat_1.exits")));  // left behind
    bridge.watchSocat();
    // The id must also differ from the first one, so that the old content of the lock file cannot
    // pass for the new socat.
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] {
        int pid = qxtest::sb_socat_pid(root_.path(), 1);
        return pid > 0 && pid != first;
    }));
    EXPECT_EQ(2u, qxtest::sb_calls_of(root_.path(), "socat").size());
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "port 1: lock file " + r("/var/socat_1.exits") +
                                          " left by a socat that no longer runs, removed"));
    // The start at once still counts as a round, so repeated deaths would reach the slow pace.
    EXPECT_EQ(1, bridge.ports().value(1)->iRestartCount);
    bridge.watchSocat();  // the new one holds the lock: the counters clear
    EXPECT_EQ(0, bridge.ports().value(1)->iRestartCount);
}

// A lock file whose process id now belongs to another program: the id is never handed to
// the kill script, neither when the service starts the port nor when the watch finds it.
TEST_F(Bridge, StaleLockOfAnotherProcessIsRemovedAndThatProcessLives) {
    qxtest::PipedChild other(SIGKILL);
    ASSERT_GT(other.start(qxtest::sb_bystander(root_.path()), {}, false), 0);
    const std::string lock = r("/var/socat_1.exits");
    // The lock names a living process that is not a socat before the service has started anything,
    // so the first half tests the stop inside createConnect.
    qxtest::write_file(lock, std::to_string(other.pid()) + "\n");
    CSerialBridge bridge;
    start_socat_port(bridge);
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] {
        int pid = qxtest::sb_socat_pid(root_.path(), 1);
        return pid > 0 && pid != other.pid();
    }));
    EXPECT_FALSE(qxtest::sb_process_gone(other.pid()));
    // The kill script still runs once, as part of stopping the port, and the other process
    // survives it.
    EXPECT_EQ(1u, qxtest::sb_calls_of(root_.path(), "killsocat.sh").size());

    int first = qxtest::sb_socat_pid(root_.path(), 1);
    ASSERT_EQ(0, kill(first, SIGKILL));
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_process_gone(first); }));
    // The second half puts the same foreign id in place while the service runs, so now the watch
    // has to find it. The first socat must be gone before this write.
    qxtest::write_file(lock, std::to_string(other.pid()) + "\n");
    bridge.watchSocat();
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] {
        int pid = qxtest::sb_socat_pid(root_.path(), 1);
        // Right after the write the file holds the foreign id, so both known ids are excluded
        // while waiting for the new socat.
        return pid > 0 && pid != other.pid() && pid != first;
    }));
    EXPECT_FALSE(qxtest::sb_process_gone(other.pid()));
}

TEST_F(Bridge, LockStates) {
    CSerialBridge bridge;
    start_socat_port(bridge);
    ASSERT_TRUE(wait_socat(1));
    const int socat = qxtest::sb_socat_pid(root_.path(), 1);
    qxtest::PipedChild ended(SIGKILL);
    const int ended_pid = ended.start("/bin/true", {}, false);
    ASSERT_GT(ended_pid, 0);
    // Waiting for the exit matters: from then on the id no longer stands for a running process.
    ASSERT_EQ(0, ended.wait_exit(std::chrono::seconds(5)));
    qxtest::PipedChild other(SIGKILL);
    ASSERT_GT(other.start(qxtest::sb_bystander(root_.path()), {}, false), 0);

    EXPECT_EQ(SB_LOCK_HELD, sb_socat_lock_state(1));
    EXPECT_EQ(SB_LOCK_MISSING, sb_socat_lock_state(2));
    // Five seconds past the settle time, so the file counts as old without the test having to
    // wait.
    const time_t long_ago = time(nullptr) - SB_LOCK_SETTLE_S - 5;
    struct Case {
        const char *what;
        std::string text;
        bool old;
        int state;
    };
    // A readable id is judged at once: unless it is the socat of this very port, the lock is
    // stale, even if it is another port's socat. Text without a usable id counts as held while the
    // file is young, because a starting socat may not have written its id yet, and becomes stale
    // after SB_LOCK_SETTLE_S.
    const Case cases[] = {
        {"a process that ended", std::to_string(ended_pid) + "\n", false, SB_LOCK_STALE},
        {"another program", std::to_string(other.pid()) + "\n", false, SB_LOCK_STALE},
        {"the socat of another port", std::to_string(socat) + "\n", false, SB_LOCK_STALE},
        {"this process", std::to_string(getpid()), false, SB_LOCK_STALE},
        {"no id yet", "", false, SB_LOCK_HELD},
        {"no id for long", "", true, SB_LOCK_STALE},
        {"not a number", "12abc\n", false, SB_LOCK_HELD},
        {"not a number for long", "12abc\n", true, SB_LOCK_STALE},
        {"a negative id for long", "-5\n", true, SB_LOCK_STALE},
    };
    const std::string lock2 = r("/var/socat_2.exits");
    for (const Case &c : cases) {
        // Each write makes the file young again, so only the cases marked old get an early time
        // below.
        qxtest::write_file(lock2, c.text);
        if (c.old) {
            // The first entry is the access time, the second the modification time.
            struct timeval tv[2] = {{long_ago, 0}, {long_ago, 0}};
            ASSERT_EQ(0, utimes(lock2.c_str(), tv));
        }
        EXPECT_EQ(c.state, sb_socat_lock_state(2)) << c.what;
        EXPECT_TRUE(qxtest::file_exists(lock2)) << c.what;  // telling is not removing
    }
    unlink(lock2.c_str());
    // The cases used the lock of port 2 only, and one of them held port 1's process id; port 1
    // must still be seen as held.
    EXPECT_EQ(SB_LOCK_HELD, sb_socat_lock_state(1));
    EXPECT_FALSE(qxtest::sb_process_gone(other.pid()));
}

TEST_F(Bridge, NoticeForOnePortRestartsItOnlyWhenItsBridgeSettingsChanged) {
    add_port(1, "/dev/ttyS1", 1, 3, 4001, 600, "");
    add_port(2, "/dev/ttyS2", 1, 0, 4002, 600, "");
    CSerialBridge bridge;
    bridge.initComConfig();
    bridge.createConnect();
    qxtest::sb_clear_calls(root_.path());

    // Neither the device path nor the interval is compared, so this change restarts nothing and is
    // not taken over yet.
    exec("UPDATE c_uart SET dev_name='/dev/ttyS7', interval_ms=300 WHERE com_num=1");
    bridge.updateComConfig(1);
    EXPECT_TRUE(calls().empty());
    EXPECT_STREQ("/dev/ttyS1", bridge.ports().value(1)->stComParam.devName);  // the stored record stays

    bridge.updateComConfig(9);  // not a configured port
    EXPECT_TRUE(calls().empty());

    // The TCP port is compared, so now the whole new row takes effect, including the device path
    // changed earlier. The stop uses the old record with ttyS1, and the new file names ttyS7.
    exec("UPDATE c_uart_15 SET tcp_port=4101 WHERE com_num=1");
    bridge.updateComConfig(1);
    std::vector<std::string> want = stop_calls(1, "/dev/ttyS1");  // what runs is the old device's bridge
    want.push_back(ser2net_call(1));
    EXPECT_EQ(want, calls());
    EXPECT_EQ("4101:telnet:600:/dev/ttyS7:9600 EVEN 8DATABITS 1STOPBIT -RTSCTS RS485\n",
              qxtest::read_file(r("/home/root/config/ser2net_1.conf")));
    EXPECT_EQ(4101, bridge.ports().value(1)->stPassParam.usTcpPort);
    EXPECT_EQ(blocks_before_ + 2, acl_glue_live_blocks());  // the old record was freed

    // No longer bridged: stopped, nothing started.
    qxtest::sb_clear_calls(root_.path());
    // The bridged flag counts as a change. The stops run with the old record, and the new one then
    // says that nothing is to be started.
    exec("UPDATE c_uart SET is_pass=0 WHERE com_num=2");
    bridge.updateComConfig(2);
    std::vector<std::string> stops = stop_calls(2, "/dev/ttyS2");
    EXPECT_EQ(stops, calls());
}

TEST_F(Bridge, NoticeForAllPortsReloadsAndRestartsEveryPort) {
    add_port(1, "/dev/ttyS1", 1, 3, 4001, 600, "");
    CSerialBridge bridge;
    // Port 1 is loaded but not started, and port 2 is added only afterwards, so the notice must
    // both find a new port and start a known one.
    bridge.initComConfig();
    add_port(2, "/dev/ttyS2", 1, 0, 4002, 600, "");
    // Port number 0 stands for all ports.
    bridge.updateComConfig(0);
    EXPECT_EQ(2, bridge.ports().size());
    EXPECT_EQ((std::vector<std::string>{ser2net_call(1), ser2net_call(2)}),
              qxtest::sb_calls_of(root_.path(), "ser2net"));
    // A stop and a test for each of the two ports, including port 2, which was not loaded before
    // the notice.
    EXPECT_EQ(4u, qxtest::sb_calls_of(root_.path(), "start-stop-daemon").size());
    EXPECT_EQ(2u, qxtest::sb_calls_of(root_.path(), "killsocat.sh").size());
}

TEST_F(Bridge, NoticeForAllPortsStopsWhatRunsWithTheRecordsItWasStartedWith) {
    add_port(1, "/dev/ttyS1", 1, 3, 4001, 600, "");
    add_port(2, "/dev/ttyS2", 1, 1, 5000, 1500, "127.0.0.1");
    add_port(3, "/dev/ttyS3", 1, 1, 5001, 1500, "127.0.0.1");
    CSerialBridge bridge;
    bridge.initComConfig();
    bridge.createConnect();
    ASSERT_TRUE(wait_socat(2));
    ASSERT_TRUE(wait_socat(3));
    const int old2 = qxtest::sb_socat_pid(root_.path(), 2), old3 = qxtest::sb_socat_pid(root_.path(), 3);
    // Both call lines must be recorded before the list is cleared; a late one would be taken for a
    // start after the notice.
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_calls_of(root_.path(), "socat").size() == 2; }));
    // Port 2 moves to another device and port 3 disappears. Both old socats can be stopped
    // properly only with the old records, since the kill script is given the device path.
    exec("UPDATE c_uart SET dev_name='/dev/ttyS4' WHERE com_num=2");
    exec("DELETE FROM c_uart WHERE com_num=3");
    exec("DELETE FROM c_uart_15 WHERE com_num=3");
    qxtest::sb_clear_calls(root_.path());

    bridge.updateComConfig(0);
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] {
        int pid = qxtest::sb_socat_pid(root_.path(), 2);
        return pid > 0 && pid != old2;
    }));
    const std::string socat2 = "socat [-t] [1.500000] [-L] [" + r("/var/socat_2.exits") +
                               "] [/dev/ttyS4,raw,nonblock,ignoreeof,echo=0] [TCP4:127.0.0.1:5000]";
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_calls_of(root_.path(), "socat").size() == 1; }));
    EXPECT_EQ(socat2, qxtest::sb_calls_of(root_.path(), "socat")[0]);
    // Every old program stopped with its own record before anything starts.
    std::vector<std::string> want;
    for (const auto &v : {stop_calls(1, "/dev/ttyS1"), stop_calls(2, "/dev/ttyS2"), stop_calls(3, "/dev/ttyS3")})
        want.insert(want.end(), v.begin(), v.end());
    want.push_back(ser2net_call(1));
    std::vector<std::string> got = calls();
    // The new socat is detached and its line has no fixed place, so it is taken out before the
    // order of the rest is compared.
    got.erase(std::find(got.begin(), got.end(), socat2));
    EXPECT_EQ(want, got);
    EXPECT_TRUE(qxtest::sb_process_gone(old2));
    EXPECT_TRUE(qxtest::sb_process_gone(old3));
    EXPECT_FALSE(qxtest::file_exists(r("/var/socat_3.exits")));
    const QList<int> ports = bridge.ports().keys();
    // Port 3 is gone from the map, and the block count below shows that its record was freed too.
    EXPECT_EQ((std::vector<int>{1, 2}), std::vector<int>(ports.begin(), ports.end()));
    EXPECT_EQ(blocks_before_ + 2, acl_glue_live_blocks());
}

TEST_F(Bridge, SettingsThatCannotBeReadKeepThePorts) {
    add_port(1, "/dev/ttyS1", 1, 3, 4001, 600, "");
    add_port(2, "/dev/ttyS2", 1, 1, 5000, 1500, "127.0.0.1");
    CSerialBridge bridge;
    bridge.initComConfig();
    bridge.createConnect();
    ASSERT_TRUE(wait_socat(2));
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return qxtest::sb_calls_of(root_.path(), "socat").size() == 1; }));
    // Copies of the records, not pointers, so that the later comparison still has the old values
    // if a record is changed or replaced.
    const COM_ALL_PARAM_ST before1 = *bridge.ports().value(1), before2 = *bridge.ports().value(2);
    qxtest::sb_clear_calls(root_.path());

    // The bridge table cannot be read: neither a reload nor one port changes anything.
    exec("ALTER TABLE c_uart_15 RENAME TO c_uart_15_away");
    bridge.updateComConfig(0);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "port settings not reloaded, database query failed: 2 ports kept"));
    bridge.updateComConfig(2);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "port 2 settings not reloaded, database query failed: kept"));
    // A failed load returns the number of kept ports, so the caller does not see 0 while bridges
    // are running.
    EXPECT_EQ(2, bridge.initComConfig());
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "port settings not read, database query failed: 2 ports kept"));
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(2, bridge.ports().size());
    // The whole record is compared, so the watch counters must be untouched as well as the
    // settings.
    EXPECT_EQ(0, memcmp(&before1, bridge.ports().value(1), sizeof before1));
    EXPECT_EQ(0, memcmp(&before2, bridge.ports().value(2), sizeof before2));
    EXPECT_EQ(blocks_before_ + 2, acl_glue_live_blocks());

    // The kept ports are still watched: a socat that ends is started again.
    int first = qxtest::sb_socat_pid(root_.path(), 2);
    ASSERT_EQ(0, kill(first, SIGTERM));
    ASSERT_TRUE(qxtest::sb_wait_for(3000, [&] { return !qxtest::file_exists(r("/var/socat_2.exits")); }));
    // The sixth pass asks for the start, as with any missing lock; the failed reloads have not
    // disturbed the count.
    for (int pass = 1; pass <= 6; ++pass) bridge.watchSocat();
    ASSERT_TRUE(wait_socat(2));

    // Readable again: the next notice takes the table as it is then.
    exec("ALTER TABLE c_uart_15_away RENAME TO c_uart_15");
    // A new TCP port marks the socat that is started from the freshly read table.
    exec("UPDATE c_uart_15 SET tcp_port=5002 WHERE com_num=2");
    qxtest::sb_clear_calls(root_.path());
    bridge.updateComConfig(0);
    ASSERT_TRUE(qxtest::sb_wait_for(5000, [&] {
        // Looks for the new port and not for a number of calls, because the line of the socat
        // restarted by the watch may arrive after the list was cleared.
        for (const std::string &c : qxtest::sb_calls_of(root_.path(), "socat"))
            if (c.find("[TCP4:127.0.0.1:5002]") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(5002, bridge.ports().value(2)->stPassParam.usTcpPort);
}

TEST_F(Bridge, RowReadersKeepFieldsOfMissingOrBadColumns) {
    // The replacement table lacks most columns and stores the data bits as text, so one row covers
    // both a missing column and a value that is not a number.
    exec("DROP TABLE c_uart");
    exec("CREATE TABLE c_uart (com_num INTEGER, databits TEXT, dev_name TEXT)");
    exec("INSERT INTO c_uart VALUES (1, 'x8', '/dev/ttyS1_with_a_very_long_name_beyond_the_field')");
    COM_PARAM_ST c;
    memset(&c, 0, sizeof c);
    // Values set beforehand show that the reader leaves a field alone when it cannot fill it. The
    // read still succeeds, and only a missing row gives -1.
    c.databits = 7;
    c.stopbits = 2;
    EXPECT_EQ(0, db_main_get_uart_param(&c, 1));
    EXPECT_EQ(1, c.uiCom);
    EXPECT_EQ(7, c.databits);   // not a number
    EXPECT_EQ(2, c.stopbits);   // no column
    // The path is cut to 31 characters, which leaves room for the zero byte in the 32-byte field.
    EXPECT_EQ(31u, strlen(c.devName));
    EXPECT_EQ(-1, db_main_get_uart_param(&c, 2));

    // Mode 70000 and TCP port -5 do not fit 16 bits. A plain cast would turn them into 4464 and
    // 65531; instead both fields keep the 0 set beforehand. 65535 is the largest value that fits
    // and is taken.
    exec("INSERT INTO c_uart_15 VALUES (1, 70000, 1, -5, 65535, '10.1.2.3.4.5.6.7.8.9')");
    COM_PASS_PARAM pass;
    memset(&pass, 0, sizeof pass);
    EXPECT_EQ(0, db_main_get_uart_extern_param(&pass, 1));
    EXPECT_EQ(0, pass.usMode);      // out of range
    EXPECT_EQ(1, pass.usOption);
    EXPECT_EQ(0, pass.usTcpPort);   // negative
    EXPECT_EQ(65535, pass.usTimeout);
    // The reader only cuts the text to its 16-byte field; whether it is an address is checked when
    // the socat arguments are built.
    EXPECT_EQ(15u, strlen(pass.caRemoteIp));
}

}  // namespace
