// Pure helpers shared by the two sources of libnetcfg and by its tests: the check of a
// settings value, the ARP probe frame and its reply rule, and the PHY status rule.
#ifndef QX_NETCFG_INTERNAL_H
#define QX_NETCFG_INTERNAL_H

#include <stddef.h>
#include <string.h>

enum {
    NETCFG_ARP_FRAME_LEN = 60,
    NETCFG_ARP_MIN_REPLY = 42,   // Ethernet header and the ARP body up to the target address
    NETCFG_ETH_P_ARP = 0x0806,
    NETCFG_ETH_P_IP = 0x0800,
    NETCFG_ARP_REQUEST = 1,
    NETCFG_ARP_REPLY = 2,
    NETCFG_BMSR_JABBER = 0x02,
    NETCFG_BMSR_LINK = 0x04,
    NETCFG_BMSR_REMOTE_FAULT = 0x10
};

// A value written into a settings file: letters, digits, '.', ':' and '-' only, so the
// start script that sources the file cannot be made to run anything. Empty is allowed.
static inline bool netcfg_value_is_safe(const char *value, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        char c = value[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

static inline void netcfg_put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

// The 60-byte ARP probe: broadcast request from `mac` with sender address 0.0.0.0 asking
// who has `ip`.
static inline void netcfg_arp_build_probe(unsigned char frame[NETCFG_ARP_FRAME_LEN], const unsigned char mac[6],
                                          const unsigned char ip[4]) {
    memset(frame, 0, NETCFG_ARP_FRAME_LEN);
    memset(frame, 0xFF, 6);
    memcpy(frame + 6, mac, 6);
    netcfg_put16(frame + 12, NETCFG_ETH_P_ARP);
    netcfg_put16(frame + 14, 1);
    netcfg_put16(frame + 16, NETCFG_ETH_P_IP);
    frame[18] = 6;
    frame[19] = 4;
    netcfg_put16(frame + 20, NETCFG_ARP_REQUEST);
    memcpy(frame + 22, mac, 6);
    // sender address 28..31 and target MAC 32..37 stay zero
    memcpy(frame + 38, ip, 4);
}

// A frame read while probing counts when it is long enough, is an ARP reply and comes
// from a host that claims `ip`.
static inline bool netcfg_arp_is_conflict_reply(const unsigned char *frame, size_t len, const unsigned char ip[4]) {
    if (!frame || len < NETCFG_ARP_MIN_REPLY) return false;
    unsigned op = ((unsigned)frame[20] << 8) | frame[21];
    return op == NETCFG_ARP_REPLY && memcmp(frame + 28, ip, 4) == 0;
}

// Basic mode status register: link up, no remote fault, no jabber.
static inline bool netcfg_bmsr_link_up(unsigned value) {
    return (value & (NETCFG_BMSR_LINK | NETCFG_BMSR_REMOTE_FAULT)) == NETCFG_BMSR_LINK &&
           (value & NETCFG_BMSR_JABBER) == 0;
}

#endif
