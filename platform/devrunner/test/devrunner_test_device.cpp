// A device module for the device host tests: records what the host calls in the memory
// database ("devtest:<event>:<type>.<index>" counters, "devtest:conf:<type>.<index>" the
// configuration's name and parameter text).
#include <stdio.h>
#include <string.h>

#include <string>

#include "TAV_DeviceCommon.h"
#include "mdbif.h"

namespace {

class TestDevice : public TAV_DeviceCommon {
public:
    int init(DEVICE_CONFIG_ST *conf, int flag) override {
        m_iDevType = conf->devType;
        m_iDevIndex = conf->devIndex;
        std::string text = std::string(conf->name) + "|" + conf->externJson + "|" + std::to_string(flag) + "|" +
                           std::to_string(conf->comPort) + "|" + std::to_string(conf->pollIntervalMs);
        mdbif_set(key("conf").c_str(), text.data(), (int)text.size());
        count("init");
        return 0;
    }
    int run() override {
        count("run");
        return 0;
    }
    int release() override {
        count("release");
        return 0;
    }
    ~TestDevice() override { count("delete"); }

private:
    std::string key(const char *event) const {
        char buf[96];
        snprintf(buf, sizeof buf, "devtest:%s:%d.%d", event, m_iDevType, m_iDevIndex);
        return buf;
    }
    void count(const char *event) const { mdbif_incr(key(event).c_str(), 1); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) TAV_DeviceCommon *createDevice() { return new TestDevice; }
