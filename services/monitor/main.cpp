// monitor: watches the hardware reset input once a second.
#include <unistd.h>

#include "service_start.h"
#include "sys_monitor.h"

// Returns only when the profile is missing; otherwise it loops without end, and last_level lives
// outside the loop so that each check compares with earlier readings.
int main(int argc, char **argv) {
    const SVC_PROFILE_ST *profile = svc_profile("monitor");
    if (!profile) return 1;
    SVC_START(profile, argc, argv, nullptr, nullptr, nullptr);
    int wd = svc_loop_register(profile);
    int last_level = HW_RESET_LEVEL_NONE;
    for (;;) {
        svc_loop_active(profile, wd);
        check_hw_reset(&last_level);
        usleep((useconds_t)profile->iLoopPassMs * 1000);
    }
}
