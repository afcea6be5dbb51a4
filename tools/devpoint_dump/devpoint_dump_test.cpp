/*
 * Runs the devpoint_dump program on prepared data and checks its exit status, its output and the
 * lines it logs. A test first stores its records in the memory database, through the mdb_dev_set_*
 * calls or as raw bytes, and only then calls run(), because the program reads them while it runs.
 * Environment variables lead the program to the store and to the test's directory. The derived
 * fixture adds a MariaDB server and its connection file for the dev_list form.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "dbconf.h"
#include "devstore_fixture.h"
#include "mariadb_fixture.h"
#include "mdbif.h"
#include "testkit.h"
#include "toolrun.h"

using namespace qxtest;

namespace {

using qxtool::LogLine;

// Runs the tool in a directory of its own, with a log configuration that records every
// line, against a memory database that the test fills through the device store.
class DevpointDump : public ::testing::Test {
protected:
    // Done in the constructor and not in SetUp(), so it also holds for DevpointDumpList, whose
    // SetUp() does not call the base one.
    DevpointDump() {
        write_file(dir_ / "log.conf", qxtool::log_conf_text(dir_ / "dump.log"));
    }

    qxtool::RunResult run(const std::vector<std::string> &args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back(MDBIF_DIR_ENV, store_.dir());
        env.emplace_back("QX730_ROOT", dir_.path());
        return qxtool::run_program(DEVPOINT_DUMP_PROGRAM, args, dir_.path(), env);
    }

    // Parses the file afresh on each call. A loop that checks the log after each run removes
    // dump.log first, so that only the latest run counts.
    std::vector<LogLine> log() const { return qxtool::read_log(dir_ / "dump.log"); }

    // Messages of the raw dump (DEBUG lines of the dump function).
    std::vector<std::string> dump_lines() const {
        std::vector<std::string> out;
        for (const LogLine &l : log()) {
            // The checks below are EXPECT and not ASSERT because this method returns a value,
            // which a fatal assertion does not allow.
            if (l.func != "test_mdb_dev_get_dump") continue;
            EXPECT_EQ("DEBUG", l.level);
            EXPECT_EQ("test", l.category);
            EXPECT_EQ("devpoint_dump", l.module);
            out.push_back(l.msg);
        }
        return out;
    }

    TempDir dir_;
    DevStoreEnv store_;
};

// Stores device 5.2 with 6 points, 2 commands, 2 parameters, 3 alarm configurations and 2 alarm
// states; the expected outputs depend on these counts. A failing ASSERT leaves only this function,
// and the calling test carries on.
void fill_device_5_2() {
    DEV_MANAGE_ST mng = make_mng(42, "UPS-1");
    mng.protocol = 31;
    set_text(mng.protocolFile, "ups_zorla.so");
    mng.CommType = 2;
    mng.addr = 1;
    set_text(mng.IP, "10.0.0.5");
    mng.port = 4001;
    mng.col = 3;
    mng.Overtime = 60;
    mng.DataSaveSpan = 5;
    set_text(mng.typeName, "UPS");
    set_text(mng.modelName, "QN3");
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_dev_mng(5, 2, &mng));

    // The print numbers points in the order they are stored here, not by id, so 29000 gets index 0
    // and 101 index 1. Point 104 of kind 9 gets no value below and prints as "type 9" with its
    // name.
    struct Point {
        uint32_t id;
        TAV_DEV_DATAP_INFO_ST info;
    } points[] = {
        {29000, make_point_info(MDB_DEV_KIND_INT, "comm", 1, {60000}, "p1")},
        {101, make_point_info(MDB_DEV_KIND_DOUBLE, "volt", 2, {1, 2, 3, 4})},
        {102, make_point_info(MDB_DEV_KIND_DOUBLE, "temp")},
        {29001, make_point_info(MDB_DEV_KIND_STRING, "name")},
        {103, make_point_info(MDB_DEV_KIND_EXP, "calc", 4, {}, "x")},
        {104, make_point_info(9, "spare")},
    };
    for (const Point &p : points) ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_info(5, 2, p.id, &p.info));
    // 12.3456 with precision 100 prints as 12.35, and 7.6 with 0 prints as 8. The EXP point shows
    // two decimals, 3.14, with precision 2, where the DOUBLE points in these tests use 100 for
    // that.
    MDB_DEV_POINT_ST comm = make_int_point(1), volt = make_double_point(12.3456, 100),
                     temp = make_double_point(7.6, 0), calc = make_double_point(3.14159, 2, MDB_DEV_KIND_EXP);
    MDB_DEV_POINT_STR_ST name = make_str_point("UPS-1");
    MDB_DEV_POINT_EXP_ST exp = make_exp("[101]*2", 7);
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(5, 2, 29000, &comm));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(5, 2, 101, &volt));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(5, 2, 102, &temp));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_str(5, 2, 29001, &name));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(5, 2, 103, &calc));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_exp(5, 2, 103, &exp));

    // A command holds only parameter ids, and the records are stored separately under them. The
    // print joins the two, so 501 is followed by lines for 9001 and 9002, while 502 has just its
    // own.
    TAV_DEV_CMD_ST on = make_cmd(501, "on", 1, {9001, 9002}), off = make_cmd(502, "off", 2, {});
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd(5, 2, &on));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd(5, 2, &off));
    TAV_DEV_CMD_PARAM_ST delay = make_param(9001, "delay", 1, 5, 1), mode = make_param(9002, "mode", 2, -1, 0);
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd_param(5, 2, 9001, &delay));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd_param(5, 2, 9002, &mode));

    // The third argument is printed as the first EventType number. 60001 has type 0 and no state
    // record: it gets no line, yet it counts in EventNum 3 and keeps its place, so the indexes
    // shown are 0 and 2.
    TAV_ALARM_EVENT_CONFIG_ST lost = make_alarm_conf(60000, 29000, 1, "comm lost");
    lost.Enable = 1;
    lost.Delay = 10;
    lost.Delay2 = 5;
    lost.Threshold = 1.0;
    TAV_ALARM_EVENT_CONFIG_ST none = make_alarm_conf(60001, 101, 0, "not configured");
    TAV_ALARM_EVENT_CONFIG_ST over = make_alarm_conf(60002, 101, 2, "over volt");
    over.EventType2 = 1;
    over.Threshold = 250.5;
    over.Threshold2 = 240.0;
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_conf(5, 2, 60000, &lost));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_conf(5, 2, 60001, &none));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_conf(5, 2, 60002, &over));
    // Only the first state is active, which gives ActiveAlarmNum 1. The last argument prints after
    // the arrow, as in 250.500000,240.000000->230.250000 for 60002.
    ALARM_STATUS_ST active = make_alarm_stat(1, 1, 1700000000, 1.0), quiet = make_alarm_stat(0, 0, 0, 230.25);
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_stat(5, 2, 60000, &active));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_stat(5, 2, 60002, &quiet));
}

TEST_F(DevpointDump, NoArgumentPrintsUsage) {
    qxtool::RunResult r = run({});
    EXPECT_EQ(0, r.status);
    const std::string p = DEVPOINT_DUMP_PROGRAM;
    EXPECT_EQ("\nUsage:\n\t" + p + " <devType> <devIndex>\n\n\t" + p + " dev_list <devType>\n\n\t" + p + " <key>\n\n",
              r.out);
}

TEST_F(DevpointDump, RawKeyDumpInLinesOfSixteen) {
    // A single argument is taken as a key. Offsets are decimal, so the second line of 20 bytes
    // starts at [0016]. An empty line closes the dump when the length is a multiple of 16, so a
    // value of length 0 gives one empty line.
    struct Case {
        int len;
        std::vector<std::string> lines;
    } cases[] = {
        {20,
         {"[0000] 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", "[0016] 10 11 12 13"}},
        {16, {"[0000] 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", ""}},
        {0, {""}},
        {1, {"[0000] 00"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<unsigned char> bytes(c.len);
        for (int i = 0; i < c.len; ++i) bytes[i] = (unsigned char)i;
        ASSERT_EQ(MDBIF_OK, mdbif_set("debug:raw", bytes.data(), c.len));
        remove((dir_ / "dump.log").c_str());
        qxtool::RunResult r = run({"debug:raw"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("debug:raw, data len " + std::to_string(c.len) + "\n", r.out);
        EXPECT_EQ(c.lines, dump_lines());
    }
}

TEST_F(DevpointDump, RawDumpOfAMissingOrOversizedKey) {
    // A key that does not exist reports length 0 like a stored empty value, but it logs no dump
    // line, whereas the empty value logs one.
    qxtool::RunResult r = run({"nosuch:key"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("nosuch:key, data len 0\n", r.out);
    EXPECT_TRUE(dump_lines().empty());

    std::vector<char> big(10241, 'z');
    ASSERT_EQ(MDBIF_OK, mdbif_set("big", big.data(), (int)big.size()));
    r = run({"big"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("big, data len 10241\n", r.out);
    EXPECT_TRUE(dump_lines().empty());
}

TEST_F(DevpointDump, DevicePrintShowsEveryRecord) {
    fill_device_5_2();
    qxtool::RunResult r = run({"5", "2"});
    EXPECT_EQ(0, r.status);
    // cVal 85 is the code of 'U', the first byte of "UPS-1", printed before the text. typeName and
    // modelName do not appear in this form; dev_list shows them.
    EXPECT_EQ(
        "[5.2] devId 42, enable 1, name UPS-1, protocol 31, protocol file ups_zorla.so, CommType 2, addr 1, "
        "IP 10.0.0.5:4001, col 3, Overtime 60, DataSaveSpan 5\n"
        "---------- data points list ----------\n"
        "[5.2] data points num 6, CmdNum 2\n"
        "[5.2][  0][29000] iVal 1, \t\tDefineType 1, comm, eventIds[60000,0,0,0] p1\n"
        "[5.2][  1][  101] dVal 12.35, \t\tDefineType 2, volt, Precision 100, eventIds[1,2,3,4] \n"
        "[5.2][  2][  102] dVal 8, \t\tDefineType 0, temp, Precision 0, eventIds[0,0,0,0] \n"
        "[5.2][  3][29001] cVal 85,UPS-1, \t\tDefineType 0, name\n"
        "[5.2][  4][  103] dVal 3.14, \t\tDefineType 4, calc, exp [101]*2,7, Precision 2, eventIds[0,0,0,0] x\n"
        "[5.2][  5][  104] type 9, \tspare\n"
        "---------------------------------------\n"
        "----------      cmd list     ----------\n"
        "[5.2][    1] CmdId 501, ParamNum 2, \ton\n"
        "[5.2][    1][ 1] ParamId 9001, SetValue 5, Precision 1, \tdelay\n"
        "[5.2][    1][ 2] ParamId 9002, SetValue -1, Precision 0, \tmode\n"
        "[5.2][    2] CmdId 502, ParamNum 0, \toff\n"
        "---------------------------------------\n"
        "[5.2] ActiveAlarmNum 1, EventNum 3\n"
        "---------- alarm events list ----------\n"
        "[5.2][  0][60000] Enable 1/1, Status 1, EventType 1,0, PointId 29000, Delay 10,5, "
        "AlarmVal 1.000000,0.000000->1.000000, time 1700000000\tcomm lost\n"
        "[5.2][  2][60002] Enable 0/0, Status 0, EventType 2,1, PointId 101, Delay 0,0, "
        "AlarmVal 250.500000,240.000000->230.250000, time 0\tover volt\n"
        "---------------------------------------\n",
        r.out);
}

// Precision byte -> decimals of a double point.
TEST_F(DevpointDump, DoubleDecimalsFollowThePrecisionByte) {
    struct Case {
        uint8_t precision;
        const char *value;
    } cases[] = {{0, "3"}, {1, "3"}, {5, "3.1"}, {10, "3.1"}, {100, "3.14"}, {255, "3.142"}};
    // The precision also serves as the device index, so each case has a device of its own. The
    // expected decimals equal the tenfold steps from 1 needed to reach the byte: 5 and 10 take
    // one, 100 two, 255 three, and 0 and 1 none.
    for (const Case &c : cases) {
        TAV_DEV_DATAP_INFO_ST info = make_point_info(MDB_DEV_KIND_DOUBLE, "d");
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_info(7, c.precision, 1, &info));
        MDB_DEV_POINT_ST v = make_double_point(3.14159, c.precision);
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(7, c.precision, 1, &v));
        qxtool::RunResult r = run({"7", std::to_string(c.precision)});
        const std::string expect = "[7." + std::to_string(c.precision) + "][  0][    1] dVal " + c.value +
                                   ", \t\tDefineType 0, d, Precision " + std::to_string(c.precision) +
                                   ", eventIds[0,0,0,0] \n";
        EXPECT_NE(std::string::npos, r.out.find(expect)) << r.out;
    }
}

// Device names are often UTF-8: the first byte is shown as the unit shows it (0..255).
TEST_F(DevpointDump, StringPointShowsItsFirstByteUnsigned) {
    TAV_DEV_DATAP_INFO_ST info = make_point_info(MDB_DEV_KIND_STRING, "name");
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_info(4, 1, 29001, &info));
    // The first byte is 0xe4, which is 228 unsigned; as a signed char it would print as -28.
    MDB_DEV_POINT_STR_ST text = make_str_point("\xe4\xbd\x90\xe6\x8b\x89");
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_str(4, 1, 29001, &text));
    qxtool::RunResult r = run({"4", "1"});
    EXPECT_NE(std::string::npos,
              r.out.find("[4.1][  0][29001] cVal 228,\xe4\xbd\x90\xe6\x8b\x89, \t\tDefineType 0, name\n"))
        << r.out;
}

TEST_F(DevpointDump, DeviceWithoutRecordsPrintsTheFramesOnly) {
    // Nothing is stored for 9.4, and that is not an error: numbers print as 0, texts as empty, and
    // the headings remain.
    qxtool::RunResult r = run({"9", "4"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        "[9.4] devId 0, enable 0, name , protocol 0, protocol file , CommType 0, addr 0, IP :0, col 0, Overtime 0, "
        "DataSaveSpan 0\n"
        "---------- data points list ----------\n"
        "[9.4] data points num 0, CmdNum 0\n"
        "---------------------------------------\n"
        "----------      cmd list     ----------\n"
        "---------------------------------------\n"
        "[9.4] ActiveAlarmNum 0, EventNum 0\n"
        "---------- alarm events list ----------\n"
        "---------------------------------------\n",
        r.out);
    EXPECT_TRUE(log().empty() || log().back().level != "ERROR");
}

// Records written by someone else: texts without their zero byte and a parameter count
// beyond the command's id array. The tool prints what fits in each field and stays inside
// the records (the sanitized build checks the second part).
TEST_F(DevpointDump, HostileRecordsStayInsideTheirFields) {
    DEV_MANAGE_ST mng;
    // The id is set after the memset, which would overwrite it. No text field then holds a zero
    // byte, and the print must still stop after 63 characters of the name and 15 of the IP.
    memset(&mng, 'A', sizeof mng);
    mng.devId = 1;
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:3.3:mng", &mng, sizeof mng));
    TAV_DEV_CMD_ST cmd;
    memset(&cmd, 'B', sizeof cmd);
    cmd.CmdId = 77;
    // The count is printed as stored, 100000, but the parameter lines must stop at 128.
    cmd.ParamNum = 100000;
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:3.3:cmd_list", &cmd, sizeof cmd));

    qxtool::RunResult r = run({"3", "3"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("name " + std::string(63, 'A') + ", protocol")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("IP " + std::string(15, 'A') + ":")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("[3.3][    1] CmdId 77, ParamNum 100000, \t" + std::string(127, 'B') + "\n"));
    // One line per id the record can hold, no more.
    EXPECT_NE(std::string::npos, r.out.find("[3.3][    1][128] ParamId"));
    EXPECT_EQ(std::string::npos, r.out.find("[3.3][    1][129] ParamId"));
}

// A list that cannot be allocated ends the print with status 255 and an ERROR line; what
// was printed before stays.
TEST_F(DevpointDump, FailedAllocationEndsWithStatus255) {
    fill_device_5_2();
    const char *asan = getenv("ASAN_OPTIONS");
    // The preloaded glue comes ahead of the sanitizer runtime in the sanitized build.
    const std::string asanOptions = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    // The output ends with the heading of the section whose list could not be allocated.
    const char *sections[] = {"---------- data points list ----------\n[5.2] data points num 6, CmdNum 2\n",
                              "[5.2][  5][  104] type 9, \tspare\n---------------------------------------\n"
                              "----------      cmd list     ----------\n",
                              "[5.2] ActiveAlarmNum 1, EventNum 3\n---------- alarm events list ----------\n"};
    // Failing call n must stop the print in sections[n - 1], so the array follows the order of the
    // lists: points, commands, alarms.
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        remove((dir_ / "dump.log").c_str());
        qxtool::RunResult r = run({"5", "2"}, {{"LD_PRELOAD", ACL_FAIL_PRELOAD},
                                               {"QX_ACL_FAIL_CALL", std::to_string(call)},
                                               {"ASAN_OPTIONS", asanOptions}});
        // 255 is the low byte of -1, the value that the log line shows as 0xffffffff.
        EXPECT_EQ(255, r.status) << r.err;
        const std::string &section = sections[call - 1];
        // Guards the subtraction below: with a shorter output the unsigned difference would wrap
        // and substr() would throw. Comparing the end shows that nothing was printed after the
        // failure.
        ASSERT_GE(r.out.size(), section.size());
        EXPECT_EQ(section, r.out.substr(r.out.size() - section.size())) << r.out;
        bool logged = false;
        for (const LogLine &l : log())
            logged |= l.level == "ERROR" && l.module == "devpoint_dump" && l.msg == "failed! ret = 0xffffffff";
        EXPECT_TRUE(logged);
    }
}

// Adds what the dev_list form needs: a connection file below the root directory and a database
// without the c_dev_conf table. The server is shared, so the table is dropped before each test,
// and a test that wants devices creates it.
class DevpointDumpList : public DevpointDump {
protected:
    void SetUp() override {
        server_ = MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        const std::string conf = dir_.path() + DBCONF_PATH;
        write_file(conf, "user=" + server_->user() + "\npassword=" + server_->password() + "\ndbname=" +
                             server_->database() + "\nsocket=" + server_->socket() + "\n");
        ASSERT_EQ(0, chmod(conf.c_str(), 0600));
        ASSERT_EQ("", server_->exec("DROP TABLE IF EXISTS c_dev_conf"));
    }
    MariaDbServer *server_ = nullptr;
};

TEST_F(DevpointDumpList, ListsTheConfiguredDevicesOfAType) {
    ASSERT_EQ("", server_->exec("CREATE TABLE c_dev_conf (id INT, dev_type INT, dev_index INT, name_f VARCHAR(64), "
                                "is_en INT, is_exists INT)"));
    // Two of the four rows qualify: row 3 has is_exists 0 and row 4 is of type 6, while row 2 is
    // listed although is_en is 0. The list follows dev_index and not id, so 5.1 comes before 5.2.
    ASSERT_EQ("", server_->exec("INSERT INTO c_dev_conf VALUES (1, 5, 2, 'a', 1, 1), (2, 5, 1, 'b', 0, 1), "
                                "(3, 5, 3, 'removed', 1, 0), (4, 6, 1, 'other type', 1, 1)"));
    // The printed fields come from the store and not from the table: 5.2 shows "UPS-1" and not
    // 'a', and 5.1 without a record shows zeros and empty texts.
    fill_device_5_2();
    qxtool::RunResult r = run({"dev_list", "5"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        "\n\n---------- dev list ----------\n"
        "[5.1] devId 0, enable 0, name , protocol 0, , \n"
        "[5.2] devId 42, enable 1, name UPS-1, protocol 31, UPS, QN3\n"
        "------------------------------\n",
        r.out)
        << r.err << read_file(dir_ / "dump.log");
}

TEST_F(DevpointDumpList, FailedQueryPrintsTheFrameOnly) {
    // SetUp() dropped the table and nothing creates it here, so the query fails; the program still
    // exits with 0.
    qxtool::RunResult r = run({"dev_list", "5"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("\n\n---------- dev list ----------\n------------------------------\n", r.out);
}

}  // namespace
