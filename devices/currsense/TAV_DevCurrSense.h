// Device module of a battery current sensor module: a Hall-sensor current meter on a
// serial bus, addressed by a 16-bit module address, belonging to a battery group (device
// type 27). The base class polls it through its protocol plug-in with the module record
// below as module context; this class adds the Hall parameter and address set-up frames,
// the poll gate of the battery group and the one-time firmware version read.
#ifndef QX_TAV_DEVCURRSENSE_H
#define QX_TAV_DEVCURRSENSE_H

#include <stdint.h>

#include "TAV_DeviceCommon.h"
#include "proto_records.h"

// The 0x7E frame of the module.
enum {
    CURRSENSE_FRAME_HEAD = 0x7E,
    CURRSENSE_FRAME_TAIL = 0x0D,
    CURRSENSE_OP_WRITE = 0x10,
    CURRSENSE_OP_READ = 0x11,
    CURRSENSE_ITEM_ADDRESS = 0x13,
    CURRSENSE_ITEM_MODE = 0x14,  // set-up mode, or the firmware version when read
    CURRSENSE_ITEM_HALL = 0x16,
    CURRSENSE_FRAME_OVERHEAD = 9,  // head, address, op, item, n, check value, tail
    CURRSENSE_WRITE_REPLY_LEN = 11,
    CURRSENSE_VERSION_REPLY_LEN = 12,
    CURRSENSE_TRIES = 3
};

class TAV_DevCurrSense : public TAV_DeviceCommon {
public:
    TAV_DevCurrSense();
    ~TAV_DevCurrSense() override;

    int initData() override;
    int reset(DEVICE_CONFIG_ST *conf) override;
    int queryBefore() override;
    int linkStatus(int result) override;
    int msgControlHandle(DEVICE_MSG_ST *msg) override;

    int set_hall_sensor_param(uint32_t value);
    int batt_set_moduleID(uint32_t oldId, uint32_t newId, uint8_t port);

    // Frame builders: the frame goes into the request record, sExpectLen is set for the
    // replies of fixed size; the result is the frame length.
    int get_check_bms_version_cmd(uint32_t address);
    int get_set_hall_sensor_param_cmd(uint32_t value);
    int get_write_flash_mode_cmd(int enter);
    int get_set_bat_id_cmd(uint32_t oldId, uint32_t newId);

    uint32_t m_uiHallParam;
    MODULE_ST m_stModule;
    uint8_t m_ucVerChecked;

private:
    int buildFrame(uint32_t address, uint8_t op, uint8_t item, const uint8_t *data, uint8_t n);
    // Sends `len` bytes of the request record and returns the reply length; the request is
    // dumped while the memory-database key `debugKey` holds 1.
    int exchangeFrame(int len, const char *debugKey);
    int checkVersionAt(uint32_t address, const char *debugKey);
    void resetConnectorNow();
    uint32_t moduleAddr() const { return m_stModule.module_addr; }
    void setGroupIndex(int32_t group);
    uint8_t groupIndex() const;
};

#endif
