// Event-line readers over any line: the header and every type's field reader take whatever a
// file holds without a crash, an overrun or a leak, and a record read back writes out as one
// whole line or not at all.
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/events/evfile.h"

namespace
{

void rewrite(const logRec &rec)
{
    FILE *sink = tmpfile();
    if (sink == nullptr)
        return;
    if (qzb_puteventrec(sink, &rec) == 0) {
        std::string out;
        rewind(sink);
        for (int c; (c = fgetc(sink)) != EOF;)
            out.push_back(static_cast<char>(c));
        // Nothing, or exactly one line.
        if (!out.empty() && out.find('\n') != out.size() - 1)
            __builtin_trap();
    } else if (ftell(sink) != 0) {
        __builtin_trap(); // a refused record left something behind
    }
    fclose(sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    logRec rec{};
    if (qzb_readeventrecord(line.c_str(), &rec) == 0)
        rewrite(rec);
    freeLogRec(&rec);
    return 0;
}
