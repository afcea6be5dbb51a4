// The unit's run time (api_get_run_time_ms, api_get_run_time_sec) as a test program hands
// it to the modules it loads: the real clock plus an offset the test moves forward, so
// that minute-long waits of a module pass at once. A test program that links runclock.cpp
// defines both functions in place of libbaseutil's for the whole process.
#ifndef QX_DEVTEST_RUNCLOCK_H
#define QX_DEVTEST_RUNCLOCK_H

#include <stdint.h>

namespace devtest {

// While it lives, run time may be moved forward; it goes back to the real clock when the
// object ends (after the modules that read it).
class RunClock {
public:
    RunClock();
    ~RunClock();
    RunClock(const RunClock &) = delete;
    RunClock &operator=(const RunClock &) = delete;
    void advance(uint64_t ms);
};

}  // namespace devtest

#endif
