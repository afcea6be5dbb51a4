// Job runner of the scheduler stand-in: one thread per process, started with the first job.
#include "scheduler.h"

#include <stdint.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct Job {
    SCHEDULER_JOB_FN fn;
    void *arg;
    int type;
    int periodMs;
    uint64_t dueMs;       // on the scheduler's clock
    bool running;
    bool removed;         // removed while running: dropped when the run ends
    std::thread::id runner;
    int runs;
    int lastResult;
};

// Lives until the process ends: the runner thread may still use it while static objects
// are destroyed at exit.
struct Scheduler {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, Job> jobs;
    int nextId = 1;
    bool threadStarted = false;
    bool manual = false;
    int64_t offsetMs = 0;     // added to the monotonic clock by scheduler_advance
    uint64_t manualNowMs = 0; // the clock in manual mode: stands still between advances
};

Scheduler &sched() {
    static Scheduler *s = new Scheduler;
    return *s;
}

uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t now_ms(const Scheduler &s) {
    return s.manual ? s.manualNowMs : (uint64_t)((int64_t)monotonic_ms() + s.offsetMs);
}

// The job due first among those not running, or jobs.end().
std::map<int, Job>::iterator first_due(Scheduler &s) {
    auto best = s.jobs.end();
    for (auto it = s.jobs.begin(); it != s.jobs.end(); ++it) {
        if (it->second.running || it->second.removed)
            continue;
        if (best == s.jobs.end() || it->second.dueMs < best->second.dueMs)
            best = it;
    }
    return best;
}

// Runs one job with the lock released; the lock is held again on return.
void run_job(Scheduler &s, std::unique_lock<std::mutex> &held, int id, Job &job) {
    job.running = true;
    job.runner = std::this_thread::get_id();
    SCHEDULER_JOB_FN fn = job.fn;
    void *arg = job.arg;
    held.unlock();
    int result = fn(id, arg);
    held.lock();
    auto it = s.jobs.find(id);  // the map node is stable; look it up for clarity
    if (it != s.jobs.end()) {
        Job &j = it->second;
        j.running = false;
        j.runs++;
        j.lastResult = result;
        if (j.removed || j.type == SCHEDULER_JOB_ONCE)
            s.jobs.erase(it);
        else
            j.dueMs += (uint64_t)j.periodMs;
    }
    s.changed.notify_all();
}

void runner_loop() {
    Scheduler &s = sched();
    std::unique_lock<std::mutex> held(s.lock);
    for (;;) {
        if (s.manual) {
            s.changed.wait(held);
            continue;
        }
        auto it = first_due(s);
        if (it == s.jobs.end()) {
            s.changed.wait(held);
            continue;
        }
        uint64_t now = now_ms(s);
        if (it->second.dueMs > now) {
            s.changed.wait_for(held, std::chrono::milliseconds(it->second.dueMs - now));
            continue;
        }
        // A job that fell far behind (clock advanced, long run) is not run in a burst.
        if (it->second.dueMs + (uint64_t)it->second.periodMs < now)
            it->second.dueMs = now;
        run_job(s, held, it->first, it->second);
    }
}

}  // namespace

extern "C" {

int scheduler_addJob(int type, int periodMs, SCHEDULER_JOB_FN fn, void *arg) {
    if (!fn || periodMs < 1 || (type != SCHEDULER_JOB_PERIODIC && type != SCHEDULER_JOB_ONCE))
        return -1;
    Scheduler &s = sched();
    std::lock_guard<std::mutex> held(s.lock);
    int id = s.nextId++;
    if (s.nextId <= 0)
        s.nextId = 1;
    Job job{};
    job.fn = fn;
    job.arg = arg;
    job.type = type;
    job.periodMs = periodMs;
    job.dueMs = now_ms(s) + (uint64_t)periodMs;
    s.jobs[id] = job;
    if (!s.threadStarted) {
        s.threadStarted = true;
        std::thread(runner_loop).detach();
    }
    s.changed.notify_all();
    return id;
}

int scheduler_removeJob(int jobId) {
    Scheduler &s = sched();
    std::unique_lock<std::mutex> held(s.lock);
    auto it = s.jobs.find(jobId);
    if (it == s.jobs.end() || it->second.removed)
        return -1;
    if (it->second.running) {
        it->second.removed = true;
        if (it->second.runner == std::this_thread::get_id())
            return 0;  // removing itself: dropped when its run ends
        s.changed.wait(held, [&] { return s.jobs.find(jobId) == s.jobs.end(); });
        return 0;
    }
    s.jobs.erase(it);
    s.changed.notify_all();
    return 0;
}

void scheduler_set_manual(int on) {
    Scheduler &s = sched();
    std::lock_guard<std::mutex> held(s.lock);
    if (on && !s.manual)
        s.manualNowMs = now_ms(s);
    else if (!on && s.manual)
        s.offsetMs = (int64_t)s.manualNowMs - (int64_t)monotonic_ms();
    s.manual = on != 0;
    s.changed.notify_all();
}

int scheduler_advance(int ms) {
    Scheduler &s = sched();
    std::unique_lock<std::mutex> held(s.lock);
    if (ms > 0) {
        if (s.manual)
            s.manualNowMs += (uint64_t)ms;
        else
            s.offsetMs += ms;
    }
    int runs = 0;
    for (;;) {
        auto it = first_due(s);
        if (it == s.jobs.end() || it->second.dueMs > now_ms(s))
            break;
        run_job(s, held, it->first, it->second);
        runs++;
    }
    s.changed.notify_all();
    return runs;
}

int scheduler_job_count(void) {
    Scheduler &s = sched();
    std::lock_guard<std::mutex> held(s.lock);
    int n = 0;
    for (const auto &kv : s.jobs)
        if (!kv.second.removed)
            n++;
    return n;
}

int scheduler_job_info(int jobId, int *periodMs, int *runs, int *lastResult) {
    Scheduler &s = sched();
    std::lock_guard<std::mutex> held(s.lock);
    auto it = s.jobs.find(jobId);
    if (it == s.jobs.end() || it->second.removed)
        return -1;
    if (periodMs)
        *periodMs = it->second.periodMs;
    if (runs)
        *runs = it->second.runs;
    if (lastResult)
        *lastResult = it->second.lastResult;
    return 0;
}

}  // extern "C"
