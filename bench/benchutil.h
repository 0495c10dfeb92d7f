/* What the configuration file benchmarks share: a silent log and an input file of their own. */
#ifndef QZ_BENCH_BENCHUTIL_H
#define QZ_BENCH_BENCHUTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/port/port_file.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"

namespace bench
{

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
