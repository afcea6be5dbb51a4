// The gateway as the unit runs it: hosted by the dev_host program in a private unit tree,
// with a simulated serial server on loopback. Its channel threads take slots in the tree's
// own watchdog table, beat them while they serve, and free them when the host stops.
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "appsvc.h"
#include "devmsg.h"
#include "simserver.h"
#include "svc_fixture.h"
#include "testkit.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using devtest::SimSerialServer;

// The watchdog table of a unit tree, attached while the object lives. Reads and writes
// take the table's lock, as the supervisor's do.
class WatchdogTable {
public:
    explicit WatchdogTable(const std::string &devDir) : semId_(semget(ftok(devDir.c_str(), 0), 0, 0)) {
        int shmId = shmget(ftok(devDir.c_str(), 'b'), sizeof(PROCESS_DAEMON_ST), 0);
        void *at = shmId >= 0 ? shmat(shmId, nullptr, 0) : (void *)-1;
        table_ = at == (void *)-1 ? nullptr : static_cast<PROCESS_DAEMON_ST *>(at);
    }
    ~WatchdogTable() {
        if (table_)
            shmdt(table_);
    }
    WatchdogTable(const WatchdogTable &) = delete;
    WatchdogTable &operator=(const WatchdogTable &) = delete;

    bool attached() const { return table_ && semId_ >= 0; }
    // Index of the slot that `process` registered as `loop`, or -1.
    int find(const char *process, const char *loop) const {
        Locked hold(semId_);
        int count = table_->usSlotCount < PROCESS_DAEMON_SLOTS ? table_->usSlotCount : PROCESS_DAEMON_SLOTS;
        for (int i = 0; i < count; i++) {
            const PROCESS_SLOT_ST &s = table_->astSlot[i];
            if (strncmp(s.caProcessName, process, PROCESS_NAME_SIZE) == 0 &&
                strncmp(s.caThreadName, loop, PROCESS_NAME_SIZE) == 0)
                return i;
        }
        return -1;
    }
    PROCESS_SLOT_ST slot(int i) const {
        Locked hold(semId_);
        return table_->astSlot[i];
    }
    // What the supervisor's count-down pass does to a slot.
    void setCountdown(int i, uint16_t value) {
        Locked hold(semId_);
        table_->astSlot[i].usWatchDogSec = value;
    }

private:
    struct Locked {
        explicit Locked(int id) : id_(id), held_(daemon_semaphore_p(id) == 0) {}
        ~Locked() {
            if (held_)
                daemon_semaphore_v(id_);
        }
        int id_;
        bool held_;
    };
    int semId_;
    PROCESS_DAEMON_ST *table_;
};

// One request on a channel's bus service; true when a whole reply record came back.
bool ask(int key, const std::string &frame, DEVICE_MSG_RECV_ST *reply) {
    void *socket = mq_create(MQ_KIND_REQ, MSG_SVC_GATEWAY, key, 3000, 1000);
    if (!socket)
        return false;
    DEVICE_MSG_SEND_ST *req = new DEVICE_MSG_SEND_ST();
    memcpy(req->ucSendData, frame.data(), frame.size());
    req->SendDataLen = (int32_t)frame.size();
    req->sExpectLen = (int16_t)(frame.size() + 2);
    req->uiRecvTimeoutUs = 500000;
    bool answered = mq_send(socket, req, (int)sizeof *req, 0) == (int)sizeof *req &&
                    mq_recv(socket, reply, (int)sizeof *reply, 0) == (int)sizeof *reply;
    delete req;
    mq_close(socket);
    return answered;
}

TEST(GatewayInDevHost, ChannelThreadsRegisterWithTheWatchdogBeatAndLeave) {
    qxtest::UnitTree tree("dev_host");
    SimSerialServer srv;
    srv.respond([](const SimSerialServer::Bytes &in) {
        SimSerialServer::Bytes out = {'O', 'K'};
        for (uint8_t b : in)
            out.push_back(b);
        return out;
    });
    qxtest::make_dirs(tree / "home/root/lib");
    ASSERT_EQ(0, symlink(DEV_GATEWAY_PATH, (tree / "home/root/lib/libdev_gateway.so").c_str()));
    qxtest::write_file(tree / "home/root/config/devHostConf.json",
                       R"({"processId": 2, "devices": [{"module": "libdev_gateway.so", "devType": 41, "devIndex": 2,
                           "name": "gw", "IP": "127.0.0.1",
                           "externJson": {"serial_param": [{"id": 1, "port": )" +
                           std::to_string(srv.port()) + "}]}}]}");
    qxtest::PipedChild host(SIGKILL);
    ASSERT_GT(host.start(QX_DEV_HOST_PATH, {}, false), 0);

    // The channel thread starts serving once its registration is through (about 3 s).
    ASSERT_TRUE(tree.wait_log("index 2.1, ip 127.0.0.1", 15s)) << tree.log_text();
    std::string log = tree.log_text();
    EXPECT_EQ(std::string::npos, log.find("no init")) << log;
    EXPECT_NE(std::string::npos, log.find("collector.201, ret ")) << log;

    WatchdogTable table(tree / "dev");
    ASSERT_TRUE(table.attached());
    int slot = table.find("dev_host", "collector.201");
    ASSERT_GE(slot, 0) << log;
    EXPECT_EQ(host.pid(), table.slot(slot).iPid);

    // Counted down to nearly nothing, the slot is beaten back to its full period.
    table.setCountdown(slot, 1);
    EXPECT_TRUE(qxtest::wait_until([&] { return table.slot(slot).usWatchDogSec == 60 + PROCESS_GRACE_SEC; }, 3000));

    DEVICE_MSG_RECV_ST reply;
    ASSERT_TRUE(ask(201, "Q1", &reply));
    EXPECT_EQ("OKQ1", std::string((const char *)reply.ucRecvData, reply.uiRecvDataLen));

    ASSERT_EQ(0, host.signal(SIGTERM));
    EXPECT_EQ(0, host.wait_exit(10s)) << tree.log_text();
    // The channel stopped with its host and gave its slot back.
    EXPECT_EQ('\0', table.slot(slot).caProcessName[0]);
}

}  // namespace
