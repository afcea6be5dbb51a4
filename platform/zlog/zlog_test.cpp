/*
 * Drives the logging library through its C interface and checks return codes, written files and
 * captured records. Each test writes a configuration into a temporary directory kept for the whole
 * process, loads it, and then looks up categories, most often to log through their handles. The
 * loaded configuration is process-wide state: a second init fails until it has been unloaded, so
 * the fixture unloads it after each test. File-based checks read the output back in full, and
 * tests that do so remove the target file first.
 */
#include "zlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "zlog_capture.h"

namespace {

std::string tmp_dir() {
    static std::string dir = [] {
        // mkdtemp() replaces the X characters in place, so the template must be a writable array,
        // not a pointer to a literal. The static initialiser runs once, so later calls return the
        // same directory.
        char tmpl[] = "/tmp/qx730-zlog-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

std::string write_conf(const std::string &name, const std::string &text) {
    std::string path = tmp_dir() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is completely on
    // disk before the path is handed to the loader.
    std::ofstream(path) << text;
    return path;
}

// A file that cannot be opened yields an empty string, so "text not found" checks also hold when
// the file was not created.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// 3 and 2 are the lengths of "mod" and "fn". The message goes through "%s", so a percent sign in
// it would stay literal.
#define LOGAT(cat, level, msg) zlog((cat), "mod", 3, "fn", 2, 7, (level), "%s", (msg))

class ZlogTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops early does not leave its rules loaded
    // for the next one.
    void TearDown() override { zlog_fini(); }
};

TEST_F(ZlogTest, InvalidConfigurationsFailAndLeaveItUninitialised) {
    // In order: unknown section, unknown level, undefined format name, unknown conversion,
    // unclosed path, rule outside a section, unknown output, "=" combined with "*", and an
    // unquoted pattern.
    const char *bad[] = {
        "[global]\nstrict init = true\n",
        "[rules]\na.LOUD >stdout\n",
        "[rules]\na.INFO >stdout; nosuchformat\n",
        "[formats]\nf = \"%Q%n\"\n[rules]\na.INFO >stdout; f\n",
        "[rules]\na.INFO \"/tmp/unterminated\n",
        "a.INFO >stdout\n",
        "[rules]\na.INFO >syslog\n",
        "[rules]\na.=* >stdout\n",
        "[formats]\nf = %m%n\n",
    };
    int i = 0;
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        std::string path = write_conf("bad" + std::to_string(i++) + ".conf", text);
        EXPECT_EQ(-1, zlog_init(path.c_str()));
        EXPECT_EQ(nullptr, zlog_get_category("a"));
        EXPECT_EQ(-1, zlog_reload(nullptr)) << "reload must fail while uninitialised";
    }
    EXPECT_EQ(-1, zlog_init((tmp_dir() + "/missing.conf").c_str()));
    // This load succeeds only if the failures above left nothing initialised; it also covers
    // comment and blank lines.
    EXPECT_EQ(0, zlog_init(write_conf("good.conf", "# comment\n\n[rules]\na.INFO >stdout\n").c_str()));
}

TEST_F(ZlogTest, CategoryExistsOnlyWhenARuleNamesIt) {
    ASSERT_EQ(0, zlog_init(write_conf("c.conf", "[rules]\nuart.DEBUG >stderr\n").c_str()));
    EXPECT_NE(nullptr, zlog_get_category("uart"));
    EXPECT_EQ(nullptr, zlog_get_category("arm"));
    EXPECT_EQ(zlog_get_category("uart"), zlog_get_category("uart"));
    // Needed before the next load, since init fails while a configuration is active.
    zlog_fini();
    ASSERT_EQ(0, zlog_init(write_conf("c2.conf", "[rules]\n*.* >stderr\n").c_str()));
    EXPECT_NE(nullptr, zlog_get_category("anything"));
    zlog(nullptr, "m", 1, "f", 1, 1, ZLOG_LEVEL_ERROR, "%s", "dropped");  // must not crash
}

TEST_F(ZlogTest, LevelModifiersSelectLines) {
    std::string out = tmp_dir() + "/levels.log";
    remove(out.c_str());
    // A plain level selects itself and everything above, "=" only itself, "!" everything but
    // itself, and "*" all. The 16 calls below therefore leave 11 lines: 3 for a, 1 for b, 3 for c
    // and 4 for d.
    std::string conf = "[formats]\nf = \"%c %V %m%n\"\n[rules]\n"
                       "a.INFO \"" + out + "\"; f\n"
                       "b.=WARN \"" + out + "\"; f\n"
                       "c.!DEBUG \"" + out + "\"; f\n"
                       "d.* \"" + out + "\"; f\n";
    ASSERT_EQ(0, zlog_init(write_conf("lv.conf", conf).c_str()));
    const int levels[] = {ZLOG_LEVEL_DEBUG, ZLOG_LEVEL_INFO, ZLOG_LEVEL_WARN, ZLOG_LEVEL_ERROR};
    for (const char *name : {"a", "b", "c", "d"})
        for (int level : levels) LOGAT(zlog_get_category(name), level, "x");
    EXPECT_EQ("a INFO x\na WARN x\na ERROR x\n"
              "b WARN x\n"
              "c INFO x\nc WARN x\nc ERROR x\n"
              "d DEBUG x\nd INFO x\nd WARN x\nd ERROR x\n",
              slurp(out));
}

TEST_F(ZlogTest, FormatConversions) {
    std::string out = tmp_dir() + "/fmt.log";
    remove(out.c_str());
    std::string conf = "[formats]\nf = \"[%-5V|%5v] %c %F:%U:%L 100%% %m%n\"\n[rules]\nq.DEBUG \"" + out + "\"; f\n";
    ASSERT_EQ(0, zlog_init(write_conf("fmt.conf", conf).c_str()));
    // The file length 9 covers only "if_daemon", which is why %F prints no ".cpp". %-5V pads to
    // "INFO " and %5v to " info".
    zlog(zlog_get_category("q"), "if_daemon.cpp", 9, "daemon_init", 11, 42, ZLOG_LEVEL_INFO, "v=%d %s", 5, "ok");
    EXPECT_EQ("[INFO | info] q if_daemon:daemon_init:42 100% v=5 ok\n", slurp(out));
}

TEST_F(ZlogTest, LongMessagesAreNotCut) {
    ASSERT_EQ(0, zlog_init(write_conf("long.conf", "[rules]\nl.DEBUG \"/dev/null\"\n").c_str()));
    zlog_capture_start();
    std::string big(5000, 'z');
    // The capture takes the line whatever the rules say, so the full 5001 characters can be
    // compared although the rule writes to /dev/null.
    zlog(zlog_get_category("l"), "m", 1, "f", 1, 1, ZLOG_LEVEL_DEBUG, "%s!", big.c_str());
    auto recs = zlog_capture_stop();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(big + "!", recs[0].msg);
    EXPECT_EQ("m", recs[0].module);
}

TEST_F(ZlogTest, ReloadKeepsHandlesAndFailedReloadKeepsRules) {
    std::string out1 = tmp_dir() + "/r1.log", out2 = tmp_dir() + "/r2.log";
    remove(out1.c_str());
    remove(out2.c_str());
    std::string conf = write_conf("r.conf", "[rules]\nr.ERROR \"" + out1 + "\"\n");
    ASSERT_EQ(0, zlog_init(conf.c_str()));
    zlog_category_t *h = zlog_get_category("r");
    ASSERT_NE(nullptr, h);
    LOGAT(h, ZLOG_LEVEL_INFO, "before");  // below ERROR: dropped

    EXPECT_EQ(-1, zlog_reload(write_conf("broken.conf", "[rules]\nr.NOPE >stdout\n").c_str()));
    LOGAT(h, ZLOG_LEVEL_ERROR, "old-rules");
    EXPECT_NE(std::string::npos, slurp(out1).find("old-rules"));

    ASSERT_EQ(0, zlog_reload(write_conf("r2.conf", "[rules]\nr.DEBUG \"" + out2 + "\"\n").c_str()));
    EXPECT_EQ(h, zlog_get_category("r"));
    // The old rule would drop a DEBUG line, so finding it in the second file proves that the old
    // handle follows the new rules.
    LOGAT(h, ZLOG_LEVEL_DEBUG, "new-rules");
    EXPECT_NE(std::string::npos, slurp(out2).find("new-rules"));
    EXPECT_EQ(std::string::npos, slurp(out1).find("new-rules"));
    EXPECT_EQ(std::string::npos, slurp(out1).find("before"));
}

TEST_F(ZlogTest, InitAfterFiniAndDoubleInit) {
    std::string conf = write_conf("d.conf", "[rules]\nx.INFO >stderr\n");
    ASSERT_EQ(0, zlog_init(conf.c_str()));
    EXPECT_EQ(-1, zlog_init(conf.c_str()));
    zlog_fini();
    EXPECT_EQ(nullptr, zlog_get_category("x"));
    EXPECT_EQ(0, zlog_init(conf.c_str()));
    EXPECT_NE(nullptr, zlog_get_category("x"));
}

TEST_F(ZlogTest, LoggingWhileReloadingLosesNoLine) {
    std::string out = tmp_dir() + "/mt.log";
    remove(out.c_str());
    std::string conf = write_conf("mt.conf", "[formats]\nf = \"%m%n\"\n[rules]\nt.DEBUG \"" + out + "\"; f\n");
    ASSERT_EQ(0, zlog_init(conf.c_str()));
    zlog_category_t *h = zlog_get_category("t");
    const int kThreads = 4, kLines = 500;
    // Holds the threads in a spin until all are created, so that their logging overlaps with the
    // reloads.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it; the objects captured by reference live
    // until the threads are joined.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go) {
            }
            for (int i = 0; i < kLines; ++i)
                zlog(h, "m", 1, "f", 1, 1, ZLOG_LEVEL_INFO, "thread %d line %d", t, i);
        });
    go = true;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(0, zlog_reload(conf.c_str()));
    for (auto &th : threads) th.join();
    std::istringstream lines(slurp(out));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // rfind() with position 0 matches only at the start, so a line with its beginning torn off
        // fails here. Two lines run together would show up in the count, 4 * 500 = 2000.
        ASSERT_EQ(0u, line.rfind("thread ", 0)) << line;
        ++count;
    }
    EXPECT_EQ(kThreads * kLines, count);
}

}  // namespace
