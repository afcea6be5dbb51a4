/*
 * Turns start and stop commands into fixed Modbus frames and keeps a running discharge alive. A
 * start sends nothing itself: it sets m_iOpenRunning, which pauses the poll, and adds a scheduler
 * job that repeats the start frame. A stop removes the job, sends the stop frame and lets the poll
 * resume. Poll, commands and job share the send and receive records under m_mutex.
 */
#include "TAV_DevDischarge.h"

#include <stdio.h>
#include <string.h>

#include "baseutil.h"
#include "devpoint.h"
#include "mdbif.h"
#include "proto_common.h"
#include "qx_log.h"
#include "scheduler.h"

#define DISCHARGE_LOG_MODULE "TAV_DevDischarge"
#define DEBUG_DISCHARGECONTROL_KEY "debug:dischargecontrol"

namespace {

// Write registers 0 and 1 of slave 1 (function 0x10); the CRC is Modbus', low byte first.
const uint8_t kStartFrame[DISCHARGE_FRAME_LEN] = {0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04,
                                                  0x00, 0x04, 0x00, 0x3C, 0xB2, 0x7F};  // 4, 60
const uint8_t kStopFrame[DISCHARGE_FRAME_LEN] = {0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04,
                                                 0x00, 0x04, 0x00, 0x0A, 0x32, 0x69};  // 4, 10

}  // namespace

TAV_DevDischarge::TAV_DevDischarge() : m_iJobId(0), m_iOpenRunning(0), m_recFailNum(0) {
    m_iQueryFailCount = 0;  // the word before m_iConfFlag
    m_iConfFlag = 0;
    LOG_INFO(" ");
}

// The job holds a bare pointer to this object, so it has to be gone before the object is.
TAV_DevDischarge::~TAV_DevDischarge() {
    scheduler_removeJob(m_iJobId);
    LOG_INFO(" ");
}

bool TAV_DevDischarge::debugOn() const {
    char key[64];
    snprintf(key, sizeof key, "debug:%d.%d", m_iDevType, m_iDevIndex);
    return mdbif_get_int(key) == 1;
}

int TAV_DevDischarge::get_control_open_cmd() {
    memcpy(m_pstSendMsg->ucSendData, kStartFrame, sizeof kStartFrame);
    m_pstSendMsg->sExpectLen = DISCHARGE_GOOD_REPLY_LEN;
    return DISCHARGE_FRAME_LEN;
}

int TAV_DevDischarge::get_control_close_cmd() {
    memcpy(m_pstSendMsg->ucSendData, kStopFrame, sizeof kStopFrame);
    m_pstSendMsg->sExpectLen = DISCHARGE_GOOD_REPLY_LEN;
    return DISCHARGE_FRAME_LEN;
}

int TAV_DevDischarge::run() {
    uint64_t now = api_get_monotonic_time_ms();
    if (!pollIsDue(now))
        return 0;
    bool debug = debugOn();
    if (debug)
        LOG_DEBUG(" ");
    if (pollInitOrRelease())
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int result = 0;
    // A queued stop has to get through before the pause check below, or it could not end a running
    // discharge.
    if (pollPrepareLocked(now, &result))
        return result;
    // While the keep-alive job runs the poll stays due and sends nothing.
    if (m_iOpenRunning == 1)
        return 0;
    result = pollQueryLocked(now);
    if (debug)
        LOG_DEBUG("[%d.%d] %d", m_iDevType, m_iDevIndex, result);
    return result;
}

int TAV_DevDischarge::reset(DEVICE_CONFIG_ST *conf) {
    TAV_DeviceCommon::reset(conf);
    // A reset that leaves the connector as it was does not touch a running discharge; a new
    // connector ends it without a stop frame.
    if (m_iConnectorReset == 1) {
        m_iOpenRunning = 0;
        scheduler_removeJob(m_iJobId);
    }
    return 0;
}

int TAV_DevDischarge::msgControlHandle(DEVICE_MSG_ST *msg) {
    if (!msg)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    LOG_INFO("pMsg->uiCmdID:%d", (int)msg->uiCmdID);
    int32_t link = 0;
    devpoint_get_int(m_iDevType, m_iDevIndex, DATAP_COMM_STATUS, &link);
    // Any non-zero status marks the tester, whatever the command id, and the command is still
    // carried out.
    if (link != 0)
        devpoint_set_int(m_iDevType, m_iDevIndex, DATAP_DISCHARGE_STATUS, DISCHARGE_STATE_LINK_DOWN);
    if (msg->uiCmdID == DISCHARGE_CMD_START)
        control_open_normal();
    else if (msg->uiCmdID == DISCHARGE_CMD_STOP)
        control_colse_normal();
    return 0;
}

// Removing the old job first keeps one job per object, and a second start begins a new full
// period. The first start frame goes out 2000 ms after the command.
int TAV_DevDischarge::control_open_normal() {
    scheduler_removeJob(m_iJobId);
    m_iOpenRunning = 1;
    m_iJobId = scheduler_addJob(SCHEDULER_JOB_PERIODIC, DISCHARGE_JOB_PERIOD_MS, discharge_timer_schedule_handle, this);
    return 0;
}

int TAV_DevDischarge::control_colse_normal() {
    scheduler_removeJob(m_iJobId);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The length is set for each frame because the poll shares this record: a heart-beat has 8
    // bytes, the stop frame 13.
    m_pstSendMsg->SendDataLen = get_control_close_cmd();
    memset(m_pstRecvMsg, 0, DEVICE_RECV_RECORD_CLEAR_LEN);
    exchange();
    // Cleared whatever the tester answered, so the poll resumes even after an unanswered stop.
    m_iOpenRunning = 0;
    return 0;
}

int TAV_DevDischarge::discharge_timer_schedule_handle(int jobId, void *arg) {
    (void)jobId;
    return static_cast<TAV_DevDischarge *>(arg)->keepAlive();
}

// Runs on the scheduler's thread. The records and the connector are shared with the poll;
// while the poll holds them this run is skipped (the poll's holder may be waiting in
// scheduler_removeJob for this very job).
int TAV_DevDischarge::keepAlive() {
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    m_pstSendMsg->SendDataLen = get_control_open_cmd();
    if (mdbif_get_int(DEBUG_DISCHARGECONTROL_KEY) == 1)
        proto_hex_dump(DISCHARGE_LOG_MODULE, sizeof DISCHARGE_LOG_MODULE - 1, m_pstSendMsg->ucSendData,
                       m_pstSendMsg->SendDataLen);
    memset(m_pstRecvMsg, 0, DEVICE_RECV_RECORD_CLEAR_LEN);
    int32_t link = 0;
    devpoint_get_int(m_iDevType, m_iDevIndex, DATAP_COMM_STATUS, &link);
    LOG_INFO("stDataComm.data.iVal:%d", link);
    // Without a link nothing is sent and the failure count stays as it is.
    if (link != 0)
        return 1;
    exchange();
    int len = m_pstRecvMsg->uiRecvDataLen;
    LOG_INFO("m_pstRecvMsg->uiRecvDataLen:%d m_recFailNum:%d", len, m_recFailNum);
    if (len == DISCHARGE_GOOD_REPLY_LEN) {
        m_recFailNum = 0;
        return 0;
    }
    // Three bad replies in a row are tolerated: the count goes 1, 2, 3 with result 0, then 3 + 1 >
    // 3 returns 1 and starts over. The job itself stays scheduled.
    if (m_recFailNum + 1 > DISCHARGE_MAX_BAD_REPLIES) {
        m_recFailNum = 0;
        return 1;
    }
    m_recFailNum++;
    return 0;
}

extern "C" __attribute__((visibility("default"))) TAV_DeviceCommon *createDevice(void) {
    return new TAV_DevDischarge();
}
