// Recurrence calculations against a fixed clock (the test runs with TZ=UTC unless a
// case sets its own zone).
#include "jobtimer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// The clock hook is a plain function without a context argument, so the fake time has to live in a
// static. A test sets it before calling a calculation.
time_t s_tNow = 0;
time_t fake_now() { return s_tNow; }

// Reads the text in the time zone in force at the moment of the call, so a test that changes TZ
// must do so first. A bad text is recorded as a failure but does not stop the test.
time_t at(const char *text) {
    time_t t = api_parse_datetime(text);
    EXPECT_NE(0, t) << text;
    return t;
}

std::string text_of(time_t t) {
    // Zero becomes an empty text, matching the way the table writes "no occurrence".
    if (t == 0) return "";
    char buf[64];
    EXPECT_GT(api_get_time_str(t, buf, sizeof buf), 0);
    return buf;
}

class JobTimer : public ::testing::Test {
protected:
    void SetUp() override { jobtimer_set_clock(fake_now); }
    // The clock setting is global to the process, so it is put back to the system clock after each
    // test.
    void TearDown() override { jobtimer_set_clock(nullptr); }
};

enum Kind { EVERY, DAYS, WEEK };

// One row is one call. `days` matters only for DAYS and `weekdays` only for WEEK, and the other
// rows fill them with 0 or "". `due` is the expected return value and `next` the expected
// occurrence as text.
struct Case {
    const char *what;
    Kind kind;
    const char *now;
    const char *last;  // "" = 0
    int days;
    const char *weekdays;
    const char *start;
    const char *hour;
    int due;
    const char *next;  // "" = none
};

// Some rows rest on calendar arithmetic. From 2023-12-31 to 2024-12-31 there are 366 days, or 122
// * 3, so the 3-day task is due on the last day. From 2024-01-31, 30 days lead to 2024-03-01
// because February has 29. The start 2024-01-10 is a Wednesday, so the first Tuesday after it is
// the 16th.
const Case kCases[] = {
    {"daily, before the minute", EVERY, "2024-01-31 07:59:30", "", 0, "", "2024-01-01", "08:00", 0, "2024-01-31 08:00:00"},
    {"daily, within the minute", EVERY, "2024-01-31 08:00:45", "", 0, "", "2024-01-01", "08:00", 1, "2024-01-31 08:00:00"},
    {"daily, minute already ran: next month", EVERY, "2024-01-31 08:00:45", "2024-01-31 08:00:00", 0, "",
     "2024-01-01", "08:00", 0, "2024-02-01 08:00:00"},
    {"daily, just after", EVERY, "2024-01-31 08:01:00", "", 0, "", "2024-01-01", "08:00", 0, "2024-02-01 08:00:00"},
    {"daily, start in the future", EVERY, "2024-01-31 09:00:00", "", 0, "", "2024-03-01", "08:00", 0,
     "2024-03-01 08:00:00"},
    {"daily, start text with a time", EVERY, "2024-01-31 09:00:00", "", 0, "", "2024-01-01 17:00:00", "23:59", 0,
     "2024-01-31 23:59:00"},
    {"daily, seconds of the hour ignored", EVERY, "2024-01-31 08:00:05", "", 0, "", "2024-01-01", "08:00:30", 1,
     "2024-01-31 08:00:00"},
    {"daily, year end", EVERY, "2023-12-31 23:59:59", "2023-12-31 23:59:00", 0, "", "2023-01-01", "23:59", 0,
     "2024-01-01 23:59:00"},
    {"every 2 days over a month end", DAYS, "2024-01-31 09:00:00", "", 2, "", "2024-01-30", "08:00", 0,
     "2024-02-01 08:00:00"},
    {"every 30 days, leap February", DAYS, "2024-03-01 23:59:59", "", 30, "", "2024-01-31", "23:59", 1,
     "2024-03-01 23:59:00"},
    {"every 30 days, not on the day between", DAYS, "2024-02-29 23:59:10", "", 30, "", "2024-01-31", "23:59", 0,
     "2024-03-01 23:59:00"},
    {"every 3 days over a leap year", DAYS, "2024-12-31 10:00:00", "", 3, "", "2023-12-31", "10:00", 1,
     "2024-12-31 10:00:00"},
    {"every 3 days, the run day itself before the start", DAYS, "2023-12-30 10:00:00", "", 3, "", "2023-12-31",
     "10:00", 0, "2023-12-31 10:00:00"},
    {"day count 0 never runs", DAYS, "2024-01-31 08:00:00", "", 0, "", "2024-01-01", "08:00", 0, ""},
    {"negative day count never runs", DAYS, "2024-01-31 08:00:00", "", -2, "", "2024-01-01", "08:00", 0, ""},
    {"weekdays Mon, Wed, Fri after Wednesday's run", WEEK, "2024-01-31 09:00:00", "", 0, "1,3,5", "2024-01-01",
     "08:00", 0, "2024-02-02 08:00:00"},
    {"weekdays, due on Wednesday", WEEK, "2024-01-31 08:00:00", "", 0, "1,3,5", "2024-01-01", "08:00", 1,
     "2024-01-31 08:00:00"},
    {"Sunday as 0 after a leap day", WEEK, "2024-02-29 12:00:00", "", 0, "0", "2024-01-01", "08:00", 0,
     "2024-03-03 08:00:00"},
    {"Sunday as 7", WEEK, "2024-02-29 12:00:00", "", 0, "7", "2024-01-01", "08:00", 0, "2024-03-03 08:00:00"},
    {"weekdays, not before the start", WEEK, "2024-01-01 12:00:00", "", 0, "2", "2024-01-10", "08:00", 0,
     "2024-01-16 08:00:00"},
    {"no weekday", WEEK, "2024-01-31 08:00:00", "", 0, "", "2024-01-01", "08:00", 0, ""},
    {"weekday numbers out of range", WEEK, "2024-01-31 08:00:00", "", 0, "8;9;99999999999", "2024-01-01", "08:00", 0,
     ""},
    {"hour out of range", EVERY, "2024-01-31 08:00:00", "", 0, "", "2024-01-01", "24:00", 0, ""},
    {"hour with trailing text", EVERY, "2024-01-31 08:00:00", "", 0, "", "2024-01-01", "08:00pm", 0, ""},
    {"empty hour", EVERY, "2024-01-31 08:00:00", "", 0, "", "2024-01-01", "", 0, ""},
    {"start day that does not exist", EVERY, "2024-01-31 08:00:00", "", 0, "", "2023-02-29", "08:00", 0, ""},
    {"empty start", EVERY, "2024-01-31 08:00:00", "", 0, "", "", "08:00", 0, ""},
};

TEST_F(JobTimer, OccurrenceTable) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        s_tNow = at(c.now);
        // `next` starts at -1, which formats as a time in 1969 under UTC. A calculation that
        // forgot to write it would therefore match neither an expected time nor the empty text.
        time_t last = c.last[0] ? at(c.last) : 0, next = -1;
        int due = 0;
        switch (c.kind) {
            case EVERY: due = calculate_exec_time_every(last, c.start, c.hour, next); break;
            case DAYS: due = calculate_exec_time_days(last, c.days, c.start, c.hour, next); break;
            case WEEK: due = calculate_exec_time_week(last, c.weekdays, c.start, c.hour, next); break;
        }
        EXPECT_EQ(c.due, due);
        EXPECT_EQ(std::string(c.next), text_of(next));
    }
}

TEST_F(JobTimer, NullTextsAreNoOccurrence) {
    // With readable texts a run would be due at exactly this time, so each 0 below is owed to the
    // null argument. Setting `next` to 1 before each call shows that the call itself clears it.
    s_tNow = at("2024-01-31 08:00:00");
    time_t last = 0, next = 1;
    EXPECT_EQ(0, calculate_exec_time_every(last, nullptr, "08:00", next));
    EXPECT_EQ(0, next);
    next = 1;
    EXPECT_EQ(0, calculate_exec_time_week(last, nullptr, "2024-01-01", "08:00", next));
    EXPECT_EQ(0, next);
    next = 1;
    EXPECT_EQ(0, calculate_exec_time_days(last, 1, "2024-01-01", nullptr, next));
    EXPECT_EQ(0, next);
}

// Occurrences are local times: with a zone eight hours east the 08:00 run is at 00:00 UTC.
TEST_F(JobTimer, LocalTimeOfAFixedZone) {
    // In a POSIX zone text the sign counts westward, so "CST-8" lies eight hours east of UTC.
    // tzset makes the C library take up the new value.
    setenv("TZ", "CST-8", 1);
    tzset();
    s_tNow = 1706659230;  // 2024-01-31 00:00:30 UTC
    time_t last = 0, next = 0;
    EXPECT_EQ(1, calculate_exec_time_every(last, "2024-01-01", "08:00", next));
    // The clock stands 30 seconds into the minute, and the occurrence is the start of that minute:
    // 1706659230 - 30.
    EXPECT_EQ(1706659200, next);
    EXPECT_EQ("2024-01-31 08:00:00", text_of(next));
    EXPECT_EQ(1706659200, api_parse_datetime("2024-01-31 08:00:00"));
}

// A daily run keeps its wall-clock time over a change of the clock offset.
TEST_F(JobTimer, DailyRunKeepsItsHourOverSummerTime) {
    // This rule starts summer time on the last Sunday of March, which is 2024-03-31, so the night
    // between the two runs below loses an hour.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    s_tNow = at("2024-03-30 09:00:00");
    time_t last = 0, next = 0;
    EXPECT_EQ(0, calculate_exec_time_every(last, "2024-01-01", "08:00", next));
    EXPECT_EQ("2024-03-31 08:00:00", text_of(next));
    // The runs at 08:00 on the 30th and the 31st are only 23 hours apart. Adding 24 hours in
    // seconds would give 09:00 local time instead.
    EXPECT_EQ(at("2024-03-30 08:00:00") + 23 * 3600, next);
}

// Uses no fixture, because the text functions do not read the calculation clock.
TEST(TimeText, ParseAndFormat) {
    EXPECT_EQ(1706688000, api_parse_datetime("2024-01-31 08:00:00"));
    EXPECT_EQ(1706688000, api_parse_datetime("2024-01-31 08:00"));
    EXPECT_EQ(1706688000, api_parse_datetime("2024-01-31T08:00"));
    // Each text breaks one rule: nothing at all, no time, month 13, text after the seconds, two
    // separators, text before the year, day 32, and a year before 1970.
    const char *bad[] = {"", "2024-01-31", "2024-13-01 08:00", "2024-01-31 08:00:00x", "2024-01-31  08:00",
                         "x2024-01-31 08:00", "2024-01-32 08:00", "1969-12-31 23:00"};
    for (const char *b : bad) EXPECT_EQ(0, api_parse_datetime(b)) << b;
    EXPECT_EQ(0, api_parse_datetime(nullptr));

    // Twenty bytes are an exact fit for 19 characters and the terminating zero.
    char buf[20];
    EXPECT_EQ(19, api_get_time_str(1706688000, buf, sizeof buf));
    EXPECT_STREQ("2024-01-31 08:00:00", buf);
    // One byte less must fail. The "x" placed there beforehand shows that the buffer is emptied
    // and not just left alone.
    char small[19] = "x";
    EXPECT_EQ(-1, api_get_time_str(1706688000, small, sizeof small));
    EXPECT_STREQ("", small);
    EXPECT_EQ(-1, api_get_time_str(0, nullptr, 64));
}

}  // namespace
