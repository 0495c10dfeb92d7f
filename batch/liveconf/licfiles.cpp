// The engine's files: the working directory, copies and backups, and the control sums that
// tell a configuration file changed by hand.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port.h"
#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/refusal.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licplat.h"
#include "base/runtime/pathjoin.h"

namespace
{

constexpr size_t kChunk = 8192;

// Two attempts, as for every existence test of the engine: a network file system may need one.
bool exists(const char *path)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        LicFileStatus st;
        if (licStat(path, &st) == 0)
            return true;
    }
    return false;
}

// FNV-1a over the file's bytes, and its size and times from the file read: false when it cannot
// be read whole.
bool hashFile(const char *path, uint64_t *hash, LicFileStatus *st)
{
    FILE *fp = portFopen_(path, "rb");
    if (fp == nullptr)
        return false;
    if (licStatOpen(fp, st) != 0) {
        fclose(fp);
        return false;
    }
    uint64_t h = 14695981039346656037ull;
    unsigned char buf[kChunk];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        for (size_t i = 0; i < n; i++)
            h = (h ^ buf[i]) * 1099511628211ull;
    const bool good = ferror(fp) == 0;
    fclose(fp);
    if (good)
        *hash = h;
    return good;
}

bool sameAsRecorded(const char *path, const LicFileStatus &st, const LiCControlSum *sum)
{
    uint64_t hash = 0;
    LicFileStatus read;
    if (!sum->hashed)
        return st.size == sum->size && st.mtime == sum->mtime;
    return hashFile(path, &hash, &read) && read.size == sum->size && read.mtime == sum->mtime &&
           hash == sum->hash;
}

// A copy renamed over to when whole; with group0 the copy is handed to group 0.
int copyFileAs(const char *from, const char *to, bool group0)
{
    static const char self[] = "LiC_copyFile";
    if (from == nullptr || to == nullptr)
        return -1;
    qzClearRefusal_(); // a refusal said after this copy is this copy's
    FILE *in = portFopen_(from, "rb");
    if (in == nullptr)
        return -1;
    // Mode, size and times of the file read: the name may hold another file by now.
    LicSource source;
    if (source.openFrom(in) != 0) {
        fclose(in);
        return -1;
    }
    const LicFileStatus &st = source.status();
    // The copy keeps who may read it: a backup must not open up a protected file. Only a
    // regular file's bits say that; anything else (the null device) gives a private file's.
    // Its group's bits are settled once its group is.
    const unsigned mode = st.regular ? st.mode : 0600;
    // The copy is ours and 0600 until its owner, group and bits are settled, in that order and
    // before anything of the source is written to it: nobody the source keeps out opens it.
    portReplaceFile rf;
    portReplacedFile old;
    if (portReplaceBeginOwn_(to, nullptr, static_cast<int>(mode), &rf, &old) != 0) {
        licSayFailed(self, "portReplaceBeginOwn_", to);
        fclose(in);
        return -1;
    }
    // The file replaced keeps its owner only where that owner may read the source. A setgid
    // folder or the file replaced may bring a group the source kept out; group 0 is kept for a
    // backup.
    LicCopyPlan plan;
    plan.old = &old;
    plan.source = &source;
    plan.takeGroup = !group0;
    plan.group0 = group0;
    if (!licSettleCopy(self, rf.fp, rf.destPath, plan)) {
        fclose(in);
        portReplaceAbort_(&rf);
        return -1;
    }
    bool good = true;
    int64_t left = st.size;
    char buf[kChunk];
    while (good && left > 0) {
        const size_t want =
            left < static_cast<int64_t>(kChunk) ? static_cast<size_t>(left) : kChunk;
        const size_t got = fread(buf, 1, want, in);
        if (got == 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", self, "fread");
            good = false;
        } else if (fwrite(buf, 1, got, rf.fp) != got) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", self, "fwrite");
            good = false;
        } else {
            left -= static_cast<int64_t>(got);
        }
    }
    fclose(in);
    if (!good) {
        portReplaceAbort_(&rf);
        return -1;
    }
    // On the copy itself before it takes the name: nothing is looked up by name afterwards.
    if (licSetOpenFileTimes(rf.fp, st.atime, st.mtime) != 0)
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", self, "utime");
    if (portReplaceCommit_(&rf) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", self, "fclose");
        return -1;
    }
    return 0;
}

void logMessage(int level, const char *who)
{
    qz_logMsg(level, "%s: %s", who, LiC_getPersistMsg());
}

} // namespace

extern "C" {

int LiC_fileExists(const char *path)
{
    return path != nullptr && exists(path) ? 1 : 0;
}

int LiC_dirWritable(const char *dir)
{
    if (dir == nullptr)
        return 0;
    std::string probe;
    if (!qzJoinPath_(dir, ".test", &probe))
        return 0;
    // Created only where nothing stands: a link planted at the name is never followed. A name
    // left by an earlier probe is removed (the link itself, not what it names) and tried again.
    FILE *fp = portCreateNew_(probe.c_str(), 0600);
    if (fp == nullptr && errno == EEXIST && portRemove_(probe.c_str()) == 0)
        fp = portCreateNew_(probe.c_str(), 0600);
    if (fp == nullptr)
        return 0;
    fclose(fp);
    portRemove_(probe.c_str());
    return 1;
}

int LiC_fileWritable(const char *path)
{
    if (path == nullptr)
        return 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        FILE *fp = portFopen_(path, "r+b");
        if (fp == nullptr)
            return 0;
        fclose(fp);
    }
    return 1;
}

int LiC_makeDir(const char *path)
{
    if (path == nullptr)
        return 0;
    for (int attempt = 0; attempt < 2; attempt++)
        if (licMkdir(path) == 0)
            return 1;
    return 0;
}

int LiC_makeDirPath(const char *path)
{
    if (path == nullptr)
        return -1;
    if (exists(path))
        return 0;
    if (!LiC_makeDir(path)) {
        std::string parent(path);
        size_t cut = parent.rfind('/');
        if (cut == std::string::npos)
            cut = parent.rfind('\\');
        if (cut == std::string::npos || cut == 0)
            return -1;
        parent.resize(cut);
        // A path written with its separator at its end cuts to itself: the folder then stands.
        if (LiC_makeDirPath(parent.c_str()) < 0 || (!LiC_makeDir(path) && !exists(path)))
            return -1;
    }
    licGiveToGroup0(path);
    return 0;
}

int LiC_checkWorkingDir(const char *path)
{
    static const char self[] = "LiC_checkWorkingDir";
    if (LiC_getPersistCheckMode() != 0)
        return 0;
    LiC_enterFiles(path);
    if (path != nullptr && LiC_makeDirPath(path) < 0) {
        LiC_setPersistFailFlag(LIC_PERSIST_NO_CREATE, path);
        logMessage(LOG_WARNING, self);
        LiC_leaveFiles();
        return -1;
    }
    if (path != nullptr && LiC_dirWritable(path)) {
        LiC_leaveFiles();
        // Success clears any state, sticky or not.
        LiC_setPersistFailFlag(0, nullptr);
        return 0;
    }
    LiC_setPersistFailFlag(LIC_PERSIST_NO_ACCESS, path);
    logMessage(LOG_WARNING, self);
    LiC_leaveFiles();
    return -1;
}

int LiC_isPlainFileName(const char *fileName)
{
    if (fileName == nullptr || fileName[0] == '\0')
        return 0;
    if (strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0)
        return 0;
    return strpbrk(fileName, "/\\:") == nullptr ? 1 : 0;
}

int LiC_copyFile(const char *from, const char *to)
{
    return copyFileAs(from, to, false);
}

int LiC_backupConfFile(const char *fileName)
{
    static const char self[] = "LiC_backupConfFile";
    const char *workDir = LiC_getWorkDir();
    if (!LiC_isPlainFileName(fileName) || workDir == nullptr) {
        qz_logMsg(LOG_ERR, "%s: no backup for <%s>", self, fileName != nullptr ? fileName : "");
        LiC_setPersistFailFlag(LIC_PERSIST_WRITE, fileName);
        return -1;
    }
    std::string backup;
    if (!qzJoinPath_(workDir, (std::string(fileName) + ".bak").c_str(), &backup)) {
        licSetFailWithRefusal(LIC_PERSIST_WRITE, backup.c_str());
        return -1;
    }
    LiC_enterFiles(nullptr);
    const char *full = LiC_mapConfPath(fileName);
    const int rc = full != nullptr ? copyFileAs(full, backup.c_str(), true) : -1;
    LiC_leaveFiles();
    if (rc != 0) {
        licSetFailWithRefusal(LIC_PERSIST_WRITE, backup.c_str());
        return -1;
    }
    return 0;
}

LiCControlSum *LiC_CreateAConfControlSum(const char *path, const char *fileName,
                                         int writtenByEngine)
{
    static const char self[] = "LiC_CreateAConfControlSum()";
    HashTable *table = LiC_getControlSums();
    if (path == nullptr || table == nullptr || h_findEnt_(table, path) != nullptr)
        return nullptr;
    HashEntry *entry = h_addEnt_(table, path, nullptr);
    if (entry == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", self, "h_addEnt_", path);
        return nullptr;
    }
    auto *sum = static_cast<LiCControlSum *>(calloc(1, sizeof(LiCControlSum)));
    if (sum != nullptr && fileName != nullptr && (sum->fileName = putstr_(fileName)) == nullptr) {
        free(sum);
        sum = nullptr;
    }
    if (sum == nullptr) {
        h_removeEnt_(table, entry);
        if (LogClassBits[0] & (LC_SCHED | LC_EXEC | LC_TRACE | LC_XDR | LC_CHKPNT))
            qz_logMsg(LOG_ERR, "%s: can not create a check sum for <%s>", self, path);
        return nullptr;
    }
    // Size and time of the file hashed, where it can be read.
    LicFileStatus st;
    sum->hashed = hashFile(path, &sum->hash, &st) ? 1 : 0;
    if (!sum->hashed && licStat(path, &st) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", self, "stat", path);
    } else {
        sum->size = st.size;
        sum->mtime = st.mtime;
    }
    sum->backedUp = writtenByEngine;
    const char *workDir = LiC_getWorkDir();
    sum->inWorkDir =
        writtenByEngine != 0 || (workDir != nullptr && strstr(path, workDir) != nullptr);
    entry->data = sum;
    return sum;
}

void LiC_createControlSums(const char *arg)
{
    LiCModel *model = LiC_getContext();
    if (model == nullptr || LiC_getPersistCheckMode() != 0)
        return;
    LiC_enterFiles(arg);
    ListHead *list = model->objectConfs;
    for (auto *c = reinterpret_cast<LiCObjectConf *>(list->forw);
         c != reinterpret_cast<LiCObjectConf *>(list); c = c->forw) {
        if (LiC_getDaemonKind() == LIC_DAEMON_MBD && c->fileName != nullptr &&
            strncmp(c->fileName, "qzm.cluster.", 12) == 0)
            continue;
        const char *full = LiC_mapConfPath(c->fileName);
        if (full != nullptr && exists(full)) {
            const std::string path(full);
            LiC_CreateAConfControlSum(path.c_str(), c->fileName, 0);
        }
    }
    LiC_leaveFiles();
}

int LiC_CheckObjectConfControlSum(const char *arg)
{
    static const char self[] = "LiC_CheckObjectConfControlSum()";
    HashTable *table = LiC_getControlSums();
    LiC_enterFiles(arg);
    bool failed = false;
    HashWalk walk;
    for (HashEntry *e = table != nullptr ? h_iterFirst_(table, &walk) : nullptr;
         e != nullptr && !failed; e = h_iterNext_(&walk)) {
        auto *sum = static_cast<LiCControlSum *>(e->data);
        const char *path = e->key;
        if (sum == nullptr)
            continue;
        if (!exists(path)) {
            if (sum->size != 0) {
                LiC_setPersistFailFlag(LIC_PERSIST_MANUAL, path);
                failed = true;
            }
            continue;
        }
        if (sum->inWorkDir) {
            if (!LiC_fileWritable(path)) {
                LiC_setPersistFailFlag(LIC_PERSIST_NO_ACCESS, path);
                failed = true;
                continue;
            }
        } else if (sum->backedUp == 0 && LiC_getWorkDir() != nullptr &&
                   LiC_isPlainFileName(sum->fileName)) {
            std::string working;
            // A folder that is no text has no copy: the write says so.
            if (qzJoinPath_(LiC_getWorkDir(), sum->fileName, &working) && exists(working.c_str())) {
                LiC_setPersistFailFlag(LIC_PERSIST_MANUAL, working.c_str());
                failed = true;
                continue;
            }
        }
        LicFileStatus st;
        if (licStat(path, &st) != 0) {
            if (sum->size != 0) {
                qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", self, "stat", path);
                LiC_setPersistFailFlag(LIC_PERSIST_NO_ACCESS, path);
                failed = true;
            }
            continue;
        }
        if (!sameAsRecorded(path, st, sum)) {
            LiC_setPersistFailFlag(LIC_PERSIST_MANUAL, path);
            failed = true;
        }
    }
    LiC_leaveFiles();
    if (failed) {
        logMessage(LOG_DEBUG, self);
        return -1;
    }
    LiC_setPersistFailFlag(0, nullptr);
    return 0;
}

void licSayFailed(const char *who, const char *call, const char *path)
{
    const int err = errno;
    const std::string why = qzLastRefusal_(); // a copy: logging may judge files of its own
    errno = err;
    if (!why.empty())
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m: %s", who, call, path, why.c_str());
    else
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", who, call, path);
}

void licSetFailWithRefusal(int state, const char *path)
{
    // A sticky state keeps its own message.
    const bool blocked = LiC_isPersistBlocked() != 0;
    const std::string why = qzLastRefusal_(); // a copy: the trace line may judge the log file
    LiC_setPersistFailFlag(state, path);
    if (blocked || why.empty())
        return;
    const std::string text = std::string(LiC_getPersistMsg()) + "\n" + why;
    LiC_setPersistMsg(text.c_str());
}

int licFileMatchesSum(const char *path, const LiCControlSum *sum)
{
    LicFileStatus st;
    if (path == nullptr || licStat(path, &st) != 0)
        return -1;
    return sum != nullptr && sameAsRecorded(path, st, sum) ? 1 : 0;
}

void LiC_sleepSeconds(float seconds)
{
    if (seconds < 1.0f)
        return;
    licSleepMs(static_cast<unsigned long>(static_cast<long>(seconds)) * 1000UL);
}

} // extern "C"

bool licSettleCopy(const char *who, FILE *copy, const char *path, const LicCopyPlan &plan)
{
    LicCopySettled got;
    licSettleOpenCopy(copy, plan, &got);
    if (got.wider) {
        errno = got.err;
        if (got.readBack)
            qzNoteRefusal_("%s is kept as it was: its new copy's bits read back %04o, wider than "
                           "the %04o asked (as where the file system's mount decides modes)",
                           path, got.mode, got.asked);
        else
            qzNoteRefusal_("%s is kept as it was: its new copy's bits could not be read back (%s)",
                           path, strerror(got.err));
        const std::string why = qzLastRefusal_(); // a copy: logging may judge files of its own
        qz_logMsg(LOG_ERR, "%s: %s.", who, why.c_str());
        return false;
    }
    if (got.refused != nullptr) {
        char wanted[32];
        snprintf(wanted, sizeof wanted, strcmp(got.refused, "mode") == 0 ? "%04o" : "%u",
                 got.wanted);
        errno = got.err;
        qz_logMsg(LOG_WARNING,
                  "%s: %s is written, but could not be given %s %s (%m): it is now %u:%u %04o.",
                  who, path, got.refused, wanted, got.uid, got.gid, got.mode);
    }
    return true;
}
