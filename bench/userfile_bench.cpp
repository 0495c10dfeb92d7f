// The user file and group readers at a large site's size: a qzb.users of 10,000 and 100,000 users
// (a tenth of them in groups, each group also given a group-wide line), a host group of 1,000
// and 10,000 members, and a queue's USERS list and HOSTS list of another cluster's hosts of as
// many words. The larger input must cost about ten times the smaller one, as filling a
// std::unordered_set with the same names does: no look-up that walks every user or member.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/conf/condconf.h"
#include "batch/conf/filereaders.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/memberlists.h"
#include "batch/conf/readertables.h"
#include "batch/conf/readerwork.h"
#include "bench/benchutil.h"

namespace
{

constexpr int kGroupSize = 100;

using bench::hostName;
using bench::userName;

std::string usersText(int count)
{
    std::string t = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
    const int groups = count / 10 / kGroupSize;
    for (int g = 0; g < groups; g++) {
        t += "grp" + std::to_string(g) + " (";
        for (int m = 0; m < kGroupSize; m++)
            t += userName(g * kGroupSize + m) + " ";
        t += ")\n";
    }
    t += "End UserGroup\nBegin User\nUSER_NAME MAX_JOBS JL/P MAX_PEND_JOBS\n";
    for (int g = 0; g < groups; g++)
        t += "grp" + std::to_string(g) + "@ 4 - 100\n";
    for (int i = groups * kGroupSize; i < count; i++)
        t += userName(i) + " 10 - -\n";
    t += "End User\n";
    return t;
}

void BM_ReadUsers(benchmark::State &state)
{
    bench::silenceLog();
    const int count = static_cast<int>(state.range(0));
    const bench::InputFile file("users-" + std::to_string(count), usersText(count));
    ConfHandle *conf = qz_getconf(file.path());
    for (auto _ : state) {
        userConf *c = qzb_readuser(conf, 0, nullptr);
        if (c == nullptr || c->numUsers != count)
            state.SkipWithError("the users were not all read");
        benchmark::DoNotOptimize(c);
    }
    confHandleFree_(conf);
    handleUserMem();
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ReadHostGroup(benchmark::State &state)
{
    bench::silenceLog();
    const int count = static_cast<int>(state.range(0));
    std::string t = "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg (";
    for (int i = 0; i < count; i++)
        t += hostName(i) + " ";
    t += ")\nEnd HostGroup\n";
    const bench::InputFile file("hostgroup-" + std::to_string(count), t);
    ConfHandle *conf = qz_getconf(file.path());
    for (auto _ : state) {
        if (!bench::readGroupSection(conf, file.path(), hostGroupTable, &numHostGroups, 1))
            state.SkipWithError("the host group was not read");
        releaseHostWork(1);
    }
    confHandleFree_(conf);
    state.SetItemsProcessed(state.iterations() * count);
}

// A queue's USERS list of as many names, checked word by word.
void BM_ParseUserList(benchmark::State &state)
{
    bench::silenceLog();
    const int count = static_cast<int>(state.range(0));
    std::string list;
    for (int i = 0; i < count; i++)
        list += userName(i) + " ";
    const int line = 1;
    for (auto _ : state) {
        char *parsed = parseGroups(list.c_str(), "qzb.queues", &line, " in section  Queue ending",
                                   MEMBERS_USERS, 0, nullptr);
        if (parsed == nullptr)
            state.SkipWithError("the list was not read");
        free(parsed);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

std::string remoteHostName(int i)
{
    return hostName(i) + "@west";
}

// A queue's HOSTS list of as many hosts of another cluster, checked word by word.
void BM_ParseRemoteHostList(benchmark::State &state)
{
    bench::silenceLog();
    static char east[] = "east", west[] = "west";
    static char *names[] = {east, west};
    static ClusterInfo local;
    snprintf(local.clusterName, sizeof local.clusterName, "%s", east);
    clusterList = readerClusterList{2, names};
    clusterConfCopy.info = &local;
    const int count = static_cast<int>(state.range(0));
    std::string list;
    for (int i = 0; i < count; i++)
        list += remoteHostName(i) + " ";
    const int line = 1;
    for (auto _ : state) {
        char *parsed = parseGroups(list.c_str(), "qzb.queues", &line, " in section  Queue ending",
                                   MEMBERS_QUEUE_HOSTS, 0, nullptr);
        if (parsed == nullptr || strlen(parsed) < list.size() - 1)
            state.SkipWithError("the list was not read");
        free(parsed);
    }
    clusterList = readerClusterList{0, nullptr};
    clusterConfCopy.info = nullptr;
    state.SetItemsProcessed(state.iterations() * count);
}

// The references: the same names into a hash set.
void BM_FillSet(benchmark::State &state)
{
    bench::fillSet(state, userName);
}

void BM_FillSetHosts(benchmark::State &state)
{
    bench::fillSet(state, hostName);
}

void BM_FillSetRemoteHosts(benchmark::State &state)
{
    bench::fillSet(state, remoteHostName);
}

} // namespace

BENCHMARK(BM_ReadUsers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHostGroup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUserList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRemoteHostList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSet)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSetHosts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSetRemoteHosts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
