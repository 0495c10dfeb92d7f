// Event-line readers over any line: the header and the JOB_NEW, JOB_MODIFY and JOB_MODIFY2
// field readers take whatever a file holds without a crash, an overrun or a leak, and what
// they read back writes out as one line.
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/events/eventrec.h"

namespace
{

// The writer must produce one line that holds no line break but its last character.
void rewrite(const logRec &rec)
{
    FILE *sink = tmpfile();
    if (sink == nullptr)
        return;
    int rc = 0;
    if (rec.type == EVENT_JOB_MODIFY2)
        rc = writeJobModify2(sink, &rec.eventLog.jobModLog);
    else
        rc = writeJobNew(sink, &rec.eventLog.jobNewLog);
    if (rc == 0) {
        std::string out;
        rewind(sink);
        for (int c; (c = fgetc(sink)) != EOF;)
            out.push_back(static_cast<char>(c));
        if (out.empty() || out.find('\n') != out.size() - 1)
            __builtin_trap();
    }
    fclose(sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    logRec rec{};
    const char *fields = nullptr;
    if (readEventHeader_(line.c_str(), &rec, &fields) != 0)
        return 0;
    int rc = -1;
    if (rec.type == EVENT_JOB_NEW || rec.type == EVENT_JOB_MODIFY) {
        rc = readJobNew(fields, &rec.eventLog.jobNewLog);
        if (rc == 0)
            rewrite(rec);
        freeJobNewLog(&rec.eventLog.jobNewLog);
    } else if (rec.type == EVENT_JOB_MODIFY2) {
        rc = readJobModify2(fields, &rec.eventLog.jobModLog);
        if (rc == 0)
            rewrite(rec);
        freeJobModLog(&rec.eventLog.jobModLog);
    }
    return 0;
}
