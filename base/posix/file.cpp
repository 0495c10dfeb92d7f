// Files no child inherits, exclusive creation and whole-file replacement with POSIX calls.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "base/port/port.h"
#include "base/port/port_file_common.h"

namespace
{

constexpr int kMaxLinkHops = 40; // as the kernel's own limit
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

int createExclusive(const char *path, int mode)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's rule for links in shared directories (fs.protected_symlinks), kept whatever the
// sysctl says, and also for directories that others may write without the sticky bit: another
// user's link there may point anywhere, a root-only file included.
bool mayFollow(const std::string &link, const struct stat &linkSt)
{
    struct stat dirSt;
    if (stat(directoryOf(link).c_str(), &dirSt) != 0)
        return false;
    return linkSt.st_uid == geteuid() || linkSt.st_uid == dirSt.st_uid ||
           (dirSt.st_mode & S_IWOTH) == 0;
}

// Follows the links at path itself (the kernel judges those in its directories when the name is
// used). *dest is the file the links lead to and st its facts; *exists is false when path names
// nothing. false with errno: EACCES for a link that must not be followed, ENOENT when dangling.
bool resolveLinks(const char *path, std::string *dest, struct stat *st, bool *exists)
{
    std::string at(path);
    for (int hops = 0;; ++hops) {
        if (lstat(at.c_str(), st) != 0) {
            if (errno != ENOENT || hops > 0)
                return false;
            *exists = false;
            *dest = at;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *dest = at;
            return true;
        }
        if (hops >= kMaxLinkHops) {
            errno = ELOOP;
            return false;
        }
        if (!mayFollow(at, *st)) {
            errno = EACCES;
            return false;
        }
        std::string target(static_cast<size_t>(st->st_size) + 256, '\0');
        const ssize_t n = readlink(at.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) >= target.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<size_t>(n));
        const std::string dir = directoryOf(at);
        at = target[0] == '/' || dir == "." ? target : dir + "/" + target;
    }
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

// The directory entry of a rename is on disk only once its directory is synced.
void syncDirectoryOf(const char *path)
{
    const std::string dir = directoryOf(path);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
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
    // A link the kernel's rule would not let us follow is refused whatever the sysctl says.
    std::string dest;
    struct stat linkSt;
    bool exists = false;
    const bool resolved = resolveLinks(path, &dest, &linkSt, &exists);
    if (!resolved && errno == EACCES)
        return nullptr;
    // Through links, the end judged is the one opened: a link put there since is refused.
    const bool viaLinks = resolved && dest != path;
    // Non-blocking until the file is known: a FIFO at the name must not hold the open.
    const int fd =
        open(viaLinks ? dest.c_str() : path,
             flags | (viaLinks ? O_NOFOLLOW : 0) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {
    };
    const bool known = fstat(fd, &st) == 0;
    if (!known || !(S_ISREG(st.st_mode) || isNullDevice(st))) {
        const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return streamOf(fd, mode);
}

FILE *portCreateNew_(const char *path, int mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = createExclusive(path, mode);
    return fd < 0 ? nullptr : streamOf(fd, "wb");
}

int portReplaceBegin_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf)
{
    if (path == nullptr || *path == '\0' || rf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *rf = portReplaceFile{};
    std::string dest;
    struct stat st;
    bool exists = false;
    if (!resolveLinks(path, &dest, &st, &exists))
        return -1;
    if (exists && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }

    std::string tmp;
    int fd = -1;
    if (tmpName != nullptr) {
        tmp = tmpName;
        fd = createExclusive(tmpName, 0600);
    } else {
        std::string tag;
        for (int tries = 0; tries < 100 && fd < 0; ++tries) {
            if (!randomTag(&tag))
                return -1;
            tmp = dest + "." + tag + ".tmp";
            fd = createExclusive(tmp.c_str(), 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return -1;
    if (exists) {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)!fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
    } else {
        fchmod(fd, static_cast<mode_t>(newMode) & 07777);
    }
    rf->fp = streamOf(fd, "wb");
    if (rf->fp == nullptr) {
        const int err = errno;
        unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    rf->tmpPath = copyOf(tmp);
    rf->destPath = copyOf(dest);
    if (rf->tmpPath == nullptr || rf->destPath == nullptr) {
        portReplaceAbort_(rf);
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int portReplaceCommit_(portReplaceFile *rf)
{
    return portfile::commit(
        rf, [](FILE *fp) { return fsync(fileno(fp)) != 0 ? errno : 0; },
        [](const char *from, const char *to) {
            if (rename(from, to) != 0)
                return errno;
            syncDirectoryOf(to);
            return 0;
        },
        [](const char *path) { unlink(path); });
}

void portReplaceAbort_(portReplaceFile *rf)
{
    portfile::discard(rf, [](const char *path) { unlink(path); });
}

} // extern "C"
