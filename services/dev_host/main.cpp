// dev_host: the process that hosts the device modules through the platform's device host.
#include "TAV_DeviceMonitorAppLib.h"
#include "dev_host.h"

namespace {

int run_host(void *ctx) { return static_cast<TAV_DeviceMonitorAppLib *>(ctx)->run(); }

}  // namespace

int main(int argc, char **argv) {
    TAV_DeviceMonitorAppLib *app = new TAV_DeviceMonitorAppLib();
    app->init(argc, argv);
    dev_host_loop(&g_isRunning, run_host, app, dev_host_sleep_ms);
    delete app;
    return 0;
}
