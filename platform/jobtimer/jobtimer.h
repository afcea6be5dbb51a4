// Stand-in for the platform's scheduler library libjobtimer: the time calculations of
// recurring tasks. (The job functions of the library are added beside these in their
// own source file when a caller needs them.)
//
// Texts the calculations read:
//   start    "YYYY-MM-DD", optionally followed by a time that is ignored: the first day
//            on which the task may run.
//   hour     "HH:MM" or "HH:MM:SS" (seconds ignored): the time of day of every run.
//   weekdays day numbers separated by anything that is not a digit; 1 = Monday ...
//            6 = Saturday, 0 and 7 = Sunday; other numbers are ignored.
// Occurrences are in local time and have minute resolution: an occurrence is due while
// the current time lies within its minute. Each function returns 1 when an occurrence
// is due now and differs from `last`; `next` then holds that occurrence. Otherwise it
// returns 0 and `next` holds the next occurrence still to come (0 = none, also for a
// text that cannot be read). `last` is only read.
#ifndef QX_JOBTIMER_H
#define QX_JOBTIMER_H

#include <time.h>

#define JOBTIMER_API __attribute__((visibility("default")))

extern "C" {

// Every day at `hour`, from the start day on.
JOBTIMER_API int calculate_exec_time_every(time_t &last, const char *start, const char *hour, time_t &next);
// Every `days` days at `hour`: the start day, then every `days`-th day after it
// (`days` below 1: never).
JOBTIMER_API int calculate_exec_time_days(time_t &last, int days, const char *start, const char *hour, time_t &next);
// On the listed weekdays at `hour`, from the start day on.
JOBTIMER_API int calculate_exec_time_week(time_t &last, const char *weekdays, const char *start, const char *hour,
                                          time_t &next);

// The clock of the calculations (default: time()). For tests; null restores the default.
typedef time_t (*JOBTIMER_CLOCK_FN)(void);
JOBTIMER_API void jobtimer_set_clock(JOBTIMER_CLOCK_FN fn);
JOBTIMER_API time_t jobtimer_now(void);

// ---- time texts of the base library (libbaseutil); kept here until they move there ----
// Local time of "YYYY-MM-DD HH:MM[:SS]"; 0 when the text is not such a time.
JOBTIMER_API time_t api_parse_datetime(const char *text);
// Writes `t` as local "YYYY-MM-DD HH:MM:SS" (the form api_parse_datetime reads) into
// `buf`; returns the length, or -1 (buf empty when size > 0) for a bad argument.
JOBTIMER_API int api_get_time_str(time_t t, char *buf, int size);

}

#endif
