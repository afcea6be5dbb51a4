/*
 * Exercises the memory database through its public calls and, where the stored form matters,
 * compares the raw bytes read straight from LMDB. The fixture points the environment variable at a
 * fresh directory, opens the database before each test and closes it afterwards, so that no handle
 * carries over to the next directory. Two tests fork children to show that commits and increments
 * hold across processes. The last two tests work without the fixture: one needs an open that
 * fails, the other checks the text and clock helpers.
 */
#include <gtest/gtest.h>
#include <lmdb.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "baseutil.h"
#include "mdbif.h"
#include "testkit.h"

namespace {

// Every test gets its own environment directory.
class MdbTest : public ::testing::Test {
protected:
    qxtest::TempDir dir_;
    // Must come after dir_: members are initialised in declaration order and this one uses the
    // directory's path.
    qxtest::ScopedEnv env_{MDBIF_DIR_ENV, dir_.path()};
    void SetUp() override { ASSERT_EQ(MDBIF_OK, mdbif_init(0)); }
    // An open handle is reused without looking at the environment variable again, so without this
    // close the next test would still work in the old directory.
    void TearDown() override { mdbif_deinit(); }
};

// Reads every key/value of the unnamed database with LMDB directly, as an outside tool does.
std::map<std::string, std::string> dump_raw(const std::string &dir) {
    std::map<std::string, std::string> out;
    MDB_env *env;
    mdb_env_create(&env);
    EXPECT_EQ(0, mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0664));
    MDB_txn *txn;
    EXPECT_EQ(0, mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn));
    MDB_dbi dbi;
    EXPECT_EQ(0, mdb_dbi_open(txn, nullptr, 0, &dbi));
    MDB_cursor *cur;
    mdb_cursor_open(txn, dbi, &cur);
    MDB_val k, v;
    // On a cursor not yet positioned, MDB_NEXT returns the first entry, so the loop needs no
    // separate start.
    while (mdb_cursor_get(cur, &k, &v, MDB_NEXT) == 0)
        out[std::string((char *)k.mv_data, k.mv_size)] = std::string((char *)v.mv_data, v.mv_size);
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return out;
}

TEST_F(MdbTest, StoredBytesAreExactlyTheKeyAndNativeIntegers) {
    // 258 is 0x0102, expected below as the bytes 02 01 00 00. The expected bytes hold on
    // little-endian machines.
    ASSERT_EQ(MDBIF_OK, mdbif_set_int("debug:uart", 258));
    ASSERT_EQ(MDBIF_OK, mdbif_set_long("stat:big", 0x0102030405060708LL));
    ASSERT_EQ(MDBIF_OK, mdbif_set("name", "abc", 3));
    auto raw = dump_raw(dir_.path());
    ASSERT_EQ(3u, raw.size());
    EXPECT_EQ(std::string("\x02\x01\x00\x00", 4), raw["debug:uart"]);
    EXPECT_EQ(std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8), raw["stat:big"]);
    EXPECT_EQ("abc", raw["name"]);
}

// Gives the int that four raw bytes form on this machine, so the "text4" case does not depend on
// byte order.
int binary_int(const char four[4]) {
    int32_t i;
    memcpy(&i, four, sizeof i);
    return i;
}

TEST_F(MdbTest, GetIntReadsEveryStoredForm) {
    struct Case {
        const char *key;
        std::string bytes;
        int expected;
    } cases[] = {
        {"i4", std::string("\x01\x00\x00\x00", 4), 1},
        {"neg", std::string("\xff\xff\xff\xff", 4), -1},
        {"l8", std::string("\x07\x00\x00\x00\x00\x00\x00\x00", 8), 7},
        {"text1", "1", 1},
        {"text12", "12", 12},
        // Four characters are the size of the binary form, which wins.
        {"text4", "1000", binary_int("1000")},
        {"text20", "00000000000000000042", 42},
        {"text21", "000000000000000000042", 0},
        {"junk", "xy", 0},
        {"empty", "", 0},
    };
    // The 20- and 21-character texts sit on either side of the length limit: the first is parsed
    // to 42, the second is refused and reads as 0.
    for (const auto &c : cases) {
        ASSERT_EQ(MDBIF_OK, mdbif_set(c.key, c.bytes.data(), (int)c.bytes.size())) << c.key;
        EXPECT_EQ(c.expected, mdbif_get_int(c.key)) << c.key;
    }
    EXPECT_EQ(0, mdbif_get_int("missing"));
    EXPECT_EQ(0, mdbif_get_int(""));
    EXPECT_EQ(0, mdbif_get_int(nullptr));
}

TEST_F(MdbTest, GetNeverWritesPastTheBuffer) {
    ASSERT_EQ(MDBIF_OK, mdbif_set("k", "0123456789", 10));
    std::vector<char> exact(10);
    int len = 10;
    ASSERT_EQ(MDBIF_OK, mdbif_get("k", exact.data(), &len));
    EXPECT_EQ(10, len);
    EXPECT_EQ("0123456789", std::string(exact.data(), 10));

    // The 'z' filling would show even a partial copy; the call must leave all four bytes alone and
    // report the needed 10 in len.
    std::vector<char> small(4, 'z');
    len = 4;
    EXPECT_EQ(MDBIF_ERR_SIZE, mdbif_get("k", small.data(), &len));
    EXPECT_EQ(10, len);
    EXPECT_EQ("zzzz", std::string(small.data(), 4));

    len = 4;
    EXPECT_EQ(MDBIF_ERR_NOTFOUND, mdbif_get("nope", small.data(), &len));
}

TEST_F(MdbTest, KeyWrittenByOneProcessIsReadByAnother) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child inherits the parent's handle and must open its own.
        _exit(mdbif_set_int("debug:ups_so", 1) == MDBIF_OK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 means the child's write succeeded through a handle of its own. The parent then
    // reads the value through the handle it held before the fork.
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(1, mdbif_get_int("debug:ups_so"));
}

TEST_F(MdbTest, IncrementIsAtomicAcrossProcesses) {
    constexpr int kProcs = 4, kRounds = 200;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The children use _exit so that they never return into the test runner. Codes 1 and 2
            // tell which of the two counters failed.
            for (int i = 0; i < kRounds; ++i) {
                if (mdbif_incr("db_file", 1) != MDBIF_OK) _exit(1);
                if (cache_incr("stat:mq:uart.7", 2) != MDBIF_OK) _exit(2);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    // All children must have finished before the totals are read: 4 * 200 = 800 for the plain
    // counter and twice that, 1600, for the one stepped by 2.
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(kProcs * kRounds, mdbif_get_int("db_file"));
    EXPECT_EQ(2LL * kProcs * kRounds, cache_get("stat:mq:uart.7"));
    auto raw = dump_raw(dir_.path());
    // Both counters started out missing, so their widths show the defaults: 4 bytes through
    // mdbif_incr, 8 through cache_incr.
    EXPECT_EQ(4u, raw["db_file"].size());
    EXPECT_EQ(8u, raw["stat:mq:uart.7"].size());
}

// The unit's memory database keeps nothing across a power cut, so no write waits for
// the disk; what one process commits is still seen at once by every other (see the
// tests above, which run with these flags).
TEST_F(MdbTest, WritesDoNotWaitForTheDisk) {
    void *env = nullptr;
    ASSERT_EQ(MDBIF_OK, mdbif_env_get(&env, nullptr));
    unsigned int flags = 0;
    ASSERT_EQ(0, mdb_env_get_flags(static_cast<MDB_env *>(env), &flags));
    // The mask keeps other flags of the environment out of the comparison.
    EXPECT_EQ(unsigned(MDB_NOSYNC | MDB_NOMETASYNC), flags & (MDB_NOSYNC | MDB_NOMETASYNC));
}

TEST_F(MdbTest, IncrementKeepsWidthAndRefusesNonIntegers) {
    ASSERT_EQ(MDBIF_OK, mdbif_set_long("l", 5));
    long long v = 0;
    // 5 - 7 gives -2, and the value must stay 8 bytes wide although mdbif_incr_ex creates new keys
    // with 4.
    ASSERT_EQ(MDBIF_OK, mdbif_incr_ex("l", -7, &v));
    EXPECT_EQ(-2, v);
    EXPECT_EQ(8u, dump_raw(dir_.path())["l"].size());

    ASSERT_EQ(MDBIF_OK, mdbif_set_int("w", 0x7fffffff));
    // The 4-byte value wraps to INT32_MIN, and v must show the wrapped number, not 2147483648.
    ASSERT_EQ(MDBIF_OK, mdbif_incr_ex("w", 1, &v));
    EXPECT_EQ(INT32_MIN, v);

    ASSERT_EQ(MDBIF_OK, mdbif_set("s", "abc", 3));
    EXPECT_EQ(MDBIF_ERR_TYPE, mdbif_incr("s", 1));
    EXPECT_EQ("abc", dump_raw(dir_.path())["s"]);
}

TEST_F(MdbTest, DeleteAllRemovesTheKeyAndItsSubKeysOnly) {
    for (const char *k : {"dev", "dev:1", "dev.2", "dev:1:x", "devx", "de", "dew"})
        ASSERT_EQ(MDBIF_OK, mdbif_set_int(k, 1));
    // Four of the seven go: "dev", "dev:1", "dev.2" and "dev:1:x". The others lack the separator
    // or the full prefix.
    EXPECT_EQ(4, mdbif_del_all("dev"));
    auto raw = dump_raw(dir_.path());
    EXPECT_EQ((std::map<std::string, std::string>{{"de", raw["de"]}, {"devx", raw["devx"]}, {"dew", raw["dew"]}}),
              raw);
    // Finding nothing is a count of 0 here, whereas mdbif_del reports MDBIF_ERR_NOTFOUND.
    EXPECT_EQ(0, mdbif_del_all("dev"));
    EXPECT_EQ(MDBIF_OK, mdbif_del("dew"));
    EXPECT_EQ(MDBIF_ERR_NOTFOUND, mdbif_del("dew"));
}

TEST_F(MdbTest, BadArgumentsAreRefused) {
    int len = 4;
    char buf[4];
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_set(nullptr, "a", 1));
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_set("", "a", 1));
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_set("k", nullptr, 1));
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_set("k", "a", -1));
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_get("k", buf, nullptr));
    // 600 characters exceed the 511-byte key limit, so the call is refused before LMDB is reached.
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_set(std::string(600, 'k').c_str(), "a", 1));
    EXPECT_EQ(MDBIF_ERR_ARG, mdbif_get(std::string(600, 'k').c_str(), buf, &len));
}

TEST(MdbOpen, UnusableDirectoryIsReportedNotFatal) {
    qxtest::TempDir dir;
    qxtest::write_file(dir / "file", "x");
    // The parent of "sub" is a regular file, so mkdir fails with an error other than EEXIST. Reads
    // then fall back to 0, while writes report the failure.
    qxtest::ScopedEnv env(MDBIF_DIR_ENV, dir / "file/sub");
    EXPECT_EQ(MDBIF_ERR_OPEN, mdbif_init(0));
    EXPECT_EQ(0, mdbif_get_int("debug:uart"));
    EXPECT_EQ(MDBIF_ERR_OPEN, mdbif_set_int("k", 1));
}

TEST(BaseUtil, SnprintfReportsTheLengthItNeeded) {
    char buf[8];
    // Seven characters and the NUL fill the buffer, yet the result is the full 10, which is how a
    // caller detects the cut.
    EXPECT_EQ(10, zr_snprintf(buf, sizeof buf, "%s", "0123456789"));
    EXPECT_STREQ("0123456", buf);
    EXPECT_EQ(2, zr_snprintf(buf, sizeof buf, "%d", 42));
    EXPECT_STREQ("42", buf);
    EXPECT_EQ(1, zr_snprintf(buf, 0, "x"));
    EXPECT_EQ(1, zr_snprintf(nullptr, 0, "x"));
    uint64_t a = api_get_monotonic_time_ms();
    usleep(20000);
    EXPECT_GE(api_get_monotonic_time_ms() - a, 19u);
    uint64_t run_ms = api_get_run_time_ms();
    EXPECT_GT(run_ms, 0u);
    // The milliseconds are read first, so the seconds may tick over between the two calls; the + 1
    // allows for that.
    EXPECT_LE(api_get_run_time_sec(), run_ms / 1000 + 1);
}

}  // namespace
