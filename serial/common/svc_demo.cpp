// A minimal service on the shared start-up, for the stop and notice tests.
// SVC_DEMO_SERVICE: the profile (default "schedule"); SVC_DEMO_PASS_MS: loop pass;
// SVC_DEMO_END_LOOP=1: the loop ends by itself after its first pass, then the program
// waits up to SVC_DEMO_END_WAIT_MS (default 5 s) for a stop signal before its exit sequence.
#include <stdio.h>
#include <stdlib.h>

#include "qx_log.h"
#include "service_start.h"

int main(int argc, char **argv) {
    const char *name = getenv("SVC_DEMO_SERVICE");
    const SVC_PROFILE_ST *p = svc_profile(name ? name : "schedule");
    if (!p) return 2;
    const char *pass_env = getenv("SVC_DEMO_PASS_MS");
    int pass_ms = pass_env ? atoi(pass_env) : p->iLoopPassMs;
    bool end_loop = getenv("SVC_DEMO_END_LOOP") != nullptr;
    const char *end_wait_env = getenv("SVC_DEMO_END_WAIT_MS");
    int end_wait_ms = end_wait_env ? atoi(end_wait_env) : 5000;

    if (SVC_START(p, argc, argv, nullptr, nullptr, nullptr) != SVC_START_DONE) return svc_stop_exit(p);
    const int ids[] = {CTRL_CMD_SCHEDULE_CONF, CTRL_CMD_USER_CONF};
    void *ctrl = svc_ctrl_open(ids, 2);
    int wd = svc_loop_register(p);
    printf("loop running\n");
    fflush(stdout);
    while (ctrl && svc_running()) {
        svc_loop_active(p, wd);
        CTRL_MSG_ST msg;
        if (svc_ctrl_poll(ctrl, ids, 2, p->iCtrlLog, &msg)) LOG_INFO("reload for notice %d", msg.CmdID);
        if (end_loop) break;
        svc_loop_sleep_ms(pass_ms);
    }
    svc_loop_exit(ctrl);
    if (end_loop) {
        printf("loop ended\n");
        fflush(stdout);
        svc_loop_sleep_ms(end_wait_ms);
    }
    return svc_stop_exit(p);
}
