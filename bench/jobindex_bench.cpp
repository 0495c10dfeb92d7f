// Finding one job's events among 20 numbered copies of 100,000 lines each: through the job-id
// index, against the job search reading every copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "batch/api/qzberr.h"
#include "batch/events/evsearch.h"
#include "batch/events/jobidindex.h"

namespace
{

namespace fs = std::filesystem;

// Builds an event log of numbered copies in the temporary directory, then times a search for one
// job's events with and without the job-id index. The log is made on first use and kept, with a
// "done" file marking it complete, so later runs skip the costly writing. Both benchmarks go
// through the same findJob, which differs only in whether it hands a cursor to the search.
constexpr int kCopies = 20;
constexpr int kLinesPerCopy = 100000;
constexpr int kLinesPerJob = 5;
constexpr int kJobsPerCopy = kLinesPerCopy / kLinesPerJob;
// The copy that holds the wanted job, and its events there.
constexpr int kWantedCopy = 10;

// Job numbers rise as copy numbers fall, with no overlap: copy 20 starts at 1, copy 10 at 200001
// and copy 1 at 380001.
int firstJobOf(int copy)
{
    return (kCopies - copy) * kJobsPerCopy + 1;
}

// This is 200001 + 1234 = 201235, a job inside copy 10 and in no other copy.
const int kWantedJob = firstJobOf(kWantedCopy) + 1234;

// The five lines of one job: started, executing, status, a queue change, a signal.
void writeJob(std::ofstream &out, int job, int when)
{
    const std::string j = std::to_string(job);
    const std::string t = std::to_string(when);
    out << "\"JOB_START\" \"8.3\" " << t << " " << j
        << " 4 4242 4242 1.0 2 \"hostA\" \"hostB\" \"\" \"\" 0 \"\" 0 \"\" 2147483647 0\n"
        << "\"JOB_EXECUTE\" \"8.3\" " << t << " " << j
        << " 500 4242 \"/home/alice/work\" \"/home/alice\" \"alice\" 4242 0 \"\" -1 \"\" 0 "
           "2147483647\n"
        << "\"JOB_STATUS\" \"8.3\" " << t << " " << j << " 64 0 0 12.7500 " << t
        << " 1 12.500000 0.250000 2048 0 0 0 0 100 2 0 0 0 0 0 0 0 10 5 30 0 0 0 0\n"
        << "\"QUEUE_CTRL\" \"8.3\" " << t << " 2 \"normal\" 500 \"alice\" \"closed\"\n"
        << "\"JOB_SIGNAL\" \"8.3\" " << t << " " << j << " 500 1 \"KILL\" 0 \"alice\"\n";
}

// The log directory with its copies, the live file and the index, made once.
fs::path logDir()
{
    // The static's initializer runs once per process. A directory without the "done" file is taken
    // as half made and is removed and rebuilt.
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "qz_jobindex_bench";
        if (fs::exists(d / "done"))
            return d;
        fs::remove_all(d);
        fs::create_directories(d);
        for (int copy = kCopies; copy >= 1; copy--) {
            std::ofstream out(d / ("qzb.events." + std::to_string(copy)), std::ios::binary);
            // The highest copy is the oldest: copy 20 gets the base stamp and each lower copy one
            // 86400 seconds later.
            const int stamp = 1700000000 + (kCopies - copy) * 86400;
            out << "#" << stamp << "\n";
            for (int k = 0; k < kJobsPerCopy; k++)
                writeJob(out, firstJobOf(copy) + k, stamp + k);
        }
        std::ofstream(d / "qzb.events", std::ios::binary) << "#0012\n";
        const std::string index = (d / "jobid.index").string();
        const std::string prefix = (d / "qzb.events").string();
        // The marker is written last and only when the index was made, since its presence alone
        // lets a later run reuse the directory.
        if (updateJobIdIndexFile(index.c_str(), prefix.c_str(), kCopies) == 0)
            std::ofstream(d / "done") << "1\n";
        return d;
    }();
    return dir;
}

// The wanted job's events, with or without the index: how many were found.
int findJob(bool indexed)
{
    const fs::path dir = logDir();
    eventLogSpec spec{};
    snprintf(spec.eventDir, sizeof spec.eventDir, "%s", dir.string().c_str());
    spec.endTime = INT64_MAX;
    int lineNum = 0;
    eventLogHandle *h = qzb_openelog(&spec, &lineNum);
    if (h == nullptr)
        return -1;
    // Zeroed because the close below is reached in the unindexed case too, where no open has
    // filled it.
    jobIdIndexCursor cursor{};
    if (indexed && openJobIdIndexCursor((dir / "jobid.index").string().c_str(), h, &cursor) != 0) {
        qzb_freeelog(h);
        return -1;
    }
    const int64_t ids[] = {kWantedJob};
    int found = 0;
    for (;;) {
        // A null result means either the end or a failure, and only qzberrno tells them apart; a
        // failure replaces the count with -1.
        if (qzbGetNextJobEvent(h, &lineNum, 1, ids, indexed ? &cursor : nullptr) != nullptr)
            found++;
        else if (qzberrno == QZBE_EOF)
            break;
        else {
            found = -1;
            break;
        }
    }
    closeJobIdIndexCursor(&cursor);
    qzb_freeelog(h);
    return found;
}

void run(benchmark::State &state, bool indexed)
{
    // This first call builds the files before timing starts.
    if (!fs::exists(logDir() / "done")) {
        state.SkipWithError("the event log could not be made");
        return;
    }
    // Four events are expected of the five lines written per job, because the QUEUE_CTRL line
    // carries no job id.
    for (auto _ : state)
        if (findJob(indexed) != kLinesPerJob - 1)
            state.SkipWithError("not every event of the job found");
}

void BM_FindJobIndexed(benchmark::State &state)
{
    run(state, true);
}

void BM_FindJobFullScan(benchmark::State &state)
{
    run(state, false);
}

} // namespace

BENCHMARK(BM_FindJobIndexed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindJobFullScan)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
