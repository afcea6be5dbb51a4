/*
 * Runs device modules inside a test process, with a simulated device in place of the line server.
 * Constructing a SimDevice installs a connector factory; the connectors it makes forward each
 * exchange to serve(), which records the request and builds the reply from the test's responder.
 * Module loads a shared object and owns the device it creates, while the remaining helpers fill
 * and read the data store the modules work on. A SimDevice has to outlive the connectors made for
 * it, so declare it before the Module.
 */
#include "devtest.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devstore_fixture.h"
#include "mdbif.h"

namespace devtest {

namespace {

class SimConnector : public TAV_DevConnector {
public:
    explicit SimConnector(SimDevice *sim) : sim_(sim) {}
    int exchange(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) override { return sim_->serve(req, reply); }

private:
    // Not owned. It stays a plain pointer, so an exchange after the SimDevice is gone would use
    // freed memory.
    SimDevice *sim_;
};

// ctx is the SimDevice that registered itself in its constructor. The configuration is ignored, so
// devices of every type and index share that one simulator.
TAV_DevConnector *make_sim_connector(const DEVICE_CONFIG_ST *, void *ctx) {
    SimDevice *sim = static_cast<SimDevice *>(ctx);
    sim->connectorMade();
    return new SimConnector(sim);
}

std::mutex s_versionLock;
// Shared by the whole process and kept between tests until clear_version_updates() empties it.
// Guarded by s_versionLock because modules may report from their own threads.
std::vector<VersionUpdate> s_versions;

}  // namespace

SimDevice::SimDevice() { devmodel_set_connector_factory(make_sim_connector, this); }
SimDevice::~SimDevice() { devmodel_set_connector_factory(nullptr, nullptr); }

// Takes effect from the next serve(); a call already past its locked section finishes with the
// responder it copied.
void SimDevice::respond(Responder r) {
    std::lock_guard<std::mutex> g(lock_);
    responder_ = std::move(r);
}

void SimDevice::unreachable(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    unreachable_ = on;
}

std::vector<Exchange> SimDevice::exchanges() const {
    std::lock_guard<std::mutex> g(lock_);
    return exchanges_;
}

size_t SimDevice::count() const {
    std::lock_guard<std::mutex> g(lock_);
    return exchanges_.size();
}

// Forgets the recorded exchanges only; the responder, the unreachable flag and the connector count
// stay as they are.
void SimDevice::clear() {
    std::lock_guard<std::mutex> g(lock_);
    exchanges_.clear();
}

int SimDevice::connectorsMade() const {
    std::lock_guard<std::mutex> g(lock_);
    return connectors_;
}

void SimDevice::connectorMade() {
    std::lock_guard<std::mutex> g(lock_);
    connectors_++;
}

// Returns 0 for silence as well as for an answer, so a module tells them apart by the reply
// length. Only the unreachable state gives an error code, and then the exchange is not recorded
// and the reply is left untouched.
int SimDevice::serve(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) {
    Responder responder;
    Exchange ex;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (unreachable_)
            return DEVMODEL_ERR_NO_SERVER;
        // The length is clamped for copying only: a SendDataLen of -5 records an empty request,
        // while sendLen still shows -5 to the test.
        int n = req->SendDataLen < 0 ? 0 : req->SendDataLen;
        if (n > DEVICE_MSG_SEND_DATA_MAX)
            n = DEVICE_MSG_SEND_DATA_MAX;
        ex.request.assign(req->ucSendData, req->ucSendData + n);
        ex.sendLen = req->SendDataLen;
        ex.expectLen = req->sExpectLen;
        ex.devType = req->usDevType;
        ex.devIndex = req->usDevIndex;
        exchanges_.push_back(ex);
        // Copied so that it can run after the lock is released. The mutex is not recursive, so a
        // responder calling count() or respond() under the lock would deadlock.
        responder = responder_;
    }
    // Like a line server: the whole reply record is rewritten for every request.
    devmsg_reply_init(reply, req);
    if (!responder)
        return 0;
    Bytes answer = responder(ex.request);
    // A longer answer is cut to the reply buffer, and uiRecvDataLen reports the cut length.
    size_t n = answer.size() > DEVICE_MSG_RECV_DATA_MAX ? DEVICE_MSG_RECV_DATA_MAX : answer.size();
    if (n)
        memcpy(reply->ucRecvData, answer.data(), n);
    reply->uiRecvDataLen = (uint16_t)n;
    return 0;
}

Module::Module(const char *path) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test.
    // RTLD_LOCAL keeps one module's symbols from being used to resolve those of modules loaded
    // later.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        // A constructor cannot return an error, so dev_ stays null; tests check loaded() before
        // using the arrow operator.
        return;
    }
    void *sym = dlsym(handle_, "createDevice");
    if (!sym) {
        ADD_FAILURE() << path << " does not export createDevice";
        return;
    }
    dev_ = reinterpret_cast<CREATE_DEVICE_FN>(sym)();
    if (!dev_)
        ADD_FAILURE() << "createDevice returned null";
}

Module::~Module() {
    // The object's destructor is code inside the module, so the delete must come before dlclose.
    // Deleting null is harmless after a failed load.
    delete dev_;
    if (handle_)
        dlclose(handle_);
}

DEVICE_CONFIG_ST make_config(int devType, int devIndex, const std::string &name, int comPort) {
    DEVICE_CONFIG_ST conf;
    memset(&conf, 0, sizeof conf);
    // Type 27 with index 1 gives 27001; ids stay distinct between types while the index is below
    // 1000.
    conf.devId = devType * 1000 + devIndex;
    conf.enable = 1;
    snprintf(conf.name, sizeof conf.name, "%s", name.c_str());
    conf.comPort = (uint8_t)comPort;
    conf.Overtime = 30;
    conf.pollIntervalMs = 0;
    conf.devType = (uint16_t)devType;
    conf.devIndex = (uint16_t)devIndex;
    return conf;
}

void set_extern_json(DEVICE_CONFIG_ST *conf, const std::string &json) {
    memset(conf->externJson, 0, sizeof conf->externJson);
    snprintf(conf->externJson, sizeof conf->externJson, "%s", json.c_str());
}

// Type 27, index 1 is stored under "devproto:27.1". A failed assertion returns from this helper
// only; the calling test continues.
void set_query_description(int devType, int devIndex, const std::string &json) {
    char key[64];
    snprintf(key, sizeof key, "devproto:%d.%d", devType, devIndex);
    ASSERT_EQ(0, mdbif_set(key, json.data(), (int)json.size()));
}

static std::string make_proto_dir(const std::string &dir, const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
        // "/a/b/x.so" gives "x.so". Without a slash, npos + 1 wraps to 0 and the whole string is
        // kept.
        std::string base = p.substr(p.find_last_of('/') + 1);
        // A relative target would be resolved from the new directory, so pass absolute paths. Two
        // plug-ins with the same file name make the second link fail.
        if (symlink(p.c_str(), (dir + "/" + base).c_str()) != 0)
            ADD_FAILURE() << "cannot link " << p;
    }
    return dir;
}

// dir_ is declared before env_, so the directory exists when the links are made, and the variable
// is restored before the directory object goes.
ProtoDir::ProtoDir(const std::vector<std::string> &pluginPaths)
    : env_("QX730_PROTO_DIR", make_proto_dir(dir_.path(), pluginPaths)) {}

std::vector<VersionUpdate> version_updates() {
    std::lock_guard<std::mutex> g(s_versionLock);
    return s_versions;
}

void clear_version_updates() {
    std::lock_guard<std::mutex> g(s_versionLock);
    s_versions.clear();
}

std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); i++) {
        // Bytes 1 and 160 give "01 A0"; the space, two digits and terminator exactly fill buf.
        snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

Bytes bytes_of(std::initializer_list<uint8_t> b) { return Bytes(b); }

// ---- data store ----
struct Store::Impl {
    // Held behind a pointer so that devtest.h need not include the fixture header.
    qxtest::DevStoreEnv env;
};

Store::Store() : impl_(new Impl) {}
Store::~Store() = default;
std::string Store::dir() const { return impl_->env.dir(); }

void define_point(int devType, int devIndex, uint32_t dataId, int kind, const std::string &name) {
    TAV_DEV_DATAP_INFO_ST info = qxtest::make_point_info(kind, name);
    ASSERT_EQ(0, mdb_dev_set_datap_info(devType, devIndex, dataId, &info));
}

void put_int(int devType, int devIndex, uint32_t dataId, int32_t value, uint8_t precision) {
    MDB_DEV_POINT_ST p = qxtest::make_int_point(value);
    p.ucPrecision = precision;
    ASSERT_EQ(0, mdb_dev_set_datap(devType, devIndex, dataId, &p));
}

void put_double(int devType, int devIndex, uint32_t dataId, double value, uint8_t precision) {
    MDB_DEV_POINT_ST p = qxtest::make_double_point(value, precision);
    ASSERT_EQ(0, mdb_dev_set_datap(devType, devIndex, dataId, &p));
}

void put_str(int devType, int devIndex, uint32_t dataId, const std::string &text) {
    MDB_DEV_POINT_STR_ST p = qxtest::make_str_point(text);
    ASSERT_EQ(0, mdb_dev_set_datap_str(devType, devIndex, dataId, &p));
}

PointRecord get_point(int devType, int devIndex, uint32_t dataId) {
    PointRecord r;
    MDB_DEV_POINT_ST p;
    memset(&p, 0, sizeof p);
    if (mdb_dev_get_datap(devType, devIndex, dataId, &p) != 0)
        return r;
    r.found = true;
    r.kind = p.ucType;
    r.precision = p.ucPrecision;
    r.iVal = p.data.iVal;
    r.dVal = p.data.dVal;
    return r;
}

std::string get_str(int devType, int devIndex, uint32_t dataId) {
    MDB_DEV_POINT_STR_ST p;
    memset(&p, 0, sizeof p);
    if (mdb_dev_get_datap_str(devType, devIndex, dataId, &p) != 0)
        return "<none>";
    return std::string(p.szText, strnlen(p.szText, sizeof p.szText));
}

void define_alarm(int devType, int devIndex, uint32_t eventId, int pointId, int eventType, double threshold) {
    TAV_ALARM_EVENT_CONFIG_ST conf = qxtest::make_alarm_conf(eventId, pointId, (uint8_t)eventType, "event");
    conf.Enable = 1;
    conf.Threshold = threshold;
    ASSERT_EQ(0, mdb_dev_set_alarm_conf(devType, devIndex, eventId, &conf));
}

void set_alarm_state(int devType, int devIndex, uint32_t eventId, bool active) {
    ALARM_STATUS_ST st = qxtest::make_alarm_stat(1, active ? 1 : 0, 0, 0);
    ASSERT_EQ(0, mdb_dev_set_alarm_stat(devType, devIndex, eventId, &st));
}

bool alarm_active(int devType, int devIndex, uint32_t eventId) {
    ALARM_STATUS_ST st;
    memset(&st, 0, sizeof st);
    return mdb_dev_get_alarm_stat(devType, devIndex, eventId, &st) == 0 && st.status == 1;
}


}  // namespace devtest

// ---- functions of the device host process ------------------------------------------------
// The JSON parse is libdevcore's; the version update is recorded here (the tests check
// each call), in place of libdevcore's, which the program's own definition overrides.

extern "C" int db_battery_update_version_status(uint32_t moduleId, const char *version, int status) {
    std::lock_guard<std::mutex> g(devtest::s_versionLock);
    devtest::s_versions.push_back({moduleId, version ? version : "", status});
    return 0;
}
