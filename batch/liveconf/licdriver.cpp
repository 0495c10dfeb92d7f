// The request driver: one request applied to the model, its file written into the working
// directory, the persistence state kept and the history record completed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/lichist.h"
#include "batch/liveconf/licops.h"
#include "batch/liveconf/licplat.h"
#include "batch/liveconf/licsnapshot.h"
#include "batch/liveconf/licwrite.h"
#include "base/runtime/pathjoin.h"

namespace
{

LiCHistoryWriter gWriter = nullptr;
std::string gUser;
bool gHaveUser = false;
int64_t gTime = 0;
char gVersion[16] = {0};

// A complete entry to the daemon's writer; a daemon that keeps no history sets none.
int writeEntry(liveConfHistEntry *entry)
{
    if (gWriter == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: no history writer is set; the request is not recorded.",
                  "LiC_confMappingReq");
        return 0;
    }
    const int status = LiC_histStatus(entry);
    if (gWriter(entry->request, entry->user, entry->time, gVersion, entry->results,
                entry->numResult, status) < 0) {
        LiC_setHistoryFailFlag(1);
        return -1;
    }
    return 0;
}

// The lines no request may change, of every registered file, by file id.
using GuardedFiles = std::vector<std::pair<int, std::vector<std::string>>>;

GuardedFiles guardedBlocksOfFiles()
{
    GuardedFiles out;
    LiCModel *model = LiC_getContext();
    if (model == nullptr || model->lineLists == nullptr)
        return out;
    for (auto *reg = LIC_FIRST(LiCLineListReg, model->lineLists);
         reg != LIC_END(LiCLineListReg, model->lineLists); reg = reg->forw)
        if (reg->lines != nullptr)
            out.emplace_back(reg->fileId, licGuardedBlocks(licRenderLineList(reg->lines)));
    return out;
}

// The id of the first file whose guarded lines differ from before, or -1.
int firstChangedFile(const GuardedFiles &before)
{
    for (const auto &file : before) {
        ListHead *lines = LiC_getLineList(file.first);
        if (lines != nullptr && licGuardedBlocks(licRenderLineList(lines)) != file.second)
            return file.first;
    }
    return -1;
}

const char *fileNameOf(int fileId)
{
    LiCModel *model = LiC_getContext();
    for (auto *c = model != nullptr && model->objectConfs != nullptr
                       ? LIC_FIRST(LiCObjectConf, model->objectConfs)
                       : nullptr;
         c != nullptr && c != LIC_END(LiCObjectConf, model->objectConfs); c = c->forw)
        if (c->fileId == fileId && c->fileName != nullptr)
            return c->fileName;
    return "";
}

} // namespace

extern "C" {

int LiC_setHistoryWriter(LiCHistoryWriter writer)
{
    if (writer == nullptr)
        return -1;
    gWriter = writer;
    return 0;
}

int LiC_setRequestUser(const char *user)
{
    if (user == nullptr)
        return -1;
    gUser = user;
    gHaveUser = true;
    return 0;
}

const char *LiC_getRequestUser(void)
{
    return gHaveUser ? gUser.c_str() : nullptr;
}

int LiC_setRequestTime(int64_t t)
{
    gTime = t;
    return 0;
}

int64_t LiC_getRequestTime(void)
{
    return gTime;
}

int LiC_setHistoryVersion(const char *text)
{
    snprintf(gVersion, sizeof gVersion, "%s", text != nullptr ? text : "");
    return 0;
}

void LiC_historyReset_(void)
{
    LiC_initHistoryQueue(nullptr);
    gWriter = nullptr;
    gUser.clear();
    gHaveUser = false;
    gTime = 0;
    gVersion[0] = '\0';
}

int LiC_flushHistory(int all)
{
    ListHead *queue = LiC_getHistoryQueue();
    if (queue != nullptr && !all) {
        liveConfHistEntry *entry = LiC_nextHistEntry(nullptr, nullptr);
        if (entry != nullptr) {
            writeEntry(entry);
            LiC_removeHistEntry(entry);
        }
    } else if (queue != nullptr) {
        for (auto *e = reinterpret_cast<liveConfHistEntry *>(queue->forw);
             e != reinterpret_cast<liveConfHistEntry *>(queue);) {
            auto *next = e->forw;
            if (e->flags == 0 && LiC_getPersistFailFlag() == 0) {
                e = next;
                continue;
            }
            if ((e->flags & (LIC_HIST_DONE | LIC_HIST_DONE_FAILED)) != 0 && writeEntry(e) != 0)
                return -1;
            LiC_removeHistEntry(e);
            e = next;
        }
    }
    return LiC_getHistoryFailFlag() != 0 ? -1 : 0;
}

int LiC_dumpConfFile(LiCObjectConf *conf)
{
    static const char self[] = "LiC_dumpConfFile";
    ListHead *lines = conf != nullptr ? LiC_getLineList(conf->fileId) : nullptr;
    const char *workDir = LiC_getWorkDir();
    if (lines == nullptr || conf->fileName == nullptr || workDir == nullptr)
        return -1;
    // A working copy is named by its file name alone: never a path out of the directory.
    if (!LiC_isPlainFileName(conf->fileName)) {
        qz_logMsg(LOG_ERR, "%s: file name <%s> is not a plain name", self, conf->fileName);
        LiC_setPersistFailFlag(LIC_PERSIST_WRITE, conf->fileName);
        return -1;
    }
    // The callback's text lives until its next call: the backup below makes one.
    const char *mapped = LiC_mapConfPath(conf->fileName);
    const std::string sourcePath = mapped != nullptr ? mapped : "";
    const char *source = mapped != nullptr ? sourcePath.c_str() : nullptr;
    HashTable *sums = LiC_getControlSums();
    HashEntry *h = source != nullptr && sums != nullptr ? h_findEnt_(sums, source) : nullptr;
    auto *sum = h != nullptr ? static_cast<LiCControlSum *>(h->data) : nullptr;
    if (sum != nullptr && !sum->backedUp) {
        if (LiC_backupConfFile(conf->fileName) != 0)
            return -1;
        sum->backedUp = 1;
    }
    std::string path;
    if (!qzJoinPath_(workDir, conf->fileName, &path)) {
        licSetFailWithRefusal(LIC_PERSIST_WRITE, path.c_str());
        return -1;
    }
    LiC_enterFiles(path.c_str());
    // A working copy is settled as a copy of the file it copies (a later one never wider than
    // it was); its group's bits once its group is (group 0 where the caller may have it). With
    // no source known, a first one is 0644 and a later one keeps its owner and mode.
    LicSource held;
    const bool sourceKnown = source != nullptr && held.open(source) == 0;
    // The copy must still be the one this engine wrote (or none at all): an administrator's
    // save that landed meanwhile is kept, and the request fails.
    HashEntry *w = sums != nullptr ? h_findEnt_(sums, path.c_str()) : nullptr;
    const LiCControlSum *written = w != nullptr ? static_cast<LiCControlSum *>(w->data) : nullptr;
    auto stillSame = [&]() { return licFileMatchesSum(path.c_str(), written) != 0; };
    const int rc =
        licWriteLineFile(path.c_str(), lines, 0644, true, stillSame, sourceKnown ? &held : nullptr);
    if (rc == -2) {
        qz_logMsg(LOG_ERR,
                  "%s: <%s> was changed by hand while the request was applied; the file is kept "
                  "and the request fails.",
                  self, path.c_str());
        LiC_setPersistFailFlag(LIC_PERSIST_MANUAL, path.c_str());
        LiC_leaveFiles();
        return -1;
    }
    bool good = rc == 0;
    if (good) {
        if (w == nullptr) {
            good = LiC_CreateAConfControlSum(path.c_str(), conf->fileName, 1) != nullptr;
        } else {
            // The record starts over from the file as written now.
            LiC_freeControlSum(static_cast<LiCControlSum *>(w->data));
            w->data = nullptr;
            h_removeEnt_(sums, w);
            good = LiC_CreateAConfControlSum(path.c_str(), conf->fileName, 1) != nullptr;
        }
    }
    if (!good)
        licSetFailWithRefusal(LIC_PERSIST_WRITE, path.c_str());
    LiC_leaveFiles();
    return good ? 0 : -1;
}

int LiC_confMappingReq(LiCKeyRow *keys, void *unused, liveConfReq *req, char kind, int phase)
{
    static const char self[] = "LiC_confMappingReq";
    (void)unused;
    if (!LiC_isPersistEnabled())
        return 0;
    int result = 0;
    if (req == nullptr)
        return -1;
    if (phase != 3 && phase != 4 && phase != 5) {
        LiCObjectConf *conf = LiC_getObjectConf(req->objectType);
        // A request that fails in any part leaves the model as it found it: nothing of it may
        // be written by a later request.
        LicModelSnapshot before = licTakeModelSnapshot();
        const GuardedFiles guarded = guardedBlocksOfFiles();
        // Whatever the client checked, nothing unwritable reaches a configuration file.
        int rc = LiC_checkWritableRequest(keys, req, nullptr);
        if (rc == 0 && before == nullptr && LiC_getContext() != nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "licTakeModelSnapshot");
            rc = -1;
        }
        if (rc == 0)
            rc = LiC_applyOperation(keys, req, kind);
        const int changedFile = rc == 0 ? firstChangedFile(guarded) : -1;
        if (changedFile >= 0) {
            qz_logMsg(LOG_WARNING,
                      "%s: request refused: it would change time-based configuration "
                      "(#define, #if ... #endif) in <%s>; change that part of the file by hand.",
                      self, fileNameOf(changedFile));
            rc = -1;
        }
        if (rc != 0) {
            LiC_setPersistFailFlag(LIC_PERSIST_INTERNAL, nullptr);
            qz_logMsg(LOG_WARNING,
                      "%s: Failed to handle request. actions<%d>, object_type<%d>, identity<%s>, "
                      "key_value<%s>",
                      self, req->action, req->objectType,
                      req->identity != nullptr ? req->identity : "",
                      req->keyValueString != nullptr ? req->keyValueString : "");
            phase = 2;
            result = -1;
        }
        if (conf == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_getObjectConf");
            LiC_setPersistFailFlag(LIC_PERSIST_INTERNAL, nullptr);
            phase = 2;
            result = -1;
        } else if (result == 0 && LiC_dumpConfFile(conf) != 0) {
            const char *workDir = LiC_getWorkDir();
            std::string path = conf->fileName != nullptr ? conf->fileName : "";
            if (workDir != nullptr)
                (void)qzJoinPath_(workDir, conf->fileName, &path); // only named
            qz_logMsg(LOG_ERR, "%s: dump file failed. file name:<%s>", self, path.c_str());
            phase = 2;
            result = -1;
        }
        if (result != 0)
            licRestoreModelSnapshot(std::move(before));
    }
    liveConfHistEntry *entry = LiC_nextHistEntry(nullptr, nullptr);
    if (entry == nullptr) {
        // A missing history record is a history failure, not a silent drop.
        if (phase != -1 && phase != 0 && phase != 3)
            LiC_setHistoryFailFlag(1);
        return LiC_getHistoryFailFlag() != 0 || result != 0 ? -1 : 0;
    }
    if (phase != 4 && phase != 5 && phase != -1)
        LiC_logHistory(entry, req, keys, gTime, LiC_getRequestUser());
    if (phase == 1 || phase == 4 || phase == 2 || phase == 5) {
        LiC_markHistPhase(entry, phase);
    } else {
        return result;
    }
    writeEntry(entry);
    LiC_removeHistEntry(entry);
    return LiC_getHistoryFailFlag() != 0 || result != 0 ? -1 : 0;
}

void LiC_dumpFileModel(int fileId)
{
    if (!LiC_debugOn())
        return;
    ListHead *lines = LiC_getLineList(fileId);
    for (auto *l = lines != nullptr ? LIC_FIRST(LiCLineEntry, lines) : nullptr;
         l != nullptr && l != LIC_END(LiCLineEntry, lines); l = l->forw)
        LiC_writeLineEntry(l, nullptr);
    LiCModel *model = LiC_getContext();
    if (model != nullptr)
        LiC_dumpItemTable(model->itemTable);
}

} // extern "C"
