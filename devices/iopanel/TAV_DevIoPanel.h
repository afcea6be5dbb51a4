// Device module of the I/O manager module's RGB status light. The light shows, from the
// highest priority down: a blink or hold request (shown by the priority thread), the newest
// queued colour request, or the idle colour of the device's parameter text. A 1 s scheduler
// job sends the colour when it changes.
#ifndef QX_TAV_DEVIOPANEL_H
#define QX_TAV_DEVIOPANEL_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "TAV_DeviceCommon.h"

// One colour request.
typedef struct IOMM_CMD_MSG_ST {
    int32_t union_id;
    int32_t cmdFlg;    // not 0: colour set A of the configuration, 0: set B
    int32_t devType;   // the light's device
    int32_t devIndex;
    int32_t cmdId;     // IOMM_CMD_QUEUE, IOMM_CMD_BLINK or IOMM_CMD_HOLD
    int32_t R;
    int32_t G;
    int32_t B;
} IOMM_CMD_MSG_ST;

static_assert(sizeof(IOMM_CMD_MSG_ST) == 32, "IOMM_CMD_MSG_ST size");

// Control commands of the light.
enum {
    IOMM_CMD_QUEUE = 30000,       // queue a colour until it is deleted
    IOMM_CMD_BLINK = 30001,       // blink count times
    IOMM_CMD_DEL_OLDEST = 30002,  // delete the oldest queued request of a union id
    IOMM_CMD_HOLD = 30003,        // hold the colour count seconds
    IOMM_CMD_DEL_ALL = 30010      // delete every queued request of a union id
};

enum {
    IOMM_QUEUE_MAX = 50,
    IOMM_TIMER_PERIOD_MS = 1000,
    IOMM_SENDER_CODE = 6,        // uiParam1 of the commands the module builds
    IOMM_COLOUR_TEXT_MAX = 31    // characters of an idle colour text that are used
};

class TAV_DevIoPanel : public TAV_DeviceCommon {
public:
    TAV_DevIoPanel();
    ~TAV_DevIoPanel() override;

    int init(DEVICE_CONFIG_ST *conf, int flag) override;
    int release() override;
    int reset(DEVICE_CONFIG_ST *conf) override;
    int query() override;
    int msgControlHandle(DEVICE_MSG_ST *msg) override;
    int resetParser(DEVICE_CONFIG_ST *conf) override;
    int resetConnector(DEVICE_CONFIG_ST *conf) override;

    int iomm_send_cmd_set_color(const IOMM_CMD_MSG_ST *request);
    void iomm_del_deque_handle(int unionId, int cmdId);
    int iomm_timer_schedule_handle(int jobId, void *arg);
    void iomm_priority_timer_schedule_handle();
    static int iomm_hex2dec(const char *text);

    nlohmann::json m_jsonParam;
    std::recursive_mutex m_lock;  // the base's query and every colour sent
    std::thread m_pThread;
    int32_t m_iTimerJobId;
    std::deque<IOMM_CMD_MSG_ST *> m_cmdMsgList;
    int32_t m_iPrioRunning;
    int32_t m_iPrioBreak;
    IOMM_CMD_MSG_ST m_stPrioCmd;
    IOMM_CMD_MSG_ST m_stLastCmd;
    int32_t m_iCmdId;
    int32_t m_iParamIdR;
    int32_t m_iParamIdG;
    int32_t m_iParamIdB;
    int32_t m_iThreadRun;

private:
    static int timerJob(int jobId, void *arg);
    bool idleColour(IOMM_CMD_MSG_ST *candidate);
    void freeQueue();
    void stopWork();
    // Sleeps ms unless the thread is asked to stop; false when it is.
    bool pause(int ms);

    // Guards the queue, the blink or hold request, m_stLastCmd and m_iThreadRun; never held
    // while a colour is sent or a thread sleeps.
    std::mutex m_cmdLock;
    std::condition_variable m_cmdWake;
    // The parameter text as the job reads it (the configuration copy belongs to the host's
    // thread); guarded by m_cmdLock.
    std::string m_strParamText;
    void keepParamText();
};

#endif
