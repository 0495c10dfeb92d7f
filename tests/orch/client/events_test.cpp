// Registered clients against the fake kernel daemon: registration with and without handlers,
// events through the listener and the client's own copy of them, keep-alives on a controlled
// clock, and recovery after a dropped connection with the missed events in their order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orch/client/vemallocreq.h"
#include "orch/client/vemevents.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemrecfree.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "tests/orch/client/kdtls.h"
#include "tests/orch/envvar.h"
#include "tests/peers/fakevemkd_alloc.h"
#include "tests/peers/tlsfront.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

// What the handlers heard, in order.
struct Heard {
    std::mutex m;
    std::vector<std::string> lines;
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(s);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(m);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines.size();
    }
    bool has(const std::string &s)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const std::string &l : lines)
            if (l == s)
                return true;
        return false;
    }
};

Heard heard;

std::string pairs(const vemHostSlot *p, int n)
{
    std::string s;
    for (int i = 0; p != nullptr && i < n; i++)
        s += std::string(i ? "," : "") + p[i].host + ":" + std::to_string(p[i].slots);
    return s;
}

void onAlloc(vemAllocEvent *e)
{
    heard.add(std::string("alloc ") + e->allocId + " " + pairs(e->hosts, e->hostCount));
}

void onRelease(vemReleaseEvent *e)
{
    std::string s = "release";
    for (int i = 0; i < e->count; i++) {
        const vemReleaseEntry &r = static_cast<vemReleaseEntry *>(e->entries)[i];
        s += std::string(" ") + r.allocId + "/" + std::to_string(r.kind) + "/" +
             pairs(r.pairs, r.pairCount);
    }
    heard.add(s);
}

void onContainer(vemContainerStateEvent *e)
{
    heard.add(std::string("container ") + e->containerId + " " + std::to_string(e->state));
}

void onHost(vemHostStateEvent *e)
{
    heard.add(std::string("host ") + e->host + " " + std::to_string(e->state) + " " +
              (e->allocId != nullptr ? e->allocId : ""));
}

void onDisconnect(const char *)
{
    heard.add("disconnect");
}

void onReconnect(const char *)
{
    heard.add("reconnect");
}

void onFailed(const char *, int result)
{
    heard.add("failed " + std::to_string(result));
}

void onWord(int *w)
{
    heard.add("word " + std::to_string(*w));
}

vemEventHandlers handlers{onAlloc,     onRelease, onContainer, onHost, onDisconnect,
                          onReconnect, onFailed,  nullptr,     onWord};

std::atomic<time_t> fakeNow{1000000};
std::atomic<int> clockReads{0};
time_t fakeClock()
{
    clockReads++;
    return fakeNow.load();
}

bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 1500; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class VemEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static int serial = 0;
        dir = fs::temp_directory_path() / qztest::scratchName("qz_vemevents_", serial++);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "hosts") << "127.0.0.1 kdgood\n127.0.0.3 kdbad1\n";
        for (const char *n :
             {"AVU_MASTER_LIST", "AVU_KD_PORT", "AVU_READ_TIMEOUT", "AVU_CONNECT_TIMEOUT"})
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", dir.string().c_str());
        setEnv("AVU_CONFDIR", dir.string().c_str());
        vemNsResetForTests_();
        std::string d = dir.string();
        vemNsCacheConfig c{};
        c.confDir = d.c_str();
        ns_initHostCacheLocked(&c);
        vem_libCleanup();
        ASSERT_TRUE(kd.start());
        port = std::to_string(kd.port());
        setEnv("AVU_KD_PORT", port.c_str());
        setEnv("AVU_MASTER_LIST", "kdgood");
        setEnv("AVU_READ_TIMEOUT", "5");
        setEnv("AVU_CONNECT_TIMEOUT", "2");
        vemSetRecoverPauseForTests_(20);
        heard.take();
        cluster.setAllocs({{"a1", "/c", "grp", {{"hosta", 2}, {"hostb", 1}}},
                           {"a2", "/c", "grp", {{"hostc", 1}}}});
        cluster.setContainers({{"c1", 2, "a1"}, {"c2", 2, "a2"}});
        cluster.setHostStates({{"hosta", 0}, {"hostb", 0}, {"hostc", 0}});
    }
    void TearDown() override
    {
        vem_close(h);
        h = nullptr;
        kd.stop();
        vemSetClockForTests_(nullptr);
        vemSetRecoverPauseForTests_(0);
        for (const char *n : {"AVU_MASTER_LIST", "AVU_KD_PORT", "AVU_READ_TIMEOUT",
                              "AVU_CONNECT_TIMEOUT", "AVU_ENVDIR", "AVU_CONFDIR"})
            setEnv(n, nullptr);
        vemNsResetForTests_();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Opens and registers; with handlers the listener runs.
    void registerClient(bool withHandlers, int code = 4, int flags = 8)
    {
        h = vem_open(nullptr);
        ASSERT_NE(h, nullptr) << vemerrno;
        vemRegisterReq req{const_cast<char *>("client1"), const_cast<char *>("t"),
                           withHandlers ? &handlers : nullptr, flags, 0};
        vemAllocInfoList allocs{};
        vemContainerList containers{};
        vemPendingReleases pending{};
        ASSERT_EQ(vem_register3(h, &req, &allocs, &containers, &pending, code), 0) << vemerrno;
        EXPECT_EQ(allocs.count, 2);
        EXPECT_EQ(containers.count, 2);
        freeAllocInfoList(&allocs);
        freeContainerInfoList(&containers);
        code == 129 ? clearPendingReleasesEx(&pending) : clearPendingReleases(&pending);
    }
    // Closes the handle: the milliseconds that took.
    long long closeTimed()
    {
        auto t0 = std::chrono::steady_clock::now();
        vem_close(h);
        h = nullptr;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    }
    // The copy's allocations as "id host:slots,...".
    std::vector<std::string> backup()
    {
        // The listener changes the copy under the handle lock.
        VemLockGuard hold(&h->lock);
        std::vector<std::string> out;
        for (auto &kv : h->recoverData->allocs) {
            std::string s = kv.first + " ";
            for (size_t i = 0; i < kv.second->hosts.size(); i++)
                s += std::string(i ? "," : "") + kv.second->hosts[i].host + ":" +
                     std::to_string(kv.second->hosts[i].slots);
            out.push_back(s);
        }
        return out;
    }

    fs::path dir;
    std::string port;
    qzpeer::FakeVemkd kd;
    qzpeer::FakeKdCluster cluster{kd};
    vemHandle *h = nullptr;
};

TEST_F(VemEvents, WithoutHandlersEventsWaitInTheQueue)
{
    registerClient(false);
    EXPECT_EQ(h->listener, nullptr);
    // Registering twice is refused.
    vemRegisterReq again{const_cast<char *>("x"), nullptr, nullptr, 0, 0};
    vemAllocInfoList allocs{};
    vemContainerList containers{};
    EXPECT_EQ(vem_register(h, &again, &allocs, &containers), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    cluster.pushContainer({"c9", 4, "a1"}, "client1");
    ASSERT_EQ(vem_waitevent(h, 5000), 1);
    vemEvent ev{};
    ASSERT_EQ(readVemEvent(h, &ev), 0) << vemerrno;
    EXPECT_EQ(ev.type, 3);
    EXPECT_STREQ(static_cast<vemContainerStateEvent *>(ev.value)->containerId, "c9");
    clearVemEvent(&ev);
    EXPECT_EQ(ev.value, nullptr);
    EXPECT_EQ(vem_waitevent(h, 0), 0);
    // A limit out of range.
    vemHandle *other = vem_open(nullptr);
    ASSERT_NE(other, nullptr);
    vemRegisterReq limited{const_cast<char *>("y"), nullptr, nullptr, 2, 35791395};
    EXPECT_EQ(vem_register(other, &limited, &allocs, &containers), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_RANGE);
    EXPECT_EQ(vem_unregister(other), -1);
    EXPECT_EQ(vemerrno, VEME_UNREG_CLIENT);
    EXPECT_EQ(cluster.count(6), 0);
    vem_close(other);
    EXPECT_EQ(vem_unregister(h), 0);
    EXPECT_EQ(h->registration, nullptr);
}

TEST_F(VemEvents, TheListenerDispatchesAndKeepsItsCopy)
{
    registerClient(true);
    EXPECT_EQ(backup(), (std::vector<std::string>{"a1 hosta:2,hostb:1", "a2 hostc:1"}));
    cluster.pushAlloc({"a1", "/c", "grp", {{"HOSTB", 2}, {"hostd", 1}}}, "client1");
    cluster.pushContainer({"c3", 2, "a1"}, "client1");
    cluster.pushHostState("hostd", 3, "a1");
    cluster.pushHostState("hostz", 3, "nope"); // unknown allocation: the copy stays as it was
    cluster.pushWord210(42);
    ASSERT_TRUE(waitFor([] { return heard.size() == 5; }));
    EXPECT_EQ(heard.take(),
              (std::vector<std::string>{"alloc a1 HOSTB:2,hostd:1", "container c3 2",
                                        "host hostd 3 a1", "host hostz 3 nope", "word 42"}));
    // Hosts compared without case; the copy saw all of it.
    EXPECT_EQ(backup(), (std::vector<std::string>{"a1 hosta:2,hostb:3,hostd:1", "a2 hostc:1"}));
    EXPECT_EQ(h->recoverData->containers.count("c3"), 1u);
    EXPECT_EQ(h->recoverData->allocs["a1"]->hostStates[2], 3);
    // A container that ends (state 0) leaves the copy.
    cluster.pushContainer({"c3", 0, "a1"}, "client1");
    ASSERT_TRUE(waitFor([] { return heard.size() == 1; }));
    heard.take();
    EXPECT_EQ(h->recoverData->containers.count("c3"), 0u);

    // A release the client asked for updates the copy when the listener takes it.
    vemHostSlot slots[] = {{const_cast<char *>("hostb"), 3}};
    vemReleaseReq rel{const_cast<char *>("a1"), 1, 0, slots, 0, nullptr};
    ASSERT_EQ(vem_releaseslots(h, &rel), 0);
    char *whole = const_cast<char *>("a2");
    ASSERT_EQ(vem_release(h, &whole), 0);
    ASSERT_TRUE(waitFor([&] { return backup().size() == 1; }));
    EXPECT_EQ(backup(), (std::vector<std::string>{"a1 hosta:2,hostd:1"}));
    EXPECT_EQ(heard.size(), 0u); // no handler for the client's own releases
}

TEST_F(VemEvents, KeepAliveAfterSilenceThenRecovery)
{
    vemSetClockForTests_(fakeClock);
    cluster.setSilentKeepAlive(true);
    registerClient(true);
    // The listener reads the clock once when it starts.
    int reads = clockReads.load();
    ASSERT_TRUE(waitFor([&] { return clockReads.load() > reads; }));
    int sent = cluster.count(106);
    // Less than the read time-out of silence: nothing is sent, however long we wait.
    fakeNow += 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(cluster.count(106), sent);
    fakeNow += 1;
    ASSERT_TRUE(waitFor([&] { return cluster.count(106) == sent + 1; }));
    ASSERT_TRUE(waitFor([&] { return h->awaitingReply == 1; }));
    // Unanswered for another read time-out: the connection counts as lost.
    int registrations = cluster.count(4);
    fakeNow += 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(cluster.count(106), sent + 1); // one keep-alive at a time
    EXPECT_EQ(cluster.count(4), registrations);
    fakeNow += 1;
    ASSERT_TRUE(waitFor([] { return heard.has("reconnect"); }));
    EXPECT_EQ(cluster.count(4), registrations + 1);
    std::vector<std::string> lines = heard.take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "disconnect");
    EXPECT_EQ(lines.back(), "reconnect");
    // An answered keep-alive keeps the connection.
    cluster.setSilentKeepAlive(false);
    fakeNow += 5;
    ASSERT_TRUE(waitFor([&] { return cluster.count(106) == sent + 2; }));
    ASSERT_TRUE(waitFor([&] { return h->awaitingReply == 0; }));
}

TEST_F(VemEvents, RecoveryRaisesWhatWasMissedInOrder)
{
    registerClient(true);
    // While the client is away: a1 gains on hosta and loses hostb, a2 ends, a3 begins; c1
    // changes, c2 ends, c3 begins; hosta goes to state 1.
    cluster.setAllocs({{"a1", "/c", "grp", {{"hosta", 3}}}, {"a3", "/c", "grp3", {{"hostd", 2}}}});
    cluster.setContainers({{"c1", 4, "a1"}, {"c3", 2, "a3"}});
    cluster.setHostStates({{"hosta", 1}, {"hostb", 0}, {"hostd", 0}});
    kd.dropConnections();
    ASSERT_TRUE(waitFor([] { return heard.has("reconnect"); }));
    EXPECT_EQ(heard.take(), (std::vector<std::string>{
                                "disconnect",
                                "host hosta 1 a1",
                                "container c1 4",
                                "container c3 2",
                                "container c2 0",
                                "release a1/0/hostb:1 a2/1/hostc:1",
                                "alloc a1 hosta:1",
                                "alloc a3 hostd:2",
                                "reconnect",
                            }));
    EXPECT_EQ(backup(), (std::vector<std::string>{"a1 hosta:3", "a3 hostd:2"}));
    // A second loss with nothing changed raises nothing again.
    kd.dropConnections();
    ASSERT_TRUE(waitFor([] { return heard.has("reconnect"); }));
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"disconnect", "reconnect"}));
    // Requests work again on the new connection.
    vemAllocInfo *list = nullptr;
    char *name = nullptr;
    EXPECT_EQ(vem_queryallocs(h, &name, &list), 2);
    freeAllocInfoArray(&list, 2);
}

TEST_F(VemEvents, AfterTenFailedRoundsTheMasterListIsReadAgain)
{
    registerClient(true);
    // Only a master nobody serves, until the configuration names the right one again.
    {
        VemLockGuard hold(&h->lock);
        free(h->conn->masterList);
        h->conn->masterList = strdup("kdbad1");
    }
    setEnv("AVU_MASTER_LIST", "kdgood");
    kd.dropConnections();
    ASSERT_TRUE(waitFor([] { return heard.has("reconnect"); }));
    EXPECT_STREQ(h->conn->masterList, "kdgood");
    // A refused registration ends the listener through its failure handler.
    cluster.failNext(4, 19);
    kd.dropConnections();
    ASSERT_TRUE(waitFor([] { return heard.has("failed 19"); }));
}

TEST_F(VemEvents, RequestsWaitWhileRecovering)
{
    registerClient(true);
    {
        VemLockGuard hold(&h->lock);
        h->recovering = 1;
    }
    vemContainerList list{};
    EXPECT_EQ(vem_querycontainers(h, &list), -1);
    EXPECT_EQ(vemerrno, VEME_RECOVERING);
    {
        VemLockGuard hold(&h->lock);
        h->recovering = 0;
    }
}

TEST_F(VemEvents, APartialMessageIsALostConnection)
{
    setEnv("AVU_READ_TIMEOUT", "2");
    registerClient(true);
    int registrations = cluster.count(4);
    // Ten bytes of a header, then nothing: within the read time-out the listener gives the
    // connection up and recovers, and requests go on over the new one.
    std::vector<char> cut = qzpeer::vemMessage(51, 0);
    cut.resize(10);
    ASSERT_EQ(kd.sendToAll(cut), 1);
    ASSERT_TRUE(waitFor([] { return heard.has("reconnect"); }));
    EXPECT_EQ(heard.take().front(), "disconnect");
    EXPECT_EQ(cluster.count(4), registrations + 1);
    vemContainerList list{};
    ASSERT_EQ(vem_querycontainers(h, &list), 0) << vemerrno;
    freeContainerInfoList(&list);
}

TEST_F(VemEvents, CloseIsPromptWhileTheListenerHoldsAPartialMessage)
{
    setEnv("AVU_READ_TIMEOUT", "30");
    registerClient(true);
    std::vector<char> cut = qzpeer::vemMessage(51, 0);
    cut.resize(10);
    ASSERT_EQ(kd.sendToAll(cut), 1);
    // The listener is in the message once it holds the connection.
    ASSERT_TRUE(waitFor([&] {
        if (!h->io.try_lock())
            return true;
        h->io.unlock();
        return false;
    }));
    EXPECT_LT(closeTimed(), 2000);
}

TEST_F(VemEvents, AFloodedReRegistrationEndsAtItsBoundAndAtClose)
{
    setEnv("AVU_READ_TIMEOUT", "4");
    registerClient(true);
    // From here each request is answered by notices back to back, never by its reply.
    kd.setFault(qzpeer::FakeVemkd::Flood);
    int asked = kd.requests();
    int dialled = kd.connections();
    kd.dropConnections();
    ASSERT_TRUE(waitFor([&] { return kd.requests() > asked && kd.connections() > dialled; }));
    EXPECT_EQ(kd.lastCode(), 4);
    // The round gives up at the reply's bound, the flood going on, and dials again.
    dialled = kd.connections();
    ASSERT_TRUE(waitFor([&] { return kd.connections() > dialled; }));
    ASSERT_TRUE(waitFor([&] { return kd.requests() > asked + 1; }));
    // The read time-out is 4 s: closing does not wait for the round's bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(closeTimed(), 2000);
    EXPECT_FALSE(heard.has("reconnect"));
    kd.setFault(qzpeer::FakeVemkd::None);
}

#if QZ_ORCH_TLS
TEST_F(VemEvents, RecoveryOverTlsWithTwoMasters)
{
    qzpeer::TlsFront front;
    ASSERT_TRUE(kdtls::start(front, dir, "kdgood", kd.port()));
    setEnv("AVU_MASTER_LIST", "kdbad1 kdgood");
    registerClient(true);
    int registrations = cluster.count(4);
    kd.dropConnections();
    ASSERT_TRUE(waitFor([] { return heard.has("reconnect"); }));
    EXPECT_EQ(cluster.count(4), registrations + 1);
    EXPECT_FALSE(heard.has("failed 0"));
    vemContainerList list{};
    ASSERT_EQ(vem_querycontainers(h, &list), 0) << vemerrno;
    freeContainerInfoList(&list);
    vem_close(h);
    h = nullptr;
    front.stop();
    kdtls::clearEnv();
}

// KeyUpdate messages in batches keep the socket readable without a byte of data: the
// listener, a request and close each still end within their bounds.
TEST_F(VemEvents, KeyUpdatesInBatchesHoldNothingOverTls)
{
    qzpeer::TlsFront front;
    ASSERT_TRUE(kdtls::start(front, dir, "kdgood", kd.port()));
    setEnv("AVU_READ_TIMEOUT", "2");
    registerClient(true);
    front.setMode(qzpeer::TlsFront::KeyUpdates);
    // The listener is among the batches by now; the read time-out is 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = std::chrono::steady_clock::now();
    vemContainerList list{};
    EXPECT_EQ(vem_querycontainers(h, &list), -1);
    EXPECT_TRUE(vemerrno == VEME_TIMEOUT || vemerrno == VEME_RECOVERING) << vemerrno;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    EXPECT_LT(closeTimed(), 3000);
    front.stop();
    kdtls::clearEnv();
}
#endif

TEST(VemSlotDiff, SameLostAndGained)
{
    vemHostSlot old[] = {
        {const_cast<char *>("a"), 2}, {const_cast<char *>("b"), 3}, {const_cast<char *>("c"), 1}};
    vemHostSlot now[] = {{const_cast<char *>("A"), 2},
                         {const_cast<char *>("b"), 1},
                         {const_cast<char *>("d"), 4},
                         {const_cast<char *>("c"), 5}};
    vemSlotDiff d{};
    ASSERT_EQ(diffHostSlots(old, 3, now, 4, &d), 0);
    EXPECT_EQ(pairs(d.same, d.sameCount), "a:2");
    EXPECT_EQ(pairs(d.lost, d.lostCount), "b:2");
    EXPECT_EQ(pairs(d.gained, d.gainedCount), "d:4,c:4");
    freeSlotDiff(&d);
    ASSERT_EQ(diffHostSlots(old, 3, nullptr, 0, &d), 0);
    EXPECT_EQ(pairs(d.lost, d.lostCount), "a:2,b:3,c:1");
    freeSlotDiff(&d);
}

} // namespace
