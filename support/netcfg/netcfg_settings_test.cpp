// Settings files, resolver and route files, formatting and checks of libnetcfg, on a
// private file tree (QX730_ROOT). Commands are recorded, never run, unless a test runs a
// harmless one on purpose.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "netcfg.h"
#include "netcfg_internal.h"
#include "qx_log.h"
#include "qx_path.h"
#include "testkit.h"

namespace {

using qxtest::file_exists;
using qxtest::read_file;
using qxtest::write_file;

// Takes the place of the real command runner. ctx is the vector handed over at registration, and
// the 0 returned tells the library that the command succeeded, so its callers carry on as if it
// had run.
int record_command(const char *cmd, void *ctx) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(cmd);
    return 0;
}

// N is deduced from the field itself, so a plain pointer does not compile here and the size cannot
// be given wrongly. Text longer than the field is cut to N - 1 characters without any notice.
template <size_t N>
void set(char (&field)[N], const char *text) {
    memset(field, 0, N);
    // strncpy adds no terminator when the text has N - 1 characters or more; the zero already in
    // the last byte supplies it.
    strncpy(field, text, N - 1);
}

// GoogleTest builds a new object of this class for each test, so no settings file, environment
// value or recorded command passes from one test to the next.
class NetCfgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the directory is made here, not the files. The tests about missing files rely on
        // that; the others call write_all_confs first.
        qxtest::make_dirs(root_ / "etc/network/qx");
        netcfg_set_command_runner(record_command, &commands_);
    }
    // Runs before the members are destroyed, so the library does not keep a pointer to a commands_
    // that is gone.
    void TearDown() override { netcfg_set_command_runner(nullptr, nullptr); }

    std::string conf(const std::string &file) { return root_ / ("etc/network/qx/" + file); }
    std::string read_conf(const std::string &file) { return read_file(conf(file)); }
    void write_conf(const std::string &file, const std::string &text) { write_file(conf(file), text); }
    // Every settings file present with a recognisable content.
    void write_all_confs() {
        // Several tests compare against these exact texts, such as the route.conf text that
        // reappears as "untouched" and at the head of the work mode test. Change them together.
        write_conf("net0.conf", "export SYSCFG_IFACE0=y\nexport INTERFACE0=eth0\nexport IPADDR0=dhcp\n");
        write_conf("net1.conf", "export SYSCFG_IFACE1=y\nexport INTERFACE1=eth1\nexport IPADDR1=dhcp\n");
        write_conf("dns.conf", "export NDS_METHOD=eth0\n");
        write_conf("route.conf", "export ROUTE_METHOD=manual_eth0\nexport GATEWAY_SET=10.0.0.1\n");
        write_conf("mac.conf", "export ETHADDR0=00:11:22:33:44:55\nexport ETHADDR1=00:11:22:33:44:56\n");
    }
    // The order of the files is fixed, so two snapshots can be compared directly. A file outside
    // this list, such as net2.conf, goes unnoticed and needs its own check.
    std::vector<std::string> snapshot() {
        std::vector<std::string> out;
        for (const char *f : {"net0.conf", "net1.conf", "dns.conf", "route.conf", "mac.conf"})
            out.push_back(read_conf(f));
        return out;
    }
    static NET_CONF_ST static_record() {
        NET_CONF_ST c;
        // The zero fill also chooses the methods: dhcp 0 is a static port, dnsMethod 0 writes
        // manual name servers, and routeMethod 0 leaves route.conf alone. Tests set only what they
        // want to differ.
        memset(&c, 0, sizeof(c));
        set(c.ipAddr, "192.0.2.10");
        set(c.netmask, "255.255.255.0");
        set(c.gateway, "192.0.2.1");
        set(c.dns0, "192.0.2.53");
        set(c.dns1, "192.0.2.54");
        set(c.ipv6Addr, "2001:db8::10");
        set(c.ipv6Len, "64");
        set(c.ipv61Addr, "2001:db8:1::10");
        set(c.ipv61Len, "48");
        set(c.ipv62Addr, "fd00::10");
        set(c.ipv62Len, "8");
        set(c.ipv6Gate, "2001:db8::1");
        return c;
    }

    // The order of these members matters: env_ and proc_env_ take their values from root_, so
    // root_ must be constructed before them, and it is also destroyed after them.
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::ScopedEnv proc_env_{QX_PATH_PROC_DIR_ENV, root_ / "proc"};  // the routing table is a fixture
    qxtest::TestLog log_{&zlog_cat};
    std::vector<std::string> commands_;
};

TEST_F(NetCfgTest, DhcpPortWritesThreeLinesAndReadsBackWithEmptyIpv6) {
    write_all_confs();
    NET_CONF_ST c = static_record();  // stale static values must not reach the file
    c.dhcp = 1;
    // In dnsMethod 1 means learnt through eth0 and 2 through eth1, while in routeMethod the same
    // two choices are 3 and 4. That is why 1 and 3 both end up as "eth0" in the files below.
    c.dnsMethod = 1;
    c.routeMethod = 3;
    ASSERT_EQ(0, ip_mac_configure_net(&c, 0));
    // The record is also an output: the call stores the port counted from one, so port 0 gives 1.
    EXPECT_EQ(1, c.ifaceNo);
    EXPECT_EQ("export SYSCFG_IFACE0=y\nexport INTERFACE0=eth0\nexport IPADDR0=dhcp\n", read_conf("net0.conf"));
    EXPECT_EQ("export NDS_METHOD=eth0\n", read_conf("dns.conf"));
    EXPECT_EQ("export ROUTE_METHOD=eth0\n", read_conf("route.conf"));
    ASSERT_FALSE(commands_.empty());
    // The sync has to come last, after the files are written, or it would not cover all of them.
    EXPECT_EQ("sync", commands_.back());
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "--> cmd:sync"));
    EXPECT_EQ("if_ip_mac", log_.records().back().module);
    EXPECT_EQ("my_run_command", log_.records().back().func);

    NET_CONF_ST e0, e1;
    // The pattern fill shows that the reader clears the whole record itself. Without it, the empty
    // strings and the zero reserved bytes expected below could be luck.
    memset(&e0, 0x5A, sizeof(e0));
    ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
    EXPECT_EQ(1, e0.dhcp);
    EXPECT_STREQ("", e0.ipAddr);
    EXPECT_STREQ("", e0.ipv6Addr);
    EXPECT_STREQ("", e0.ipv6Gate);
    EXPECT_EQ(1, e0.dnsMethod);
    // Both records receive the DNS and route methods, although each of these is stored once, in a
    // file shared by the two ports.
    EXPECT_EQ(1, e1.dnsMethod);
    EXPECT_EQ(3, e0.routeMethod);
    EXPECT_EQ(3, e1.routeMethod);
    for (unsigned char b : e0.reserved) EXPECT_EQ(0, b);
}

TEST_F(NetCfgTest, StaticPortRoundTripsEveryText) {
    write_all_confs();
    NET_CONF_ST c = static_record();
    c.dnsMethod = 0;
    // Route method 2 is the manual route of eth1 and takes effect here because the record is saved
    // for port 1. Work mode 2 is written as multi_address and preferred port 2 as eth1.
    c.routeMethod = 2;
    c.workMode = 2;
    c.preferredPort = 2;
    ASSERT_EQ(0, ip_mac_configure_net(&c, 1));
    EXPECT_EQ(2, c.ifaceNo);
    // The last digit of each key is the port, so IPV61ADDR1 is the IPV61ADDR key of port 1. The
    // full comparison also fixes the order of the lines.
    EXPECT_EQ("export SYSCFG_IFACE1=y\nexport INTERFACE1=eth1\nexport IPADDR1=192.0.2.10\n"
              "export NETMASK1=255.255.255.0\nexport GATEWAY1=192.0.2.1\nexport IPV6ADDR1=2001:db8::10\n"
              "export IPV6LEN1=64\nexport IPV61ADDR1=2001:db8:1::10\nexport IPV61LEN1=48\n"
              "export IPV62ADDR1=fd00::10\nexport IPV62LEN1=8\nexport IPV6GATE1=2001:db8::1\n",
              read_conf("net1.conf"));
    EXPECT_EQ("export NDS_METHOD=manual\nexport NAMESERVER0=192.0.2.53\nexport NAMESERVER01=192.0.2.54\n",
              read_conf("dns.conf"));
    EXPECT_EQ("export ROUTE_METHOD=manual_eth1\nexport GATEWAY_SET=192.0.2.1\nexport WORK_MODE=multi_address\n"
              "export PREFERRED_ETH=eth1\n",
              read_conf("route.conf"));

    NET_CONF_ST e0, e1;
    ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
    EXPECT_EQ(0, e1.dhcp);
    EXPECT_STREQ(c.ipAddr, e1.ipAddr);
    EXPECT_STREQ(c.netmask, e1.netmask);
    EXPECT_STREQ(c.gateway, e1.gateway);
    EXPECT_STREQ(c.ipv6Addr, e1.ipv6Addr);
    EXPECT_STREQ(c.ipv6Len, e1.ipv6Len);
    EXPECT_STREQ(c.ipv61Addr, e1.ipv61Addr);
    EXPECT_STREQ(c.ipv61Len, e1.ipv61Len);
    EXPECT_STREQ(c.ipv62Addr, e1.ipv62Addr);
    EXPECT_STREQ(c.ipv62Len, e1.ipv62Len);
    EXPECT_STREQ(c.ipv6Gate, e1.ipv6Gate);
    // Name servers and the route belong to the eth0 record; eth1 gets the methods only.
    EXPECT_STREQ("192.0.2.53", e0.dns0);
    EXPECT_STREQ("192.0.2.54", e0.dns1);
    EXPECT_STREQ("", e1.dns0);
    EXPECT_EQ(0, e1.dnsMethod);
    // The value 2 is read back from the text manual_eth1, and the preferred port of 2 agrees with
    // it.
    EXPECT_EQ(2, e0.routeMethod);
    EXPECT_EQ(2, e0.preferredPort);
    EXPECT_EQ(2, e0.workMode);
    EXPECT_EQ(2, e1.routeMethod);
    EXPECT_EQ(2, e1.workMode);
    EXPECT_EQ(0, e1.preferredPort);
}

// Methods 1 and 2 write a manual route only when the record belongs to the matching port, 0 or 1.
// Methods 3 and 4 name a learnt route and ignore the port: method 3 saved for port 1 still writes
// eth0. Other values leave the file alone. A work mode or preferred port of 0 drops its line.
TEST_F(NetCfgTest, RouteFileFollowsMethodAndPort) {
    const std::string untouched = "export ROUTE_METHOD=manual_eth0\nexport GATEWAY_SET=10.0.0.1\n";
    struct Case {
        unsigned char method, workMode, preferred;
        int port;
        const char *expect;  // null: route.conf left as it was
    } cases[] = {
        {1, 1, 1, 0, "export ROUTE_METHOD=manual_eth0\nexport GATEWAY_SET=192.0.2.1\nexport WORK_MODE=fail_over\n"
                     "export PREFERRED_ETH=eth0\n"},
        {1, 0, 0, 0, "export ROUTE_METHOD=manual_eth0\nexport GATEWAY_SET=192.0.2.1\n"},
        {1, 2, 1, 1, nullptr},  // eth1's record does not touch eth0's manual route
        {2, 1, 2, 0, nullptr},
        {3, 1, 1, 1, "export ROUTE_METHOD=eth0\n"},
        {4, 2, 2, 0, "export ROUTE_METHOD=eth1\n"},
        {0, 1, 1, 0, nullptr},
        {9, 1, 1, 1, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.method) + " port " + std::to_string(k.port));
        // Every round starts from the same files; otherwise a case that expects no change would
        // find the route written by the case before it.
        write_all_confs();
        NET_CONF_ST c = static_record();
        c.routeMethod = k.method;
        c.workMode = k.workMode;
        c.preferredPort = k.preferred;
        ASSERT_EQ(0, ip_mac_configure_net(&c, k.port));
        EXPECT_EQ(k.expect ? k.expect : untouched, read_conf("route.conf"));
        // Skipping the route does not skip the rest: the port's own file must still hold an
        // address line and, as checked next, dns.conf must begin with the manual method.
        EXPECT_NE(std::string::npos, read_conf("net" + std::to_string(k.port) + ".conf").find("IPADDR"));
        EXPECT_EQ(0u, read_conf("dns.conf").find("export NDS_METHOD=manual\n"));
    }
}

TEST_F(NetCfgTest, PortAboveOneOrNegativeIsRefused) {
    write_all_confs();
    auto before = snapshot();
    NET_CONF_ST c = static_record();
    EXPECT_EQ(-1, ip_mac_configure_net(&c, 2));
    EXPECT_EQ(-1, ip_mac_configure_net(&c, -1));
    EXPECT_EQ(-1, ip_mac_configure_net(nullptr, 0));
    EXPECT_EQ(before, snapshot());
    // The snapshot does not cover a third port file, so its absence is checked separately.
    EXPECT_FALSE(file_exists(conf("net2.conf")));
}

// Values reach a file that the start script sources: anything beyond letters, digits and
// ". : -" could run commands there, so the whole call writes nothing.
TEST_F(NetCfgTest, UnsafeValueWritesNothing) {
    struct Case {
        const char *what;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*spoil)(NET_CONF_ST *);
    } cases[] = {
        {"dns0 quote", [](NET_CONF_ST *c) { set(c->dns0, "1.1.1.1\""); }},
        {"dns1 blank", [](NET_CONF_ST *c) { set(c->dns1, "1.1.1.1 x"); }},
        {"address", [](NET_CONF_ST *c) { set(c->ipAddr, "1.2.3.4;reboot"); }},
        {"netmask", [](NET_CONF_ST *c) { set(c->netmask, "$(id)"); }},
        {"ipv6", [](NET_CONF_ST *c) { set(c->ipv62Addr, "fd00::1`id`"); }},
        {"ipv6 len newline", [](NET_CONF_ST *c) { set(c->ipv6Len, "64\nexport X=1"); }},
        {"gateway", [](NET_CONF_ST *c) { set(c->gateway, "10.0.0.1'"); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        write_all_confs();
        auto before = snapshot();
        commands_.clear();
        NET_CONF_ST c = static_record();
        // With method 1 and port 0 the gateway would go into route.conf as well as net0.conf, so
        // the snapshot would show a partial write in either file.
        c.routeMethod = 1;
        k.spoil(&c);
        EXPECT_EQ(-1, ip_mac_configure_net(&c, 0));
        EXPECT_EQ(before, snapshot());
        // A refused call does not get as far as the sync, so no command may have been recorded.
        EXPECT_TRUE(commands_.empty());
    }
    write_all_confs();
    auto before = snapshot();
    EXPECT_EQ(-1, ip_mac_save_dns("8.8.8.8\"", "8.8.4.4", 0));
    // The second value is checked as strictly as the first: one trailing blank is enough to refuse
    // the call, and the good first value is not stored either.
    EXPECT_EQ(-1, ip_mac_save_dns("8.8.8.8", "8.8.4.4 ", 0));
    EXPECT_EQ(-1, ip_mac_save_mac("00:11:22:33:44:55", "00:11:22:33:44:5$"));
    EXPECT_EQ(-1, ip_mac_save_mac(nullptr, "00:11:22:33:44:55"));
    NET_CONF_ST c = static_record();
    c.routeMethod = 1;
    // This call takes no port argument, so the record has to carry it: ifaceNo counts from one,
    // and 1 with route method 1 means the manual route of eth0.
    c.ifaceNo = 1;
    set(c.gateway, "a b");
    EXPECT_EQ(-1, ip_mac_save_gateway(&c));
    // One comparison covers all five refused calls above, since each of them must leave every file
    // as it was.
    EXPECT_EQ(before, snapshot());
}

// Only values that are about to be written are checked. A port on DHCP with learnt name servers
// writes neither its address nor dns0, so leftovers there must not block the save.
TEST_F(NetCfgTest, DhcpIgnoresUnsafeStaticLeftovers) {
    write_all_confs();
    NET_CONF_ST c = static_record();
    c.dhcp = 1;
    c.dnsMethod = 2;
    set(c.ipAddr, "junk;junk");  // not written for a DHCP port
    set(c.dns0, "x y");          // not written for learnt name servers
    EXPECT_EQ(0, ip_mac_configure_net(&c, 1));
    EXPECT_EQ("export NDS_METHOD=eth1\n", read_conf("dns.conf"));
}

TEST_F(NetCfgTest, FieldFilledToItsLastByteIsWrittenWithoutOverrun) {
    write_all_confs();
    NET_CONF_ST c = static_record();
    // The field holds 16 bytes, so the writer has to stop at the field size and not search for a
    // terminator. Running on would append the netmask text that follows.
    memset(c.ipAddr, '1', sizeof(c.ipAddr));  // no terminator; the next field follows
    ASSERT_EQ(0, ip_mac_configure_net(&c, 0));
    // The newline right after the sixteenth digit is the proof that nothing of the next field was
    // added.
    EXPECT_NE(std::string::npos, read_conf("net0.conf").find("export IPADDR0=1111111111111111\n"));
    NET_CONF_ST e0, e1;
    ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
    // The reader keeps room for a terminator, so the 16 digits in the file come back as 15.
    EXPECT_STREQ("111111111111111", e0.ipAddr);  // cut to the field
}

TEST_F(NetCfgTest, SaveDnsMethods) {
    struct Case {
        int method;
        const char *expect;  // null: unchanged
    } cases[] = {
        {0, "export NDS_METHOD=manual\nexport NAMESERVER0=9.9.9.9\nexport NAMESERVER01=\n"},
        {1, "export NDS_METHOD=eth0\n"},
        {2, "export NDS_METHOD=eth1\n"},
        {3, nullptr},
        {-1, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.method);
        write_all_confs();
        std::string before = read_conf("dns.conf");
        commands_.clear();
        // An unknown method such as 3 or -1 is not an error: the call returns 0 and still syncs,
        // but dns.conf keeps its text.
        EXPECT_EQ(0, ip_mac_save_dns("9.9.9.9", "", k.method));
        EXPECT_EQ(k.expect ? k.expect : before, read_conf("dns.conf"));
        EXPECT_EQ(std::vector<std::string>{"sync"}, commands_);
    }
}

TEST_F(NetCfgTest, SaveMacAndWorkmodeAppend) {
    write_all_confs();
    // Both separators are accepted, and the texts are stored as given, with case and separators
    // unchanged. The old content of mac.conf is replaced.
    EXPECT_EQ(0, ip_mac_save_mac("00:AA:BB:CC:DD:EE", "00-aa-bb-cc-dd-ef"));
    EXPECT_EQ("export ETHADDR0=00:AA:BB:CC:DD:EE\nexport ETHADDR1=00-aa-bb-cc-dd-ef\n", read_conf("mac.conf"));

    NET_CONF_ST c;
    memset(&c, 0, sizeof(c));
    c.workMode = 1;
    c.preferredPort = 2;
    commands_.clear();
    // Work mode 1 becomes fail_over and preferred port 2 becomes eth1. The two lines are added
    // after the route already in the file, which must survive.
    EXPECT_EQ(0, ip_mac_save_workmode(&c));
    EXPECT_EQ("export ROUTE_METHOD=manual_eth0\nexport GATEWAY_SET=10.0.0.1\nexport WORK_MODE=fail_over\n"
              "export PREFERRED_ETH=eth1\n",
              read_conf("route.conf"));
    EXPECT_TRUE(commands_.empty());  // no sync of its own
}

TEST_F(NetCfgTest, MissingDirectoryIsAFailure) {
    // SetUp has made this directory. With it gone, the settings files cannot be created either, so
    // both save calls must report failure.
    qxtest::remove_tree(root_ / "etc/network/qx");
    NET_CONF_ST c = static_record();
    EXPECT_EQ(-1, ip_mac_configure_net(&c, 0));
    EXPECT_EQ(-1, ip_mac_save_mac("00:11:22:33:44:55", "00:11:22:33:44:56"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "open file err\n"));
}

TEST_F(NetCfgTest, PreferredPortComesFromMethodInNetconfAndFromItsLineInWorkmode) {
    write_all_confs();
    // The two sources disagree on purpose: the method names eth1 and the PREFERRED_ETH line names
    // eth0, so each reader shows which of them it follows.
    write_conf("route.conf", "export ROUTE_METHOD=manual_eth1\nexport GATEWAY_SET=10.0.0.1\n"
                             "export WORK_MODE=fail_over\nexport PREFERRED_ETH=eth0\n");
    NET_CONF_ST e0, e1;
    ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
    EXPECT_EQ(2, e0.preferredPort);
    EXPECT_EQ(1, e0.workMode);
    // 7 is not a value that either output can take from this file, so a changed value proves that
    // it was written.
    unsigned char mode = 7, preferred = 7;
    ASSERT_EQ(0, ip_mac_get_workmode(&mode, &preferred));
    EXPECT_EQ(1, preferred);
    EXPECT_EQ(1, mode);

    write_conf("route.conf", "export ROUTE_METHOD=eth1\n");
    // The file now lacks both lines. The call still returns 0, so a caller has to set its own
    // defaults beforehand.
    mode = 7, preferred = 8;
    ASSERT_EQ(0, ip_mac_get_workmode(&mode, &preferred));
    EXPECT_EQ(7, mode);  // outputs are not cleared
    EXPECT_EQ(8, preferred);
    EXPECT_EQ(-1, ip_mac_get_workmode(nullptr, &preferred));
}

// An unknown method or an empty file reads as method 0, and name servers are taken over only for
// the manual method: with eth1 the NAMESERVER0 line is ignored. The 19 characters of the last case
// are cut to 15, which leaves room for the terminator in the 16-byte field.
TEST_F(NetCfgTest, DnsFileReading) {
    struct Case {
        const char *text;
        int method;
        const char *dns0, *dns1;
    } cases[] = {
        {"export NDS_METHOD=manual\nexport NAMESERVER0=1.1.1.1\nexport NAMESERVER01=2.2.2.2\n", 0, "1.1.1.1",
         "2.2.2.2"},
        // NAMESERVER01 is looked for from the start again, NAMESERVER0 only after line one
        {"export NDS_METHOD=manual\nexport NAMESERVER01=2.2.2.2\nexport NAMESERVER0=1.1.1.1\r\n", 0, "1.1.1.1",
         "2.2.2.2"},
        {"export NDS_METHOD=manual\n", 0, "", ""},
        {"export NDS_METHOD=eth1\nexport NAMESERVER0=1.1.1.1\n", 2, "", ""},
        {"export NDS_METHOD=eth0\n", 1, "", ""},
        {"export NDS_METHOD=other\n", 0, "", ""},
        {"", 0, "", ""},
        {"export NDS_METHOD=manual\nexport NAMESERVER0=1111.2222.3333.4444\n", 0, "1111.2222.3333.", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // The reader fails when a file it needs is missing, so the others must be present even
        // though only dns.conf is of interest.
        write_all_confs();
        write_conf("dns.conf", k.text);
        NET_CONF_ST e0, e1;
        ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
        EXPECT_EQ(k.method, e0.dnsMethod);
        EXPECT_EQ(k.method, e1.dnsMethod);
        EXPECT_STREQ(k.dns0, e0.dns0);
        EXPECT_STREQ(k.dns1, e0.dns1);
        // Name servers go into the eth0 record alone; the eth1 record gets just the method.
        EXPECT_STREQ("", e1.dns0);
        EXPECT_STREQ("", e1.dns1);
    }
}

TEST_F(NetCfgTest, MissingFilesFailAndKeepWhatWasRead) {
    NET_CONF_ST e0, e1;
    // At this point the directory is still empty, so the first file the reader opens is missing.
    EXPECT_EQ(-1, ip_mac_get_netconf(&e0, &e1));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "open file err\n"));

    write_conf("net0.conf", "export IPADDR0=192.0.2.7\nexport NETMASK0=255.255.0.0\n");
    // net0.conf can now be read but net1.conf cannot. The call fails, yet the values already read
    // stay in e0, so a caller must not take -1 to mean an untouched record.
    EXPECT_EQ(-1, ip_mac_get_netconf(&e0, &e1));
    EXPECT_STREQ("192.0.2.7", e0.ipAddr);
    EXPECT_STREQ("255.255.0.0", e0.netmask);

    write_conf("net1.conf", "export IPADDR1=dhcp\n");
    write_conf("dns.conf", "export NDS_METHOD=eth1\n");
    EXPECT_EQ(-1, ip_mac_get_netconf(&e0, &e1));  // route.conf missing
    EXPECT_EQ(1, e1.dhcp);
    EXPECT_EQ(2, e0.dnsMethod);

    EXPECT_EQ(-1, ip_mac_get_netconf(nullptr, &e1));
    // The failure code is logged in hexadecimal, where -1 as a 32-bit value shows as eight f
    // digits.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
    unsigned char mode = 0, pref = 0;
    EXPECT_EQ(-1, ip_mac_get_workmode(&mode, &pref));
    EXPECT_EQ(-1, get_ipv6_dhcp(&e0, 5));
}

// Field sizes decide the expected lengths: 300 digits end as 15 in the 16-byte address, and 100
// letters end as 63 in the 64-byte IPv6 gateway.
TEST_F(NetCfgTest, HostileNetFileLinesStayInTheirFields) {
    write_all_confs();
    // An overlong line is one line: its tail must not be read as a NETMASK line. Lines
    // without "=" and unknown keys change nothing; CR line ends are cut.
    write_conf("net0.conf", "export IPADDR0=" + std::string(300, '7') + "NETMASK0=9.9.9.9\n" +
                                "export GATEWAY0\n"
                                "export IPV6LEN0=64\r\n"
                                "garbage\n"
                                "export IPV6GATE0=" +
                                std::string(100, 'f') + "\n");
    NET_CONF_ST e0, e1;
    ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
    EXPECT_EQ(std::string(15, '7'), e0.ipAddr);
    EXPECT_STREQ("", e0.netmask);
    EXPECT_STREQ("", e0.gateway);
    EXPECT_STREQ("64", e0.ipv6Len);
    EXPECT_EQ(std::string(63, 'f'), e0.ipv6Gate);
}

TEST_F(NetCfgTest, DhcpLineStopsReadingAndTakesIpv6FromTheWholeFile) {
    write_all_confs();
    // One IPv6 line stands before the dhcp line and one after it. Both must be found, while the
    // netmask after the dhcp line must be ignored.
    write_conf("net1.conf", "export IPV6ADDR1=fd00::5\nexport IPADDR1=dhcp\nexport NETMASK1=255.0.0.0\n"
                            "export IPV6GATE1=fd00::1\n");
    NET_CONF_ST e0, e1;
    ASSERT_EQ(0, ip_mac_get_netconf(&e0, &e1));
    EXPECT_EQ(1, e1.dhcp);
    EXPECT_STREQ("", e1.netmask);
    EXPECT_STREQ("fd00::5", e1.ipv6Addr);
    EXPECT_STREQ("fd00::1", e1.ipv6Gate);
}

TEST_F(NetCfgTest, GatewayOfTheDefaultRoute) {
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // The kernel prints an address as one hexadecimal number, here with its first byte at the end:
    // 0102000A is split into 01 02 00 0A and read backwards as 10, 0, 2, 1. A destination of all
    // zeros marks a default route. The overlong name and the short line at the end must not
    // disturb the parser.
    write_file(root_ / "proc/net/route",
               header + "eth1\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
                        std::string(200, 'x') + "\t00000000\t01010101\n"
                                                "bad line\n");
    unsigned char gw[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(0, ip_mac_get_gateway(gw, "eth0"));
    EXPECT_EQ(0, memcmp(gw, "\0\0\0\0", 4));  // another interface's default route clears it

    unsigned char gw1[4] = {0};
    ASSERT_EQ(0, ip_mac_get_gateway(gw1, "eth1"));
    const unsigned char expect[4] = {10, 0, 2, 1};
    EXPECT_EQ(0, memcmp(gw1, expect, 4));

    // This table has no default route at all. The call still succeeds, but it leaves the caller's
    // four bytes as they were.
    write_file(root_ / "proc/net/route", header + "eth0\t0000A8C0\t00000000\t0001\n");
    unsigned char keep[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, ip_mac_get_gateway(keep, "eth0"));
    EXPECT_EQ(0, memcmp(keep, "\1\2\3\4", 4));

    // With the table itself gone the call fails, unlike the case above where the table exists but
    // holds no default route.
    qxtest::remove_tree(root_ / "proc");
    EXPECT_EQ(-1, ip_mac_get_gateway(keep, "eth0"));
    EXPECT_EQ(-1, ip_mac_get_gateway(nullptr, "eth0"));
}

TEST_F(NetCfgTest, NameServersFromTheResolverFile) {
    struct Case {
        const char *resolv, *connman;  // null: no such file
        int rc;
        const char *first, *second;
    } cases[] = {
        {"# generated\nsearch lan\nnameserver 192.0.2.1\nnameserver\t192.0.2.2\nnameserver 192.0.2.3\n", nullptr,
         0, "192.0.2.1", "192.0.2.2"},
        {nullptr, "nameserver 192.0.2.9\n", 0, "192.0.2.9", ""},
        {"nameserver\nnameserver 1.1.1.1\n", "nameserver 9.9.9.9\n", 0, "", "1.1.1.1"},
        {"nameserver 2001:0db8:0000:0000:0000:0000:0000:0001\n", nullptr, 0, "2001:0db8:0000:", ""},
        {"  nameserver 1.1.1.1\n", nullptr, 0, "", ""},
        {nullptr, nullptr, -1, "", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.resolv ? k.resolv : "(none)");
        // Both files are removed in every round, or a case that expects one to be missing would
        // find it left over from an earlier case.
        qxtest::remove_tree(root_ / "etc/resolv.conf");
        qxtest::remove_tree(root_ / "etc/resolv-conf.connman");
        if (k.resolv) write_file(root_ / "etc/resolv.conf", k.resolv);
        if (k.connman) write_file(root_ / "etc/resolv-conf.connman", k.connman);
        char first[16], second[16];
        // The fill leaves no terminator in the buffers, so even the failing case has to store
        // empty strings for the comparisons below to hold.
        memset(first, 'z', sizeof(first));
        memset(second, 'z', sizeof(second));
        EXPECT_EQ(k.rc, ip_mac_get_dns(first, second));
        EXPECT_STREQ(k.first, first);
        EXPECT_STREQ(k.second, second);
    }
    char out[16];
    EXPECT_EQ(-1, ip_mac_get_dns(out, nullptr));
}

TEST_F(NetCfgTest, RefreshFillsFromKernelAndFilesAndSwapsNameServers) {
    write_all_confs();
    write_conf("route.conf", "export ROUTE_METHOD=manual_eth1\nexport WORK_MODE=multi_address\n"
                             "export PREFERRED_ETH=eth1\n");
    write_file(root_ / "etc/resolv.conf", "nameserver 192.0.2.1\nnameserver 192.0.2.2\n");
    // This row gives lo a default route through 0100007F, which reads backwards as 7F 00 00 01,
    // the loopback address.
    write_file(root_ / "proc/net/route", "Iface\tDestination\tGateway\nlo\t00000000\t0100007F\n");
    NET_CONF_ST c;
    memset(&c, 0, sizeof(c));
    c.dhcp = 1;
    set(c.ipv6Addr, "fd00::1");
    // The hardware address, address and netmask come from the running kernel, not from the test's
    // files, so the host needs its loopback interface up.
    ASSERT_EQ(0, ip_mac_refresh_net_setting(&c, "lo"));
    EXPECT_STREQ("00:00:00:00:00:00", c.macAddr);
    EXPECT_STREQ("127.0.0.1", c.ipAddr);
    EXPECT_STREQ("255.0.0.0", c.netmask);
    EXPECT_STREQ("127.0.0.1", c.gateway);
    // The order is swapped: the first server in the resolver file goes to dns1 and the second to
    // dns0.
    EXPECT_STREQ("192.0.2.1", c.dns1);
    EXPECT_STREQ("192.0.2.2", c.dns0);
    EXPECT_EQ(2, c.workMode);
    EXPECT_EQ(2, c.preferredPort);
    EXPECT_EQ(1, c.dhcp);  // other fields untouched
    EXPECT_STREQ("fd00::1", c.ipv6Addr);

    // An interface the kernel does not know gives zero addresses; no route.conf gives -1.
    qxtest::remove_tree(conf("route.conf"));
    // The fill makes sure that the zero addresses below are written by the call and are not left
    // from before. They must be there even though the call returns -1.
    memset(&c, 'x', sizeof(c));
    EXPECT_EQ(-1, ip_mac_refresh_net_setting(&c, "nosuchif0"));
    EXPECT_STREQ("00:00:00:00:00:00", c.macAddr);
    EXPECT_STREQ("0.0.0.0", c.ipAddr);
    EXPECT_STREQ("0.0.0.0", c.netmask);
    EXPECT_STREQ("0.0.0.0", c.gateway);
}

TEST_F(NetCfgTest, RestartRunsTheRerootedScript) {
    ASSERT_EQ(0, ip_mac_net_restart());
    // Exactly one command is expected: a restart does not add a sync.
    ASSERT_EQ(1u, commands_.size());
    EXPECT_EQ(root_.path() + "/etc/init.d/network restart", commands_[0]);
}

// The routing table is the kernel's, also when the unit's files are re-rooted.
TEST(NetCfgKernelFiles, GatewayComesFromTheKernelOnAReRootedHost) {
    qxtest::TempDir root;
    qxtest::ScopedEnv env("QX730_ROOT", root.path());
    // A leftover override would send the lookup to some other directory, and the test would no
    // longer show what happens by default. This is also why it does not use the fixture, which
    // sets that override.
    ASSERT_EQ(nullptr, getenv(QX_PATH_PROC_DIR_ENV));
    unsigned char gw[4] = {9, 9, 9, 9};
    // The new root has no proc directory, so a result of 0 means that the real table was opened.
    // The bytes in gw depend on the host's routes and are not compared.
    EXPECT_EQ(0, ip_mac_get_gateway(gw, "no-such-interface"));
}

TEST(NetCfgCommand, RestartRunsTheScriptWithDefaultChildSignalAndRestoresIt) {
    qxtest::TempDir root;
    qxtest::ScopedEnv env("QX730_ROOT", root.path());
    qxtest::TestLog log(&zlog_cat);
    ASSERT_STREQ(root.path().c_str(), getenv("QX730_ROOT"));  // never the host's script
    // The script records its first argument in a file beside itself, which proves that it ran and
    // with what, and exits with 3 so that a status passed on to the caller would show.
    write_file(root / "etc/init.d/network", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/ran\"\nexit 3\n");
    ASSERT_EQ(0, chmod((root / "etc/init.d/network").c_str(), 0755));

    struct sigaction ign, old;
    memset(&ign, 0, sizeof(ign));
    // While SIGCHLD is ignored, the system discards the status of a finished child and waiting for
    // it fails. The call can return 0 here only if it puts the default action in place while the
    // command runs.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);
    EXPECT_EQ(0, ip_mac_net_restart());  // the script's status is not reported
    struct sigaction now;
    // The action in force is read first and the test's own setting is then undone before anything
    // is compared, so a failed check does not leave SIGCHLD ignored for later tests.
    sigaction(SIGCHLD, nullptr, &now);
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(SIG_IGN, now.sa_handler);
    // The file is read right after the call, so the call must have waited for the script to end.
    EXPECT_EQ("restart\n", read_file(root / "etc/init.d/ran"));
    EXPECT_TRUE(log.has(QX_LOG_INFO, "--> cmd:" + root.path() + "/etc/init.d/network restart"));
    EXPECT_EQ(-1, my_run_command(nullptr));
}

// A root with blanks and quotes must stay one word for the shell.
TEST(NetCfgCommand, RestartQuotesAnUnusualRoot) {
    qxtest::TempDir tmp;
    // Unquoted, the blank would split the path, the apostrophe would open a quoted string and the
    // semicolon would end the command. The apostrophe also means that wrapping the path in single
    // quotes is not enough.
    std::string root = tmp / "a b'c;d";
    qxtest::ScopedEnv env("QX730_ROOT", root);
    write_file(root + "/etc/init.d/network", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/ran\"\n");
    ASSERT_EQ(0, chmod((root + "/etc/init.d/network").c_str(), 0755));
    EXPECT_EQ(0, ip_mac_net_restart());
    EXPECT_EQ("restart\n", read_file(root + "/etc/init.d/ran"));
}

TEST(NetCfgFormat, AddressTexts) {
    const unsigned char ip[4] = {192, 0, 2, 255};
    // The buffers have the exact size of the longest text with its terminator: 15 + 1 for an IPv4
    // address and 17 + 1 for a hardware address. On the heap, a memory checker can catch one byte
    // too many.
    std::vector<char> out16(16), out18(18);
    EXPECT_EQ(0, ip_mac_format_ip(ip, out16.data()));
    EXPECT_STREQ("192.0.2.255", out16.data());
    const unsigned char ipmax[4] = {255, 255, 255, 255};
    EXPECT_EQ(0, ip_mac_format_ip(ipmax, out16.data()));
    EXPECT_STREQ("255.255.255.255", out16.data());

    // The bytes cover leading zeros and hexadecimal letters: 0x0b must come out as two characters
    // in upper case, 0B.
    const unsigned char mac[6] = {0x00, 0x1a, 0xFF, 0x0b, 0xc0, 0x01};
    EXPECT_EQ(0, ip_mac_format_mac(mac, out18.data()));
    EXPECT_STREQ("00:1A:FF:0B:C0:01", out18.data());
    EXPECT_EQ(0, ip_mac_format_mac_ex(mac, out18.data(), '-'));
    EXPECT_STREQ("00-1A-FF-0B-C0-01", out18.data());
    EXPECT_EQ(-1, ip_mac_format_mac(nullptr, out18.data()));
    EXPECT_EQ(-1, ip_mac_format_ip(ip, nullptr));
}

TEST(NetCfgFormat, MacCompareIgnoresCaseAndSeparators) {
    qxtest::TestLog log(&zlog_cat);
    EXPECT_EQ(0, ip_mac_format_mac_cmp("00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E"));
    // The log shows what is really compared: both texts in upper case with their separators
    // removed.
    EXPECT_TRUE(log.has(QX_LOG_DEBUG, "001A2B3C4D5E, 001A2B3C4D5E"));
    // The sign follows the order of the texts as with strcmp: they differ only in the last digit,
    // and E sorts before F.
    EXPECT_LT(ip_mac_format_mac_cmp("00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f"), 0);
    EXPECT_GT(ip_mac_format_mac_cmp("01", "00"), 0);
    // Only 31 characters of each text are kept.
    std::string long_a(40, 'a'), long_b = std::string(31, 'A') + "ZZZ";
    // Both texts shrink to 31 letters A, so the ZZZ at the end of the second has no influence and
    // they count as equal.
    EXPECT_EQ(0, ip_mac_format_mac_cmp(long_a.c_str(), long_b.c_str()));
    EXPECT_NE(0, ip_mac_format_mac_cmp("", "00"));
}

// The check accepts exactly four decimal numbers up to 255 and nothing around them, so a trailing
// blank, an empty part or a leading zero as in 01 makes the text invalid.
TEST(NetCfgCheck, ValidIpv4Text) {
    struct Case {
        const char *text;
        int valid;
    } cases[] = {
        {"192.0.2.1", 1}, {"0.0.0.0", 1},     {"255.255.255.255", 1}, {"256.0.0.1", 0}, {"1.2.3", 0},
        {"1.2.3.4.5", 0}, {"1.2.3.4 ", 0},    {"a.b.c.d", 0},         {"", 0},          {"::1", 0},
        {"1..2.3", 0},    {"01.2.3.4", 0},
    };
    for (const Case &k : cases) EXPECT_EQ(k.valid, ip_mac_is_valid_ip(k.text)) << k.text;
    EXPECT_EQ(0, ip_mac_is_valid_ip(nullptr));
}

// The call gets the mask as text and as bytes, and both must be good: the text "bad" is refused
// although its bytes form a proper mask. In bits, 254 is 11111110 and passes before a zero byte,
// while 253 is 11111101, with a zero between ones, and fails.
TEST(NetCfgCheck, NetmaskIsContiguousOnes) {
    struct Case {
        const char *text;
        unsigned char b[4];
        int valid;
    } cases[] = {
        {"255.255.255.0", {255, 255, 255, 0}, 1},   {"0.0.0.0", {0, 0, 0, 0}, 1},
        {"255.255.255.255", {255, 255, 255, 255}, 1}, {"255.255.254.0", {255, 255, 254, 0}, 1},
        {"128.0.0.0", {128, 0, 0, 0}, 1},             {"255.0.255.0", {255, 0, 255, 0}, 0},
        {"255.255.255.1", {255, 255, 255, 1}, 0},     {"0.255.255.255", {0, 255, 255, 255}, 0},
        {"255.255.253.0", {255, 255, 253, 0}, 0},     {"bad", {255, 255, 255, 0}, 0},
    };
    for (const Case &k : cases) EXPECT_EQ(k.valid, ip_mac_is_valid_netmask(k.text, k.b)) << k.text;
    EXPECT_EQ(0, ip_mac_is_valid_netmask("255.0.0.0", nullptr));
}

// The length counts the whole buffer with its terminator, so "abcdef" with length 4 gives "abc"
// and length 1 leaves room for an empty string only. A carriage return before the newline is
// dropped too.
TEST(NetCfgCheck, CopyUntilNewlineInExactBuffers) {
    struct Case {
        const char *text;
        int length;
        const char *expect;
    } cases[] = {
        {"abc\ndef", 16, "abc"}, {"abc\r\n", 16, "abc"}, {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},       {"", 1, ""},            {"\nabc", 8, ""},
        {"abc", 1, ""},
    };
    for (const Case &k : cases) {
        // The vector is exactly as long as the length passed, so a memory checker can notice a
        // write past the end.
        std::vector<char> out(k.length, 'z');
        EXPECT_EQ(0, copy_str_until_newline(out.data(), k.text, k.length));
        EXPECT_STREQ(k.expect, out.data()) << k.text;
    }
    char one = 'z';
    EXPECT_EQ(0, copy_str_until_newline(&one, "abc", 0));  // no room: nothing written
    EXPECT_EQ('z', one);
    EXPECT_EQ(-1, copy_str_until_newline(nullptr, "abc", 4));
    EXPECT_EQ(-1, copy_str_until_newline(&one, nullptr, 1));
}

// An empty value is accepted, which is what allows a name server to be saved as blank. Underscore
// and slash are refused as well, because the set lists what is allowed and not what is harmful.
TEST(NetCfgCheck, SettingsValueCharacterSet) {
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"", true},       {"192.0.2.1", true}, {"fe80::1", true}, {"00-AA-bb", true}, {"a b", false},
        {"a\"", false},   {"a'", false},       {"$x", false},     {"a;b", false},     {"a\n", false},
        {"a_b", false},   {"a/b", false},
    };
    // The length is passed separately, so a value can also be checked in a field that has no
    // terminator.
    for (const Case &k : cases) EXPECT_EQ(k.ok, netcfg_value_is_safe(k.text, strlen(k.text))) << k.text;
}

}  // namespace
