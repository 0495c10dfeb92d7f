// Event-line readers over any line: the header and every type's field reader take whatever a
// file holds without a crash, an overrun or a leak, and a record read back writes out as one
// whole line or not at all. A line read from a stream, into a record slot that keeps its texts
// and lists in its own blocks, is the record the same line gives on its own.
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"

namespace
{

// The line the record writes, or "" when it writes none.
std::string rewrite(const logRec &rec)
{
    FILE *sink = tmpfile();
    if (sink == nullptr)
        return "";
    std::string out;
    if (qzb_puteventrec(sink, &rec) == 0) {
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
    return out;
}

// The input as a stream of lines, each record compared with the one its line gives alone.
void readAsStream(const std::string &text)
{
    std::string file = text + "\n";
    FILE *fp = fmemopen(file.data(), file.size(), "rb");
    if (fp == nullptr)
        return;
    int lineNum = 0;
    char copy[1 << 16];
    for (int i = 0; i < 64; i++) {
        const logRec *got = qzb_geteventrec(fp, &lineNum, copy, sizeof copy);
        if (got == nullptr && (qzberrno == 47 || qzberrno == 55))
            break;
        if (got == nullptr)
            continue;
        const std::string fromStream = rewrite(*got);
        logRec alone{};
        if (qzb_readeventrecord(copy, &alone) != 0 || rewrite(alone) != fromStream)
            __builtin_trap();
        freeLogRec(&alone);
    }
    fclose(fp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    logRec rec{};
    if (qzb_readeventrecord(line.c_str(), &rec) == 0)
        rewrite(rec);
    freeLogRec(&rec);
    if (size < (1 << 15))
        readAsStream(line);
    return 0;
}
