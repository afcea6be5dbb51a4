// Megatec control commands (battery tests, shutdown with and without restore, cancel,
// sounder), shared by the plug-ins of the family that offer control.
#ifndef MEGATEC_CTRL_H
#define MEGATEC_CTRL_H

#ifdef __cplusplus
extern "C" {
#endif

// The two spellings of "cancel shutdown" in the family.
#define MEGATEC_CANCEL_SHUTDOWN_CS "CS\r"
#define MEGATEC_CANCEL_SHUTDOWN_C "C\r"

// Builds control command `type` (1..10) with parameters p1, p2 into buf (size bytes).
// Returns the number of bytes to send, -1 for an unknown type, a parameter out of range
// (parameters are range-checked as unsigned numbers) or a buffer too small for the
// command and its terminating NUL.
int megatec_ctrl_cmd(int type, int p1, int p2, char *buf, int size, const char *cancel_shutdown);

#ifdef __cplusplus
}
#endif

#endif
