// db_guard as a process on a private unit tree: start, first backups, end by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "svc_fixture.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

TEST(DbGuardProcess, StartsWatchesAndEndsOnTerm) {
    qxtest::UnitTree tree("db");
    std::string data = tree / "home/root/data";
    qxtest::make_dirs(data);
    qxtest::make_sqlite_db(data + "/a.db", 12);
    qxtest::write_file(tree / "home/root/config//dbBackupConf.json",
                       "{\"dbBackupList\": [{\"dbPath\": \"a.db\", \"delayTimeSec\": 120}]}");
    std::string out = tree / "out.txt";
    pid_t pid = qxtest::spawn_program(QX_DB_GUARD_PATH, {}, {}, out);
    ASSERT_GT(pid, 0);
    bool watching = tree.wait_log("Watching " + data + "/a.db, ", 10s);
    if (!watching) kill(pid, SIGKILL);
    ASSERT_TRUE(watching) << tree.log_text();
    EXPECT_EQ(12, qxtest::sqlite_row_count(data + "/a.db.bak"));
    std::string log = tree.log_text();
    EXPECT_NE(std::string::npos, log.find("db_guard program start, version:")) << log;

    // No stop path of its own: the platform's default ends it.
    kill(pid, SIGTERM);
    int status = qxtest::wait_child(pid, 5s);
    if (status < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    ASSERT_TRUE(status >= 0 && WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    // No start line on standard output.
    std::string text = qxtest::file_exists(out) ? qxtest::read_file(out) : "";
    EXPECT_EQ(std::string::npos, text.find("program start")) << text;
}

}  // namespace
