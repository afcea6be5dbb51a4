// The start sequence of each service and the control-notice filter, with the platform
// and support calls replaced by recorders (a program's own definitions come first).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "appsvc.h"
#include "datafacade.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "rowstore.h"
#include "service_start.h"
#include "testkit.h"
#include "watchdog.h"

namespace {
std::vector<std::string> g_calls;
DB_INFO_ST g_dbSeen;
std::deque<std::string> g_inbox;  // what the fake mq_recv hands out
int g_recvSize = -1;              // the buffer size of the last receive
void rec(const std::string &s) { g_calls.push_back(s); }
}  // namespace

extern "C" {
int log_init(const char *c) { return rec(std::string("log_init ") + c), 0; }
int log_fini(void) { return rec("log_fini"), 0; }
int mdbif_init(int) { return rec("mdbif_init"), 0; }
int cache_init(int) { return rec("cache_init"), 0; }
int app_argv_parse(int, char **argv) {
    rec("app_argv_parse");
    snprintf(g_caAppName, sizeof g_caAppName, "%s", argv[0]);
    return 0;
}
int app_existAndExit(const char *n) { return rec(std::string("app_existAndExit ") + n), 0; }
int daemon_init(const char *n) { return rec(std::string("daemon_init ") + n), 0; }
int daemon_proc_register(const char *n, int s) { return rec("daemon_proc_register " + std::string(n) + " " + std::to_string(s)), 7; }
int daemon_proc_active(int id, int s) { return rec("daemon_proc_active " + std::to_string(id) + " " + std::to_string(s)), 0; }
int signal_deal_ex(const char *n) { return rec(std::string("signal_deal_ex ") + n), 0; }
int msg_init(bool) { return rec("msg_init"), 0; }
int shm_init(void) { return rec("shm_init"), 0; }
int sem_mutex_init(void) { return rec("sem_mutex_init"), 0; }
int wait_for_appinit_ready(void) { return rec("wait_for_appinit_ready"), 0; }
int daemon_active_task_create(const char *n, int f) {
    return rec("daemon_active_task_create " + std::string(n) + " " + std::to_string(f)), 0;
}
int app_conf_update_db_info(DB_INFO_ST *i) {
    rec("app_conf_update_db_info " + std::to_string(i->appValue));
    snprintf(i->host, sizeof i->host, "%s", "db.conf.host");
    return 0;
}
int db_init(int t, DB_INFO_ST *i) {
    g_dbSeen = *i;
    return rec("db_init " + std::to_string(t)), 0;
}
int db_common_open(void) { return rec("db_common_open"), 0; }
const char *get_software_ver(void) { return "9.8.7"; }
int mq_recv(void *, void *buf, int size, int) {
    g_recvSize = size;
    if (g_inbox.empty()) return 0;
    std::string m = g_inbox.front();
    g_inbox.pop_front();
    int n = (int)m.size() < size ? (int)m.size() : size;
    memcpy(buf, m.data(), n);
    return n;
}
}

namespace {

void prep(void *) { rec("prep"); }

struct StartCase {
    const char *service;
    std::vector<std::string> calls;
    bool start_line;
    const char *info_line;  // with "%s" for nothing: exact expected text
    int app_value;
    const char *module;     // module name of the INFO start line
};

// The module name of the first record with this level and message, "" when none.
std::string module_of(const qxtest::TestLog &log, int level, const std::string &msg) {
    for (const zlog_record &r : log.records())
        if (r.level == level && r.msg == msg) return r.module;
    return "";
}

const std::string kDate = "Nov  1 2022", kTime = "04:20:44";

std::vector<StartCase> start_cases() {
    const std::vector<std::string> head = {"app_argv_parse", "app_existAndExit prog", "daemon_init prog",
                                           "signal_deal_ex prog"};
    auto with = [&](const char *log, std::vector<std::string> tail) {
        std::vector<std::string> v{std::string("log_init ") + log};
        if (std::string(log) == "db") v.push_back("mdbif_init");
        v.insert(v.end(), head.begin(), head.end());
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const char *with_ver = "prog program start, version:9.8.7, built at Nov  1 2022 04:20:44\n";
    return {
        {"serial_bridge",
         with("serial_bridge", {"msg_init", "shm_init", "daemon_active_task_create prog 0", "app_conf_update_db_info 5",
                                "wait_for_appinit_ready", "db_init 2", "db_common_open", "prep"}),
         true, with_ver, 5, "main"},
        {"uart",
         with("uart", {"msg_init", "shm_init", "sem_mutex_init", "daemon_active_task_create prog 0",
                       "app_conf_update_db_info 2", "db_init 2", "db_common_open", "prep"}),
         true, with_ver, 2, "main"},
        {"schedule",
         with("schedule", {"msg_init", "shm_init", "wait_for_appinit_ready", "daemon_active_task_create prog 0",
                           "app_conf_update_db_info 5", "db_init 2", "db_common_open", "prep"}),
         true, with_ver, 5, "schedule_main"},
        {"db_guard", with("db", {"wait_for_appinit_ready", "prep", "daemon_active_task_create prog 0"}), false, with_ver,
         -1, "db_backup"},
        {"monitor",
         with("monitor", {"msg_init", "cache_init", "mdbif_init", "wait_for_appinit_ready",
                          "daemon_active_task_create prog 0", "app_conf_update_db_info 1", "db_init 2", "prep"}),
         true, "prog program start, built at Nov  1 2022 04:20:44", 1, "sys_monitor"},
    };
}

TEST(SvcStart, EachServiceFollowsItsOrder) {
    for (const StartCase &c : start_cases()) {
        SCOPED_TRACE(c.service);
        g_calls.clear();
        memset(&g_dbSeen, 0x55, sizeof g_dbSeen);
        qxtest::TestLog log(&zlog_cat);
        const SVC_PROFILE_ST *p = svc_profile(c.service);
        ASSERT_NE(nullptr, p);
        // The stop handler is not part of this test: start without it.
        SVC_PROFILE_ST quiet = *p;
        quiet.iOwnStop = 0;
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        DB_INFO_ST db;
        testing::internal::CaptureStdout();
        EXPECT_EQ(SVC_START_DONE, svc_start(&quiet, 1, argv, kDate.c_str(), kTime.c_str(), prep, nullptr, &db));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.calls, g_calls);
        if (c.start_line)
            EXPECT_EQ("prog program start, version:QX730_HW_QX730_V3.0 9.8.7 hw 15, built at Nov  1 2022 04:20:44\n",
                      out);
        else
            EXPECT_EQ("", out);
        EXPECT_TRUE(log.has(QX_LOG_INFO, c.info_line)) << testing::PrintToString(log.messages());
        // The line reads as the service's own main file's.
        EXPECT_EQ(c.module, module_of(log, QX_LOG_INFO, c.info_line));
        if (c.app_value >= 0) {
            // Defaults overwritten by the configuration, handed on to db_init.
            EXPECT_STREQ("db.conf.host", g_dbSeen.host);
            EXPECT_EQ(3306, g_dbSeen.port);
            EXPECT_STREQ("root", g_dbSeen.user);
            EXPECT_EQ('\0', g_dbSeen.password[0]);
            EXPECT_STREQ("brionet", g_dbSeen.dbName);
            EXPECT_STREQ("/home/root", g_dbSeen.basePath);
            EXPECT_EQ(c.app_value, g_dbSeen.appValue);
            EXPECT_EQ(0, memcmp(&g_dbSeen, &db, sizeof db));
        }
    }
}

TEST(SvcStart, TableHoldsTheWatchdogNamesAndPeriods) {
    struct {
        const char *service, *wd;
        int period;
    } want[] = {{"serial_bridge", "p_SerialBridge", 60}, {"uart", "p_uart", 60}, {"schedule", "p_schedule", 60},
                {"db_guard", "db_guard", 180}, {"monitor", "monitor", 180}};
    for (const auto &w : want) {
        const SVC_PROFILE_ST *p = svc_profile(w.service);
        ASSERT_NE(nullptr, p);
        g_calls.clear();
        int id = svc_loop_register(p);
        svc_loop_active(p, id);
        EXPECT_EQ((std::vector<std::string>{"daemon_proc_register " + std::string(w.wd) + " " + std::to_string(w.period),
                                            "daemon_proc_active 7 " + std::to_string(w.period)}),
                  g_calls);
    }
    EXPECT_EQ(nullptr, svc_profile("dev_host"));
    EXPECT_EQ(1, svc_profile("serial_bridge")->iOwnStop);
    EXPECT_EQ(1, svc_profile("schedule")->iOwnStop);
    EXPECT_EQ(0, svc_profile("uart")->iOwnStop);
}

std::string wire(int ctrl_type, int cmd, const char *p3 = "", size_t len = CTRL_MSG_SIZE) {
    CTRL_MSG_ST m;
    memset(&m, 0, sizeof m);
    m.CtrlType = (uint16_t)ctrl_type;
    m.CmdID = cmd;
    m.DevType = 4;
    m.DevIndex = 2;
    m.Param1 = 6;
    snprintf(m.Param3, sizeof m.Param3, "%s", p3);
    snprintf(m.Param4, sizeof m.Param4, "%s", "name");
    return std::string(reinterpret_cast<char *>(&m), len);
}

TEST(SvcCtrl, OnlySubscribedConfigurationNoticesAreActedOn) {
    qxtest::TestLog log(&zlog_cat);
    const int ids[] = {CTRL_CMD_SCHEDULE_CONF, CTRL_CMD_USER_CONF};
    struct {
        std::string msg;
        int acted;
    } cases[] = {
        {wire(CTRL_TYPE_CONFIG, CTRL_CMD_SCHEDULE_CONF), 1},
        {wire(CTRL_TYPE_CONFIG, CTRL_CMD_USER_CONF), 1},
        {wire(CTRL_TYPE_CONTROL, CTRL_CMD_SCHEDULE_CONF), 0},  // a device command, not a notice
        {wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF), 0},       // not subscribed
        {wire(3, CTRL_CMD_USER_CONF), 0},
    };
    int dummy;
    for (const auto &c : cases) {
        g_inbox = {c.msg};
        CTRL_MSG_ST out;
        memset(&out, 0x77, sizeof out);
        EXPECT_EQ(c.acted, svc_ctrl_poll(&dummy, ids, 2, SVC_CTRL_LOG_FULL, &out));
        if (c.acted) {
            EXPECT_EQ(0, memcmp(c.msg.data(), &out, sizeof out));
        }
    }
    // Every message is logged, acted on or not.
    int lines = 0;
    for (const auto &m : log.messages())
        if (m.rfind("Type=0, CtrlType=", 0) == 0 || m.rfind("Type=3, CtrlType=", 0) == 0) ++lines;
    EXPECT_EQ(5, lines);
    EXPECT_TRUE(log.has(QX_LOG_INFO, "Type=0, CtrlType=1, CmdID=234, DevType=4, DevIndex=2, Param1=6, Param2=0, "
                                     "Param3=, Param4=name, Param5=0"));
    // Nothing waiting: nothing logged.
    size_t before = log.messages().size();
    EXPECT_EQ(0, svc_ctrl_poll(&dummy, ids, 2, SVC_CTRL_LOG_FULL, nullptr));
    EXPECT_EQ(before, log.messages().size());
    EXPECT_EQ(0, svc_ctrl_poll(nullptr, ids, 2, SVC_CTRL_LOG_FULL, nullptr));
}

TEST(SvcCtrl, UartFormPrintsCtrlTypeFirstAndTextsStayInTheirFields) {
    qxtest::TestLog log(&zlog_cat);
    const int ids[] = {CTRL_CMD_UART_CONF};
    std::string m = wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF, "x");
    // A sender that fills both texts to the last byte without a zero.
    memset(&m[offsetof(CTRL_MSG_ST, Param3)], 'A', 256);
    memset(&m[offsetof(CTRL_MSG_ST, Param4)], 'B', 256);
    g_inbox = {m};
    CTRL_MSG_ST out;
    int dummy;
    ASSERT_EQ(1, svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_UART, &out));
    EXPECT_EQ(255u, strlen(out.Param3));
    EXPECT_EQ(255u, strlen(out.Param4));
    std::string want = "Type=2, CmdID=213, DevType=4, DevIndex=2, Param1=6, Param2=0, Param3=" + std::string(256, 'A') +
                       ", Param4=" + std::string(256, 'B') + ", Param5=0";
    EXPECT_TRUE(log.has(QX_LOG_INFO, want)) << testing::PrintToString(log.messages());

    // A short message: the rest of the record reads as zero.
    g_inbox = {wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF, "", 16)};
    ASSERT_EQ(1, svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_UART, &out));
    EXPECT_EQ(0, out.Param1);
    EXPECT_EQ('\0', out.Param4[0]);
}

// The texts of a notice are logged within their fields and as printable text: bytes that
// are neither printable ASCII nor well-formed UTF-8 of a printable character become
// "\xNN", a backslash "\\", so that no byte of a sender reaches the log raw.
TEST(SvcCtrl, NoticeTextsAreLoggedEscapedWithinTheirFields) {
    struct {
        const char *what;
        std::string param3;  // the field's bytes (cut to 256)
        std::string logged;
    } cases[] = {
        {"plain", "on", "on"},
        {"control characters", "a\nb\tc\x1b[31m\x7f", "a\\x0ab\\x09c\\x1b[31m\\x7f"},
        {"a backslash stays distinguishable", "C:\\x41", "C:\\\\x41"},
        {"valid multibyte UTF-8", "\xe7\xb3\xbb\xe7\xbb\x9f \xc3\xa9 \xf0\x9f\x99\x82",
         "\xe7\xb3\xbb\xe7\xbb\x9f \xc3\xa9 \xf0\x9f\x99\x82"},
        {"invalid UTF-8", "\xc3\x28|\x80|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xfe",
         "\\xc3(|\\x80|\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80|\\xfe"},
        {"C1 control encoded as UTF-8", "\xc2\x9b" "1m", "\\xc2\\x9b" "1m"},
        {"a character cut by the end of the field", std::string(255, 'a') + "\xe7",
         std::string(255, 'a') + "\\xe7"},
        {"no terminating zero", std::string(256, 'A'), std::string(256, 'A')},
        {"every byte escaped", std::string(256, '\x01'), [] {
             std::string s;
             for (int i = 0; i < 256; ++i) s += "\\x01";
             return s;
         }()},
    };
    const int ids[] = {CTRL_CMD_UART_CONF};
    int dummy;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::TestLog log(&zlog_cat);
        std::string m = wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF);
        memset(&m[offsetof(CTRL_MSG_ST, Param3)], 0, 256);
        memcpy(&m[offsetof(CTRL_MSG_ST, Param3)], c.param3.data(), std::min<size_t>(c.param3.size(), 256));
        // Param4 starts with a multibyte character: no piece of Param3 may join it.
        const std::string name = "\xe6\xb3\xb5 pump";
        memcpy(&m[offsetof(CTRL_MSG_ST, Param4)], name.data(), name.size());
        g_inbox = {m, m};
        ASSERT_EQ(1, svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_FULL, nullptr));
        ASSERT_EQ(1, svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_UART, nullptr));
        EXPECT_TRUE(log.has(QX_LOG_INFO, "Type=0, CtrlType=2, CmdID=213, DevType=4, DevIndex=2, Param1=6, Param2=0, "
                                         "Param3=" + c.logged + ", Param4=" + name + ", Param5=0"))
            << testing::PrintToString(log.messages());
        EXPECT_TRUE(log.has(QX_LOG_INFO, "Type=2, CmdID=213, DevType=4, DevIndex=2, Param1=6, Param2=0, Param3=" +
                                             c.logged + ", Param4=" + name + ", Param5=0"))
            << testing::PrintToString(log.messages());
    }
}

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | (cp >> 6));
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | (cp >> 12));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | (cp >> 18));
        s += (char)(0x80 | ((cp >> 12) & 0x3F));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string hex_bytes(const std::string &bytes) {
    std::string out;
    char piece[5];
    for (unsigned char c : bytes) {
        snprintf(piece, sizeof piece, "\\x%02x", c);
        out += piece;
    }
    return out;
}

// Logs a notice whose Param3 is `param3` in both log forms; true when both lines show
// `logged` in its place.
bool notice_logs_param3_as(const std::string &param3, const std::string &logged) {
    qxtest::TestLog log(&zlog_cat);
    std::string m = wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF, param3.c_str());
    const int ids[] = {CTRL_CMD_UART_CONF};
    int dummy;
    g_inbox = {m, m};
    if (svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_FULL, nullptr) != 1 ||
        svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_UART, nullptr) != 1)
        return false;
    const std::string tail = "DevType=4, DevIndex=2, Param1=6, Param2=0, Param3=" + logged + ", Param4=name, Param5=0";
    return log.has(QX_LOG_INFO, "Type=0, CtrlType=2, CmdID=213, " + tail) &&
           log.has(QX_LOG_INFO, "Type=2, CmdID=213, " + tail);
}

// Characters that a log viewer does not show as themselves but obeys (format characters
// such as the direction overrides and isolates, zero-width characters, the line and
// paragraph separators; Unicode categories Cf, Zl and Zp) would let a sender make a line
// read differently from what was logged: each of their bytes is logged as "\xNN", like
// the C1 controls. Every character of those categories, first to last of each run.
TEST(SvcCtrl, InvisibleFormatCharactersAreEscaped) {
    const struct {
        uint32_t first, last;
    } runs[] = {
        {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
        {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
        {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto &r : runs)
        for (uint32_t cp = r.first; cp <= r.last; ++cp) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
            const std::string c = utf8(cp);
            EXPECT_TRUE(notice_logs_param3_as("on" + c + "off", "on" + hex_bytes(c) + "off"));
        }
}

// Visible text stays readable, the neighbours of the escaped runs included.
TEST(SvcCtrl, VisibleCharactersStayReadable) {
    const char *texts[] = {
        "\xe7\xb3\xbb\xe7\xbb\x9f",                          // the operator text "system"
        "Gr\xc3\xbc\xc3\x9f \xc3\xa9t\xc3\xa9 \xc5\x93uvre", // accented Latin letters
        "\xe6\xb3\xb5\xe6\x88\xbf \xed\x8e\x8c \xe3\x83\x9d",    // CJK, Hangul, Kana
        "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9", // Arabic letters
        "\xf0\x9f\x99\x82",                                    // an emoji beyond the first plane
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(notice_logs_param3_as(t, t));
    }
    const uint32_t neighbours[] = {0x00A0, 0x00AC, 0x00AE, 0x0606, 0x061B, 0x061D, 0x06DC, 0x06DE, 0x070D,
                                   0x0710, 0x0898, 0x180D, 0x200A, 0x2010, 0x2027, 0x202F, 0x205F, 0x2070,
                                   0xFEFC, 0xFFFC, 0x110BC, 0x110BE, 0x1BC9F, 0x1D172, 0x1D17B, 0xE0100};
    for (uint32_t cp : neighbours) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
        EXPECT_TRUE(notice_logs_param3_as("on" + utf8(cp) + "off", "on" + utf8(cp) + "off"));
    }
}

// A message far longer than the record is received into the 544-byte buffer only.
TEST(SvcCtrl, LongMessageIsReceivedBounded) {
    qxtest::TestLog log(&zlog_cat);
    std::string m = wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF, "p3");
    m.resize(10000, 'z');
    g_inbox = {m};
    const int ids[] = {CTRL_CMD_UART_CONF};
    int dummy;
    CTRL_MSG_ST out;
    ASSERT_EQ(1, svc_ctrl_poll(&dummy, ids, 1, SVC_CTRL_LOG_FULL, &out));
    EXPECT_EQ(CTRL_MSG_RECV_SIZE, g_recvSize);
    EXPECT_EQ(0, out.Param5);  // the bytes after the record are not taken for it
    EXPECT_TRUE(log.has(QX_LOG_INFO, "Type=0, CtrlType=2, CmdID=213, DevType=4, DevIndex=2, Param1=6, Param2=0, "
                                     "Param3=p3, Param4=name, Param5=0"));
}

TEST(SvcCtrl, EscapeStopsWhereTheOutputEnds) {
    char out[8];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(2u, svc_escape_text("ab\x01" "cd", 5, out, 6));  // "ab" fits, "\x01" and its zero would not
    EXPECT_STREQ("ab", out);
    EXPECT_EQ(7u, svc_escape_text("ab\x01" "cd", 5, out, sizeof out));
    EXPECT_STREQ("ab\\x01c", out);
    EXPECT_EQ(0u, svc_escape_text(nullptr, 5, out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0u, svc_escape_text("abc", 3, out, 0));
}

// After the start, the shared lines carry the service's module names: its main file for
// the stop lines, its loop's file for notices and the loop's "exit".
TEST(SvcStart, SharedLinesCarryTheServicesModuleNames) {
    struct {
        const char *service, *main_module, *loop_module;
    } cases[] = {{"serial_bridge", "main", "serial_bridge"}, {"uart", "main", "uart_config"},
                 {"schedule", "schedule_main", "schedule_main"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        qxtest::TestLog log(&zlog_cat);
        SVC_PROFILE_ST quiet = *svc_profile(c.service);
        quiet.iOwnStop = 0;
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        testing::internal::CaptureStdout();
        svc_start(&quiet, 1, argv, kDate.c_str(), kTime.c_str(), nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStdout();

        const int ids[] = {CTRL_CMD_UART_CONF};
        int dummy;
        g_inbox = {wire(CTRL_TYPE_CONFIG, CTRL_CMD_UART_CONF)};
        ASSERT_EQ(1, svc_ctrl_poll(&dummy, ids, 1, quiet.iCtrlLog, nullptr));
        const zlog_record notice = log.records().back();
        EXPECT_EQ(QX_LOG_INFO, notice.level);
        EXPECT_EQ(c.loop_module, notice.module) << notice.msg;

        svc_loop_exit(nullptr);
        EXPECT_EQ(c.loop_module, module_of(log, QX_LOG_WARN, "exit"));
        svc_stop_on_signal(15);
        EXPECT_EQ(c.main_module, module_of(log, QX_LOG_ERROR, "\n ----OUCH! - I got signal 15\n"));
    }
}

TEST(SvcStop, StopAfterTheLoopEndedReturnsAtOnce) {
    qxtest::TestLog log(&zlog_cat);
    svc_stop_set_wait(2000, 5);
    svc_loop_exit(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    svc_stop_on_signal(15);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(0, svc_running());
    EXPECT_TRUE(log.has(QX_LOG_ERROR, "\n ----OUCH! - I got signal 15\n"));
}

TEST(SvcStop, SecondSignalOnlyLogs) {
    qxtest::TestLog log(&zlog_cat);
    svc_stop_set_wait(20, 99);
    std::thread loop([] {
        while (svc_running()) svc_loop_sleep_ms(10000);  // woken by the stop
        svc_loop_exit(nullptr);
    });
    auto t0 = std::chrono::steady_clock::now();
    svc_stop_on_signal(15);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    loop.join();
    size_t lines = log.messages().size();
    svc_stop_on_signal(2);
    auto msgs = log.messages();
    ASSERT_EQ(lines + 1, msgs.size());
    EXPECT_EQ("\n ----OUCH! - I got signal 2\n", msgs.back());
    EXPECT_EQ(QX_LOG_ERROR, log.records().back().level);
}

TEST(SvcStop, WaitIsBoundedWhenTheLoopNeverStops) {
    svc_stop_set_wait(10, 9);
    auto t0 = std::chrono::steady_clock::now();
    svc_stop_on_signal(15);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

}  // namespace

namespace {

// Signals that keep coming while the stop waits for the loop are each logged once and do
// not cut the wait short.
TEST(SvcStop, LaterSignalsDoNotShortenTheWait) {
    qxtest::TestLog log(&zlog_cat);
    ASSERT_EQ(0, svc_stop_install());
    svc_stop_set_wait(50, 9);  // 10 pauses of 50 ms; the loop never reports stopped
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 9; ++i) {
            raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    svc_stop_on_signal(15);
    auto waited = std::chrono::steady_clock::now() - t0;
    sender.join();
    EXPECT_GE(waited, std::chrono::milliseconds(480));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // Let the stop thread log what it may have taken, then end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    svc_stop_exit(svc_profile("schedule"));
    int ouch = 0;
    for (const std::string &m : log.messages())
        if (m.rfind("\n ----OUCH! - I got signal ", 0) == 0) ++ouch;
    EXPECT_EQ(10, ouch);
}

}  // namespace
