// Shared test suite of the Panda plug-ins. Each model's test defines g_stPandaExpect.
#ifndef PANDA_SUITE_H
#define PANDA_SUITE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

struct PANDA_EXPECT_ST {
    const char *pcPluginPath;
    int iIdentity;
    const char *pcModelCn;
    const char *pcModelEn;
};

extern const PANDA_EXPECT_ST g_stPandaExpect;

namespace pandatest {

upstest::PluginApi &plugin();

inline std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline int parse(int idx, const std::string &reply, UPS_DATA_ST *rec) {
    return plugin().parse_exact(idx, text(reply), rec);
}

}  // namespace pandatest

#endif
