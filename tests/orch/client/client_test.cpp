// The client handle against the fake kernel daemon: settings, master order with marker files
// and the master cache, the transport (error replies, queued events, time-outs that leave the
// handle broken, capped bodies) and the container, host and parameter requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <chrono>
#include <climits>
#include <ctime>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/spareuser.h"
#endif

#include "base/ext/extprog_seam.h"
#include "tests/orch/envvar.h"
#include "orch/client/vemclient.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "tests/orch/client/kdtls.h"
#include "tests/peers/fakevemkd.h"
#include "tests/peers/tlsfront.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

// CPU time of the calling thread, in milliseconds.
long long threadCpuMsOfClientTest()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char *const kEnvNames[] = {
    "AVU_MASTER_LIST",  "AVU_KD_PORT",          "AVU_CONNECT_TIMEOUT",
    "AVU_READ_TIMEOUT", "AVU_MASTER_LIST_PEM",  "AVU_TRANSPORT_SECURITY",
    "AVU_KD_TS_PORT",   "AVU_CLIENT_TS_PARAMS", "AVU_KD_MAX_BODY"};

class VemClient : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static int serial = 0;
        // The tests point TEMP at their own directory: the base is taken once, before that.
        static const fs::path base = fs::temp_directory_path();
        static const std::string savedTemp = getenv("TEMP") != nullptr ? getenv("TEMP") : "";
        restoreTemp = savedTemp;
        dir = base / qztest::scratchName("qz_orch_client_", serial++);
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        // Three masters: one where the fake listens, two loopback addresses nobody serves.
        std::ofstream(dir / "hosts") << "127.0.0.1 kdgood\n127.0.0.3 kdbad1\n127.0.0.4 kdbad2\n";
        for (const char *n : kEnvNames)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", dir.string().c_str());
        setEnv("AVU_CONFDIR", dir.string().c_str());
        setEnv("TEMP", (dir / "tmp").string().c_str());
        vemNsResetForTests_();
        std::string d = dir.string();
        vemNsCacheConfig c{};
        c.confDir = d.c_str();
        ns_initHostCacheLocked(&c);
        vem_libCleanup();
        ASSERT_TRUE(kd.start());
        port = std::to_string(kd.port());
        setEnv("AVU_KD_PORT", port.c_str());
        setEnv("AVU_READ_TIMEOUT", "2");
        vemerrno = 0;
    }
    void TearDown() override
    {
        kd.stop();
        for (const char *n : kEnvNames)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", nullptr);
        setEnv("AVU_CONFDIR", nullptr);
        setEnv("TEMP", restoreTemp.empty() ? nullptr : restoreTemp.c_str());
        vemNsResetForTests_();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    vemHandle *open(const char *masters = "kdgood")
    {
        setEnv("AVU_MASTER_LIST", masters);
        return vem_open(nullptr);
    }
    bool marker(const char *name) const
    {
        return fs::exists(dir / "tmp" / ("AVUCONN_" + std::string(name) + "_" + port));
    }
    fs::path dir;
    std::string port;
    std::string restoreTemp;
    qzpeer::FakeVemkd kd;
};

TEST_F(VemClient, SettingsFromTheEnvironment)
{
    setEnv("AVU_KD_PORT", nullptr);
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(vemerrno, VEME_BAD_CONF);

    struct Case {
        const char *name;
        const char *value;
        int error; // 0: settings read
        int connect;
    };
    const Case cases[] = {
        {"AVU_CONNECT_TIMEOUT", "0", 0, 0},
        {"AVU_CONNECT_TIMEOUT", "-3", 0, 5},
        {"AVU_TRANSPORT_SECURITY", "ssl", VEME_BAD_CONF, 0},
        {"AVU_TRANSPORT_SECURITY", "TLS", VEME_BAD_CONF, 0},
    };
    setEnv("AVU_KD_PORT", port.c_str());
    setEnv("AVU_MASTER_LIST", nullptr);
    setEnv("AVU_MASTER_LIST_PEM", "  pem1 pem2  ");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        setEnv(c.name, c.value);
        vemConnParams *p = readKdConf(nullptr);
        setEnv(c.name, nullptr);
        if (c.error != 0) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(vemerrno, c.error);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->masterList, "pem1 pem2");
        EXPECT_EQ(p->connectTimeout, c.connect);
        EXPECT_EQ(p->readTimeout, 2);
        freeConnParams(p);
    }
}

// The time-out settings at their extremes: seconds too many for milliseconds in an int wait
// as long as an int allows, and a handle opened with them still talks to the kernel daemon.
TEST_F(VemClient, TimeOutSettingsAtTheirExtremes)
{
    struct Case {
        const char *value;
        int connectMs, readMs;
    };
    const Case cases[] = {
        {nullptr, 5000, 60000},
        {"0", 5000, 60000},
        {"-7", 5000, 60000},
        {"1", 1000, 1000},
        {"2147483", 2147483000, 2147483000},
        {"2147484", INT_MAX, INT_MAX},
        {"2147483647", INT_MAX, INT_MAX},
    };
    setEnv("AVU_MASTER_LIST", "kdgood");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        setEnv("AVU_CONNECT_TIMEOUT", c.value);
        setEnv("AVU_READ_TIMEOUT", c.value);
        vemConnParams *p = readKdConf(nullptr);
        ASSERT_NE(p, nullptr) << vemerrno;
        EXPECT_EQ(vemclient::connectTimeoutMs(p), c.connectMs);
        EXPECT_EQ(vemclient::readTimeoutMs(p), c.readMs);
        freeConnParams(p);
        vemHandle *h = open();
        EXPECT_NE(h, nullptr) << vemerrno;
        if (h != nullptr)
            vem_close(h);
    }
    setEnv("AVU_CONNECT_TIMEOUT", nullptr);
    setEnv("AVU_READ_TIMEOUT", "2");
}

TEST_F(VemClient, MastersInOrderWithMarkersAndTheCache)
{
    std::ofstream(dir / "tmp" / ("AVUCONN_kdgood_" + port)).close();
    vemHandle *h = open("kdgood kdbad1 kdbad2");
    ASSERT_NE(h, nullptr) << vemerrno;
    // The marked master went last and, once it answered, lost its marker; the others got one.
    EXPECT_FALSE(marker("kdgood"));
    EXPECT_TRUE(marker("kdbad1"));
    EXPECT_TRUE(marker("kdbad2"));
    vem_close(h);

    // The cached master is tried first: nobody else is asked, so no marker comes back.
    fs::remove(dir / "tmp" / ("AVUCONN_kdbad1_" + port));
    fs::remove(dir / "tmp" / ("AVUCONN_kdbad2_" + port));
    h = open("kdgood kdbad1 kdbad2");
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(marker("kdbad1"));
    vem_close(h);
    // The daemon's accept runs on its own thread: wait for it, with a generous deadline.
    for (int i = 0; i < 1000 && kd.connections() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kd.connections(), 2);

    h = open("kdbad1 kdbad2");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(vemerrno, VEME_NO_MASTER);

    // Without TEMP no marker is read or written.
    fs::remove(dir / "tmp" / ("AVUCONN_kdbad1_" + port));
    setEnv("TEMP", nullptr);
    vem_libCleanup();
    h = open("kdbad1 kdgood");
    ASSERT_NE(h, nullptr);
    vem_close(h);
    EXPECT_FALSE(marker("kdbad1"));
}

TEST_F(VemClient, AMarkerNeverFollowsALinkPlantedUnderItsName)
{
    // Another user's files behind a symbolic and a hard link named like the markers.
    fs::path victim = dir / "victim";
    fs::path victim2 = dir / "victim2";
    std::ofstream(victim) << "keep me\n";
    std::ofstream(victim2) << "keep me too\n";
    std::error_code soft, hard;
    fs::create_symlink(victim, dir / "tmp" / ("AVUCONN_kdbad1_" + port), soft);
    fs::create_hard_link(victim2, dir / "tmp" / ("AVUCONN_kdbad2_" + port), hard);
    if (soft && hard)
        GTEST_SKIP() << "no links on this file system";
    // Both are taken for markers (the masters go last), tried, and marked again.
    vemHandle *h = open("kdbad1 kdbad2 kdgood");
    ASSERT_NE(h, nullptr) << vemerrno;
    vem_close(h);
    auto text = [](const fs::path &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text(victim), "keep me\n");
    EXPECT_EQ(text(victim2), "keep me too\n");
    // A missing marker is still made.
    fs::remove(dir / "tmp" / ("AVUCONN_kdbad1_" + port));
    vem_libCleanup();
    h = open("kdbad1 kdgood");
    ASSERT_NE(h, nullptr);
    vem_close(h);
    EXPECT_TRUE(marker("kdbad1"));
}

TEST_F(VemClient, ErrorRepliesAndEventsWhileAQueryWaits)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    kd.setHandler([](const qzpeer::VemRequest &) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(110, 19)}};
    });
    vemContainerList list{};
    EXPECT_EQ(vem_querycontainers(h, &list), -1);
    EXPECT_EQ(vemerrno, 19);

    kd.setHandler([&](const qzpeer::VemRequest &r) { return kd.defaultAnswer(r); });
    kd.setFault(qzpeer::FakeVemkd::EventFirst);
    ASSERT_EQ(vem_querycontainers(h, &list), 0);
    ASSERT_EQ(list.count, 3);
    // Sorted as numbers: 9, 10, 100.
    EXPECT_STREQ(list.items[0].id, "9");
    EXPECT_STREQ(list.items[1].id, "10");
    EXPECT_STREQ(list.items[2].id, "100");
    EXPECT_EQ(list.items[1].state, 2);
    EXPECT_EQ(list.items[1].pid, 4242);
    freeContainerInfoList(&list);
    // The container and allocation events were queued; the notice 210 is the listener's and
    // was dropped.
    vemEvent ev{};
    ASSERT_EQ(vemTakeEvent_(h, &ev), 0);
    EXPECT_EQ(ev.type, 3);
    EXPECT_STREQ(static_cast<vemContainerStateEvent *>(ev.value)->containerId, "7");
    freeVemEvent(&ev);
    ASSERT_EQ(vemTakeEvent_(h, &ev), 0);
    EXPECT_EQ(ev.type, 1);
    auto *alloc = static_cast<vemAllocEvent *>(ev.value);
    ASSERT_EQ(alloc->hostCount, 1);
    EXPECT_STREQ(alloc->hosts[0].host, "hosta");
    EXPECT_EQ(alloc->hosts[0].slots, 2);
    freeVemEvent(&ev);
    EXPECT_EQ(vemTakeEvent_(h, &ev), -1);

    // A reply without a body.
    kd.setFault(qzpeer::FakeVemkd::None);
    vemHostCtl ctl{const_cast<char *>("hosta"), 1, const_cast<char *>("CLOSE_HOST")};
    EXPECT_EQ(vem_hostcontrol(h, &ctl), 0);

    h->recovering = 1;
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_RECOVERING);
    h->recovering = 0;
    vem_close(h);
}

TEST_F(VemClient, AFailedExchangeLeavesTheHandleBroken)
{
    setEnv("AVU_READ_TIMEOUT", "1");
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    kd.setFault(qzpeer::FakeVemkd::Silent);
    vemHostCtl ctl{const_cast<char *>("hosta"), 0, nullptr};
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_TIMEOUT);
    // The daemon answers again, but a late reply must never answer the next request.
    kd.setFault(qzpeer::FakeVemkd::None);
    int before = kd.requests();
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_SOCKET);
    EXPECT_EQ(kd.requests(), before);
    vem_close(h);

    // A reply announcing about 2 GiB is refused without reading or allocating it.
    h = open();
    ASSERT_NE(h, nullptr);
    kd.setFault(qzpeer::FakeVemkd::HugeLength);
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_XDR);
    vem_close(h);
}

// A daemon that never answers but keeps sending messages nobody asked for, each well within
// the read time-out: the request still ends within a bound of the read time-out.
TEST_F(VemClient, UnaskedMessagesDoNotHoldARequestForEver)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    kd.setFault(qzpeer::FakeVemkd::Silent);
    std::atomic<bool> done{false};
    std::thread chatter([&] {
        // Ends by itself after a while, so that a request held by it still returns.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        std::vector<char> notice = qzpeer::vemMessage(210, 0, [](XDR *x) {
            int32_t word = 7;
            return xdr_int(x, &word);
        });
        while (!done && std::chrono::steady_clock::now() < until) {
            kd.sendToAll(notice);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    vemHostCtl ctl{const_cast<char *>("hosta"), 0, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_TIMEOUT);
    // The read time-out is 2 s: the reply's wait, and at most the last message's pieces.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    done = true;
    chatter.join();
    vem_close(h);
}

// A daemon that answers with notices back to back, never the reply: the bound holds however
// many arrive, and the handle closes at once after.
TEST_F(VemClient, AFloodOfNoticesEndsARequestAtItsBound)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    kd.setFault(qzpeer::FakeVemkd::Flood);
    vemHostCtl ctl{const_cast<char *>("hosta"), 0, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_TIMEOUT);
    // The read time-out is 2 s; the peer holds a caught client for a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
    t0 = std::chrono::steady_clock::now();
    vem_close(h);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    kd.setFault(qzpeer::FakeVemkd::None);
}

#if QZ_ORCH_TLS

// The daemon behind a TLS front whose certificate names kdgood only.
class VemClientTls : public VemClient
{
  protected:
    void SetUp() override
    {
        VemClient::SetUp();
        ASSERT_TRUE(kdtls::start(front, dir, "kdgood", kd.port()));
    }
    void TearDown() override
    {
        front.stop();
        kdtls::clearEnv();
        VemClient::TearDown();
    }
    static long long msSince(std::chrono::steady_clock::time_point t0)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    }
    qzpeer::TlsFront front;
};

TEST_F(VemClientTls, TheCertificateMustNameTheMasterDialled)
{
    // Unreachable masters first, by name and by address: kdgood is the one dialled.
    for (const char *list : {"kdgood", "kdgood kdgood", "kdbad1 kdgood", "127.0.0.3 kdgood"}) {
        vem_libCleanup();
        vemerrno = 0;
        vemHandle *h = open(list);
        ASSERT_NE(h, nullptr) << list << ": " << vemerrno;
        vemHostCtl ctl{const_cast<char *>("hosta"), 1, const_cast<char *>("CLOSE_HOST")};
        EXPECT_EQ(vem_hostcontrol(h, &ctl), 0) << list;
        vem_close(h);
    }
    // A certificate for another master of the list does not pass for the one dialled.
    front.stop();
    qzpeer::TlsFront other;
    ASSERT_TRUE(kdtls::start(other, dir, "kdbad1", kd.port()));
    vem_libCleanup();
    vemerrno = 0;
    EXPECT_EQ(open("kdbad1 kdgood"), nullptr);
    EXPECT_EQ(vemerrno, VEME_SSL_AUTH);
}

TEST_F(VemClientTls, RepliesAreBoundedByTheReadTimeOut)
{
    // The fixture's read time-out is 2 s; the session tickets of TLS 1.3 must not pass for a
    // reply, nor may a reply that stops half-way hold the caller.
    struct Case {
        const char *what;
        qzpeer::TlsFront::Mode mode;
        int bytes;
        int error;
    } cases[] = {
        {"silent", qzpeer::TlsFront::Silent, 0, VEME_TIMEOUT},
        {"half a header", qzpeer::TlsFront::FirstBytes, 14, VEME_SOCKET},
        // Records without application data, batch after batch, keep the socket readable.
        {"key updates", qzpeer::TlsFront::KeyUpdates, 0, VEME_TIMEOUT},
    };
    for (const Case &c : cases) {
        vemHandle *h = open();
        ASSERT_NE(h, nullptr) << c.what << ": " << vemerrno;
        front.setMode(c.mode, c.bytes);
        vemParamEntry *entries = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(vem_getparams(h, nullptr, &entries), -1) << c.what;
        EXPECT_EQ(vemerrno, c.error) << c.what;
        // One read time-out and the slack a loaded machine needs; the faults held it a minute.
        EXPECT_LT(msSince(t0), 5000) << c.what;
        t0 = std::chrono::steady_clock::now();
        vem_close(h);
        EXPECT_LT(msSince(t0), 2000) << c.what;
        front.setMode(qzpeer::TlsFront::Relay);
    }
    // A reply a byte per record, well within the time-out, is read whole.
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    front.setMode(qzpeer::TlsFront::ByteAtATime, 0, 2);
    vemParamEntry *entries = nullptr;
    ASSERT_EQ(vem_getparams(h, nullptr, &entries), 1) << vemerrno;
    EXPECT_STREQ(entries[0].assignment, "AVU_SERVICE_CONTROLLER=127.0.0.1:7870");
    freeParamEntries(&entries, 1);
    vem_close(h);
}

// A TLS 1.3 daemon that stops reading: the request's write waits for room within the bound,
// asleep; the session tickets left unread must not wake it over and over.
TEST_F(VemClientTls, ARequestToADaemonThatStopsReadingFailsAsleep)
{
    // A time-out long beside what encoding the request costs (seconds under ThreadSanitizer on
    // a loaded machine): a sender that spins burns most of the wait, one that sleeps little.
    constexpr int kTimeoutS = 6;
    setEnv("AVU_READ_TIMEOUT", std::to_string(kTimeoutS).c_str());
    vemHandle *h = open();
    ASSERT_NE(h, nullptr) << vemerrno;
    front.setMode(qzpeer::TlsFront::NeverRead);
    // More than the socket buffers on both sides hold.
    std::string action(32 << 20, 'x');
    vemHostCtl ctl{const_cast<char *>("hosta"), 1, action.data()};
    auto t0 = std::chrono::steady_clock::now();
    long long cpu0 = threadCpuMsOfClientTest();
    EXPECT_EQ(vem_hostcontrol(h, &ctl), -1);
    EXPECT_EQ(vemerrno, VEME_SOCKET);
    long long cpu = threadCpuMsOfClientTest() - cpu0;
    long long wall = msSince(t0);
    EXPECT_LT(wall, (kTimeoutS + 6) * 1000);
    EXPECT_LT(cpu, wall / 2) << "wall " << wall << " ms";
    t0 = std::chrono::steady_clock::now();
    vem_close(h);
    EXPECT_LT(msSince(t0), 2000);
}

#endif

TEST_F(VemClient, TheBodyLimitLivesInTheHandleNotInThePublishedRecord)
{
    // The record vem_openlist takes an array of keeps its published layout.
    EXPECT_EQ(offsetof(vemConnParams, tsParamText), 5 * sizeof(void *));
    EXPECT_EQ(sizeof(vemConnParams), 6 * sizeof(void *));
    // A reply body beyond AVU_KD_MAX_BODY is refused without reading it.
    setEnv("AVU_KD_MAX_BODY", "16");
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    vemContainerList list{};
    EXPECT_EQ(vem_querycontainers(h, &list), -1);
    EXPECT_EQ(vemerrno, VEME_XDR);
    vem_close(h);
    setEnv("AVU_KD_MAX_BODY", nullptr);
    h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vem_querycontainers(h, &list), 0);
    freeContainerInfoList(&list);
    vem_close(h);
}

TEST_F(VemClient, StartAndSignalContainers)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    vemContainerStartReq *seen = nullptr;
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        if (r.hdr.code == 14) {
            std::vector<char> body = r.body;
            XDR x;
            xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
            vemHeader hh = r.hdr;
            xdr_vemContainerStartReq(&x, &seen, &hh);
            XDR_DESTROY(&x);
        }
        return kd.defaultAnswer(r);
    });
    vemActivitySpec *spec = newActivitySpec();
    spec->command = strdup("run");
    spec->jobController = strdup("ctl");
    char data[] = "secret";
    vemContainerStartReq req{};
    req.text1 = const_cast<char *>("t1");
    req.text2 = const_cast<char *>("t2");
    req.spec = spec;
    req.text4 = const_cast<char *>("never");
    req.dataLen = 6;
    req.data = data;
    req.word1 = 99;
    char *id = nullptr;
    ASSERT_EQ(vem_startcontainer(h, &req, &id), 0);
    EXPECT_STREQ(id, "101");
    free(id);
    EXPECT_EQ(spec->controlWaitPeriod, 120);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->spec->controlWaitPeriod, 120);
    EXPECT_STREQ(seen->text4, "");
    EXPECT_EQ(seen->dataLen, 0);
    EXPECT_EQ(seen->word1, 0);
    freeContainerStartReq(seen);

    // A soft limit below -1 is refused before anything is sent.
    int before = kd.requests();
    spec->limits[2].soft = -2;
    EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    EXPECT_EQ(kd.requests(), before);
    spec->limits[2].soft = 0;
    freeActivitySpec(spec);

    vemContainerSignalReq sig{const_cast<char *>("101"), 9, 0};
    EXPECT_EQ(vem_signalcontainer(h, &sig), 0);
    EXPECT_EQ(kd.lastCode(), 16);

    // An error word in the reply header fails the call with it.
    kd.setHandler([](const qzpeer::VemRequest &r) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(r.hdr.code + 1, 36)}};
    });
    EXPECT_EQ(vem_signalcontainer(h, &sig), -1);
    EXPECT_EQ(vemerrno, 36);
    vem_close(h);
}

TEST_F(VemClient, ParametersAndHostInformation)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    std::string sentName = "?";
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        if (r.hdr.code == 49) {
            std::vector<char> body = r.body;
            XDR x;
            xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
            char *name = nullptr;
            xdr_vemString(&x, &name);
            sentName = name != nullptr ? name : "<null>";
            free(name);
            XDR_DESTROY(&x);
        }
        return kd.defaultAnswer(r);
    });
    vemParamEntry *entries = nullptr;
    ASSERT_EQ(vem_getparams(h, nullptr, &entries), 1);
    EXPECT_EQ(sentName, "");
    EXPECT_STREQ(entries[0].assignment, "AVU_SERVICE_CONTROLLER=127.0.0.1:7870");
    freeParamEntries(&entries, 1);

    vemHostQuery q{const_cast<char *>(""), nullptr};
    vemHostInfoEntry *hosts = nullptr;
    char **attrs = nullptr;
    ASSERT_EQ(vem_gethostinfo(h, &q, &hosts, &attrs), 1);
    EXPECT_STREQ(hosts[0].host, "hosta");
    EXPECT_EQ(hosts[0].values[0].v.i, 8);
    EXPECT_STREQ(attrs[0], "ncpus");
    vemHostInfoReply r{1, attrs, 1, hosts};
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemHostInfoReply(&fx, &r, nullptr);
    XDR_DESTROY(&fx);

    // Recovery's variant queues what comes before its reply.
    kd.setFault(qzpeer::FakeVemkd::EventFirst);
    ASSERT_EQ(getHostInfo(h, &q, &hosts, &attrs), 1);
    vemHostInfoReply r2{1, attrs, 1, hosts};
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemHostInfoReply(&fx, &r2, nullptr);
    XDR_DESTROY(&fx);
    vemEvent ev{};
    ASSERT_EQ(vemTakeEvent_(h, &ev), 0);
    EXPECT_EQ(ev.type, 3);
    freeVemEvent(&ev);
    vem_close(h);
}

TEST_F(VemClient, HostAddressesThroughTheCache)
{
    unsigned char block[128];
    ASSERT_EQ(gethostaddrex(block, "kdbad1"), 0);
    auto *in = reinterpret_cast<struct sockaddr_in *>(block);
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x7f000003u);
    ASSERT_EQ(gethostaddrex(block, nullptr), 0);
    EXPECT_EQ(sockaddr_isKind(reinterpret_cast<struct sockaddr *>(block), SOCKADDR_LOOPBACK), 1);
    struct addrinfo *ai = gethostaddrinfo("kdgood");
    ASSERT_NE(ai, nullptr);
    EXPECT_STREQ(ai->ai_canonname, "kdgood");
    ns_freeAddrinfoLocked(ai);
}

} // namespace

namespace
{

TEST_F(VemClient, ChunkModeCollectsStartsAndSignals)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vem_startchunk(h), -1);
    EXPECT_EQ(vemerrno, 117);
    ASSERT_EQ(vem_initchunk(h), 0);
    vemChunkResult **results = nullptr;
    int count = 0;
    EXPECT_EQ(vem_endchunk(h, &results, &count), -1);
    EXPECT_EQ(vemerrno, 119);
    ASSERT_EQ(vem_startchunk(h), 0);
    EXPECT_EQ(vem_startchunk(h), -1);
    EXPECT_EQ(vemerrno, 119);
    EXPECT_EQ(vem_inchunk(h), 1);

    vemActivitySpec *spec = newActivitySpec();
    spec->command = strdup("run");
    vemContainerStartReq req{};
    req.text1 = const_cast<char *>("t1");
    req.text2 = const_cast<char *>("t2");
    req.spec = spec;
    char *id = nullptr;
    int before = kd.requests();
    EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    EXPECT_EQ(vemerrno, 118);
    vemContainerSignalReq sig{const_cast<char *>("101"), 15, 0};
    EXPECT_EQ(vem_signalcontainer(h, &sig), -1);
    EXPECT_EQ(vemerrno, 118);
    EXPECT_EQ(kd.requests(), before);

    // The answer carries an event between the two replies: it is queued, both still match.
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        std::vector<char> body = qzpeer::vemMessage(15, 0, [](XDR *x) {
            vemContainerStartReply rep{const_cast<char *>("555"), 0, 0, 0};
            vemContainerStartReply *p = &rep;
            return xdr_vemContainerStartReply(x, &p, nullptr);
        });
        std::vector<char> ev = qzpeer::vemMessage(52, 0, [](XDR *x) {
            vemHostStateEvent e{const_cast<char *>("hostz"), 2, nullptr, nullptr, nullptr, 0};
            return xdr_vemHostStateEvent(x, &e, nullptr);
        });
        std::vector<char> second = qzpeer::vemMessage(17, 36);
        body.insert(body.end(), ev.begin(), ev.end());
        body.insert(body.end(), second.begin(), second.end());
        std::vector<char> msg = qzpeer::vemMessage(r.hdr.code + 1, 0);
        int32_t n = static_cast<int32_t>(body.size());
        for (int i = 0; i < 4; i++)
            msg[8 + i] = static_cast<char>(n >> (24 - 8 * i));
        msg.insert(msg.end(), body.begin(), body.end());
        return std::vector<qzpeer::VemReply>{{msg}};
    });
    ASSERT_EQ(vem_endchunk(h, &results, &count), 0);
    EXPECT_EQ(kd.lastCode(), 206);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(results[0]->error, 0);
    EXPECT_STREQ(static_cast<char *>(results[0]->value), "555");
    EXPECT_EQ(results[1]->error, 36);
    EXPECT_EQ(vem_inchunk(h), 0);
    freeChunkResults(results, count);
    vemEvent ev{};
    ASSERT_EQ(vemTakeEvent_(h, &ev), 0);
    EXPECT_EQ(ev.type, 4);
    freeVemEvent(&ev);

    // An error word on the whole answer reaches every result.
    kd.setHandler([](const qzpeer::VemRequest &r) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(r.hdr.code + 1, 40)}};
    });
    ASSERT_EQ(vem_startchunk(h), 0);
    EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    ASSERT_EQ(vem_endchunk(h, &results, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(results[0]->error, 40);
    EXPECT_EQ(results[1]->error, 40);
    freeChunkResults(results, count);

    // The daemon's default answer: each request answered inside one 207.
    kd.setHandler([&](const qzpeer::VemRequest &r) { return kd.defaultAnswer(r); });
    ASSERT_EQ(vem_startchunk(h), 0);
    EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    ASSERT_EQ(vem_endchunk(h, &results, &count), 0);
    EXPECT_STREQ(static_cast<char *>(results[0]->value), "101");
    freeChunkResults(results, count);

    // A chunk left open is dropped with the handle, that of another thread too.
    ASSERT_EQ(vem_startchunk(h), 0);
    EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    std::thread([&] {
        ASSERT_EQ(vem_startchunk(h), 0);
        EXPECT_EQ(vem_startcontainer(h, &req, &id), -1);
    }).join();
    EXPECT_EQ(h->chunkBoxes.size(), 2u);
    freeActivitySpec(spec);
    vem_close(h);
}

} // namespace

#include "orch/client/vemsec.h"

namespace
{

// The test plug-ins are built by whoever runs the tests: the owner test accepts them, except
// where a test puts the system's own back.
int acceptTestPlugins(const char *)
{
    return 0;
}

class VemLogon : public VemClient
{
  protected:
    void SetUp() override
    {
        VemClient::SetUp();
        extprogSetFileCheck_(acceptTestPlugins);
        sec_unloadPlugin();
        for (const char *n : {"AVU_SEC_PLUGIN", "AVU_SEC_CONF", "AVU_LIBDIR"})
            setEnv(n, nullptr);
    }
    void TearDown() override
    {
        for (const char *n : {"AVU_SEC_PLUGIN", "AVU_SEC_CONF", "AVU_LIBDIR"})
            setEnv(n, nullptr);
        sec_unloadPlugin();
        extprogSetFileCheck_(nullptr);
        VemClient::TearDown();
    }
    void usePlugin(const char *name, const char *conf = nullptr)
    {
        setEnv("AVU_LIBDIR", QZ_SEC_PLUGIN_DIR);
        setEnv("AVU_SEC_PLUGIN", name);
        setEnv("AVU_SEC_CONF", conf);
    }
};

TEST_F(VemLogon, NoPluginNamedAndNoDefaultMeansNoLogon)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    // The default plug-in is absent (no library directory, then one without it): the logon is
    // skipped, requests go out anonymously, and the daemon decides.
    int before = kd.requests();
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), 0);
    setEnv("AVU_LIBDIR", QZ_SEC_PLUGIN_DIR);
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), 0);
    EXPECT_EQ(h->sec, nullptr);
    EXPECT_EQ(kd.requests(), before);
    vemHostCtl ctl{const_cast<char *>("hosta"), 1, const_cast<char *>("CLOSE_HOST")};
    EXPECT_EQ(vem_hostcontrol(h, &ctl), 0);
    EXPECT_EQ(vem_logoff(h), 0); // not logged on: nothing to do
    EXPECT_EQ(kd.requests(), before + 1);
    // A named plug-in that is missing is an error even then.
    usePlugin("sec_missing");
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_SEC_LIB);
    // A name is a file under the library directory, never a path of its own.
    usePlugin("../secplugins/sec_test");
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_SEC_LIB);
    // A plug-in that leaves a required slot empty does not load.
    usePlugin("sec_noslot");
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_SEC_LIB);
    EXPECT_EQ(sec_loadPlugin((std::string(QZ_SEC_PLUGIN_DIR) + "/sec_noslot" +
#if defined(_WIN32)
                              ".dll"
#else
                              ".so"
#endif
                              )
                                 .c_str(),
                             nullptr),
              SEC_INIT_FAILED);
    EXPECT_EQ(sec_loadPlugin("sec_test", nullptr), SEC_CANNOT_LOAD);
    vem_close(h);
}

#if !defined(_WIN32)
// The plug-in sees every password: it loads only from a file no one but the administrators
// can change, given by its full path, and the file checked is the file loaded.
TEST_F(VemLogon, APluginOthersCanChangeIsNotLoaded)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "the owner test accepts only files of root";
    extprogSetFileCheck_(nullptr);
    const std::string dir = qztest::rootOnlyDir("secplug");
    if (dir.empty())
        GTEST_SKIP() << "the build tree is not in folders of root only";
    const std::string lib = dir + "/sec_test.so";
    std::filesystem::copy_file(std::string(QZ_SEC_PLUGIN_DIR) + "/sec_test.so", lib);
    const std::string link = dir + "/sec_link.so";
    ASSERT_EQ(symlink(lib.c_str(), link.c_str()), 0);
    struct {
        const char *what;
        std::string path;
        mode_t mode;
        int status;
    } cases[] = {
        {"writable by others", lib, 0666, SEC_CANNOT_LOAD},
        {"writable by its group", lib, 0775, SEC_CANNOT_LOAD},
        {"a link to it", link, 0755, SEC_CANNOT_LOAD},
        {"by a relative path", "sec_test.so", 0755, SEC_CANNOT_LOAD},
        {"the administrators' own", lib, 0755, SEC_OK},
    };
    const std::string was = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    for (const auto &c : cases) {
        ASSERT_EQ(chmod(lib.c_str(), c.mode), 0);
        EXPECT_EQ(sec_loadPlugin(c.path.c_str(), ""), c.status) << c.what;
        sec_unloadPlugin();
    }
    std::filesystem::current_path(was);
    // Through a logon: the named plug-in refused is the error of a library that cannot load.
    ASSERT_EQ(chmod(lib.c_str(), 0666), 0);
    setEnv("AVU_LIBDIR", dir.c_str());
    setEnv("AVU_SEC_PLUGIN", "sec_test");
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_SEC_LIB);
    vem_close(h);
    std::filesystem::remove_all(dir);
}
#endif

TEST_F(VemLogon, EveryPluginSlotHasItsWrapper)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vemSecControl(h, 0, nullptr, nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_NOT_LOGGED_ON);
    usePlugin("sec_test");
    ASSERT_EQ(vem_logon(h, "u", "secret", nullptr), 0) << vemerrno;
    // The test plug-in's context control answers with the code: its statuses map to errors.
    EXPECT_EQ(vemSecControl(h, 0, nullptr, nullptr), 0);
    const int statusToError[][2] = {{7, VEME_NO_MEM}, {8, VEME_BAD_ARGS}, {5, VEME_AUTH}};
    for (const auto &m : statusToError) {
        EXPECT_EQ(vemSecControl(h, m[0], nullptr, nullptr), -1);
        EXPECT_EQ(vemerrno, m[1]) << m[0];
    }

    // Each slot marks the object with its number; empty slots give 4.
    int value = 0;
    void *arg = &value;
    secObject *cred = nullptr;
    ASSERT_EQ(sec_createCred(&cred, &value), SEC_OK);
    ASSERT_NE(cred, nullptr);
    EXPECT_EQ(cred->value, &value);
    auto mark = [](const secObject *o) {
        return static_cast<int>(reinterpret_cast<intptr_t>(o->priv));
    };
    EXPECT_EQ(mark(cred), 6);
    EXPECT_EQ(sec_credOp1(cred, nullptr, arg, arg, arg), SEC_OK);
    EXPECT_EQ(mark(cred), 7);
    EXPECT_EQ(sec_credOp2(cred, nullptr, arg, arg, arg), SEC_OK);
    EXPECT_EQ(mark(cred), 8);
    EXPECT_EQ(sec_credOp1(cred, arg, nullptr, arg, arg), SEC_BAD_ARG);
    EXPECT_EQ(sec_credOp2(cred, arg, arg, arg, nullptr), SEC_BAD_ARG);
    struct Call {
        const char *name;
        std::function<int()> call;
        int status;
        int mark; // 0: the object keeps its mark
    } calls[] = {
        {"objectOp11", [&] { return sec_objectOp11(cred, arg, arg, arg); }, SEC_OK, 11},
        {"hasOptPair1", [] { return sec_hasOptPair1(); }, SEC_OK, 0},
        {"optOp12", [&] { return sec_optOp12(cred, arg, arg, arg, arg); }, SEC_OK, 12},
        {"optOp13", [&] { return sec_optOp13(cred, arg, arg, arg, arg); }, SEC_OK, 13},
        {"hasOptPair2", [] { return sec_hasOptPair2(); }, SEC_UNSUPPORTED, 0},
        {"optOp14", [&] { return sec_optOp14(cred, arg, arg, arg, arg); }, SEC_UNSUPPORTED, 0},
        {"optOp15", [&] { return sec_optOp15(cred, arg, arg, arg, arg); }, SEC_UNSUPPORTED, 0},
        {"query18", [&] { return sec_query18(cred); }, SEC_OK, 18},
        {"query19", [&] { return sec_query19(cred); }, SEC_UNSUPPORTED, 0},
        {"query20", [&] { return sec_query20(cred); }, SEC_OK, 20},
        {"query21", [&] { return sec_query21(cred); }, SEC_UNSUPPORTED, 0},
        {"objectOp23", [&] { return sec_objectOp23(cred, arg, arg, arg, arg); }, SEC_OK, 23},
        {"query18 of nothing", [] { return sec_query18(nullptr); }, SEC_BAD_ARG, 0},
    };
    for (const Call &c : calls) {
        int before = mark(cred);
        EXPECT_EQ(c.call(), c.status) << c.name;
        EXPECT_EQ(mark(cred), c.mark != 0 ? c.mark : before) << c.name;
    }
    secObject *extra = nullptr;
    ASSERT_EQ(sec_createExtraObject(&extra, &value), SEC_OK);
    EXPECT_EQ(sec_extraObjectOp(extra, arg), SEC_OK);
    EXPECT_EQ(mark(extra), 24);
    free(extra);
    EXPECT_EQ(sec_destroyCred(&cred, arg, arg, arg), SEC_OK);
    EXPECT_EQ(cred, nullptr);
    vem_close(h);

    // Without a plug-in: 2.
    sec_unloadPlugin();
    secObject stray{};
    EXPECT_EQ(sec_createCred(&cred, &value), SEC_NOT_LOADED);
    EXPECT_EQ(sec_credOp1(&stray, nullptr, arg, arg, arg), SEC_NOT_LOADED);
    EXPECT_EQ(sec_hasOptPair1(), SEC_NOT_LOADED);
    EXPECT_EQ(sec_query18(&stray), SEC_NOT_LOADED);
    EXPECT_EQ(sec_createExtraObject(&extra, &value), SEC_NOT_LOADED);
}

TEST_F(VemLogon, LogonAndLogoffThroughThePlugin)
{
    usePlugin("sec_test");
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    std::string firstToken;
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        if (r.hdr.code == 92) {
            std::vector<char> body = r.body;
            XDR x;
            xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
            vemToken t{0, nullptr};
            if (xdr_vemToken(&x, &t))
                firstToken.assign(t.data, static_cast<size_t>(t.length));
            free(t.data);
            XDR_DESTROY(&x);
        }
        return kd.defaultAnswer(r);
    });
    char *cred = nullptr;
    ASSERT_EQ(vem_logon2(h, "alice", "secret", &cred, 10000000), 0) << vemerrno;
    // The lifetime is capped before it reaches the plug-in.
    EXPECT_EQ(firstToken, "hello:alice:5270400");
    ASSERT_NE(cred, nullptr);
    EXPECT_STREQ(cred, "cred:alice");
    EXPECT_EQ(vem_logon(h, "alice", "secret", nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_ALREADY_AUTH);
    // Renewal: a fresh exchange (108) from the exported credential.
    char *renewed = nullptr;
    ASSERT_EQ(vem_renewcred(h, &renewed), 0) << vemerrno;
    EXPECT_EQ(kd.lastCode(), 108);
    ASSERT_NE(renewed, nullptr);
    free(renewed);
    EXPECT_EQ(vem_logoff(h), 0);
    EXPECT_EQ(vem_renewcred(h, &renewed), -1);
    EXPECT_EQ(vemerrno, VEME_NOT_LOGGED_ON);
    EXPECT_EQ(kd.lastCode(), 94);
    EXPECT_EQ(vem_logon2(h, "alice", "secret", nullptr, 0), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);

    // A wrong password fails in the plug-in before anything is sent.
    EXPECT_EQ(vem_logon(h, "alice", "wrong", nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_AUTH);
    free(cred);
    vem_close(h);
}

TEST_F(VemLogon, FailureReasonsAndExpiredCredentials)
{
    struct Case {
        const char *conf;
        const char *user;
        const char *password;
        bool withCred;
        int error; // 0: logged on
    };
    const Case cases[] = {
        {"fail", "u", "secret", false, VEME_AUTH},
        {"fail reason=2", "u", "secret", false, VEME_CRED_EXPIRED},
        {"fail reason=3", "u", "secret", false, VEME_CLOCK_SKEW},
        {"expire", nullptr, nullptr, true, VEME_CRED_EXPIRED},
        {"expire", "u", "secret", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        sec_unloadPlugin();
        usePlugin("sec_test", c.conf);
        vemHandle *h = open();
        ASSERT_NE(h, nullptr);
        char *cred = c.withCred ? strdup("cred:old") : nullptr;
        int rc = vem_logon(h, c.user, c.password, c.withCred ? &cred : nullptr);
        EXPECT_EQ(rc, c.error == 0 ? 0 : -1);
        if (c.error != 0) {
            EXPECT_EQ(vemerrno, c.error);
        }
        free(cred);
        vem_close(h);
    }
    // A daemon that drops the connection mid-logon: the exchange failed (25).
    sec_unloadPlugin();
    usePlugin("sec_test");
    kd.setFault(qzpeer::FakeVemkd::CloseAtOnce);
    {
        vemHandle *h = open();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), -1);
        EXPECT_EQ(vemerrno, VEME_NO_MASTER);
        vem_close(h);
    }
    kd.setFault(qzpeer::FakeVemkd::None);
    // The daemon refusing the token: its error word.
    sec_unloadPlugin();
    usePlugin("sec_test");
    kd.setHandler([](const qzpeer::VemRequest &) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(110, 43)}};
    });
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vem_logon(h, "u", "secret", nullptr), -1);
    EXPECT_EQ(vemerrno, 43);
    vem_close(h);
}

TEST_F(VemLogon, RelogonDuringRecovery)
{
    const std::string testPlugin = std::string(QZ_SEC_PLUGIN_DIR) + "/sec_test" +
#if defined(_WIN32)
                                   ".dll";
#else
                                   ".so";
#endif
    struct Case {
        const char *conf;
        bool loggedOn; // a context (and its credential) from an earlier logon
        bool keepUser; // user and password kept in the recovery record
        qzpeer::FakeVemkd::Fault fault;
        int errorReply; // 110 with this word, 0: the daemon answers
        int rc;
        int error;
    };
    const Case cases[] = {
        {nullptr, true, true, qzpeer::FakeVemkd::None, 0, 0, 0},
        // Events that arrive first are read and dropped.
        {nullptr, false, true, qzpeer::FakeVemkd::EventFirst, 0, 0, 0},
        {nullptr, true, true, qzpeer::FakeVemkd::None, 19, -1, 19},
        {nullptr, true, true, qzpeer::FakeVemkd::CloseAtOnce, 0, -1, VEME_NO_MASTER},
        // Notices back to back and never the reply: the exchange ends at its bound.
        {nullptr, true, true, qzpeer::FakeVemkd::Flood, 0, -1, VEME_NO_MASTER},
        {"fail", false, true, qzpeer::FakeVemkd::None, 0, -2, VEME_AUTH},
        {"fail reason=3", false, true, qzpeer::FakeVemkd::None, 0, -2, VEME_CLOCK_SKEW},
        {"expire", true, false, qzpeer::FakeVemkd::None, 0, -2, VEME_CRED_EXPIRED},
        {"expire", true, true, qzpeer::FakeVemkd::None, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.conf != nullptr ? c.conf : "-") + "/" + std::to_string(c.fault) +
                     "/" + std::to_string(c.errorReply));
        sec_unloadPlugin();
        usePlugin("sec_test", c.loggedOn ? nullptr : c.conf);
        kd.setFault(qzpeer::FakeVemkd::None);
        kd.setHandler([&](const qzpeer::VemRequest &r) { return kd.defaultAnswer(r); });
        vemHandle *h = open();
        ASSERT_NE(h, nullptr);
        if (c.loggedOn) {
            ASSERT_EQ(vem_logon(h, "alice", "secret", nullptr), 0) << vemerrno;
        }
        // The plug-in's settings for the recovery (the same library, loaded again).
        sec_unloadPlugin();
        ASSERT_EQ(sec_loadPlugin(testPlugin.c_str(), c.conf != nullptr ? c.conf : ""), SEC_OK);
        if (!c.loggedOn) {
            h->logonUser = strdup("alice");
            h->logonPassword = strdup("secret");
        }
        if (!c.keepUser) {
            vemWipeFree_(&h->logonUser);
            vemWipeFree_(&h->logonPassword);
        }
        secContext *before = h->sec;
        kd.setFault(c.fault);
        if (c.errorReply != 0) {
            int word = c.errorReply;
            kd.setHandler([word](const qzpeer::VemRequest &) {
                return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(110, word)}};
            });
        }
        h->recovering = 1;
        int before92 = kd.requests();
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(relogon(h), c.rc);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
        if (c.rc != 0) {
            EXPECT_EQ(vemerrno, c.error);
            EXPECT_EQ(h->sec, before); // the old context stays
        } else {
            EXPECT_NE(h->sec, nullptr);
            EXPECT_NE(h->sec, before);
            EXPECT_EQ(kd.lastCode(), 92);
            EXPECT_GT(kd.requests(), before92);
            vemEvent ev{};
            EXPECT_EQ(vemTakeEvent_(h, &ev), -1);
        }
        h->recovering = 0;
        kd.setFault(qzpeer::FakeVemkd::None);
        vem_close(h);
    }
}

} // namespace

#ifdef _WIN32
#include <windows.h>
// Only the process environment block: the runtime's copy does not see it.
static void setBlockEnv(const char *name, const char *value)
{
    SetEnvironmentVariableA(name, value);
}
#else
static void setBlockEnv(const char *name, const char *value)
{
    setEnv(name, value);
}
#endif

TEST(VemJws, LauncherSettingsReachTheRuntimeEnvironmentOnlyWhenEnabled)
{
    const char *const names[] = {"AVU_MASTER_LIST", "AVU_KD_PORT", "AVU_SEC_PLUGIN", "AVU_SEC_CONF",
                                 "VRAX_ENABLE_JWS"};
    auto clear = [&] {
        for (const char *n : names) {
            setEnv(n, nullptr);
            setBlockEnv(n, nullptr);
        }
    };
    clear();
    // Longer than the first read's buffer.
    const std::string longList(700, 'm');
    setBlockEnv("AVU_MASTER_LIST", longList.c_str());
    setBlockEnv("AVU_KD_PORT", "7870");
    setBlockEnv("AVU_SEC_PLUGIN", "");

    setBlockEnv("VRAX_ENABLE_JWS", "y");
    vemImportJwsSettings_();
#ifdef _WIN32
    EXPECT_EQ(getenv("AVU_KD_PORT"), nullptr);
#endif

    setBlockEnv("VRAX_ENABLE_JWS", "Y");
    vemImportJwsSettings_();
    ASSERT_NE(getenv("AVU_MASTER_LIST"), nullptr);
    EXPECT_EQ(getenv("AVU_MASTER_LIST"), longList);
    EXPECT_STREQ(getenv("AVU_KD_PORT"), "7870");
    EXPECT_EQ(getenv("AVU_SEC_CONF"), nullptr);
    char *copy = nullptr;
    getEnvCopy("AVU_MASTER_LIST", &copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy, longList);
    free(copy);
    getEnvCopy("AVU_SEC_CONF", &copy);
    EXPECT_EQ(copy, nullptr);
    char *port = getConfValue("AVU_KD_PORT", "/nonexistent/avu.conf");
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port, "7870");
    free(port);
    clear();
}

namespace
{

// A release request message: 10 with the allocation id, or 47 with a release request.
std::vector<char> releaseMessage(int code, const char *id, int flags)
{
    std::vector<char> buf(512);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    vemHeader hdr{};
    initVemHeader(&hdr);
    hdr.code = code;
    vemHostSlot pairs[2] = {{const_cast<char *>("hosta"), 2}, {const_cast<char *>("hostb"), 1}};
    vemReleaseReq req{const_cast<char *>(id), 2, flags, pairs, 0, nullptr};
    char *text = const_cast<char *>(id);
    int ok = code == 10 ? xdr_vemEncodeMsg(&x, &text, &hdr,
                                           [](XDR *s, void *r, vemHeader *) {
                                               return xdr_vemString(s, static_cast<char **>(r));
                                           })
                        : xdr_vemEncodeMsg(&x, &req, &hdr, [](XDR *s, void *r, vemHeader *h) {
                              return xdr_vemReleaseReq(s, static_cast<vemReleaseReq *>(r), h);
                          });
    buf.resize(ok ? XDR_GETPOS(&x) : 0);
    XDR_DESTROY(&x);
    return buf;
}

} // namespace

TEST_F(VemClient, ARequestedReleaseQueuesTheClientsOwnReleaseEvent)
{
    vemHandle *h = open();
    ASSERT_NE(h, nullptr);
    int replyError = 0;
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(r.hdr.code + 1, replyError)}};
    });
    int table = 0;
    struct Case {
        bool registered;
        unsigned regFlags;
        int code;
        int flags;
        int error;
        int type; // 0: nothing queued
        int kind;
    } cases[] = {
        {false, 0, 10, 0, 0, 0, 0},   // not registered
        {true, 0, 10, 0, 0, -1, 1},   // whole allocation, short layout
        {true, 2, 10, 0, 0, -2, 1},   // extended layout
        {true, 0, 47, 0, 0, -1, 0},   // slots of the allocation
        {true, 2, 47, 0, 18, -2, 0},  // error 18 still counts for 48
        {true, 0, 47, 0x20, 0, 0, 0}, // flag 0x20: none
        {true, 0, 47, 0, 5, 0, 0},    // refused
        {true, 0, 10, 0, 18, 0, 0},   // 18 counts only for 48
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.error));
        h->handlers = c.registered ? &table : nullptr;
        h->regFlags = c.regFlags;
        replyError = c.error;
        std::vector<char> msg = releaseMessage(c.code, "alloc7", c.flags);
        ASSERT_FALSE(msg.empty());
        vemHeader hdr{};
        ASSERT_EQ(callvemkd(h, msg.data(), static_cast<int>(msg.size()), &hdr, nullptr, c.code + 1),
                  0);
        EXPECT_EQ(hdr.error, c.error);
        vemEvent ev{};
        if (c.type == 0) {
            EXPECT_EQ(vemTakeEvent_(h, &ev), -1);
            continue;
        }
        ASSERT_EQ(vemTakeEvent_(h, &ev), 0);
        EXPECT_EQ(ev.type, c.type);
        auto *rel = static_cast<vemReleaseEvent *>(ev.value);
        ASSERT_EQ(rel->count, 1);
        const vemReleaseEntry *e = c.type == -2 ? static_cast<vemReleaseEntry **>(rel->entries)[0]
                                                : static_cast<vemReleaseEntry *>(rel->entries);
        EXPECT_STREQ(e->allocId, "alloc7");
        EXPECT_EQ(e->kind, c.kind);
        if (c.code == 47) {
            ASSERT_EQ(e->pairCount, 2);
            EXPECT_STREQ(e->pairs[1].host, "hostb");
            EXPECT_EQ(e->pairs[1].slots, 1);
        } else {
            EXPECT_EQ(e->pairCount, 0);
        }
        freeVemEvent(&ev);
        EXPECT_EQ(vemTakeEvent_(h, &ev), -1);
    }
    // A request body that does not decode queues nothing and leaves the reply alone.
    h->handlers = &table;
    std::vector<char> cut = releaseMessage(47, "alloc7", 0);
    EXPECT_EQ(queueOwnReleaseEvent(h, cut.data(), 40, 48), -1);
    vemEvent ev{};
    EXPECT_EQ(vemTakeEvent_(h, &ev), -1);
    h->handlers = nullptr;
    vem_close(h);
}
