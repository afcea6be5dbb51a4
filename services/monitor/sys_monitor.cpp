// Hardware reset input of the unit.
#include "sys_monitor.h"

#include "appsvc.h"
#include "qx_log.h"

// Turns polled readings of the reset input into change reports, comparing each valid one with the
// level the caller keeps.
int check_hw_reset(int *last_level) {
    if (!last_level) return 0;
    SWITCH_DATA_ST di = {0, 0};
    get_di_data(&di, HW_RESET_INPUT);
    if (di.valid != 1) return 0;
    if (*last_level == HW_RESET_LEVEL_NONE) {
        *last_level = di.status;
        return 0;
    }
    // From 0, a reading of 5 matches neither side and 0 stays stored, so a later 1 still counts.
    bool change = (*last_level == 0 && di.status == 1) || (*last_level == 1 && di.status == 0);
    if (!change) return 0;
    LOG_WARN("RESET %d -> %d", *last_level, di.status);
    print_to_log(1, HW_RESET_LOG_TEXT);
    *last_level = di.status;
    msg_send_notify(NOTICE_HW_RESET, 0, 0, 0, 0, nullptr, nullptr, 0);
    return 1;
}
