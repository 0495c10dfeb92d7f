// The group sections at ten times a large site's size: a usergroup and a hostgroup section of
// 410 and 4,096 groups (the most a table holds) of 25 members each. The larger section must cost
// about ten times the smaller one, as filling a std::unordered_set with as many member names
// does: no line checked against every earlier group's members or looked up among every earlier
// group's names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/conf/condconf.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/readertables.h"
#include "batch/conf/readerwork.h"
#include "bench/benchutil.h"

namespace
{

constexpr int kMembers = 25;

using bench::hostName;
using bench::userName;

std::string section(const char *kind, int groups, std::string (*memberOf)(int))
{
    std::string t = std::string("Begin ") + kind + "\nGROUP_NAME GROUP_MEMBER\n";
    for (int g = 0; g < groups; g++) {
        t += "grp" + std::to_string(g) + " (";
        for (int m = 0; m < kMembers; m++)
            t += memberOf(g * kMembers + m) + " ";
        t += ")\n";
    }
    return t + "End " + kind + "\n";
}

void readGroups(benchmark::State &state, const char *kind, groupConfEnt **table, int *count,
                std::string (*memberOf)(int), int (*release)(int))
{
    bench::silenceLog();
    const int groups = static_cast<int>(state.range(0));
    const bench::InputFile file(std::string(kind) + "-" + std::to_string(groups),
                                section(kind, groups, memberOf));
    ConfHandle *conf = qz_getconf(file.path());
    for (auto _ : state) {
        if (!bench::readGroupSection(conf, file.path(), table, count, groups))
            state.SkipWithError("the groups were not all read");
        release(1);
    }
    confHandleFree_(conf);
    state.SetItemsProcessed(state.iterations() * groups * kMembers);
}

void BM_UserGroups(benchmark::State &state)
{
    readGroups(state, "UserGroup", userGroupTable, &numUserGroups, userName, releaseUserWork);
}

void BM_HostGroups(benchmark::State &state)
{
    readGroups(state, "HostGroup", hostGroupTable, &numHostGroups, hostName, releaseHostWork);
}

// The references: as many member names into a hash set.
void BM_FillSetMembers(benchmark::State &state)
{
    bench::fillSet(state, userName);
}

void BM_FillSetHostMembers(benchmark::State &state)
{
    bench::fillSet(state, hostName);
}

} // namespace

BENCHMARK(BM_UserGroups)->Arg(410)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostGroups)->Arg(410)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSetMembers)
    ->Arg(410 * kMembers)
    ->Arg(4096 * kMembers)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSetHostMembers)
    ->Arg(410 * kMembers)
    ->Arg(4096 * kMembers)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
