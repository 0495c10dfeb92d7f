// Shared set-up of the job-information query tests: the fake LIM answering from the query
// fixture (master "hosta", clusters "qzcluster" and "remote"), host names from a fake resolver,
// the fake master batch daemon streaming the job fixture, a fresh road and stream per test,
// and helpers that decode what the daemon saw and count the library's open channels.
#ifndef QZ_TESTS_BATCH_API_JOBQUERY_TESTUTIL_H
#define QZ_TESTS_BATCH_API_JOBQUERY_TESTUTIL_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/net/channel.h"
#include "base/wire/framing.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "tests/base/lim/lim_testutil.h"
#include "base/lim/limquery.h"
#include "base/net/sockaddr.h"
#include "base/port/port_identity.h"
#include "batch/api/callmaster.h"
#include "batch/api/jobquery.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/roadauth.h"
#include "tests/peers/fakejobs.h"
#include "tests/peers/fakelim_query.h"

namespace jobqtest
{

// name as asked -> official name; every name lives on 127.0.0.1.
inline std::map<std::string, std::string> &resolvable()
{
    static std::map<std::string, std::string> names;
    return names;
}

inline int fakeByName(const char *name, struct addrinfo **list)
{
    auto it = resolvable().find(name);
    if (it == resolvable().end())
        return 11001;
    auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
    struct sockaddr_in in {
    };
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(0x7f000001);
    node->ai_family = AF_INET;
    node->ai_socktype = SOCK_STREAM;
    node->ai_addrlen = sizeof in;
    node->ai_addr = static_cast<struct sockaddr *>(malloc(sizeof in));
    memcpy(node->ai_addr, &in, sizeof in);
    node->ai_canonname = strdup(it->second.c_str());
    *list = node;
    return 0;
}

inline int fakeByAddr(const struct sockaddr *, int, char *host, size_t size, char *, size_t, int)
{
    snprintf(host, size, "%s", "hosta");
    return 0;
}

// Channels of the library's table connected to one of the ports (the LIM client keeps
// channels of its own).
inline int openChannels(const std::vector<unsigned short> &ports)
{
    int n = 0;
    for (int i = 0; i < chanHighWater_(); i++) {
        chanEntry *e = chanEntry_(i);
        if (e == nullptr || e->handle == QZ_INVALID_SOCKET)
            continue;
        struct sockaddr_storage peer {
        };
        socklen_t len = sizeof peer;
        if (getpeername(e->handle, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0)
            continue;
        int port = sockaddr_getPort(reinterpret_cast<struct sockaddr *>(&peer));
        for (unsigned short p : ports)
            n += port >= 0 && ntohs(static_cast<uint16_t>(port)) == p ? 1 : 0;
    }
    return n;
}

// A request body as the daemon decodes it.
struct SeenRequest {
    bool ok = false;
    int options = 0;
    int number = 0;
    int index = 0;
    std::string user, queue, hostList, jobName, app, description;
};

// A body a daemon saw, decoded whole by codec at the request's version into rec.
template <class T>
bool decodeSeen(const qzpeer::BatchSeen &seen, int (*codec)(XDR *, T *, QZMHeader *), T *rec)
{
    std::vector<char> body = seen.body;
    XDR xs;
    xdrmem_create(&xs, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(seen.version);
    return codec(&xs, rec, &hdr) != 0 && XDR_GETPOS(&xs) == body.size();
}

inline SeenRequest decodeJobInfoReq(const qzpeer::BatchSeen &seen)
{
    SeenRequest out;
    jobInfoReq req{};
    out.ok = decodeSeen(seen, xdr_jobInfoReq, &req);
    if (out.ok) {
        out.options = req.options;
        splitJobId64(req.jobId, &out.number, &out.index);
        out.user = req.userName;
        out.queue = req.queue;
        out.hostList = req.hostList;
        out.jobName = req.jobName;
        out.app = req.app;
        out.description = req.jobDescription != nullptr ? req.jobDescription : "";
    }
    xdr_freeRecord(xdrCodecOf<xdr_jobInfoReq>, &req, nullptr);
    return out;
}

// The last request of a code a daemon saw.
inline const qzpeer::BatchSeen *lastSeen(const std::vector<qzpeer::BatchSeen> &seen, int code)
{
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if (it->opCode == code)
            return &*it;
    return nullptr;
}

class JobQueryTest : public limtest::LimTest
{
  protected:
    void SetUp() override
    {
        ns_resetForTests_();
        resolvable() = {
            {"hosta", "hosta"},         {"hostb", "hostb"},        {"hostc", "hostc"},
            {"rhost", "rhost"},         {"a1", "hosta"},           {"node1", "node1.example"},
            {"node2", "node2.example"}, {"node3", "node3.example"}};
        ns_setResolverFns_(fakeByName, freeAddrList, fakeByAddr);
        limtest::LimTest::SetUp();
        limQueryReset_();
        limtest::setEnv("VIRTUAL_HOSTNAME", "hosta");
        ASSERT_TRUE(useFakes(1));
        fakes[0].set("master", "hosta");
        queries = std::make_unique<qzpeer::QueryLim>(fakes[0]);
        ASSERT_TRUE(queries->load(limtest::dataDir() + "/lim/query.lim"));
        // The second cluster answers too, its master on this machine.
        queries->edit([](qzpeer::LimQueryData &d) {
            for (qzpeer::QCluster &c : d.clusters)
                c.status = 1;
        });

        qzbInitReset_();
        callmasterReset_();
        masterNameReset_();
        roadAuthReset_();
        jobQueryReset_();
        limtest::setEnv("QZB_NTRIES", "5");
        qzbConnTimeout = 1;
        qzbRecvTimeout = 2;
        qzberrno = 0;
        ASSERT_TRUE(mbd.start("127.0.0.1"));
        setBatchParam(BP_QZB_MBD_PORT, std::to_string(mbd.main().port()));
        setBatchParam(BP_QZB_QUERY_PORT, std::to_string(mbd.query().port()));
        ASSERT_TRUE(data.load(limtest::dataDir() + "/mbd/jobs"));
        channelsBefore = openChannels();
    }

    void TearDown() override
    {
        jobQueryReset_();
        mbd.stop();
        LogClassBits[1] = 0;
        limtest::unsetEnv("QZB_NTRIES");
        limtest::unsetEnv("VIRTUAL_HOSTNAME");
        masterNameReset_();
        roadAuthReset_();
        callmasterReset_();
        qzbInitReset_();
        queries.reset();
        limtest::LimTest::TearDown();
        limQueryReset_();
        ns_resetForTests_();
        ns_setResolverFns_(nullptr, nullptr, nullptr);
    }

    static void setBatchParam(int row, const std::string &value)
    {
        free(batchConfParams[row].value);
        batchConfParams[row].value = putstr_(value.c_str());
    }

    // QZB_NTRIES as a new process would read it.
    static void setTries(const char *value)
    {
        limtest::setEnv("QZB_NTRIES", value);
        callmasterReset_();
    }

    // The request of code 2 the query port saw last, decoded.
    SeenRequest lastRequest(qzpeer::FakeBatchd &d, int code = qzpeer::kJobInfo)
    {
        std::vector<qzpeer::BatchSeen> seen = d.seen();
        const qzpeer::BatchSeen *s = lastSeen(seen, code);
        return s != nullptr ? decodeJobInfoReq(*s) : SeenRequest{};
    }

    // Every job of the stream until the read that returns NULL; the error it left.
    std::vector<std::pair<jobId64, int>> readAll(int *lastErr)
    {
        std::vector<std::pair<jobId64, int>> out;
        int more = -1;
        jobInfoEnt *e;
        while ((e = qzb_readjobinfo(&more)) != nullptr)
            out.emplace_back(e->jobId, more);
        *lastErr = qzberrno;
        return out;
    }

    // Connections to the fake master batch daemon.
    int openChannels() { return jobqtest::openChannels({mbd.main().port(), mbd.query().port()}); }

    std::unique_ptr<qzpeer::QueryLim> queries;
    qzpeer::FakeMbd mbd;
    qzpeer::JobStreamData data;
    int channelsBefore = 0;
};

inline jobId64 jobIdOf(int number, int index = 0)
{
    jobId64 id = 0;
    joinJobId64(&id, number, index);
    return id;
}

} // namespace jobqtest

#endif
