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

#include "base/port/port_file.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"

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
