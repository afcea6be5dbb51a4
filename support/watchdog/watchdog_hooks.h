// Replaceable process services of libwatchdog. Production leaves every member null (the
// real calls are used); the tests point them at recorders so that no command, kill or
// reboot ever runs and no pause really waits. Not exported from the library.
#ifndef QX_WATCHDOG_HOOKS_H
#define QX_WATCHDOG_HOOKS_H

#include <stdint.h>
#include <stdio.h>

struct WD_HOOKS_ST {
    int (*run_command)(const char *cmd);  // in place of running /bin/sh -c
    FILE *(*open_pipe)(const char *cmd);  // in place of popen(cmd, "r")
    int (*close_pipe)(FILE *fp);          // in place of pclose()
    void (*sleep_us)(unsigned long usec); // the library's own pauses and the CPU sample window
    uint64_t (*run_time_ms)(void);        // clock of the supervisor's failure times
};

extern WD_HOOKS_ST g_stWdHooks;

// The library's own pauses, commands and pipes go through these.
void wd_sleep_us(unsigned long usec);
int wd_run_command(const char *cmd);
FILE *wd_open_pipe(const char *cmd);
int wd_close_pipe(FILE *fp);
uint64_t wd_run_time_ms(void);

#endif
