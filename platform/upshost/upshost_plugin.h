// A UPS plug-in loaded by path, with its eleven exports.
#ifndef UPSHOST_PLUGIN_H
#define UPSHOST_PLUGIN_H

#include <stdint.h>

#include "ups_data.h"

typedef struct UPSHOST_PLUGIN_ST {
    void *pHandle;
    int (*get_protocol_version)(void);
    int (*get_protocol_category)(void);
    int (*get_category_des)(char *buf, int size, int lang);
    int (*get_protocol_identity)(void);
    int (*get_protocol_identity_des)(char *buf, int size, int lang);
    int (*get_next_poll_index)(int cur);
    int (*get_span_to_next_cmd_ms)(int idx);
    int (*get_poll_cmd)(int idx, uint8_t *buf, int size, const uint8_t *manager);
    int (*get_expect_recv_len)(int idx);
    int (*parse_recv)(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);
    int (*get_ctrl_cmd)(int type, int p1, int p2, char *buf, int size, int slot);
} UPSHOST_PLUGIN_ST;

// Loads the plug-in and binds every export. 0, or -1 with a reason in err (err_size bytes):
// not loadable, an export missing, or an interface version other than 1.
int upshost_plugin_load(const char *path, UPSHOST_PLUGIN_ST *plugin, char *err, int err_size);
void upshost_plugin_unload(UPSHOST_PLUGIN_ST *plugin);

#endif
