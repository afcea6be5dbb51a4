// Time calculations of recurring tasks, on calendar days so that month ends, leap years
// and changes of the clock offset fall out of the calendar rather than out of seconds.
#include "jobtimer.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace {

// Null stands for the system clock. The pointer is atomic, so it can be exchanged while another
// thread is calculating.
std::atomic<JOBTIMER_CLOCK_FN> s_pfnClock{nullptr};

struct CIVIL_DATE_ST {
    int iYear, iMonth, iDay;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int y, int m, int d) {
    // Years are counted from 1 March, which puts the leap day at the end of the year, so January
    // and February belong to the year before. For 2024-03-01, era is 5, yoe 24, doy 0 and doe 24 *
    // 365 + 6 = 8766, and the result is 5 * 146097 + 8766 - 719468 = 19783.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same March-based year. The last line adds 1 to the year
// for January and February to return to the ordinary calendar.
CIVIL_DATE_ST civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = (int)(doy - (153 * mp + 2) / 5 + 1);
    const int m = (int)(mp < 10 ? mp + 3 : mp - 9);
    return {(int)(yoe + era * 400 + (m <= 2)), m, d};
}

// 0 = Sunday ... 6 = Saturday.
int weekday_of(int64_t days) { return (int)(((days + 4) % 7 + 7) % 7); }

// `m` must be 1 to 12, as it indexes the table. parse_date checks the month before it calls this.
int days_in_month(int y, int m) {
    static const int s_aiDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : s_aiDays[m - 1];
}

// Reads 1 to `max` digits; advances *p. -1 when there is none.
int read_number(const char **p, int max) {
    int v = 0, n = 0;
    // The digit limit also keeps `v` from overflowing. A digit beyond it stays unread, so the
    // caller's check of the next character rejects it: "123" read with a limit of 2 leaves "3".
    while (n < max && **p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        ++*p;
        ++n;
    }
    return n > 0 ? v : -1;
}

// "YYYY-MM-DD"; *p is left after the day.
bool parse_date(const char **p, CIVIL_DATE_ST *out) {
    int y = read_number(p, 4);
    if (y < 1970 || **p != '-') return false;
    ++*p;
    int m = read_number(p, 2);
    if (m < 1 || m > 12 || **p != '-') return false;
    ++*p;
    int d = read_number(p, 2);
    if (d < 1 || d > days_in_month(y, m)) return false;
    *out = {y, m, d};
    return true;
}

// "HH:MM" or "HH:MM:SS", nothing after it.
bool parse_hour(const char *p, int *hour, int *minute, int *second) {
    // Single digits are accepted, so "8:5" is 08:05. The outputs are written only after the whole
    // text has passed.
    int h = read_number(&p, 2);
    if (h < 0 || h > 23 || *p != ':') return false;
    ++p;
    int m = read_number(&p, 2);
    if (m < 0 || m > 59) return false;
    int s = 0;
    if (*p == ':') {
        ++p;
        s = read_number(&p, 2);
        if (s < 0 || s > 59) return false;
    }
    if (*p != '\0') return false;
    *hour = h;
    *minute = m;
    *second = s;
    return true;
}

bool parse_start_day(const char *text, int64_t *day) {
    if (!text) return false;
    CIVIL_DATE_ST d;
    if (!parse_date(&text, &d)) return false;
    // The date must end here or be followed by a space or 'T'. What comes after that is not
    // examined.
    if (*text != '\0' && *text != ' ' && *text != 'T') return false;
    *day = days_from_civil(d.iYear, d.iMonth, d.iDay);
    return true;
}

time_t local_time_of(int64_t day, int hour, int minute, int second) {
    CIVIL_DATE_ST d = civil_from_days(day);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = d.iYear - 1900;
    tm.tm_mon = d.iMonth - 1;
    tm.tm_mday = d.iDay;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether summer time applies on that day, so the wall-clock hour stays
    // the same across an offset change. A failed conversion becomes 0, which first_occurrence
    // skips.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    return t == (time_t)-1 ? 0 : t;
}

int64_t local_day_of(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return 0;
    return days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// One kind of recurrence: every `step` days from `start`, on the days of `weekmask`
// (bit n = weekday n) when that is not 0.
struct RECURRENCE_ST {
    int64_t llStartDay;
    int64_t llStep;
    unsigned uiWeekMask;
    int iHour, iMinute;
};

// First occurrence at or after `from`; 0 when there is none.
time_t first_occurrence(const RECURRENCE_ST &r, time_t from) {
    // Start the search a day early: a local day may begin before `from`'s day does
    // when the clock offset changes.
    int64_t day = local_day_of(from) - 1;
    if (day < r.llStartDay) day = r.llStartDay;
    if (r.llStep > 1) {
        // Rounds up to the next day of the pattern. With start 2024-01-31, step 30 and a search
        // from 2024-02-29, 29 days have passed, k = (29 + 29) / 30 = 1, and the day is 2024-03-01.
        int64_t k = (day - r.llStartDay + r.llStep - 1) / r.llStep;
        day = r.llStartDay + k * r.llStep;
    }
    // A weekday mask is combined with step 1 only, so any listed weekday turns up within seven
    // tries. The rest of the 16 cover the early start and days whose time lies before `from`.
    for (int i = 0; i < 16; ++i, day += r.llStep) {
        if (r.uiWeekMask && !(r.uiWeekMask & (1u << weekday_of(day)))) continue;
        time_t t = local_time_of(day, r.iHour, r.iMinute, 0);
        if (t != 0 && t >= from) return t;
    }
    return 0;
}

int due_check(const RECURRENCE_ST &r, time_t &last, time_t &next) {
    time_t now = jobtimer_now();
    // Rounds down to the full minute, so 08:00:45 becomes 08:00:00. The double remainder does the
    // same for times before 1970.
    time_t minute = now - ((now % 60) + 60) % 60;
    time_t t = first_occurrence(r, minute);
    if (t == minute && t != last) {
        next = t;
        return 1;
    }
    // If this minute's run is already recorded in `last`, the search resumes one minute later.
    // Otherwise `next` would name the run that has just been done.
    next = t == minute ? first_occurrence(r, minute + 60) : t;
    return 0;
}

bool make_recurrence(const char *start, const char *hour, int64_t step, unsigned mask, RECURRENCE_ST *r) {
    int h, m, s;
    // parse_hour does not accept null, so `hour` is tested first, while parse_start_day tests its
    // own text. The seconds are checked and then dropped. On failure `r` may be partly filled and
    // must not be used.
    if (step < 1 || !hour || !parse_start_day(start, &r->llStartDay) || !parse_hour(hour, &h, &m, &s)) return false;
    r->llStep = step;
    r->uiWeekMask = mask;
    r->iHour = h;
    r->iMinute = m;
    return true;
}

unsigned weekday_mask(const char *list) {
    unsigned mask = 0;
    if (!list) return 0;
    for (const char *p = list; *p;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        int v = 0;
        bool big = false;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Growth stops once `v` exceeds 100, which prevents overflow, but the remaining digits
            // are still consumed so that they are not read as another number.
            if (v > 100) big = true;
            else v = v * 10 + (*p - '0');
        }
        // The remainder maps 7 to bit 0, the same Sunday as 0. "1,3,5" gives bits 1, 3 and 5,
        // which is 0x2A.
        if (!big && v >= 0 && v <= 7) mask |= 1u << (v % 7);
    }
    return mask;
}

}  // namespace

extern "C" {

void jobtimer_set_clock(JOBTIMER_CLOCK_FN fn) { s_pfnClock.store(fn); }

time_t jobtimer_now(void) {
    JOBTIMER_CLOCK_FN fn = s_pfnClock.load();
    return fn ? fn() : time(nullptr);
}

int calculate_exec_time_every(time_t &last, const char *start, const char *hour, time_t &next) {
    RECURRENCE_ST r;
    // Cleared before parsing, so an unreadable text leaves 0, meaning no occurrence.
    next = 0;
    if (!make_recurrence(start, hour, 1, 0, &r)) return 0;
    return due_check(r, last, next);
}

int calculate_exec_time_days(time_t &last, int days, const char *start, const char *hour, time_t &next) {
    RECURRENCE_ST r;
    next = 0;
    if (!make_recurrence(start, hour, days, 0, &r)) return 0;
    return due_check(r, last, next);
}

int calculate_exec_time_week(time_t &last, const char *weekdays, const char *start, const char *hour, time_t &next) {
    RECURRENCE_ST r;
    next = 0;
    unsigned mask = weekday_mask(weekdays);
    // An empty mask has to be refused here, because first_occurrence takes a zero mask as no
    // weekday limit and would run the task daily.
    if (mask == 0 || !make_recurrence(start, hour, 1, mask, &r)) return 0;
    return due_check(r, last, next);
}

time_t api_parse_datetime(const char *text) {
    if (!text) return 0;
    const char *p = text;
    CIVIL_DATE_ST d;
    if (!parse_date(&p, &d) || (*p != ' ' && *p != 'T')) return 0;
    int h, m, s;
    // Exactly one separator is skipped. A second space reaches parse_hour as a non-digit and makes
    // the text invalid.
    if (!parse_hour(p + 1, &h, &m, &s)) return 0;
    return local_time_of(days_from_civil(d.iYear, d.iMonth, d.iDay), h, m, s);
}

int api_get_time_str(time_t t, char *buf, int size) {
    if (!buf || size <= 0) return -1;
    buf[0] = '\0';
    struct tm tm;
    if (!localtime_r(&t, &tm)) return -1;
    int n = snprintf(buf, (size_t)size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
    // snprintf returns the length it needed, so n >= size means the text was cut. The 19
    // characters need a buffer of at least 20, and a shorter one is emptied instead of holding
    // part of a time.
    if (n < 0 || n >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

}  // extern "C"
