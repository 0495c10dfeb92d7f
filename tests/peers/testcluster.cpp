// qzm-testcluster: the fake cluster daemons on loopback for tests and demos beyond one test
// program. Prints one line per daemon, "<name> <address> <port>", then "ready", and serves
// until standard input ends or it is told to stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/peers/fakebatchd.h"
#include "tests/peers/fakejobs.h"
#include "tests/peers/fakelim.h"
#include "tests/peers/fakelim_query.h"
#include "tests/peers/fakembd_info.h"
#include "tests/peers/testcluster.h"

namespace
{

void usage()
{
    fprintf(stderr, "usage: qzm-testcluster [--host 127.0.0.x] [--lim-port port] "
                    "[--lim-data fixture] [--lim-query fixture] [--mbd-data fixture] "
                    "[--mbd-jobs fixture]\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1";
    unsigned long limPort = 0;
    std::string limData;
    std::string limQuery;
    std::string mbdData;
    std::string mbdJobs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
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
    if (!mbdJobs.empty() && !jobs.load(mbdJobs)) {
        fprintf(stderr, "qzm-testcluster: cannot read %s\n", mbdJobs.c_str());
        return 1;
    }
    // The batch daemons on ports of their own beside the LIM.
    qzpeer::FakeMbd mbd;
    qzpeer::InfoMbd info(mbd.main());
    if (!mbdData.empty() && !info.load(mbdData)) {
        fprintf(stderr, "qzm-testcluster: cannot read %s\n", mbdData.c_str());
        return 1;
    }
    if (!mbdJobs.empty())
        qzpeer::serveJobStream(mbd.query(), jobs, qzpeer::JobForm::Full);
    qzpeer::FakeBatchd jobBroker("jobbroker");
    qzpeer::FakeBatchd sbd("sbatchd");
    if (!mbd.start(host) || !jobBroker.start(host) || !sbd.start(host)) {
        fprintf(stderr, "qzm-testcluster: cannot serve the batch daemons on %s\n", host.c_str());
        return 1;
    }
    printf("mbd %s %u\nmbdquery %s %u\njobbroker %s %u\nsbd %s %u\n", host.c_str(),
           static_cast<unsigned>(mbd.main().port()), host.c_str(),
           static_cast<unsigned>(mbd.query().port()), host.c_str(),
           static_cast<unsigned>(jobBroker.port()), host.c_str(),
           static_cast<unsigned>(sbd.port()));
    printf("lim %s %u\nready\n", lim.host().c_str(), static_cast<unsigned>(lim.port()));
    fflush(stdout);
    qzpeer::waitForStop();
    sbd.stop();
    jobBroker.stop();
    mbd.stop();
    lim.stop();
    return 0;
}
