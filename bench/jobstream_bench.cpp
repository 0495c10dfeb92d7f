// The job-information stream: 100000 brief jobs from the fake master batch daemon read through
// qzb_readjobinfo, against the same bytes read raw from the same daemon and against what a
// loopback socket alone carries of them (one writer, one reader, large blocks).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/wire/framing.h"
#include "batch/api/callmaster.h"
#include "batch/api/jobquery.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "tests/peers/fakejobs.h"

namespace
{

constexpr int kJobs = 100000;
constexpr size_t kChunk = 1 << 18;

char *loopbackMaster()
{
    static char name[] = "127.0.0.1";
    return name;
}

// The fake daemon with its stream, the batch library aimed at it, and the stream's bytes as
// they travel.
struct Setup {
    qzpeer::FakeMbd mbd;
    std::vector<char> wire; // everything the daemon sends after the handshake's answer
    std::vector<char> request;
    bool ok = false;

    Setup()
    {
        qzpeer::JobStreamData data;
        data.hosts = {"hosta", "hostb"};
        for (int i = 0; i < kJobs; i++) {
            qzpeer::FakeJob j;
            j.number = 1000000 + i;
            j.index = i % 7;
            j.user = "user" + std::to_string(i % 50);
            j.status = i % 3 == 0 ? 1 : 4;
            j.name = "job-" + std::to_string(i);
            j.exHosts = {"hosta"};
            j.submitTime = 1700000000 + i;
            j.startTime = j.submitTime + 60;
            j.cpuTime = 1.5f;
            data.jobs.push_back(j);
        }
        std::vector<qzpeer::BatchReply> stream =
            qzpeer::jobStreamReplies(data, qzpeer::JobForm::Brief, 24);
        for (const qzpeer::BatchReply &r : stream) {
            std::vector<char> h = qzpeer::batchHeaderBytes(
                r.code, 0, 24, static_cast<int32_t>(r.body.size()), r.reserved);
            wire.insert(wire.end(), h.begin(), h.end());
            wire.insert(wire.end(), r.body.begin(), r.body.end());
        }
        if (!mbd.start("127.0.0.1"))
            return;
        mbd.query().setVersion(24);
        mbd.query().setReplies(qzpeer::kJobInfo, std::move(stream));

        static const roadLimFns fns = {loopbackMaster, nullptr, nullptr, nullptr, nullptr};
        setRoadLimFns_(&fns);
        auto param = [](int row, const std::string &v) {
            free(batchConfParams[row].value);
            batchConfParams[row].value = strdup(v.c_str());
        };
        param(BP_QZB_MBD_PORT, std::to_string(mbd.main().port()));
        param(BP_QZB_QUERY_PORT, std::to_string(mbd.query().port()));
        qzbConnTimeout = 5;
        qzbRecvTimeout = 30;
        request = encodedRequest();
        ok = !request.empty();
    }

    // Request 2 as the library encodes it, for the raw reader to send.
    static std::vector<char> encodedRequest()
    {
        std::string user = "bench", empty;
        jobInfoReq req{};
        req.options = 0x10;
        req.userName = user.data();
        req.jobName = req.queue = req.hostList = req.app = req.jobDescription = empty.data();
        std::vector<char> buf(static_cast<size_t>(xdrsize_jobInfoReq(&req)));
        XDR xs;
        xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
        QZMHeader hdr{};
        hdr.opCode = qzpeer::kJobInfo;
        if (!xdr_encodeMsg(&xs, &req, &hdr, xdrCodecOf<xdr_jobInfoReq>, 0, nullptr))
            return {};
        buf.resize(XDR_GETPOS(&xs));
        return buf;
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

int connectTo(unsigned short port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool sendAll(int s, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t k = send(s, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reads until n bytes came; the count that came.
size_t drain(int s, size_t n, std::vector<char> &buf)
{
    size_t got = 0;
    while (got < n) {
        ssize_t k = recv(s, buf.data(), std::min(buf.size(), n - got), 0);
        if (k <= 0)
            break;
        got += static_cast<size_t>(k);
    }
    return got;
}

void BM_ReadJobInfo(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no fake daemon");
        return;
    }
    for (auto _ : state) {
        int n = qzb_openjobinfo(0, nullptr, "bench", nullptr, nullptr, 0);
        if (n != kJobs) {
            state.SkipWithError(("open failed: " + std::to_string(qzberrno)).c_str());
            return;
        }
        int read = 0;
        jobInfoEnt *e;
        while ((e = qzb_readjobinfo(nullptr)) != nullptr) {
            benchmark::DoNotOptimize(e->jobId);
            read++;
        }
        if (read != kJobs || qzberrno != QZBE_EOF) {
            state.SkipWithError("short stream");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.wire.size()));
}

// The same request to the same daemon, the answer read in large blocks and not decoded.
void BM_RawFromFake(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no fake daemon");
        return;
    }
    std::vector<char> handshake = qzpeer::batchHeaderBytes(qzpeer::kBatchHandshake, 0, 24, 0, 0);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        int sock = connectTo(s.mbd.query().port());
        bool ok = sock >= 0 && sendAll(sock, handshake.data(), handshake.size()) &&
                  drain(sock, handshake.size(), buf) == handshake.size() &&
                  sendAll(sock, s.request.data(), s.request.size()) &&
                  drain(sock, s.wire.size(), buf) == s.wire.size();
        if (sock >= 0)
            close(sock);
        if (!ok) {
            state.SkipWithError("raw read failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.wire.size()));
}

// What a loopback connection alone carries of the same bytes.
void BM_RawLoopback(benchmark::State &state)
{
    Setup &s = setup();
    int lsock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (lsock < 0 || bind(lsock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(lsock, 4) != 0 ||
        getsockname(lsock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        state.SkipWithError("no listener");
        if (lsock >= 0)
            close(lsock);
        return;
    }
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        std::thread writer([&] {
            int c = accept(lsock, nullptr, nullptr);
            if (c < 0)
                return;
            for (size_t off = 0; off < s.wire.size(); off += kChunk)
                sendAll(c, s.wire.data() + off, std::min(kChunk, s.wire.size() - off));
            close(c);
        });
        int sock = connectTo(ntohs(addr.sin_port));
        size_t got = sock >= 0 ? drain(sock, s.wire.size(), buf) : 0;
        if (sock >= 0)
            close(sock);
        writer.join();
        if (got != s.wire.size()) {
            state.SkipWithError("loopback read failed");
            break;
        }
    }
    close(lsock);
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.wire.size()));
}

BENCHMARK(BM_ReadJobInfo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawFromFake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, and the time per run of each benchmark for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void printRates() const
    {
        auto ours = times_.find("BM_ReadJobInfo/real_time");
        if (ours == times_.end() || ours->second <= 0)
            return;
        // Times are in milliseconds per stream of kJobs jobs.
        printf("qzb_readjobinfo: %.0f jobs/s (%.1f MB/s)\n", kJobs * 1000.0 / ours->second,
               setup().wire.size() / 1e3 / ours->second);
        for (const char *raw : {"BM_RawLoopback/real_time", "BM_RawFromFake/real_time"}) {
            auto other = times_.find(raw);
            if (other != times_.end() && other->second > 0)
                printf("throughput qzb_readjobinfo / %s = %.3f (raw: %.0f jobs/s, %.1f MB/s)\n",
                       raw, other->second / ours->second, kJobs * 1000.0 / other->second,
                       setup().wire.size() / 1e3 / other->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRates();
    jobQueryReset_();
    setup().mbd.stop();
    return 0;
}
