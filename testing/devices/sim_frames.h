// Simulated devices for the device module tests: frame helpers and small device models that
// answer through devtest::SimDevice (sim.respond(model.responder())).
#ifndef QX_DEVTEST_SIM_FRAMES_H
#define QX_DEVTEST_SIM_FRAMES_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devtest.h"
#include "modbus_rtu.h"

namespace devtest {

// ---- 0x7E frames of the battery bus: 7E addr(2) op item n data(n) check(2) 0D ------------
struct Frame7E {
    uint16_t addr = 0;
    uint8_t op = 0;
    uint8_t item = 0;
    Bytes data;
};
// The frame with the device layer's check value (dev_crc_check16, high byte first).
Bytes frame7e(uint16_t addr, uint8_t op, uint8_t item, const Bytes &data);
// Reads a complete frame; false for a wrong length, head, tail or check value.
bool parse7e(const Bytes &raw, Frame7E *out);


// A battery bus with current sensor modules on it. Each module answers at its address:
// read item 0x14 (version): 12 bytes 7E addr 11 14 03 <3 version bytes> check 0D; write
// items 0x14 (set-up mode text), 0x16 (Hall parameter, only in set-up mode) and 0x13 (new
// address, only in set-up mode): an 11-byte answer 7E addr 10 item 02 00 00 check 0D; the
// battery monitor's parameter query (op 0x11 item 0x11) and current frame (op 0x11 item
// 0x15). Requests that are not valid frames, or that name no module, get silence.
class Bms7EBus {
public:
    struct Module {
        uint16_t addr = 0;
        uint8_t version[3] = {1, 2, 3};
        bool setMode = false;
        uint16_t hall = 0;
        int hallWrites = 0;
        uint16_t params[3] = {0, 0, 0};  // answered to the parameter query
        int32_t lastCurrentMilli = 0;    // carried by the last current frame
        bool silentVersion = false;      // never answers the version read
        bool refuseHall = false;         // never acknowledges a Hall write
    };
    // Adds a module (replacing one at the same address).
    void add(const Module &m);
    bool has(uint16_t addr) const;
    Module module(uint16_t addr) const;
    SimDevice::Responder responder();
    Bytes answer(const Bytes &request);

private:
    mutable std::mutex lock_;
    std::map<uint16_t, Module> modules_;
};

// A discharge tester speaking Modbus RTU as slave 1: answers the heart-beat read (01 03 ...)
// with 01 03 10 + 16 bytes + CRC, and a write of registers (01 10 ...) with the 8-byte
// answer. Counts what it got; `silent` makes it answer nothing.
class DischargeTester {
public:
    SimDevice::Responder responder();
    Bytes answer(const Bytes &request);
    void silent(bool on);
    int heartbeats() const;
    int writes() const;
    Bytes lastWrite() const;

private:
    mutable std::mutex lock_;
    bool silent_ = false;
    int heartbeats_ = 0;
    int writes_ = 0;
    Bytes lastWrite_;
};

}  // namespace devtest

#endif
