// Shared test suite of the single-byte-poll plug-ins. Each model's test defines g_stBinpollExpect.
#ifndef BINPOLL_SUITE_H
#define BINPOLL_SUITE_H

#include <stdint.h>

#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

struct BINPOLL_EXPECT_ST {
    const char *pcPluginPath;
    int iCategory;
    int iIdentity;
    const char *pcVendorCn;
    const char *pcVendorEn;
    const char *pcModel;
    int iSummedBytes;    /* bytes covered by the sum: 100 or 101 */
    bool bTakesLonger;   /* a reply longer than 103 bytes is taken on its first 103 */
};

extern const BINPOLL_EXPECT_ST g_stBinpollExpect;

namespace binpolltest {

upstest::PluginApi &plugin();

// A 103-byte reply of the unit at addr: header, the given bytes, a right sum.
struct Reply {
    std::vector<uint8_t> b;
    explicit Reply(uint8_t addr);
    Reply &set(int k, uint8_t v);
    Reply &le16(int k, uint16_t v);
    Reply &be16(int k, uint16_t v);
    std::vector<uint8_t> bytes() const;  // with the sum over the model's summed bytes
};

// A record whose manager block names the unit's address.
UPS_DATA_ST record_for(uint8_t addr);

}  // namespace binpolltest

#endif
