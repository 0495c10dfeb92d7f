// The configuration environment's start over any qzm.conf and avu.conf, and over any values
// arriving without a file: those of the registry on Windows and of the environment, which fill
// the same rows and are taken as they are (no quotes, blanks or "=" removed). Whatever they
// hold, initenv_ starts or fails without a crash, an overrun or a leak, and a later start
// reads everything again.
//
// The input is qzm.conf (also written as avu.conf) up to a line "@@values"; after it, lines
// NAME=VALUE for rows of the parameter table, set in the environment for the start.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/strtime.h"
#include "tests/fuzz/fuzz_users.h"

namespace
{

void quiet(int, const char *) {}

const std::string &dir()
{
    static const std::string path = [] {
        std::string d = "/tmp/confenv_fuzz." + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return path;
}

void writeFile(const std::string &name, const std::string &text)
{
    FILE *out = fopen((dir() + "/" + name).c_str(), "wb");
    if (out == nullptr)
        return;
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
}

bool isRow(const std::string &name)
{
    for (const ConfParamRow *row = baseConfParams; row->name != nullptr; row++)
        if (name == row->name)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0x7ff);
        // The environment must not name another configuration directory.
        for (const char *name : {"QZM_ENVDIR", "AVU_ENVDIR", "AVU_CONFDIR"})
            unsetenv(name);
        started = true;
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find("@@values\n");
    const std::string conf = input.substr(0, cut);
    writeFile("qzm.conf", conf);
    writeFile("avu.conf", conf);

    std::vector<std::string> names;
    if (cut != std::string::npos) {
        const std::string values = input.substr(cut + 9);
        size_t start = 0;
        while (start < values.size()) {
            size_t end = values.find('\n', start);
            if (end == std::string::npos)
                end = values.size();
            std::string line = values.substr(start, end - start);
            start = end + 1;
            line = line.substr(0, line.find('\0'));
            const size_t eq = line.find('=');
            if (eq == std::string::npos || !isRow(line.substr(0, eq)))
                continue;
            names.push_back(line.substr(0, eq));
            setenv(names.back().c_str(), line.substr(eq + 1).c_str(), 1);
        }
    }

    const uint8_t flags = size > 0 ? data[size - 1] : 0;
    LogClassBits[0] = (flags & 1) ? LC_TRACE : 0;
    confEnvReset_();
    // No input reaches the network: the master's configuration is never fetched.
    setGetConfAllowed_(0);
    if ((flags & 2) != 0)
        setAVUDaemonMode_();
    ConfParamRow caller[] = {
        {"QZB_FUZZ_ONE", nullptr}, {"QZB_FUZZ_TWO", nullptr}, {nullptr, nullptr}};
    initenv_(caller, dir().c_str());
    // A second start: after a failed one everything is read again, after a good one the
    // caller's rows only.
    initenv_(caller, dir().c_str());
    for (ConfParamRow *row = caller; row->name != nullptr; row++)
        free(row->value);

    for (const std::string &name : names)
        unsetenv(name.c_str());
    confEnvReset_();
    setMultiByteMode_(0);
    return 0;
}
