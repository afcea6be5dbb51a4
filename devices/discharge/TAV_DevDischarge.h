// Device module of a battery discharge tester (Modbus RTU slave 1 on a serial line). The
// base class polls it with the heart-beat of its protocol plug-in; this class adds the
// start (333) and stop (334) commands and, while a discharge runs, a keep-alive job that
// repeats the start frame every 2 s with the poll paused.
#ifndef QX_TAV_DEVDISCHARGE_H
#define QX_TAV_DEVDISCHARGE_H

#include <stdint.h>

#include "TAV_DeviceCommon.h"

enum {
    DISCHARGE_CMD_START = 333,
    DISCHARGE_CMD_STOP = 334,
    DISCHARGE_FRAME_LEN = 13,
    DISCHARGE_GOOD_REPLY_LEN = 8,     // the Modbus answer to a register write
    DISCHARGE_JOB_PERIOD_MS = 2000,
    DISCHARGE_MAX_BAD_REPLIES = 3,
    DISCHARGE_STATE_LINK_DOWN = 8     // written to the tester state when a command finds no link
};

class TAV_DevDischarge : public TAV_DeviceCommon {
public:
    TAV_DevDischarge();
    ~TAV_DevDischarge() override;

    int run() override;
    int reset(DEVICE_CONFIG_ST *conf) override;
    int msgControlHandle(DEVICE_MSG_ST *msg) override;

    int control_open_normal();
    int control_colse_normal();
    // The keep-alive job; arg is the object.
    static int discharge_timer_schedule_handle(int jobId, void *arg);

    // Frame builders: the frame goes into the request record; the result is its length.
    int get_control_open_cmd();
    int get_control_close_cmd();

    int32_t m_iJobId;
    int32_t m_iOpenRunning;
    int32_t m_recFailNum;

private:
    int keepAlive();
    bool debugOn() const;
};

#endif
