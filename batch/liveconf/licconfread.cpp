// Configuration files read for the engine: the conditional reader's blocks with each line's
// bytes as the file holds them, since the model writes the file back byte for byte.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/liveconf/licload.h"
#include "batch/liveconf/licreadextra.h"

namespace
{

// Extras of handles read and not fed yet. A daemon feeds each file right after reading it; the
// few it may read and drop are forgotten oldest first.
struct Pending {
    const ConfHandle *handle;
    const ConfBlock *root;
    std::string fileName;
    LicReadExtras extras;
};
constexpr size_t kMaxPending = 16;
std::deque<Pending> gPending;

// The file's physical lines without their newlines, a leading byte-order mark skipped.
bool physicalLines(const char *path, std::vector<std::string> &out, bool *bom, bool *lastOpen)
{
    FILE *fp = portFopen_(path, "rb");
    if (fp == nullptr)
        return false;
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        text.append(buf, n);
    const bool good = ferror(fp) == 0;
    fclose(fp);
    if (!good)
        return false;
    *bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    *lastOpen = !text.empty() && text.back() != '\n';
    size_t at = *bom ? 3 : 0;
    while (at < text.size()) {
        size_t stop = text.find('\n', at);
        if (stop == std::string::npos)
            stop = text.size();
        out.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return true;
}

// What the conditional reader makes of a raw line: blanks as spaces, trailing ones cut.
std::string normalised(const std::string &raw)
{
    std::string line(raw);
    for (char &c : line)
        if (isBlankChar_(static_cast<unsigned char>(c)))
            c = ' ';
    size_t len = line.size();
    while (len > 1 && line[len - 1] == ' ')
        len--;
    line.resize(len);
    return line;
}

// A reader in text mode drops the carriage return of a line end; one in binary mode keeps it.
bool sameLine(const std::string &raw, const char *stored)
{
    if (normalised(raw) == stored)
        return true;
    return !raw.empty() && raw.back() == '\r' &&
           normalised(raw.substr(0, raw.size() - 1)) == stored;
}

bool restore(ConfBlock *block, const std::vector<std::string> &raw, std::vector<bool> &held)
{
    for (; block != nullptr; block = block->next) {
        if (!restore(block->thenBranch, raw, held) || !restore(block->elseBranch, raw, held))
            return false;
        for (int i = 0; i < block->nLines; i++) {
            const size_t at = static_cast<size_t>(block->firstLineNo) - 1 + static_cast<size_t>(i);
            if (block->firstLineNo < 1 || at >= raw.size() || !sameLine(raw[at], block->lines[i]))
                return false;
            char *copy = putstr_(raw[at].c_str());
            if (copy == nullptr)
                return false;
            free(block->lines[i]);
            block->lines[i] = copy;
            held[at] = true;
        }
    }
    return true;
}

} // namespace

extern "C" ConfHandle *LiC_readConfFile(const char *path)
{
    ConfHandle *handle = qz_getconf(path);
    if (handle == nullptr)
        return nullptr;
    std::vector<std::string> raw;
    bool bom = false, lastOpen = false;
    std::vector<bool> held;
    if (handle->file != nullptr && handle->file->root != nullptr) {
        const bool read = physicalLines(path, raw, &bom, &lastOpen);
        held.assign(raw.size(), false);
        if (!read || !restore(handle->file->root, raw, held)) {
            qz_logMsg(LOG_ERR, "%s: <%s> changed while it was read.", "LiC_readConfFile", path);
            confHandleFree_(handle);
            return nullptr;
        }
    }
    Pending p{handle, handle->file != nullptr ? handle->file->root : nullptr,
              handle->file != nullptr && handle->file->fileName != nullptr ? handle->file->fileName
                                                                           : "",
              LicReadExtras()};
    p.extras.byteOrderMark = bom;
    p.extras.lastLineOpen = lastOpen;
    for (size_t i = 0; i < held.size(); i++)
        if (!held[i])
            p.extras.lines.emplace_back(static_cast<int>(i) + 1, raw[i]);
    for (auto it = gPending.begin(); it != gPending.end(); ++it)
        if (it->handle == handle) {
            gPending.erase(it);
            break;
        }
    if (gPending.size() >= kMaxPending)
        gPending.pop_front();
    gPending.push_back(std::move(p));
    return handle;
}

LicReadExtras licTakeReadExtras(const ConfHandle *conf)
{
    LicReadExtras out;
    if (conf == nullptr || conf->file == nullptr)
        return out;
    for (auto it = gPending.begin(); it != gPending.end(); ++it) {
        // A handle at a freed one's address is another read: root and name must match too.
        if (it->handle != conf)
            continue;
        const bool same =
            it->root == conf->file->root &&
            it->fileName == (conf->file->fileName != nullptr ? conf->file->fileName : "");
        if (same)
            out = std::move(it->extras);
        gPending.erase(it);
        break;
    }
    return out;
}
