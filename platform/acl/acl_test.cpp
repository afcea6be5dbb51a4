/*
 * Checks the acl allocator's block count, the paths that the message log accepts and the access to
 * result rows. The log tests run in a temporary tree that stands for the unit's root through
 * QX730_ROOT, with decoy directories and links beside the real log directory, so a wrongly
 * resolved path would leave a file that the test can find. They change the working directory of
 * the whole process, and the fixture's TearDown closes the log and leaves the tree again.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "acl_db.h"
#include "acl_glue.h"
#include "qx_log.h"
#include "testkit.h"

namespace {

using qxtest::file_exists;
using qxtest::make_dirs;
using qxtest::read_file;
using qxtest::write_file;

TEST(AclAlloc, CountsLiveBlocksAndReportsFailuresWithTheCaller) {
    qxtest::TestLog log(&zlog_cat);
    // The counter is shared by the whole process, so the checks compare with its value at the
    // start and not with 0.
    long before = acl_glue_live_blocks();
    auto *p = static_cast<unsigned char *>(acl_calloc_glue(__FILE__, __LINE__, 16, 4));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, p[i]);
    void *q = acl_malloc_glue("caller", 7, 10);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(before + 2, acl_glue_live_blocks());
    acl_free_glue(__FILE__, __LINE__, p);
    acl_free_glue(__FILE__, __LINE__, q);
    acl_free_glue(__FILE__, __LINE__, nullptr);
    EXPECT_EQ(before, acl_glue_live_blocks());

    // SIZE_MAX / 2 blocks of 4 bytes exceed the limit of SIZE_MAX / 4, so the call is refused
    // before calloc and must not be counted.
    EXPECT_EQ(nullptr, acl_calloc_glue("overflowing", 42, SIZE_MAX / 2, 4));
    EXPECT_EQ(before, acl_glue_live_blocks());
    bool reported = false;
    for (const auto &r : log.records())
        reported |= r.level == QX_LOG_ERROR && r.msg.find("overflowing:42") != std::string::npos;
    EXPECT_TRUE(reported);
}

// The message log stays inside the unit's log directory, whatever path it is given.
class AclMsg : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(root_ / "home/root/log/sub");
        make_dirs(root_ / "home/root/bin");
        make_dirs(root_ / "home/root/config");
        make_dirs(root_ / "elsewhere/run");
        // Seen from home/root/bin, "../../../log" is this directory. It must exist, so that the
        // refusal comes from the check of the log directory and not from a missing parent.
        make_dirs(root_ / "log");
        make_dirs(root_ / "outside_dir");
        // The text is compared at the end: a write that followed link.log would change it.
        write_file(root_ / "outside.txt", "precious\n");
        ASSERT_EQ(0, symlink((root_ / "outside.txt").c_str(), (root_ / "home/root/log/link.log").c_str()));
        ASSERT_EQ(0, symlink((root_ / "outside_dir").c_str(), (root_ / "home/root/log/dirlink").c_str()));
    }
    void TearDown() override {
        acl_msg_close();
        chdir("/");
    }
    qxtest::TempDir root_;
    // Declared after root_ because members are initialised in order and this one needs the path.
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
};

TEST_F(AclMsg, OpensOnlyInsideTheLogDirectory) {
    struct Case {
        const char *cwd;   // relative to the root
        std::string file;  // as given
        int rc;
        const char *created;  // relative to the root, or null
    } cases[] = {
        // A relative name counts from the unit's program directory, wherever the program
        // was started: a tool run from the top of a tree logs into the tree's log directory.
        {"home/root/bin", "../log/acl.log", 0, "home/root/log/acl.log"},
        {"elsewhere/run", "../log/acl.log", 0, "home/root/log/acl.log"},
        {"home/root/log", "../log/sub/b.log", 0, "home/root/log/sub/b.log"},
        {"elsewhere/run", "acl.log", -1, nullptr},
        {"home/root/log", "acl.log", -1, nullptr},
        {"elsewhere/run", "../config/x.log", -1, nullptr},
        {"elsewhere/run", "../log/link.log", -1, nullptr},
        {"elsewhere/run", "../log/dirlink/a.log", -1, nullptr},
        {"elsewhere/run", "../../../log/acl.log", -1, nullptr},
        {"home/root/bin", "../log/..", -1, nullptr},
        {"home/root/bin", root_ / "home/root/log/sub/a.log", 0, "home/root/log/sub/a.log"},
        {"elsewhere/run", root_ / "home/root/log/sub/c.log", 0, "home/root/log/sub/c.log"},
        {"home/root/bin", root_ / "home/root/log/../config/x.log", -1, nullptr},
        {"home/root/bin", root_ / "home/root/log/link.log", -1, nullptr},
        {"home/root/bin", root_ / "home/root/log/dirlink/a.log", -1, nullptr},
        {"home/root/bin", root_ / "home/root/log/nosuchdir/a.log", -1, nullptr},
        {"home/root/bin", "", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + ": " + c.file);
        ASSERT_EQ(0, chdir((root_ / c.cwd).c_str()));
        // Several cases name the same file, such as the first two, so it is removed first; the
        // lines found below then come from this case alone.
        if (c.created) unlink((root_ / c.created).c_str());
        EXPECT_EQ(c.rc, acl_msg_open(c.file.c_str(), "acl"));
        if (c.created) {
            acl_msg_info("line %d", 2);
            EXPECT_NE(std::string::npos, read_file(root_ / c.created).find("acl: message log opened"));
            EXPECT_NE(std::string::npos, read_file(root_ / c.created).find("acl: line 2"));
        }
        acl_msg_close();
    }
    // These are the places where a file would appear if a name were resolved against the working
    // directory or a path outside the log directory were accepted.
    EXPECT_FALSE(file_exists(root_ / "log/acl.log"));
    EXPECT_FALSE(file_exists(root_ / "elsewhere/log/acl.log"));
    EXPECT_FALSE(file_exists(root_ / "home/root/bin/acl.log"));
    EXPECT_FALSE(file_exists(root_ / "home/root/config/x.log"));
    EXPECT_FALSE(file_exists(root_ / "outside_dir/a.log"));
    EXPECT_EQ("precious\n", read_file(root_ / "outside.txt"));
    EXPECT_EQ(-1, acl_msg_open(nullptr, "acl"));
}

// A refusal names the path as given and the unit's log directory, and writes nothing.
TEST_F(AclMsg, RefusedNameIsLoggedAndWritesNothing) {
    ASSERT_EQ(0, chdir((root_ / "elsewhere/run").c_str()));
    // Counted from home/root/bin this is home/root/run, which the fixture does not create,
    // although the same name does exist from the working directory. The open fails because the
    // parent has no canonical path.
    EXPECT_EQ(-1, acl_msg_open("../run/acl.log", "acl"));
    acl_msg_info("not written");
    EXPECT_FALSE(file_exists(root_ / "elsewhere/run/acl.log"));
    EXPECT_FALSE(file_exists(root_ / "home/root/run/acl.log"));
    bool warned = false;
    for (const auto &r : log_.records())
        warned |= r.level == QX_LOG_WARN && r.msg.find("../run/acl.log") != std::string::npos &&
                  r.msg.find(root_ / "home/root/log") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST(AclRows, ColumnsByIndexAndByName) {
    acl::db_rows rows;
    rows.reset({"id", "name_f", "big"});
    // All columns of this row are pushed before the next add_row, which may invalidate the
    // reference.
    acl::db_row &r = rows.add_row();
    r.push_back("12", 2);
    r.push_back("ann", 3);
    r.push_back("9000000000", 10);
    acl::db_row &r2 = rows.add_row();
    r2.push_back("x1", 2);
    r2.push_back("", 0);
    // A null value is stored as empty text. A null pointer from field_value therefore means that
    // there is no such column, not that the column was NULL.
    r2.push_back(nullptr, 0);

    ASSERT_EQ(2u, rows.size());
    const acl::db_row *a = rows[0];
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("ann", (*a)["name_f"]);
    EXPECT_STREQ("ann", (*a)[1]);
    EXPECT_STREQ("12", a->field_value(0));
    EXPECT_EQ(nullptr, a->field_value("missing"));
    EXPECT_EQ(nullptr, a->field_value(3));
    EXPECT_EQ(nullptr, a->field_value(-1));
    EXPECT_EQ(12, a->field_int("id"));
    EXPECT_EQ(9000000000LL, a->field_int64(2));
    // 9000000000 is above INT32_MAX (2147483647), so the default comes back instead of a cut-off
    // number; field_int64 above reads the same text in full.
    EXPECT_EQ(-4, a->field_int("big", -4));  // does not fit an int
    EXPECT_EQ(-1, rows[1]->field_int("id", -1));  // not a number
    EXPECT_STREQ("", rows[1]->field_value("big"));
    // Empty text is not a number, so the default 0 is returned.
    EXPECT_EQ(0, rows[1]->field_int64("name_f"));
    EXPECT_EQ(nullptr, rows[2]);

    rows.clear();
    EXPECT_TRUE(rows.empty());
    // Clearing drops the column names along with the rows, so reset must come before new rows with
    // named columns.
    EXPECT_TRUE(rows.get_names().empty());
}

}  // namespace
