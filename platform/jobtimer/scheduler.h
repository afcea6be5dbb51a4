// Stand-in for the job runner of the platform's scheduler library libjobtimer: periodic
// jobs run one after the other on one thread of the library.
//
// A job is a callback (job id, argument) -> int, run every `periodMs` milliseconds, the
// first time one period after it was added. Its result is recorded (0 = good, anything
// else = the run failed) and does not stop the job. Jobs of one process share the runner
// thread, so a job should not block for long.
#ifndef QX_JOBTIMER_SCHEDULER_H
#define QX_JOBTIMER_SCHEDULER_H

#define SCHEDULER_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*SCHEDULER_JOB_FN)(int jobId, void *arg);

enum {
    SCHEDULER_JOB_PERIODIC = 0,  // runs every period until removed
    SCHEDULER_JOB_ONCE = 1       // runs once, one period after it was added, then goes
};

// Adds a job; returns its id (1 or more), or -1 for a missing callback, a period below 1
// or an unknown type.
SCHEDULER_API int scheduler_addJob(int type, int periodMs, SCHEDULER_JOB_FN fn, void *arg);
// Removes a job: 0 when it was there, -1 when not (0 and ids already removed are fine).
// When the job is running on the runner thread, waits until that run has ended, so the
// argument may be freed afterwards. A job may remove itself.
SCHEDULER_API int scheduler_removeJob(int jobId);

// ---- for tests ------------------------------------------------------------------------
// Manual mode (on != 0): the runner thread runs nothing and the scheduler's clock stands
// still; jobs run only through scheduler_advance, on the caller's thread. Off again: the
// clock goes on from where it stood and the thread takes over.
SCHEDULER_API void scheduler_set_manual(int on);
// Moves the scheduler's clock forward by `ms` and runs every job that is due, as often as
// it fell due within that time, in order of due time. Returns the number of runs.
SCHEDULER_API int scheduler_advance(int ms);
// Number of jobs.
SCHEDULER_API int scheduler_job_count(void);
// Period, number of runs so far and result of the last run (0 before the first) of a job;
// each pointer may be null. 0, or -1 for an unknown id.
SCHEDULER_API int scheduler_job_info(int jobId, int *periodMs, int *runs, int *lastResult);

#ifdef __cplusplus
}
#endif

#endif
