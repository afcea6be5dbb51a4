// Debug output of the plug-ins: the switch in the memory database and the frame dump.
// Kept apart from the other helpers so a plug-in without debug output does not bind the
// memory database from its host.
#include <stdio.h>

#include "mdbif.h"
#include "proto_common.h"
#include "qx_log.h"

bool proto_debug_on(const char *key) { return mdbif_get_int(key) == 1; }

void proto_hex_dump(const char *module, size_t module_len, const uint8_t *buf, int len) {
    if (!buf || len <= 0)
        return;
    enum { PER_LINE = 16 };
    for (int off = 0; off < len; off += PER_LINE) {
        char hex[1024];
        char text[128];
        size_t h = static_cast<size_t>(snprintf(hex, sizeof hex, "[%4.4d]", off));
        size_t t = 0;
        for (int i = 0; i < PER_LINE; ++i) {
            if (off + i < len) {
                const uint8_t c = buf[off + i];
                h += static_cast<size_t>(snprintf(hex + h, sizeof hex - h, " %2.2x", c));
                text[t++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : ' ';
            } else {
                h += static_cast<size_t>(snprintf(hex + h, sizeof hex - h, "   "));
            }
        }
        text[t] = '\0';
        QX_LOG_CAT_MOD(zlog_cat, module, module_len, QX_LOG_DEBUG, "%s   %s", hex, text);
    }
}
