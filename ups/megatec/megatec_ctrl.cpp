/*
 * Turns a command number and up to two parameters into the short CR-ended text that a Megatec UPS
 * takes, without keeping any state. megatec_ctrl_cmd checks the parameters first, then builds
 * fixed texts with put_text and variable delays with put_shutdown. Both end in fitted, so a
 * command that snprintf had to cut comes back as -1; buf may then hold the cut text, and only the
 * return value tells.
 */
#include "megatec_ctrl.h"

#include <stdio.h>

namespace {

enum CtrlType {
    CTRL_TEST = 1,
    CTRL_TEST_UNTIL_LOW = 2,
    CTRL_TEST_MINUTES = 3,
    CTRL_SOUNDER = 4,
    CTRL_SHUTDOWN = 5,
    CTRL_CANCEL_SHUTDOWN = 6,
    CTRL_CANCEL_TEST = 7,
    CTRL_SHUTDOWN_RESTORE = 8,
    CTRL_SHUTDOWN_12S = 9,
    CTRL_SHUTDOWN_12S_RESTORE = 10
};

const unsigned kMinShutdownSec = 12;
const unsigned kMaxShutdownSec = 600;
const unsigned kMaxTestMinutes = 99;
const unsigned kMaxRestoreMinutes = 9999;

bool in_range(int v, unsigned lo, unsigned hi) {
    unsigned u = static_cast<unsigned>(v);  // negative values fall out of range
    return u >= lo && u <= hi;
}

// snprintf's result when the whole command fits, else -1.
int fitted(int n, int size) { return (n < 0 || n >= size) ? -1 : n; }

// Shutdown delays of a minute or more go out in whole minutes ("S01"), shorter ones in
// tenths of a minute ("S.5"); both divisions truncate as the UPS expects.
int put_shutdown(char *buf, int size, unsigned seconds, int restore_minutes) {
    size_t sz = static_cast<size_t>(size);
    int n;
    if (seconds >= 60) {
        // A negative restore_minutes picks the form without R; 90 seconds with 5 minutes gives
        // "S01R0005".
        n = restore_minutes < 0 ? snprintf(buf, sz, "S%02u\r", seconds / 60)
                                : snprintf(buf, sz, "S%02uR%04d\r", seconds / 60, restore_minutes);
    } else {
        // Under 60 seconds the quotient is at most 59 / 6 = 9, one digit after the point: 12 gives
        // "S.2" and 45 gives "S.7".
        n = restore_minutes < 0 ? snprintf(buf, sz, "S.%u\r", seconds / 6)
                                : snprintf(buf, sz, "S.%uR%04d\r", seconds / 6, restore_minutes);
    }
    return fitted(n, size);
}

int put_text(char *buf, int size, const char *text) {
    return fitted(snprintf(buf, static_cast<size_t>(size), "%s", text), size);
}

}  // namespace

extern "C" int megatec_ctrl_cmd(int type, int p1, int p2, char *buf, int size, const char *cancel_shutdown) {
    if (!buf || size <= 0) return -1;
    size_t sz = static_cast<size_t>(size);
    switch (type) {
    case CTRL_TEST:
        return put_text(buf, size, "T\r");
    case CTRL_TEST_UNTIL_LOW:
        return put_text(buf, size, "TL\r");
    case CTRL_TEST_MINUTES:
        if (!in_range(p1, 0, kMaxTestMinutes)) return -1;
        return fitted(snprintf(buf, sz, "T%02d\r", p1), size);
    case CTRL_SOUNDER:
        return put_text(buf, size, "Q\r");
    case CTRL_SHUTDOWN:
        if (!in_range(p1, kMinShutdownSec, kMaxShutdownSec)) return -1;
        return put_shutdown(buf, size, static_cast<unsigned>(p1), -1);
    case CTRL_CANCEL_SHUTDOWN:
        // A null cancel_shutdown falls back to the "CS" spelling.
        return put_text(buf, size, cancel_shutdown ? cancel_shutdown : MEGATEC_CANCEL_SHUTDOWN_CS);
    case CTRL_CANCEL_TEST:
        return put_text(buf, size, "CT\r");
    case CTRL_SHUTDOWN_RESTORE:
        if (!in_range(p1, kMinShutdownSec, kMaxShutdownSec) || !in_range(p2, 0, kMaxRestoreMinutes)) return -1;
        return put_shutdown(buf, size, static_cast<unsigned>(p1), p2);
    case CTRL_SHUTDOWN_12S:
        return put_text(buf, size, "S.2\r");
    case CTRL_SHUTDOWN_12S_RESTORE:
        // The delay is fixed here, so p1 carries the restore minutes, which type 8 takes from p2.
        if (!in_range(p1, 0, kMaxRestoreMinutes)) return -1;
        return fitted(snprintf(buf, sz, "S.2R%04d\r", p1), size);
    default:
        return -1;
    }
}
