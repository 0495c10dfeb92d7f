// Copying one file between the local host and another host (through the other host's file
// server) or within the local host, and the directory helpers of the copy.
#include "base/rexec/rcopy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/env/confenv.h"
#include "base/net/conntable.h"
#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/port/port.h"
#include "base/port/port_folder.h"
#include "base/port/port_identity.h"
#include "base/rexec/resplat.h"
#include "base/rexec/rfile.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

constexpr char kFn[] = "copyFile";
// Room for a host name including its terminating null, so parseXferArg keeps at most 63
// characters.
constexpr int kHostField = 64;

bool fileTrace()
{
    return (LogClassBits[0] & LC_FILE) != 0;
}

// The do/while wrapper makes the macro one statement, which the unbraced if/else in doXferRcp
// depends on. The arguments are evaluated only while file tracing is on, so they must not carry
// side effects the copy needs.
#define FILE_DEBUG(...)                                                                            \
    do {                                                                                           \
        if (fileTrace())                                                                           \
            qz_logMsg(LOG_DEBUG, __VA_ARGS__);                                                     \
    } while (0)

// Returns a heap copy that the caller frees, or null when the name can't be obtained or memory
// runs out.
char *localUser()
{
    char user[40];
    if (getQZMUser_(user, sizeof user) != 0)
        return nullptr;
    return strdup(user);
}

// Brings a local stat into the form qz_rstat fills for the other host, so the two can be compared
// field by field. Values are narrowed on the way: inode 65537 becomes 1, so an equal inode alone
// does not prove one file and sameFile checks more.
void statOf(const struct stat &st, qzFileStat &out)
{
    out = qzFileStat{};
    out.dev = static_cast<uint32_t>(st.st_dev);
    out.ino = static_cast<uint16_t>(st.st_ino);
    out.mode = static_cast<uint16_t>(st.st_mode);
    out.size = static_cast<int32_t>(st.st_size);
    out.atime = st.st_atime;
    out.mtime = st.st_mtime;
    out.ctime = st.st_ctime;
}

// Equal status, device and inode: the two ends are one file (a shared file system), not
// merely two files that look alike.
bool sameFile(xferFileReq *req, const qzFileStat &a, const qzFileStat &b)
{
    // equivalentXferFile returns 0 for a match, hence the comparison with 0. It runs only once
    // device and inode agree.
    return a.dev == b.dev && a.ino == b.ino &&
           equivalentXferFile(req, req->srcPath, req->dstPath, &a, &b) == 0;
}

// A local destination written through a temporary file in its own directory and moved over
// it at the end; appending writes to the destination itself.
struct LocalDest {
    portReplaceFile rf{};
    FILE *f = nullptr;
    bool append = false;

    // With app set, the stream is the destination itself and new bytes land behind the old ones.
    // Otherwise the stream belongs to the replacement record, and the destination name is not
    // touched until finish.
    bool open(const char *dst, bool app)
    {
        append = app;
        if (append) {
            f = portFopen_(dst, "ab");
            return f != nullptr;
        }
        if (portReplaceBegin_(dst, nullptr, 0600, &rf) != 0)
            return false;
        f = rf.fp;
        return true;
    }
    // A short write counts as a failure. The stream is buffered, so a true result does not yet
    // mean the bytes reached the disk; the result of finish has to be checked too.
    bool write(const char *buf, int n)
    {
        return fwrite(buf, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    }
    // Clears f before closing so the destructor can't close the same stream again. The close is
    // checked because flushing the last buffered bytes can still fail, for instance on a full
    // disk.
    bool finish()
    {
        FILE *done = f;
        f = nullptr;
        if (append)
            return fclose(done) == 0;
        return portReplaceCommit_(&rf) == 0;
    }
    // Cleans up when a copy returns early. In replace mode the abort also runs after a successful
    // commit, so it has to accept a record that is already finished. In append mode, bytes written
    // before a failure stay in the destination.
    ~LocalDest()
    {
        if (append && f != nullptr)
            fclose(f);
        else if (!append)
            portReplaceAbort_(&rf);
    }
};

// Returns 0 when the copy is complete or both names are one file, and -1 otherwise. It sets no
// qzerrno of its own; copyFile has stored QZE_FILE_SYS beforehand.
int localToLocal(xferFileReq *req, char *buf)
{
    struct stat ss;
    if (mystat_(req->srcPath, &ss) != 0) {
        qz_logMsg(LOG_ERR, "mystat_ error");
        return -1;
    }
    std::error_code ec;
    // The error_code form does not throw. A destination that doesn't exist yet gives false or an
    // error, and both let the copy go on. The test comes before any open because appending a file
    // to itself would keep reading what it has just written.
    if (std::filesystem::equivalent(req->srcPath, req->dstPath, ec) && !ec) {
        qz_logMsg(LOG_ERR, "source and destination are identical");
        return 0;
    }
    FILE *in = fopenNullMapped_(req->srcPath, "rb");
    if (in == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "myopen_");
        return -1;
    }
    LocalDest out;
    // Appending is kept only for a destination that exists (isFileExist returns 0 for yes). A new
    // file goes through the temporary file even when XFER_APPEND is set, so a failed copy doesn't
    // leave part of it under the final name.
    bool append = (req->options & XFER_APPEND) && isFileExist(req->dstPath) == 0;
    if (!out.open(req->dstPath, append)) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "myopen_");
        fclose(in);
        return -1;
    }
    FILE_DEBUG("copyFile(), begin copy from '%s' to '%s'", req->srcHost, req->dstHost);
    size_t n;
    while ((n = fread(buf, 1, XFER_BLOCK, in)) > 0) {
        if (!out.write(buf, static_cast<int>(n))) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kFn, "write", 0);
            fclose(in);
            return -1;
        }
    }
    // fread returns 0 both at the end and on an error, so the error flag decides, and it must be
    // read before fclose ends the stream. Returning here without finish keeps a truncated copy
    // from replacing the destination.
    bool readOk = ferror(in) == 0;
    fclose(in);
    if (!readOk) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "read");
        return -1;
    }
    if (!out.finish()) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "write");
        return -1;
    }
    FILE_DEBUG("copyFile(), end copy from '%s' to '%s'", req->srcHost, req->dstHost);
    return 0;
}

// Streams the local file in blocks of up to XFER_BLOCK bytes to a descriptor on the other host.
// There is no temporary file as in LocalDest: the writes go to the destination name itself.
int localToRemote(xferFileReq *req, char *buf, int copyOptions)
{
    FILE_DEBUG("copyFile(), mystat_() for file '%s' on '%s'", req->srcPath, req->srcHost);
    struct stat ss;
    if (mystat_(req->srcPath, &ss) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "mystat_");
        return -1;
    }
    FILE_DEBUG("copyFile(), qz_rstat() for file '%s' on '%s'", req->dstPath, req->dstHost);
    qzFileStat src, dst;
    statOf(ss, src);
    // A failed remote stat is no error here, since the destination may not exist yet. The order of
    // the two tests matters: dst is read only after qz_rstat has succeeded.
    if (qz_rstat(req->dstHost, req->dstPath, &dst) == 0 && sameFile(req, src, dst)) {
        fprintf(stderr, "%s and %s are identical\n", req->srcPath, req->dstPath);
        return 0;
    }
    // The remote stat may have left its own code in qzerrno, so it is set again for a failure of
    // the local open that follows.
    qzerrno = QZE_FILE_SYS;
    FILE_DEBUG("copyFile(), myopen_() for file '%s' on '%s'", req->srcPath, req->srcHost);
    FILE *in = fopenNullMapped_(req->srcPath, "rb");
    if (in == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "myopen_");
        return -1;
    }
    FILE_DEBUG("copyFile(), qz_ropen_() for file '%s' on '%s'", req->dstPath, req->dstHost);
    // The spool copy wins over XFER_APPEND: with copyOptions 1 the file must not exist yet,
    // whatever req->options says. With copyOptions 0, options 8 selects appending and options 0
    // truncates.
    int flags = (copyOptions & XFER_COPY_SPOOL)
                    ? (RF_O_RDWR | RF_O_CREAT | RF_O_EXCL | RF_O_0800)
                    : (RF_O_WRONLY | RF_O_CREAT |
                       ((req->options & XFER_APPEND) ? RF_O_APPEND : RF_O_TRUNC));
    int fd = qz_ropen(req->dstHost, req->dstPath, flags, 0600);
    if (fd < 0) {
        fclose(in);
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", kFn, "qz_ropen");
        return -1;
    }
    FILE_DEBUG("copyFile(), begin copy from '%s' to '%s'", req->srcHost, req->dstHost);
    size_t n;
    while ((n = fread(buf, 1, XFER_BLOCK, in)) > 0) {
        int w = qz_rwrite(fd, buf, static_cast<int>(n));
        // A negative result and a short count both end the copy.
        if (w != static_cast<int>(n)) {
            fclose(in);
            qz_rclose(fd);
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed. %M.", "copyFIle", "qz_rwrite", w);
            return -1;
        }
    }
    bool readOk = ferror(in) == 0;
    fclose(in);
    if (!readOk) {
        qz_rclose(fd);
        // Set after the remote close, so that the close can't replace the code for the local read
        // error.
        qzerrno = QZE_FILE_SYS;
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "read");
        return -1;
    }
    FILE_DEBUG("copyFile(), end copy from '%s' to '%s'", req->srcHost, req->dstHost);
    // The remote close is part of the result: if it fails, the copy fails, even though each write
    // was accepted.
    return qz_rclose(fd) < 0 ? -1 : 0;
}

int remoteToLocal(xferFileReq *req, char *buf)
{
    FILE_DEBUG("copyFile(), qz_rstat() for file '%s' on '%s'", req->srcPath, req->srcHost);
    qzFileStat src, dst;
    // Here the other host has the source, so a failed stat ends the copy, while in localToRemote
    // it only means there is nothing to compare.
    if (qz_rstat(req->srcHost, req->srcPath, &src) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", kFn, "qz_rstat");
        return -1;
    }
    FILE_DEBUG("copyFile(), mystat_() for file '%s' on '%s'", req->dstPath, req->dstHost);
    struct stat ds;
    if (mystat_(req->dstPath, &ds) == 0) {
        statOf(ds, dst);
        if (sameFile(req, src, dst)) {
            fprintf(stderr, "%s and %s are identical\n", req->srcPath, req->dstPath);
            return 0;
        }
    }
    FILE_DEBUG("copyFile(), qz_ropen() for file '%s' on '%s'", req->srcPath, req->srcHost);
    int fd = qz_ropen(req->srcHost, req->srcPath, 0, 0);
    if (fd < 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", kFn, "qz_ropen");
        return -1;
    }
    FILE_DEBUG(" copyFile(), myopen_() for file '%s' on '%s'", req->dstPath, req->dstHost);
    // Opened only after the remote source is open, so an unreadable source leaves the local
    // destination alone. From here on, a return without finish discards the temporary file through
    // the destructor.
    LocalDest out;
    if (!out.open(req->dstPath, (req->options & XFER_APPEND) != 0)) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "myopen_");
        qz_rclose(fd);
        // Stored after qz_rclose, which could otherwise leave its own code for what is a local
        // failure.
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    FILE_DEBUG("copyFile(), begin copy from '%s' to '%s'", req->srcHost, req->dstHost);
    int n;
    while ((n = qz_rread(fd, buf, XFER_BLOCK)) > 0) {
        if (!out.write(buf, n)) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kFn, "write", 0);
            qz_rclose(fd);
            qzerrno = QZE_FILE_SYS;
            return -1;
        }
    }
    if (n < 0) {
        // A failed read is a failed copy, never a short one reported as complete.
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", kFn, "qz_rread");
        qz_rclose(fd);
        return -1;
    }
    // Nothing was written to the source, so this result is not checked; whether the copy succeeded
    // is decided by finish.
    qz_rclose(fd);
    if (!out.finish()) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "write");
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    FILE_DEBUG(" copyFile(), end copy from '%s' to '%s'", req->srcHost, req->dstHost);
    return 0;
}

} // namespace

extern "C" {

// Splits "user@host:path". For "ann@hostb:/tmp/x" the separator is at index 9, giving ann, hostb
// (or its official name) and /tmp/x. The three results are heap strings owned by the caller. The
// early failures return -1 without touching the outputs.
int parseXferArg(const char *arg, char **user, char **host, char **path)
{
    if (arg == nullptr || arg[0] == '\0')
        return -1;
    std::string a = arg;
    size_t sep = std::string::npos;
    // The search starts at index 1, so a leading colon is never the separator. In "C:\dir\f" one
    // backslash follows the colon, so the whole text is a local path; two backslashes after it
    // make "C" a host name. A colon at the very end, or right after '@', doesn't separate either.
    size_t c = a.find(':', 1);
    if (c != std::string::npos && a[c - 1] != '@' && c + 1 < a.size() &&
        !(a[c + 1] == '\\' && (c + 2 >= a.size() || a[c + 2] != '\\')))
        sep = c;
    std::string u, h, p;
    if (sep != std::string::npos) {
        std::string hostPart = a.substr(0, sep);
        p = a.substr(sep + 1);
        size_t at = hostPart.find('@');
        if (at != std::string::npos) {
            u = hostPart.substr(0, at);
            h = hostPart.substr(at + 1);
        } else {
            h = hostPart;
        }
        char official[NS_MAXHOSTNAMELEN];
        // copyFile decides what is local by comparing host names as text, so an alias is replaced
        // by its official name. A name that can't be looked up is kept as typed.
        if (ns_getHostNameByName_(h.c_str(), official, sizeof official) != nullptr)
            h = official;
        h = h.substr(0, kHostField - 1);
        if (p.empty())
            return -1;
    } else {
        // Without a separator the whole argument is a path on this host. An unknown own name gives
        // an empty host, not a failure.
        const char *me = qz_getmyhostname2();
        h = me != nullptr ? me : "";
        p = a;
    }
    // Covers both a missing user and an empty one, as in "@hostb:/tmp/x".
    if (u.empty()) {
        char *lu = localUser();
        if (lu == nullptr)
            return -1;
        u = lu;
        free(lu);
    }
    *user = strdup(u.c_str());
    *host = strdup(h.c_str());
    *path = strdup(p.c_str());
    // Any of the three copies may have failed. free accepts null, so all are released alike, and
    // clearing them keeps the caller from freeing them again.
    if (*user == nullptr || *host == nullptr || *path == nullptr) {
        free(*user);
        free(*host);
        free(*path);
        *user = *host = *path = nullptr;
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

// Leaves the eight string pointers as they are. They must be set or null before freeXferFileReq
// runs, which frees them all. The address lists must be null because copyFile frees the old ones
// first.
int initXferFileReq(xferFileReq *req)
{
    req->fileCount = 1;
    req->options = 0;
    req->srcAddr = nullptr;
    req->dstAddr = nullptr;
    return 0;
}

// Releases what the request owns but not the request. The strings must come from the heap, and
// clearing the pointers keeps a second call from freeing them twice.
int freeXferFileReq(xferFileReq *req)
{
    for (char **s : {&req->srcArg, &req->dstArg, &req->srcUser, &req->dstUser, &req->srcHost,
                     &req->dstHost, &req->srcPath, &req->dstPath}) {
        free(*s);
        *s = nullptr;
    }
    freeAddrList(req->srcAddr);
    freeAddrList(req->dstAddr);
    req->srcAddr = req->dstAddr = nullptr;
    return 0;
}

// Returns 0 for a match and 1 otherwise, in the manner of strcmp. Only mode, size, mtime and ctime
// count; the request and the paths are not used, and device and inode are left to sameFile.
int equivalentXferFile(xferFileReq *, const char *, const char *, const qzFileStat *s1,
                       const qzFileStat *s2)
{
    if (s1->mode == s2->mode && s1->size == s2->size && s1->mtime == s2->mtime &&
        s1->ctime == s2->ctime) {
        qz_logMsg(LOG_DEBUG, "equivalentXferFile(), source file and dest file is same");
        return 0;
    }
    return 1;
}

// Checks the users, resolves both hosts, then picks the direction from which end is local. The
// preset qzerrno serves the failure paths that store no code of their own. Resolved addresses stay
// in the request until the next call or freeXferFileReq.
int copyFile(xferFileReq *req, char *buf, int copyOptions)
{
    qzerrno = QZE_FILE_SYS;
    // Both users must be known and equal, since nothing here maps one account to another.
    if (req->srcUser == nullptr || req->dstUser == nullptr ||
        strcmp(req->srcUser, req->dstUser) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s does not support account mapping using rcp", kFn, "RES");
        return -1;
    }
    const char *me = qz_getmyhostname2();
    // Resolves both ends before any data moves, even for a purely local copy. The old list is
    // freed first because a request can be used for more than one call.
    for (auto [h, a] :
         {std::pair{req->srcHost, &req->srcAddr}, std::pair{req->dstHost, &req->dstAddr}}) {
        FILE_DEBUG("copyFile(), ns_getAddrinfoByName_() for '%s'", h);
        freeAddrList(*a);
        *a = ns_getAddrinfoByName_(h);
        if (*a == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "ns_getAddrinfoByName_");
            return -1;
        }
    }
    // An exact text match. If this host's own name is unknown, neither end counts as local and the
    // call ends as a transfer between two other hosts.
    bool srcLocal = me != nullptr && strcmp(req->srcHost, me) == 0;
    bool dstLocal = me != nullptr && strcmp(req->dstHost, me) == 0;
    if (srcLocal && dstLocal)
        return localToLocal(req, buf);
    if (srcLocal)
        return localToRemote(req, buf, copyOptions);
    if (dstLocal)
        return remoteToLocal(req, buf);
    FILE_DEBUG("copyFile() does not support third party transfers. Using rcp");
    qzerrno = QZE_FILE_SYS;
    return -1;
}

int doXferRcp(xferFileReq *req, int copyOptions)
{
    initenv_(nullptr, nullptr);
    if ((req->options & XFER_APPEND) || (copyOptions & XFER_COPY_SPOOL)) {
        FILE_DEBUG("%s: using %s to copy '%s' to '%s'", "doXferRcp", "rsh", req->srcPath,
                   req->dstPath);
        return -1;
    }
    const char *cmd = baseConfParams[QZM_REMOTE_COPY_CMD].value;
    char **words = nullptr;
    int count = 0;
    // The trace falls back to "rcp" when the setting is unset or yields no first word.
    if (cmd != nullptr && parseString2Tokens(cmd, 0, &words, &count) > 0 && words[0] != nullptr)
        FILE_DEBUG("doXferRcp(), exec %s", words[0]);
    else
        FILE_DEBUG("doXferRcp(), exec %s", "rcp");
    // The array and each word are separate heap blocks. The array is freed even when it holds no
    // words.
    if (words != nullptr) {
        for (int i = 0; i < count; ++i)
            free(words[i]);
        free(words);
    }
    return -1;
}

// Makes the same checks as makeParentDirsHeld_ but keeps no handle, for callers that later reach
// the folder by name.
int makeParentDirs(const char *path)
{
    procHandle_t folder;
    const int rc = makeParentDirsHeld_(path, &folder);
    if (rc == 0 && folder != PORT_NO_FOLDER)
        portFolderClose_(folder);
    return rc;
}

int makeParentDirsHeld_(const char *path, procHandle_t *folder)
{
    *folder = PORT_NO_FOLDER;
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string p = path;
    size_t cut = p.find_last_of("/\\");
    // "file" and "/file" have no folder to prepare, so they succeed with PORT_NO_FOLDER.
    // "/spool/job/file" goes on with "/spool/job". On success, a handle other than PORT_NO_FOLDER
    // is the caller's to close with portFolderClose_.
    if (cut == std::string::npos || cut == 0)
        return 0;
    std::string dir = p.substr(0, cut);
    if (dir.size() > 4095) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The upper folder is shared by every user (spool folders): anyone may add to it, the sticky
    // bit keeps one user from renaming or removing another's, and only root (or the caller) may
    // own it, as its owner could. The folder itself is the caller's own; one that someone else
    // made or could change is never used.
    return portOpenOwnFolder_(dir.c_str(), 1, folder);
}

int removeDir(const char *dir)
{
    // Listed, emptied and removed through one handle of the folder: a link swapped in for it
    // between two looks by name would have its target emptied.
    return portRemoveFolder_(dir, 0);
}

// Returns 0 for an existing file and -1 otherwise, so it can't be used directly as a condition. A
// null path counts as missing.
int isFileExist(const char *path)
{
    return path != nullptr && resFileExists_(path) ? 0 : -1;
}
}
