// Debug output of the plug-ins: the switch in the memory database and the frame dump.
// Kept apart from the other helpers so a plug-in without debug output does not bind the
// memory database from its host.
#include <stdio.h>

#include "mdbif.h"
#include "proto_common.h"
#include "qx_hexdump.h"
#include "qx_log.h"

bool proto_debug_on(const char *key) { return mdbif_get_int(key) == 1; }

void proto_hex_dump(const char *module, size_t module_len, const uint8_t *buf, int len) {
    if (!buf || len <= 0)
        return;
    for (int off = 0; off < len; off += QX_HEXDUMP_LINE_BYTES) {
        char hex[QX_HEXDUMP_HEX_SIZE];
        char text[QX_HEXDUMP_TEXT_SIZE];
        qx_hexdump_line(buf, len, off, 1, hex, text);
        QX_LOG_CAT_MOD(zlog_cat, module, module_len, QX_LOG_DEBUG, "%s   %s", hex, text);
    }
}
