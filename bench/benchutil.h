/* What the configuration file benchmarks share: a silent log, an input file of their own and
 * the hash-set reference. */
#ifndef QZ_BENCH_BENCHUTIL_H
#define QZ_BENCH_BENCHUTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "base/conf/condconf.h"
#include "base/port/port_file.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/conf/groupsection.h"

namespace bench
{

// The reference of the readers' figures: as many names, made by nameOf, into a hash set.
inline void fillSet(benchmark::State &state, std::string (*nameOf)(int))
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(nameOf(i));
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        for (const std::string &n : names)
            set.insert(n);
        benchmark::DoNotOptimize(set);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// User and host names of the configuration benchmarks, numbered.
inline std::string userName(int i)
{
    char b[32];
    snprintf(b, sizeof b, "user%06d", i);
    return b;
}

inline std::string hostName(int i)
{
    char b[32];
    snprintf(b, sizeof b, "node%05d.rack%03d", i, i % 97);
    return b;
}

// Reads the group section of conf from its start into table; true when `groups` were read.
inline bool readGroupSection(ConfHandle *conf, const char *path, groupConfEnt **table, int *count,
                             int groups)
{
    conf->file->cur = conf->file->root;
    conf->file->lineIdx = 0;
    int lineNo = 0;
    confGetBeginLine_(conf, &lineNo);
    return do_Groups(table, conf, path, &lineNo, count, 0) && *count == groups;
}

// The readers' complaints go nowhere: writing them is not the work measured.
inline void silenceLog()
{
    logSetSyslogSink_([](int, const char *) {});
    qz_logSetMask(0);
}

// text as a new file under /tmp named for this process (a name there already is refused, not
// followed), removed when this goes.
class InputFile
{
  public:
    InputFile(const std::string &name, const std::string &text)
        : path_("/tmp/qz-bench-" + std::to_string(getpid()) + "-" + name)
    {
        FILE *fp = portCreateNew_(path_.c_str(), 0600);
        const bool written =
            fp != nullptr && fwrite(text.data(), 1, text.size(), fp) == text.size();
        if (fp == nullptr || fclose(fp) != 0 || !written) {
            perror(path_.c_str());
            abort();
        }
    }
    ~InputFile() { unlink(path_.c_str()); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};

} // namespace bench

#endif
