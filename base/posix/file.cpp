// Files no child inherits, exclusive creation and whole-file replacement with POSIX calls.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/port/port.h"
#include "base/port/port_file_common.h"

namespace
{

std::atomic<unsigned> tmpCounter{0};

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

// The directory entry of a rename is on disk only once its directory is synced.
void syncDirectoryOf(const char *path)
{
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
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
    return portfile::openWithFlag(path, mode, 'e');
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
    std::string dest(path);
    struct stat st;
    bool exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Written through: the link is the administrator's, the file it names is the one to change.
        char *real = realpath(path, nullptr);
        if (real == nullptr)
            return -1;
        dest = real;
        free(real);
        exists = stat(dest.c_str(), &st) == 0;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (!exists && errno != ENOENT)
        return -1;

    std::string tmp;
    int fd = -1;
    if (tmpName != nullptr) {
        tmp = tmpName;
        fd = createExclusive(tmpName, 0600);
    } else {
        for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
            tmp =
                dest + "." + std::to_string(getpid()) + "." + std::to_string(tmpCounter++) + ".tmp";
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
