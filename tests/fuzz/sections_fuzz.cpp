// Section readers and the conditional reader over any file content: whatever the file holds,
// they read it without a crash, an overrun or a leak.
//
// The input is the file, except that a byte 0xFF followed by a count n and a byte c stands for
// 64 * n copies of c, so that words and lines longer than the readers' buffers are reachable
// (up to 64 KB in all).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/conf/condconf.h"
#include "base/conf/sections.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/words.h"
#include "tests/fuzz/fuzz_users.h"

namespace
{

constexpr size_t kMaxExpanded = 1 << 16;

void quiet(int, const char *) {}

std::string expand(const uint8_t *data, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xFF && i + 2 < size) {
            const size_t n = 64 * static_cast<size_t>(data[i + 1]);
            if (out.size() + n <= kMaxExpanded)
                out.append(n, static_cast<char>(data[i + 2]));
            i += 2;
        } else {
            out.push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

const std::string &filePath()
{
    static const std::string path = "/tmp/sections_fuzz." + std::to_string(getpid()) + ".conf";
    return path;
}

ConfKeyRow keys[] = {{"HOSTNAME", nullptr, -1}, {"model", nullptr, -1}, {"Resources", nullptr, -1},
                     {"A", nullptr, -1},        {"b", nullptr, -1},     {nullptr, nullptr, -1}};

// Reads one section's body the way the file readers do: horizontal when its first line holds
// "=", else a header and rows.
template <class Next>
void readSection(Next next, const char *section, int *lineNo, FILE *fp, int allRequired)
{
    char *first = next();
    if (first == nullptr || checkSectionEnd_(first, "fuzz", lineNo, section))
        return;
    if (fp != nullptr && strchr(first, '=') != nullptr) {
        readHvalues(keys, first, fp, "fuzz", lineNo, allRequired, section);
        keyTableFreeValues_(keys);
        return;
    }
    matchKeyColumns_(keys, first, allRequired);
    for (char *row; (row = next()) != nullptr;) {
        if (checkSectionEnd_(row, "fuzz", lineNo, section))
            break;
        keyTableReadValues_(keys, row);
    }
    keyTableFreeValues_(keys);
}

void overHandle(const char *path, uint8_t flags)
{
    ConfHandle *h = qz_getconf(path);
    if (h == nullptr)
        return;
    for (int i = 0; i < h->nConds; i++)
        h->condValues[i] = (flags >> (i % 8)) & 1;
    int lineNo = 0;
    for (int pass = 0; pass < 2; pass++) {
        for (char *rest; (rest = confGetBeginLine_(h, &lineNo)) != nullptr;) {
            char *name = nextWord_(&rest);
            std::string section = name != nullptr ? name : "";
            if (flags & 0x40)
                doSkipSection_conf(h, &lineNo, "fuzz", section.c_str());
            else
                readSection([&] { return confGetNextLine_(h, &lineNo, 1); }, section.c_str(),
                            &lineNo, nullptr, 0);
        }
        // Rewind at the end of the walk, and again in its middle.
        for (int rewind = 0; rewind < 2; rewind++) {
            h->file->cur = h->file->root;
            h->file->lineIdx = 0;
            if (rewind == 0) {
                confGetNextLine_(h, &lineNo, 0);
                confGetNextLine_(h, &lineNo, 1);
            }
        }
    }
    confHandleFree_(h);
}

void overStream(const char *path, uint8_t flags)
{
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return;
    int lineNo = 0;
    for (char *rest; (rest = (flags & 0x20) ? getBeginLineWarning(fp, &lineNo, "fuzz")
                                            : fileGetBeginLine_(fp, &lineNo)) != nullptr;) {
        char *name = nextWord_(&rest);
        std::string section = name != nullptr ? name : "";
        if (flags & 0x40)
            doSkipSection(fp, &lineNo, "fuzz", section.c_str());
        else
            readSection([&] { return getNextLineNumbered_(fp, &lineNo, 1); }, section.c_str(),
                        &lineNo, fp, flags & 0x80);
    }
    fclose(fp);
}

void overUsers(const std::string &text)
{
    UserList list{0, nullptr, nullptr, nullptr};
    int capacity = 0;
    std::string copy = text.substr(0, 4096);
    char *cursor = copy.data();
    for (char *v; (v = nextParenValue_(&cursor)) != nullptr;)
        if (putInLists(v, &list, &capacity, "fuzz") != 0)
            break;
    for (int i = 0; i < list.count; i++)
        free(list.names[i]);
    free(list.uids);
    free(list.gids);
    free(list.names);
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
    LogClassBits[0] = (flags & 0x10) ? LC_TRACE : 0;
    const std::string text = expand(data, size);
    const std::string &path = filePath();
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return 0;
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);

    overHandle(path.c_str(), flags);
    overStream(path.c_str(), flags);
    overUsers(text);
    remove(path.c_str());
    return 0;
}
