/*
 * Adds one process-wide atomic offset to the boot-time clock, so the millisecond and second
 * functions move forward together.
 */
#include "runclock.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<uint64_t> s_skipMs{0};

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
uint64_t boot_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t api_get_run_time_ms(void) { return boot_ms() + s_skipMs; }
extern "C" __attribute__((visibility("default"))) uint64_t api_get_run_time_sec(void) {
    return api_get_run_time_ms() / 1000u;
}

namespace devtest {

RunClock::RunClock() { s_skipMs = 0; }
RunClock::~RunClock() { s_skipMs = 0; }
void RunClock::advance(uint64_t ms) { s_skipMs += ms; }

}  // namespace devtest
