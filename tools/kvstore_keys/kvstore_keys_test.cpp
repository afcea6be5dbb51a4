/*
 * Builds small LMDB environments with the LMDB library itself, runs the kvstore_keys program on
 * them and checks the exit status, both output streams and the files left behind. make_env()
 * closes its environment before the program opens it, and parse_listing() turns the output back
 * into key lines and a total. Each test works in a temporary directory of its own.
 */
#include <dirent.h>
#include <lmdb.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"
#include "toolrun.h"

using qxtest::TempDir;

namespace {

// Creates an environment at dir with the given keys in its unnamed database.
void make_env(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &kv) {
    MDB_env *env = nullptr;
    ASSERT_EQ(0, mdb_env_create(&env));
    ASSERT_EQ(0, mdb_env_set_mapsize(env, 4u << 20));
    // The directory must exist, since LMDB creates only its files in it. Flags 0 also leave a
    // lock.mdb there, which CreatesNoFile removes again.
    ASSERT_EQ(0, mdb_env_open(env, dir.c_str(), 0, 0664));
    MDB_txn *txn = nullptr;
    MDB_dbi dbi;
    ASSERT_EQ(0, mdb_txn_begin(env, nullptr, 0, &txn));
    ASSERT_EQ(0, mdb_dbi_open(txn, nullptr, 0, &dbi));
    for (const auto &p : kv) {
        // MDB_val has no const pointer, but mdb_put() only reads these bytes here. With flags 0 a
        // repeated key would replace the earlier value.
        MDB_val key{p.first.size(), const_cast<char *>(p.first.data())};
        MDB_val val{p.second.size(), const_cast<char *>(p.second.data())};
        ASSERT_EQ(0, mdb_put(txn, dbi, &key, &val, 0));
    }
    ASSERT_EQ(0, mdb_txn_commit(txn));
    mdb_env_close(env);
}

struct Line {
    unsigned long number;
    std::string key;
    long len;
};

// Splits the listing into key lines and the total line, checking the exact shape of each.
std::vector<Line> parse_listing(const std::string &out, std::string *total_line) {
    // The key address must not be null, but a data address may appear as (nil), which is how glibc
    // prints a null pointer with %p. The length may be negative because the program prints it as
    // an int.
    static const std::regex line_re(R"(\[(\d+)\] key: (0x[0-9a-f]+) (.*), data: (0x[0-9a-f]+|\(nil\)) len (-?\d+))");
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        EXPECT_NE(std::string::npos, nl) << "unterminated line";
        if (nl == std::string::npos) break;
        std::string text = out.substr(pos, nl - pos);
        pos = nl + 1;
        std::smatch m;
        // An empty total_line means that no total was seen yet, so the caller must pass an empty
        // string. A key line after the total, or a second line of another shape, fails the test.
        if (std::regex_match(text, m, line_re)) {
            EXPECT_TRUE(total_line->empty()) << "key line after the total";
            lines.push_back({std::stoul(m[1]), m[3], std::stol(m[5])});
        } else {
            EXPECT_TRUE(total_line->empty()) << "unexpected line: " << text;
            *total_line = text;
        }
    }
    return lines;
}

qxtool::RunResult run_keys(const TempDir &cwd, const std::vector<std::string> &args) {
    return qxtool::run_program(KVSTORE_KEYS_PROGRAM, args, cwd.path());
}

}  // namespace

TEST(KvstoreKeys, ListsKeysInOrderWithLengthsAndTotal) {
    TempDir dir;
    int four = 258;
    const std::string big(5000, 'b');  // lives on an overflow page
    // The keys are stored out of order; LMDB returns them in byte order, which the expected list
    // follows. The sizes add up to 5 + 4 + 5000 + 0 = 5009.
    make_env(dir.path(), {{"zz", ""},
                          {"debug:uart", std::string(reinterpret_cast<char *>(&four), 4)},
                          {"abc", "hello"},
                          {"stat:mq:uart.7", big}});

    qxtool::RunResult r = run_keys(dir, {dir.path()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    std::string total;
    std::vector<Line> lines = parse_listing(r.out, &total);
    ASSERT_EQ(4u, lines.size());
    const std::vector<std::pair<std::string, long>> expect = {
        {"abc", 5}, {"debug:uart", 4}, {"stat:mq:uart.7", 5000}, {"zz", 0}};
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(i, lines[i].number);
        EXPECT_EQ(expect[i].first, lines[i].key);
        EXPECT_EQ(expect[i].second, lines[i].len);
    }
    EXPECT_EQ("total size 5009", total);
}

TEST(KvstoreKeys, EmptyEnvironmentPrintsOnlyTheTotal) {
    TempDir dir;
    make_env(dir.path(), {});
    qxtool::RunResult r = run_keys(dir, {dir.path()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("total size 0\n", r.out);
}

TEST(KvstoreKeys, NotAnEnvironmentFailsWithoutOutput) {
    TempDir dir;
    qxtest::write_file(dir / "plain.txt", "not a database");
    qxtest::write_file(dir / "garbage/data.mdb", std::string(8192, '\x5a'));
    struct Case {
        std::string path;
        int status;  // 0 = any non-zero status
    };
    // For the first two paths stat() on data.mdb fails, and errno becomes the exit status. The
    // garbage file does exist, so LMDB itself refuses it, and just a non-zero status is required.
    const std::vector<Case> cases = {
        {dir / "missing", 2},           // ENOENT
        {dir / "plain.txt", 20},        // ENOTDIR
        {dir / "garbage", 0},           // not an LMDB file
    };
    for (const Case &c : cases) {
        qxtool::RunResult r = run_keys(dir, {c.path});
        if (c.status)
            EXPECT_EQ(c.status, r.status) << c.path;
        else
            EXPECT_NE(0, r.status) << c.path;
        EXPECT_NE(-1, r.status) << c.path << " did not exit normally";
        EXPECT_EQ("", r.out) << c.path;
        EXPECT_EQ("", r.err) << c.path;
    }
}

// Names of the entries of a directory, sorted.
std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened gives the same empty result as an empty one.
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A listing tool creates nothing: not an environment where there was none, and not a
// lock file beside an environment copied without one.
TEST(KvstoreKeys, CreatesNoFile) {
    TempDir dir;
    qxtest::make_dirs(dir / "empty");
    qxtool::RunResult r = run_keys(dir, {dir / "empty"});
    EXPECT_EQ(2, r.status);  // ENOENT: no data.mdb
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(std::vector<std::string>{}, dir_entries(dir / "empty"));

    qxtest::make_dirs(dir / "env");
    make_env(dir / "env", {{"abc", "hello"}});
    // Without lock.mdb the program adds MDB_NOLOCK, so it can list the key and leave data.mdb as
    // the only file.
    ASSERT_EQ(0, unlink((dir / "env/lock.mdb").c_str()));
    r = run_keys(dir, {dir / "env"});
    EXPECT_EQ(0, r.status);
    std::string total;
    std::vector<Line> lines = parse_listing(r.out, &total);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("abc", lines[0].key);
    EXPECT_EQ("total size 5", total);
    EXPECT_EQ(std::vector<std::string>{"data.mdb"}, dir_entries(dir / "env"));
}

TEST(KvstoreKeys, UsageWithoutPath) {
    TempDir dir;
    qxtool::RunResult r = run_keys(dir, {});
    // The usage text goes to standard error and still counts as success.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    const std::string prog = KVSTORE_KEYS_PROGRAM;
    EXPECT_EQ("usage:   " + prog + " dbpath\nexample: " + prog + " /tmp/mdb\n", r.err);
}
