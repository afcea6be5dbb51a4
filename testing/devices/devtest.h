// Test host for the device modules: plays the device host (loads a module with dlopen,
// creates its object with createDevice, drives it through the virtual operations), the
// line server (a simulated device answering the connector's exchanges), and the host
// process's functions that modules bind (devhost_api.h, the device layer, the base
// library, the log handle).
//
// Typical use:
//   qxtest::DevStoreEnv store;               // private memory database
//   devtest::SimDevice sim;                  // every connector now talks to `sim`
//   sim.respond([](const devtest::Bytes &req) { return devtest::Bytes{...}; });
//   devtest::Module mod(PATH_OF_MODULE);     // dlopen + createDevice
//   DEVICE_CONFIG_ST conf = devtest::make_config(27, 1, "dev", 3);
//   mod->init(&conf, 0); mod->run();
//   sim.exchanges()                          // every request the module sent
// Scheduler jobs are run with scheduler_set_manual(1) and scheduler_advance(ms).
#ifndef QX_DEVTEST_H
#define QX_DEVTEST_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TAV_DeviceCommon.h"
#include "devhost_api.h"
#include "devstore.h"
#include "testkit.h"

namespace devtest {

using Bytes = std::vector<uint8_t>;

// One exchange as the simulated device saw it.
struct Exchange {
    Bytes request;        // the first SendDataLen bytes of ucSendData
    int32_t sendLen;      // SendDataLen as given (may be out of range)
    int16_t expectLen;    // sExpectLen
    uint16_t devType;     // as the request record carried them
    uint16_t devIndex;
};

// Answers the connector's exchanges while it lives (installs the connector factory). The
// responder gets the request bytes and returns the reply bytes (at most 1024 are
// delivered; an empty reply means silence). Without a responder every request gets silence.
class SimDevice {
public:
    using Responder = std::function<Bytes(const Bytes &request)>;
    SimDevice();
    ~SimDevice();
    SimDevice(const SimDevice &) = delete;
    SimDevice &operator=(const SimDevice &) = delete;

    void respond(Responder r);
    // While on, exchanges fail as if the line server could not be reached.
    void unreachable(bool on);
    std::vector<Exchange> exchanges() const;
    size_t count() const;
    void clear();
    // Number of connectors created so far (each initConnector/resetConnector makes one).
    int connectorsMade() const;

    // Used by the simulated connector.
    int serve(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply);
    void connectorMade();

private:
    mutable std::mutex lock_;
    Responder responder_;
    bool unreachable_ = false;
    std::vector<Exchange> exchanges_;
    int connectors_ = 0;
};

// A device module loaded like the device host does it.
class Module {
public:
    explicit Module(const char *path);
    ~Module();  // deletes the object, then unloads the module
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    TAV_DeviceCommon *operator->() const { return dev_; }
    TAV_DeviceCommon *get() const { return dev_; }
    bool loaded() const { return dev_ != nullptr; }

private:
    void *handle_ = nullptr;
    TAV_DeviceCommon *dev_ = nullptr;
};

// An enabled device configuration: type, index, name, serial port, poll interval 0 (every
// run is due), Overtime 30 s.
DEVICE_CONFIG_ST make_config(int devType, int devIndex, const std::string &name, int comPort);
void set_extern_json(DEVICE_CONFIG_ST *conf, const std::string &json);

// Stores the query description of a device (read by the base class's parser).
void set_query_description(int devType, int devIndex, const std::string &json);

// A directory with links to built protocol plug-ins, named by QX730_PROTO_DIR while the
// object lives.
class ProtoDir {
public:
    explicit ProtoDir(const std::vector<std::string> &pluginPaths);
    const std::string &path() const { return dir_.path(); }

private:
    qxtest::TempDir dir_;
    qxtest::ScopedEnv env_;
};

// Calls the modules made to db_battery_update_version_status.
struct VersionUpdate {
    uint32_t moduleId;
    std::string version;
    int status;
};
std::vector<VersionUpdate> version_updates();
void clear_version_updates();

// Request and reply helpers.
std::string hex(const Bytes &b);
Bytes bytes_of(std::initializer_list<uint8_t> b);


using qxtest::wait_until;

// ---- the device data store as the tests set it up and inspect it ----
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
