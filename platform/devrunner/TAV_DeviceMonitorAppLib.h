// Stand-in for the platform's device-monitor application library libdevrunner: the device
// host that loads the device modules named by its configuration and drives them through
// the TAV_DeviceCommon operations.
//
// Configuration: JSON, "/home/root/config/devHostConf.json" (through qx_path) or the file
// after "-c" on the command line:
//   {"processId": 1,
//    "devices": [{"module": "libdev_iopanel.so", "devType": 40, "devIndex": 1,
//                 "name": "panel", "enable": 1, "comPort": 0, "pollIntervalMs": 1000,
//                 "Overtime": 30, "IP": "", "tcpPort": 0, "group": 0, "protocol": 0,
//                 "commType": 0, "externJson": {...}}]}
// "module" is a plain file name in the module directory "/home/root/lib" (through
// qx_path); a name with a '/' is refused. "externJson" is an object (stored as its compact
// text) or a text. A device that cannot be loaded is left out with an ERROR line.
#ifndef QX_TAV_DEVICEMONITORAPPLIB_H
#define QX_TAV_DEVICEMONITORAPPLIB_H

#include <stddef.h>

#define DEVRUNNER_API __attribute__((visibility("default")))

#define DEVRUNNER_CONF_PATH "/home/root/config/devHostConf.json"
#define DEVRUNNER_MODULE_DIR "/home/root/lib"
#define DEVRUNNER_MAX_DEVICES 256
#define DEVRUNNER_CONF_MAX_BYTES (1024 * 1024)

// run() results besides 0 (a pass over the devices was made).
#define DEVRUNNER_IDLE 1          // no device to run
#define DEVRUNNER_NOT_READY (-1)  // init did not succeed

extern "C" {
// Non-zero while the host shall run; SIGTERM and SIGINT clear it (handler set by init).
DEVRUNNER_API extern volatile int g_isRunning;
// The host process's number: "processId" of the configuration (0 when missing).
DEVRUNNER_API extern int g_iProcessPID;
}

class DEVRUNNER_API TAV_DeviceMonitorAppLib {
public:
    TAV_DeviceMonitorAppLib();
    // Releases and deletes every device object and unloads the modules; ends the logging
    // that init set up.
    ~TAV_DeviceMonitorAppLib();
    TAV_DeviceMonitorAppLib(const TAV_DeviceMonitorAppLib &) = delete;
    TAV_DeviceMonitorAppLib &operator=(const TAV_DeviceMonitorAppLib &) = delete;

    // Sets up logging (category = program name), attaches the process to the watchdog
    // table under the program name (both only with an argv[0]), sets the stop signals,
    // reads the configuration and creates and initialises the devices. 0, or -1 when the
    // configuration is missing or unreadable (run then returns DEVRUNNER_NOT_READY).
    int init(int argc, char **argv);
    // One pass: every device's run(). 0, DEVRUNNER_IDLE or DEVRUNNER_NOT_READY.
    int run();
    size_t deviceCount() const;

private:
    struct Impl;
    Impl *m_pImpl;
};

#endif
