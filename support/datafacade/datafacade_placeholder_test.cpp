// A program that links only the facade: its own back-end names answer, doing nothing,
// and the facade's calls behave like calls with no back end.
#include <gtest/gtest.h>

#include "datafacade.h"
#include "qx_log.h"
#include "testkit.h"

namespace {

TEST(FacadePlaceholders, DoNothingAndTouchNoOutput) {
    qxtest::TestLog log(&zlog_cat);
    int cols = 0, rows = 0;
    void *table = nullptr;
    char buf[16] = {0};
    char *text = nullptr;
    EXPECT_EQ(0, mysqlif_gettable("SELECT 1", &cols, &rows, &table, nullptr));
    EXPECT_EQ(0, sqliteif_gettable("SELECT 1", &cols, &rows, &table, nullptr));
    EXPECT_EQ(0, cols);
    EXPECT_EQ(0, rows);
    EXPECT_EQ(nullptr, table);
    EXPECT_EQ(0, mysqlif_getscalar("SELECT 1", buf, sizeof buf));
    EXPECT_EQ(0, sqliteif_getscalar("SELECT 1", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, mysqlif_getcol(&text, 0, nullptr));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0, mysqlif_nextrow(nullptr));
    EXPECT_EQ(0, mysqlif_init(nullptr));
    EXPECT_EQ(0, sqliteif_init(nullptr));
    EXPECT_EQ(0, MysqlConnect());
    EXPECT_EQ(0, sqlite_open_db("/nonexistent/x.db"));

    // Through the facade with the MySQL type: the reader's zeroed outputs stay zero.
    DB_INFO_ST info{};
    db_init(DB_TYPE_MYSQL, &info);
    EXPECT_EQ(0, db_gettable("SELECT 1", &cols, &rows, &table, "dev_sqlite_file"));
    EXPECT_EQ(0, cols);
    EXPECT_EQ(nullptr, table);
    db_releasetable(nullptr);
    // No pool library in this process: ending it is skipped, not a crash.
    db_release();
}

}  // namespace
