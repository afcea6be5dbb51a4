// uart: serves device requests on the local serial ports, one worker thread per port.
#include "appsvc.h"
#include "service_start.h"
#include "uart.h"

namespace {

void uart_prepare(void *) {
    io_thread();
    uart_config_init();
}

}  // namespace

int main(int argc, char **argv) {
    const SVC_PROFILE_ST *profile = svc_profile("uart");
    if (!profile) return 1;
    SVC_START(profile, argc, argv, uart_prepare, nullptr, nullptr);
    uart_process();
    return 0;
}
