// Helpers of the planner tests: the fake host program with three hosts, requests built from
// short lists, and the slot counts of a host's planners.
#ifndef QZ_TESTS_BATCH_RESERVE_RSVTEST_H
#define QZ_TESTS_BATCH_RESERVE_RSVTEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/util.h"
#include "batch/reserve/rsvplan.h"
#include "tests/peers/fakersvhost.h"

namespace rsvtest
{

// An add request that owns its texts as the batch library's decoder would.
struct Request {
    rsvAddReq req{};
    Request(int options, const char *owner, const char *window, int minProcs, int maxProcs,
            std::vector<std::string> hosts)
    {
        req.options = static_cast<uint32_t>(options);
        req.name = owner != nullptr ? putstr_(owner) : nullptr;
        req.timeWindow = putstr_(window);
        req.minNumProcs = minProcs;
        req.maxNumProcs = maxProcs;
        req.numAskedHosts = static_cast<int32_t>(hosts.size());
        if (!hosts.empty()) {
            req.askedHosts = static_cast<char **>(calloc(hosts.size(), sizeof(char *)));
            for (size_t i = 0; i < hosts.size(); ++i)
                req.askedHosts[i] = putstr_(hosts[i].c_str());
        }
    }
    ~Request()
    {
        for (int i = 0; i < req.numAskedHosts; ++i)
            free(req.askedHosts[i]);
        free(req.askedHosts);
        for (char *t : {req.name, req.timeWindow, req.desc, req.rsvName, req.resReq})
            free(t);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
};

// The planner of a host for the week holding t (the template when t is 0).
inline ResPlanner *plannerAt(RsvTimeTbl *t, const char *host, int64_t when)
{
    ListHead *list = RsvTimeTbl_getPlannerList(t, host);
    ResWeek key{};
    if (when != 0)
        ResWeek_ofTime(when, &key);
    return reinterpret_cast<ResPlanner *>(listSearchEntry(list, &key, ResPlanner_isWeek, 0));
}

// The largest count of a planner over the whole week.
inline int busiest(ResPlanner *p)
{
    int m = 0;
    ResPlanner_walkWindow(p, "0:0:0-0:0:0", ResSlot_max, &m, nullptr);
    return m;
}

// The days and slots a walk touches, as "day:slot" counts set to 1.
inline std::vector<std::pair<int, int>> touched(ResPlanner &p)
{
    std::vector<std::pair<int, int>> out;
    for (int d = 0; d < 7; ++d)
        for (int s = 0; s < RSV_DAY_SLOTS; ++s)
            if (p.slots[d][s] != 0)
                out.emplace_back(d, s);
    return out;
}

// Ranges of slots a walk touched on one day, as [from, to) pairs.
inline std::vector<std::pair<int, int>> runs(const ResPlanner &p, int day)
{
    std::vector<std::pair<int, int>> out;
    for (int s = 0; s < RSV_DAY_SLOTS;) {
        if (p.slots[day][s] == 0) {
            ++s;
            continue;
        }
        int e = s;
        while (e < RSV_DAY_SLOTS && p.slots[day][e] != 0)
            ++e;
        out.emplace_back(s, e);
        s = e;
    }
    return out;
}

inline std::string window(int64_t a, int64_t b)
{
    return std::to_string(a) + "-" + std::to_string(b);
}

inline RsvDateRange *range(int y1, int m1, int d1, int y2, int m2, int d2)
{
    auto *r = static_cast<RsvDateRange *>(calloc(1, sizeof(RsvDateRange)));
    r->start = RsvDate{d1, 0, m1 - 1, y1};
    r->end = RsvDate{d2, 0, m2 - 1, y2};
    return r;
}

// A directory of its own for the state and id files, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("qzrsv-" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char *name) const { return (path / name).string(); }
};

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// An entry bound in the table as a restore would bind it, with hosts of n slots each.
inline RsvEnt *bound(RsvTimeTbl *t, const char *id, const char *owner, const char *window,
                     int options, std::vector<std::pair<std::string, int>> hosts)
{
    RsvEnt *e = RsvEnt_new(options, owner, window);
    e->rsvId = strdup(id);
    e->numHosts = static_cast<int>(hosts.size());
    e->hosts = static_cast<ResAlloc *>(calloc(hosts.size() + 1, sizeof(ResAlloc)));
    for (size_t i = 0; i < hosts.size(); ++i)
        e->hosts[i] = ResAlloc{strdup(hosts[i].first.c_str()), hosts[i].second, 0, 0};
    RsvTimeTbl_restoreEntry(t, e);
    return e;
}

} // namespace rsvtest

#endif
