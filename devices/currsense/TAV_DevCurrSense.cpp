/*
 * Talks to a current sensor module in 0x7E frames: a builder writes a frame into the request
 * record, exchangeFrame sends it, and the length of the reply decides success. Both records are
 * shared by all exchanges, so a reply must be read before the next frame goes out. initData loads
 * the parameters into m_stModule and writes the Hall value; reset compares a new configuration
 * with that state and sends frames only for what differs. Settings are written between an enter
 * and a quit frame. Polling stays in the base class: queryBefore opens or closes it, and
 * linkStatus adds the version read after a good poll.
 */
#include "TAV_DevCurrSense.h"

#include <stdio.h>
#include <string.h>

#include "baseutil.h"
#include "devhost_api.h"
#include "devlayer.h"
#include "devpoint.h"
#include "mdbif.h"
#include "proto_common.h"
#include "qx_log.h"
#include "scheduler.h"

#define CURRSENSE_LOG_MODULE "TAV_DevCurrSense"
#define DEBUG_BATTCONTROL_KEY "debug:battcontrol"
#define DEBUG_MODQUERY_KEY "debug:modquery"

namespace {

const char kEnterSetMode[] = "enter setmode";
const char kQuitSetMode[] = "quit setmode";

// MODULE_ST bytes 0..7: the device's own index (int32 at 0) and its battery group (u8 at 4).
enum { MODULE_DEV_INDEX_OFFSET = 0, MODULE_GROUP_INDEX_OFFSET = 4 };

bool key_on(const char *key) { return mdbif_get_int(key) == 1; }

// "<base>:<type>.<index>": the per-device form of a debug switch.
bool device_key_on(const char *base, int devType, int devIndex) {
    // With base "debug" and device 61.4 the key is "debug:61.4"; snprintf cuts a longer one at 95
    // characters.
    char key[96];
    snprintf(key, sizeof key, "%s:%d.%d", base, devType, devIndex);
    return key_on(key);
}

void dump(const uint8_t *buf, int len) {
    // sizeof counts the terminating zero of the literal, so one is taken off to get the text
    // length.
    proto_hex_dump(CURRSENSE_LOG_MODULE, sizeof CURRSENSE_LOG_MODULE - 1, buf, len);
}

}  // namespace

// m_ucVerChecked starts at 0, which makes linkStatus read the version after the first good poll.
TAV_DevCurrSense::TAV_DevCurrSense() : m_uiHallParam(0), m_ucVerChecked(0) {
    memset(&m_stModule, 0, sizeof m_stModule);
    LOG_INFO(" ");
}

TAV_DevCurrSense::~TAV_DevCurrSense() { LOG_INFO(" "); }

void TAV_DevCurrSense::setGroupIndex(int32_t group) {
    // The group has one byte in the module record, so only its low 8 bits are kept: 300 would be
    // stored as 44.
    m_stModule.ucRes0[MODULE_GROUP_INDEX_OFFSET] = (uint8_t)(group & 0xFF);
}

uint8_t TAV_DevCurrSense::groupIndex() const { return m_stModule.ucRes0[MODULE_GROUP_INDEX_OFFSET]; }

// ---- frames ---------------------------------------------------------------------------

int TAV_DevCurrSense::buildFrame(uint32_t address, uint8_t op, uint8_t item, const uint8_t *data, uint8_t n) {
    // Address and check value go high byte first, and the check value covers everything from the
    // head to the last data byte. Address 0x0105, op 0x10, item 0x16 and data 23 45 give 7E 01 05
    // 10 16 02 23 45, two check bytes and the tail: 9 + 2 = 11 bytes.
    uint8_t *f = m_pstSendMsg->ucSendData;
    f[0] = CURRSENSE_FRAME_HEAD;
    f[1] = (uint8_t)(address >> 8);
    f[2] = (uint8_t)address;
    f[3] = op;
    f[4] = item;
    f[5] = n;
    // memcpy must not get a null pointer even for zero bytes, so a frame without data skips it.
    if (n)
        memcpy(f + 6, data, n);
    uint16_t check = dev_crc_check16(f, 6 + n);
    f[6 + n] = (uint8_t)(check >> 8);
    f[7 + n] = (uint8_t)check;
    f[8 + n] = CURRSENSE_FRAME_TAIL;
    return CURRSENSE_FRAME_OVERHEAD + n;
}

int TAV_DevCurrSense::get_check_bms_version_cmd(uint32_t address) {
    // Two zero bytes make this an 11-byte request. The expected reply has 12 bytes, and
    // checkVersionAt accepts no other length.
    const uint8_t data[2] = {0, 0};
    int len = buildFrame(address, CURRSENSE_OP_READ, CURRSENSE_ITEM_MODE, data, sizeof data);
    m_pstSendMsg->sExpectLen = CURRSENSE_VERSION_REPLY_LEN;
    m_pstSendMsg->SendDataLen = len;
    return len;
}

int TAV_DevCurrSense::get_set_hall_sensor_param_cmd(uint32_t value) {
    const uint8_t data[2] = {(uint8_t)(value >> 8), (uint8_t)value};  // the low 16 bits
    int len = buildFrame(moduleAddr(), CURRSENSE_OP_WRITE, CURRSENSE_ITEM_HALL, data, sizeof data);
    m_pstSendMsg->sExpectLen = CURRSENSE_WRITE_REPLY_LEN;
    return len;
}

int TAV_DevCurrSense::get_write_flash_mode_cmd(int enter) {
    const char *text = enter ? kEnterSetMode : kQuitSetMode;
    // The length comes from the arrays, since sizeof on the pointer would give the size of a
    // pointer. The zero at the end is not sent: 13 characters make a 22-byte enter frame, 12 a
    // 21-byte quit frame.
    uint8_t n = (uint8_t)(enter ? sizeof kEnterSetMode - 1 : sizeof kQuitSetMode - 1);
    int len = buildFrame(moduleAddr(), CURRSENSE_OP_WRITE, CURRSENSE_ITEM_MODE, (const uint8_t *)text, n);
    m_pstSendMsg->sExpectLen = CURRSENSE_WRITE_REPLY_LEN;
    return len;
}

int TAV_DevCurrSense::get_set_bat_id_cmd(uint32_t oldId, uint32_t newId) {
    // The frame is addressed to the old id and carries the new one as data. sExpectLen is left
    // alone here; in batt_set_moduleID the enter frame sent just before sets it to 11.
    const uint8_t data[2] = {(uint8_t)(newId >> 8), (uint8_t)newId};
    return buildFrame(oldId, CURRSENSE_OP_WRITE, CURRSENSE_ITEM_ADDRESS, data, sizeof data);
}

// ---- exchanges ------------------------------------------------------------------------

int TAV_DevCurrSense::exchangeFrame(int len, const char *debugKey) {
    m_pstSendMsg->SendDataLen = len;
    if (key_on(debugKey))
        dump(m_pstSendMsg->ucSendData, len);
    // Clearing keeps the previous reply from passing for a new one. It also makes the bytes behind
    // a short reply read as zero, which linkStatus relies on when it takes bytes 6 to 8.
    memset(m_pstRecvMsg, 0, DEVICE_RECV_RECORD_CLEAR_LEN);
    exchange();
    return m_pstRecvMsg->uiRecvDataLen;
}

int TAV_DevCurrSense::checkVersionAt(uint32_t address, const char *debugKey) {
    // The builder runs again for each try, as it is part of the argument. Only the reply length is
    // tested, and the first match ends the loop.
    for (int i = 0; i < CURRSENSE_TRIES; i++)
        if (exchangeFrame(get_check_bms_version_cmd(address), debugKey) == CURRSENSE_VERSION_REPLY_LEN)
            return 1;
    return 0;
}

void TAV_DevCurrSense::resetConnectorNow() {
    // m_stDevConf must already hold the wanted port when this is called. The flag is up only
    // during the call, so the request does not outlast it.
    m_iConnectorReset = 1;
    resetConnector(&m_stDevConf);
    m_iConnectorReset = 0;
}

// Needs module_addr to be set, as the frames take their address from it. Hall frames follow only
// an acknowledged enter frame, but the quit frame is sent in every case, which covers a module
// that entered the mode while its reply was lost. The result is 0 even if no write was
// acknowledged, so callers cannot tell from it.
int TAV_DevCurrSense::set_hall_sensor_param(uint32_t value) {
    if (device_key_on("debug", m_iDevType, m_iDevIndex))
        LOG_DEBUG("[%d,%d]   fHallParam  %f ", m_iDevType, m_iDevIndex, (double)(float)value);
    resetConnectorNow();
    if (exchangeFrame(get_write_flash_mode_cmd(1), DEBUG_BATTCONTROL_KEY) == CURRSENSE_WRITE_REPLY_LEN) {
        for (int i = 0; i < CURRSENSE_TRIES; i++)
            if (exchangeFrame(get_set_hall_sensor_param_cmd(value), DEBUG_BATTCONTROL_KEY) ==
                CURRSENSE_WRITE_REPLY_LEN)
                break;
    }
    exchangeFrame(get_write_flash_mode_cmd(0), DEBUG_BATTCONTROL_KEY);
    return 0;
}

int TAV_DevCurrSense::batt_set_moduleID(uint32_t oldId, uint32_t newId, uint8_t port) {
    bool debug = device_key_on(DEBUG_BATTCONTROL_KEY, m_iDevType, m_iDevIndex);
    LOG_INFO("batt_set_moduleID");
    if (port != m_stDevConf.comPort) {
        if (debug)
            LOG_DEBUG("%d,%d", m_stDevConf.comPort, port);
        // The port has to be stored first because the connector is reset from m_stDevConf.
        m_stDevConf.comPort = port;
        resetConnectorNow();
    }
    if (debug)
        LOG_DEBUG("oldID  %d, newID  %d", (int)oldId, (int)newId);
    // Asking at the new address first avoids moving a module onto an address that is in use. When
    // nobody answers this costs three exchanges.
    if (checkVersionAt(newId, DEBUG_BATTCONTROL_KEY)) {
        m_stModule.module_addr = newId;  // a module already answers there
        return 0;
    }
    exchangeFrame(get_write_flash_mode_cmd(1), DEBUG_BATTCONTROL_KEY);
    exchangeFrame(get_set_bat_id_cmd(oldId, newId), DEBUG_BATTCONTROL_KEY);
    // The quit frame below takes its address from module_addr. Moving 0x0105 to 0x0107 thus ends
    // set-up mode at 0x0107 if the module answers there, and at 0x0105 if not.
    if (checkVersionAt(newId, DEBUG_BATTCONTROL_KEY))
        m_stModule.module_addr = newId;
    exchangeFrame(get_write_flash_mode_cmd(0), DEBUG_BATTCONTROL_KEY);
    return 0;
}

// ---- operations -----------------------------------------------------------------------

int TAV_DevCurrSense::initData() {
    TAV_DeviceCommon::initData(m_iDevType, m_iDevIndex, &m_stPointInfo);
    devpoint_set_int(m_iDevType, m_iDevIndex, DATAP_OWN_DEV_INDEX, m_iDevIndex);
    ST_DEVICE_DEFINED_PARAM param;
    memset(&param, 0, sizeof param);
    db_deviceUsrDf_parse_extern_json(&param, m_stDevConf.externJson);
    m_uiHallParam = param.uiHallParam;
    m_stModule.module_addr = param.uiModuleID;
    setGroupIndex(m_stDevConf.group);
    LOG_INFO("[%d,%d]   group : %d     ModuleID %d ", m_iDevType, m_iDevIndex, m_stDevConf.group,
             (int)m_stModule.module_addr);
    // The base class gets a pointer to a member, which stays valid as long as this object does.
    m_pstModule = &m_stModule;
    int32_t devIndex = m_iDevIndex;
    // memcpy is used because the target is a byte array, through which an int32_t must not be
    // written directly.
    memcpy(m_stModule.ucRes0 + MODULE_DEV_INDEX_OFFSET, &devIndex, sizeof devIndex);
    // Comes after module_addr is filled in; before that the frames would go to address 0.
    set_hall_sensor_param(m_uiHallParam);
    return 0;
}

int TAV_DevCurrSense::reset(DEVICE_CONFIG_ST *conf) {
    if (!conf)
        return -1;
    LOG_INFO("[%d.%d] enable %d, protocol %d, commType %d", m_iDevType, m_iDevIndex, conf->enable, conf->protocol,
             conf->commType);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Kept now, because m_stDevConf is overwritten before the spans are compared.
    uint8_t oldSpan = m_stDevConf.DataSaveSpan;
    // A change of the enable state only stores the configuration and marks what is pending in
    // m_iInited. Returning here means no frame is sent to the module and no other setting is
    // compared.
    if (conf->enable == 0 && m_stDevConf.enable == 1) {
        memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
        m_iInited = DEVMODEL_RELEASE_PENDING;
        return 0;
    }
    if (conf->enable == 1 && m_stDevConf.enable == 0) {
        memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
        m_iInited = DEVMODEL_REINIT_PENDING;
        return 0;
    }
    m_iConfFlag = conf->conf_flag != 0 ? 1 : 0;

    // The name may fill all 64 bytes of its field without a terminating zero, so both buffers have
    // one byte more.
    char stored[DEVICE_NAME_LEN + 1] = {0};
    devpoint_get_str(m_iDevType, m_iDevIndex, DATAP_DEV_NAME, stored, sizeof stored);
    if (strncmp(stored, conf->name, DEVICE_NAME_LEN) != 0) {
        char name[DEVICE_NAME_LEN + 1] = {0};
        memcpy(name, conf->name, DEVICE_NAME_LEN);
        devpoint_set_str(m_iDevType, m_iDevIndex, DATAP_DEV_NAME, name);
    }

    ST_DEVICE_DEFINED_PARAM param;
    memset(&param, 0, sizeof param);
    db_deviceUsrDf_parse_extern_json(&param, conf->externJson);
    LOG_INFO("uiHallParam:%d     uiModuleID:%d", (int)param.uiHallParam, (int)param.uiModuleID);
    // m_uiHallParam keeps the value read at initData: every reset with another value writes it.
    if (param.uiHallParam != m_uiHallParam)
        set_hall_sensor_param(param.uiHallParam);
    if (param.uiModuleID != m_stModule.module_addr) {
        batt_set_moduleID(m_stModule.module_addr, param.uiModuleID, conf->comPort);
        // The configured address is kept whether or not the module answered there, so another
        // reset with the same configuration does not start the move again.
        m_stModule.module_addr = param.uiModuleID;
    }
    setGroupIndex(conf->group);

    isParserReset(conf);
    m_iParserReset = 1;
    // Asked before the copy below, while m_stDevConf still holds the running settings to compare
    // with.
    m_iConnectorReset = isConnectorReset(conf);
    LOG_INFO("[%d.%d] m_iInited 0x%x, m_iParserReset %d, m_iConnectorReset %d", m_iDevType, m_iDevIndex, m_iInited,
             m_iParserReset, m_iConnectorReset);
    memcpy(&m_stDevConf, conf, sizeof m_stDevConf);
    resetAlarmConf();
    // The history job is replaced only if its span changed, and after the copy, so that the new
    // span is in place when the job is registered.
    if (oldSpan != m_stDevConf.DataSaveSpan) {
        scheduler_removeJob(m_iHisJobId);
        m_iHisJobId = 0;
        registerHisDataScheduledTask();
    }
    return 0;
}

int TAV_DevCurrSense::queryBefore() {
    const int group = groupIndex();
    double current = 0;
    devpoint_get_double(DEV_TYPE_BATTERY_GROUP, group, DATAP_GROUP_CURRENT, &current);
    // Passed to the protocol plug-in through the module record, so it has to be set before the
    // poll is let through.
    m_stModule.set_current = (float)current;
    int32_t pollSwitch = 0;
    devpoint_get_int(DEV_TYPE_BATTERY_GROUP, group, DATAP_GROUP_POLL_SWITCH, &pollSwitch);
    // Stands before the gate so that the group event clears the sensor's alarms even while polling
    // is switched off.
    if (devpoint_alarm_active(DEV_TYPE_BATTERY_GROUP, group, ALARM_GROUP_CLEAR_SENSOR))
        clearAlarm(0);
    // Only the value 1 opens the gate; otherwise -1 ends the poll before a frame is sent.
    if (pollSwitch == 1)
        return TAV_DeviceCommon::queryBefore();
    m_llLastRecvSec = api_get_run_time_sec();  // the group holds the poll: keep the link timer fresh
    return -1;
}

int TAV_DevCurrSense::linkStatus(int result) {
    // The read is repeated after each good poll until some reply arrives, then never again for
    // this object.
    if (result == 0 && m_ucVerChecked != 1) {
        int n = exchangeFrame(get_check_bms_version_cmd(moduleAddr()), DEBUG_MODQUERY_KEY);
        if (n != 0) {
            const uint8_t *r = m_pstRecvMsg->ucRecvData;
            bool debug = device_key_on(DEBUG_MODQUERY_KEY, m_iDevType, m_iDevIndex);
            if (key_on(DEBUG_MODQUERY_KEY))
                dump(r, n);
            if (debug)
                LOG_DEBUG("check version %d %d %d", r[6], r[7], r[8]);
            char full[16];
            // Three bytes and two dots take at most 11 characters, so full never overflows.
            // 200.201.202 is then cut to 200.201.2.
            snprintf(full, sizeof full, "%d.%d.%d", r[6], r[7], r[8]);
            char version[10];  // at most 9 characters of the text
            snprintf(version, sizeof version, "%.9s", full);
            m_ucVerChecked = 1;
            db_battery_update_version_status(moduleAddr(), version, -1);
            if (debug)
                LOG_DEBUG("check version succeeded!");
        }
    }
    return TAV_DeviceCommon::linkStatus(result);
}

int TAV_DevCurrSense::msgControlHandle(DEVICE_MSG_ST *msg) {
    (void)msg;  // the module takes no control commands
    return 0;
}

// C linkage keeps the symbol name plain and the visibility attribute exports it, so that a loader
// can find it by name. The caller owns the returned object.
extern "C" __attribute__((visibility("default"))) TAV_DeviceCommon *createDevice(void) {
    return new TAV_DevCurrSense();
}
