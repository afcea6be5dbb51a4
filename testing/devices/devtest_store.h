// The device data store as the device tests set it up and inspect it. Plain types only:
// the store's header and the device records both name the data-point value records, so
// the store's header stays inside devtest_store.cpp.
#ifndef QX_DEVTEST_STORE_H
#define QX_DEVTEST_STORE_H

#include <stdint.h>

#include <memory>
#include <string>

namespace devtest {

// A private memory database (QX730_MDB_DIR set to a fresh directory) while it lives.
class Store {
public:
    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    std::string dir() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Data-point definitions and values (kinds: 1 int, 2 double, 3 string).
void define_point(int devType, int devIndex, uint32_t dataId, int kind, const std::string &name = "point");
void put_int(int devType, int devIndex, uint32_t dataId, int32_t value, uint8_t precision = 0);
void put_double(int devType, int devIndex, uint32_t dataId, double value, uint8_t precision = 0);
void put_str(int devType, int devIndex, uint32_t dataId, const std::string &text);

// A stored value record as it is: kind, precision and both value views. found = false
// when the point has no value.
struct PointRecord {
    bool found = false;
    uint8_t kind = 0;
    uint8_t precision = 0;
    int32_t iVal = 0;
    double dVal = 0;
};
PointRecord get_point(int devType, int devIndex, uint32_t dataId);
std::string get_str(int devType, int devIndex, uint32_t dataId);

// Alarm events: configuration (event type 1 above, 2 below, 3 equal, 4 different) and state.
void define_alarm(int devType, int devIndex, uint32_t eventId, int pointId, int eventType, double threshold);
void set_alarm_state(int devType, int devIndex, uint32_t eventId, bool active);
bool alarm_active(int devType, int devIndex, uint32_t eventId);

}  // namespace devtest

#endif
