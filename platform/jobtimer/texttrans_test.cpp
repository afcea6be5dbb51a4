/*
 * Runs source_to_trans against a memory database in a temporary directory of each test's own. The
 * language key is therefore missing, which means source language, unless the test sets it first.
 */
#include "texttrans.h"

#include <gtest/gtest.h>

#include <string>

#include "mdbif.h"
#include "testkit.h"

namespace {

class TextTrans : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the database is closed while its directory and
    // environment variable still exist.
    void TearDown() override { mdbif_deinit(); }
    qxtest::TempDir dir_;
    // Takes its value from dir_, which must stay declared before it.
    qxtest::ScopedEnv env_{MDBIF_DIR_ENV, dir_.path()};

    // The buffer starts full of 'x', so a missing terminator or a wrong returned length shows up
    // in the strlen comparison.
    std::string trans(const char *src, int size = 512) {
        std::string out((size_t)size, 'x');
        int n = source_to_trans(src, &out[0], size);
        EXPECT_EQ(n, (int)strlen(out.c_str()));
        return out.c_str();
    }
};

TEST_F(TextTrans, SourceLanguageDropsTheMarkers) {
    EXPECT_EQ("您设置的计划任务", trans("$begin$您设置的计划任务$end$"));
    EXPECT_EQ("a将在b", trans("a$begin$将在$end$b"));
    EXPECT_EQ("系统", trans("系统"));
    EXPECT_EQ("plain", trans("plain"));
}

TEST_F(TextTrans, EnglishReplacesMarkedAndWholePhrases) {
    ASSERT_EQ(0, mdbif_set(TEXTTRANS_LANG_KEY, "en", 2));
    EXPECT_EQ("Your scheduled task", trans("$begin$您设置的计划任务$end$"));
    EXPECT_EQ("x:will run at y", trans("x:$begin$将在$end$y"));
    EXPECT_EQ("System", trans("系统"));
    EXPECT_EQ("unknown", trans("$begin$unknown$end$"));
    // An open marker is kept as text.
    EXPECT_EQ("a$begin$将在", trans("a$begin$将在"));
}

TEST_F(TextTrans, CutToTheBufferAndBadArguments) {
    EXPECT_EQ("abc", trans("abcdef", 4));
    char out[4];
    EXPECT_EQ(-1, source_to_trans(nullptr, out, 4));
    EXPECT_EQ(-1, source_to_trans("a", nullptr, 4));
    EXPECT_EQ(-1, source_to_trans("a", out, 0));
}

}  // namespace
