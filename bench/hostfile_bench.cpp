// The host file reader on a qzb.hosts of 1,000 and of 10,000 hosts: the larger file must cost
// about ten times the smaller one, not a hundred (no look-up that walks the whole host table).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/conf/condconf.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "batch/conf/filereaders.h"
#include "bench/benchutil.h"

namespace
{

// Times qzb_readhost on generated host files of two sizes, so that the growth in cost shows.
// BM_ReadHostFile writes the file, resets the name cache and installs two resolver stubs that fail
// at once, which keeps a real name server's delay out of the figure. Only the reading lies in the
// timed loop.
int unknownName(const char *, struct addrinfo **)
{
    return 11001;
}

int unknownAddr(const struct sockaddr *, int, char *, size_t, char *, size_t, int)
{
    return 11001;
}

std::string hostsText(int count)
{
    std::string text = "Begin Host\nHOST_NAME MXJ JL/U r1m\n";
    for (int i = 0; i < count; i++) {
        char line[64];
        // The index keeps every name distinct: i = 17 gives "node00017.rack017 2 2 0.5/1.5", its
        // first number being 1 + 17 % 16.
        snprintf(line, sizeof line, "node%05d.rack%03d %d 2 0.5/1.5\n", i, i % 97, 1 + i % 16);
        text += line;
    }
    return text + "default 4 - -\nEnd Host\n";
}

void BM_ReadHostFile(benchmark::State &state)
{
    bench::silenceLog();
    ns_resetForTests_();
    ns_setResolverFns_(unknownName, nullptr, unknownAddr);
    static resItemInfo res[1];
    snprintf(res[0].name, sizeof res[0].name, "r1m");
    res[0].flags = 0x2;
    static qzInfo info;
    info.nRes = 1;
    info.resTable = res;
    info.numIndices = 1;
    const int count = static_cast<int>(state.range(0));
    const bench::InputFile file("hosts-" + std::to_string(count), hostsText(count));
    ConfHandle *conf = qz_getconf(file.path());
    for (auto _ : state) {
        // The default line counts as one more host, so 1,000 generated nodes must give 1,001.
        hostConf *c = qzb_readhost(conf, &info, 0, nullptr);
        if (c == nullptr || c->numHosts != count + 1)
            state.SkipWithError("the hosts were not all read");
        benchmark::DoNotOptimize(c);
    }
    confHandleFree_(conf);
    handleHostMem();
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_ReadHostFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
