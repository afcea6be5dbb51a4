// serial_bridge: the service's start, main loop and stop.
#include "qx_log.h"
#include "serial_bridge.h"
#include "service_start.h"

static CSerialBridge s_SerialBridge;

int main(int argc, char **argv) {
    const SVC_PROFILE_ST *profile = svc_profile("serial_bridge");
    if (SVC_START(profile, argc, argv, nullptr, nullptr, nullptr) == SVC_START_DONE) s_SerialBridge.mainLoop();
    return svc_stop_exit(profile);
}
