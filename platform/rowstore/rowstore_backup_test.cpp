// Database file backups on real SQLite files in a private unit tree.
#include "rowstore_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "svc_fixture.h"
#include "testkit.h"

extern "C" zlog_category_t *zlog_cat;

namespace {

class Backup : public ::testing::Test {
protected:
    // The order of these members matters: `env_` reads the path of `root_`, and destruction runs
    // backwards, so the environment is restored before the directory object goes.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    std::string data_ = root_ / "home/root/data";

    void SetUp() override { qxtest::make_dirs(data_); }
};

TEST_F(Backup, PathsFollowTheUnitRoot) {
    EXPECT_EQ(data_, db_get_base_path());
    EXPECT_EQ(data_, db_get_base_path_bak());
}

TEST_F(Backup, SoundDatabaseIsCopiedWhole) {
    qxtest::make_sqlite_db(data_ + "/a.db", 300);
    std::string bak = data_ + "/a.db.bak";
    ASSERT_EQ(0, db_backup(bak.c_str(), "a.db", nullptr));
    // The count is read from the backup itself, which shows that it opens as a database of its
    // own.
    EXPECT_EQ(300, qxtest::sqlite_row_count(bak));
    EXPECT_FALSE(qxtest::file_exists(bak + ".tmp"));
    // A later backup replaces the earlier one.
    qxtest::add_sqlite_rows(data_ + "/a.db", 5);
    ASSERT_EQ(0, db_backup(bak.c_str(), "a.db", nullptr));
    // 300 rows plus the 5 added: the second run copied the current source over the first backup.
    EXPECT_EQ(305, qxtest::sqlite_row_count(bak));
}

TEST_F(Backup, DamagedDatabaseIsReportedAndOldBackupKept) {
    struct Case {
        const char *what;
        void (*damage)(const std::string &);
    } cases[] = {
        {"header", [](const std::string &p) { qxtest::damage_header(p); }},
        {"page", [](const std::string &p) { qxtest::damage_page(p, 3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string db = data_ + "/c.db", bak = data_ + "/c.db.bak";
        qxtest::make_sqlite_db(db, 300);
        // A good backup has to exist before the damage, or the check for 300 rows below would
        // prove nothing.
        ASSERT_EQ(0, db_backup(bak.c_str(), "c.db", nullptr));
        c.damage(db);
        EXPECT_EQ(DB_BACKUP_ERR_CORRUPT, db_backup(bak.c_str(), "c.db", nullptr));
        EXPECT_EQ(300, qxtest::sqlite_row_count(bak));
        EXPECT_FALSE(qxtest::file_exists(bak + ".tmp"));
    }
}

TEST_F(Backup, OtherFailuresAreNotCorruption) {
    std::string bak = data_ + "/m.db.bak";
    EXPECT_EQ(-1, db_backup(bak.c_str(), "missing.db", nullptr));
    EXPECT_FALSE(qxtest::file_exists(bak));
    // From here on the source exists, so the failures below come from the arguments alone.
    qxtest::make_sqlite_db(data_ + "/m.db", 1);
    EXPECT_EQ(-1, db_backup(nullptr, "m.db", nullptr));
    EXPECT_EQ(-1, db_backup(bak.c_str(), nullptr, nullptr));
    int reserved = 0;
    EXPECT_EQ(-1, db_backup(bak.c_str(), "m.db", &reserved));
    // A backup directory that does not exist.
    std::string nowhere = root_ / "nowhere/m.db.bak";
    // The source passes its check here; the failure comes from creating the temporary file, which
    // lies beside the destination.
    EXPECT_EQ(-1, db_backup(nowhere.c_str(), "m.db", nullptr));
}

TEST_F(Backup, FileCopyReplacesWholeAndKeepsMode) {
    std::string a = data_ + "/a", b = data_ + "/b";
    // 40000 bytes exceed the 16384-byte copy buffer, so the copy takes three full reads or more:
    // 16384, 16384 and 7232 when none comes up short.
    qxtest::write_file(a, std::string(40000, 'q'));
    chmod(a.c_str(), 0640);
    qxtest::write_file(b, "old");
    ASSERT_EQ(0, file_copy(a.c_str(), b.c_str()));
    EXPECT_EQ(std::string(40000, 'q'), qxtest::read_file(b));
    struct stat st;
    ASSERT_EQ(0, stat(b.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);

    // A missing source leaves the destination alone.
    EXPECT_EQ(-1, file_copy((data_ + "/none").c_str(), b.c_str()));
    EXPECT_EQ(std::string(40000, 'q'), qxtest::read_file(b));
    // The directory opens for reading but is turned down by the check for a regular file.
    EXPECT_EQ(-1, file_copy(data_.c_str(), b.c_str()));  // a directory is no file to copy
    EXPECT_EQ(-1, file_copy(nullptr, b.c_str()));
    EXPECT_EQ(-1, file_copy(a.c_str(), ""));
}

TEST_F(Backup, FileRemove) {
    std::string a = data_ + "/a";
    qxtest::write_file(a, "x");
    EXPECT_EQ(0, file_remove(a.c_str()));
    EXPECT_FALSE(qxtest::file_exists(a));
    // The second removal finds no file, and ENOENT counts as success.
    EXPECT_EQ(0, file_remove(a.c_str()));
    EXPECT_EQ(-1, file_remove(nullptr));
    // unlink refuses a directory with an error other than ENOENT, hence -1.
    EXPECT_EQ(-1, file_remove(data_.c_str()));  // a directory stays
}

}  // namespace
