// Reading a queue file of 1,000 queues whose HOSTS name hosts of a 10,000-host cluster, with
// windows, checkpoints, job controls, fairshare and preemption, and the tenth of it, to show
// the reader stays near-linear in the file's size. And a file of 20,000 plain queues against
// 2,000, each named once when read and once more by the next one's PREEMPTION: it must cost
// about ten times as much, as filling a std::unordered_set with as many names does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/conf/condconf.h"
#include "batch/conf/queuefile.h"
#include "batch/conf/readerwork.h"
#include "bench/benchutil.h"

namespace
{

std::string queueFile(int queues, int hosts)
{
    std::string text;
    for (int q = 0; q < queues; q++) {
        text += "Begin Queue\nQUEUE_NAME = q" + std::to_string(q) +
                "\nPRIORITY = " + std::to_string(q % 100 + 1) + "\nUSERS = all\nHOSTS =";
        for (int h = 0; h < 10; h++)
            text += " host" + std::to_string((q * 10 + h) % hosts);
        text += "\nMEMLIMIT = 100 2000\nDESCRIPTION = queue " + std::to_string(q) +
                "\nRES_REQ = select[mem>100 | swp>50]\nRUN_WINDOW = 8:00-18:00\n"
                "CHKPNT = /ckpt 10\nJOB_CONTROLS = SUSPEND[CHKPNT]\n"
                "FAIRSHARE = USER_SHARES[[u1, 10] [default, 1]]\n";
        // Each queue preempts the one before it, checked once the whole file is read.
        if (q > 0)
            text += "PREEMPTION = PREEMPTIVE[q" + std::to_string(q - 1) + "]\n";
        text += "End Queue\n";
    }
    return text;
}

// Reads the queue file text of `queues` queues again and again (all of them, when `whole`).
void readQueues(benchmark::State &state, const std::string &name, const std::string &text,
                int queues, bool whole)
{
    bench::silenceLog();
    const bench::InputFile file(name + "-" + std::to_string(queues), text);
    ConfHandle *h = qz_getconf(file.path());
    qzInfo info{};
    for (auto _ : state) {
        queueConf *c = qzb_readqueue(h, &info, 0, nullptr, nullptr);
        if (whole && (c == nullptr || c->numQueues != queues))
            state.SkipWithError("the queues were not all read");
        benchmark::DoNotOptimize(c);
    }
    confHandleFree_(h);
    releaseQueueWork(1);
    releaseQueueConf(queueConfRecord, 1);
    state.SetItemsProcessed(state.iterations() * queues);
}

void BM_ReadQueueFile(benchmark::State &state)
{
    const int queues = static_cast<int>(state.range(0));
    readQueues(state, "queues", queueFile(queues, 10000), queues, false);
}
BENCHMARK(BM_ReadQueueFile)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

std::string queueName(int q)
{
    char b[32];
    snprintf(b, sizeof b, "queue%06d", q);
    return b;
}

void BM_ReadQueues(benchmark::State &state)
{
    const int queues = static_cast<int>(state.range(0));
    std::string text;
    for (int q = 0; q < queues; q++) {
        text += "Begin Queue\nQUEUE_NAME = " + queueName(q) +
                "\nPRIORITY = " + std::to_string(q % 1000 + 2) + "\n";
        if (q > 0)
            text += "PREEMPTION = PREEMPTIVE[" + queueName(q - 1) + "]\n";
        text += "End Queue\n";
    }
    readQueues(state, "plainqueues", text, queues, true);
}
BENCHMARK(BM_ReadQueues)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The reference: as many queue names into a hash set.
void BM_FillSetQueues(benchmark::State &state)
{
    bench::fillSet(state, queueName);
}
BENCHMARK(BM_FillSetQueues)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
