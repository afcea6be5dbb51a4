/*
 * Checks both accessors on small parsed documents, covering members that are present, missing or
 * of the wrong type. The parsed tree is owned by a smart pointer, so it is freed when a test ends
 * early too.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "cjsonx.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
Json parse(const char *text) { return Json(cJSON_Parse(text), cJSON_Delete); }

TEST(CjsonxInt, MemberDefaultAndWrongTypes) {
    // The default of 42 is no member's value, so a result of 42 proves the fallback. Key "A" must
    // miss "a", and 2.9 is cut to 2, not rounded to 3.
    Json j = parse(R"({"a": 7, "neg": -3, "big": 1e12, "small": -1e12, "s": "5", "n": null, "f": 2.9})");
    ASSERT_TRUE(j);
    struct {
        const char *key;
        int expect;
    } cases[] = {{"a", 7}, {"neg", -3}, {"big", 2147483647}, {"small", -2147483647 - 1},
                 {"s", 42}, {"n", 42}, {"missing", 42}, {"f", 2}, {"A", 42}};
    for (auto &c : cases) EXPECT_EQ(c.expect, cJSON_GetObjectInt(j.get(), c.key, 42)) << c.key;
    EXPECT_EQ(9, cJSON_GetObjectInt(nullptr, "a", 9));
    EXPECT_EQ(9, cJSON_GetObjectInt(j.get(), nullptr, 9));
}

TEST(CjsonxString, CopiesCutsAndLeavesBufferWhenMissing) {
    Json j = parse(R"({"p": "/dev/ttyS1", "long": "abcdefghij", "num": 5, "empty": ""})");
    ASSERT_TRUE(j);
    char buf[8];
    // The fill shows whether a failing call touched the buffer.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, cJSON_GetObjectStringEx(j.get(), buf, "long", "dflt", sizeof buf));
    EXPECT_STREQ("abcdefg", buf);  // size - 1 characters and the NUL

    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(-1, cJSON_GetObjectStringEx(j.get(), buf, "missing", "dflt", sizeof buf));
    EXPECT_EQ(std::string(8, 'x'), std::string(buf, 8));
    EXPECT_EQ(-1, cJSON_GetObjectStringEx(j.get(), buf, "num", "dflt", sizeof buf));
    EXPECT_EQ(std::string(8, 'x'), std::string(buf, 8));

    // An empty text still counts as present: the call succeeds and writes just the NUL.
    EXPECT_EQ(0, cJSON_GetObjectStringEx(j.get(), buf, "empty", nullptr, sizeof buf));
    EXPECT_STREQ("", buf);

    // One byte has room for the NUL alone, yet the copy succeeds.
    char one[1] = {'z'};
    EXPECT_EQ(0, cJSON_GetObjectStringEx(j.get(), one, "p", nullptr, 1));
    EXPECT_EQ('\0', one[0]);
    EXPECT_EQ(-1, cJSON_GetObjectStringEx(j.get(), one, "p", nullptr, 0));
    EXPECT_EQ(-1, cJSON_GetObjectStringEx(nullptr, buf, "p", nullptr, sizeof buf));
}

}  // namespace
