// The service controller's client against the fake controller and kernel daemon: the address
// through the kernel daemon and the environment, a refused connect with the forced look-up,
// time-outs, logon through the test plug-in, the operations, restart modes, queries at each
// version, subscriptions and the error texts.
#include <gtest/gtest.h>

#include <climits>

#if defined(_WIN32)
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <netdb.h>
#include <sys/ioctl.h>
#endif
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator counts the heap in use (its header does not come with every
// compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#define QZ_TEST_HEAP_COUNTED 1
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ext/extprog_seam.h"
#include "base/port/sockcompat.h"
#include "orch/client/avusc.h"
#include "orch/client/avusc_internal.h"
#include "orch/client/vemevents.h"
#include "orch/client/vemclient.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/chanio.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "tests/orch/envvar.h"
#include "tests/orch/client/kdtls.h"
#include "tests/peers/fakeavusc.h"
#include "tests/peers/tlsfront.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

const char *const kEnvNames[] = {
    "AVU_MASTER_LIST",        "AVU_KD_PORT",          "AVU_CONNECT_TIMEOUT",
    "AVU_READ_TIMEOUT",       "AVU_SC_HOST",          "AVU_SC_PORT",
    "AVU_SEC_PLUGIN",         "AVU_SEC_CONF",         "AVU_LIBDIR",
    "AVU_TRANSPORT_SECURITY", "AVU_CLIENT_TS_PARAMS", "AVU_KD_MAX_BODY"};

// A port on loopback that nobody serves: bound, then closed.
unsigned short deadPort()
{
    qzpeer::FakeVemkd tmp;
    EXPECT_TRUE(tmp.start());
    unsigned short p = tmp.port();
    tmp.stop();
    return p;
}

// The test plug-in is built by whoever runs the tests: the owner test accepts it.
int acceptAvuscTestPlugin(const char *)
{
    return 0;
}

class Avusc : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        extprogSetFileCheck_(acceptAvuscTestPlugin);
        static int serial = 0;
        // Programs run side by side (a suite group, the thread checker's run): each its own.
        dir = fs::temp_directory_path() / qztest::scratchName("qz_avusc_", serial++);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "hosts") << "127.0.0.1 kdgood schost\n";
        for (const char *n : kEnvNames)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", dir.string().c_str());
        setEnv("AVU_CONFDIR", dir.string().c_str());
        vemNsResetForTests_();
        std::string d = dir.string();
        vemNsCacheConfig c{};
        c.confDir = d.c_str();
        ns_initHostCacheLocked(&c);
        vem_libCleanup();
        sec_unloadPlugin();
        ASSERT_TRUE(kd.start());
        ASSERT_TRUE(sc.start());
        kdPort = std::to_string(kd.port());
        scPort = std::to_string(sc.port());
        kd.setServiceController("schost:" + scPort);
        setEnv("AVU_KD_PORT", kdPort.c_str());
        setEnv("AVU_MASTER_LIST", "kdgood");
        setEnv("AVU_READ_TIMEOUT", "5");
        setEnv("AVU_LIBDIR", QZ_SEC_PLUGIN_DIR);
        setEnv("AVU_SEC_PLUGIN", "sec_test");
        avuscerrno = 0;
    }
    void TearDown() override
    {
        sc.stop();
        kd.stop();
        for (const char *n : kEnvNames)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", nullptr);
        setEnv("AVU_CONFDIR", nullptr);
        sec_unloadPlugin();
        extprogSetFileCheck_(nullptr);
        vemNsResetForTests_();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Requests of the kernel daemon so far (each look-up is one parameter request).
    int lookups() const { return kd.requests(); }

    fs::path dir;
    std::string kdPort;
    std::string scPort;
    qzpeer::FakeVemkd kd;
    qzpeer::FakeAvusc sc;
    avuscCredential cred{const_cast<char *>("admin"), const_cast<char *>("secret"), nullptr};
};

TEST_F(Avusc, AddressThroughTheKernelDaemonThenTheEnvironment)
{
    avuscServiceList l{};
    ASSERT_EQ(avusc_queryservice(nullptr, &l), 0) << avuscerrno;
    EXPECT_EQ(lookups(), 1);
    EXPECT_EQ(kd.lastCode(), 49);
    ASSERT_NE(getenv("AVU_SC_HOST"), nullptr);
    EXPECT_STREQ(getenv("AVU_SC_HOST"), "schost");
    EXPECT_EQ(std::string(getenv("AVU_SC_PORT")), scPort);
    avusc_freeservicelist(&l);
    // The second operation finds the address in the environment.
    ASSERT_EQ(avusc_queryservice("HRZHA1", &l), 0);
    EXPECT_EQ(lookups(), 1);
    EXPECT_EQ(l.count, 1);
    avusc_freeservicelist(&l);

    // A port of 0 or no number counts as unset.
    for (const char *port : {"0", "x"}) {
        SCOPED_TRACE(port);
        setEnv("AVU_SC_PORT", port);
        int before = lookups();
        ASSERT_EQ(avusc_queryservice("HRZHA1", &l), 0);
        EXPECT_EQ(lookups(), before + 1);
        avusc_freeservicelist(&l);
    }
}

TEST_F(Avusc, ARefusedConnectAsksTheKernelDaemonAgain)
{
    const std::string dead = std::to_string(deadPort());
    setEnv("AVU_SC_HOST", "127.0.0.1");
    setEnv("AVU_SC_PORT", dead.c_str());
    ASSERT_EQ(avusc_startservice("HRZHA1", &cred), 0) << avuscerrno;
    EXPECT_EQ(lookups(), 1);
    EXPECT_EQ(std::string(getenv("AVU_SC_PORT")), scPort);
    free(cred.credential);
    cred.credential = nullptr;

    // The kernel daemon names a dead controller too: "AVUSC does not respond".
    kd.setServiceController("127.0.0.1:" + dead);
    setEnv("AVU_SC_PORT", dead.c_str());
    EXPECT_EQ(avusc_startservice("HRZHA1", &cred), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_NO_RESPONSE);
    EXPECT_STREQ(avusc_strerror(avuscerrno), "AVUSC does not respond");

    // No kernel daemon at all: "Cannot contact AVU master".
    setEnv("AVU_SC_HOST", nullptr);
    kd.stop();
    avuscServiceList l{};
    EXPECT_EQ(avusc_queryservice(nullptr, &l), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_NO_MASTER);

    // A controller host that does not resolve sets a number too.
    setEnv("AVU_SC_HOST", "no-such-host.invalid");
    setEnv("AVU_SC_PORT", scPort.c_str());
    avuscerrno = 0;
    EXPECT_EQ(avusc_queryservice(nullptr, &l), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_NO_RESPONSE);
}

TEST_F(Avusc, TimeOutsAndAddressSteps)
{
    struct Case {
        const char *connect;
        const char *read;
        int connectMs;
        int readMs;
    };
    // A connect time-out of 0 takes the default too: a connect never waits for ever.
    // Seconds too many for milliseconds in an int wait as long as an int allows.
    const Case cases[] = {{nullptr, nullptr, 5000, 60000},
                          {"-1", "-3", 5000, 60000},
                          {"0", "0", 5000, 0},
                          {"2", "7", 2000, 7000},
                          {"2147483", "2147483", 2147483000, 2147483000},
                          {"2147484", "2147484", INT_MAX, INT_MAX},
                          {"2147483647", "2147483647", INT_MAX, INT_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.connect ? c.connect : "unset") + "/" + (c.read ? c.read : ""));
        setEnv("AVU_CONNECT_TIMEOUT", c.connect);
        setEnv("AVU_READ_TIMEOUT", c.read);
        avuscConn conn;
        scReadTimeouts(&conn);
        EXPECT_EQ(conn.connectMs, c.connectMs);
        EXPECT_EQ(conn.readMs, c.readMs);
    }

    // Unforced, the environment's address is taken as it is; forced, the kernel daemon is
    // asked and its answer exported.
    setEnv("AVU_SC_HOST", "elsewhere");
    setEnv("AVU_SC_PORT", "7001");
    avuscAddress a;
    ASSERT_TRUE(scGetAddress(false, &a));
    EXPECT_EQ(a.host, "elsewhere");
    EXPECT_EQ(a.port, 7001);
    EXPECT_EQ(lookups(), 0);
    ASSERT_TRUE(scGetAddress(true, &a));
    EXPECT_EQ(a.host, "schost");
    EXPECT_EQ(std::to_string(a.port), scPort);
    EXPECT_EQ(lookups(), 1);
    EXPECT_STREQ(getenv("AVU_SC_HOST"), "schost");

    // The exchange without logon hands back the open connection; the one-text requests
    // check their arguments before connecting.
    char *none = const_cast<char *>("");
    std::vector<char> msg(64);
    XDR x;
    xdrmem_create(&x, msg.data(), static_cast<uint32_t>(msg.size()), XDR_ENCODE);
    vemHeader hdr{};
    hdr.version = 5;
    hdr.code = 8;
    ASSERT_TRUE(xdr_vemEncodeMsg(&x, &none, &hdr, [](XDR *xx, void *r, vemHeader *) {
        return xdr_vemString(xx, static_cast<char **>(r));
    }));
    int len = static_cast<int>(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    vemHeader reply{};
    char *body = nullptr;
    avuscConn *conn = scCallNoLogon(msg.data(), len, 9, &reply, &body);
    ASSERT_NE(conn, nullptr) << avuscerrno;
    EXPECT_EQ(reply.code, 9);
    EXPECT_NE(body, nullptr);
    free(body);
    scCloseConn(conn);
    scCloseConn(nullptr);
    int starts = sc.count(2);
    EXPECT_EQ(scNameRequest(2, nullptr, &cred), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);
    EXPECT_EQ(scNameRequest(2, "HRZHA1", nullptr), -1);
    EXPECT_EQ(sc.count(2), starts);
    EXPECT_EQ(scNameRequest(2, "HRZHA1", &cred), 0);
    EXPECT_EQ(sc.count(2), starts + 1);
    free(cred.credential);
    cred.credential = nullptr;
}

TEST(AvuscSteps, PluginItemsAndFailureReasons)
{
    struct Reason {
        int reason;
        int error;
    };
    const Reason reasons[] = {{2, AVUSCE_CRED_EXPIRED}, {3, AVUSCE_CLOCK_SKEW},
                              {5, AVUSCE_UNKNOWN_USER}, {0, AVUSCE_AUTH},
                              {1, AVUSCE_AUTH},         {4, AVUSCE_AUTH}};
    for (const Reason &r : reasons)
        EXPECT_EQ(scFailReasonErrno(r.reason), r.error) << r.reason;

    char *copy = reinterpret_cast<char *>(1);
    int length = -1;
    ASSERT_EQ(scItemValue(nullptr, "admin", &copy, &length), 0);
    EXPECT_STREQ(copy, "admin");
    EXPECT_EQ(length, 5);
    free(copy);
    // A missing value gives 1 with nothing handed over.
    copy = reinterpret_cast<char *>(1);
    length = -1;
    EXPECT_EQ(scItemValue(nullptr, nullptr, &copy, &length), 1);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(scItemValue(nullptr, "x", nullptr, &length), 1);
    EXPECT_EQ(scItemValue(nullptr, "x", &copy, nullptr), 1);
}

TEST_F(Avusc, ReadTimeOuts)
{
    setEnv("AVU_SC_HOST", "127.0.0.1");
    setEnv("AVU_SC_PORT", scPort.c_str());
    sc.server().setFault(qzpeer::FakeVemkd::Silent);
    avuscServiceList l{};
    for (const char *secs : {"0", "1"}) {
        SCOPED_TRACE(secs);
        setEnv("AVU_READ_TIMEOUT", secs);
        EXPECT_EQ(avusc_queryservice(nullptr, &l), -1);
        EXPECT_EQ(avuscerrno, AVUSCE_TIMEOUT);
    }
    // The longest read time-outs still wait for the reply.
    sc.server().setFault(qzpeer::FakeVemkd::None);
    for (const char *secs : {"2147483", "2147484", "2147483647"}) {
        SCOPED_TRACE(secs);
        setEnv("AVU_READ_TIMEOUT", secs);
        EXPECT_EQ(avusc_queryservice(nullptr, &l), 0) << avuscerrno;
        avusc_freeservicelist(&l);
    }
    // A reply too long to believe.
    sc.server().setFault(qzpeer::FakeVemkd::HugeLength);
    setEnv("AVU_READ_TIMEOUT", "5");
    EXPECT_EQ(avusc_queryservice(nullptr, &l), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_MSG);
}

#if QZ_ORCH_TLS
TEST_F(Avusc, TlsRepliesAreBoundedByTheReadTimeOut)
{
    // The controller behind a TLS front whose certificate names schost; no plug-in.
    qzpeer::TlsFront front;
    ASSERT_TRUE(kdtls::start(front, dir, "schost", sc.port()));
    setEnv("AVU_SEC_PLUGIN", nullptr);
    setEnv("AVU_SC_HOST", "schost");
    setEnv("AVU_SC_PORT", std::to_string(front.port()).c_str());
    setEnv("AVU_READ_TIMEOUT", "2");
    avuscServiceList l{};
    ASSERT_EQ(avusc_queryservice("HRZHA1", &l), 0) << avuscerrno;
    avusc_freeservicelist(&l);
    // Silent after the handshake (its session tickets are no reply), then half a header.
    struct Case {
        qzpeer::TlsFront::Mode mode;
        int bytes;
        int error;
    } cases[] = {{qzpeer::TlsFront::Silent, 0, AVUSCE_TIMEOUT},
                 {qzpeer::TlsFront::FirstBytes, 14, AVUSCE_SOCKET},
                 // Batch after batch of KeyUpdate messages, and never a byte of data.
                 {qzpeer::TlsFront::KeyUpdates, 0, AVUSCE_TIMEOUT}};
    for (const Case &c : cases) {
        front.setMode(c.mode, c.bytes);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(avusc_queryservice("HRZHA1", &l), -1);
        EXPECT_EQ(avuscerrno, c.error);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count(),
                  3000);
    }
    front.stop();
    kdtls::clearEnv();
}
#endif

TEST_F(Avusc, OperationsLogOnAndOff)
{
    struct Case {
        const char *what;
        int (*op)(const char *, avuscCredential *);
        const char *arg;
        int code;
        int error;
    };
    const Case cases[] = {
        {"stop", avusc_stopservice, "HRZHA1", 4, 0},
        {"start", avusc_startservice, "HRZHA1", 2, 0},
        {"start unknown", avusc_startservice, "NOPE", 2, AVUSCE_NO_SERVICE},
        {"add", avusc_addservice, "<sc:ServiceDefinition name=\"NEW\"/>", 0, 0},
        {"add again", avusc_addservice, "<sc:ServiceDefinition name=\"NEW\"/>", 0, 5},
        {"add bad", avusc_addservice, "not xml", 0, 22},
        {"modify", avusc_modifyservice, "<sc:ServiceDefinition name=\"NEW\"/>", 22, 0},
        {"remove", avusc_removeservice, "NEW", 6, 0},
        {"remove again", avusc_removeservice, "NEW", 6, AVUSCE_NO_SERVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int logons = sc.count(12);
        int logoffs = sc.count(14);
        avuscerrno = 99;
        EXPECT_EQ(c.op(c.arg, &cred), c.error == 0 ? 0 : -1);
        EXPECT_EQ(avuscerrno, c.error);
        EXPECT_GT(sc.count(c.code), 0);
        EXPECT_EQ(sc.count(12), logons + 1);
        EXPECT_EQ(sc.count(14), logoffs + 1);
        // The credential is replaced by the freshly exported one.
        ASSERT_NE(cred.credential, nullptr);
        EXPECT_STREQ(cred.credential, "cred:admin");
    }
    free(cred.credential);
    cred.credential = nullptr;
    EXPECT_EQ(avusc_startservice(nullptr, &cred), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);
    EXPECT_EQ(avusc_startservice("HRZHA1", nullptr), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);

    // A refused logoff after a failed operation replaces its error.
    sc.failNext(14, 15);
    EXPECT_EQ(avusc_startservice("NOPE", &cred), -1);
    EXPECT_EQ(avuscerrno, 15);
    free(cred.credential);
}

TEST_F(Avusc, LogonFailures)
{
    // No plug-in named and the default one missing: start, stop and the rest go on without
    // logon and without logoff; the controller decides.
    setEnv("AVU_SEC_PLUGIN", nullptr);
    EXPECT_EQ(avusc_startservice("HRZHA1", &cred), 0);
    EXPECT_EQ(avusc_stopservice("HRZHA1", &cred), 0);
    EXPECT_EQ(sc.count(12), 0);
    EXPECT_EQ(sc.count(14), 0);
    EXPECT_EQ(cred.credential, nullptr);
    // A named plug-in that is missing fails and leaves no connection behind.
    setEnv("AVU_SEC_PLUGIN", "sec_missing");
    int connections = sc.server().connections();
    int sent = sc.count(4);
    EXPECT_EQ(avusc_stopservice("HRZHA1", &cred), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_SEC_LIB);
    for (int i = 0; i < 500 && sc.server().connections() == connections; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sc.count(4), sent);

    struct Case {
        const char *conf;
        const char *password;
        bool withCred;
        int error;
    };
    const Case cases[] = {
        {"fail", "secret", false, AVUSCE_AUTH},
        {"fail reason=2", "secret", false, AVUSCE_CRED_EXPIRED},
        {"fail reason=3", "secret", false, AVUSCE_CLOCK_SKEW},
        {"fail reason=5", "secret", false, AVUSCE_UNKNOWN_USER},
        {"expire", nullptr, true, AVUSCE_CRED_EXPIRED},
        {"", "wrong", false, AVUSCE_AUTH},
    };
    setEnv("AVU_SEC_PLUGIN", "sec_test");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        sec_unloadPlugin();
        setEnv("AVU_SEC_CONF", c.conf);
        avuscCredential k{const_cast<char *>("admin"), const_cast<char *>(c.password),
                          c.withCred ? strdup("cred:old") : nullptr};
        int starts = sc.count(2);
        EXPECT_EQ(avusc_startservice("HRZHA1", &k), -1);
        EXPECT_EQ(avuscerrno, c.error);
        EXPECT_EQ(sc.count(2), starts);
        free(k.credential);
    }
    // The controller refusing the token: its error word.
    sec_unloadPlugin();
    setEnv("AVU_SEC_CONF", nullptr);
    sc.failNext(12, 14);
    EXPECT_EQ(avusc_startservice("HRZHA1", &cred), -1);
    EXPECT_EQ(avuscerrno, 14);
    EXPECT_STREQ(avusc_strerror(14), "Not logged on as cluster admin");
}

TEST_F(Avusc, RestartModes)
{
    struct Case {
        const char *id, *service, *host;
        int flags;
        int mode; // -1: nothing sent
        int error;
        int sentFlags;
    };
    const Case cases[] = {
        {nullptr, "HRZHA1", nullptr, 0, 2, 0, -1}, // the bridge's restart
        {"", "HRZHA1", "", 0, 2, 0, -1},
        {"9", "HRZHA1", nullptr, 2, 4, 0, 2},
        {"9", "HRZHA1", "hostb", 1, 3, 0, 1},
        {"9", "HRZHA1", "", 1, 1, 0, 1},
        {"9", nullptr, nullptr, 0, 0, 0, 0},
        {nullptr, "HRZHA1", "hostb", 4, 3, 0, 4}, // a move
        {"404", nullptr, nullptr, 0, 0, 24, 0},
        {nullptr, "NOPE", nullptr, 0, 2, AVUSCE_NO_SERVICE, -1},
        {nullptr, "HRZHA1", nullptr, 4, -1, AVUSCE_BAD_ARGS, 0},
        {"9", nullptr, nullptr, 1 | 2, -1, AVUSCE_FLAG_CONFLICT, 0},
        {nullptr, nullptr, "hostb", 0, -1, AVUSCE_BAD_ARGS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id ? c.id : "-") + "/" + (c.service ? c.service : "-") + "/" +
                     (c.host ? c.host : "-") + "/" + std::to_string(c.flags));
        avuscInstanceCtl ctl{const_cast<char *>(c.id), const_cast<char *>(c.service),
                             const_cast<char *>(c.host), c.flags};
        int sent = sc.count(18);
        int connections = sc.server().connections();
        EXPECT_EQ(avusc_restartinstance(&ctl, &cred), c.error == 0 ? 0 : -1);
        EXPECT_EQ(avuscerrno, c.error);
        if (c.mode < 0) {
            EXPECT_EQ(sc.count(18), sent);
            EXPECT_EQ(sc.server().connections(), connections); // refused before connecting
            continue;
        }
        ASSERT_EQ(sc.count(18), sent + 1);
        qzpeer::ScRestart r = sc.lastRestart();
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.flags, c.sentFlags);
    }
    EXPECT_EQ(avusc_restartinstance(nullptr, &cred), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);
    free(cred.credential);
}

TEST_F(Avusc, QueriesAtEachVersion)
{
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        sc.setReplyVersion(version);
        avuscServiceList l{};
        ASSERT_EQ(avusc_queryservice(nullptr, &l), 0) << avuscerrno;
        ASSERT_EQ(l.count, 4);
        const avuscServiceInfo &pair = l.items[0];
        EXPECT_STREQ(pair.def.name, "HRZHA1");
        EXPECT_STREQ(avusc_strstate(pair.state), "STARTED");
        ASSERT_EQ(pair.instanceCount, 1);
        EXPECT_STREQ(pair.instances[0].containerId, "9");
        EXPECT_STREQ(pair.def.alloc->resourceRequirement,
                     "select('hosta' || 'hostb') order('hostb')");
        EXPECT_STREQ(pair.def.activities[0]->spec->env[0], "AVU_APP_TYPE=HRZ_HA");
        EXPECT_EQ(pair.policy.failoverInterval, version >= 2 ? 30 : 0);
        EXPECT_EQ(pair.detail.nameCount, version >= 3 ? 2 : 0);
        const avuscServiceInfo &custom = l.items[2];
        EXPECT_STREQ(avusc_strstarttype(custom.policy.startType),
                     version >= 2 ? "MANUAL" : "AUTOMATIC");
        EXPECT_EQ(custom.policy.dependencies != nullptr, version >= 2);
        avusc_freeservicelist(&l);
    }
    // An unknown name: the controller's error word.
    avuscServiceList l{};
    EXPECT_EQ(avusc_queryservice("NOPE", &l), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_NO_SERVICE);
    EXPECT_STREQ(avusc_strerror(avuscerrno), "Service does not exist");
    EXPECT_EQ(avusc_queryservice(nullptr, nullptr), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);
    // An empty body is no list.
    sc.server().setHandler([](const qzpeer::VemRequest &) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(9, 0)}};
    });
    EXPECT_EQ(avusc_queryservice(nullptr, &l), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_XDR);
    // A reply of another code.
    sc.server().setHandler([](const qzpeer::VemRequest &) {
        return std::vector<qzpeer::VemReply>{{qzpeer::vemMessage(7, 0)}};
    });
    EXPECT_EQ(avusc_queryservice(nullptr, &l), -1);
    EXPECT_EQ(avuscerrno, AVUSCE_SOCKET);
}

struct Heard {
    std::mutex m;
    std::vector<std::string> lines;
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(s);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines.size();
    }
};

Heard *heard = nullptr;

void on20(avuscNotice20 *n)
{
    heard->add(std::string("20 ") + n->text1 + " " + std::to_string(n->value1) + " " + n->text2);
}

void on21(avuscNotice21 *n)
{
    heard->add(std::string("21 ") + n->text1 + " " + n->text4);
}

bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 1000; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST_F(Avusc, SubscriptionsHearNotices)
{
    Heard h;
    heard = &h;
    EXPECT_EQ(avusc_subscribe(nullptr), nullptr);
    EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);
    avuscSubscribeOps ops{on20, on21};
    avuscConn *sub = avusc_subscribe(&ops);
    ASSERT_NE(sub, nullptr) << avuscerrno;
    EXPECT_EQ(avusc_subscriptionended(sub), 0);
    ASSERT_TRUE(waitFor([&] { return sc.subscribers() == 1; }));
    // A notice that does not decode is dropped; the ones around it arrive in order.
    EXPECT_EQ(sc.notifyRaw(20, {0, 0, 0, 9}), 1);
    EXPECT_EQ(sc.notify21("svc", 1, "b", 2, 3, "c", "last"), 1);
    EXPECT_EQ(avusc_stopservice("HRZHA1", &cred), 0);
    ASSERT_TRUE(waitFor([&] { return h.size() == 2; }));
    EXPECT_EQ(h.lines[0], "21 svc last");
    EXPECT_EQ(h.lines[1], "20 HRZHA1 0 stopped");
    avusc_unsubscribe(sub);

    // A lost connection ends the reader; the handle stays until unsubscribed.
    sub = avusc_subscribe(&ops);
    ASSERT_NE(sub, nullptr);
    sc.server().dropConnections();
    EXPECT_TRUE(waitFor([&] { return avusc_subscriptionended(sub) == -1; }));
    avusc_unsubscribe(sub);
    EXPECT_EQ(avusc_subscriptionended(nullptr), 0);
    avusc_unsubscribe(nullptr);

    // The controller refusing the subscription.
    sc.failNext(16, 27);
    EXPECT_EQ(avusc_subscribe(&ops), nullptr);
    EXPECT_EQ(avuscerrno, 27);
    heard = nullptr;
    free(cred.credential);
}

// A notice that stops part-way holds neither the unsubscribe nor the question whether the
// subscription ended for the whole read time-out.
TEST_F(Avusc, ANoticeCutShortHoldsNoCaller)
{
    setEnv("AVU_READ_TIMEOUT", "60");
    Heard h;
    heard = &h;
    avuscSubscribeOps ops{on20, on21};
    avuscConn *sub = avusc_subscribe(&ops);
    ASSERT_NE(sub, nullptr) << avuscerrno;
    ASSERT_TRUE(waitFor([&] { return sc.subscribers() == 1; }));
    // A whole notice, then 10 bytes of a 100-byte body, and the controller falls silent.
    ASSERT_EQ(sc.notify20("HRZHA1", 1, 2, "first"), 1);
    ASSERT_EQ(sc.notifyRaw(20, std::vector<char>(10, 'x'), 100), 1);
    ASSERT_TRUE(waitFor([&] { return h.size() == 1; }));
    // Time for the reader to take up the cut notice; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(avusc_subscriptionended(sub), 0);
    avusc_unsubscribe(sub);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(h.size(), 1u);
    heard = nullptr;
}

TEST_F(Avusc, ErrorNumbersArePerThreadAndHaveTexts)
{
    avuscerrno = 5;
    std::thread other([] {
        EXPECT_EQ(avuscerrno, 0);
        avuscServiceList l{};
        EXPECT_EQ(avusc_queryservice(nullptr, nullptr), -1);
        EXPECT_EQ(avuscerrno, AVUSCE_BAD_ARGS);
        (void)l;
    });
    other.join();
    EXPECT_EQ(avuscerrno, 5);

    EXPECT_STREQ(avusc_strerror(0), "");
    EXPECT_STREQ(avusc_strerror(59),
                 "The other host has failed the application too many times. Please try 5 "
                 "minutes later");
    EXPECT_EQ(std::string(avusc_strerror(41)).rfind("as defined here: http", 0), std::string::npos);
    EXPECT_NE(std::string(avusc_strerror(41)).find("as defined here: " AVUSC_RESOURCE_TYPE_URI),
              std::string::npos);
    for (int n : {60, 100, -1})
        EXPECT_STREQ(avusc_strerror(n), "Unknown AVU serivce controller error");

    struct Case {
        const char *prefix;
        int err;
        const char *out;
    };
    const Case cases[] = {
        {"sc", 100, "sc: Unknown AVU service controller error 100\n"},
        {"", 6, "Service does not exist\n"},
        {nullptr, 11, "Operation timed out\n"},
    };
    for (const Case &c : cases) {
        avuscerrno = c.err;
        testing::internal::CaptureStderr();
        avusc_perror(c.prefix);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out);
    }
}

// What the process holds beyond what it held when the watch began, at the most while the watch
// ran: resident memory, and the heap in use where the allocator tells it (an allocator may leave
// a large block's pages untouched, so that only the heap shows the block). On Windows, where
// the working set also shows only pages touched, the heap is the private memory committed.
class PeakMemory
{
  public:
    PeakMemory() : rss0_(residentBytes()), heap0_(heapBytes())
    {
        sampler_ = std::thread([this] { run(); });
    }
    ~PeakMemory() { stop(); }
    void stop()
    {
        done_ = true;
        if (sampler_.joinable())
            sampler_.join();
    }
    // One sample now, beside the sampler's.
    void sample()
    {
        raise(rssMax_, residentBytes());
        if (heap0_ >= 0)
            raise(heapMax_, heapBytes());
    }
    long long rssGrowth() const { return rssMax_ - rss0_; }
    // -1 where the allocator does not tell.
    long long heapGrowth() const { return heap0_ < 0 ? -1 : heapMax_ - heap0_; }

    static long long residentBytes()
    {
#if defined(_WIN32)
        PROCESS_MEMORY_COUNTERS c{};
        return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)
                   ? static_cast<long long>(c.WorkingSetSize)
                   : 0;
#else
        long long size = 0;
        long long resident = 0;
        std::ifstream("/proc/self/statm") >> size >> resident;
        return resident * sysconf(_SC_PAGESIZE);
#endif
    }
    static long long heapBytes()
    {
#if defined(QZ_TEST_HEAP_COUNTED)
        return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(_WIN32)
        long long sum = 0;
        MEMORY_BASIC_INFORMATION m{};
        for (const char *p = nullptr; VirtualQuery(p, &m, sizeof m) == sizeof m && m.RegionSize > 0;
             p = static_cast<const char *>(m.BaseAddress) + m.RegionSize)
            if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE)
                sum += static_cast<long long>(m.RegionSize);
        return sum;
#elif defined(__GLIBC__)
        struct mallinfo2 m = mallinfo2();
        return static_cast<long long>(m.uordblks + m.hblkhd);
#else
        return -1;
#endif
    }

  private:
    static void raise(std::atomic<long long> &max, long long v)
    {
        long long was = max.load();
        while (v > was && !max.compare_exchange_weak(was, v)) {
        }
    }
    void run()
    {
        do {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (!done_);
    }

    const long long rss0_;
    const long long heap0_;
    std::atomic<long long> rssMax_{0};
    std::atomic<long long> heapMax_{0};
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

// Runs call on each of n threads at once; the results in thread order.
template <typename T> std::vector<T> onThreads(int n, const std::function<T(int)> &call)
{
    std::vector<T> out(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] { out[static_cast<size_t>(i)] = call(i); });
    for (std::thread &t : threads)
        t.join();
    return out;
}

long long msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

// The bytes that this process's sockets connected to a port hold unread, and how many such
// sockets there are: what a daemon sent that its callers have not taken yet.
struct Unread {
    int sockets = 0;
    long long bytes = 0;
};
Unread unreadFrom(unsigned short port)
{
    Unread u;
    auto look = [&](QZ_SOCKET s) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (getpeername(s, reinterpret_cast<sockaddr *>(&a), &n) != 0 || a.sin_family != AF_INET ||
            ntohs(a.sin_port) != port)
            return;
        u.sockets++;
#if defined(_WIN32)
        u_long left = 0;
        if (ioctlsocket(s, FIONREAD, &left) == 0)
#else
        int left = 0;
        if (ioctl(s, FIONREAD, &left) == 0)
#endif
            u.bytes += static_cast<long long>(left);
        else
            u.bytes += 1; // not known: not taken
    };
#if defined(_WIN32)
    // (A socket is a handle of the process: a multiple of 4, below this.)
    for (uintptr_t h = 4; h < (1u << 16); h += 4)
        look(static_cast<QZ_SOCKET>(h));
#else
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = e.path().filename().string();
        look(static_cast<QZ_SOCKET>(std::atoi(name.c_str())));
    }
#endif
    return u;
}

// A crowd of callers, each answered with a header that announces a body (below every cap) and
// then nothing, or only its first 64 KiB and one byte, on each road that reads a body: the
// controller's reply, the kernel daemon's reply and an event from the kernel daemon. While every
// caller waits for the rest of its body at once (its sockets hold nothing unread) the process
// holds as much with 30 MiB announced as with 1 KiB, besides the bytes that came: no more than
// them, also once some have come. The daemons stay silent until then, and the read time-out is
// long beside a crowd's headers on a busy machine: no caller's wait ends before that state, so
// each one counts. Then the daemons go, and every call fails in its body's read.
TEST_F(Avusc, AnnouncedBodiesCostOnlyWhatArrives)
{
    constexpr int kCallers = 64;
    // A generous bound for each state the test waits for; the work ends it, not the bound.
    constexpr auto kStateBound = std::chrono::minutes(5);
    std::atomic<int32_t> announced{0};
    std::atomic<bool> released{false};
    setEnv("AVU_SC_HOST", "127.0.0.1");
    setEnv("AVU_SC_PORT", scPort.c_str());
    setEnv("AVU_READ_TIMEOUT", "900");
    setEnv("AVU_CONNECT_TIMEOUT", "300");
    // A request after the release is answered by a header and the end of the connection.
    std::atomic<int32_t> came{0};
    auto announcing = [&](int code) {
        return std::vector<qzpeer::VemReply>{
            {qzpeer::vemAnnouncing(code, announced, came), released}};
    };
    sc.server().setHandler([&](const qzpeer::VemRequest &) { return announcing(9); });
    kd.setHandler([&](const qzpeer::VemRequest &r) { return announcing(r.hdr.code + 1); });
    struct Outcome {
        int rc = 0;
        int error = 0;
    };
    // A call on a handle of its own: its result and vemerrno.
    auto onHandle = [](const std::function<int(vemHandle *)> &call) {
        vemHandle *h = vem_open(nullptr);
        if (h == nullptr)
            return Outcome{-2, vemerrno};
        Outcome o{call(h), 0};
        o.error = vemerrno;
        vem_close(h);
        return o;
    };
    const int eventWaitMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(2 * kStateBound).count());
    struct Road {
        const char *name;
        std::function<Outcome(int)> call;
        int error;
        bool event; // the message comes unasked once every caller's handle is open
        qzpeer::FakeVemkd *daemon;
    };
    const Road roads[] = {
        {"controller reply",
         [](int) {
             avuscServiceList l{};
             int rc = avusc_queryservice(nullptr, &l);
             return Outcome{rc, avuscerrno};
         },
         AVUSCE_SOCKET, false, &sc.server()},
        {"kernel daemon reply",
         [&](int) {
             return onHandle([](vemHandle *h) {
                 vemParamEntry *entries = nullptr;
                 return vem_getparams(h, "AVU_SERVICE_CONTROLLER", &entries);
             });
         },
         VEME_SOCKET, false, &kd},
        {"kernel daemon event",
         [&](int) {
             return onHandle([eventWaitMs](vemHandle *h) {
                 vemEvent ev{};
                 return vem_waitevent(h, eventWaitMs) == 1 ? readVemEvent(h, &ev) : -3;
             });
         },
         VEME_SOCKET, true, &kd},
    };
    auto waitFor = [&](const std::function<bool()> &state) {
        const auto until = std::chrono::steady_clock::now() + kStateBound;
        while (!state() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return state();
    };
    // What is announced, and what of it comes: each round against the first.
    struct Round {
        int32_t announced;
        int32_t came;
    };
    // (A caller's buffer after the first piece of its body: twice the piece.)
    constexpr int32_t kPiece = 1 << 16;
    constexpr Round rounds[] = {{1 << 10, 0}, {30 << 20, 0}, {30 << 20, kPiece + 1}};
    constexpr int kRounds = sizeof rounds / sizeof rounds[0];
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        long long rss[kRounds] = {};
        long long heap[kRounds] = {};
        for (int round = 0; round < kRounds; round++) {
            SCOPED_TRACE(testing::Message() << "announced " << rounds[round].announced << ", came "
                                            << rounds[round].came);
            announced = rounds[round].announced;
            came = rounds[round].came;
            released = false;
            ASSERT_EQ(streamBodyReadsForTests_(), 0u);
            const int before = kd.connections();
            const int written = road.daemon->answersWritten();
            PeakMemory peak;
            std::vector<Outcome> out;
            std::thread crowd([&] { out = onThreads<Outcome>(kCallers, road.call); });
            if (road.event) {
                EXPECT_TRUE(waitFor([&] { return kd.connections() >= before + kCallers; }))
                    << kd.connections() - before << " of " << kCallers << " handles open";
                EXPECT_EQ(kd.sendToAll(qzpeer::vemAnnouncing(27, announced, came)), kCallers);
            }
            // Every caller waits for its body; where some of it came, every byte sent has been
            // taken, so each waits for the rest.
            Unread unread;
            const bool all = waitFor([&] {
                if (streamBodyReadsForTests_() != static_cast<unsigned>(kCallers))
                    return false;
                if (came == 0)
                    return true;
                if (!road.event && road.daemon->answersWritten() < written + kCallers)
                    return false;
                unread = unreadFrom(road.daemon->port());
                return unread.sockets >= kCallers && unread.bytes == 0;
            });
            peak.sample();
            EXPECT_TRUE(all) << streamBodyReadsForTests_() << " of " << kCallers
                             << " callers waited for their body at once; "
                             << road.daemon->answersWritten() - written << " answers written, "
                             << unread.bytes << " bytes unread on " << unread.sockets << " sockets";
            released = true;
            sc.server().dropConnections();
            kd.dropConnections();
            crowd.join();
            peak.stop();
            for (const Outcome &o : out) {
                EXPECT_EQ(o.rc, -1);
                EXPECT_EQ(o.error, road.error);
            }
            rss[round] = peak.rssGrowth();
            heap[round] = peak.heapGrowth();
        }
        for (int round = 1; round < kRounds; round++) {
            SCOPED_TRACE(testing::Message() << "announced " << rounds[round].announced << ", came "
                                            << rounds[round].came);
            // What the bytes that came may hold: in each caller, a buffer of twice the first
            // piece; in the daemons, a few copies of each message as it is made and sent.
            const long long held = rounds[round].came > 0 ? 4LL * kPiece * kCallers : 0;
            // 30 MiB a caller, had the header sized the buffers. Under wine the working set of
            // 64 threads on a loaded machine moves by more than the buffers grown here (15 MiB
            // seen).
#if defined(_WIN32)
            constexpr long long kSlack = 48 << 20;
#else
            constexpr long long kSlack = 8 << 20;
#endif
            EXPECT_LT(rss[round] - rss[0], kSlack + held)
                << "resident KiB: " << (rss[0] >> 10) << " then " << (rss[round] >> 10);
#if defined(_WIN32)
            // The committed memory holds 64 threads' stacks in both rounds and moves between
            // them by a few stacks (30 MiB seen); bodies sized by their headers would add
            // 1920 MiB.
            EXPECT_LT(heap[round] - heap[0], (96 << 20) + held)
                << "committed KiB: " << (heap[0] >> 10) << " then " << (heap[round] >> 10);
#else
            if (heap[round] >= 0) {
                EXPECT_LT(heap[round], (16 << 20) + held)
                    << "heap KiB: " << (heap[0] >> 10) << " then " << (heap[round] >> 10);
            }
#endif
        }
    }
}

// Large replies at a steady rate well above the floor arrive whole however long they take
// beyond the read time-out; a trickle below the floor still ends at the read time-out and the
// little its bytes earned. The read time-out is long beside a loaded machine's stalls of the
// sender, whose pace catches up after one, and the replies last more than twice as long.
TEST_F(Avusc, ALargeReplyAtASteadyRateArrivesWhole)
{
    setEnv("AVU_SC_HOST", "127.0.0.1");
    setEnv("AVU_SC_PORT", scPort.c_str());
    constexpr int kReadMs = 2000;
    setEnv("AVU_READ_TIMEOUT", "2");
    // About 5 MiB of services and of parameters, each at 1 MiB a second.
    const std::vector<qzpeer::ScService> fixture = qzpeer::FakeAvusc::fixture();
    std::vector<qzpeer::ScService> many;
    for (int i = 0; many.size() < 5000; i++)
        for (qzpeer::ScService s : fixture) {
            s.name += "_" + std::to_string(i);
            many.push_back(s);
        }
    // Both daemons hold their replies ready, so that the client's wait for a header covers
    // only the trip.
    sc.setServices(many);
    constexpr int kParams = 20000;
    const std::string filler(240, 'v');
    std::vector<std::string> texts;
    for (int i = 0; i < kParams; i++)
        texts.push_back("P" + std::to_string(i) + "=" + filler);
    std::vector<vemParamEntry> sent;
    for (std::string &t : texts)
        sent.push_back(vemParamEntry{nullptr, nullptr, &t[0]});
    const std::vector<char> params = qzpeer::vemMessage(
        50, 0,
        [&](XDR *x) {
            vemParamList l{kParams, sent.data()};
            vemHeader h{};
            return xdr_vemParamList(x, &l, &h);
        },
        VEM_PROTOCOL_VERSION, 8 << 20);
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        if (r.hdr.code != 49)
            return kd.defaultAnswer(r);
        return std::vector<qzpeer::VemReply>{{params}};
    });
    struct Road {
        const char *name;
        std::function<int()> call; // the count of what arrived, or -1
        std::function<void(int)> rate;
        int count;
    };
    const Road roads[] = {
        {"controller",
         [&] {
             avuscServiceList l{};
             if (avusc_queryservice(nullptr, &l) != 0)
                 return -1;
             int n = l.count;
             EXPECT_EQ(std::string(l.items[n - 1].def.name), many.back().name);
             avusc_freeservicelist(&l);
             return n;
         },
         [&](int r) { sc.server().setReplyRate(r); }, static_cast<int>(many.size())},
        {"kernel daemon",
         [&] {
             vemHandle *h = vem_open(nullptr);
             if (h == nullptr)
                 return -2;
             vemParamEntry *entries = nullptr;
             int n = vem_getparams(h, "", &entries);
             if (n == kParams) {
                 EXPECT_EQ(std::string(entries[n - 1].assignment), "P19999=" + filler);
             }
             freeParamEntries(&entries, n > 0 ? n : 0);
             vem_close(h);
             return n;
         },
         [&](int r) { kd.setReplyRate(r); }, kParams},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        road.rate(1 << 20);
        EXPECT_EQ(road.call(), road.count);
        // 1 KiB a second: the read time-out and about 16 ms per second it lasted.
        road.rate(1024);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(road.call(), -1);
        EXPECT_LT(msSince(t0), kReadMs + 3000);
        road.rate(0);
    }
}

// The controller's address as a crowd of callers needs it (a suite of the handle's family, so
// that it runs under the thread checker too).
class VemClientScAddress : public Avusc
{
};

// A variable set for a scope, then as it was.
class ScopedEnv
{
  public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *was = getenv(name);
        had_ = was != nullptr;
        was_ = had_ ? was : "";
        setEnv(name, value);
    }
    ~ScopedEnv() { setEnv(name_, had_ ? was_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    bool had_ = false;
    std::string was_;
};

// A listener at 127.0.0.N on the port whose queue is full, so that a connect to it is never
// answered: a master candidate that costs its whole connect time-out.
class UnansweredListener
{
  public:
    UnansweredListener(int n, unsigned short port)
    {
        sockStartup();
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(0x7f000000u + static_cast<unsigned>(n));
        addr_.sin_port = htons(port);
        auto *sa = reinterpret_cast<struct sockaddr *>(&addr_);
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        ok_ = s_ != QZ_INVALID_SOCKET && bind(s_, sa, sizeof addr_) == 0 && listen(s_, 0) == 0;
        // Connects nobody accepts fill the queue; they are left half-way.
        for (int i = 0; ok_ && i < 3; i++) {
            QZ_SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
            qzSockSetNonBlocking_(c, 1);
            qzSockConnect_(c, sa, sizeof addr_);
            fillers_.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~UnansweredListener()
    {
        for (QZ_SOCKET c : fillers_)
            qzSockClose_(c);
        if (s_ != QZ_INVALID_SOCKET)
            qzSockClose_(s_);
    }
    bool ok() const { return ok_; }

  private:
    struct sockaddr_in addr_ {
    };
    QZ_SOCKET s_ = QZ_INVALID_SOCKET;
    bool ok_ = false;
    std::vector<QZ_SOCKET> fillers_;
};

// A crowd of callers whose address look-up lasts longer than the controller's connect and read
// time-outs together, though each step of it keeps within the kernel-daemon client's own
// settings: one caller asks, and every other waits for that answer and gets the address the
// one ask received.
TEST_F(VemClientScAddress, EveryCallerGetsTheAddressOfTheOneSlowAsk)
{
    constexpr int kCallers = 16;
    // The parameter reply in three parts, each within a read time-out of 4 s, 7.5 s in all.
    auto inThreeParts = [this](const qzpeer::VemRequest &r) {
        std::vector<qzpeer::VemReply> whole = kd.defaultAnswer(r);
        if (r.hdr.code != 49 || whole.size() != 1)
            return whole;
        const std::vector<char> &m = whole[0].bytes;
        const size_t cuts[] = {0, 10, VEM_HEADER_SIZE + 10, m.size()};
        for (int i = 0; i < 3; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            kd.sendTo(r.conn, std::vector<char>(m.begin() + static_cast<long>(cuts[i]),
                                                m.begin() + static_cast<long>(cuts[i + 1])));
        }
        return std::vector<qzpeer::VemReply>{};
    };
    std::unique_ptr<UnansweredListener> unanswered[3];
    struct Row {
        const char *why;
        const char *connect;
        const char *read;
        const char *masters;
        int delayMs;
        bool inParts;
    };
    const Row rows[] = {
        // The controller reads in pieces; the kernel-daemon client waits its 60 s default,
        // past what the bound would be with a read time-out of 0.
        {"read time-out 0", "1", "0", "kdgood", 5000, false},
        // Wait, header and body each within 4 s, the reply within 7.5 s.
        {"reply past the read time-out", "1", "4", "kdgood", 0, true},
        // Each candidate that does not answer costs its own connect time-out.
        {"masters that do not answer first", "1", "2", "kdstall2 kdstall3 kdstall4 kdgood", 1000,
         false},
    };
    std::ofstream(dir / "hosts", std::ios::app)
        << "127.0.0.2 kdstall2\n127.0.0.3 kdstall3\n127.0.0.4 kdstall4\n";
    vemNsResetForTests_();
    std::string d = dir.string();
    vemNsCacheConfig c{};
    c.confDir = d.c_str();
    ns_initHostCacheLocked(&c);
    // A largest reply body of 64 KiB keeps the bounds close to the settings' time-outs.
    setEnv("AVU_KD_MAX_BODY", "65536");
    // No marker files of unreachable masters outside the test's folder.
    ScopedEnv temp("TEMP", d.c_str());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        setEnv("AVU_SC_HOST", nullptr);
        setEnv("AVU_SC_PORT", nullptr);
        setEnv("AVU_CONNECT_TIMEOUT", row.connect);
        setEnv("AVU_READ_TIMEOUT", row.read);
        setEnv("AVU_MASTER_LIST", row.masters);
        vem_libCleanup();
        for (int i = 0; i < 3; i++)
            unanswered[i].reset(strchr(row.masters, ' ') != nullptr
                                    ? new UnansweredListener(i + 2, kd.port())
                                    : nullptr);
        if (unanswered[0] != nullptr) {
            ASSERT_TRUE(unanswered[0]->ok() && unanswered[1]->ok() && unanswered[2]->ok());
        }
        const int delayMs = row.delayMs;
        kd.setBeforeAnswer(
            [delayMs] { std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); });
        if (row.inParts)
            kd.setHandler(inThreeParts);
        else
            kd.setHandler([this](const qzpeer::VemRequest &r) { return kd.defaultAnswer(r); });
        const int asked = lookups();
        std::vector<std::string> got = onThreads<std::string>(kCallers, [](int) {
            avuscAddress a;
            return scGetAddress(false, &a) ? a.host + ":" + std::to_string(a.port)
                                           : "error " + std::to_string(avuscerrno);
        });
        for (const std::string &g : got)
            EXPECT_EQ(g, "schost:" + scPort);
        EXPECT_EQ(lookups(), asked + 1);
    }
    kd.setBeforeAnswer({});
}

// Sets the kernel-daemon client's time-outs and a largest reply body of 64 KiB, so that the
// bound is close to what a silent daemon costs; the bound of an ask with these settings.
long long askBoundWith(const char *connect, const char *read)
{
    setEnv("AVU_CONNECT_TIMEOUT", connect);
    setEnv("AVU_READ_TIMEOUT", read);
    setEnv("AVU_KD_MAX_BODY", "65536");
    vemConnParams *kdConf = readKdConf(nullptr);
    EXPECT_NE(kdConf, nullptr);
    const long long bound = kdConf != nullptr ? lookUpBoundMs(kdConf, 65536) : 0;
    freeConnParams(kdConf);
    return bound;
}

// Many HA calls at once whose address look-up meets a kernel daemon that accepts and never
// answers: one caller asks and the others take its failure, so that every call ends with the
// one ask, within the bound its settings give, however many callers there are. The failure is
// not kept: a later call asks again.
TEST_F(VemClientScAddress, ACrowdEndsWithTheOneAskAgainstASilentDaemon)
{
    constexpr int kCallers = 32;
    const long long bound = askBoundWith("2", "2");
    // Two candidates' connects, a request's four read time-outs and a second for its body.
    EXPECT_EQ(bound, 2 * 2000 + 4 * 2000 + 1000 + 1000);
    kd.setFault(qzpeer::FakeVemkd::Silent);
    struct Outcome {
        int rc = 0;
        int error = 0;
        long long ms = 0;
    };
    std::vector<Outcome> out = onThreads<Outcome>(kCallers, [](int) {
        auto t0 = std::chrono::steady_clock::now();
        avuscServiceList l{};
        int rc = avusc_queryservice(nullptr, &l);
        return Outcome{rc, avuscerrno, msSince(t0)};
    });
    for (const Outcome &o : out) {
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.error, AVUSCE_NO_RESPONSE);
        // The one ask's wait for its reply (2 s), not one per caller, and within the bound.
        EXPECT_LT(o.ms, 2000 + 4000);
        EXPECT_LE(o.ms, bound);
    }
    EXPECT_EQ(lookups(), 1);

    kd.setFault(qzpeer::FakeVemkd::None);
    avuscServiceList l{};
    ASSERT_EQ(avusc_queryservice(nullptr, &l), 0) << avuscerrno;
    avusc_freeservicelist(&l);
    EXPECT_EQ(lookups(), 2);
}

// The asker's name look-up of the master, which no setting bounds, held until the test lets it
// go.
struct HeldResolver {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};
HeldResolver *heldResolver = nullptr;

int resolveWhenReleased(const char *, struct addrinfo **list)
{
    {
        std::unique_lock<std::mutex> hold(heldResolver->lock);
        heldResolver->entered = true;
        heldResolver->changed.notify_all();
        heldResolver->changed.wait_for(hold, std::chrono::seconds(120),
                                       [] { return heldResolver->released; });
    }
    struct addrinfo hints {
    };
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo("127.0.0.1", nullptr, &hints, list);
}

// A caller that comes while another asks waits for that answer, asking nothing itself, as long
// as the ask may last by its settings and never less than its own bound from its arrival. Here
// the ask outlasts its bound in a name look-up, which no setting bounds: callers that came
// before its due time end at their bound, callers that came after it end at their own arrival
// plus their bound, or with the ask's answer when that comes first. None fails at once, and no
// bound grows with the number of callers. The ask still ends, and its answer serves them all.
TEST_F(VemClientScAddress, WaitersBeforeAndAfterTheAsksDueTimeEachGetTheirBound)
{
    constexpr int kCallers = 8;
    HeldResolver held;
    heldResolver = &held;
    vemNsSetResolverFns_(
        resolveWhenReleased, [](struct addrinfo *l) { freeaddrinfo(l); }, nullptr);
    auto release = [&] {
        std::lock_guard<std::mutex> hold(held.lock);
        held.released = true;
        held.changed.notify_all();
    };
    std::thread asker;
    std::thread answeredLate;
    // However the test ends, the asker is let go and joined, and the system's resolver is back.
    struct Restore {
        std::function<void()> release;
        std::thread &asker;
        std::thread &answeredLate;
        ~Restore()
        {
            release();
            for (std::thread *t : {&asker, &answeredLate})
                if (t->joinable())
                    t->join();
            vemNsSetResolverFns_(nullptr, nullptr, nullptr);
            heldResolver = nullptr;
        }
    } restore{release, asker, answeredLate};
    setEnv("AVU_MASTER_LIST", "kdheld");
    const long long bound = askBoundWith("1", "1");
    std::atomic<bool> askerOk{false};
    asker = std::thread([&] {
        avuscAddress a;
        askerOk = scGetAddress(true, &a) && a.host == "schost";
    });
    {
        std::unique_lock<std::mutex> hold(held.lock);
        ASSERT_TRUE(
            held.changed.wait_for(hold, std::chrono::seconds(60), [&] { return held.entered; }));
    }
    struct Waited {
        bool ok = false;
        int error = 0;
        std::string host;
        long long ms = 0; // from the caller's own arrival
    };
    std::atomic<int> returned{0};
    auto crowd = [&] {
        return onThreads<Waited>(kCallers, [&](int) {
            const auto arrived = std::chrono::steady_clock::now();
            avuscAddress a;
            Waited w;
            w.ok = scGetAddress(true, &a);
            w.ms = msSince(arrived);
            w.error = w.ok ? 0 : avuscerrno;
            w.host = a.host;
            returned++;
            return w;
        });
    };
    auto endAtTheirBound = [&](const std::vector<Waited> &crowdWaited) {
        for (const Waited &w : crowdWaited) {
            EXPECT_FALSE(w.ok);
            EXPECT_EQ(w.error, AVUSCE_TIMEOUT);
            EXPECT_GE(w.ms, bound - 100);
            EXPECT_LT(w.ms, bound + 3000);
        }
    };
    {
        SCOPED_TRACE("before the ask's due time");
        endAtTheirBound(crowd());
    }
    {
        // The early ones ended after the ask's due time; the ask is still held.
        SCOPED_TRACE("after the ask's due time");
        endAtTheirBound(crowd());
    }
    EXPECT_EQ(lookups(), 0);
    // Late as well, and the ask's answer comes before their bound: they take it.
    returned = 0;
    std::vector<Waited> answered;
    answeredLate = std::thread([&] { answered = crowd(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scAddressWaitersForTests_() < kCallers && returned == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(scAddressWaitersForTests_(), static_cast<unsigned>(kCallers));
    release();
    answeredLate.join();
    asker.join();
    EXPECT_TRUE(askerOk);
    ASSERT_EQ(answered.size(), static_cast<size_t>(kCallers));
    for (const Waited &w : answered) {
        EXPECT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.host, "schost");
        EXPECT_LT(w.ms, bound);
    }
    EXPECT_EQ(lookups(), 1);
    EXPECT_STREQ(getenv("AVU_SC_HOST"), "schost");
}

} // namespace
