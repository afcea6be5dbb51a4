/*
 * Implements the life of one polled device. The host calls run() again and again; each pass does
 * one thing: a pending init or release, the queued messages, or a query of the device. A query
 * goes from parser to connector and back to the parser, and the decoded values go to the data
 * store and the alarm check. reset() mostly sets flags and states that a later pass acts on.
 * m_mutex guards the poll and the configuration, while m_queLock guards just the message queue, so
 * that messages can be queued during a slow exchange.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "TAV_DeviceCommon.h"
#include "baseutil.h"
#include "devmodel_parser.h"
#include "devpoint.h"
#include "qx_log.h"
#include "scheduler.h"

// The object that stores the returned connector owns and deletes it; null is a possible result and
// leaves the device without a connector.
TAV_DevConnector *devmodel_new_connector(const DEVICE_CONFIG_ST *conf);

namespace {

// The reply record with the room the modules clear before each exchange.
struct RecvRecord {
    // Must stay the first member: the object keeps only a pointer to rec, and the destructor casts
    // it back to RecvRecord to free the whole block.
    DEVICE_MSG_RECV_ST rec;
    uint8_t ucSpare[DEVICE_RECV_RECORD_CLEAR_LEN - sizeof(DEVICE_MSG_RECV_ST)];
};
static_assert(sizeof(RecvRecord) == DEVICE_RECV_RECORD_CLEAR_LEN, "reply record room");

enum { CTRL_TYPE_CONTROL = 1, CTRL_TYPE_CONFIG = 2, CTRL_TYPE_ALARM_CONFIG = 3, CTRL_TYPE_STORE_UPDATE = 4 };

#define DEVMODEL_HIS_KEY_FMT "his:dev:%d.%d"

// strncmp stops at n, so a fixed-size field filled to its last byte without a terminator can be
// compared too.
bool conf_text_differs(const char *a, const char *b, size_t n) { return strncmp(a, b, n) != 0; }

}  // namespace

TAV_DeviceCommon::TAV_DeviceCommon()
    : m_iDevType(0), m_iDevIndex(0), m_ucCommStatus(COMM_STATUS_UNKNOWN), m_pConnector(nullptr),
      m_pstSendMsg(nullptr), m_pstRecvMsg(nullptr), m_pstModule(nullptr), m_iInited(DEVMODEL_INIT_PENDING),
      m_iParserReset(0), m_iConnectorReset(0), m_llLastPollMs(0), m_llLastRecvSec(0), m_iQueryCount(0),
      m_iQueryFailCount(0), m_iConfFlag(0), m_iHisJobId(0), m_pParser(nullptr), m_pstCallback(nullptr),
      m_iCmdNum(0), m_iAlarmNum(0) {
    // Nothing is opened here. The state starts as DEVMODEL_INIT_PENDING, so a run() without an
    // earlier init() calls init with this zeroed configuration.
    memset(&m_stDevConf, 0, sizeof m_stDevConf);
    m_stPointInfo.num = 0;
    m_stPointInfo.items = nullptr;
    m_pstSendMsg = new DEVICE_MSG_SEND_ST();
    m_pstRecvMsg = &(new RecvRecord())->rec;
}

TAV_DeviceCommon::~TAV_DeviceCommon() {
    // The job goes first because hisJob gets this object as its argument and reads the point table
    // freed below.
    scheduler_removeJob(m_iHisJobId);
    m_iHisJobId = 0;
    delete m_pConnector;
    m_pConnector = nullptr;
    delete m_pParser;
    m_pParser = nullptr;
    delete[] m_stPointInfo.items;
    delete m_pstSendMsg;
    delete reinterpret_cast<RecvRecord *>(m_pstRecvMsg);
}

// ---- host operations ------------------------------------------------------------------

int TAV_DeviceCommon::init(DEVICE_CONFIG_ST *conf, int flag) {
    (void)flag;
    if (!conf)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // run() passes the object's own configuration for a pending init, and memcpy must not be given
    // overlapping memory.
    if (conf != &m_stDevConf)
        memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
    m_iDevType = m_stDevConf.devType;
    m_iDevIndex = m_stDevConf.devIndex;
    m_iConfFlag = m_stDevConf.conf_flag != 0 ? 1 : 0;
    LOG_INFO("[%d.%d] init, enable %d, port %d, protocol %d", m_iDevType, m_iDevIndex, m_stDevConf.enable,
             m_stDevConf.comPort, m_stDevConf.protocol);
    m_iParserReset = 0;
    m_iConnectorReset = 0;
    // Zero means no poll yet, so the first query does not wait for the interval.
    m_llLastPollMs = 0;
    // The Overtime period counts from here. A device that does not answer after init therefore
    // stays undetermined until that time has passed, and is not reported lost at once.
    m_llLastRecvSec = api_get_run_time_sec();
    setCommStatus(COMM_STATUS_UNKNOWN);
    // The results of these steps are not checked: without a parser or connector the device still
    // becomes running, and its polls then return DEVMODEL_ERR_NO_PARSER or DEVMODEL_ERR_NO_SERVER.
    initConnector(&m_stDevConf);
    initParser(&m_stDevConf);
    initCmd();
    initAlarm();
    initHisData();
    // init also runs on an object that was in use before, so the old job is removed first;
    // otherwise two jobs would write the same snapshot.
    scheduler_removeJob(m_iHisJobId);
    m_iHisJobId = 0;
    registerHisDataScheduledTask();
    m_iInited = DEVMODEL_RUNNING;
    initData();
    return 0;
}

int TAV_DeviceCommon::release() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    LOG_INFO("[%d.%d] release", m_iDevType, m_iDevIndex);
    scheduler_removeJob(m_iHisJobId);
    m_iHisJobId = 0;
    releaseConnector(&m_stDevConf);
    releaseParser(&m_stDevConf);
    releaseData();
    // The configuration and any queued messages stay, so a later reset() that enables the device
    // can bring the same object back through init.
    m_iInited = DEVMODEL_RELEASED;
    return 0;
}

int TAV_DeviceCommon::reset(DEVICE_CONFIG_ST *conf) {
    if (!conf)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Switching the device on or off only stores the configuration and a pending state. The
    // connector and parser are opened or closed by a later run(), not in the caller's thread, and
    // none of the comparisons below are made.
    if (m_stDevConf.enable == 1 && conf->enable == 0) {
        memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
        m_iInited = DEVMODEL_RELEASE_PENDING;
        return 0;
    }
    if (m_stDevConf.enable == 0 && conf->enable == 1) {
        memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
        m_iInited = DEVMODEL_REINIT_PENDING;
        return 0;
    }
    m_iConfFlag = conf->conf_flag != 0 ? 1 : 0;
    // One byte longer than the field and zeroed, so a name that fills all DEVICE_NAME_LEN bytes
    // still ends in a null. The stored name is written only when it differs.
    char name[DEVICE_NAME_LEN + 1] = {0};
    devpoint_get_str(m_iDevType, m_iDevIndex, DATAP_DEV_NAME, name, sizeof name);
    if (conf_text_differs(name, conf->name, DEVICE_NAME_LEN)) {
        char newName[DEVICE_NAME_LEN + 1] = {0};
        memcpy(newName, conf->name, DEVICE_NAME_LEN);
        devpoint_set_str(m_iDevType, m_iDevIndex, DATAP_DEV_NAME, newName);
    }
    isParserReset(conf);
    m_iParserReset = 1;
    // Must come before the memcpy below: isConnectorReset compares the new configuration with the
    // old one still held in m_stDevConf.
    m_iConnectorReset = isConnectorReset(conf);
    // Kept because the copy overwrites it; the history job is registered again only when its
    // period changed, so other changes do not restart the period.
    uint8_t oldSpan = m_stDevConf.DataSaveSpan;
    memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
    resetAlarmConf();
    if (oldSpan != m_stDevConf.DataSaveSpan) {
        scheduler_removeJob(m_iHisJobId);
        m_iHisJobId = 0;
        registerHisDataScheduledTask();
    }
    return 0;
}

int TAV_DeviceCommon::setCallback(DEVICE_CALLBACK_ST *cb) {
    m_pstCallback = cb;
    return 0;
}

// The due test comes first and also holds back a pending init or release. pollInitOrRelease is
// called without the lock because init and release take it themselves; the remaining steps share
// one lock, so a reset from another thread waits until the poll is over.
int TAV_DeviceCommon::run() {
    uint64_t now = api_get_monotonic_time_ms();
    if (!pollIsDue(now))
        return 0;
    if (pollInitOrRelease())
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int result = 0;
    if (pollPrepareLocked(now, &result))
        return result;
    return pollQueryLocked(now);
}

int TAV_DeviceCommon::msgNotify(DEVICE_MSG_ST *msg) {
    if (!msg)
        return -1;
    // Takes only the queue lock, so a host thread need not wait for a poll that holds m_mutex
    // during an exchange. The message is copied, and the caller keeps its own.
    std::lock_guard<std::mutex> lock(m_queLock);
    m_queMsg.push_back(*msg);
    return 0;
}

int TAV_DeviceCommon::getDeviceInfo(DEVICE_INFO_ST *info) {
    if (!info)
        return -1;
    memset(info, 0, sizeof *info);
    info->devType = m_iDevType;
    info->devIndex = m_iDevIndex;
    info->commStatus = m_ucCommStatus;
    info->enable = m_stDevConf.enable;
    info->inited = m_iInited;
    info->queryCount = m_iQueryCount;
    info->queryFailCount = m_iQueryFailCount;
    memcpy(info->name, m_stDevConf.name, sizeof info->name);
    // A name that fills the whole field loses its last character here, so that readers always find
    // a terminator.
    info->name[sizeof info->name - 1] = '\0';
    return 0;
}

// ---- poll cycle -----------------------------------------------------------------------

bool TAV_DeviceCommon::pollIsDue(uint64_t nowMs) const {
    // A negative interval counts as 0. With a last poll at 10000 and an interval of 2000 the next
    // is due at 12000; if that poll found no server, the stored time is 70000 and the next is due
    // at 72000.
    int32_t interval = m_stDevConf.pollIntervalMs > 0 ? m_stDevConf.pollIntervalMs : 0;
    // m_llLastPollMs lies ahead of now while a poll is held back after an unreachable server.
    return !(m_llLastPollMs > 0 && nowMs < m_llLastPollMs + (uint64_t)interval);
}

bool TAV_DeviceCommon::pollInitOrRelease() {
    if (m_iInited == DEVMODEL_RELEASE_PENDING) {
        release();
        return true;
    }
    if (m_iInited == DEVMODEL_INIT_PENDING || m_iInited == DEVMODEL_REINIT_PENDING) {
        init(&m_stDevConf, 0);
        return true;
    }
    return false;
}

bool TAV_DeviceCommon::pollPrepareLocked(uint64_t nowMs, int *result) {
    *result = 0;
    if (m_stDevConf.enable == 0)
        return true;
    // Both resets are done before the messages, so a queued command already goes out through the
    // new parser and connector. The flags are cleared even if reopening fails; the next reset()
    // sets them again.
    if (m_iParserReset) {
        resetParser(&m_stDevConf);
        m_iParserReset = 0;
    }
    if (m_iConnectorReset) {
        resetConnector(&m_stDevConf);
        m_iConnectorReset = 0;
    }
    bool queued;
    {
        std::lock_guard<std::mutex> lock(m_queLock);
        queued = !m_queMsg.empty();
    }
    // Handling messages takes the place of the query in this pass and restarts the interval, so
    // the query follows one interval later at the earliest.
    if (queued) {
        msgHandle();
        m_llLastPollMs = nowMs;
        return true;
    }
    return false;
}

int TAV_DeviceCommon::pollQueryLocked(uint64_t nowMs) {
    // A module can veto the query by returning non-zero here. That value then counts as the poll's
    // result: it raises the failure count and reaches linkStatus. queryAfter runs in either case.
    int r = queryBefore();
    if (r == 0)
        r = query();
    m_iQueryCount++;
    if (r != 0)
        m_iQueryFailCount++;
    linkStatus(r);
    queryAfter();
    // nowMs is the time the pass began, so the interval runs from start to start. An unreachable
    // server moves the stored time 60000 ms ahead, and the interval is added to that.
    m_llLastPollMs = nowMs + (r == DEVMODEL_ERR_NO_SERVER ? DEVMODEL_BACKOFF_MS : 0);
    return r;
}

int TAV_DeviceCommon::queryBefore() { return 0; }

int TAV_DeviceCommon::query() {
    if (!m_pParser)
        return DEVMODEL_ERR_NO_PARSER;
    int result = 0;
    std::vector<_TAV_COMM_DATA> out;
    for (size_t qi = 0; qi < m_pParser->queryCount(); qi++) {
        int expect = 0;
        int len = m_pParser->build(qi, m_pstModule, (uint8_t)m_stDevConf.addr, m_pstSendMsg->ucSendData,
                                   (int)sizeof m_pstSendMsg->ucSendData, &expect);
        // A query for which the parser builds no request is left out and does not count as a
        // failure.
        if (len <= 0)
            continue;
        m_pstSendMsg->SendDataLen = len;
        m_pstSendMsg->sExpectLen = (int16_t)expect;
        // Clears the whole record with its spare room, so bytes of an earlier, longer reply cannot
        // be taken for part of this one.
        memset(m_pstRecvMsg, 0, DEVICE_RECV_RECORD_CLEAR_LEN);
        int rc = exchange();
        // A failed exchange ends the poll, and the remaining queries are not sent. An empty or
        // rejected reply only marks the result and goes on. The mark stays: with three queries of
        // which the second gets no bytes, the third is still stored but the poll returns
        // DEVMODEL_ERR_FAIL.
        if (rc < 0)
            return rc;
        int n = m_pstRecvMsg->uiRecvDataLen;
        if (n <= 0) {
            result = DEVMODEL_ERR_FAIL;
            continue;
        }
        rc = m_pParser->parse(qi, m_pstModule, m_pstRecvMsg->ucRecvData, n, &out);
        if (rc < 0) {
            result = rc;
            continue;
        }
        for (_TAV_COMM_DATA &rec : out) {
            // Only integers, doubles and texts with a data id are stored and judged; records of
            // other kinds are dropped, though their JSON text is still freed.
            if (rec.kind >= TAV_VALUE_INT && rec.kind <= TAV_VALUE_STRING && rec.dataId != 0) {
                tranData(&rec);
                judgeAlarm(&rec);
            }
            free(rec.jsonText);
            // The vector lives on into the next query, so a pointer left here could be freed
            // twice.
            rec.jsonText = nullptr;
        }
    }
    return result;
}

int TAV_DeviceCommon::queryAfter() { return 0; }

// ---- messages -------------------------------------------------------------------------

int TAV_DeviceCommon::msgGetSource(DEVICE_MSG_ST *msg) { return msg ? (int)msg->uiParam1 : -1; }

// Works until the queue is empty, including messages that arrive meanwhile. The lock covers only
// taking one message out, because a handler may wait for a device and msgNotify must not be
// blocked by that. The handlers' results are not passed on.
int TAV_DeviceCommon::msgHandle() {
    for (;;) {
        DEVICE_MSG_ST msg;
        {
            std::lock_guard<std::mutex> lock(m_queLock);
            if (m_queMsg.empty())
                break;
            msg = m_queMsg.front();
            m_queMsg.pop_front();
        }
        switch (msg.usCtrlType) {
        case CTRL_TYPE_CONTROL:
            setStatusWriteLog(&msg);
            msgControlHandle(&msg);
            break;
        case CTRL_TYPE_CONFIG:
            msgConfigHandle(&msg);
            break;
        case CTRL_TYPE_ALARM_CONFIG:
            msgConfigAlarmMngHandle(&msg);
            break;
        case CTRL_TYPE_STORE_UPDATE:
            msgConfigDataStoreUpdateHandle(&msg);
            break;
        default:
            LOG_WARN("[%d.%d] message type %d ignored", m_iDevType, m_iDevIndex, msg.usCtrlType);
            break;
        }
    }
    return 0;
}

int TAV_DeviceCommon::setStatusWriteLog(DEVICE_MSG_ST *msg) {
    if (!msg)
        return -1;
    LOG_INFO("[%d.%d] command %u from %u", m_iDevType, m_iDevIndex, msg->uiCmdID, msg->uiParam1);
    return 0;
}

int TAV_DeviceCommon::msgControlHandle(DEVICE_MSG_ST *msg) {
    if (!msg)
        return -1;
    if (!m_pParser)
        return DEVMODEL_ERR_NO_PARSER;
    // The control value is the command's parameter text.
    uint8_t value[DEVICE_MSG_TEXT_LEN + 1] = {0};
    // The extra zero byte ends a parameter text that fills the whole field.
    memcpy(value, msg->ucParam3, DEVICE_MSG_TEXT_LEN);
    int len = m_pParser->buildControl(value, m_pstSendMsg->ucSendData, (int)sizeof m_pstSendMsg->ucSendData);
    if (len <= 0)
        return DEVMODEL_ERR_FAIL;
    m_pstSendMsg->SendDataLen = len;
    // buildControl gives no expected reply length, unlike build for a query, so the request states
    // 0.
    m_pstSendMsg->sExpectLen = 0;
    memset(m_pstRecvMsg, 0, DEVICE_RECV_RECORD_CLEAR_LEN);
    int rc = exchange();
    if (rc < 0)
        return rc;
    // Only the length of the reply is judged here; its bytes are not given to the parser.
    rc = m_pParser->parseControl(m_pstRecvMsg->uiRecvDataLen);
    LOG_INFO("[%d.%d] command %u result %d", m_iDevType, m_iDevIndex, msg->uiCmdID, rc);
    return rc;
}

int TAV_DeviceCommon::msgConfigHandle(DEVICE_MSG_ST *msg) {
    (void)msg;
    resetAlarmConf();
    return updateDataPInfo();
}

int TAV_DeviceCommon::msgConfigAlarmMngHandle(DEVICE_MSG_ST *msg) {
    (void)msg;
    return resetAlarmConf();
}

int TAV_DeviceCommon::msgConfigDataStoreUpdateHandle(DEVICE_MSG_ST *msg) {
    (void)msg;
    return resetData();
}

// ---- link state and alarms ------------------------------------------------------------

void TAV_DeviceCommon::setCommStatus(uint8_t status) {
    // The new status is stored before the alarm check and the callback, so both find it in place.
    // init calls this even when the status is the same, so the host also hears of the undetermined
    // state. The callers hold m_mutex, and the callback therefore runs under that lock.
    m_ucCommStatus = status;
    devpoint_set_int(m_iDevType, m_iDevIndex, DATAP_COMM_STATUS, status);
    // judgeAlarm takes a data record, so the status is packed into one as if a query had delivered
    // it; alarm events can then be defined on the link state like on a measured value.
    _TAV_COMM_DATA rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.dataId = DATAP_COMM_STATUS;
    rec.kind = TAV_VALUE_INT;
    rec.iValue = status;
    judgeAlarm(&rec);
    if (m_pstCallback && m_pstCallback->onCommStatus)
        m_pstCallback->onCommStatus(m_pstCallback->ctx, m_iDevType, m_iDevIndex, status);
}

int TAV_DeviceCommon::linkStatus(int result) {
    uint64_t now = api_get_run_time_sec();
    uint8_t status = m_ucCommStatus;
    // One good poll links the device at once, but a failure counts only after Overtime seconds
    // without a good one. With Overtime 30 and the last success at 100, a failure at 129 changes
    // nothing and one at 130 gives lost. With Overtime 0 the first failure is enough.
    if (result == 0) {
        m_llLastRecvSec = now;
        status = COMM_STATUS_LINKED;
    } else if (now >= m_llLastRecvSec + (uint64_t)(m_stDevConf.Overtime > 0 ? m_stDevConf.Overtime : 0)) {
        status = COMM_STATUS_LOST;
    }
    if (status != m_ucCommStatus) {
        LOG_INFO("[%d.%d] link %d -> %d", m_iDevType, m_iDevIndex, m_ucCommStatus, status);
        setCommStatus(status);
    }
    return 0;
}

int TAV_DeviceCommon::judgeAlarm(_TAV_COMM_DATA *data) {
    if (!data)
        return -1;
    double value;
    switch (data->kind) {
    case TAV_VALUE_INT: value = data->iValue; break;
    case TAV_VALUE_DOUBLE: value = data->dValue; break;
    default: return 0;  // texts raise no alarm
    }
    // A 32-bit integer fits a double exactly, so limits are compared without rounding the value.
    return devpoint_judge_alarms(m_iDevType, m_iDevIndex, (uint32_t)data->dataId, value);
}

// ---- parser and connector -------------------------------------------------------------

int TAV_DeviceCommon::initParser(DEVICE_CONFIG_ST *conf) {
    // Makes repeated calls possible: init may run on an object that still has a parser. Device
    // type and index also choose what is opened; the configuration adds only the protocol.
    delete m_pParser;
    std::string why;
    m_pParser = DevParser::open(m_iDevType, m_iDevIndex, conf ? conf->protocol : 0, &why);
    if (!m_pParser) {
        LOG_WARN("[%d.%d] no parser: %s", m_iDevType, m_iDevIndex, why.c_str());
        return -1;
    }
    return 0;
}

int TAV_DeviceCommon::resetParser(DEVICE_CONFIG_ST *conf) {
    releaseParser(conf);
    return initParser(conf);
}

int TAV_DeviceCommon::releaseParser(DEVICE_CONFIG_ST *conf) {
    (void)conf;
    delete m_pParser;
    m_pParser = nullptr;
    return 0;
}

int TAV_DeviceCommon::initConnector(DEVICE_CONFIG_ST *conf) {
    delete m_pConnector;
    // A null connector is not fatal: exchange() then reports DEVMODEL_ERR_NO_SERVER, which also
    // brings the 60 s pause between polls.
    m_pConnector = devmodel_new_connector(conf ? conf : &m_stDevConf);
    return m_pConnector ? 0 : -1;
}

int TAV_DeviceCommon::resetConnector(DEVICE_CONFIG_ST *conf) {
    releaseConnector(conf);
    return initConnector(conf ? conf : &m_stDevConf);
}

int TAV_DeviceCommon::releaseConnector(DEVICE_CONFIG_ST *conf) {
    (void)conf;
    delete m_pConnector;
    m_pConnector = nullptr;
    return 0;
}

int TAV_DeviceCommon::isParserReset(DEVICE_CONFIG_ST *conf) {
    return conf && conf->protocol != m_stDevConf.protocol ? 1 : 0;
}

int TAV_DeviceCommon::isConnectorReset(DEVICE_CONFIG_ST *conf) {
    if (!conf)
        return 0;
    // Any difference in these fields calls for a new connector, even a change in externJson that
    // leaves port and address alone. Other fields, such as the poll interval, take effect without
    // one.
    return conf->comPort != m_stDevConf.comPort || conf->commType != m_stDevConf.commType ||
                   conf->tcpPort != m_stDevConf.tcpPort || conf_text_differs(conf->IP, m_stDevConf.IP, DEVICE_IP_LEN) ||
                   conf_text_differs(conf->externJson, m_stDevConf.externJson, DEVICE_EXTERN_JSON_LEN)
               ? 1
               : 0;
}

int TAV_DeviceCommon::exchange() {
    if (!m_pConnector)
        return DEVMODEL_ERR_NO_SERVER;
    int rc = m_pConnector->exchange(m_pstSendMsg, m_pstRecvMsg);
    // The parsers read as many bytes as this length says, so it is held to the size of the data
    // array, even when the exchange failed.
    if (m_pstRecvMsg->uiRecvDataLen > DEVICE_MSG_RECV_DATA_MAX)
        m_pstRecvMsg->uiRecvDataLen = DEVICE_MSG_RECV_DATA_MAX;
    return rc;
}

// ---- data points ----------------------------------------------------------------------

int TAV_DeviceCommon::initData() { return initData(m_iDevType, m_iDevIndex, &m_stPointInfo); }

int TAV_DeviceCommon::initData(int devType, int devIndex, _TAV_DEV_POINT_INFO *info) {
    if (!info)
        return -1;
    // The first call, without arrays, gives only the number of points; the second fills arrays of
    // that size. The list may change in between, so the second count is used and the copy loop is
    // limited by both sizes.
    int n = devpoint_list(devType, devIndex, nullptr, nullptr, 0);
    if (n < 0)
        return n;
    std::vector<uint32_t> ids((size_t)n);
    std::vector<int32_t> kinds((size_t)n);
    n = devpoint_list(devType, devIndex, ids.data(), kinds.data(), n);
    if (n < 0)
        return n;
    std::vector<_TAV_DEV_POINT_ITEM> items((size_t)n);
    for (size_t i = 0; i < items.size() && i < ids.size(); i++)
        items[i] = _TAV_DEV_POINT_ITEM{ids[i], kinds[i]};
    // The new list is complete in local vectors by now, so an error above leaves the old table in
    // use.
    releaseData(info);
    return initData(items.data(), (int)items.size(), 0);
}

int TAV_DeviceCommon::initData(_TAV_DEV_POINT_ITEM *items, int num, int flag) {
    (void)flag;
    // The old table is freed before the copy, so items must not point into it. resetData makes a
    // copy first for this reason.
    releaseData(&m_stPointInfo);
    if (num <= 0 || !items)
        return 0;
    m_stPointInfo.items = new _TAV_DEV_POINT_ITEM[(size_t)num];
    memcpy(m_stPointInfo.items, items, sizeof(_TAV_DEV_POINT_ITEM) * (size_t)num);
    m_stPointInfo.num = num;
    return initDataDefault();
}

int TAV_DeviceCommon::initDataDefault() { return initDataDefault(&m_stPointInfo); }

int TAV_DeviceCommon::initDataDefault(_TAV_DEV_POINT_INFO *info) {
    if (!info)
        return -1;
    for (int i = 0; i < info->num; i++)
        if (!devpoint_has_value(m_iDevType, m_iDevIndex, info->items[i].dataId))
            initDataDefaultValue(info->items[i].dataId, info->items[i].kind);
    return 0;
}

int TAV_DeviceCommon::initDataDefaultValue(uint32_t dataId) {
    // Works only for points in the current table, which supplies the kind; an unknown id gives -1.
    for (int i = 0; i < m_stPointInfo.num; i++)
        if (m_stPointInfo.items[i].dataId == dataId)
            return initDataDefaultValue(dataId, m_stPointInfo.items[i].kind);
    return -1;
}

// A point without a value starts empty: 0, 0.0 or the empty text (expressions have no
// value of their own).
int TAV_DeviceCommon::initDataDefaultValue(uint32_t dataId, int kind) {
    switch (kind) {
    case TAV_VALUE_INT: return devpoint_set_int(m_iDevType, m_iDevIndex, dataId, 0);
    case TAV_VALUE_DOUBLE: return devpoint_set_double(m_iDevType, m_iDevIndex, dataId, 0.0);
    case TAV_VALUE_STRING: return devpoint_set_str(m_iDevType, m_iDevIndex, dataId, "");
    default: return 0;
    }
}

int TAV_DeviceCommon::initCmd() { return initCmd(m_iDevType, m_iDevIndex); }

int TAV_DeviceCommon::initCmd(int devType, int devIndex) {
    m_iCmdNum = devpoint_cmd_count(devType, devIndex);
    return 0;
}

int TAV_DeviceCommon::resetData() { return resetData(m_iDevType, m_iDevIndex); }
int TAV_DeviceCommon::resetData(int devType, int devIndex) { return initData(devType, devIndex, &m_stPointInfo); }
int TAV_DeviceCommon::resetData(_TAV_DEV_POINT_INFO *info) {
    return info ? resetData(info->items, info->num) : -1;
}
int TAV_DeviceCommon::resetData(_TAV_DEV_POINT_ITEM *items, int num) {
    // A null list or a count of 0 or less gives an empty copy, which leaves the object with an
    // empty table.
    std::vector<_TAV_DEV_POINT_ITEM> copy(items, items + (num > 0 && items ? num : 0));
    return initData(copy.data(), (int)copy.size(), 0);
}

int TAV_DeviceCommon::releaseData() { return releaseData(&m_stPointInfo); }
int TAV_DeviceCommon::releaseData(int devType, int devIndex) {
    return devType == m_iDevType && devIndex == m_iDevIndex ? releaseData(&m_stPointInfo) : -1;
}
int TAV_DeviceCommon::releaseData(_TAV_DEV_POINT_INFO *info) {
    if (!info)
        return -1;
    // Only the object's own table is freed; for a table that belongs to someone else nothing
    // happens and the result is still 0.
    if (info == &m_stPointInfo) {
        delete[] info->items;
        info->items = nullptr;
        info->num = 0;
    }
    return 0;
}
int TAV_DeviceCommon::releaseData(_TAV_DEV_POINT_ITEM *items, int num) {
    (void)num;
    // The address decides, not the contents. After a release the stored pointer is null, so a null
    // list matches and gives 0.
    return items == m_stPointInfo.items ? releaseData(&m_stPointInfo) : -1;
}

// ---- alarms and history ---------------------------------------------------------------

int TAV_DeviceCommon::initAlarm() {
    m_iAlarmNum = devpoint_alarm_count(m_iDevType, m_iDevIndex);
    return 0;
}

int TAV_DeviceCommon::resetAlarmConf() { return initAlarm(); }

int TAV_DeviceCommon::clearAlarm(int flag) {
    // The last argument names the data point whose alarms are spared; 0 spares none.
    int n = devpoint_clear_alarms(m_iDevType, m_iDevIndex, flag == DEVMODEL_CLEAR_KEEP_LINK ? DATAP_COMM_STATUS : 0);
    if (n > 0)
        LOG_INFO("[%d.%d] %d alarms cleared", m_iDevType, m_iDevIndex, n);
    return 0;
}

int TAV_DeviceCommon::initHisData() { return 0; }

// The history job keeps the latest snapshot of the device's numeric points under
// "his:dev:<type>.<index>" (one line "<time> <id>=<value> ..."); the history tables of the
// unit are the platform's and lie outside this stand-in.
int TAV_DeviceCommon::hisJob(int jobId, void *arg) {
    (void)jobId;
    // The job was registered with the object itself as argument, so it must be removed before the
    // object goes away.
    TAV_DeviceCommon *self = static_cast<TAV_DeviceCommon *>(arg);
    std::unique_lock<std::recursive_mutex> lock(self->m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 1;  // a poll is running; the next period takes the snapshot
    // Time 3600 with integer point 7 at 5 and double point 8 at 2.5 gives "3600 7=5 8=2.5". Texts,
    // expressions and points whose value cannot be read are left out.
    std::string line = std::to_string((long long)api_get_run_time_sec());
    for (int i = 0; i < self->m_stPointInfo.num; i++) {
        const _TAV_DEV_POINT_ITEM &it = self->m_stPointInfo.items[i];
        char buf[64];
        if (it.kind == TAV_VALUE_INT) {
            int32_t v = 0;
            if (devpoint_get_int(self->m_iDevType, self->m_iDevIndex, it.dataId, &v) == 0) {
                snprintf(buf, sizeof buf, " %u=%d", it.dataId, v);
                line += buf;
            }
        } else if (it.kind == TAV_VALUE_DOUBLE) {
            double v = 0;
            if (devpoint_get_double(self->m_iDevType, self->m_iDevIndex, it.dataId, &v) == 0) {
                // %g keeps six significant digits, so 1234.5678 is written as 1234.57.
                snprintf(buf, sizeof buf, " %u=%g", it.dataId, v);
                line += buf;
            }
        }
    }
    char key[64];
    snprintf(key, sizeof key, DEVMODEL_HIS_KEY_FMT, self->m_iDevType, self->m_iDevIndex);
    // Each run replaces the previous snapshot under the same key.
    return mdbif_set(key, line.data(), (int)line.size()) == 0 ? 0 : 1;
}

int TAV_DeviceCommon::registerHisDataScheduledTask() {
    if (m_stDevConf.DataSaveSpan == 0)
        return 0;
    // The span is in minutes: 5 gives a period of 300000 ms. A span of 0 means no job at all.
    int id = scheduler_addJob(SCHEDULER_JOB_PERIODIC, (int)m_stDevConf.DataSaveSpan * 60000, hisJob, this);
    // A failed registration leaves 0, the value that stands for no job everywhere in this class.
    m_iHisJobId = id > 0 ? id : 0;
    return id > 0 ? 0 : -1;
}

// The stand-in keeps no history tables, so there is nothing to delete or to sum up.
int TAV_DeviceCommon::registerDelHisDataScheduledTask() { return 0; }
int TAV_DeviceCommon::registerRecentDataScheduledTask() { return 0; }

int TAV_DeviceCommon::tranData(_TAV_COMM_DATA *data) {
    if (!data)
        return -1;
    switch (data->kind) {
    case TAV_VALUE_INT: return devpoint_set_int(m_iDevType, m_iDevIndex, (uint32_t)data->dataId, data->iValue);
    case TAV_VALUE_DOUBLE: return devpoint_set_double(m_iDevType, m_iDevIndex, (uint32_t)data->dataId, data->dValue);
    case TAV_VALUE_STRING: {
        // The value field may be full without a terminator; the extra zero byte ends the text.
        char text[TAV_COMM_VALUE_LEN + 1] = {0};
        memcpy(text, data->szValue, TAV_COMM_VALUE_LEN);
        return devpoint_set_str(m_iDevType, m_iDevIndex, (uint32_t)data->dataId, text);
    }
    default: return -1;
    }
}

// Reads the point table from the store again; values already stored are kept.
int TAV_DeviceCommon::updateDataPInfo() { return resetData(); }

// Expression points (kind 4) are evaluated by the platform's data service, not here.
int TAV_DeviceCommon::calcVirtualPoint() { return 0; }
