// The host-name cache alone: look-ups of distinct unknown names (each stored as a failure) and
// the same names again while their failures are fresh; the cost per name should stay flat. And
// the hosts file loaded into it: names that share their first label (one range gives them all)
// must cost about the same each however many there are.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "bench/benchutil.h"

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

// A configuration directory of its own holding a hosts file, removed when this goes.
class HostsDir
{
  public:
    explicit HostsDir(const std::string &text)
    {
        char tmpl[] = "/tmp/qz-bench-hosts.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        dir_ = tmpl;
        FILE *fp = fopen(file().c_str(), "wx");
        if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() ||
            fclose(fp) != 0) {
            perror(file().c_str());
            abort();
        }
    }
    ~HostsDir()
    {
        unlink(file().c_str());
        rmdir(dir_.c_str());
    }
    HostsDir(const HostsDir &) = delete;
    HostsDir &operator=(const HostsDir &) = delete;
    const char *dir() const { return dir_.c_str(); }

  private:
    std::string file() const { return dir_ + "/hosts"; }
    std::string dir_;
};

// count names under the short name k, from one range, then the short name alone on a line of
// its own, which every one of them matches.
void BM_LoadSharedShortName(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const HostsDir hosts("10.0.0.1 k.10[1-" + std::to_string(count) + "]\n10.0.0.2 k\n");
    const std::string last = "k.10" + std::to_string(count);
    char buf[256];
    for (auto _ : state) {
        state.PauseTiming();
        ns_resetForTests_();
        ns_setResolverFns_(unknownName, nullptr, nullptr);
        nsCacheConfig config = {};
        config.hostsDir = hosts.dir();
        state.ResumeTiming();
        ns_initConfig_(&config);
        if (ns_getHostNameByName_(last.c_str(), buf, sizeof buf) == nullptr)
            state.SkipWithError("the last name of the range was not loaded");
    }
    ns_resetForTests_();
    state.SetItemsProcessed(state.iterations() * count);
}

// The reference: as many of the range's names into a hash set.
void BM_FillSetShortName(benchmark::State &state)
{
    bench::fillSet(state, [](int i) { return "k.10" + std::to_string(i + 1); });
}

} // namespace

BENCHMARK(BM_LoadSharedShortName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSetShortName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddUnknownNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatUnknownNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
