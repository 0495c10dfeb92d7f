// Hash table against std::unordered_map: insertion and look-up of a million host-like keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/runtime/hash.h"

namespace
{

// Times inserting and finding the same million keys in the h_ table and in std::unordered_map,
// then prints how the two compare. The benchmarks come in pairs that share keys() and differ only
// in the container. RatioReporter notes the times while the normal report is printed, and main
// asks it for the ratios once all runs are over.
constexpr int kKeys = 1000000;

const std::vector<std::string> &keys()
{
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        v.reserve(kKeys);
        char buf[64];
        for (int i = 0; i < kKeys; i++) {
            // The index is part of every key, so no two are equal. The widths are minimums: index
            // 123456 gives "rack354-node123456.cluster".
            snprintf(buf, sizeof buf, "rack%03d-node%05d.cluster", i % 977, i);
            v.emplace_back(buf);
        }
        return v;
    }();
    return k;
}

// The table's own address serves as a filler value, just as the map's does in the other overload.
// The entries own nothing, so the table is later destroyed with the call that keeps the data.
void fill(HashTable *t)
{
    h_initTab(t, 0);
    for (const auto &k : keys())
        h_addEnt_(t, k.c_str(), nullptr)->data = t;
}

void fill(std::unordered_map<std::string, void *> &m)
{
    for (const auto &k : keys())
        m.emplace(k, &m);
}

void BM_Insert_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        HashTable t;
        fill(&t);
        benchmark::DoNotOptimize(t.count);
        state.PauseTiming();
        h_destroyTabKeepData_(&t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Insert_Std(benchmark::State &state)
{
    for (auto _ : state) {
        // Held on the heap so that it can be deleted while the clock is stopped. A local map would
        // be destroyed at the end of the loop body, after timing had resumed.
        auto *m = new std::unordered_map<std::string, void *>;
        fill(*m);
        benchmark::DoNotOptimize(m->size());
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The table is filled before the loop, so only look-ups are timed, and every key looked up is
// present. One iteration is a million look-ups.
void BM_Find_Ours(benchmark::State &state)
{
    HashTable t;
    fill(&t);
    for (auto _ : state)
        for (const auto &k : keys())
            benchmark::DoNotOptimize(h_findEnt_(&t, k.c_str()));
    h_destroyTabKeepData_(&t);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Find_Std(benchmark::State &state)
{
    std::unordered_map<std::string, void *> m;
    fill(m);
    for (auto _ : state)
        for (const auto &k : keys())
            benchmark::DoNotOptimize(m.find(k));
    state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_Insert_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Std)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_Std)->Unit(benchmark::kMillisecond);

// The console report, and the time per run of each benchmark for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The base class prints the usual table. The filter below then skips aggregate rows such
        // as means, and if a benchmark is repeated, its last run replaces the earlier ones.
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs)
            if (r.run_type == Run::RT_Iteration)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    // Prints nothing if either benchmark did not run, for instance when a filter left it out. A
    // time of 150 against 100 prints 1.50, and a value below 1 means the h_ table was faster. Both
    // times must be in the same unit.
    void printRatio(const char *what, const std::string &ours, const std::string &theirs) const
    {
        auto a = times_.find(ours);
        auto b = times_.find(theirs);
        if (a != times_.end() && b != times_.end() && b->second > 0)
            printf("%s of %d keys: ours / std::unordered_map = %.2f\n", what, kKeys,
                   a->second / b->second);
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the library's own flags, so whatever remains is unknown and
    // stops the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // These strings must match the registered names exactly. An argument added to a registration
    // extends its name, and the ratio would then be left out silently.
    reporter.printRatio("insert", "BM_Insert_Ours", "BM_Insert_Std");
    reporter.printRatio("look-up", "BM_Find_Ours", "BM_Find_Std");
    return 0;
}
