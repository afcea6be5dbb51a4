// Device module of a network serial server: one thread per configured channel serves the
// serial request and reply of bus service 30 over a TCP link to the channel's port on the
// server, and the channels' link states make up the device's communication state.
#ifndef QX_TAV_DEVGATEWAY_H
#define QX_TAV_DEVGATEWAY_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "TAV_DeviceCommon.h"

#define GATEWAY_CHANNEL_MAX 32   // table size; channel ids 1..31 are used
#define GATEWAY_CHANNEL_FIRST 1
#define GATEWAY_CHANNEL_LAST 31
#define GATEWAY_IP_LEN 16

// Settings of one channel; compared as one block, so it has no padding.
typedef struct GATEWAY_CHANNEL_ST {
    char ip[GATEWAY_IP_LEN];  // zero-terminated
    uint16_t port;            // 0 = none
} GATEWAY_CHANNEL_ST;

static_assert(sizeof(GATEWAY_CHANNEL_ST) == 18, "GATEWAY_CHANNEL_ST size");
static_assert(offsetof(GATEWAY_CHANNEL_ST, port) == 16, "GATEWAY_CHANNEL_ST.port");

// What one channel thread owns (its socket, link, timers and entry copies).
struct GATEWAY_CHANNEL_CTX;

// Timing of the channel threads.
enum {
    GATEWAY_PASS_SLEEP_MS = 10,      // pause at the start of every pass
    GATEWAY_LINK_IDLE_MS = 60000,    // an open link without requests for this long is closed
    GATEWAY_PROBE_PERIOD_MS = 6000,  // without a link, the channel is probed this often
    GATEWAY_ERROR_LIMIT = 50,        // more failed exchanges in a row drop the link
    GATEWAY_SOCKET_RETRY_MS = 1000,  // a reply socket that could not be created is tried again
    GATEWAY_NEW_LINK_WAIT_US = 500000,  // response time-out a new link starts with (libmodbus's)
    GATEWAY_WATCHDOG_SEC = 60
};

class TAV_DevGateway : public TAV_DeviceCommon {
public:
    TAV_DevGateway();
    ~TAV_DevGateway() override;

    int init(DEVICE_CONFIG_ST *conf, int flag) override;
    int release() override;
    int reset(DEVICE_CONFIG_ST *conf) override;
    int setCallback(DEVICE_CALLBACK_ST *cb) override;
    int run() override;
    int msgNotify(DEVICE_MSG_ST *msg) override;
    int getDeviceInfo(DEVICE_INFO_ST *info) override;

    int queryBefore() override;
    int query() override;
    int queryAfter() override;
    // The base's per-poll link state is replaced by the channels' states.
    int linkStatus(int result) override;
    // The channels are the module's own TCP links and it forwards their bytes undecoded:
    // the device has no serial port for a line server and no protocol to parse.
    int initParser(DEVICE_CONFIG_ST *conf) override;
    int initConnector(DEVICE_CONFIG_ST *conf) override;

    // State of one channel: 0 linked, 1 lost (after the device's Overtime), else undetermined.
    int linkStatus(int id, int state);
    // Overall state from the channels; stored in data point 29000 and judged.
    int linkStatus();
    // Body of a channel thread.
    void threadTask(int id);

    nlohmann::json m_jsonParam;
    std::recursive_mutex m_lock;  // init, reset and run; the base poll may call init or release
    std::atomic<int32_t> m_iRunning;
    GATEWAY_CHANNEL_ST m_stChannel[GATEWAY_CHANNEL_MAX];
    std::map<int, std::thread> m_mapThread;
    std::atomic<int32_t> m_iChanStat[GATEWAY_CHANNEL_MAX];
    std::atomic<uint64_t> m_llChanTime[GATEWAY_CHANNEL_MAX];

private:
    void parseParam(const DEVICE_CONFIG_ST *conf);
    void walkChannels(bool logEach);
    void setAllChannelStates(int32_t state);
    void copyChannel(int id, GATEWAY_CHANNEL_ST *out);
    void stopThreads();
    void idlePass(GATEWAY_CHANNEL_CTX *c, uint64_t nowMs, bool dbg);
    bool serveRequest(GATEWAY_CHANNEL_CTX *c, const DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply, bool dbg);
    bool deviceDebugOn() const;

    std::mutex m_chanLock;               // guards m_stChannel entries (write or copy only)
    std::atomic<int32_t> m_iEnable;      // the device's enable, for the channel threads
    std::atomic<int32_t> m_iOvertime;    // seconds of failure before a channel is lost
};

#endif
