// Task files and run windows over any text: a task file is read (with and without the
// deletions recorded), its lists written out and read back, and each line of the input is also
// taken as a list of run windows. Whatever the text holds, no crash, overrun or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/conf/tasklist.h"
#include "base/conf/timewindow.h"
#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"

namespace
{

void quiet(int, const char *) {}

std::string tempPath(const char *kind)
{
    return "/tmp/tasklist_fuzz." + std::to_string(getpid()) + "." + kind;
}

bool writeFile(const std::string &path, const std::string &text)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
    return true;
}

struct Tables {
    HashTable localDeleted, remoteDeleted, localTasks, remoteTasks;
    Tables()
    {
        for (HashTable *t : {&localDeleted, &remoteDeleted, &localTasks, &remoteTasks})
            h_initTab(t, 0);
    }
    ~Tables()
    {
        for (HashTable *t : {&localDeleted, &remoteDeleted, &localTasks, &remoteTasks})
            h_destroyTab_(t, nullptr);
    }
    int read(const std::string &path, int recordDeletes)
    {
        return readTaskFile_(path.c_str(), &localDeleted, &remoteDeleted, &localTasks, &remoteTasks,
                             recordDeletes);
    }
};

void overTasks(const std::string &text, uint8_t flags)
{
    const std::string in = tempPath("task");
    const std::string out = tempPath("written");
    if (!writeFile(in, text))
        return;
    Tables first;
    first.read(in, flags & 1);
    char **entries = nullptr;
    listTasks_(&entries, &first.localTasks, flags & 2);
    listTasks_(&entries, &first.remoteTasks, flags & 2);
    if (writeTaskFile_(out.c_str(), &first.localDeleted, &first.remoteDeleted, &first.localTasks,
                       &first.remoteTasks) == 0) {
        Tables again;
        again.read(out, 1);
    }
    remove(in.c_str());
    remove(out.c_str());
}

void overWindows(const std::string &text)
{
    size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        lineNo++;
        free(validWindow(line.c_str(), "fuzz", &lineNo, "Host"));
        checkTimeWindow_(line.c_str(), "fuzz");
        std::string copy = line;
        float hour = 0;
        int day = 0;
        parseTimeOfWeek_(copy.data(), &hour, &day);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0x7ff);
        started = true;
    }
    const uint8_t flags = size > 0 ? data[0] : 0;
    LogClassBits[0] = (flags & 4) ? LC_TRACE : 0;
    // Strings stop at a NUL byte, as in a file read as text.
    const std::string text(reinterpret_cast<const char *>(data), size);
    overTasks(text, flags);
    overWindows(text.substr(0, text.find('\0')));
    return 0;
}
