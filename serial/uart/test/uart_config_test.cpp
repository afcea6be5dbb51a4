// Port file, port-parameter cache, database rows of the ports and notice 213.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "rowstore.h"
#include "rowstore_uart.h"
#include "uart_fixture.h"

// Exercises port configuration in three stages: parsing the JSON port file into g_stUART, starting
// up with that table and the rows of c_uart, and reading rows again when a notice arrives. The
// PortFile tests call uart_read_com_config directly. The PortStart tests prepare a SQLite table
// and a file with three ports, then look at return codes, the cache, reset flags, rows and log
// lines. Slots count from 0 while ids, com_num and DevIndex count from 1, so port 2 is slot 1
// throughout.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using uarttest::make_param;

// Holds only what differs between the cases; the remaining port fields are compared with fixed
// defaults in the test loop.
struct SlotExpect {
    std::string dev;
    int type_support;
    int com_type;
};

struct FileCase {
    const char *name;
    std::string json;   // empty = no file at all
    int rc;
    // Counts the entries read, not the slots filled: three entries with unusable ids still give 3.
    // A failed read gives 0 even where some slots were already written.
    unsigned com_num;
    std::map<int, SlotExpect> slots;  // 0-based slot -> what it holds; every other slot empty
};

// Builds the inside of a comList array for the ids from..to, both included; the caller adds the
// brackets.
std::string entries(int from, int to) {
    std::string s;
    for (int id = from; id <= to; ++id) {
        if (!s.empty()) s += ",";
        s += R"({"id":)" + std::to_string(id) + R"(,"devName":"/dev/ttyS)" + std::to_string(id) + R"(","typeSupport":0})";
    }
    return s;
}

// Expected slots for the same ids as entries(), keyed by id - 1: plain_slots(1, 19) covers slots 0
// to 18.
std::map<int, SlotExpect> plain_slots(int from, int to) {
    std::map<int, SlotExpect> m;
    for (int id = from; id <= to; ++id) m[id - 1] = {"/dev/ttyS" + std::to_string(id), 0, 0};
    return m;
}

class PortFile : public uarttest::UnitFixture {};

TEST_F(PortFile, TableOfFiles) {
    const std::string long_name(40, 'a');
    // For comNum 25 the list holds ids 1 to 21; the first 20 are read and id 20 is refused, which
    // leaves 19 ports. typeSupport 258 is 0x102, so its low byte is 2. com_type is expected to be
    // 1 only where typeSupport is 1.
    const FileCase cases[] = {
        {"two ports",
         R"({"comNum":2,"comList":[{"id":1,"devName":"/dev/ttyS1","typeSupport":1},{"id":3,"devName":"/dev/ttyS3"}]})",
         0, 2, {{0, {"/dev/ttyS1", 1, 1}}, {2, {"/dev/ttyS3", 0, 0}}}},
        {"comNum 25 reads 20 entries, id 20 skipped", R"({"comNum":25,"comList":[)" + entries(1, 21) + "]}", 0, 20,
         plain_slots(1, 19)},
        {"comNum above the array keeps what was read",
         R"({"comNum":3,"comList":[{"id":2,"devName":"/dev/a"},{"id":4,"devName":"/dev/b"}]})", -1, 0,
         {{1, {"/dev/a", 0, 0}}, {3, {"/dev/b", 0, 0}}}},
        {"negative comNum counts as 20", R"({"comNum":-1,"comList":[{"id":2,"devName":"/dev/a"}]})", -1, 0,
         {{1, {"/dev/a", 0, 0}}}},
        {"same id twice: the later wins",
         R"({"comNum":2,"comList":[{"id":5,"devName":"/dev/first"},{"id":5,"devName":"/dev/second","typeSupport":1}]})",
         0, 2, {{4, {"/dev/second", 1, 1}}}},
        {"ids 0, 20 and missing are skipped",
         R"({"comNum":3,"comList":[{"id":0,"devName":"/dev/a"},{"id":20,"devName":"/dev/b"},{"devName":"/dev/c"}]})", 0,
         3, {}},
        {"long path cut to 31, typeSupport low byte",
         R"({"comNum":1,"comList":[{"id":7,"devName":")" + long_name + R"(","typeSupport":258}]})", 0, 1,
         {{6, {std::string(31, 'a'), 2, 0}}}},
        {"no comList", R"({"comNum":2})", -1, 0, {}},
        {"comList not an array", R"({"comNum":1,"comList":{"id":1}})", -1, 0, {}},
        {"comNum missing", R"({"comList":[{"id":1,"devName":"/dev/a"}]})", 0, 0, {}},
        {"not JSON", "{\"comNum\": 2, ", -1, 0, {}},
        {"empty file", "\n", -1, 0, {}},
        {"no file", "", -1, 0, {}},
    };
    const std::string path = root_ / "ports.json";
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "no file" case would read the file left by the case before it.
        unlink(path.c_str());
        if (!c.json.empty()) qxtest::write_file(path, c.json);
        // A failing read keeps the slots it has filled, so leftovers of one case would show up as
        // unexpected ports in the next.
        memset(&g_stUART, 0, sizeof g_stUART);
        EXPECT_EQ(c.rc, uart_read_com_config(path.c_str()));
        EXPECT_EQ(c.com_num, g_stUART.comNum);
        // Every slot is visited, so an entry stored in the wrong place fails twice: once where it
        // is missing and once where it turned up.
        for (int slot = 0; slot < UART_MAX_NUM; ++slot) {
            const COM_PARAM_ST &p = g_stUART.com[slot];
            auto it = c.slots.find(slot);
            if (it == c.slots.end()) {
                // A uiCom of 0 marks an unused slot, which works because valid ids start at 1.
                EXPECT_EQ(0, p.uiCom) << "slot " << slot;
                continue;
            }
            EXPECT_EQ(slot + 1, p.uiCom);
            EXPECT_EQ(it->second.dev, std::string(p.devName));
            EXPECT_EQ(it->second.type_support, p.typeSupport);
            EXPECT_EQ(it->second.com_type, p.com_type);
            // No case sets these fields in its JSON, so the values from here on are the defaults
            // that the reader fills in.
            EXPECT_EQ(1, p.is_en);
            EXPECT_EQ(3, p.bandrate_index);
            EXPECT_EQ(1, p.stopbits);
            EXPECT_EQ(8, p.databits);
            EXPECT_EQ(0, p.evenbits);
            EXPECT_EQ(0, p.interval);
            EXPECT_EQ(0, p.is_pass);
        }
    }
}

TEST_F(PortFile, FailuresAreLogged) {
    EXPECT_EQ(-1, uart_read_com_config((root_ / "missing.json").c_str()));
    // The return value -1 appears in the log as 32-bit hexadecimal.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
    // This file is valid JSON with a count but no comList, so the failure comes from its content
    // and not from opening it.
    qxtest::write_file(root_ / "p.json", R"({"comNum":1})");
    EXPECT_EQ(-1, uart_read_com_config((root_ / "p.json").c_str()));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed!"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, root_ / "p.json"));
}

// ---- start with the database ----

const char *kCreateUart =
    "CREATE TABLE c_uart (com_num INTEGER PRIMARY KEY, com_type INTEGER, is_en INTEGER, bandrate_index INTEGER, "
    "stopbits INTEGER, databits INTEGER, evenbits INTEGER, type_support INTEGER, interval_ms INTEGER, "
    "is_pass INTEGER, dev_name TEXT)";

class PortStart : public uarttest::UnitFixture {
protected:
    // The table and the file must both be in place before a test calls uart_config_init, which
    // reads the file and adds rows. Only port 2 has typeSupport 1, so it is the one port expected
    // with com_type 1.
    void SetUp() override {
        UnitFixture::SetUp();
        use_sqlite();
        ASSERT_EQ(0, db_exesql(kCreateUart, nullptr));
        write_port_file(R"({"comNum":3,"comList":[{"id":1,"devName":"/dev/ttyS1"},)"
                        R"({"id":2,"devName":"/dev/ttyS2","typeSupport":1},{"id":3,"devName":"/dev/ttyS3"}]})");
    }
    // Reads one 0-based slot of the cache. The struct is filled with 0xee first, so a zero seen by
    // a test was written by get_uart_com_param and is not left over from the setup.
    COM_PARAM_ST cached(int slot) {
        COM_PARAM_ST p;
        memset(&p, 0xee, sizeof p);
        EXPECT_EQ(0, get_uart_com_param(&p, slot));
        return p;
    }
    std::string row_text(const std::string &sql) {
        acl::db_rows rows;
        if (db_main_select(sql.c_str(), rows) != 0 || rows.empty()) return "<none>";
        std::string s;
        for (size_t i = 0; i < rows.get_names().size(); ++i) s += std::string(i ? "," : "") + rows[0]->field_value((int)i);
        return s;
    }
};

TEST_F(PortStart, CacheAndDatabaseFollowTheFileAndTheOperatorsRows) {
    // Port 2 is configured by the operator: 38400 baud, a 5 s interval.
    ASSERT_EQ(0, db_exesql("INSERT INTO c_uart (com_num, com_type, is_en, bandrate_index, stopbits, databits, evenbits, "
                           "type_support, interval_ms, is_pass, dev_name) VALUES (2,1,1,5,1,8,2,1,5000,0,'/dev/ttyS2')",
                           nullptr));
    // The operator's row has to be inserted before this call, because a port without a row gets
    // one with the file's defaults.
    ASSERT_EQ(0, uart_config_init());

    // Ports without a row got one made from the file's defaults; the operator's row stays.
    EXPECT_EQ("1,0,1,3,1,8,0,0,0,0,/dev/ttyS1", row_text("SELECT * FROM c_uart WHERE com_num=1"));
    // The row keeps its interval of 5000; only the cached copy is cut to 1000.
    EXPECT_EQ("2,1,1,5,1,8,2,1,5000,0,/dev/ttyS2", row_text("SELECT * FROM c_uart WHERE com_num=2"));
    // Rows are made for the ports of the file only, and the file stops at port 3.
    EXPECT_EQ("<none>", row_text("SELECT * FROM c_uart WHERE com_num=4"));

    // Unchanged ports keep their flag down; port 2 takes the database's values, interval cut to 1000.
    EXPECT_EQ(0, uart_config_get_reset_flag(0));
    // The flag goes up because the row differs from the file: baud index 5 against 3, for example.
    EXPECT_EQ(1, uart_config_get_reset_flag(1));
    EXPECT_EQ(0, uart_config_get_reset_flag(2));
    COM_PARAM_ST p2 = cached(1);
    EXPECT_EQ(5, p2.bandrate_index);
    EXPECT_EQ(2, p2.evenbits);
    EXPECT_EQ(1000, p2.interval);
    EXPECT_EQ(1, p2.com_type);
    // The table of the file is not changed by the database.
    EXPECT_EQ(3, g_stUART.com[1].bandrate_index);
    EXPECT_EQ(0, g_stUART.com[1].interval);
    // Unused slots are in the cache too, empty.
    EXPECT_EQ(0, cached(19).uiCom);
    // The log names the port by its number from 1, so slot 1 is com-2, and the reset is reported
    // once.
    EXPECT_EQ(1u, count_msgs(QX_LOG_INFO, "uart config reset com-2"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "HwVer 15, 15"));
    EXPECT_NE(nullptr, uart_config_ctrl_socket());
}

TEST_F(PortStart, NoticeResynchronisesOnePortOrAll) {
    ASSERT_EQ(0, uart_config_init());
    // The rows just created equal the file's defaults, so all flags start down and a raised flag
    // later can only come from a notice.
    for (int s = 0; s < 3; ++s) ASSERT_EQ(0, uart_config_get_reset_flag(s));
    // Changing the rows alone does not touch the cache; ports 1 and 3 keep index 3 until a notice
    // names them.
    ASSERT_EQ(0, db_exesql("UPDATE c_uart SET bandrate_index=7 WHERE com_num IN (1,3)", nullptr));

    CTRL_MSG_ST msg;
    memset(&msg, 0, sizeof msg);
    msg.CtrlType = CTRL_TYPE_CONTROL;
    msg.CmdID = CTRL_CMD_UART_CONF;
    msg.DevIndex = 1;
    EXPECT_EQ(0, uart_config_handle_notice(&msg));  // a control command: ignored
    EXPECT_EQ(0, uart_config_get_reset_flag(0));

    msg.CtrlType = CTRL_TYPE_CONFIG;
    // An index of 21 is beyond the ports, so the notice fails and port 1 keeps its old value
    // although its row already says 7.
    msg.DevIndex = 21;
    EXPECT_EQ(-1, uart_config_handle_notice(&msg));
    EXPECT_EQ(3, cached(0).bandrate_index);

    // Names port 1, slot 0. Port 3 must stay at index 3 even though its row has changed as well.
    msg.DevIndex = 1;
    EXPECT_EQ(0, uart_config_handle_notice(&msg));
    EXPECT_EQ(1, uart_config_get_reset_flag(0));
    EXPECT_EQ(7, cached(0).bandrate_index);
    EXPECT_EQ(0, uart_config_get_reset_flag(2));
    EXPECT_EQ(3, cached(2).bandrate_index);

    msg.DevIndex = 0;  // all entries of the file
    EXPECT_EQ(0, uart_config_handle_notice(&msg));
    EXPECT_EQ(1, uart_config_get_reset_flag(2));
    EXPECT_EQ(7, cached(2).bandrate_index);
    // Port 2 was included in the notice for all, but its row is unchanged, so its flag stays down.
    EXPECT_EQ(0, uart_config_get_reset_flag(1));
}

TEST_F(PortStart, DatabaseRowWithBadValuesKeepsThoseFields) {
    // None of the three values is usable: 300 does not fit in a byte and would wrap to 44, 'x' is
    // no number and -5 is negative. SQLite stores 'x' in an INTEGER column as text, so the reader
    // really meets it.
    ASSERT_EQ(0, db_exesql("INSERT INTO c_uart (com_num, bandrate_index, databits, interval_ms, dev_name) "
                           "VALUES (3, 300, 'x', -5, NULL)",
                           nullptr));
    COM_PARAM_ST p = make_param(3, "/dev/ttyS3");
    COM_PARAM_ST before = p;
    EXPECT_EQ(0, db_main_get_uart_param(&p, 3));
    EXPECT_EQ(before.bandrate_index, p.bandrate_index);
    EXPECT_EQ(before.databits, p.databits);
    EXPECT_EQ(before.interval, p.interval);
    EXPECT_EQ(0, memcmp(&before, &p, sizeof p));  // NULL columns keep their fields too
    EXPECT_EQ(-1, db_main_get_uart_param(&p, 9));  // no row
    // A port without a row leaves the caller's struct untouched, so values set beforehand stay in
    // force.
    EXPECT_EQ(0, memcmp(&before, &p, sizeof p));
}

TEST_F(PortStart, PathWithQuoteIsNotWrittenIntoSql) {
    // The path has 30 characters and so fits devName whole; the quote reaches
    // db_main_set_uart_param.
    COM_PARAM_ST p = make_param(6, "/dev/x'); DROP TABLE c_uart;--");
    EXPECT_EQ(0, db_main_set_uart_param(&p));
    // The row is still stored, with an empty dev_name, and being able to select it shows that the
    // table still exists.
    EXPECT_EQ("6,0,1,3,1,8,0,0,0,0,", row_text("SELECT * FROM c_uart WHERE com_num=6"));
}

TEST_F(PortStart, WithoutControlBusTheServiceRunsWithoutNotices) {
    // A bus directory open to others is refused, so no socket can be made.
    qxtest::make_dirs(root_ / "openbus");
    chmod((root_ / "openbus").c_str(), 0777);
    // Replaces the fixture's bus directory until the end of this test, and must be set before
    // uart_config_init makes its socket.
    qxtest::ScopedEnv bus(APPSVC_BUS_DIR_ENV, root_ / "openbus");
    // Index 6 differs from the file's 3, so reading the database would show as a raised flag and a
    // changed cache.
    ASSERT_EQ(0, db_exesql("INSERT INTO c_uart (com_num, bandrate_index) VALUES (1, 6)", nullptr));
    EXPECT_EQ(UART_ERR_CTRL_SOCKET, uart_config_init());
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! val is NULL"));
    EXPECT_EQ(0, uart_config_get_reset_flag(0));  // the database is not consulted
    // The cache is filled from the file even though the start returned an error.
    EXPECT_EQ(3, cached(0).bandrate_index);
    // Polling without a socket returns 0, so a loop can go on calling it.
    EXPECT_EQ(0, uart_config_update_msg());
}

TEST_F(PortStart, NoFileMeansNoPorts) {
    unlink((root_ / "home/root/config/uartConf_Brioway3_0_inner.json").c_str());
    // A missing file makes uart_read_com_config return -1, yet the start itself succeeds with no
    // ports.
    EXPECT_EQ(0, uart_config_init());
    EXPECT_EQ(0u, g_stUART.comNum);
    for (int s = 0; s < UART_MAX_NUM; ++s) EXPECT_EQ(0, cached(s).uiCom);
    EXPECT_EQ("<none>", row_text("SELECT * FROM c_uart"));
}

// Notice 213 published on the control bus through the broker reaches the main loop.
TEST_F(PortStart, NoticeOverTheBus) {
    pid_t broker = -1;
    char *argv[] = {const_cast<char *>(QX_MSGBROKER_PATH), nullptr};
    // Passing environ hands the fixture's variables to the child, so the broker works in this
    // test's bus directory.
    ASSERT_EQ(0, posix_spawn(&broker, QX_MSGBROKER_PATH, nullptr, nullptr, argv, environ));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The file bus_19.out is taken as the sign that the broker is up; the wait ends after 5 s at
    // the latest.
    while (!qxtest::file_exists(root_ / "bus/bus_19.out") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(0, msg_init(false));
    ASSERT_EQ(0, uart_config_init());
    // Changed after the start, so the cache still holds 1 stop bit and only a notice can bring in
    // the 2.
    ASSERT_EQ(0, db_exesql("UPDATE c_uart SET stopbits=2 WHERE com_num=2", nullptr));

    deadline = std::chrono::steady_clock::now() + 10s;
    // The notice is sent anew in each round, so the test does not depend on the first one
    // arriving. A round polls five times with 20 ms pauses, about 100 ms, which allows roughly 100
    // rounds.
    while (uart_config_get_reset_flag(1) == 0 && std::chrono::steady_clock::now() < deadline) {
        // Other notices and control commands on the bus leave the ports alone.
        msg_send_notify(208, 0, 2, 0, 0, "", "", 0);
        msg_send_notify(CTRL_CMD_UART_CONF, 0, 2, 0, 0, "x", "y", 0);
        for (int i = 0; i < 5; ++i) {
            uart_config_update_msg();
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(1, uart_config_get_reset_flag(1));
    EXPECT_EQ(2, cached(1).stopbits);
    // Only the row of port 2 was changed and named, so port 1 stays as it was.
    EXPECT_EQ(0, uart_config_get_reset_flag(0));
    EXPECT_TRUE(has_prefix(QX_LOG_INFO, "Type=2, CmdID=213, DevType=0, DevIndex=2"));
    msg_release();
    kill(broker, SIGTERM);
    // Collects the ended broker so that it does not remain as a zombie process.
    waitpid(broker, nullptr, 0);
}

}  // namespace
