// Files no child inherits, exclusive creation and whole-file replacement with POSIX calls. Every
// path is walked and judged name by name, and what was judged is what is opened or replaced.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "base/port/port.h"
#include "base/port/port_file_common.h"
#include "base/posix/pathwalk.h"
#include "base/runtime/refusal.h"

namespace
{

FILE *streamOf(int fd, const char *mode)
{
    FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

char *copyOf(const std::string &s)
{
    return strdup(s.c_str());
}

int failClosing(int fd, int err)
{
    if (fd >= 0)
        close(fd);
    errno = err;
    return -1;
}

// What a replacement judged: the destination's folder and name, and the temporary's (in
// another folder only when the caller named it). Renamed and removed through those folders.
struct Judged {
    pathwalk::End dest;
    pathwalk::End tmp; // unused (folder -1) when the temporary lies beside the destination
    std::string tmpName;

    int tmpFolder() const { return tmp.folder >= 0 ? tmp.folder : dest.folder; }
};

Judged *judgedOf(const portReplaceFile *rf)
{
    return rf != nullptr ? static_cast<Judged *>(rf->held) : nullptr;
}

// A second name for a file in a folder others may write may be another user's way to a file
// they cannot open themselves.
bool sharedHardLink(const pathwalk::End &end, const struct stat &st)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1 || !pathwalk::sharedFolder(end))
        return false;
    qzNoteRefusal_("%s of %s is not used: it has %lu names, and its folder may be written by %s; "
                   "remove the other names",
                   pathwalk::pathIn(end.folder, end.name).c_str(),
                   pathwalk::userText(st.st_uid).c_str(), static_cast<unsigned long>(st.st_nlink),
                   end.writers.of(end.folder, end.folderSt).c_str());
    return true;
}

// The folder of a walk's end as the system names it, else the folder part of the path walked.
std::string shownFolder(const pathwalk::End &end, const char *path)
{
    std::string folder = pathwalk::folderPath(end);
    if (!folder.empty())
        return folder;
    const size_t n = portFolderPartLength_(path);
    return n == 0 ? "." : std::string(path, n);
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Random letters for a temporary's name: nobody can create it in advance.
bool randomTag(std::string *tag)
{
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    *tag = portfile::tagOf(bytes, sizeof bytes);
    return true;
}

// The null device reads as an empty file and swallows writes: callers name it on purpose.
bool isNullDevice(const struct stat &st)
{
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// open(2) flags for an fopen mode, or -1 for a mode fopen would refuse.
int flagsOfMode(const char *mode)
{
    int flags;
    switch (mode[0]) {
    case 'r':
        flags = 0;
        break;
    case 'w':
        flags = O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    const bool update = strchr(mode + 1, '+') != nullptr;
    flags |= update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (strchr(mode + 1, 'x') != nullptr)
        flags |= O_EXCL;
    return flags;
}

// The folder entry of a rename is on disk only once its folder is synced.
void syncFolder(int folder)
{
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int createIn(int folder, const std::string &name, mode_t mode)
{
    return openat(folder, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

// A temporary's name beside the file name: name and tag, the name cut short (never inside a
// character) where the whole would pass a name's bytes.
std::string temporaryName(const std::string &name, const std::string &tag)
{
    const std::string tail = "." + tag + ".tmp";
    size_t keep = name.size();
    if (keep + tail.size() > NAME_MAX) {
        keep = NAME_MAX - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + tail;
}

// The temporary of a replacement: the caller's name (its folder walked and held as well), or
// random letters beside the destination. A descriptor, or -1 with errno.
int createTemporary(Judged *j, const char *tmpName)
{
    if (tmpName != nullptr) {
        if (!pathwalk::walk(tmpName, false, &j->tmp))
            return -1;
        if (j->tmp.exists) {
            errno = EEXIST;
            return -1;
        }
        j->tmpName = j->tmp.name;
        return createIn(j->tmp.folder, j->tmpName, 0600);
    }
    std::string tag;
    for (int tries = 0; tries < 100; ++tries) {
        if (!randomTag(&tag))
            return -1;
        j->tmpName = temporaryName(j->dest.name, tag);
        const int fd = createIn(j->dest.folder, j->tmpName, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

extern "C" {

FILE *portFopen_(const char *path, const char *mode)
{
    const int flags = path != nullptr && mode != nullptr ? flagsOfMode(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // One open of the file judged: links at every level pass the owner rule, a missing file is
    // created exclusively, and a truncation waits until the file is known.
    pathwalk::End end;
    struct stat st;
    const int fd = pathwalk::openJudged(path, true, flags, 0666, &end, &st);
    if (fd < 0)
        return nullptr;
    if (!(S_ISREG(st.st_mode) || isNullDevice(st))) {
        failClosing(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return nullptr;
    }
    if (sharedHardLink(end, st)) {
        failClosing(fd, EACCES);
        return nullptr;
    }
    if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        failClosing(fd, errno);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return streamOf(fd, mode);
}

FILE *portCreateNew_(const char *path, int mode)
{
    pathwalk::End end;
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!pathwalk::walk(path, false, &end)) {
        if (errno == ELOOP)
            errno = EEXIST; // a link at the name is a name taken
        return nullptr;
    }
    if (end.exists) {
        errno = EEXIST;
        return nullptr;
    }
    const int fd = createIn(end.folder, end.name, static_cast<mode_t>(mode));
    return fd < 0 ? nullptr : streamOf(fd, "wb");
}

} // extern "C"

namespace
{

// own: the temporary stays the caller's and 0600 for the caller to settle; else it gets the old
// file's mode and owner (newMode when there is none). old, when given, tells the file replaced.
int beginReplace(const char *path, const char *tmpName, int newMode, bool own, portReplaceFile *rf,
                 portReplacedFile *old)
{
    if (path == nullptr || *path == '\0' || rf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *rf = portReplaceFile{};
    if (old != nullptr)
        *old = portReplacedFile{};
    auto *j = new (std::nothrow) Judged;
    if (j == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    std::unique_ptr<Judged> owned(j);
    pathwalk::End &dest = j->dest;
    if (!pathwalk::walk(path, true, &dest))
        return -1;
    const struct stat &st = dest.st;
    if (!dest.exists && dest.viaLink)
        return failClosing(-1, ENOENT); // a dangling link: where it points is not ours to make
    if (dest.exists && !S_ISREG(st.st_mode))
        return failClosing(-1, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (dest.exists && sharedHardLink(dest, st))
        return failClosing(-1, EACCES);
    // The new file would keep the old one's owner: another user's file in a shared folder
    // would then hold what we write.
    if (dest.exists && !pathwalk::mayWrite(st, dest)) {
        pathwalk::noteShared("file", dest, st, "replaced");
        return failClosing(-1, EACCES);
    }

    const int fd = createTemporary(j, tmpName);
    if (fd < 0)
        return -1;
    if (old != nullptr && dest.exists) {
        old->exists = 1;
        old->uid = static_cast<unsigned>(st.st_uid);
        old->gid = static_cast<unsigned>(st.st_gid);
        old->mode = static_cast<unsigned>(st.st_mode & 07777);
    }
    // An own temporary stays as made, the caller's and 0600, until the caller settles it.
    if (!own && dest.exists) {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)!fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
    } else if (!own) {
        fchmod(fd, static_cast<mode_t>(newMode) & 07777);
    }
    // The names shown to callers; without /proc the folder's as the caller wrote it.
    const std::string destFolder = shownFolder(dest, path);
    const std::string tmpFolder = j->tmp.folder >= 0 ? shownFolder(j->tmp, tmpName) : destFolder;
    rf->fp = streamOf(fd, "wb");
    rf->tmpPath = copyOf(joined(tmpFolder, j->tmpName));
    rf->destPath = copyOf(joined(destFolder, dest.name));
    rf->held = owned.release();
    if (rf->fp == nullptr || rf->tmpPath == nullptr || rf->destPath == nullptr) {
        const int err = rf->fp == nullptr ? errno : ENOMEM;
        unlinkat(j->tmpFolder(), j->tmpName.c_str(), 0);
        portReplaceAbort_(rf);
        errno = err;
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

int portReplaceBegin_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf)
{
    return beginReplace(path, tmpName, newMode, false, rf, nullptr);
}

int portReplaceBeginOwn_(const char *path, const char *tmpName, int, portReplaceFile *rf,
                         portReplacedFile *old)
{
    return beginReplace(path, tmpName, 0600, true, rf, old);
}

FILE *portReplaceOld_(const portReplaceFile *rf)
{
    const Judged *j = judgedOf(rf);
    if (j == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    const int fd = pathwalk::openEnd(j->dest, O_RDONLY, 0, &st);
    if (fd < 0)
        return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return streamOf(fd, "rb");
}

int portReplaceCommit_(portReplaceFile *rf)
{
    std::unique_ptr<Judged> j(judgedOf(rf));
    if (rf != nullptr)
        rf->held = nullptr;
    const Judged *at = j.get();
    return portfile::commit(
        rf, [](FILE *fp) { return fsync(fileno(fp)) != 0 ? errno : 0; },
        [at](const char *, const char *) {
            if (at == nullptr)
                return EINVAL;
            if (renameat(at->tmpFolder(), at->tmpName.c_str(), at->dest.folder,
                         at->dest.name.c_str()) != 0)
                return errno;
            syncFolder(at->dest.folder);
            return 0;
        },
        [at](const char *) {
            if (at != nullptr)
                unlinkat(at->tmpFolder(), at->tmpName.c_str(), 0);
        });
}

void portReplaceAbort_(portReplaceFile *rf)
{
    std::unique_ptr<Judged> j(judgedOf(rf));
    if (rf != nullptr)
        rf->held = nullptr;
    const Judged *at = j.get();
    portfile::discard(rf, [at](const char *) {
        if (at != nullptr)
            unlinkat(at->tmpFolder(), at->tmpName.c_str(), 0);
    });
}

} // extern "C"
