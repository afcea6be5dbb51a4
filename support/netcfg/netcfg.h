// Network settings of the unit's two Ethernet ports (eth0, eth1): the settings files under
// "/etc/network/qx" that the network start script reads, live values from the kernel,
// address formatting and checks, and three checks of a live interface (address conflict,
// link state, address text). Every call runs on the caller's thread; no state is kept.
#ifndef QX_NETCFG_H
#define QX_NETCFG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NETCFG_API __attribute__((visibility("default")))

// One record per port. Texts are zero-terminated ASCII in fixed fields.
typedef struct NET_CONF_ST {
    unsigned char dhcp;          // 1 = IPv4 address by DHCP
    unsigned char dnsMethod;     // 0 manual servers, 1 learnt on eth0, 2 learnt on eth1
    char ipAddr[16];
    char gateway[16];
    char netmask[16];
    char dns0[16];               // key "NAMESERVER0"
    char dns1[16];               // key "NAMESERVER01"
    char macAddr[18];            // "AA:BB:CC:DD:EE:FF"
    unsigned char routeMethod;   // 1 manual via eth0, 2 manual via eth1, 3 learnt on eth0, 4 learnt on eth1
    unsigned char ifaceNo;       // port number + 1, set when the record is written
    unsigned char workMode;      // 1 fail-over, 2 multiple addresses
    unsigned char preferredPort; // 1 eth0, 2 eth1
    unsigned char reserved[66];  // zero
    char ipv6Addr[64];
    char ipv6Len[16];
    char ipv61Addr[64];
    char ipv61Len[16];
    char ipv62Addr[64];
    char ipv62Len[16];
    char ipv6Gate[64];
} NET_CONF_ST;

#ifdef __cplusplus
#define NETCFG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define NETCFG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
NETCFG_STATIC_ASSERT(sizeof(NET_CONF_ST) == 474, "NET_CONF_ST size");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, dhcp) == 0, "dhcp");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, dnsMethod) == 1, "dnsMethod");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipAddr) == 2, "ipAddr");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, gateway) == 18, "gateway");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, netmask) == 34, "netmask");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, dns0) == 50, "dns0");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, dns1) == 66, "dns1");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, macAddr) == 82, "macAddr");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, routeMethod) == 100, "routeMethod");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ifaceNo) == 101, "ifaceNo");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, workMode) == 102, "workMode");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, preferredPort) == 103, "preferredPort");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, reserved) == 104, "reserved");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv6Addr) == 170, "ipv6Addr");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv6Len) == 234, "ipv6Len");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv61Addr) == 250, "ipv61Addr");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv61Len) == 314, "ipv61Len");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv62Addr) == 330, "ipv62Addr");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv62Len) == 394, "ipv62Len");
NETCFG_STATIC_ASSERT(offsetof(NET_CONF_ST, ipv6Gate) == 410, "ipv6Gate");

// ---- Settings files (0 = success, -1 = failure unless said otherwise) ----

// Zeroes both records and fills them from net0.conf, net1.conf, dns.conf and route.conf.
NETCFG_API int ip_mac_get_netconf(NET_CONF_ST *eth0, NET_CONF_ST *eth1);
// Writes net<port>.conf, dns.conf and route.conf from the record; sets conf->ifaceNo.
NETCFG_API int ip_mac_configure_net(NET_CONF_ST *conf, int port);
// method 0 manual (ns0, ns1 written), 1 learnt on eth0, 2 learnt on eth1.
NETCFG_API int ip_mac_save_dns(const char *ns0, const char *ns1, int method);
NETCFG_API int ip_mac_save_gateway(const NET_CONF_ST *conf);
// Appends WORK_MODE and PREFERRED_ETH to route.conf.
NETCFG_API int ip_mac_save_workmode(const NET_CONF_ST *conf);
NETCFG_API int ip_mac_save_mac(const char *mac0, const char *mac1);
// Applies written settings: runs "/etc/init.d/network restart"; 0.
NETCFG_API int ip_mac_net_restart(void);
// Fills MAC, address, netmask, gateway, name servers, work mode and preferred port from
// the live system; returns the result of the work-mode read.
NETCFG_API int ip_mac_refresh_net_setting(NET_CONF_ST *conf, const char *iface);
// Reads route.conf; the outputs are changed only by the lines found.
NETCFG_API int ip_mac_get_workmode(unsigned char *workMode, unsigned char *preferredPort);
// Reads the seven IPv6 keys of net<port>.conf into the record.
NETCFG_API int get_ipv6_dhcp(NET_CONF_ST *conf, int port);

// ---- Kernel and resolver reads ----

NETCFG_API int ip_mac_get_mac_addr(unsigned char *mac6, const char *iface);
NETCFG_API int ip_mac_get_ip(unsigned char *ip4, const char *iface);
NETCFG_API int ip_mac_get_netmask(unsigned char *mask4, const char *iface);
// Gateway of the interface's default route from "/proc/net/route" (network byte order).
NETCFG_API int ip_mac_get_gateway(unsigned char *gw4, const char *iface);
// First two name servers of the resolver file; outputs of at least 16 bytes.
NETCFG_API int ip_mac_get_dns(char *first, char *second);

// ---- Formatting and checks ----

NETCFG_API int ip_mac_format_ip(const unsigned char *ip4, char *out16);
NETCFG_API int ip_mac_format_mac(const unsigned char *mac6, char *out18);
NETCFG_API int ip_mac_format_mac_ex(const unsigned char *mac6, char *out18, char separator);
// MAC text of the interface (null = eth0) into an 18-byte output; 0.
NETCFG_API int ip_mac_get_mac_str(char *out18, const char *iface, char separator);
// Address text of the interface (null = eth0) into a 16-byte output; 0.
NETCFG_API int ip_mac_get_ip_str(char *out16, const char *iface);
// strcmp of the two MAC texts reduced to their letters and digits in upper case.
NETCFG_API int ip_mac_format_mac_cmp(const char *mac_a, const char *mac_b);
NETCFG_API int ip_mac_is_valid_ip(const char *text);
// 1 when text is a valid address and mask4 (most significant byte first) is a run of
// ones followed by zeros.
NETCFG_API int ip_mac_is_valid_netmask(const char *text, const unsigned char *mask4);
// Copies text up to the first CR or LF, at most length - 1 characters, and a zero byte.
NETCFG_API int copy_str_until_newline(char *out, const char *text, int length);
// Runs a shell command with SIGCHLD at its default action; the status is ignored.
NETCFG_API int my_run_command(const char *cmd);

// ---- Network detection ----

// 1 = another host answered an ARP probe for the interface's own address; 0 = no answer
// within 2 s, or a failure.
NETCFG_API int net_detect_ip_conflict_detect(const char *iface);
// 1 link up, 0 link down (or the PHY could not be read), 2 error.
NETCFG_API int net_detect_get_netlink_status(const char *iface);
// Dotted IPv4 address of the interface into out (at least 16 bytes); out, or null.
NETCFG_API char *net_detect_get_local_ipaddr(const char *iface, char *out);

// ---- Test seam ----

// When set, my_run_command hands every command to `runner` instead of running it (after
// logging it). Null restores running commands. For tests and host demos only.
typedef int (*netcfg_command_runner)(const char *cmd, void *ctx);
NETCFG_API void netcfg_set_command_runner(netcfg_command_runner runner, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
