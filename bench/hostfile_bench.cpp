// The host file reader on a qzb.hosts of 1,000 and of 10,000 hosts: the larger file must cost
// about ten times the smaller one, not a hundred (no look-up that walks the whole host table).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/conf/condconf.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/conf/filereaders.h"

namespace
{

void quiet(int, const char *) {}

int unknownName(const char *, struct addrinfo **)
{
    return 11001;
}

int unknownAddr(const struct sockaddr *, int, char *, size_t, char *, size_t, int)
{
    return 11001;
}

std::string writeHosts(int count)
{
    const std::string path =
        "/tmp/qz-hostfile-bench-" + std::to_string(getpid()) + "-" + std::to_string(count);
    FILE *fp = fopen(path.c_str(), "wb");
    fputs("Begin Host\nHOST_NAME MXJ JL/U r1m\n", fp);
    for (int i = 0; i < count; i++)
        fprintf(fp, "node%05d.rack%03d %d 2 0.5/1.5\n", i, i % 97, 1 + i % 16);
    fputs("default 4 - -\nEnd Host\n", fp);
    fclose(fp);
    return path;
}

void BM_ReadHostFile(benchmark::State &state)
{
    logSetSyslogSink_(quiet);
    qz_logSetMask(0);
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
    const std::string path = writeHosts(count);
    ConfHandle *conf = qz_getconf(path.c_str());
    for (auto _ : state) {
        hostConf *c = qzb_readhost(conf, &info, 0, nullptr);
        if (c == nullptr || c->numHosts != count + 1)
            state.SkipWithError("the hosts were not all read");
        benchmark::DoNotOptimize(c);
    }
    confHandleFree_(conf);
    handleHostMem();
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_ReadHostFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
