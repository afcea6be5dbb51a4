/*
 * Turns colour requests for the status light into control commands for the base class.
 * msgControlHandle files a request either in a queue or in a single priority slot; the periodic
 * job picks the newest queued or the idle colour, while a thread works off the slot. Both paths
 * end in iomm_send_cmd_set_color, which builds the command and passes it to the base under m_lock.
 * The request bookkeeping they share is kept under m_cmdLock. init starts the job and the thread
 * last, and stopWork has to end them before the base's connector or decoder goes away.
 */
#include "TAV_DevIoPanel.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

#include "acl_glue.h"
#include "devstore.h"
#include "devhost_api.h"
#include "mdbif.h"
#include "qx_log.h"
#include "scheduler.h"

namespace {

const char kModuleName[] = "TAV_DevIoPanel";

// The setting is read anew on each call, so debug output can be switched while the module runs.
bool debug_on() { return mdbif_get_int("db.device_iomm") == 1; }

// The light's colour command as the device data store defines it.
enum { IOMM_CMD_TYPE_COLOUR = 17, IOMM_PARAM_RED = 17, IOMM_PARAM_GREEN = 18, IOMM_PARAM_BLUE = 19 };

int param_id_of_type(int devType, int devIndex, int paramType) {
    TAV_DEV_CMD_PARAM_ST param;
    memset(&param, 0, sizeof param);
    mdb_dev_get_cmd_param_by_type(devType, devIndex, paramType, &param);
    return (int)param.ParamId;
}

void iomm_lookup_colour_command(int devType, int devIndex, int *cmdId, int *paramR, int *paramG, int *paramB) {
    int id = 0;
    mdb_dev_get_cmdId_by_type(devType, devIndex, IOMM_CMD_TYPE_COLOUR, &id);
    *cmdId = id;
    *paramR = param_id_of_type(devType, devIndex, IOMM_PARAM_RED);
    *paramG = param_id_of_type(devType, devIndex, IOMM_PARAM_GREEN);
    *paramB = param_id_of_type(devType, devIndex, IOMM_PARAM_BLUE);
}

void iomm_command_name(int devType, int devIndex, int cmdId, char *buf, size_t size) {
    if (!buf || size == 0)
        return;
    buf[0] = '\0';
    TAV_DEV_CMD_ST cmd;
    memset(&cmd, 0, sizeof cmd);
    if (mdb_dev_get_cmd_info(devType, devIndex, (uint32_t)cmdId, &cmd) != MDB_DEV_OK)
        return;
    // Name may fill its array without a terminator, hence the bounded length. With size 8 a
    // ten-letter name keeps 7 letters and buf[7] ends it.
    size_t n = strnlen(cmd.Name, sizeof cmd.Name);
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, cmd.Name, n);
    buf[n] = '\0';
}

// The colour of a request from the configuration's set that its cmdFlg selects.
void colour_from_conf(IOMM_CMD_MSG_ST *req, const IOMM_LED_COLOR_CONF_ST &conf) {
    if (req->cmdFlg != 0) {
        req->R = conf.redA;
        req->G = conf.greenA;
        req->B = conf.blueA;
    } else {
        req->R = conf.redB;
        req->G = conf.greenB;
        req->B = conf.blueB;
    }
}

int count_from_conf(int cmdFlg, const IOMM_LED_COLOR_CONF_ST &conf) { return cmdFlg != 0 ? conf.countA : conf.countB; }

// Looks up the light colour configuration of (devType, devIndex, unionId); true when found.
bool lookup_conf(int devType, int devIndex, int unionId, IOMM_LED_COLOR_CONF_ST *conf) {
    // Cleared before the keys are set because the job uses the colours even when the lookup fails,
    // and then relies on finding zeros.
    memset(conf, 0, sizeof *conf);
    conf->devType = devType;
    conf->devIndex = devIndex;
    conf->unionId = unionId;
    return db_main_get_iomm_led_color_conf(conf) > 0;
}

// A hold of n seconds in milliseconds, computed wide: a count beyond what an int holds in
// milliseconds (some 24 days) is held that long.
int hold_ms(int n) {
    // 2147483 seconds give 2147483000 and still fit; 2147484 give 2147484000, above 2147483647,
    // and are cut to INT_MAX.
    int64_t ms = (int64_t)n * 1000;
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

// Union id, flag and command id are left out on purpose of the comparison: two requests that show
// the same colour on the same device need one command.
bool same_colour(const IOMM_CMD_MSG_ST &a, const IOMM_CMD_MSG_ST &b) {
    return a.devType == b.devType && a.devIndex == b.devIndex && a.R == b.R && a.G == b.G && a.B == b.B;
}

}  // namespace

TAV_DevIoPanel::TAV_DevIoPanel()
    : m_iTimerJobId(0), m_iPrioRunning(0), m_iPrioBreak(0), m_iCmdId(0), m_iParamIdR(0), m_iParamIdG(0),
      m_iParamIdB(0), m_iThreadRun(0) {
    memset(&m_stPrioCmd, 0, sizeof m_stPrioCmd);
    // Zeros stand for "nothing sent yet": they equal no colour except black on device type 0,
    // index 0.
    memset(&m_stLastCmd, 0, sizeof m_stLastCmd);
}

TAV_DevIoPanel::~TAV_DevIoPanel() {
    // The host releases first; a job or thread still running here would outlive the object.
    stopWork();
    freeQueue();
    m_jsonParam = nlohmann::json();
}

// The list owns its requests as raw blocks from acl_calloc_glue, so whatever takes one out must
// also free it with acl_free_glue.
void TAV_DevIoPanel::freeQueue() {
    std::lock_guard<std::mutex> g(m_cmdLock);
    for (IOMM_CMD_MSG_ST *req : m_cmdMsgList)
        acl_free_glue(kModuleName, __LINE__, req);
    m_cmdMsgList.clear();
}

// May be called repeatedly, also when nothing was started. Call it without m_cmdLock or m_lock
// held: the thread may need either one to reach its exit, and the join would wait forever. The
// priority slot is left as it is, so a blink or hold cut short by a new init is shown again from
// its start.
void TAV_DevIoPanel::stopWork() {
    if (m_iTimerJobId > 0)
        scheduler_removeJob(m_iTimerJobId);
    m_iTimerJobId = 0;
    {
        // Changed under the lock so that a thread between testing the flag and going to sleep
        // cannot miss the wake-up that follows.
        std::lock_guard<std::mutex> g(m_cmdLock);
        m_iThreadRun = 0;
    }
    m_cmdWake.notify_all();
    if (m_pThread.joinable())
        m_pThread.join();
}

// The scheduler takes a plain function and a pointer; init passes this as that pointer.
int TAV_DevIoPanel::timerJob(int jobId, void *arg) {
    return static_cast<TAV_DevIoPanel *>(arg)->iomm_timer_schedule_handle(jobId, nullptr);
}

int TAV_DevIoPanel::init(DEVICE_CONFIG_ST *conf, int flag) {
    (void)flag;
    // A null configuration counts as success and leaves a running job and thread untouched.
    if (!conf)
        return 0;
    // The job and the thread of an earlier init send through the connector and the decoder
    // that the base's init replaces: they end first (an exchange in progress finishes) and
    // start again once the new ones are in place.
    stopWork();
    TAV_DeviceCommon::init(conf, 0);
    m_iQueryFailCount = 0;
    m_iConfFlag = 0;
    keepParamText();
    // The ids are stored before the job and the thread start, as both read them without a lock.
    int cmdId = 0, r = 0, g = 0, b = 0;
    iomm_lookup_colour_command(m_stDevConf.devType, m_stDevConf.devIndex, &cmdId, &r, &g, &b);
    m_iCmdId = cmdId;
    m_iParamIdR = r;
    m_iParamIdG = g;
    m_iParamIdB = b;
    int job = scheduler_addJob(SCHEDULER_JOB_PERIODIC, IOMM_TIMER_PERIOD_MS, timerJob, this);
    // Anything not above 0 is kept as 0, which stopWork reads as "no job to remove".
    m_iTimerJobId = job > 0 ? job : 0;
    {
        std::lock_guard<std::mutex> lk(m_cmdLock);
        // Has to be 1 before the thread exists; a thread that finds 0 at its first check returns
        // at once.
        m_iThreadRun = 1;
    }
    m_pThread = std::thread(&TAV_DevIoPanel::iomm_priority_timer_schedule_handle, this);
    return 0;
}

int TAV_DevIoPanel::release() {
    freeQueue();
    stopWork();
    // Comes after stopWork because the thread sends through the base until it has been joined.
    TAV_DeviceCommon::release();
    return 0;
}

int TAV_DevIoPanel::reset(DEVICE_CONFIG_ST *conf) {
    int rc = TAV_DeviceCommon::reset(conf);
    // The text is taken over whatever the base returned; the job parses it on its next run.
    keepParamText();
    return rc;
}

void TAV_DevIoPanel::keepParamText() {
    // externJson may lack a terminator, so its length is bounded. The copy is made before locking
    // and only swapped in under the lock.
    std::string text(m_stDevConf.externJson, strnlen(m_stDevConf.externJson, sizeof m_stDevConf.externJson));
    std::lock_guard<std::mutex> g(m_cmdLock);
    m_strParamText.swap(text);
}

// The connector and the parser are replaced only while no colour is being sent.
int TAV_DevIoPanel::resetParser(DEVICE_CONFIG_ST *conf) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return TAV_DeviceCommon::resetParser(conf);
}

int TAV_DevIoPanel::resetConnector(DEVICE_CONFIG_ST *conf) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return TAV_DeviceCommon::resetConnector(conf);
}

int TAV_DevIoPanel::query() {
    // Held for the whole poll, so a colour from the job or the thread waits until the poll's
    // exchange has ended.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return TAV_DeviceCommon::query();
}

int TAV_DevIoPanel::msgControlHandle(DEVICE_MSG_ST *msg) {
    if (!msg)
        return -1;
    // Without a connector the message is dropped and reported as 0, before any lookup or queueing.
    if (!m_pConnector)
        return 0;
    int unionId = (int)msg->uiParam2;
    int cmdFlg = (int)msg->uiParam5;
    LOG_INFO("cdmId:%d,devType:%d,devIndex:%d,unionId:%d,cmdFlg:%d\n", (int)msg->uiCmdID, msg->usDevType,
             msg->usDevIndex, unionId, cmdFlg);
    switch (msg->uiCmdID) {
    case IOMM_CMD_QUEUE:
    case IOMM_CMD_BLINK:
    case IOMM_CMD_HOLD: {
        // With 0 every queued request of this union goes first, so a repeated union moves to the
        // newest place: 1, 2 and then 1 again leaves 2, 1. This happens before the lookup, so a
        // request that is then rejected with -1 has removed the earlier ones too.
        iomm_del_deque_handle(unionId, 0);
        IOMM_LED_COLOR_CONF_ST conf;
        if (!lookup_conf(msg->usDevType, msg->usDevIndex, unionId, &conf))
            return -1;
        // Allocated before m_cmdLock is taken. A queue request passes to the list; a blink or hold
        // is copied into the slot and its block freed below.
        IOMM_CMD_MSG_ST *req =
            static_cast<IOMM_CMD_MSG_ST *>(acl_calloc_glue(kModuleName, __LINE__, 1, sizeof(IOMM_CMD_MSG_ST)));
        if (!req)
            return -1;
        req->union_id = unionId;
        req->cmdFlg = cmdFlg;
        req->devType = msg->usDevType;
        req->devIndex = msg->usDevIndex;
        req->cmdId = (int32_t)msg->uiCmdID;
        colour_from_conf(req, conf);
        std::unique_lock<std::mutex> lk(m_cmdLock);
        if (msg->uiCmdID == IOMM_CMD_QUEUE) {
            // New requests join at the back, so the front is the oldest: after unions 1 to 51 the
            // queue holds 2 to 51.
            if (m_cmdMsgList.size() >= IOMM_QUEUE_MAX) {
                acl_free_glue(kModuleName, __LINE__, m_cmdMsgList.front());
                m_cmdMsgList.pop_front();
            }
            m_cmdMsgList.push_back(req);
            return 0;
        }
        // There is one slot and no waiting line: while it is occupied a further blink or hold is
        // dropped, and the sender still gets 0.
        if (m_iPrioRunning != 1) {
            m_stPrioCmd = *req;
            m_iPrioBreak = 0;
            m_iPrioRunning = 1;
        }
        // Unlocked before the wake-up so that the thread does not wake only to wait for this lock.
        lk.unlock();
        acl_free_glue(kModuleName, __LINE__, req);
        m_cmdWake.notify_all();
        return 0;
    }
    case IOMM_CMD_DEL_OLDEST:
    case IOMM_CMD_DEL_ALL:
        iomm_del_deque_handle(unionId, (int)msg->uiCmdID);
        return 0;
    default: {
        // The request record is shared with the colours sent from the job and the thread.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        TAV_DeviceCommon::msgControlHandle(msg);
        return 0;
    }
    }
}

// IOMM_CMD_DEL_OLDEST ends at the first match from the front; any other value removes all matches.
// From unions 3, 4, 3, 3, deleting the oldest 3 leaves 4, 3, 3, and deleting all leaves 4.
void TAV_DevIoPanel::iomm_del_deque_handle(int unionId, int cmdId) {
    bool dbg = debug_on();
    std::lock_guard<std::mutex> g(m_cmdLock);
    // The callers here pass 0 or a delete command, so a matching slot is given up along with the
    // queue entries. A running blink reads m_iPrioBreak before each flash, so a flash already
    // begun is completed.
    if (m_iPrioRunning == 1 && m_stPrioCmd.union_id == unionId && cmdId != IOMM_CMD_BLINK && cmdId != IOMM_CMD_HOLD) {
        m_iPrioBreak = 1;
        m_iPrioRunning = 0;
    }
    for (auto it = m_cmdMsgList.begin(); it != m_cmdMsgList.end();) {
        IOMM_CMD_MSG_ST *req = *it;
        if (dbg)
            LOG_DEBUG("piommCmdMsg->union_id:%d,unionId:%d: deque.size():%d\n", req->union_id, unionId,
                      (int)m_cmdMsgList.size());
        if (req->union_id != unionId) {
            ++it;
            continue;
        }
        acl_free_glue(kModuleName, __LINE__, req);
        // erase returns the following entry, which is why the loop header does not advance.
        it = m_cmdMsgList.erase(it);
        if (cmdId == IOMM_CMD_DEL_OLDEST)
            break;
    }
}

// The idle colour of the parameter text; false when the text gives none this time.
bool TAV_DevIoPanel::idleColour(IOMM_CMD_MSG_ST *candidate) {
    ST_BAR_STATUS_PARAM bar;
    memset(&bar, 0, sizeof bar);
    get_home_cgi_bar_status_data(&bar, 1);
    bool visit = bar.iVisitMode != 0;
    std::string text;
    {
        std::lock_guard<std::mutex> g(m_cmdLock);
        // Copied so that the parsing below runs without holding up the message handler.
        text = m_strParamText;
    }
    // Parsed without exceptions: invalid text gives a discarded value, which is not an object and
    // ends at the next check. Parsing on each run lets a new text or a changed visit mode show at
    // the next one.
    m_jsonParam = nlohmann::json::parse(text, nullptr, false);
    if (!m_jsonParam.is_object())
        return false;
    auto param = m_jsonParam.find("dev_param");
    if (param == m_jsonParam.end() || !param->is_object())
        return false;
    auto colour = param->find(visit ? "visitMode_color" : "generalMode_color");
    if (colour == param->end() || !colour->is_string())
        return false;
    // The limit includes a "0x" prefix, so at most 29 digits follow it. A longer text loses its
    // last digits, not its first.
    std::string hex = colour->get<std::string>().substr(0, IOMM_COLOUR_TEXT_MAX);
    int v = iomm_hex2dec(hex.c_str());
    memset(candidate, 0, sizeof *candidate);
    candidate->devType = m_iDevType;
    candidate->devIndex = m_iDevIndex;
    // "0x12AB7f" gives red 18, green 171 and blue 127; bits above the low 24 are dropped.
    candidate->R = (v >> 16) & 0xFF;
    candidate->G = (v >> 8) & 0xFF;
    candidate->B = v & 0xFF;
    candidate->cmdFlg = 0;
    return true;
}

int TAV_DevIoPanel::iomm_timer_schedule_handle(int jobId, void *arg) {
    (void)jobId;
    (void)arg;
    bool dbg = debug_on();
    IOMM_CMD_MSG_ST newest;
    bool queued = false;
    {
        std::lock_guard<std::mutex> g(m_cmdLock);
        // The job stays silent while the slot is occupied; otherwise it would overwrite the blink
        // or hold on the light.
        if (m_iPrioRunning == 1)
            return 0;
        if (!m_cmdMsgList.empty()) {
            queued = true;
            if (dbg)
                for (const IOMM_CMD_MSG_ST *req : m_cmdMsgList)
                    LOG_DEBUG("msg size:%d ,union_id:%d, cmd_type:%d,cmdid:%d\n", (int)m_cmdMsgList.size(),
                              req->union_id, req->cmdFlg, req->cmdId);
            // Copied by value, since the message handler may free the request as soon as the lock
            // is released.
            newest = *m_cmdMsgList.back();
        }
    }
    IOMM_CMD_MSG_ST candidate;
    memset(&candidate, 0, sizeof candidate);
    if (queued) {
        IOMM_LED_COLOR_CONF_ST conf;
        // Looked up again on each run instead of using the R, G and B stored in the request, so a
        // changed configuration shows without a new request.
        lookup_conf(newest.devType, newest.devIndex, newest.union_id, &conf);  // not found: black
        candidate.devType = newest.devType;
        candidate.devIndex = newest.devIndex;
        candidate.cmdFlg = newest.cmdFlg;
        colour_from_conf(&candidate, conf);
    } else {
        if (dbg)
            LOG_DEBUG("m_cmdMsgList is empty\n");
        if (!idleColour(&candidate))
            return 0;
    }
    if (dbg)
        LOG_DEBUG("cmdMsg:%d %d %d %d %d %d \n", candidate.devType, candidate.devIndex, candidate.R, candidate.G,
                  candidate.B, candidate.cmdFlg);
    {
        std::lock_guard<std::mutex> g(m_cmdLock);
        // An unchanged colour ends here: the first run sends it and the following ones find it in
        // m_stLastCmd. Comparing and storing share one lock because the thread clears the record.
        if (same_colour(candidate, m_stLastCmd))
            return 0;
        m_stLastCmd = candidate;
    }
    iomm_send_cmd_set_color(&candidate);
    return 0;
}

bool TAV_DevIoPanel::pause(int ms) {
    std::unique_lock<std::mutex> lk(m_cmdLock);
    // The condition tests the stop flag alone, so the wake-up for a new request does not shorten a
    // blink or hold.
    m_cmdWake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_iThreadRun == 0; });
    return m_iThreadRun != 0;
}

void TAV_DevIoPanel::iomm_priority_timer_schedule_handle() {
    for (;;) {
        IOMM_CMD_MSG_ST cmd;
        {
            std::unique_lock<std::mutex> lk(m_cmdLock);
            while (m_iPrioRunning == 0) {
                if (m_iThreadRun == 0)
                    return;
                // The slot and the stop flag are tested again after each wake-up, and at least
                // once a second without one.
                m_cmdWake.wait_for(lk, std::chrono::seconds(1));
            }
            // Stopping takes precedence over a pending request, which stays in the slot for a
            // later init.
            if (m_iThreadRun == 0)
                return;
            // The thread works on its own copy, as the slot may change while the colour is shown.
            cmd = m_stPrioCmd;
        }
        if (debug_on())
            LOG_DEBUG("iomm_priority_timer_schedule_handle\n");
        IOMM_LED_COLOR_CONF_ST conf;
        if (lookup_conf(cmd.devType, cmd.devIndex, cmd.union_id, &conf)) {
            int n = count_from_conf(cmd.cmdFlg, conf);
            // A count of 0 or less, like a missing configuration, shows nothing; the slot is still
            // cleared below.
            if (n > 0) {
                if (cmd.cmdId == IOMM_CMD_BLINK) {
                    IOMM_CMD_MSG_ST black = cmd;
                    black.R = black.G = black.B = 0;
                    // A count of 2 sends colour, black, colour, black at half-second steps, takes
                    // about two seconds and ends on black.
                    for (int i = 0; i < n; i++) {
                        {
                            std::lock_guard<std::mutex> g(m_cmdLock);
                            // The break leaves the for loop, not just the block, and the lock is
                            // released before anything is sent.
                            if (m_iPrioBreak == 1)
                                break;
                        }
                        iomm_send_cmd_set_color(&cmd);
                        if (!pause(500))
                            return;
                        iomm_send_cmd_set_color(&black);
                        if (!pause(500))
                            return;
                    }
                } else {
                    iomm_send_cmd_set_color(&cmd);
                    if (!pause(hold_ms(n)))
                        return;
                }
                std::lock_guard<std::mutex> g(m_cmdLock);
                // Forgetting the last colour makes the job send again: idle colour 9 sent before a
                // blink would otherwise count as unchanged and the light would stay black.
                memset(&m_stLastCmd, 0, sizeof m_stLastCmd);
            }
        }
        {
            std::lock_guard<std::mutex> g(m_cmdLock);
            // Cleared before the pause below, which gives the job time to bring back the queued or
            // idle colour. A request accepted meanwhile waits until the pause ends.
            m_iPrioRunning = 0;
            memset(&m_stPrioCmd, 0, sizeof m_stPrioCmd);
        }
        if (!pause(1000))
            return;
    }
}

int TAV_DevIoPanel::iomm_send_cmd_set_color(const IOMM_CMD_MSG_ST *request) {
    if (!request)
        return -1;
    // The object sorts its keys as text, so ids 900, 1000 and 95 come out as 1000, 900, 95. Ids
    // that are equal, such as three zeros, share one key and the last value, blue, remains.
    nlohmann::json values = nlohmann::json::object();
    values[std::to_string(m_iParamIdR)] = std::to_string(request->R);
    values[std::to_string(m_iParamIdG)] = std::to_string(request->G);
    values[std::to_string(m_iParamIdB)] = std::to_string(request->B);
    std::string text = values.dump();

    DEVICE_MSG_ST cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.usCtrlType = 1;
    cmd.usDevType = (uint16_t)request->devType;
    cmd.usDevIndex = (uint16_t)request->devIndex;
    cmd.uiCmdID = (uint32_t)m_iCmdId;
    cmd.uiParam1 = IOMM_SENDER_CODE;
    snprintf(cmd.ucParam3, sizeof cmd.ucParam3, "%s", text.c_str());
    iomm_command_name(request->devType, request->devIndex, m_iCmdId, cmd.ucParam4, sizeof cmd.ucParam4);
    // Written before m_lock is taken: the line shows that a command was built, not that the device
    // received it.
    LOG_INFO("cmdid:%d,ucParam3:%s\n", m_iCmdId, cmd.ucParam3);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The base's result is not passed on; -1 is returned for a null request alone.
    TAV_DeviceCommon::msgControlHandle(&cmd);
    return 0;
}

// Null, an empty text and a bare "0x" all give 0.
int TAV_DevIoPanel::iomm_hex2dec(const char *text) {
    if (!text)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    // Unsigned arithmetic: a long text wraps instead of overflowing.
    uint32_t v = 0;
    for (const char *p = text; *p; p++) {
        int c = (unsigned char)*p;
        // Capitals take the last branch: 'A' is 65, so 65 - 55 is 10, and 'F' gives 15.
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else
            digit = c - 55;
        // Each character shifts the value by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        v = v * 16u + (uint32_t)digit;
    }
    return (int)v;
}

// C linkage and default visibility keep the plain name findable in the loaded module. The caller
// owns the object and can delete it through the base pointer, whose destructor is virtual.
extern "C" __attribute__((visibility("default"))) TAV_DeviceCommon *createDevice(void) {
    return new TAV_DevIoPanel();
}
