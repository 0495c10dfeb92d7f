// qzm-testcluster: the fake cluster daemons on loopback for tests and demos beyond one test
// program. Prints one line per daemon, "<name> <address> <port>", then, when asked for a
// configuration, "envdir <directory>" of the qzm.conf that points at them, then "ready", and
// serves until standard input ends or it is told to stop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "tests/peers/fakeavusc.h"
#include "tests/peers/fakevemkd.h"
#include "tests/peers/fakebatchd.h"
#include "tests/peers/fakejobs.h"
#include "tests/peers/fakejobs_select.h"
#include "tests/peers/fakelim.h"
#include "tests/peers/fakelim_query.h"
#include "tests/peers/fakembd_info.h"
#include "tests/peers/testcluster.h"

namespace
{

// Turns the command line into a set of running fake daemons and reports where they listen. main
// loads each fixture into its object before the matching server starts, then starts the LIM, the
// batch daemons, the kernel daemon and its service controller in that order. Ports are read back
// from the servers once they run, so the printed lines and the configuration come after the
// starts. Errors and usage go to stderr, which leaves stdout to the lines a calling program
// parses. The exit code is 2 for a bad command line, 1 for a failed load, start or write, and 0
// after a normal stop.
void usage()
{
    fprintf(stderr, "usage: qzm-testcluster [--host 127.0.0.x] [--lim-port port] "
                    "[--lim-data fixture] [--lim-query fixture] [--mbd-data fixture] "
                    "[--mbd-jobs fixture] [--write-conf | --envdir directory]\n");
}

namespace fs = std::filesystem;

// A new directory of our own under the system's temporary directory, or an empty path.
fs::path newConfDir()
{
    // The error_code overloads report failure through ec instead of throwing, so the caller sees
    // an empty path.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    // Clock and random_device are mixed into the seed so that clusters started at the same moment
    // are unlikely to walk through the same names.
    std::mt19937_64 random(static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    // The bound matters when the temporary directory cannot be written: each attempt then fails,
    // and the loop ends with an empty path instead of spinning.
    for (int tries = 0; tries < 100; tries++) {
        fs::path dir = base / ("qzm-testcluster-" + std::to_string(random() % 1000000000));
        // create_directory returns false for a directory that already exists, so a name in use
        // just leads to the next try. A returned path was therefore created by this call, which is
        // what lets main delete it at exit.
        if (fs::create_directory(dir, ec))
            return dir;
    }
    return {};
}

// The qzm.conf of a client of these daemons; its directories are dir itself.
bool writeConf(const fs::path &dir, const std::string &host, unsigned limPort, unsigned mbdPort,
               unsigned queryPort)
{
    std::error_code ec;
    // The result is not looked at here: if the directory is not there, opening the file below
    // fails and the final stream test reports it.
    fs::create_directories(dir, ec);
    // An existing qzm.conf is replaced, and binary mode keeps plain "\n" line ends on Windows too.
    std::ofstream out(dir / "qzm.conf", std::ios::binary | std::ios::trunc);
    const std::string d = dir.string();
    out << "QZM_CONFDIR=" << d << "\nQZM_SERVERDIR=" << d << "\nQZB_SHAREDIR=" << d
        << "\nQZB_CMD_LOGDIR=" << d << "\nQZM_ENABLE_AVU=n\nQZM_LIM_PORT=" << limPort
        << "\nQZM_SERVER_HOSTS=" << host << "\nQZM_API_CONNTIMEOUT=2\nQZM_API_RECVTIMEOUT=2"
        << "\nQZB_MBD_PORT=" << mbdPort << "\nQZB_QUERY_PORT=" << queryPort << "\n";
    // Closing first flushes the buffer, so a write that fails only at that point still turns the
    // returned stream state to false.
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1";
    // Wider than a port on purpose, so that the range check below sees the number as typed: 70000
    // cast straight to unsigned short would become 4464.
    unsigned long limPort = 0;
    std::string limData;
    std::string limQuery;
    std::string mbdData;
    std::string mbdJobs;
    bool wantConf = false;
    fs::path confDir;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Null for the last argument, so an option that lacks its value matches no branch and ends
        // in the usage message.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--write-conf") {
            wantConf = true;
            // This flag has no value, so it must skip the i++ at the end of the loop body, which
            // would swallow the next option.
            continue;
        }
        if (arg == "--host" && next != nullptr) {
            host = next;
        } else if (arg == "--lim-port" && next != nullptr) {
            limPort = strtoul(next, nullptr, 10);
        } else if (arg == "--lim-data" && next != nullptr) {
            limData = next;
        } else if (arg == "--lim-query" && next != nullptr) {
            limQuery = next;
        } else if (arg == "--mbd-data" && next != nullptr) {
            mbdData = next;
        } else if (arg == "--mbd-jobs" && next != nullptr) {
            mbdJobs = next;
        } else if (arg == "--envdir" && next != nullptr) {
            // A named directory implies writing the configuration. It also wins over --write-conf
            // in either order, because a non-empty confDir keeps newConfDir() from being called.
            wantConf = true;
            confDir = next;
        } else {
            usage();
            return 2;
        }
        i++;
    }
    if (limPort > 65535) {
        usage();
        return 2;
    }

    // Both LIM fixtures are loaded before lim.start(), so no client can connect while they are
    // still being read.
    qzpeer::FakeLim lim;
    if (!limData.empty() && !lim.loadFixture(limData)) {
        fprintf(stderr, "qzm-testcluster: cannot read %s\n", limData.c_str());
        return 1;
    }
    qzpeer::QueryLim queries(lim);
    if (!limQuery.empty() && !queries.load(limQuery)) {
        fprintf(stderr, "qzm-testcluster: cannot read %s\n", limQuery.c_str());
        return 1;
    }
    if (!lim.start(host, static_cast<unsigned short>(limPort))) {
        fprintf(stderr, "qzm-testcluster: cannot serve the LIM on %s port %lu\n", host.c_str(),
                limPort);
        return 1;
    }
    qzpeer::JobStreamData jobs;
    // Read before any batch daemon starts; the data is handed over further down, once mbd exists.
    if (!mbdJobs.empty() && !jobs.load(mbdJobs)) {
        fprintf(stderr, "qzm-testcluster: cannot read %s\n", mbdJobs.c_str());
        return 1;
    }
    // The batch daemons on ports of their own beside the LIM.
    qzpeer::FakeMbd mbd;
    // Built on the main server of mbd, and loaded while mbd is not yet started.
    qzpeer::InfoMbd info(mbd.main());
    if (!mbdData.empty() && !info.load(mbdData)) {
        fprintf(stderr, "qzm-testcluster: cannot read %s\n", mbdData.c_str());
        return 1;
    }
    // Without a jobs fixture the query server is left as FakeMbd set it up. The data is moved, so
    // jobs must not be used after this.
    if (!mbdJobs.empty())
        qzpeer::serveJobQueries(mbd.query(), std::move(jobs));
    qzpeer::FakeBatchd jobBroker("jobbroker");
    qzpeer::FakeBatchd sbd("sbatchd");
    // Starts run left to right and stop at the first failure. No port is passed, so the numbers
    // have to be read back with port() afterwards.
    if (!mbd.start(host) || !jobBroker.start(host) || !sbd.start(host)) {
        fprintf(stderr, "qzm-testcluster: cannot serve the batch daemons on %s\n", host.c_str());
        return 1;
    }
    // The orchestrator's kernel daemon, on loopback.
    qzpeer::FakeVemkd vemkd;
    if (!vemkd.start()) {
        fprintf(stderr, "qzm-testcluster: cannot serve the kernel daemon\n");
        return 1;
    }
    // The address is fixed because start() takes no host here: --host does not apply to the kernel
    // daemon or the service controller.
    printf("vemkd 127.0.0.1 %u\n", static_cast<unsigned>(vemkd.port()));
    // Its service controller, which the kernel daemon names.
    qzpeer::FakeAvusc avusc;
    if (!avusc.start()) {
        fprintf(stderr, "qzm-testcluster: cannot serve the service controller\n");
        return 1;
    }
    // Possible only now, since the controller's port is known once it has started. The kernel
    // daemon is already serving by then, so clients should wait for "ready".
    vemkd.setServiceController("127.0.0.1:" + std::to_string(avusc.port()));
    printf("avusc 127.0.0.1 %u\n", static_cast<unsigned>(avusc.port()));
    printf("mbd %s %u\nmbdquery %s %u\njobbroker %s %u\nsbd %s %u\n", host.c_str(),
           static_cast<unsigned>(mbd.main().port()), host.c_str(),
           static_cast<unsigned>(mbd.query().port()), host.c_str(),
           static_cast<unsigned>(jobBroker.port()), host.c_str(),
           static_cast<unsigned>(sbd.port()));
    printf("lim %s %u\n", lim.host().c_str(), static_cast<unsigned>(lim.port()));
    // A directory we made ourselves goes with us.
    const bool ownConfDir = wantConf && confDir.empty();
    if (ownConfDir)
        confDir = newConfDir();
    // Captures by reference and is used on both the failure path and the normal exit. The
    // ownConfDir test keeps a directory given with --envdir from being deleted.
    const auto dropOwnConfDir = [&] {
        std::error_code ec;
        if (ownConfDir && !confDir.empty())
            fs::remove_all(confDir, ec);
    };
    // An empty confDir at this point means newConfDir() found no directory. The ports passed on
    // are those the servers really got, so a --lim-port of 0 is not what lands in the file.
    if (wantConf && (confDir.empty() || !writeConf(confDir, host, lim.port(), mbd.main().port(),
                                                   mbd.query().port()))) {
        fprintf(stderr, "qzm-testcluster: cannot write qzm.conf into %s\n",
                confDir.empty() ? "a temporary directory" : confDir.string().c_str());
        dropOwnConfDir();
        return 1;
    }
    if (wantConf)
        printf("envdir %s\n", confDir.string().c_str());
    printf("ready\n");
    // Output to a pipe is buffered in full, so without the flush a parent waiting for "ready"
    // would see nothing while waitForStop() blocks.
    fflush(stdout);
    qzpeer::waitForStop();
    dropOwnConfDir();
    // The daemons stop in the reverse of their starting order.
    avusc.stop();
    vemkd.stop();
    sbd.stop();
    jobBroker.stop();
    mbd.stop();
    lim.stop();
    return 0;
}
