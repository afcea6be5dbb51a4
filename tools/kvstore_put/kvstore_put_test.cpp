/*
 * Runs the kvstore_put program as a child process and judges it from outside, by exit status,
 * captured output, log records and the bytes left in the database. PutFixture supplies one
 * directory holding the log configuration, the log and the database, and passes the database path
 * to the tool through QX730_MDB_DIR. After a run, keys() opens the database directly with LMDB, so
 * stored bytes are checked without relying on the tool's own dump. Tests with several cases build
 * a new fixture for each, which keeps records and keys of one case out of the next.
 */
#include <lmdb.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "toolrun.h"

using qxtest::TempDir;

namespace {

using qxtool::LogLine;

// Runs the tool in its own directory with a log configuration that records every line,
// against a memory database in that directory.
class PutFixture {
public:
    // Written before any run, since the tool's records can be read back only if this configuration
    // sends them to put.log.
    PutFixture() {
        qxtest::write_file(dir_ / "log.conf", qxtool::log_conf_text(dir_ / "put.log"));
    }
    std::string mdb_dir() const { return dir_ / "mdb"; }

    // An empty mdb selects the fixture's own database, so an empty path cannot itself be passed on
    // to the tool.
    qxtool::RunResult run(const std::vector<std::string> &args, const std::string &mdb = "") {
        return qxtool::run_program(KVSTORE_PUT_PROGRAM, args, dir_.path(),
                                   {{"QX730_MDB_DIR", mdb.empty() ? mdb_dir() : mdb}});
    }

    std::vector<LogLine> log() const { return qxtool::read_log(dir_ / "put.log"); }

    // Every key of the memory database and its bytes.
    std::map<std::string, std::string> keys() const {
        // Any failure below returns an empty map, so an absent database looks the same as one
        // without keys.
        std::map<std::string, std::string> out;
        MDB_env *env = nullptr;
        if (mdb_env_create(&env) != 0) return out;
        mdb_env_set_mapsize(env, 64u << 20);
        // Without MDB_NOSUBDIR the path must be an existing directory, so this open fails if no
        // mdb directory was ever made.
        if (mdb_env_open(env, mdb_dir().c_str(), 0, 0664) == 0) {
            MDB_txn *txn = nullptr;
            MDB_dbi dbi;
            if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0) {
                if (mdb_dbi_open(txn, nullptr, 0, &dbi) == 0) {
                    MDB_cursor *cur = nullptr;
                    mdb_cursor_open(txn, dbi, &cur);
                    MDB_val k, v;
                    // On a new cursor MDB_NEXT starts at the first key. LMDB's pointers are valid
                    // only during the transaction, hence the copies; explicit sizes keep zero
                    // bytes such as those in 02 01 00 00.
                    while (mdb_cursor_get(cur, &k, &v, MDB_NEXT) == 0)
                        out[std::string(static_cast<char *>(k.mv_data), k.mv_size)] =
                            std::string(static_cast<char *>(v.mv_data), v.mv_size);
                    // LMDB does not close a cursor along with a read-only transaction, so it is
                    // closed here, before the abort.
                    mdb_cursor_close(cur);
                }
                mdb_txn_abort(txn);
            }
        }
        // Also reached when the open failed, because LMDB requires the handle from mdb_env_create
        // to be closed even then.
        mdb_env_close(env);
        return out;
    }

    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
};

LogLine info(const std::string &func, const std::string &msg) { return {"INFO", "test", "kvstore_put", func, msg}; }
LogLine debug(const std::string &msg) { return {"DEBUG", "test", "kvstore_put", "mdbif_get_dump", msg}; }

}  // namespace

TEST(KvstorePut, StoreFormsWriteTheBytesAndDumpThem) {
    struct Case {
        std::vector<std::string> args;
        std::string stored;
        std::vector<std::string> dump;  // after the "data len" line
    };
    // Numbers are expected in little-endian order: 258 is 0x0102, giving 02 01 and then zeros up
    // to 4 bytes for int or 8 for long. Dump lines hold 16 bytes and their offsets are decimal, so
    // the second line starts with [0016].
    const std::vector<Case> cases = {
        {{"k", "abc"}, "abc", {"[0000] 61 62 63"}},
        {{"k", "258", "int"}, std::string("\x02\x01\x00\x00", 4), {"[0000] 02 01 00 00"}},
        {{"k", "-2", "int"}, std::string("\xfe\xff\xff\xff", 4), {"[0000] fe ff ff ff"}},
        {{"k", "258", "long"}, std::string("\x02\x01\x00\x00\x00\x00\x00\x00", 8),
         {"[0000] 02 01 00 00 00 00 00 00"}},
        {{"k", "-9223372036854775808", "long"}, std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8),
         {"[0000] 00 00 00 00 00 00 00 80"}},
        // A full line is logged as it fills; the unfinished last line follows, even empty.
        {{"k", "0123456789abcdef"}, "0123456789abcdef",
         {"[0000] 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66", ""}},
        {{"k", "0123456789abcdefXY"}, "0123456789abcdefXY",
         {"[0000] 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66", "[0016] 58 59"}},
        {{"k", ""}, "", {""}},
    };
    for (const Case &c : cases) {
        PutFixture f;
        qxtool::RunResult r = f.run(c.args);
        EXPECT_EQ(0, r.status) << c.args[1];
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
        std::map<std::string, std::string> keys = f.keys();
        // Must come before keys["k"], which would insert an empty string for a missing key and let
        // the empty-value case pass.
        ASSERT_EQ(1u, keys.count("k")) << c.args[1];
        EXPECT_EQ(c.stored, keys["k"]) << c.args[1];

        // The log shows the value as typed but the length as stored: "258" with long gives "val
        // 258, len 8".
        std::vector<LogLine> expect = {
            info("mdb_set_test", "ret 0, key k, val " + c.args[1] + ", len " + std::to_string(c.stored.size())),
            debug("k, data len " + std::to_string(c.stored.size())),
        };
        for (const std::string &d : c.dump) expect.push_back(debug(d));
        EXPECT_EQ(expect, f.log()) << c.args[1];
    }
}

// Exactly two records means the length was logged with no dump lines after it; a full dump at 16
// bytes a line would add at least 750.
TEST(KvstorePut, ValueLargerThanTheDumpBufferIsStoredButNotDumped) {
    PutFixture f;
    std::string big(12000, 'z');
    qxtool::RunResult r = f.run({"big", big});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(big, f.keys()["big"]);
    std::vector<LogLine> log = f.log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(debug("big, data len 12000"), log[1]);
}

// Both ':' and '.' mark a child, while "ab" merely shares the first letter and stays. The logged
// "ret 3" matches the three keys removed: a, a:b and a.c.
TEST(KvstorePut, DeleteRemovesTheKeyAndItsChildren) {
    PutFixture f;
    for (const char *k : {"a", "a:b", "a.c", "ab"}) ASSERT_EQ(0, f.run({k, "v"}).status);
    qxtool::RunResult r = f.run({"del", "a"});
    EXPECT_EQ(0, r.status);
    std::map<std::string, std::string> keys = f.keys();
    EXPECT_EQ(1u, keys.size());
    EXPECT_EQ(1u, keys.count("ab"));
    std::vector<LogLine> log = f.log();
    ASSERT_GE(log.size(), 2u);
    std::vector<LogLine> tail(log.end() - 2, log.end());
    EXPECT_EQ((std::vector<LogLine>{info("mdb_del_test", "key a"), info("mdb_del_test", "ret 3")}), tail);

    // Deleting what is not there still exits 0; the status only goes to the log.
    r = f.run({"del", "nothing"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(info("mdb_del_test", "key nothing"), f.log()[f.log().size() - 2]);
}

TEST(KvstorePut, TimingLoopWritesNoKey) {
    PutFixture f;
    qxtool::RunResult r = f.run({"test", "write", "500"});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(f.keys().empty());
    std::vector<LogLine> log = f.log();
    ASSERT_EQ(2u, log.size());
    unsigned long long start = 0, end = 0;
    EXPECT_EQ("DEBUG", log[0].level);
    EXPECT_EQ("write_test", log[0].func);
    EXPECT_EQ("write_test", log[1].func);
    // sscanf returns 1 only if the fixed text matches and a number follows, so start is known to
    // be set before the comparison.
    ASSERT_EQ(1, sscanf(log[0].msg.c_str(), "num 500, start %llu", &start)) << log[0].msg;
    ASSERT_EQ(1, sscanf(log[1].msg.c_str(), "num 500, exit %llu", &end)) << log[1].msg;
    // Equal values are allowed, as a short loop may finish within one clock step.
    EXPECT_LE(start, end);
}

TEST(KvstorePut, TooFewArgumentsPrintTheUsage) {
    PutFixture f;
    const std::string prog = KVSTORE_PUT_PROGRAM;
    const std::string usage = "\nUsage:\n\t" + prog + " <key> <val> [int]\n\t" + prog + " del <key>\n\n";
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"key"}}) {
        qxtool::RunResult r = f.run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(usage, r.out);
        EXPECT_EQ("", r.err);
    }
    EXPECT_TRUE(f.keys().empty());
}

// A third argument that names no form stores nothing and still exits 0, but says so: a
// technician who typed "INT" or "float" would otherwise take the silence for a store.
TEST(KvstorePut, UnknownFormIsReportedAndStoresNothing) {
    // Form names must match exactly, including case and trailing blanks, and an empty third
    // argument still counts as a form. In the last case "float" is reported although a valid "int"
    // follows it.
    const std::vector<std::vector<std::string>> cases = {
        {"k", "1", "INT"}, {"k", "1", "float"}, {"k", "1", "Long"}, {"k", "v", "short"},
        {"k", "1", ""},    {"k", "1", "int "},  {"del", "k", "x"},  {"k", "1", "float", "int"},
    };
    for (const auto &args : cases) {
        const std::string form = args[2];
        SCOPED_TRACE("form \"" + form + "\"");
        PutFixture f;
        qxtool::RunResult r = f.run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(std::string(KVSTORE_PUT_PROGRAM) + ": unknown form \"" + form +
                      "\", nothing stored (known forms: int, long)\n",
                  r.err);
        EXPECT_TRUE(f.keys().empty());
        EXPECT_TRUE(f.log().empty());
    }
}

TEST(KvstorePut, MalformedNumbersAreRefused) {
    // Covers trailing text, an empty string, a hexadecimal prefix and a fraction, plus the first
    // value past each type's maximum: 2147483648 for int and 9223372036854775808 for long.
    const std::vector<std::vector<std::string>> cases = {
        {"k", "12x", "int"}, {"k", "", "int"}, {"k", "2147483648", "int"}, {"k", "0x10", "int"},
        {"k", "9223372036854775808", "long"}, {"k", "1.5", "long"},
    };
    for (const auto &args : cases) {
        PutFixture f;
        qxtool::RunResult r = f.run(args);
        EXPECT_NE(0, r.status) << args[1];
        EXPECT_NE(-1, r.status) << args[1];
        EXPECT_TRUE(f.keys().empty()) << args[1];
        std::vector<LogLine> log = f.log();
        ASSERT_EQ(1u, log.size()) << args[1];
        EXPECT_EQ("ERROR", log[0].level);
    }
}

TEST(KvstorePut, StoreFailureBecomesTheExitStatus) {
    PutFixture f;
    // A regular file stands where a parent directory is needed, so the database path cannot be
    // created, even by root.
    qxtest::write_file(f.dir() / "not-a-dir", "x");
    qxtool::RunResult r = f.run({"k", "v"}, f.dir() / "not-a-dir/mdb");
    EXPECT_NE(0, r.status);
    EXPECT_NE(-1, r.status);
    std::vector<LogLine> log = f.log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("INFO", log[0].level);
    // Position 0 means the message begins with "ret -", that is, a negative status was logged.
    EXPECT_EQ(0u, log[0].msg.find("ret -")) << log[0].msg;
    // The dump step still runs after the failed store and reports zero bytes.
    EXPECT_EQ(debug("k, data len 0"), log[1]);
}
