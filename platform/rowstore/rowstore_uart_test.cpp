// Serial-port rows on the SQLite back end through the facade.
#include "rowstore_uart.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "datafacade.h"
#include "logsetup.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

// Each test has its own temporary root and creates both tables anew in SetUp, without dropping
// older ones. Preparation and checks go through the same facade as the calls under test.
class UartRows : public ::testing::Test {
protected:
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    DB_INFO_ST info_{};

    void SetUp() override {
        qxtest::make_dirs(root_ / "home/root/data");
        // Chooses SQLite, which needs no separate open before the first statement.
        db_init(DB_TYPE_SQLITE, &info_);
        exec("CREATE TABLE c_uart (com_num INTEGER, com_type INTEGER, is_en INTEGER, bandrate_index INTEGER, "
             "stopbits INTEGER, databits INTEGER, evenbits INTEGER, type_support INTEGER, interval_ms INTEGER, "
             "is_pass INTEGER, dev_name TEXT)");
        exec("CREATE TABLE c_uart_15 (com_num INTEGER, pass_mode INTEGER, pass_option INTEGER, tcp_port INTEGER, "
             "pass_timeout INTEGER, remote_ip TEXT)");
    }
    void TearDown() override { sqliteif_close(); }
    // ASSERT returns from this helper alone: called from a test body, a failed statement marks the
    // test as failed but lets it run on.
    void exec(const std::string &sql) { ASSERT_EQ(0, db_exesql(sql.c_str(), nullptr)) << sql; }
    std::string row(int com) {
        acl::db_rows rows;
        std::string sql = "SELECT * FROM c_uart WHERE com_num=" + std::to_string(com);
        if (db_main_select(sql.c_str(), rows) != 0 || rows.empty()) return "<none>";
        std::string s;
        for (size_t i = 0; i < rows.get_names().size(); ++i)
            s += std::string(i ? "," : "") + rows[0]->field_value((int)i);
        return s;
    }
};

TEST_F(UartRows, ReadFillsEveryFieldIncludingThePortNumber) {
    exec("INSERT INTO c_uart VALUES (3, 1, 1, 5, 2, 7, 1, 1, 5000, 1, '/dev/ttyS3')");
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    ASSERT_EQ(0, db_main_get_uart_param(&p, 3));
    // The record started at zero, so the 3 comes from the com_num column.
    EXPECT_EQ(3, p.uiCom);
    EXPECT_EQ(1, p.com_type);
    EXPECT_EQ(1, p.is_en);
    EXPECT_EQ(5, p.bandrate_index);
    EXPECT_EQ(2, p.stopbits);
    EXPECT_EQ(7, p.databits);
    EXPECT_EQ(1, p.evenbits);
    EXPECT_EQ(1, p.typeSupport);
    EXPECT_EQ(5000, p.interval);
    EXPECT_EQ(1, p.is_pass);
    EXPECT_STREQ("/dev/ttyS3", p.devName);
}

TEST_F(UartRows, BadEmptyOrMissingColumnsKeepTheirFieldAndNoRowChangesNothing) {
    exec("DROP TABLE c_uart");
    exec("CREATE TABLE c_uart (com_num INTEGER, databits TEXT, interval_ms INTEGER, dev_name TEXT)");
    // Each value fails in its own way: '8x' has trailing text, 70000 is above the 16-bit limit,
    // and the name is empty. The table also lacks a stopbits column.
    exec("INSERT INTO c_uart VALUES (1, '8x', 70000, '')");
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    p.databits = 7;
    p.stopbits = 2;
    p.interval = 300;
    snprintf(p.devName, sizeof p.devName, "/dev/keep");
    ASSERT_EQ(0, db_main_get_uart_param(&p, 1));
    EXPECT_EQ(1, p.uiCom);
    EXPECT_EQ(7, p.databits);           // not a number
    EXPECT_EQ(2, p.stopbits);           // no column
    EXPECT_EQ(300, p.interval);         // out of range
    EXPECT_STREQ("/dev/keep", p.devName);  // empty

    // A copy of the whole record, so that a change to any field by the read without a row would
    // show.
    COM_PARAM_ST before = p;
    EXPECT_EQ(-1, db_main_get_uart_param(&p, 2));
    EXPECT_EQ(0, memcmp(&before, &p, sizeof p));
    EXPECT_EQ(-1, db_main_get_uart_param(nullptr, 1));
}

TEST_F(UartRows, WriteCreatesAMissingRowAndKeepsTheOperatorsRow) {
    exec("INSERT INTO c_uart VALUES (2, 1, 1, 5, 1, 8, 2, 1, 5000, 0, '/dev/ttyS2')");
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    p.uiCom = 1;
    p.is_en = 1;
    p.bandrate_index = 3;
    p.stopbits = 1;
    p.databits = 8;
    p.interval = 250;
    snprintf(p.devName, sizeof p.devName, "/dev/ttyS1");
    ASSERT_EQ(0, db_main_set_uart_param(&p));
    // Fields left at zero in the record, such as com_type and evenbits, are written as 0 and not
    // left to the table's default.
    EXPECT_EQ("1,0,1,3,1,8,0,0,250,0,/dev/ttyS1", row(1));

    // The record still carries port 1's values, so an overwrite would show, for example, as 3
    // instead of 5 in bandrate_index.
    p.uiCom = 2;
    ASSERT_EQ(0, db_main_set_uart_param(&p));
    EXPECT_EQ("2,1,1,5,1,8,2,1,5000,0,/dev/ttyS2", row(2));

    p.uiCom = 0;
    EXPECT_EQ(-1, db_main_set_uart_param(&p));
    EXPECT_EQ(-1, db_main_set_uart_param(nullptr));
}

TEST_F(UartRows, APathWithOtherCharactersNeverEntersTheStatement) {
    COM_PARAM_ST p;
    memset(&p, 0, sizeof p);
    p.uiCom = 4;
    snprintf(p.devName, sizeof p.devName, "x'); DROP TABLE c_uart_15;--");
    ASSERT_EQ(0, db_main_set_uart_param(&p));
    // The row is created without dev_name, whose NULL reads as empty text: hence nothing after the
    // last comma.
    EXPECT_EQ("4,0,0,0,0,0,0,0,0,0,", row(4));
    acl::db_rows rows;
    // The select succeeds only if the table named in the path text still exists.
    EXPECT_EQ(0, db_main_select("SELECT * FROM c_uart_15", rows));
}

TEST_F(UartRows, BridgeSettingsFollowTheSameRules) {
    // Here 70000 is too large and -5 is negative, so both fields keep their values, while 65535 is
    // the largest number that still fits.
    exec("INSERT INTO c_uart_15 VALUES (1, 70000, 1, -5, 65535, '10.1.2.3.4.5.6.7.8.9')");
    COM_PASS_PARAM pass;
    memset(&pass, 0, sizeof pass);
    pass.usTcpPort = 4001;
    ASSERT_EQ(0, db_main_get_uart_extern_param(&pass, 1));
    EXPECT_EQ(0, pass.usMode);          // out of range
    EXPECT_EQ(1, pass.usOption);
    EXPECT_EQ(4001, pass.usTcpPort);    // negative
    EXPECT_EQ(65535, pass.usTimeout);
    // The 20 characters are cut to 15, which leaves the last of the field's 16 bytes for the NUL.
    EXPECT_EQ(15u, strlen(pass.caRemoteIp));
    EXPECT_EQ(-1, db_main_get_uart_extern_param(&pass, 2));
}

}  // namespace
