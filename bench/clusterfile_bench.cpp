// The cluster file's Host section at a large site's size: 1,000 and 10,000 hosts. The larger file
// must cost about ten times the smaller one, as filling a std::unordered_set with the same names
// does: no copy of every earlier host, no look-up that walks them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/conf/clusterfile.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "bench/benchutil.h"

namespace
{

std::string clusterHost(int i)
{
    char b[32];
    snprintf(b, sizeof b, "node%05d.rack%03d", i, i % 97);
    return b;
}

// Every name is known, as itself.
int knownName(const char *name, struct addrinfo **list)
{
    *list = makeAiStructWithoutAddr(name);
    return *list != nullptr ? 0 : 11001;
}

void BM_ReadClusterHosts(benchmark::State &state)
{
    bench::silenceLog();
    ns_resetForTests_();
    ns_setResolverFns_(knownName, freeAddrList, nullptr);
    static qzInfo info;
    const int count = static_cast<int>(state.range(0));
    std::string text = "Begin Host\nHOSTNAME MODEL TYPE ND RESOURCES RUNWINDOW\n";
    for (int i = 0; i < count; i++)
        text += clusterHost(i) + " fast LINUX 2 () ()\n";
    text += "End Host\n";
    const bench::InputFile file("cluster-" + std::to_string(count), text);
    for (auto _ : state) {
        ClusterConf *c = qz_readcluster_ex(file.path(), &info, 0);
        if (c == nullptr || c->hostCount != count)
            state.SkipWithError("the hosts were not all read");
        benchmark::DoNotOptimize(c);
    }
    ns_resetForTests_();
    ns_setResolverFns_(nullptr, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * count);
}

// The reference: the same names into a hash set.
void BM_FillSetClusterHosts(benchmark::State &state)
{
    bench::fillSet(state, clusterHost);
}

} // namespace

BENCHMARK(BM_ReadClusterHosts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSetClusterHosts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
