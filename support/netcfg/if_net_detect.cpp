// Checks of a live Ethernet interface: whether another host uses its IPv4 address (ARP
// probe), whether its link is up (ethtool, else the PHY's status register), and its
// address as text.
#include <errno.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "netcfg.h"
#include "netcfg_internal.h"
#include "qx_log.h"

namespace {

const int kProbeWaitMs = 2000;

void copy_ifname(struct ifreq *ifr, const char *iface) {
    memset(ifr, 0, sizeof(*ifr));
    strncpy(ifr->ifr_name, iface, IFNAMSIZ - 1);
}

long long monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The interface's IPv4 address; stays 0.0.0.0 when it has none or cannot be asked.
void net_detect_get_local_ip(const char *iface, unsigned char ip[4]) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LOG_ERROR("socket create error");
        return;
    }
    struct ifreq ifr;
    copy_ifname(&ifr, iface);
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        struct sockaddr_in sin;
        memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
        memcpy(ip, &sin.sin_addr, 4);
    }
    close(fd);
}

// Waits for replies on `fd` until kProbeWaitMs have passed since `sent_ms`.
int wait_for_conflict_reply(int fd, const unsigned char ip[4], long long sent_ms) {
    unsigned char frame[NETCFG_ARP_FRAME_LEN];
    for (;;) {
        long long left = kProbeWaitMs - (monotonic_ms() - sent_ms);
        if (left <= 0) return 0;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, (int)left);
        if (ready <= 0) return 0;
        ssize_t n = recv(fd, frame, sizeof(frame), 0);
        if (n < 0) return 0;
        if (netcfg_arp_is_conflict_reply(frame, (size_t)n, ip)) return 1;
    }
}

// Sends one ARP probe for `ip` out of `iface` and reports whether a host answered.
int net_detect_arpping(const char *iface, const unsigned char mac[6], const unsigned char ip[4]) {
    int fd = socket(AF_PACKET, SOCK_RAW, htons(NETCFG_ETH_P_ARP));
    if (fd < 0) {
        LOG_ERROR("cannot create raw socket");
        return 0;
    }
    // Bound to the one interface, so only frames that arrive on it are read.
    struct sockaddr_ll addr;
    memset(&addr, 0, sizeof(addr));
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(NETCFG_ETH_P_ARP);
    addr.sll_ifindex = (int)if_nametoindex(iface);
    addr.sll_halen = 6;
    memset(addr.sll_addr, 0xFF, 6);
    if (addr.sll_ifindex == 0 || bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return 0;
    }
    unsigned char frame[NETCFG_ARP_FRAME_LEN];
    netcfg_arp_build_probe(frame, mac, ip);
    if (sendto(fd, frame, sizeof(frame), 0, (struct sockaddr *)&addr, sizeof(addr)) != (ssize_t)sizeof(frame)) {
        close(fd);
        return 0;
    }
    int found = wait_for_conflict_reply(fd, ip, monotonic_ms());
    close(fd);
    return found;
}

// Link state from the PHY's basic mode status register, for drivers without ethtool.
int net_detect_detect_mii(int fd, const char *iface) {
    struct ifreq ifr;
    copy_ifname(&ifr, iface);
    if (ioctl(fd, SIOCGMIIPHY, &ifr) < 0) return 0;
    struct mii_ioctl_data *mii = reinterpret_cast<struct mii_ioctl_data *>(&ifr.ifr_data);
    mii->reg_num = MII_BMSR;
    if (ioctl(fd, SIOCGMIIREG, &ifr) < 0) {
        LOG_ERROR("SIOCGMIIREG on %s failed: %s", iface, strerror(errno));
        return 0;
    }
    return netcfg_bmsr_link_up(mii->val_out) ? 1 : 0;
}

}  // namespace

extern "C" {

NETCFG_API int net_detect_ip_conflict_detect(const char *iface) {
    if (!iface) return 0;
    unsigned char ip[4] = {0, 0, 0, 0};
    net_detect_get_local_ip(iface, ip);
    unsigned char mac[8] = {0};
    if (ip_mac_get_mac_addr(mac, iface) != 0) memset(mac, 0, sizeof(mac));
    return net_detect_arpping(iface, mac, ip);
}

NETCFG_API int net_detect_get_netlink_status(const char *iface) {
    if (!iface) return 2;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LOG_ERROR("socket error");
        return 2;
    }
    struct ethtool_value edata;
    memset(&edata, 0, sizeof(edata));
    edata.cmd = ETHTOOL_GLINK;
    struct ifreq ifr;
    copy_ifname(&ifr, iface);
    ifr.ifr_data = reinterpret_cast<char *>(&edata);
    int status;
    if (ioctl(fd, SIOCETHTOOL, &ifr) == 0)
        status = edata.data ? 1 : 0;
    else
        status = net_detect_detect_mii(fd, iface);
    close(fd);
    return status;
}

NETCFG_API char *net_detect_get_local_ipaddr(const char *iface, char *out) {
    if (!out || !iface) return nullptr;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LOG_ERROR("socket create error");
        return nullptr;
    }
    struct ifreq ifr;
    copy_ifname(&ifr, iface);
    char *result = nullptr;
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        struct sockaddr_in sin;
        memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
        ip_mac_format_ip(reinterpret_cast<const unsigned char *>(&sin.sin_addr), out);
        result = out;
    }
    close(fd);
    return result;
}

}  // extern "C"
