// Stand-in for the platform's device base class TAV_DeviceCommon (libdevmodel): what the
// device modules derive from and what the device host drives them through.
//
// A module is one class derived from TAV_DeviceCommon in a plug-in that exports
// createDevice() (unmangled, no arguments, returns a new object). The host owns the object,
// calls only the virtual operations below and deletes it through the virtual destructor.
// The virtual operations are declared in the platform's slot order; do not reorder them.
//
// Inside the stand-in:
// - Connector: sends a DEVICE_MSG_SEND_ST to the device's line server and fills the
//   DEVICE_MSG_RECV_ST with the answer (message bus service 29, instance comPort - 1; or
//   service 30 when the parameter text names a gateway channel, see README). Tests replace
//   it with devmodel_set_connector_factory().
// - Parser: a protocol plug-in (five exports) and the device's query description, read
//   from the memory-database text key "devproto:<type>.<index>" (see README). query() runs
//   every described query: request, exchange, reply decoded into one value per data point,
//   stored in the device data store (tranData) and judged (judgeAlarm).
// - Data store, alarms, history: the device data store libdevstore.
#ifndef QX_TAV_DEVICECOMMON_H
#define QX_TAV_DEVICECOMMON_H

#include <stdint.h>

#include <deque>
#include <mutex>

#include "devrecords.h"

#define DEVMODEL_API __attribute__((visibility("default")))

// One data point of the device's table, and the table.
typedef struct _TAV_DEV_POINT_ITEM {
    uint32_t dataId;
    int32_t kind;  // value kind of the definition (1 int, 2 double, 3 string, 4 expression)
} _TAV_DEV_POINT_ITEM;

typedef struct _TAV_DEV_POINT_INFO {
    int32_t num;
    _TAV_DEV_POINT_ITEM *items;  // num entries, owned by the object (new[]/delete[])
} _TAV_DEV_POINT_INFO;

// What getDeviceInfo reports.
struct DEVICE_INFO_ST {
    int32_t devType;
    int32_t devIndex;
    uint8_t commStatus;  // 0 linked, 1 lost, 255 undetermined
    uint8_t enable;
    uint8_t ucRes[2];
    int32_t inited;      // the object's state word
    int32_t queryCount;
    int32_t queryFailCount;
    char name[DEVICE_NAME_LEN];
};

// The host's callback: told when the communication state of a device changes.
struct DEVICE_CALLBACK_ST {
    void *ctx;
    void (*onCommStatus)(void *ctx, int devType, int devIndex, int status);
};

// State word values (m_iInited).
enum {
    DEVMODEL_INIT_PENDING = 0,       // also 0xFF
    DEVMODEL_RUNNING = 1,
    DEVMODEL_RELEASED = 2,
    DEVMODEL_RELEASE_PENDING = 0xEE,
    DEVMODEL_REINIT_PENDING = 0xFF
};

// Poll and exchange results besides 0.
enum {
    DEVMODEL_ERR_FAIL = -1,          // no answer, or the answer was rejected
    DEVMODEL_ERR_NO_PARSER = -10013, // no protocol plug-in or query description
    DEVMODEL_ERR_NO_SERVER = -10014, // the line server cannot be reached: next poll in 60 s
    DEVMODEL_ERR_NO_REPLY = -10015   // the line server did not answer in time
};

// clearAlarm flags.
enum { DEVMODEL_CLEAR_ALL = 0, DEVMODEL_CLEAR_KEEP_LINK = 1 };

#define DEVMODEL_BACKOFF_MS 60000
#define DEVMODEL_REPLY_WAIT_MS 5000  // how long the bus connector waits for a reply record

// The device connector. exchange() sends the request record and fills the reply record
// (at most DEVICE_MSG_RECV_SIZE bytes of it; uiRecvDataLen never above 1024). 0 = the
// exchange took place (the reply may hold 0 bytes), negative = DEVMODEL_ERR_*.
class DEVMODEL_API TAV_DevConnector {
public:
    virtual ~TAV_DevConnector();
    virtual int exchange(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) = 0;
};

// Replaces the connector that initConnector creates (tests: a simulated device). The
// factory gets the configuration copy and ctx and returns a new connector (deleted by the
// object) or null. A null factory restores the bus connector.
typedef TAV_DevConnector *(*DEVMODEL_CONNECTOR_FACTORY)(const DEVICE_CONFIG_ST *conf, void *ctx);
extern "C" DEVMODEL_API void devmodel_set_connector_factory(DEVMODEL_CONNECTOR_FACTORY factory, void *ctx);

class DevParser;

class DEVMODEL_API TAV_DeviceCommon {
public:
    TAV_DeviceCommon();

    // ---- host operations ----
    virtual int init(DEVICE_CONFIG_ST *conf, int flag);
    virtual int release();
    virtual int reset(DEVICE_CONFIG_ST *conf);
    virtual int setCallback(DEVICE_CALLBACK_ST *cb);
    virtual int run();
    virtual int msgNotify(DEVICE_MSG_ST *msg);
    virtual int getDeviceInfo(DEVICE_INFO_ST *info);
    virtual ~TAV_DeviceCommon();

    // ---- poll ----
    virtual int queryBefore();
    virtual int query();
    virtual int queryAfter();

    // ---- messages ----
    virtual int msgGetSource(DEVICE_MSG_ST *msg);
    virtual int msgHandle();
    virtual int setStatusWriteLog(DEVICE_MSG_ST *msg);
    virtual int msgControlHandle(DEVICE_MSG_ST *msg);
    virtual int msgConfigHandle(DEVICE_MSG_ST *msg);
    virtual int msgConfigAlarmMngHandle(DEVICE_MSG_ST *msg);
    virtual int msgConfigDataStoreUpdateHandle(DEVICE_MSG_ST *msg);

    virtual int linkStatus(int result);
    // Judges one value against the device's alarm events on its data point: the number of
    // alarm states it changed (raised or cleared), negative on a store error.
    virtual int judgeAlarm(_TAV_COMM_DATA *data);

    // ---- parser and connector ----
    virtual int initParser(DEVICE_CONFIG_ST *conf);
    virtual int resetParser(DEVICE_CONFIG_ST *conf);
    virtual int releaseParser(DEVICE_CONFIG_ST *conf);
    virtual int initConnector(DEVICE_CONFIG_ST *conf);
    virtual int resetConnector(DEVICE_CONFIG_ST *conf);
    virtual int releaseConnector(DEVICE_CONFIG_ST *conf);
    virtual int isParserReset(DEVICE_CONFIG_ST *conf);
    virtual int isConnectorReset(DEVICE_CONFIG_ST *conf);

    // ---- data points, commands, alarms, history ----
    virtual int initData();
    virtual int initData(int devType, int devIndex, _TAV_DEV_POINT_INFO *info);
    virtual int initDataDefault();
    virtual int initDataDefault(_TAV_DEV_POINT_INFO *info);
    virtual int initDataDefaultValue(uint32_t dataId);
    virtual int initDataDefaultValue(uint32_t dataId, int kind);
    virtual int initData(_TAV_DEV_POINT_ITEM *items, int num, int flag);
    virtual int initCmd();
    virtual int initCmd(int devType, int devIndex);
    virtual int resetData();
    virtual int resetData(int devType, int devIndex);
    virtual int resetData(_TAV_DEV_POINT_INFO *info);
    virtual int resetData(_TAV_DEV_POINT_ITEM *items, int num);
    virtual int releaseData();
    virtual int releaseData(int devType, int devIndex);
    virtual int releaseData(_TAV_DEV_POINT_INFO *info);
    virtual int releaseData(_TAV_DEV_POINT_ITEM *items, int num);
    virtual int initAlarm();
    virtual int resetAlarmConf();
    // Sets the device's active alarms inactive; DEVMODEL_CLEAR_KEEP_LINK keeps those of the
    // communication state (a lost link makes the values stale, not the link alarm).
    virtual int clearAlarm(int flag);
    virtual int initHisData();
    virtual int registerHisDataScheduledTask();
    virtual int registerDelHisDataScheduledTask();
    virtual int registerRecentDataScheduledTask();
    virtual int tranData(_TAV_COMM_DATA *data);
    virtual int updateDataPInfo();
    virtual int calcVirtualPoint();

    TAV_DeviceCommon(const TAV_DeviceCommon &) = delete;
    TAV_DeviceCommon &operator=(const TAV_DeviceCommon &) = delete;

protected:
    // The steps of run(), for modules that change the cycle (each returns what run returns).
    // 1: due test. 2: pending init or release (true = the pass ended). 3-5 (m_mutex held by
    // the caller): true = the pass ended, *result holds run's result. 6-8: the query.
    bool pollIsDue(uint64_t nowMs) const;
    bool pollInitOrRelease();
    bool pollPrepareLocked(uint64_t nowMs, int *result);
    int pollQueryLocked(uint64_t nowMs);

    // The connector's exchange of the object's two records (DEVMODEL_ERR_NO_SERVER when
    // there is no connector).
    int exchange();

public:
    // ---- members the modules use, in this order ----
    int32_t m_iDevType;
    int32_t m_iDevIndex;
    DEVICE_CONFIG_ST m_stDevConf;
    uint8_t m_ucCommStatus;
    TAV_DevConnector *m_pConnector;
    DEVICE_MSG_SEND_ST *m_pstSendMsg;
    DEVICE_MSG_RECV_ST *m_pstRecvMsg;  // DEVICE_RECV_RECORD_CLEAR_LEN bytes may be cleared
    std::deque<DEVICE_MSG_ST> m_queMsg;
    _TAV_DEV_POINT_INFO m_stPointInfo;
    MODULE_ST *m_pstModule;
    int32_t m_iInited;
    int32_t m_iParserReset;
    int32_t m_iConnectorReset;
    uint64_t m_llLastPollMs;
    uint64_t m_llLastRecvSec;
    int32_t m_iQueryCount;
    int32_t m_iQueryFailCount;
    int32_t m_iConfFlag;
    int32_t m_iHisJobId;
    std::recursive_mutex m_mutex;

protected:
    // The base's own.
    std::mutex m_queLock;            // guards m_queMsg (msgNotify comes from the host's threads)
    DevParser *m_pParser;
    DEVICE_CALLBACK_ST *m_pstCallback;
    int32_t m_iCmdNum;
    int32_t m_iAlarmNum;

    static int hisJob(int jobId, void *arg);
    void setCommStatus(uint8_t status);
};

// What every module's plug-in exports.
typedef TAV_DeviceCommon *(*CREATE_DEVICE_FN)(void);

#endif
