// Native methods of the JUnit tests' HaCluster class: a fake kernel daemon and a fake service
// controller inside the JVM, the configuration that points the library at them (avu.conf, a
// qzm.sudoers with the administrator's settings), and faults on command: a daemon that is
// down, silent after accepting, or slow until the test lets it answer. Built only into a test
// copy of the library.
#include <jni.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ext/extprog_seam.h"
#include "base/port/sockcompat.h"
#include "bridge/hacommand.h"
#include "bridge/haapps.h"
#include "bridge/hadefs.h"
#include "orch/client/vemrec.h"
#include "tests/peers/fakeavusc.h"
#include "tests/peers/fakevemkd.h"

#define PROBE(type, name) JNIEXPORT type JNICALL Java_com_kelvatro_bridgetest_HaCluster_##name

namespace fs = std::filesystem;

namespace
{

// The test's key, which the Java side encrypts with, and the administrator's settings.
constexpr const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
constexpr const char kAdmin[] = "Admin";
constexpr const char kDefaultPassword[] = "Default-Pw";

// True when root alone can change dir and every directory above it.
bool rootChain(fs::path dir)
{
    for (;; dir = dir.parent_path()) {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0)
            return false;
        if (dir == dir.root_path())
            return true;
    }
}

// qzm.sudoers is read only where root alone can change it, up to /: beside this library when
// its directories allow it, else under the home directory. Elsewhere (a clone under /tmp, a
// user other than root) the library refuses the file and the tests say so.
fs::path secureDir()
{
    std::vector<fs::path> bases;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&rootChain), &info) != 0 && info.dli_fname != nullptr)
        bases.push_back(fs::absolute(info.dli_fname).parent_path());
    if (const char *home = getenv("HOME"))
        bases.push_back(home);
    for (const fs::path &base : bases) {
        std::string templ = (base / "qzm-ha-secureXXXXXX").string();
        if (rootChain(base) && mkdtemp(templ.data()) != nullptr && chmod(templ.c_str(), 0755) == 0)
            return templ;
    }
    return fs::temp_directory_path() / ("qzm-ha-secure-" + std::to_string(getpid()));
}

// The avush stub is built by whoever runs the tests, wherever the clone is: the owner test takes
// it as the administrators' own (and only it).
std::string avushStubDir;
int acceptTheAvushStub(const char *path)
{
    const std::string p = path != nullptr ? path : "";
    return !avushStubDir.empty() && p.rfind(avushStubDir + "/", 0) == 0 ? 0 : -1;
}

// Holds every answer while closed; opened by the test or when the cluster stops.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    void wait()
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [this] { return open; });
    }
    void set(bool o)
    {
        {
            std::lock_guard<std::mutex> hold(m);
            open = o;
        }
        cv.notify_all();
    }
};

struct Cluster {
    qzpeer::FakeVemkd vemkd;
    qzpeer::FakeAvusc avusc;
    Gate gate;
    std::mutex m;
    std::vector<std::string> hostControls;
    fs::path dir;
    fs::path secure; // qzm.sudoers, where root alone can change it
    int deadPort = 0;
    int kdPort = 0;      // where avu.conf sends the client: the daemon's or the dead port
    int readTimeout = 2; // seconds, kept across faults
};

std::unique_ptr<Cluster> cluster;

std::string text(JNIEnv *env, jstring s)
{
    if (s == nullptr)
        return "";
    const char *c = env->GetStringUTFChars(s, nullptr);
    std::string out = c != nullptr ? c : "";
    env->ReleaseStringUTFChars(s, c);
    return out;
}

// A port nothing listens on: bound, then closed.
int deadPort()
{
    QZ_SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    qzSockClose_(s);
    return port;
}

void writeAvuConf(int kdPort, int readTimeout)
{
    std::ofstream(cluster->dir / "avu.conf")
        << "AVU_MASTER_LIST=127.0.0.1\nAVU_KD_PORT=" << kdPort
        << "\nAVU_CONNECT_TIMEOUT=2\nAVU_READ_TIMEOUT=" << readTimeout << "\n";
}

void setServiceController(int port)
{
    const std::string p = std::to_string(port);
    cluster->vemkd.setServiceController("127.0.0.1:" + p);
    setenv("AVU_SC_HOST", "127.0.0.1", 1);
    setenv("AVU_SC_PORT", p.c_str(), 1);
}

} // namespace

extern "C" {

// Starts the daemons and points the library at them; the configuration directory.
PROBE(jstring, start)(JNIEnv *env, jclass, jstring avushDir)
{
    cluster = std::make_unique<Cluster>();
    Cluster &c = *cluster;
    c.vemkd.setHandler([](const qzpeer::VemRequest &req) {
        if (req.hdr.code == 43) {
            std::vector<char> body = req.body;
            XDR x;
            xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
            vemHostCtl ctl{};
            vemHeader h = req.hdr;
            if (xdr_vemHostCtl(&x, &ctl, &h)) {
                std::lock_guard<std::mutex> hold(cluster->m);
                cluster->hostControls.push_back(std::string(ctl.action ? ctl.action : "") + " " +
                                                (ctl.host ? ctl.host : "") + " " +
                                                std::to_string(ctl.option));
            }
            XDR_DESTROY(&x);
            xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_FREE);
            xdr_vemHostCtl(&x, &ctl, &h);
            XDR_DESTROY(&x);
        }
        return cluster->vemkd.defaultAnswer(req);
    });
    if (!c.vemkd.start() || !c.avusc.start())
        return nullptr;
    c.dir = fs::temp_directory_path() / ("qzm-ha-" + std::to_string(c.vemkd.port()));
    c.secure = secureDir();
    fs::create_directories(c.dir);
    fs::create_directories(c.secure);
    c.kdPort = c.vemkd.port();
    writeAvuConf(c.kdPort, c.readTimeout);
    {
        std::ofstream(c.secure / "qzm.sudoers")
            << "QZM_AVU_ADMIN_USER=" << kAdmin << "\nQZM_AVU_ADMIN_PASSWD=" << kDefaultPassword
            << "\nQZM_AVU_PASSWD_KEY=" << kKeyHex << "\n";
    }
    fs::permissions(c.secure / "qzm.sudoers", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    setServiceController(c.avusc.port());
    setenv("AVU_CONFDIR", c.dir.string().c_str(), 1);
    setenv("QZM_SECUREDIR", c.secure.string().c_str(), 1);
    avushStubDir = text(env, avushDir);
    extprogSetFileCheck_(acceptTheAvushStub);
    setenv("AVU_BINDIR", avushStubDir.c_str(), 1);
    setenv("AVUSH_STUB_LOG", (c.dir / "avush.log").string().c_str(), 1);
    c.deadPort = deadPort();
    // Waits shortened so that the tests end soon; the bounds themselves stay.
    haSetMigrateBounds_(5, 5);
    haSetRemovalRounds_(3);
    return env->NewStringUTF(c.dir.string().c_str());
}

PROBE(void, stop)(JNIEnv *, jclass)
{
    if (!cluster)
        return;
    cluster->gate.set(true);
    cluster->avusc.stop();
    cluster->vemkd.stop();
    std::error_code ec;
    fs::remove_all(cluster->dir, ec);
    fs::remove_all(cluster->secure, ec);
    cluster.reset();
}

// daemon "vemkd" or "avusc"; kind "none", "down", "silent" or "slow" (answers once released).
PROBE(void, fault)(JNIEnv *env, jclass, jstring daemon, jstring kind)
{
    Cluster &c = *cluster;
    const std::string d = text(env, daemon);
    const std::string k = text(env, kind);
    qzpeer::FakeVemkd &server = d == "vemkd" ? c.vemkd : c.avusc.server();
    server.setFault(k == "silent" ? qzpeer::FakeVemkd::Silent : qzpeer::FakeVemkd::None);
    if (k == "slow") {
        c.gate.set(false);
        server.setBeforeAnswer([] { cluster->gate.wait(); });
    } else {
        server.setBeforeAnswer({});
        c.gate.set(true);
    }
    if (d == "vemkd") {
        c.kdPort = k == "down" ? c.deadPort : c.vemkd.port();
        writeAvuConf(c.kdPort, c.readTimeout);
        // The controller's address must then be asked of the kernel daemon.
        if (k == "none") {
            setServiceController(c.avusc.port());
        } else {
            unsetenv("AVU_SC_HOST");
            unsetenv("AVU_SC_PORT");
        }
    } else
        setServiceController(k == "down" ? c.deadPort : c.avusc.port());
}

PROBE(void, release)(JNIEnv *, jclass)
{
    cluster->gate.set(true);
}

// The read time-out of avu.conf, in seconds.
PROBE(void, readTimeout)(JNIEnv *, jclass, jint seconds)
{
    cluster->readTimeout = seconds;
    writeAvuConf(cluster->kdPort, seconds);
}

// "name:state:instances" of every service, blank-separated.
PROBE(jstring, services)(JNIEnv *env, jclass)
{
    std::string out;
    for (const qzpeer::ScService &s : cluster->avusc.services())
        out += (out.empty() ? "" : " ") + s.name + ":" + std::to_string(s.state) + ":" +
               std::to_string(s.instances.size());
    return env->NewStringUTF(out.c_str());
}

PROBE(jstring, hostControls)(JNIEnv *env, jclass)
{
    std::lock_guard<std::mutex> hold(cluster->m);
    std::string out;
    for (const std::string &h : cluster->hostControls)
        out += (out.empty() ? "" : ";") + h;
    cluster->hostControls.clear();
    return env->NewStringUTF(out.c_str());
}

PROBE(jstring, lastRestart)(JNIEnv *env, jclass)
{
    qzpeer::ScRestart r = cluster->avusc.lastRestart();
    return env->NewStringUTF((std::to_string(r.mode) + ":" + r.serviceName).c_str());
}

PROBE(void, failNext)(JNIEnv *, jclass, jint code, jint error)
{
    cluster->avusc.failNext(code, error);
}

PROBE(jint, requests)(JNIEnv *, jclass, jint code)
{
    return cluster->avusc.count(code);
}

// fixture 0: the controller's own; 1: the failover pair under names beyond ASCII (UTF-8).
PROBE(void, fixture)(JNIEnv *, jclass, jint which)
{
    std::vector<qzpeer::ScService> all = qzpeer::FakeAvusc::fixture();
    if (which == 1) {
        qzpeer::ScService &s = all[0];
        s.name = "HRZ-\xc3\x84rger";
        s.executionUser = "j\xc3\xb6rg";
        s.requirement = "select('h\xc3\xb6sta' || 'b') order('b')";
        s.instances = {{1, "55", "h\xc3\xb6sta"}};
    }
    cluster->avusc.setServices(all);
}

} // extern "C"
