/*
 * Opens a UPS plug-in as a shared library, fills a table of function pointers from its exports and
 * accepts it only with interface version 1. A load either leaves the table complete or undoes
 * itself through the unload function, so callers never hold a half-bound plug-in. The pointers are
 * valid only until the unload.
 */
#include "upshost_plugin.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

namespace {

// F is deduced from the table field, so each symbol is cast to exactly the type it is later called
// through.
template <typename F>
bool bind(void *handle, const char *name, F *fn, char *err, int err_size) {
    *fn = reinterpret_cast<F>(dlsym(handle, name));
    if (*fn) return true;
    snprintf(err, static_cast<size_t>(err_size), "export %s missing", name);
    return false;
}

}  // namespace

int upshost_plugin_load(const char *path, UPSHOST_PLUGIN_ST *p, char *err, int err_size) {
    memset(p, 0, sizeof *p);
    // Global symbols of this process (zlog, zlog_cat, mdbif_get_int, uint32_round_div)
    // resolve what the plug-in leaves undefined.
    p->pHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!p->pHandle) {
        snprintf(err, static_cast<size_t>(err_size), "%s", dlerror());
        return -1;
    }
    void *h = p->pHandle;
    // The chain stops at the first missing export, so err names that one.
    bool ok = bind(h, "ups_get_protocol_version", &p->get_protocol_version, err, err_size) &&
              bind(h, "ups_get_protocol_category", &p->get_protocol_category, err, err_size) &&
              bind(h, "ups_get_category_des", &p->get_category_des, err, err_size) &&
              bind(h, "ups_get_protocol_identity", &p->get_protocol_identity, err, err_size) &&
              bind(h, "ups_get_protocol_identity_des", &p->get_protocol_identity_des, err, err_size) &&
              bind(h, "ups_get_next_poll_index", &p->get_next_poll_index, err, err_size) &&
              bind(h, "ups_get_span_to_next_cmd_ms", &p->get_span_to_next_cmd_ms, err, err_size) &&
              bind(h, "ups_get_poll_cmd", &p->get_poll_cmd, err, err_size) &&
              bind(h, "ups_get_expect_recv_len", &p->get_expect_recv_len, err, err_size) &&
              bind(h, "ups_parse_recv", &p->parse_recv, err, err_size) &&
              bind(h, "ups_get_ctrl_cmd", &p->get_ctrl_cmd, err, err_size);
    // Asked only when everything is bound; otherwise the pointer could be null.
    if (ok && p->get_protocol_version() != 1) {
        snprintf(err, static_cast<size_t>(err_size), "interface version %d, expected 1", p->get_protocol_version());
        ok = false;
    }
    if (!ok) {
        upshost_plugin_unload(p);
        return -1;
    }
    return 0;
}

void upshost_plugin_unload(UPSHOST_PLUGIN_ST *p) {
    if (p->pHandle) dlclose(p->pHandle);
    // Clearing the handle makes a second unload do nothing.
    memset(p, 0, sizeof *p);
}
