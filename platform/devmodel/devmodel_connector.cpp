// The bus connector: one request socket per device, on the line server's bus service.
#include <string.h>

#include <nlohmann/json.hpp>

#include "TAV_DeviceCommon.h"
#include "appsvc.h"
#include "qx_log.h"

namespace {

enum { SOCKET_KIND_REQUEST = 3, SERVICE_UART = 29, SERVICE_GATEWAY = 30 };

// Where the device's line server listens: a gateway channel when the parameter text holds
// {"gateway": {"index": n, "channel": c}}, else the uart worker of the device's port.
bool route(const DEVICE_CONFIG_ST *conf, int *service, int *instance) {
    size_t len = strnlen(conf->externJson, sizeof conf->externJson);
    // Parsing runs without exceptions: empty or malformed text gives a discarded value, is_object
    // is false, and the choice falls to the port.
    nlohmann::json j = nlohmann::json::parse(conf->externJson, conf->externJson + len, nullptr, false);
    if (j.is_object()) {
        auto gw = j.find("gateway");
        if (gw != j.end() && gw->is_object()) {
            int index = gw->value("index", -1);
            int channel = gw->value("channel", -1);
            // A gateway entry outside these ranges fails outright and does not fall back to the
            // port, even a valid one. The limits also keep the instance within int: 20000000 * 100
            // + 31 is 2000000031.
            if (index < 0 || index > 20000000 || channel < 1 || channel > 31)
                return false;
            *service = SERVICE_GATEWAY;
            *instance = index * 100 + channel;
            return true;
        }
    }
    // Ports count from 1 and uart instances from 0, so port 3 leads to instance 2.
    if (conf->comPort < 1)
        return false;
    *service = SERVICE_UART;
    *instance = conf->comPort - 1;
    return true;
}

class BusConnector : public TAV_DevConnector {
public:
    BusConnector(const DEVICE_CONFIG_ST *conf, int service, int instance)
        : service_(service), instance_(instance), devId_(conf->devId), devType_(conf->devType),
          devIndex_(conf->devIndex) {}
    ~BusConnector() override { closeSocket(); }

    int exchange(DEVICE_MSG_SEND_ST *req, DEVICE_MSG_RECV_ST *reply) override {
        memset(reply, 0, sizeof *reply);
        // The socket is opened by the first exchange, not by the constructor, and then kept for
        // later ones. A failed open is tried again at the next call.
        if (!socket_)
            socket_ = mq_create(SOCKET_KIND_REQUEST, service_, instance_, DEVMODEL_REPLY_WAIT_MS, 1000);
        if (!socket_) {
            LOG_ERROR("[%d.%d] no socket for service %d.%d", devType_, devIndex_, service_, instance_);
            return DEVMODEL_ERR_NO_SERVER;
        }
        // The sender and device fields are overwritten on every request, so callers fill in only
        // the data and its length.
        req->lSrcId = devId_;
        req->iReplyMode = 0;
        req->uiDevId = (uint32_t)devId_;
        req->usDevType = (uint16_t)devType_;
        req->usDevIndex = (uint16_t)devIndex_;
        if (mq_send(socket_, req, (int)sizeof *req, 0) < 0) {
            // Dropping the socket after a failed send makes the next exchange open a new one. A
            // missing reply, below, keeps it.
            closeSocket();
            return DEVMODEL_ERR_NO_SERVER;
        }
        int n = mq_recv(socket_, reply, (int)sizeof *reply, 0);
        if (n <= 0) {
            memset(reply, 0, sizeof *reply);
            return DEVMODEL_ERR_NO_REPLY;
        }
        // A short or inconsistent reply record never claims more bytes than it carries.
        if (n < (int)sizeof *reply) {
            memset(reinterpret_cast<uint8_t *>(reply) + n, 0, sizeof *reply - (size_t)n);
            LOG_WARN("[%d.%d] short reply record %d", devType_, devIndex_, n);
        }
        // Callers take this length as the number of valid data bytes, so it is capped at the
        // maximum.
        if (reply->uiRecvDataLen > DEVICE_MSG_RECV_DATA_MAX)
            reply->uiRecvDataLen = DEVICE_MSG_RECV_DATA_MAX;
        return 0;
    }

private:
    void closeSocket() {
        if (socket_)
            mq_close(socket_);
        socket_ = nullptr;
    }
    int service_, instance_;
    int32_t devId_;
    int devType_, devIndex_;
    void *socket_ = nullptr;
};

DEVMODEL_CONNECTOR_FACTORY s_pFactory = nullptr;
void *s_pFactoryCtx = nullptr;

}  // namespace

TAV_DevConnector::~TAV_DevConnector() {}

extern "C" void devmodel_set_connector_factory(DEVMODEL_CONNECTOR_FACTORY factory, void *ctx) {
    // Affects only connectors made from now on. A null factory brings back the bus connector.
    s_pFactory = factory;
    s_pFactoryCtx = ctx;
}

// Used by the base class's initConnector.
TAV_DevConnector *devmodel_new_connector(const DEVICE_CONFIG_ST *conf) {
    // The factory's result is passed on as it is, null included, and route is not consulted.
    if (s_pFactory)
        return s_pFactory(conf, s_pFactoryCtx);
    int service = 0, instance = 0;
    // The route is settled before anything is allocated, so a BusConnector always has a service
    // and instance to go to.
    if (!route(conf, &service, &instance)) {
        LOG_ERROR("[%d.%d] no line server for port %d", conf->devType, conf->devIndex, conf->comPort);
        return nullptr;
    }
    return new BusConnector(conf, service, instance);
}
