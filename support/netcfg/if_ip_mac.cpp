// Network settings of eth0 and eth1: the settings files under "/etc/network/qx", live
// values from the kernel and the resolver file, and address formatting and checks.
#include <arpa/inet.h>
#include <ctype.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>
#include <string>
#include <vector>

#include "netcfg.h"
#include "netcfg_internal.h"
#include "qx_log.h"
#include "qx_path.h"

namespace {

// The trailing slash matters: settings_path appends the file name directly.
const char kSettingsDir[] = "/etc/network/qx/";
const char kNetworkScript[] = "/etc/init.d/network";
// Both sizes include the terminator, so a line keeps at most 255 or 127 bytes.
const int kNetLineMax = 256;
const int kRouteLineMax = 128;

// Null means that my_run_command uses system(). The pair has no lock, so set it before other
// threads run commands.
netcfg_command_runner s_pfnRunner = nullptr;
void *s_pRunnerCtx = nullptr;

// One "export KEY=VALUE" line. Values from the caller are checked before anything is
// written; the library's own fixed values are written as they are.
struct SettingLine {
    std::string key;
    std::string value;
    bool fromCaller;
};
typedef std::vector<SettingLine> SettingLines;

std::string settings_path(const char *file) { return qx_path((std::string(kSettingsDir) + file).c_str()); }

// A fixed-width text field that the caller may have filled up to its last byte.
std::string field_text(const char *field, size_t width) { return std::string(field, strnlen(field, width)); }
// The member must be an array: sizeof supplies the width, and for a pointer it would give the
// pointer's size.
#define FIELD_TEXT(rec, name) field_text((rec)->name, sizeof((rec)->name))

// One refused caller value rejects the whole list. An empty list passes.
bool lines_are_safe(const SettingLines &lines) {
    for (const SettingLine &l : lines)
        if (l.fromCaller && !netcfg_value_is_safe(l.value.data(), l.value.size())) return false;
    return true;
}

// The first line creates or truncates the file unless `append`; the others are appended.
int write_lines(const char *file, const SettingLines &lines, bool append) {
    // Returns before fopen, so an empty list does not truncate the file. An unknown DNS method or
    // another port's manual route thus leaves the old settings in place.
    if (lines.empty()) return 0;
    std::string path = settings_path(file);
    FILE *fp = fopen(path.c_str(), append ? "a" : "w");
    if (!fp) {
        LOG_ERROR("open file err\n");
        return -1;
    }
    // A failed line does not stop the loop, so the file is closed on every path and the error is
    // still returned.
    int rc = 0;
    for (const SettingLine &l : lines)
        if (fprintf(fp, "export %s=%s\n", l.key.c_str(), l.value.c_str()) < 0) rc = -1;
    // Output is buffered, so a full disk may show up only when fclose flushes it.
    if (fclose(fp) != 0) rc = -1;
    if (rc != 0) LOG_ERROR("write file err %s", path.c_str());
    return rc;
}

// Asks the system to push written settings to storage, so they are less likely to be lost if power
// fails. The result is not passed on.
void run_sync() { my_run_command("sync"); }

// Keys carry the port number: port 1 gives INTERFACE1=eth1 and IPADDR1=... in net1.conf.
SettingLines net_lines(const NET_CONF_ST *conf, int port) {
    std::string n = std::to_string(port);
    SettingLines lines = {{"SYSCFG_IFACE" + n, "y", false}, {"INTERFACE" + n, "eth" + n, false}};
    // With DHCP the list ends here at three lines, and the address fields of the record are not
    // written.
    if (conf->dhcp) {
        lines.push_back({"IPADDR" + n, "dhcp", false});
        return lines;
    }
    lines.push_back({"IPADDR" + n, FIELD_TEXT(conf, ipAddr), true});
    lines.push_back({"NETMASK" + n, FIELD_TEXT(conf, netmask), true});
    lines.push_back({"GATEWAY" + n, FIELD_TEXT(conf, gateway), true});
    lines.push_back({"IPV6ADDR" + n, FIELD_TEXT(conf, ipv6Addr), true});
    lines.push_back({"IPV6LEN" + n, FIELD_TEXT(conf, ipv6Len), true});
    lines.push_back({"IPV61ADDR" + n, FIELD_TEXT(conf, ipv61Addr), true});
    lines.push_back({"IPV61LEN" + n, FIELD_TEXT(conf, ipv61Len), true});
    lines.push_back({"IPV62ADDR" + n, FIELD_TEXT(conf, ipv62Addr), true});
    lines.push_back({"IPV62LEN" + n, FIELD_TEXT(conf, ipv62Len), true});
    lines.push_back({"IPV6GATE" + n, FIELD_TEXT(conf, ipv6Gate), true});
    return lines;
}

// The method picks the source: 0 for the two given servers, 1 for eth0, 2 for eth1. Another value
// gives an empty list, which write_lines treats as nothing to do.
SettingLines dns_lines(const std::string &ns0, const std::string &ns1, int method) {
    switch (method) {
    case 0: return {{"NDS_METHOD", "manual", false}, {"NAMESERVER0", ns0, true}, {"NAMESERVER01", ns1, true}};
    case 1: return {{"NDS_METHOD", "eth0", false}};
    case 2: return {{"NDS_METHOD", "eth1", false}};
    default: return {};
    }
}

// Gives zero to two lines, since values other than 1 and 2 add nothing. All texts are fixed, so
// callers need no value check for this list.
SettingLines workmode_lines(const NET_CONF_ST *conf) {
    SettingLines lines;
    if (conf->workMode == 1) lines.push_back({"WORK_MODE", "fail_over", false});
    if (conf->workMode == 2) lines.push_back({"WORK_MODE", "multi_address", false});
    if (conf->preferredPort == 1) lines.push_back({"PREFERRED_ETH", "eth0", false});
    if (conf->preferredPort == 2) lines.push_back({"PREFERRED_ETH", "eth1", false});
    return lines;
}

// A manual route is written only by the record of the port it goes through, so writing
// the record of one port leaves the other port's manual route alone.
SettingLines route_lines(const NET_CONF_ST *conf) {
    SettingLines lines;
    switch (conf->routeMethod) {
    case 1:
    case 2:
        // ifaceNo counts from 1, like the two manual methods. A record for eth0 (ifaceNo 1) with
        // method 2 yields an empty list, so route.conf stays as it was.
        if (conf->ifaceNo != conf->routeMethod) break;
        lines.push_back({"ROUTE_METHOD", conf->routeMethod == 1 ? "manual_eth0" : "manual_eth1", false});
        lines.push_back({"GATEWAY_SET", FIELD_TEXT(conf, gateway), true});
        for (const SettingLine &l : workmode_lines(conf)) lines.push_back(l);
        break;
    // Methods 3 and 4 give a single line. Because the file is rewritten, work mode lines appended
    // earlier disappear, so ip_mac_save_workmode has to come after the gateway is saved.
    case 3: lines.push_back({"ROUTE_METHOD", "eth0", false}); break;
    case 4: lines.push_back({"ROUTE_METHOD", "eth1", false}); break;
    default: break;
    }
    return lines;
}

// Reads one line of at most size - 1 bytes; the rest of a longer line is skipped so it
// is never taken for a line of its own.
bool read_line(FILE *fp, char *buf, int size) {
    if (!fgets(buf, size, fp)) return false;
    size_t len = strlen(buf);
    // With a 256-byte buffer, a 300-character line keeps its first 255 and the loop drops the
    // rest. A last line without a newline also gets here, meets EOF at once and still counts as
    // read.
    if (len > 0 && buf[len - 1] != '\n') {
        int c;
        while ((c = fgetc(fp)) != EOF && c != '\n') {
        }
    }
    return true;
}

void take_value(const char *line, char *field, int width) {
    const char *eq = strchr(line, '=');
    if (eq) copy_str_until_newline(field, eq + 1, width);
}

// Ties a key to the place and width of a text field in NET_CONF_ST, so one loop can fill different
// fields.
struct FieldKey {
    const char *key;
    size_t offset;
    int width;
};
#define FIELD_KEY(key, name) {key, offsetof(NET_CONF_ST, name), (int)sizeof(((NET_CONF_ST *)nullptr)->name)}

// In this order: a key that contains another must come first.
const FieldKey kIpv6Keys[] = {
    FIELD_KEY("IPV6ADDR", ipv6Addr),   FIELD_KEY("IPV6LEN", ipv6Len),   FIELD_KEY("IPV61ADDR", ipv61Addr),
    FIELD_KEY("IPV61LEN", ipv61Len),   FIELD_KEY("IPV62ADDR", ipv62Addr), FIELD_KEY("IPV62LEN", ipv62Len),
    FIELD_KEY("IPV6GATE", ipv6Gate),
};
// "IPV6GATE" does not contain "GATEWAY", so testing these keys before the IPv6 ones does not take
// the IPv6 gateway line.
const FieldKey kIpv4Keys[] = {FIELD_KEY("NETMASK", netmask), FIELD_KEY("GATEWAY", gateway)};

bool take_keyed_value(const char *line, NET_CONF_ST *conf, const FieldKey *keys, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Matches anywhere in the line, so "NETMASK" finds both NETMASK0 and NETMASK1. The first
        // key that fits wins, and the line counts as taken even if it holds no '='.
        if (strstr(line, keys[i].key)) {
            take_value(line, reinterpret_cast<char *>(conf) + keys[i].offset, keys[i].width);
            return true;
        }
    }
    return false;
}

// The caller must close the returned file; null means it could not be opened, which is already
// logged.
FILE *open_settings(const char *file) {
    std::string path = settings_path(file);
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) LOG_ERROR("open file err\n");
    return fp;
}

std::string net_file(int port) { return "net" + std::to_string(port) + ".conf"; }

int read_net_file(NET_CONF_ST *conf, int port) {
    FILE *fp = open_settings(net_file(port).c_str());
    if (!fp) return -1;
    char line[kNetLineMax];
    int rc = 0;
    while (read_line(fp, line, sizeof(line))) {
        if (strstr(line, "IPADDR")) {
            if (strstr(line, "dhcp")) {
                conf->dhcp = 1;
                // Opens the same file again and reads it from the top, so IPv6 lines before this
                // one are found too. Breaking out loses none of them, and the outer handle is
                // still closed below.
                rc = get_ipv6_dhcp(conf, port);
                break;
            }
            take_value(line, conf->ipAddr, sizeof(conf->ipAddr));
            continue;
        }
        // Lines that match neither table, such as SYSCFG_IFACE0, are ignored.
        if (take_keyed_value(line, conf, kIpv4Keys, sizeof(kIpv4Keys) / sizeof(kIpv4Keys[0]))) continue;
        take_keyed_value(line, conf, kIpv6Keys, sizeof(kIpv6Keys) / sizeof(kIpv6Keys[0]));
    }
    fclose(fp);
    return rc;
}

// Name servers are kept only for the manual method; eth1's record gets the method alone.
int read_dns_file(NET_CONF_ST *eth0, NET_CONF_ST *eth1) {
    FILE *fp = open_settings("dns.conf");
    if (!fp) return -1;
    char line[kNetLineMax];
    unsigned char method = 0;
    // The method comes from the first line alone. An empty file, or a first line with none of the
    // three words, leaves it at 0, but servers are read only after "manual".
    if (read_line(fp, line, sizeof(line))) {
        if (strstr(line, "manual")) {
            method = 0;
            while (read_line(fp, line, sizeof(line))) {
                // The '=' is part of the pattern; without it NAMESERVER01 would match here as
                // well.
                if (strstr(line, "NAMESERVER0=")) {
                    take_value(line, eth0->dns0, sizeof(eth0->dns0));
                    break;
                }
            }
            // The second search starts from the top, so the two servers may stand in either order.
            rewind(fp);
            while (read_line(fp, line, sizeof(line))) {
                if (strstr(line, "NAMESERVER01=")) {
                    take_value(line, eth0->dns1, sizeof(eth0->dns1));
                    break;
                }
            }
        } else if (strstr(line, "eth0")) {
            method = 1;
        } else if (strstr(line, "eth1")) {
            method = 2;
        }
    }
    eth0->dnsMethod = method;
    eth1->dnsMethod = method;
    fclose(fp);
    return 0;
}

int read_route_file(NET_CONF_ST *eth0, NET_CONF_ST *eth1) {
    FILE *fp = open_settings("route.conf");
    if (!fp) return -1;
    char line[kNetLineMax];
    while (read_line(fp, line, sizeof(line))) {
        // The '=' before the value keeps the methods apart: "ROUTE_METHOD=eth0" does not occur in
        // "ROUTE_METHOD=manual_eth0". When several lines match, the last one decides.
        if (strstr(line, "ROUTE_METHOD=manual_eth0")) {
            eth0->routeMethod = 1;
            eth0->preferredPort = 1;
        } else if (strstr(line, "ROUTE_METHOD=manual_eth1")) {
            eth0->routeMethod = 2;
            eth0->preferredPort = 2;
        } else if (strstr(line, "ROUTE_METHOD=eth0")) {
            eth0->routeMethod = 3;
        } else if (strstr(line, "ROUTE_METHOD=eth1")) {
            eth0->routeMethod = 4;
        } else if (strstr(line, "fail_over")) {
            eth0->workMode = 1;
        } else if (strstr(line, "multi_address")) {
            eth0->workMode = 2;
        }
    }
    fclose(fp);
    // The second record receives the route method and work mode, while preferredPort is set in the
    // first record only, from a manual route.
    eth1->routeMethod = eth0->routeMethod;
    eth1->workMode = eth0->workMode;
    return 0;
}

// One interface request on a socket of the Internet family.
int ifreq_query(int sock_type, unsigned long request, const char *iface, struct ifreq *ifr) {
    if (!iface) return -1;
    int fd = socket(AF_INET, sock_type, 0);
    if (fd < 0) return -1;
    memset(ifr, 0, sizeof(*ifr));
    // Copies at most IFNAMSIZ - 1 bytes into the zeroed structure, so the name stays terminated; a
    // longer one is cut.
    strncpy(ifr->ifr_name, iface, IFNAMSIZ - 1);
    int rc = ioctl(fd, request, ifr);
    // Closes the socket before the result is judged, so a failed request does not leak it.
    close(fd);
    return rc < 0 ? -1 : 0;
}

int ifreq_ipv4(unsigned long request, unsigned char *out4, const char *iface) {
    if (!out4) return -1;
    struct ifreq ifr;
    if (ifreq_query(SOCK_DGRAM, request, iface, &ifr) != 0) return -1;
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
    memcpy(out4, &sin.sin_addr, 4);
    return 0;
}

// Keeps letters and digits only, in upper case: "00:1a-2b" becomes "001A2B". Null gives an empty
// string, and the text stops at 31 characters to leave room for the terminator.
void reduce_mac_text(const char *text, char out[32]) {
    size_t n = 0;
    for (const char *p = text ? text : ""; *p && n < 31; ++p)
        if (isalnum((unsigned char)*p)) out[n++] = (char)toupper((unsigned char)*p);
    out[n] = '\0';
}

// Quotes a path for the shell when it holds anything beyond the plain path characters.
std::string shell_path(const std::string &path) {
    bool plain = true;
    for (char c : path)
        if (!(isalnum((unsigned char)c) || c == '/' || c == '.' || c == '_' || c == '-')) plain = false;
    if (plain) return path;
    std::string out = "'";
    for (char c : path) {
        // A single quote cannot stand inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

extern "C" {

// Replaces system() for later commands and hands ctx to each call, so ctx must stay valid while
// the runner is set. Passing a null runner brings system() back.
NETCFG_API void netcfg_set_command_runner(netcfg_command_runner runner, void *ctx) {
    s_pfnRunner = runner;
    s_pRunnerCtx = ctx;
}

// Returns 0 once the command was handed over, whether or not it succeeded; -1 means only that cmd
// was null.
NETCFG_API int my_run_command(const char *cmd) {
    if (!cmd) return -1;
    LOG_INFO("--> cmd:%s", cmd);
    if (s_pfnRunner) {
        s_pfnRunner(cmd, s_pRunnerCtx);
        return 0;
    }
    // A caller that ignores SIGCHLD would make system() lose the child's status.
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The disposition belongs to the whole process, so the caller's own SIGCHLD handling is
    // suspended until it is restored below.
    sigaction(SIGCHLD, &dfl, &old);
    int status = system(cmd);
    (void)status;  // failures of sync and of the network restart are not reported
    sigaction(SIGCHLD, &old, nullptr);
    return 0;
}

// length is the full size of out, terminator included: 5 with "abcdefg" gives "abcd". Stopping at
// '\r' as well keeps the carriage return of a CRLF file out of the value.
NETCFG_API int copy_str_until_newline(char *out, const char *text, int length) {
    if (!out || !text) return -1;
    if (length <= 0) return 0;  // no room, not even for the terminator
    int n = 0;
    while (n < length - 1 && text[n] && text[n] != '\r' && text[n] != '\n') {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
    return 0;
}

NETCFG_API int ip_mac_save_dns(const char *ns0, const char *ns1, int method) {
    // Only the manual method needs the two servers; the others may pass null.
    if (method == 0 && (!ns0 || !ns1)) return -1;
    SettingLines lines = dns_lines(ns0 ? ns0 : "", ns1 ? ns1 : "", method);
    if (!lines_are_safe(lines)) return -1;
    int rc = write_lines("dns.conf", lines, false);
    run_sync();
    return rc;
}

// Appends without removing earlier lines, so repeated calls pile up. The readers let the last
// match win, which makes the newest value count.
NETCFG_API int ip_mac_save_workmode(const NET_CONF_ST *conf) {
    if (!conf) return -1;
    return write_lines("route.conf", workmode_lines(conf), true);
}

// Uses conf->ifaceNo as the caller set it. For a manual route it must equal routeMethod, or
// nothing is written and the result is still 0.
NETCFG_API int ip_mac_save_gateway(const NET_CONF_ST *conf) {
    if (!conf) return -1;
    SettingLines lines = route_lines(conf);
    if (!lines_are_safe(lines)) return -1;
    int rc = write_lines("route.conf", lines, false);
    run_sync();
    return rc;
}

NETCFG_API int ip_mac_configure_net(NET_CONF_ST *conf, int port) {
    if (!conf || port < 0 || port > 1) return -1;
    // Set before route_lines runs, because that compares ifaceNo with the manual route method.
    conf->ifaceNo = (unsigned char)(port + 1);
    SettingLines net = net_lines(conf, port);
    SettingLines dns = dns_lines(FIELD_TEXT(conf, dns0), FIELD_TEXT(conf, dns1), conf->dnsMethod);
    SettingLines route = route_lines(conf);
    // All three lists are checked before the first file is opened, so one refused value leaves
    // every file as it was.
    if (!lines_are_safe(net) || !lines_are_safe(dns) || !lines_are_safe(route)) return -1;
    // A failure here stops before DNS and route are touched. Later failures are only remembered in
    // rc: the route is still written after a DNS error, and files already written are not rolled
    // back.
    if (write_lines(net_file(port).c_str(), net, false) != 0) return -1;
    int rc = write_lines("dns.conf", dns, false);
    run_sync();
    if (write_lines("route.conf", route, false) != 0) rc = -1;
    run_sync();
    run_sync();
    return rc;
}

NETCFG_API int ip_mac_save_mac(const char *mac0, const char *mac1) {
    if (!mac0 || !mac1) return -1;
    // The file is rewritten as a whole, so both addresses are needed even when only one changes.
    SettingLines lines = {{"ETHADDR0", mac0, true}, {"ETHADDR1", mac1, true}};
    if (!lines_are_safe(lines)) return -1;
    int rc = write_lines("mac.conf", lines, false);
    run_sync();
    return rc;
}

NETCFG_API int ip_mac_net_restart(void) {
    // Only the path is quoted; " restart" stays outside so the shell passes it as a separate
    // argument. The function returns 0 whatever the script does.
    std::string cmd = shell_path(qx_path(kNetworkScript)) + " restart";
    my_run_command(cmd.c_str());
    return 0;
}

// Fills only the IPv6 fields and clears nothing first, so a field whose key is absent keeps its
// earlier value.
NETCFG_API int get_ipv6_dhcp(NET_CONF_ST *conf, int port) {
    if (!conf || port < 0 || port > 1) return -1;
    FILE *fp = open_settings(net_file(port).c_str());
    if (!fp) return -1;
    char line[kNetLineMax];
    while (read_line(fp, line, sizeof(line)))
        take_keyed_value(line, conf, kIpv6Keys, sizeof(kIpv6Keys) / sizeof(kIpv6Keys[0]));
    fclose(fp);
    return 0;
}

NETCFG_API int ip_mac_get_netconf(NET_CONF_ST *eth0, NET_CONF_ST *eth1) {
    if (!eth0 || !eth1) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    // Clearing first makes a missing setting read as 0 or an empty string, since the readers below
    // store only what they find.
    memset(eth0, 0, sizeof(*eth0));
    memset(eth1, 0, sizeof(*eth1));
    // The four files are read in turn and the first failure ends the call, leaving the records
    // partly filled. Callers should use them only when 0 is returned.
    if (read_net_file(eth0, 0) != 0) return -1;
    if (read_net_file(eth1, 1) != 0) return -1;
    if (read_dns_file(eth0, eth1) != 0) return -1;
    return read_route_file(eth0, eth1);
}

// Outputs without a matching line keep the caller's values, so set defaults before the call. A
// return of 0 means only that the file could be opened.
NETCFG_API int ip_mac_get_workmode(unsigned char *workMode, unsigned char *preferredPort) {
    if (!workMode || !preferredPort) return -1;
    FILE *fp = open_settings("route.conf");
    if (!fp) return -1;
    char line[kRouteLineMax];
    while (read_line(fp, line, sizeof(line))) {
        if (strstr(line, "PREFERRED_ETH=eth0"))
            *preferredPort = 1;
        else if (strstr(line, "PREFERRED_ETH=eth1"))
            *preferredPort = 2;
        else if (strstr(line, "fail_over"))
            *workMode = 1;
        else if (strstr(line, "multi_address"))
            *workMode = 2;
    }
    fclose(fp);
    return 0;
}

NETCFG_API int ip_mac_get_mac_addr(unsigned char *mac6, const char *iface) {
    if (!mac6) return -1;
    struct ifreq ifr;
    if (ifreq_query(SOCK_STREAM, SIOCGIFHWADDR, iface, &ifr) != 0) return -1;
    // Copies the six hardware address bytes. After a failed query mac6 is untouched, which is why
    // callers in this file zero their buffer first.
    memcpy(mac6, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

NETCFG_API int ip_mac_get_ip(unsigned char *ip4, const char *iface) { return ifreq_ipv4(SIOCGIFADDR, ip4, iface); }

NETCFG_API int ip_mac_get_netmask(unsigned char *mask4, const char *iface) {
    return ifreq_ipv4(SIOCGIFNETMASK, mask4, iface);
}

NETCFG_API int ip_mac_get_gateway(unsigned char *gw4, const char *iface) {
    if (!gw4 || !iface) return -1;
    std::string path = qx_path("/proc/net/route");
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) return -1;
    char line[kNetLineMax];
    if (read_line(fp, line, sizeof(line))) {  // header
        while (read_line(fp, line, sizeof(line))) {
            char name[64];
            unsigned long dest = 0, gw = 0;
            // A destination of 0 marks the default route; other routes and lines that do not parse
            // are skipped.
            if (sscanf(line, "%63s\t%lX\t%lX", name, &dest, &gw) != 3 || dest != 0) continue;
            if (strcmp(name, iface) == 0) {
                // The kernel prints the address as it lies in memory, so its bytes are
                // already in network order.
                uint32_t stored = (uint32_t)gw;
                memcpy(gw4, &stored, 4);
                break;
            }
            // A default route of another interface clears the output, and a later match can still
            // fill it. With no default route at all gw4 is not written although 0 is returned, so
            // callers zero it beforehand.
            memset(gw4, 0, 4);
        }
    }
    fclose(fp);
    return 0;
}

NETCFG_API int ip_mac_get_dns(char *first, char *second) {
    if (!first || !second) return -1;
    // Both outputs are emptied before any file is opened, so they are valid strings even when -1
    // is returned.
    first[0] = '\0';
    second[0] = '\0';
    std::string path = qx_path("/etc/resolv.conf");
    FILE *fp = fopen(path.c_str(), "r");
    // The second file is tried only when the first cannot be opened, not when it lists no server.
    if (!fp) {
        path = qx_path("/etc/resolv-conf.connman");
        fp = fopen(path.c_str(), "r");
    }
    if (!fp) return -1;
    char line[kNetLineMax];
    char *outputs[2] = {first, second};
    int found = 0;
    while (found < 2 && read_line(fp, line, sizeof(line))) {
        if (strncmp(line, "nameserver", 10) != 0) continue;
        char *out = outputs[found++];
        // Reads at most 15 characters, so each output needs 16 bytes and longer addresses are cut.
        // A "nameserver" line without an address still uses up its slot and leaves it empty.
        if (sscanf(line, "%*s %15s", out) != 1) out[0] = '\0';
    }
    fclose(fp);
    return 0;
}

NETCFG_API int ip_mac_format_ip(const unsigned char *ip4, char *out16) {
    if (!ip4 || !out16) return -1;
    snprintf(out16, 16, "%u.%u.%u.%u", ip4[0], ip4[1], ip4[2], ip4[3]);
    return 0;
}

// Needs 18 bytes: twelve digits, five separators and the terminator. The high half of each byte
// comes first, so 0x1A prints as "1A".
NETCFG_API int ip_mac_format_mac_ex(const unsigned char *mac6, char *out18, char separator) {
    if (!mac6 || !out18) return -1;
    static const char kHex[] = "0123456789ABCDEF";
    char *p = out18;
    for (int i = 0; i < 6; ++i) {
        *p++ = kHex[mac6[i] >> 4];
        *p++ = kHex[mac6[i] & 0x0F];
        if (i < 5) *p++ = separator;
    }
    *p = '\0';
    return 0;
}

NETCFG_API int ip_mac_format_mac(const unsigned char *mac6, char *out18) {
    return ip_mac_format_mac_ex(mac6, out18, ':');
}

NETCFG_API int ip_mac_get_mac_str(char *out18, const char *iface, char separator) {
    if (!out18) return -1;
    unsigned char mac[8] = {0};
    // The query's result is not checked: the buffer starts at zero, so an interface that cannot be
    // read gives all-zero digits and the function still returns 0.
    ip_mac_get_mac_addr(mac, iface ? iface : "eth0");
    ip_mac_format_mac_ex(mac, out18, separator);
    return 0;
}

NETCFG_API int ip_mac_get_ip_str(char *out16, const char *iface) {
    if (!out16) return -1;
    unsigned char ip[8] = {0};
    ip_mac_get_ip(ip, iface ? iface : "eth0");
    ip_mac_format_ip(ip, out16);
    return 0;
}

// Ignores separators and letter case, so "00:1a:2b" equals "00-1A-2B". The result is that of
// strcmp, with 0 for equal; a null argument compares as an empty string.
NETCFG_API int ip_mac_format_mac_cmp(const char *mac_a, const char *mac_b) {
    char a[32], b[32];
    reduce_mac_text(mac_a, a);
    reduce_mac_text(mac_b, b);
    LOG_DEBUG("%s, %s", a, b);
    return strcmp(a, b);
}

NETCFG_API int ip_mac_is_valid_ip(const char *text) {
    struct in_addr addr;
    // inet_pton wants all four decimal parts, so a short form such as "10.1" is refused.
    return text && inet_pton(AF_INET, text, &addr) == 1 ? 1 : 0;
}

NETCFG_API int ip_mac_is_valid_netmask(const char *text, const unsigned char *mask4) {
    if (!ip_mac_is_valid_ip(text) || !mask4) return 0;
    // The text only has to parse as an IPv4 address; the bit test uses mask4 alone, with its first
    // byte as the highest.
    uint32_t mask = ((uint32_t)mask4[0] << 24) | ((uint32_t)mask4[1] << 16) | ((uint32_t)mask4[2] << 8) | mask4[3];
    uint32_t host = ~mask;  // must be a run of ones at the low end
    return (host & (host + 1)) == 0 ? 1 : 0;
}

NETCFG_API int ip_mac_refresh_net_setting(NET_CONF_ST *conf, const char *iface) {
    if (!conf) return -1;
    unsigned char scratch[8];

    memset(scratch, 0, sizeof(scratch));
    ip_mac_get_mac_addr(scratch, iface);
    ip_mac_format_mac(scratch, conf->macAddr);

    // Cleared again before each query, because a failed one leaves the buffer alone and the
    // previous answer, here the MAC bytes, would be printed as an address.
    memset(scratch, 0, sizeof(scratch));
    ip_mac_get_ip(scratch, iface);
    ip_mac_format_ip(scratch, conf->ipAddr);

    memset(scratch, 0, sizeof(scratch));
    ip_mac_get_netmask(scratch, iface);
    ip_mac_format_ip(scratch, conf->netmask);

    memset(scratch, 0, sizeof(scratch));
    ip_mac_get_gateway(scratch, iface);
    ip_mac_format_ip(scratch, conf->gateway);

    ip_mac_get_dns(conf->dns1, conf->dns0);
    // Only this last read decides the return value. Earlier failures show as zero addresses or
    // empty servers in the record, and a null iface gives zeros rather than falling back to eth0.
    return ip_mac_get_workmode(&conf->workMode, &conf->preferredPort);
}

}  // extern "C"
