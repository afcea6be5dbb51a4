// The facade forwards each call, arguments unchanged, to the back end that db_init chose.
// This program defines recording back ends; a program's own definitions come before
// those of its libraries, so they take the place of the facade's placeholders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acl_glue.h"
#include "datafacade.h"
#include "qx_log.h"
#include "testkit.h"

namespace {

// One call as a back end received it. Pointers are kept as they came and integers are widened to
// pointer size, so one list can hold both; the SQL text is copied, and is empty for calls that
// carry none.
struct Call {
    std::string name;
    std::vector<const void *> args;
    std::string sql;
};
// Filled by the recording functions without a lock, so forwarding calls have to stay on one
// thread.
std::vector<Call> g_calls;
// Differs from the facade's own fallback answers, 0 and -1, so getting 7 back shows that the back
// end's result was passed on.
const int kResult = 7;  // what every recording back end returns

int record(const char *name, std::vector<const void *> args, const char *sql = nullptr) {
    g_calls.push_back({name, std::move(args), sql ? sql : ""});
    return kResult;
}

}  // namespace

extern "C" {
// Defines the six forwarded functions for one prefix. They record their arguments and leave the
// outputs alone, so the caller's table pointer is still its own after gettable.
#define RECORD_BACKEND(prefix)                                                                             \
    int prefix##_exesql(const char *sql, const char *dbsel) { return record(#prefix "_exesql", {sql, dbsel}, sql); } \
    int prefix##_getscalar(const char *sql, char *buf, int size) {                                         \
        return record(#prefix "_getscalar", {sql, buf, (const void *)(intptr_t)size}, sql);               \
    }                                                                                                      \
    int prefix##_gettable(const char *sql, int *cols, int *rows, void **table, const char *dbsel) {        \
        return record(#prefix "_gettable", {sql, cols, rows, table, dbsel}, sql);                          \
    }                                                                                                      \
    int prefix##_nextrow(void *table) { return record(#prefix "_nextrow", {table}); }                      \
    int prefix##_getcol(char **text, int index, void *table) {                                             \
        return record(#prefix "_getcol", {text, (const void *)(intptr_t)index, table});                    \
    }                                                                                                      \
    void prefix##_releasetable(void *table) { record(#prefix "_releasetable", {table}); }
RECORD_BACKEND(mysqlif)
RECORD_BACKEND(sqliteif)
void mysqlif_close(void) { record("mysqlif_close", {}); }
// Having this definition in the process makes the facade's weak reference non-null, which lets
// db_release reach it.
void dbpool_deinit(void) { record("dbpool_deinit", {}); }
}

namespace {

// Clears the recorded calls but not the facade's chosen type, which lasts from one test to the
// next. A test that depends on the type must therefore call db_init or run in a fresh process.
class FacadeRoute : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    qxtest::TestLog log_{&zlog_cat};
    DB_INFO_ST info_{};
};

// Every forwarding call of the facade with fixed arguments, and what must arrive.
void call_all(const char *sql, char *buf, int *cols, int *rows, void **table, char **text) {
    // The order of these calls must match the expected list in the test below, which is compared
    // by position.
    EXPECT_EQ(kResult, db_exesql(sql, "dev_sqlite_file"));
    EXPECT_EQ(kResult, db_getscalar(sql, buf, 1024));
    EXPECT_EQ(kResult, db_gettable(sql, cols, rows, table, "dev_sqlite_file"));
    EXPECT_EQ(kResult, db_nextrow(*table));
    EXPECT_EQ(kResult, db_getcol(text, 3, *table));
    db_releasetable(*table);
}

TEST_F(FacadeRoute, EachTypeReachesItsBackEndWithArgumentsUnchanged) {
    for (int type : {DB_TYPE_SQLITE, DB_TYPE_MYSQL}) {
        SCOPED_TRACE(type);
        g_calls.clear();
        ASSERT_EQ(0, db_init(type, &info_));
        EXPECT_TRUE(log_.has(QX_LOG_INFO, "dbtype " + std::to_string(type)));
        const std::string prefix = type == DB_TYPE_SQLITE ? "sqliteif_" : "mysqlif_";
        static const char sql[] = "SELECT a FROM t WHERE dev_index=1 limit 1";
        char buf[1024];
        int cols = 0, rows = 0;
        void *table = &rows;  // any distinct pointer will do
        char *text = nullptr;
        call_all(sql, buf, &cols, &rows, &table, &text);
        const std::vector<Call> expect = {
            {prefix + "exesql", {sql, nullptr}, sql},  // dbsel checked below
            {prefix + "getscalar", {sql, buf, (const void *)(intptr_t)1024}, sql},
            {prefix + "gettable", {sql, &cols, &rows, &table, nullptr}, sql},
            {prefix + "nextrow", {table}, ""},
            {prefix + "getcol", {&text, (const void *)(intptr_t)3, table}, ""},
            {prefix + "releasetable", {table}, ""},
        };
        // Stops here on a mismatch, because the loop indexes both lists with the same counter.
        ASSERT_EQ(expect.size(), g_calls.size());
        for (size_t i = 0; i < expect.size(); ++i) {
            EXPECT_EQ(expect[i].name, g_calls[i].name);
            EXPECT_EQ(expect[i].sql, g_calls[i].sql);
            ASSERT_EQ(expect[i].args.size(), g_calls[i].args.size()) << expect[i].name;
            for (size_t a = 0; a < expect[i].args.size(); ++a) {
                // A null in last place marks the selector, which is compared by text because its
                // literal lives in call_all. This works because the other rows end in a non-null
                // value, such as the table pointer or 1024.
                if (expect[i].args[a] == nullptr && a + 1 == expect[i].args.size()) {
                    EXPECT_STREQ("dev_sqlite_file", (const char *)g_calls[i].args[a]) << expect[i].name;
                } else {
                    EXPECT_EQ(expect[i].args[a], g_calls[i].args[a]) << expect[i].name << " argument " << a;
                }
            }
        }
    }
}

// With no back end chosen the query calls "succeed" without touching their outputs, so
// the readers see a column count of 0 and report a failed query.
void expect_no_backend() {
    // Starts the outputs at values a query would not leave by chance, such as -5 columns, so a
    // write by the facade would show.
    g_calls.clear();
    int cols = -5, rows = -6;
    void *table = &cols;
    char *text = (char *)"untouched";
    char buf[8] = "keep";
    EXPECT_EQ(0, db_gettable("SELECT 1", &cols, &rows, &table, nullptr));
    EXPECT_EQ(-5, cols);
    EXPECT_EQ(-6, rows);
    EXPECT_EQ((void *)&cols, table);
    EXPECT_EQ(0, db_nextrow(table));
    // The one call here that reports failure: 0 would promise a valid text pointer, and none was
    // set.
    EXPECT_EQ(-1, db_getcol(&text, 0, table));
    EXPECT_STREQ("untouched", text);
    EXPECT_EQ(0, db_exesql("DELETE FROM t", nullptr));
    EXPECT_EQ(0, db_getscalar("SELECT 1", buf, sizeof buf));
    EXPECT_STREQ("keep", buf);
    db_releasetable(table);
    db_release();
    // The streamed name is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(g_calls.empty()) << g_calls.front().name;
}

TEST_F(FacadeRoute, BeforeDbInitNothingIsCalled) {
    // A fresh process: the type has never been set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the program again for the child, so types set by earlier tests
    // are not inherited. Failed expectations inside the child do not reach the parent by
    // themselves; the exit code carries them.
    EXPECT_EXIT(
        {
            expect_no_backend();
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Type 0 and the unknown values 3 and -1 all take the default branch, yet db_init still stores and
// logs them.
TEST_F(FacadeRoute, UnknownTypesSelectNoBackEnd) {
    for (int type : {3, 0, -1}) {
        SCOPED_TRACE(type);
        db_init(type, &info_);
        EXPECT_TRUE(log_.has(QX_LOG_INFO, "dbtype " + std::to_string(type)));
        expect_no_backend();
    }
}

TEST_F(FacadeRoute, ReleaseClosesThenEndsThePoolOnlyForMysql) {
    db_init(DB_TYPE_MYSQL, &info_);
    // Drops anything recorded during db_init, so the count of two covers db_release alone.
    g_calls.clear();
    db_release();
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ("mysqlif_close", g_calls[0].name);
    EXPECT_EQ("dbpool_deinit", g_calls[1].name);

    db_init(DB_TYPE_SQLITE, &info_);
    g_calls.clear();
    db_release();
    EXPECT_TRUE(g_calls.empty());
}

// "../log/acl.log" is the unit's log/acl.log whether the program runs in the unit's program
// directory, as the unit starts it, or anywhere else, as a tool run by hand does.
TEST_F(FacadeRoute, InitOpensTheUnitsAclLogFromAnyWorkingDirectory) {
    qxtest::TempDir root;
    qxtest::ScopedEnv env("QX730_ROOT", root.path());
    qxtest::make_dirs(root / "home/root/bin");
    qxtest::make_dirs(root / "home/root/log");
    qxtest::make_dirs(root / "elsewhere/bin");
    qxtest::make_dirs(root / "elsewhere/log");
    const std::string acl_log = root / "home/root/log/acl.log";
    for (const char *cwd : {"home/root/bin", "elsewhere/bin", ""}) {
        SCOPED_TRACE(std::string("working directory ") + (root / cwd));
        // Removes the file of the previous round, so finding it afterwards shows that this round
        // created it.
        unlink(acl_log.c_str());
        ASSERT_EQ(0, chdir((root / cwd).c_str()));
        db_init(DB_TYPE_MYSQL, &info_);
        acl_msg_close();
        EXPECT_TRUE(qxtest::file_exists(acl_log));
    }
    // Taken literally from elsewhere/bin, the relative name would have landed here.
    EXPECT_FALSE(qxtest::file_exists(root / "elsewhere/log/acl.log"));
    EXPECT_FALSE(qxtest::file_exists(root / "log/acl.log"));
    // Steps out of the temporary tree, so later tests do not run with their working directory
    // inside it.
    ASSERT_EQ(0, chdir("/"));
}

// Needs a second thread, since a thread that locked this mutex twice would block itself.
TEST_F(FacadeRoute, TransactionLockIsOneProcessWideMutex) {
    ASSERT_EQ(0, MysqlTransactionLock());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        MysqlTransactionLock();
        entered = true;
        MysqlTransactionUnlock();
    });
    // Gives the other thread time to reach the lock. If it starts late, the flag is still false,
    // so a slow machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load());
    // Must come before join(), or the other thread would wait for the lock and this one for the
    // thread, forever.
    EXPECT_EQ(0, MysqlTransactionUnlock());
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
