// A shared object without createDevice, for the device host tests.
extern "C" __attribute__((visibility("default"))) int notADevice() { return 0; }
