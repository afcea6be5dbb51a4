// The schedule service's main loop and program.
#include <unistd.h>

#include "appsvc.h"
#include "qx_log.h"
#include "schedule_pro.h"
#include "service_start.h"

namespace {

const int kNoticeIds[] = {CTRL_CMD_SCHEDULE_CONF, CTRL_CMD_USER_CONF};
const int kNoticeCount = (int)(sizeof kNoticeIds / sizeof kNoticeIds[0]);

}  // namespace

void schedule_pass(SCHEDULE_CTX_ST *ctx, void *ctrl_socket) {
    CTRL_MSG_ST msg;
    int notice = svc_ctrl_poll(ctrl_socket, kNoticeIds, kNoticeCount, SVC_CTRL_LOG_FULL, &msg) ? msg.CmdID : 0;
    if (notice == CTRL_CMD_SCHEDULE_CONF || ctx->bTasksStale) schedule_task_init(ctx);
    if (notice == CTRL_CMD_USER_CONF || ctx->bUsersStale) schedule_user_init(ctx);
    schedule_tasks(ctx);
}

void schedule_process(SCHEDULE_CTX_ST *ctx, const SVC_PROFILE_ST *profile) {
    LOG_INFO("\n");
    LOG_INFO("schedule pid = %d \n", (int)getpid());
    print_to_log(1, "schedule pid=%d, ver %s", (int)getpid(), get_software_ver());
    int wd = svc_loop_register(profile);

    // Each load may wait for the database: a stop request that came meanwhile skips what
    // is left of the preparation.
    if (svc_running()) schedule_task_init(ctx);
    if (svc_running()) schedule_user_init(ctx);
    void *ctrl = nullptr;
    if (svc_running()) {
        ctrl = svc_ctrl_open(kNoticeIds, kNoticeCount);
        if (!ctrl) LOG_ERROR("failed! ret = 0x%x", -1);
    }
    while (ctrl && svc_running()) {
        svc_loop_active(profile, wd);
        schedule_pass(ctx, ctrl);
        svc_loop_sleep_ms(profile->iLoopPassMs);
    }
    // A last try for the database writes that still wait: what is left goes with the service.
    int lost = schedule_flush_writes(ctx);
    if (lost > 0) LOG_ERROR("%d database writes lost", lost);
    schedule_release(ctx);
    svc_loop_exit(ctrl);
}

int schedule_main(int argc, char **argv) {
    const SVC_PROFILE_ST *profile = svc_profile("schedule");
    if (SVC_START(profile, argc, argv, nullptr, nullptr, nullptr) == SVC_START_DONE) {
        SCHEDULE_CTX_ST ctx(g_stScheduleIoPlatform);
        schedule_process(&ctx, profile);
    }
    return svc_stop_exit(profile);
}
