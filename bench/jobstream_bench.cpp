// The job-information stream: 100000 brief jobs read through qzb_openjobinfo and
// qzb_readjobinfo over loopback from a sender that writes the pre-encoded stream in large
// blocks, against decoding the same packets from memory as the read does (the reference), and
// against what a loopback socket alone carries of the same bytes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/wire/framing.h"
#include "batch/api/callmaster.h"
#include "batch/api/jobquery.h"
#include "batch/api/jobrec.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/submitrec.h"
#include "tests/peers/fakejobs.h"

namespace
{

// Measures how fast the batch library reads a large job stream, and sets that beside two bounds:
// decoding alone and a bare socket alone. Setup encodes the stream once, starts a BlockSender
// thread that serves it on a loopback port, and points the library's master name and ports there.
// The three benchmarks share that one Setup, and RatioReporter keeps their times for the rates
// printed at the end. The sender has to be stopped before the program ends, which main does last.
constexpr int kJobs = 100000;
// Both the BlockSender and the bare loopback writer send in blocks of this size, 262144 bytes, so
// their write patterns match.
constexpr size_t kBlock = 1 << 18;

char *loopbackMaster()
{
    static char name[] = "127.0.0.1";
    return name;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a reader that has gone
// into a false result instead of a SIGPIPE that would end the process.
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

// False also when the peer closes before n bytes came; a count of zero succeeds without touching
// the socket.
bool recvAll(int s, char *p, size_t n)
{
    while (n > 0) {
        ssize_t k = recv(s, p, n, 0);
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
        // Each receive overwrites the buffer, as only the count matters, and asks for no more than
        // is still due.
        ssize_t k = recv(s, buf.data(), std::min(buf.size(), n - got), 0);
        if (k <= 0)
            break;
        got += static_cast<size_t>(k);
    }
    return got;
}

// Binding with port 0 lets the system pick a free port, which getsockname then reports. On failure
// the result is -1 and the port is left unset.
int listener(unsigned short *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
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

// The query port of a master batch daemon that has its answer ready: the handshake is
// acknowledged, the request read, and the head and the job packets written in large blocks.
class BlockSender
{
  public:
    // The socket listens before the thread exists, so a client may connect as soon as this returns
    // true. The thread holds a pointer to this object, which therefore must stay in place until
    // stop.
    bool start(std::vector<char> answer)
    {
        answer_ = std::move(answer);
        sock_ = listener(&port_);
        if (sock_ < 0)
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    // The flag is set before the connection is made, because serve sits in accept and looks at the
    // flag only when that returns. The socket is closed after the join, as the thread uses it
    // until then. Connections are served one at a time, so a reader that is still connected delays
    // the stop.
    void stop()
    {
        stopping_ = true;
        int poke = connectTo(port_);
        if (poke >= 0)
            close(poke);
        if (thread_.joinable())
            thread_.join();
        close(sock_);
    }
    unsigned short port() const { return port_; }

  private:
    void serve()
    {
        const size_t hdr = static_cast<size_t>(getHdrSize_());
        const std::vector<char> ack =
            qzpeer::batchHeaderBytes(qzpeer::kBatchHandshake - 1, 0, 24, 0, 0);
        // This buffer also sets the largest request body accepted, 65536 bytes.
        std::vector<char> in(1 << 16);
        for (;;) {
            int c = accept(sock_, nullptr, nullptr);
            // The connection made by stop ends up here and is closed unanswered.
            if (c < 0 || stopping_) {
                if (c >= 0)
                    close(c);
                return;
            }
            // The handshake, then the request: a header and the body it announces.
            bool ok = recvAll(c, in.data(), hdr) && sendAll(c, ack.data(), ack.size()) &&
                      recvAll(c, in.data(), hdr);
            uint32_t length = 0;
            if (ok) {
                // The body's length is four bytes at offset 8 of the header in network order: 00
                // 00 01 00 is 256. A length over the buffer's size ends the connection without an
                // answer, before anything is read past the buffer.
                memcpy(&length, in.data() + 8, 4);
                length = ntohl(length);
                ok = length <= in.size() && recvAll(c, in.data(), length);
            }
            // The last block is cut to what remains: an answer of 600000 bytes goes out as 262144,
            // 262144 and 75712.
            for (size_t off = 0; ok && off < answer_.size(); off += kBlock)
                ok = sendAll(c, answer_.data() + off, std::min(kBlock, answer_.size() - off));
            // The reader closes when the stream has ended.
            while (ok && recv(c, in.data(), in.size(), 0) > 0) {
            }
            close(c);
        }
    }

    std::vector<char> answer_;
    int sock_ = -1;
    unsigned short port_ = 0;
    // Atomic because stop sets it in one thread while serve reads it in another.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The stream's packets as they travel, the sender of them, and the batch library aimed at it.
struct Setup {
    std::vector<char> answer;  // the head's packet, then the job packets and the end packet
    std::vector<char> packets; // the job packets alone
    BlockSender sender;
    bool ok = false;

    // Leaves ok false when the sender can't listen, and each benchmark that needs the library then
    // skips itself.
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
        for (size_t i = 0; i < stream.size(); i++) {
            const qzpeer::BatchReply &r = stream[i];
            std::vector<char> h = qzpeer::batchHeaderBytes(
                r.code, 0, 24, static_cast<int32_t>(r.body.size()), r.reserved);
            answer.insert(answer.end(), h.begin(), h.end());
            answer.insert(answer.end(), r.body.begin(), r.body.end());
            // The first reply is the head and the end packet has no body, so both stay out of the
            // packets decoded from memory.
            if (i > 0 && !r.body.empty()) {
                packets.insert(packets.end(), h.begin(), h.end());
                packets.insert(packets.end(), r.body.begin(), r.body.end());
            }
        }
        // The sender gets its own copy; this one remains for the byte counts and the bare loopback
        // run.
        if (!sender.start(answer))
            return;
        // Static, so the table outlives this constructor while the library may still call through
        // it.
        static const roadLimFns fns = {loopbackMaster, nullptr, nullptr, nullptr, nullptr};
        setRoadLimFns_(&fns);
        // The table's values are heap strings, so the old one is freed and the new one duplicated
        // rather than pointed at a temporary.
        auto param = [](int row, const std::string &v) {
            free(batchConfParams[row].value);
            batchConfParams[row].value = strdup(v.c_str());
        };
        // Both ports lead to the same sender, so it answers whichever of the two the library
        // picks.
        param(BP_QZB_MBD_PORT, std::to_string(sender.port()));
        param(BP_QZB_QUERY_PORT, std::to_string(sender.port()));
        qzbConnTimeout = 5;
        qzbRecvTimeout = 30;
        ok = true;
    }
};

// Built on the first call, which in each benchmark comes before the timed loop, so encoding the
// jobs is never part of a result.
Setup &setup()
{
    static Setup s;
    return s;
}

void BM_ReadJobInfo(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no sender");
        return;
    }
    for (auto _ : state) {
        // The open returns the number of jobs to come, which must match what the sender encoded.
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
        // The read returns null both at the end and on failure, so a full count and QZBE_EOF are
        // both required.
        if (read != kJobs || qzberrno != QZBE_EOF) {
            state.SkipWithError("short stream");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.answer.size()));
}

// The reference: the same packets decoded from memory as the read decodes them (the header,
// the job, the caller's record), without the open, the connection or the receives.
void BM_DecodeFromMemory(benchmark::State &state)
{
    Setup &s = setup();
    // One reply and one record serve every job in turn and are released once after the loop, so
    // setting them up and freeing them is not timed.
    jobInfoReply reply{};
    jobInfoEnt ent{};
    if (submitReqAllocFixed_(&reply.submit) != 0) {
        state.SkipWithError("no memory");
        return;
    }
    const size_t hdrSize = static_cast<size_t>(getHdrSize_());
    for (auto _ : state) {
        int decoded = 0;
        // Each packet is a header of fixed size and then hdr.length bytes of body, so the offset
        // moves by both. A failed decode leaves the loop early and shows up as a low count below.
        for (size_t off = 0; off + hdrSize <= s.packets.size();) {
            XDR xh;
            xdrmem_create(&xh, s.packets.data() + off, static_cast<uint32_t>(hdrSize), XDR_DECODE);
            QZMHeader hdr{};
            if (!xdr_AVUHeader(&xh, &hdr))
                break;
            off += hdrSize;
            XDR xs;
            xdrmem_create(&xs, s.packets.data() + off, static_cast<uint32_t>(hdr.length),
                          XDR_DECODE);
            if (!xdr_jobInfoReply(&xs, &reply, &hdr) ||
                jobInfoReplyToEnt_(&ent, &reply, hdr.version, 0) != 0)
                break;
            benchmark::DoNotOptimize(ent.jobId);
            off += static_cast<size_t>(hdr.length);
            decoded++;
        }
        if (decoded != kJobs) {
            // Leaves by break, not return, so that the releases below still run.
            state.SkipWithError("decode failed");
            break;
        }
    }
    XDR x;
    // In XDR_FREE mode the routine reads no bytes but releases what decoding allocated in the
    // reply, so an empty stream is enough. The fixed parts were allocated separately and have
    // their own release.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_jobInfoReply(&x, &reply, nullptr);
    submitReqFreeFixed_(&reply.submit);
    freeJobInfoEnt_(&ent);
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.packets.size()));
}

// What a loopback connection alone carries of the same bytes.
void BM_RawLoopback(benchmark::State &state)
{
    Setup &s = setup();
    unsigned short port = 0;
    // One listening socket serves every iteration, while the connection and the writer thread are
    // made anew and are part of the time.
    int lsock = listener(&port);
    if (lsock < 0) {
        state.SkipWithError("no listener");
        return;
    }
    std::vector<char> buf(kBlock);
    for (auto _ : state) {
        std::thread writer([&] {
            int c = accept(lsock, nullptr, nullptr);
            if (c < 0)
                return;
            for (size_t off = 0; off < s.answer.size(); off += kBlock)
                sendAll(c, s.answer.data() + off, std::min(kBlock, s.answer.size() - off));
            close(c);
        });
        // The connect can complete before the writer reaches accept, because the system queues
        // connections on a listening socket.
        int sock = connectTo(port);
        size_t got = sock >= 0 ? drain(sock, s.answer.size(), buf) : 0;
        // Closed before the join: after a short read the writer may be blocked in send, and the
        // close makes that fail so the thread can end.
        if (sock >= 0)
            close(sock);
        writer.join();
        if (got != s.answer.size()) {
            state.SkipWithError("loopback read failed");
            break;
        }
    }
    close(lsock);
    state.SetItemsProcessed(state.iterations() * kJobs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.answer.size()));
}

// Real time is used because much of the work is waiting on sockets and done in other threads,
// which the main thread's CPU time would miss.
BENCHMARK(BM_ReadJobInfo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, and the time per run of each benchmark for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Times are kept under the bare function name. With repetitions the median is reported
        // after the single runs and replaces their time.
        for (const auto &r : runs)
            if ((r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    // Prints nothing if the library's benchmark was filtered out or failed, as each ratio needs
    // its time.
    void printRates() const
    {
        auto ours = times_.find("BM_ReadJobInfo");
        if (ours == times_.end() || ours->second <= 0)
            return;
        // Times are in milliseconds per stream of kJobs jobs.
        printf("qzb_readjobinfo: %.0f jobs/s\n", kJobs * 1000.0 / ours->second);
        // Dividing the other's time by ours gives our rate over theirs: 20 ms against our 50 ms
        // prints 0.400, with 5000000 jobs/s for the other.
        for (const char *other : {"BM_DecodeFromMemory", "BM_RawLoopback"}) {
            auto it = times_.find(other);
            if (it != times_.end() && it->second > 0)
                printf("rate qzb_readjobinfo / %s = %.3f (%.0f jobs/s)\n", other,
                       it->second / ours->second, kJobs * 1000.0 / it->second);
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
    // The library's query state is reset before the sender is stopped, since the sender can't end
    // while a reader still holds its connection.
    jobQueryReset_();
    // The thread must be joined before the static Setup is destroyed, as destroying a joinable
    // std::thread terminates the program. If no benchmark has used the Setup, this call builds it
    // first.
    setup().sender.stop();
    return 0;
}
