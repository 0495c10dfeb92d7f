// The host-name cache alone: look-ups of distinct unknown names (each stored as a failure) and
// the same names again while their failures are fresh; the cost per name should stay flat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"

namespace
{

int unknownName(const char *, struct addrinfo **)
{
    return 11001;
}

std::vector<std::string> names(int count)
{
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(count));
    char text[64];
    for (int i = 0; i < count; i++) {
        snprintf(text, sizeof text, "node%06d.rack%03d", i, i % 97);
        out.emplace_back(text);
    }
    return out;
}

void BM_AddUnknownNames(benchmark::State &state)
{
    const auto all = names(static_cast<int>(state.range(0)));
    char buf[256];
    for (auto _ : state) {
        state.PauseTiming();
        ns_resetForTests_();
        ns_setResolverFns_(unknownName, nullptr, nullptr);
        state.ResumeTiming();
        for (const auto &n : all)
            benchmark::DoNotOptimize(ns_getHostNameByName_(n.c_str(), buf, sizeof buf));
    }
    ns_resetForTests_();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RepeatUnknownNames(benchmark::State &state)
{
    const auto all = names(static_cast<int>(state.range(0)));
    char buf[256];
    ns_resetForTests_();
    ns_setResolverFns_(unknownName, nullptr, nullptr);
    for (const auto &n : all)
        ns_getHostNameByName_(n.c_str(), buf, sizeof buf);
    for (auto _ : state)
        for (const auto &n : all)
            benchmark::DoNotOptimize(ns_getHostNameByName_(n.c_str(), buf, sizeof buf));
    ns_resetForTests_();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_AddUnknownNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatUnknownNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
