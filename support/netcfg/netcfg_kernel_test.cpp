// Kernel reads and the network checks of libnetcfg. Reads on the loopback interface run in
// the test's own namespace (they change nothing); everything that brings interfaces up or
// sends frames runs in a forked child inside a private network namespace with a veth pair
// of its own, so no frame ever reaches a real interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netcfg.h"
#include "netcfg_internal.h"
#include "qx_log.h"
#include "testkit.h"

namespace {

// Child exit code that means the sandbox could not be set up, as opposed to 0 for success and 1
// from a failed CHILD_CHECK. A body must not return 77 for a real failure, because the test would
// then be reported as skipped.
const int kSkip = 77;

// Inside the child a failed check prints where and exits with a non-zero code.
#define CHILD_CHECK(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond); \
            return 1;                                                          \
        }                                                                      \
    } while (0)

// Gives the raw result of system(), so callers only compare it with 0. The command inherits the
// caller's network namespace, which is how "ip" calls made in the child act on the private one.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// Runs `body` in a forked child inside a new network namespace; its result, or kSkip when
// no namespace (or no "ip" tool) is available here.
int in_private_netns(const std::function<int()> &body) {
    // Empties the stdio buffers before the fork, so text still waiting in them is not copied into
    // the child and printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Must come before the body: threads and commands started later inherit the new namespace,
        // while a thread that already existed would stay in the old one.
        if (unshare(CLONE_NEWNET) != 0) _exit(kSkip);
        if (sh("ip -V") != 0) _exit(kSkip);
        // _exit ends the child here without running exit handlers or returning into the test
        // runner, which would otherwise go on with the remaining tests in a second process.
        _exit(body());
    }
    int status = 0;
    // A failed fork or wait gives -1, which is neither 0 nor kSkip, so it counts as a test
    // failure.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal maps to 128 plus the signal number, as in a shell: a segmentation
    // fault (11) gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Variadic because the lambda bodies contain commas outside parentheses, as in {127, 1, 0, 1},
// which the preprocessor would split into several arguments. Use it directly in a TEST body:
// GTEST_SKIP returns from the enclosing function.
#define RUN_IN_NETNS(...)                                                          \
    do {                                                                           \
        int rc_ = in_private_netns(__VA_ARGS__);                                   \
        if (rc_ == kSkip) GTEST_SKIP() << "no private network namespace or ip tool"; \
        EXPECT_EQ(0, rc_);                                                         \
    } while (0)

// v0 <-> v1, both up; v0 gets `addr` (a host address inside the namespace) when given.
long long now_ms() {
    // The monotonic clock keeps deadlines and measured durations unaffected by changes of the
    // system time. For example, 5 s and 250000000 ns give 5250.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// True once the interface is up and has its carrier; frames sent before that are dropped.
bool wait_running(const char *iface, int ms) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", iface);
    bool running = false;
    // Asks again every 10 ms until the flag shows or the deadline passes. The request can be
    // reused because the ioctl fills in the flags and leaves the name in place.
    for (long long end = now_ms() + ms; !running && now_ms() < end;) {
        running = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
        if (!running) usleep(10000);
    }
    close(fd);
    return running;
}

int make_veth_pair(const char *addr) {
    if (sh("ip link add v0 type veth peer name v1") != 0) return -1;
    if (addr && sh(std::string("ip addr add ") + addr + "/32 dev v0") != 0) return -1;
    // Both ends have to be up, since a veth end has a carrier only while its peer is up too.
    if (sh("ip link set v0 up") != 0 || sh("ip link set v1 up") != 0) return -1;
    if (!wait_running("v0", 5000) || !wait_running("v1", 5000)) return -1;
    return 0;
}

// The far end of the veth pair: a packet socket that sees the probe and may answer it.
struct Peer {
    // Stays -1 until open() creates the socket, so the destructor closes nothing when open() was
    // never called.
    int fd = -1;
    int ifindex = 0;
    std::vector<unsigned char> probe;  // the first ARP request seen

    bool open(const char *iface) {
        fd = socket(AF_PACKET, SOCK_RAW, htons(NETCFG_ETH_P_ARP));
        ifindex = (int)if_nametoindex(iface);
        struct sockaddr_ll addr;
        memset(&addr, 0, sizeof(addr));
        addr.sll_family = AF_PACKET;
        addr.sll_protocol = htons(NETCFG_ETH_P_ARP);
        addr.sll_ifindex = ifindex;
        // The index is checked before bind because index 0 would bind the socket to every
        // interface instead of failing.
        return fd >= 0 && ifindex > 0 && bind(fd, (struct sockaddr *)&addr, sizeof(addr)) == 0;
    }
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    // Skips other ARP traffic until a request arrives, and leaves `probe` empty on a timeout. The
    // tests run it on a second thread and read `probe` only after join().
    bool wait_probe(int ms) {
        long long end = now_ms() + ms;
        unsigned char buf[1600];
        while (now_ms() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, (int)(end - now_ms())) <= 0) return false;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // The operation field is bytes 20 and 21, so at least 22 bytes must have arrived
            // before it is looked at.
            if (n >= 22 && buf[20] == 0 && buf[21] == NETCFG_ARP_REQUEST) {
                probe.assign(buf, buf + n);
                return true;
            }
        }
        return false;
    }
    bool send(const std::vector<unsigned char> &frame) {
        struct sockaddr_ll addr;
        memset(&addr, 0, sizeof(addr));
        addr.sll_family = AF_PACKET;
        addr.sll_ifindex = ifindex;
        addr.sll_halen = 6;
        // The link-level destination is the frame's own first six bytes, so a frame must hold at
        // least 6; the shortest one sent here has 41.
        memcpy(addr.sll_addr, frame.data(), 6);
        return sendto(fd, frame.data(), frame.size(), 0, (struct sockaddr *)&addr, sizeof(addr)) ==
               (ssize_t)frame.size();
    }
};

// An ARP frame of `len` bytes from `peer_mac` to the prober with operation `op` and sender
// address `sender_ip`.
std::vector<unsigned char> arp_frame(size_t len, const std::vector<unsigned char> &probe, const unsigned char *peer_mac,
                                     unsigned op, const unsigned char *sender_ip) {
    // Built at full size and cut at the end, so the fixed offsets stay in range even for a `len`
    // of 0 or 41. The target address at 38..41 stays zero, which the reply rule does not look at.
    // `probe` must hold at least 12 bytes, as its sender MAC is taken from 6..11.
    std::vector<unsigned char> f(60, 0);
    memcpy(&f[0], &probe[6], 6);
    memcpy(&f[6], peer_mac, 6);
    f[12] = 0x08, f[13] = 0x06, f[14] = 0, f[15] = 1, f[16] = 0x08, f[17] = 0, f[18] = 6, f[19] = 4;
    f[20] = 0, f[21] = (unsigned char)op;
    memcpy(&f[22], peer_mac, 6);
    memcpy(&f[28], sender_ip, 4);
    memcpy(&f[32], &probe[6], 6);
    f.resize(len);
    return f;
}

TEST(NetCfgKernel, LoopbackAddressMaskAndHardwareAddress) {
    unsigned char ip[4] = {0}, mask[4] = {0}, mac[6];
    // Loopback's hardware address is all zeros, so the buffer starts as 0xEE to show that the call
    // really wrote it.
    memset(mac, 0xEE, sizeof(mac));
    ASSERT_EQ(0, ip_mac_get_ip(ip, "lo"));
    const unsigned char lo_ip[4] = {127, 0, 0, 1}, lo_mask[4] = {255, 0, 0, 0}, zero[6] = {0};
    EXPECT_EQ(0, memcmp(ip, lo_ip, 4));
    ASSERT_EQ(0, ip_mac_get_netmask(mask, "lo"));
    EXPECT_EQ(0, memcmp(mask, lo_mask, 4));
    ASSERT_EQ(0, ip_mac_get_mac_addr(mac, "lo"));
    EXPECT_EQ(0, memcmp(mac, zero, 6));

    // Heap buffers of exactly the documented sizes, so a memory checker can catch an overrun. The
    // MAC text needs all 18 bytes: 17 characters and the zero.
    std::vector<char> text16(16), text18(18);
    EXPECT_EQ(text16.data(), net_detect_get_local_ipaddr("lo", text16.data()));
    EXPECT_STREQ("127.0.0.1", text16.data());
    EXPECT_EQ(0, ip_mac_get_ip_str(text16.data(), "lo"));
    EXPECT_STREQ("127.0.0.1", text16.data());
    EXPECT_EQ(0, ip_mac_get_mac_str(text18.data(), "lo", '-'));
    EXPECT_STREQ("00-00-00-00-00-00", text18.data());
}

TEST(NetCfgKernel, UnknownInterfaceLeavesOutputsUntouched) {
    // The second name exceeds the 15 characters an interface request can hold. The detection calls
    // cut it to "an-interface-na", which must still count as unknown.
    const char *names[] = {"nosuchif0", "an-interface-name-far-too-long"};
    for (const char *name : names) {
        unsigned char out[6];
        memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(-1, ip_mac_get_ip(out, name));
        EXPECT_EQ(-1, ip_mac_get_netmask(out, name));
        EXPECT_EQ(-1, ip_mac_get_mac_addr(out, name));
        for (unsigned char b : out) EXPECT_EQ(0xEE, b);
        char text[16] = "unchanged";
        EXPECT_EQ(nullptr, net_detect_get_local_ipaddr(name, text));
        // The text forms report 0 and zero addresses.
        EXPECT_EQ(0, ip_mac_get_ip_str(text, name));
        EXPECT_STREQ("0.0.0.0", text);
        // 0 and not 2: the socket opens, but both the ethtool request and the PHY lookup fail, and
        // that reads as link down.
        EXPECT_EQ(0, net_detect_get_netlink_status(name));
    }
    unsigned char out[6];
    EXPECT_EQ(-1, ip_mac_get_ip(out, nullptr));
    EXPECT_EQ(-1, ip_mac_get_mac_addr(nullptr, "lo"));
    char text[16];
    EXPECT_EQ(nullptr, net_detect_get_local_ipaddr("lo", nullptr));
    EXPECT_EQ(nullptr, net_detect_get_local_ipaddr(nullptr, text));
    EXPECT_EQ(-1, ip_mac_get_ip_str(nullptr, "lo"));
}

TEST(NetCfgKernel, LinkStatusOfLoopbackAndNullName) {
    // 2 marks a call that could not be carried out, which callers can tell apart from a link that
    // is down (0).
    EXPECT_EQ(2, net_detect_get_netlink_status(nullptr));
    EXPECT_EQ(1, net_detect_get_netlink_status("lo"));
    EXPECT_EQ(0, net_detect_ip_conflict_detect(nullptr));
}

TEST(NetCfgKernel, PhyStatusRule) {
    // Link is 0x04, remote fault 0x10 and jabber 0x02; the other bits must not matter. 0x780D ends
    // in 1101, so link is set and both faults are clear: up. 0xFFFB has every bit except link:
    // down.
    struct Case {
        unsigned bmsr;
        bool up;
    } cases[] = {
        {0x7809, false},  // no link
        {0x780D, true},   // link, auto-negotiation bits around it
        {0x0004, true},
        {0x0014, false},  // remote fault
        {0x0006, false},  // jabber
        {0x0016, false},
        {0xFFFB, false},
        {0xFFE9 | 0x04, true},
    };
    for (const Case &k : cases) EXPECT_EQ(k.up, netcfg_bmsr_link_up(k.bmsr)) << std::hex << k.bmsr;
}

TEST(NetCfgKernel, ReplyRuleOnExactlySizedFrames) {
    const unsigned char ip[4] = {127, 1, 0, 1};
    std::vector<unsigned char> probe(60, 0);
    const unsigned char mac[6] = {2, 0, 0, 0, 0, 1};
    memcpy(&probe[6], mac, 6);
    // 42 and 41 sit on either side of the minimum length, and operations 1 and 3 on either side of
    // the reply code 2.
    struct Case {
        size_t len;
        unsigned op;
        const unsigned char *sender;
        bool conflict;
    } cases[] = {
        {60, 2, ip, true},  {42, 2, ip, true},  {41, 2, ip, false}, {0, 2, ip, false},
        {60, 1, ip, false}, {60, 3, ip, false},
    };
    for (const Case &k : cases) {
        std::vector<unsigned char> full = arp_frame(60, probe, mac, k.op, k.sender);
        // Allocates just `len` bytes, so a memory checker reports any read past the stated length.
        // Length 0 still gets one byte, to have a valid pointer that must not be read.
        unsigned char *exact = new unsigned char[k.len ? k.len : 1];
        memcpy(exact, full.data(), k.len);
        EXPECT_EQ(k.conflict, netcfg_arp_is_conflict_reply(exact, k.len, ip)) << k.len << " op " << k.op;
        delete[] exact;
    }
    const unsigned char other[4] = {127, 1, 0, 2};
    std::vector<unsigned char> f = arp_frame(60, probe, mac, 2, other);
    EXPECT_FALSE(netcfg_arp_is_conflict_reply(f.data(), f.size(), ip));
    EXPECT_FALSE(netcfg_arp_is_conflict_reply(nullptr, 60, ip));
}

TEST(NetCfgNetns, VethLinkFollowsTheCarrier) {
    RUN_IN_NETNS([] {
        CHILD_CHECK(make_veth_pair(nullptr) == 0);
        CHILD_CHECK(net_detect_get_netlink_status("v0") == 1);
        CHILD_CHECK(sh("ip link set v1 down") == 0);
        // v0 itself is still set up here; only its carrier is gone. The result therefore follows
        // the carrier and not the administrative state.
        CHILD_CHECK(net_detect_get_netlink_status("v0") == 0);
        // A driver with neither ethtool link state nor a PHY reads as down.
        if (sh("ip link add i0 type ifb") == 0 && sh("ip link set i0 up") == 0)
            CHILD_CHECK(net_detect_get_netlink_status("i0") == 0);
        return 0;
    });
}

TEST(NetCfgNetns, ProbeWithoutAnswerWaitsTwoSecondsAndHasTheFixedLayout) {
    RUN_IN_NETNS([] {
        CHILD_CHECK(make_veth_pair("127.1.0.1") == 0);
        Peer peer;
        CHILD_CHECK(peer.open("v1"));
        unsigned char mac[6];
        CHILD_CHECK(ip_mac_get_mac_addr(mac, "v0") == 0);
        // The peer socket is already bound, so a probe sent before this thread runs waits in its
        // queue. The 3000 ms window outlasts the 2000 ms probe wait.
        std::thread listener([&] { peer.wait_probe(3000); });
        long long start = now_ms();
        int found = net_detect_ip_conflict_detect("v0");
        long long took = now_ms() - start;
        // Joined before the next CHILD_CHECK, because an early return with a joinable thread would
        // terminate the process. The same order holds in the tests below.
        listener.join();
        CHILD_CHECK(found == 0);
        // Allows 100 ms below the nominal 2000 ms wait and 1500 ms above it for a busy machine.
        CHILD_CHECK(took >= 1900 && took < 3500);
        CHILD_CHECK(peer.probe.size() == 60);
        // Spelled out by hand instead of calling netcfg_arp_build_probe, so a change to the layout
        // there fails here. Bytes 28..37, the sender address and target MAC, stay zero.
        unsigned char expect[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        memcpy(expect + 6, mac, 6);
        const unsigned char body[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
        memcpy(expect + 12, body, sizeof(body));
        memcpy(expect + 22, mac, 6);
        const unsigned char target[4] = {127, 1, 0, 1};
        memcpy(expect + 38, target, 4);
        CHILD_CHECK(memcmp(peer.probe.data(), expect, 60) == 0);
        return 0;
    });
}

TEST(NetCfgNetns, AnswerForTheOwnAddressIsAConflict) {
    RUN_IN_NETNS([] {
        CHILD_CHECK(make_veth_pair("127.1.0.1") == 0);
        Peer peer;
        CHILD_CHECK(peer.open("v1"));
        const unsigned char peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
        const unsigned char own[4] = {127, 1, 0, 1};
        bool answered = false;
        std::thread responder([&] {
            if (peer.wait_probe(3000)) answered = peer.send(arp_frame(60, peer.probe, peer_mac, 2, own));
        });
        long long start = now_ms();
        int found = net_detect_ip_conflict_detect("v0");
        long long took = now_ms() - start;
        responder.join();
        CHILD_CHECK(answered);
        CHILD_CHECK(found == 1);
        // Well below the 2000 ms wait, which shows that the first matching reply ends the probe
        // early.
        CHILD_CHECK(took < 1500);
        return 0;
    });
}

TEST(NetCfgNetns, RequestsShortFramesAndOtherSendersAreIgnored) {
    RUN_IN_NETNS([] {
        CHILD_CHECK(make_veth_pair("127.1.0.1") == 0);
        Peer peer;
        CHILD_CHECK(peer.open("v1"));
        const unsigned char peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
        const unsigned char own[4] = {127, 1, 0, 1}, other[4] = {127, 1, 0, 2};
        bool sent = false;
        std::thread responder([&] {
            if (!peer.wait_probe(3000)) return;
            // Each frame breaks exactly one condition of the reply rule: operation, length or
            // sender address. None may end the wait, so the probe runs to its deadline and gives
            // 0.
            sent = peer.send(arp_frame(60, peer.probe, peer_mac, 1, own)) &&   // another host probing
                   peer.send(arp_frame(41, peer.probe, peer_mac, 2, own)) &&   // too short
                   peer.send(arp_frame(60, peer.probe, peer_mac, 2, other));   // someone else's address
        });
        int found = net_detect_ip_conflict_detect("v0");
        responder.join();
        CHILD_CHECK(sent);
        CHILD_CHECK(found == 0);
        return 0;
    });
}

TEST(NetCfgNetns, InterfaceWithoutAddressProbesForZero) {
    RUN_IN_NETNS([] {
        CHILD_CHECK(make_veth_pair(nullptr) == 0);
        Peer peer;
        CHILD_CHECK(peer.open("v1"));
        const unsigned char peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
        const unsigned char zero[4] = {0, 0, 0, 0};
        std::thread responder([&] {
            if (peer.wait_probe(3000)) peer.send(arp_frame(60, peer.probe, peer_mac, 2, zero));
        });
        int found = net_detect_ip_conflict_detect("v0");
        responder.join();
        CHILD_CHECK(peer.probe.size() == 60);
        CHILD_CHECK(memcmp(&peer.probe[38], zero, 4) == 0);
        CHILD_CHECK(found == 1);
        return 0;
    });
}

TEST(NetCfgNetns, ProbeOnAnUnknownInterfaceFailsAtOnce) {
    RUN_IN_NETNS([] {
        long long start = now_ms();
        CHILD_CHECK(net_detect_ip_conflict_detect("nosuchif0") == 0);
        // The interface index is 0, so the call returns before it sends anything and never enters
        // the 2 s wait.
        CHILD_CHECK(now_ms() - start < 1000);
        return 0;
    });
}

// True when at least one record matches in all four fields; neither the order nor the number of
// records is checked.
bool logged(const qxtest::TestLog &log, int level, const char *func, const char *msg) {
    for (const zlog_record &r : log.records())
        if (r.level == level && r.module == "if_net_detect" && r.func == func && r.msg == msg) return true;
    return false;
}

// Without file descriptors every socket fails: each check reports its failure value and
// logs the line of the step that failed.
TEST(NetCfgKernel, SocketFailuresAreLoggedAndReported) {
    // Forked because the descriptor limit applies to the whole process and would otherwise break
    // the tests that follow.
    int rc = in_private_netns([] {
        qxtest::TestLog log(&zlog_cat);
        struct rlimit none = {0, 0};
        // A limit of 0 only stops new descriptors. Those already open keep working, so a failed
        // check can still print to stderr.
        CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &none) == 0);
        char text[16];
        CHILD_CHECK(net_detect_ip_conflict_detect("lo") == 0);
        CHILD_CHECK(net_detect_get_netlink_status("lo") == 2);
        CHILD_CHECK(net_detect_get_local_ipaddr("lo", text) == nullptr);
        CHILD_CHECK(logged(log, QX_LOG_ERROR, "net_detect_get_local_ip", "socket create error"));
        CHILD_CHECK(logged(log, QX_LOG_ERROR, "net_detect_arpping", "cannot create raw socket"));
        CHILD_CHECK(logged(log, QX_LOG_ERROR, "net_detect_get_netlink_status", "socket error"));
        CHILD_CHECK(logged(log, QX_LOG_ERROR, "net_detect_get_local_ipaddr", "socket create error"));
        return 0;
    });
    if (rc == kSkip) GTEST_SKIP() << "no private network namespace";
    EXPECT_EQ(0, rc);
}

}  // namespace
