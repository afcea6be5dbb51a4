#include "devtest.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mdbif.h"

namespace devtest {

namespace {

class SimConnector : public TAV_DevConnector {
public:
    explicit SimConnector(SimDevice *sim) : sim_(sim) {}
    int exchange(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) override { return sim_->serve(req, reply); }

private:
    SimDevice *sim_;
};

TAV_DevConnector *make_sim_connector(const DEVICE_CONFIG_ST *, void *ctx) {
    SimDevice *sim = static_cast<SimDevice *>(ctx);
    sim->connectorMade();
    return new SimConnector(sim);
}

std::mutex s_versionLock;
std::vector<VersionUpdate> s_versions;

}  // namespace

SimDevice::SimDevice() { devmodel_set_connector_factory(make_sim_connector, this); }
SimDevice::~SimDevice() { devmodel_set_connector_factory(nullptr, nullptr); }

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

int SimDevice::serve(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) {
    Responder responder;
    Exchange ex;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (unreachable_)
            return DEVMODEL_ERR_NO_SERVER;
        int n = req->SendDataLen < 0 ? 0 : req->SendDataLen;
        if (n > DEVICE_MSG_SEND_DATA_MAX)
            n = DEVICE_MSG_SEND_DATA_MAX;
        ex.request.assign(req->ucSendData, req->ucSendData + n);
        ex.sendLen = req->SendDataLen;
        ex.expectLen = req->sExpectLen;
        ex.devType = req->usDevType;
        ex.devIndex = req->usDevIndex;
        exchanges_.push_back(ex);
        responder = responder_;
    }
    // Like a line server: the whole reply record is rewritten for every request.
    devmsg_reply_init(reply, req);
    if (!responder)
        return 0;
    Bytes answer = responder(ex.request);
    size_t n = answer.size() > DEVICE_MSG_RECV_DATA_MAX ? DEVICE_MSG_RECV_DATA_MAX : answer.size();
    if (n)
        memcpy(reply->ucRecvData, answer.data(), n);
    reply->uiRecvDataLen = (uint16_t)n;
    return 0;
}

Module::Module(const char *path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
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
    delete dev_;
    if (handle_)
        dlclose(handle_);
}

DEVICE_CONFIG_ST make_config(int devType, int devIndex, const std::string &name, int comPort) {
    DEVICE_CONFIG_ST conf;
    memset(&conf, 0, sizeof conf);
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

void set_query_description(int devType, int devIndex, const std::string &json) {
    char key[64];
    snprintf(key, sizeof key, "devproto:%d.%d", devType, devIndex);
    ASSERT_EQ(0, mdbif_set(key, json.data(), (int)json.size()));
}

static std::string make_proto_dir(const std::string &dir, const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
        std::string base = p.substr(p.find_last_of('/') + 1);
        if (symlink(p.c_str(), (dir + "/" + base).c_str()) != 0)
            ADD_FAILURE() << "cannot link " << p;
    }
    return dir;
}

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
        snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

Bytes bytes_of(std::initializer_list<uint8_t> b) { return Bytes(b); }

}  // namespace devtest

// ---- functions of the device host process (stand-ins for the tests) ----------------------

extern "C" int db_deviceUsrDf_parse_extern_json(ST_DEVICE_DEFINED_PARAM *param, const char *json) {
    if (!param)
        return -1;
    memset(param, 0, sizeof *param);
    if (!json)
        return -1;
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object())
        return -1;
    auto get_u32 = [&](const char *key) -> uint32_t {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<uint32_t>() : 0;
    };
    param->uiHallParam = get_u32("uiHallParam");
    param->uiModuleID = get_u32("uiModuleID");
    return 0;
}

extern "C" int db_battery_update_version_status(uint32_t moduleId, const char *version, int status) {
    std::lock_guard<std::mutex> g(devtest::s_versionLock);
    devtest::s_versions.push_back({moduleId, version ? version : "", status});
    return 0;
}
