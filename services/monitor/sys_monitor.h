// monitor: reports every change of the unit's hardware reset input.
#ifndef QX_SYS_MONITOR_H
#define QX_SYS_MONITOR_H

#define HW_RESET_INPUT 33            // digital input of the reset button
#define HW_RESET_LEVEL_NONE (-1)     // no valid reading yet
#define HW_RESET_LOG_TEXT "HW Reset"

// One check of the reset input. `last_level` holds the last followed level
// (HW_RESET_LEVEL_NONE at start) and is updated. A change between 0 and 1 is logged,
// written to the run log and sent as notice 4001; returns 1 then, else 0.
int check_hw_reset(int *last_level);

#endif
