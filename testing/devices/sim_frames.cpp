/*
 * Turns request bytes into the answers of two simulated devices. A battery-bus request is parsed,
 * looked up by address and answered from the module's record, which some requests change; a tester
 * request is checked by its Modbus CRC and counted. In both models an empty result means silence.
 * Each answer is made under the model's lock, so a test can read the state from another thread. A
 * responder holds a plain pointer to its model, so the model must outlive it.
 */
#include "sim_frames.h"

#include "devlayer.h"

namespace devtest {

Bytes frame7e(uint16_t addr, uint8_t op, uint8_t item, const Bytes &data) {
    Bytes f;
    // Six bytes stand before the data and three after it. The length field is one byte, so data
    // must not exceed 255 bytes.
    f.reserve(9 + data.size());
    for (uint8_t b : {(uint8_t)0x7E, (uint8_t)(addr >> 8), (uint8_t)addr, op, item, (uint8_t)data.size()})
        f.push_back(b);
    for (uint8_t b : data)
        f.push_back(b);
    uint16_t check = dev_crc_check16(f.data(), (int)f.size());
    f.push_back((uint8_t)(check >> 8));
    f.push_back((uint8_t)check);
    f.push_back(0x0D);
    return f;
}

bool parse7e(const Bytes &raw, Frame7E *out) {
    if (raw.size() < 9 || raw[0] != 0x7E || raw.back() != 0x0D)
        return false;
    size_t n = raw[5];
    // The length byte must account for the whole buffer, which also keeps the check bytes in
    // range. With 4 data bytes the frame has 13, and the check covers the first 10 and sits at
    // raw[10] and raw[11].
    if (raw.size() != 9 + n)
        return false;
    uint16_t check = dev_crc_check16(raw.data(), (int)(6 + n));
    if (raw[6 + n] != (uint8_t)(check >> 8) || raw[7 + n] != (uint8_t)check)
        return false;
    // Written only after all checks have passed, so a rejected frame leaves *out untouched.
    out->addr = (uint16_t)(raw[1] << 8 | raw[2]);
    out->op = raw[3];
    out->item = raw[4];
    out->data.assign(raw.begin() + 6, raw.begin() + 6 + (long)n);
    return true;
}

// ---- battery bus ----------------------------------------------------------------------

void Bms7EBus::add(const Module &m) {
    std::lock_guard<std::mutex> g(lock_);
    modules_[m.addr] = m;
}

bool Bms7EBus::has(uint16_t addr) const {
    std::lock_guard<std::mutex> g(lock_);
    return modules_.count(addr) != 0;
}

Bms7EBus::Module Bms7EBus::module(uint16_t addr) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(addr);
    // An unknown address gives a default Module with addr 0; has() tells the two cases apart.
    return it == modules_.end() ? Module() : it->second;
}

SimDevice::Responder Bms7EBus::responder() {
    return [this](const Bytes &req) { return answer(req); };
}

static Bytes ack(uint16_t addr, uint8_t item) { return frame7e(addr, 0x10, item, Bytes{0, 0}); }

Bytes Bms7EBus::answer(const Bytes &request) {
    Frame7E f;
    if (!parse7e(request, &f))
        return Bytes();
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(f.addr);
    if (it == modules_.end())
        return Bytes();
    Module &m = it->second;
    if (f.op == 0x11 && f.item == 0x14) {
        if (m.silentVersion)
            return Bytes();
        return frame7e(m.addr, 0x11, 0x14, Bytes{m.version[0], m.version[1], m.version[2]});
    }
    if (f.op == 0x11 && f.item == 0x11) {
        Bytes d;
        for (uint16_t p : m.params) {
            d.push_back((uint8_t)(p >> 8));
            d.push_back((uint8_t)p);
        }
        return frame7e(m.addr, 0x11, 0x11, d);
    }
    if (f.op == 0x11 && f.item == 0x15 && f.data.size() == 4) {
        // The current arrives in two's complement and goes back as sign and magnitude: -1500 comes
        // in as FF FF FA 24 and leaves as 80 00 05 DC.
        m.lastCurrentMilli = (int32_t)((uint32_t)f.data[0] << 24 | (uint32_t)f.data[1] << 16 |
                                       (uint32_t)f.data[2] << 8 | f.data[3]);
        // Negated in 64 bits because the negative of the smallest int32_t does not fit in 32.
        uint32_t mag = (uint32_t)(m.lastCurrentMilli < 0 ? -(int64_t)m.lastCurrentMilli : m.lastCurrentMilli);
        uint32_t sm = (m.lastCurrentMilli < 0 ? 0x80000000u : 0) | (mag & 0x7FFFFFFFu);
        return frame7e(m.addr, 0x11, 0x15, Bytes{0, 0, 0, 0, (uint8_t)(sm >> 24), (uint8_t)(sm >> 16),
                                                 (uint8_t)(sm >> 8), (uint8_t)sm});
    }
    if (f.op != 0x10)
        return Bytes();
    if (f.item == 0x14) {
        // The text must match exactly; other text gets silence and leaves the mode as it was.
        std::string text(f.data.begin(), f.data.end());
        if (text == "enter setmode")
            m.setMode = true;
        else if (text == "quit setmode")
            m.setMode = false;
        else
            return Bytes();
        return ack(m.addr, 0x14);
    }
    if (f.item == 0x16 && f.data.size() == 2 && m.setMode && !m.refuseHall) {
        m.hall = (uint16_t)(f.data[0] << 8 | f.data[1]);
        m.hallWrites++;
        return ack(m.addr, 0x16);
    }
    if (f.item == 0x13 && f.data.size() == 2 && m.setMode) {
        // Copied before the erase, because m refers to the map entry that goes away. A module
        // already at the new address is replaced, and the answer comes from the new address.
        Module moved = m;
        moved.addr = (uint16_t)(f.data[0] << 8 | f.data[1]);
        modules_.erase(it);
        modules_[moved.addr] = moved;
        return ack(moved.addr, 0x13);
    }
    return Bytes();
}

// ---- discharge tester -----------------------------------------------------------------

SimDevice::Responder DischargeTester::responder() {
    return [this](const Bytes &req) { return answer(req); };
}

Bytes DischargeTester::answer(const Bytes &request) {
    std::lock_guard<std::mutex> g(lock_);
    // Four bytes are address, function and CRC; fewer would make the CRC positions below overlap
    // them.
    if (request.size() < 4 || request[0] != 0x01)
        return Bytes();
    if (modbus_crc(request.data(), request.size() - 2) !=
        (uint16_t)(request[request.size() - 2] | request[request.size() - 1] << 8))
        return Bytes();
    if (request[1] == 0x03) {
        // Counted before the silent check, so a test can see that requests still arrive while
        // nothing is answered.
        heartbeats_++;
        if (silent_)
            return Bytes();
        // The third byte is the byte count, 16, so the answer is 3 + 16 + 2 = 21 bytes long.
        Bytes body = {0x01, 0x03, 0x10};
        body.resize(3 + 16, 0x00);
        return with_modbus_crc(body);
    }
    if (request[1] == 0x10 && request.size() >= 8) {
        writes_++;
        lastWrite_ = request;
        if (silent_)
            return Bytes();
        // Echoes the address, function, start register and register count, then adds a fresh CRC.
        return with_modbus_crc(Bytes(request.begin(), request.begin() + 6));
    }
    return Bytes();
}

void DischargeTester::silent(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    silent_ = on;
}

int DischargeTester::heartbeats() const {
    std::lock_guard<std::mutex> g(lock_);
    return heartbeats_;
}

int DischargeTester::writes() const {
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
}

Bytes DischargeTester::lastWrite() const {
    std::lock_guard<std::mutex> g(lock_);
    return lastWrite_;
}

}  // namespace devtest
