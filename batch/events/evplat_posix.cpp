// File size, cutting back, replacing and locking files on POSIX systems.
#include "batch/events/evplat.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/port/port_file.h"

namespace evline
{

int64_t streamFileSize(FILE *file)
{
    struct stat st {
    };
    const int fd = fileno(file);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int streamCutBack(FILE *file, int64_t size)
{
    // The seek discards the stream's buffer; the cut removes what reached the file.
    const int seekRc = fseeko(file, static_cast<off_t>(size), SEEK_SET);
    const int64_t now = streamFileSize(file);
    if (now > size && ftruncate(fileno(file), static_cast<off_t>(size)) != 0)
        return -1;
    return seekRc == 0 ? 0 : fseeko(file, static_cast<off_t>(size), SEEK_SET);
}

int64_t streamTell(FILE *file)
{
    return static_cast<int64_t>(ftello(file));
}

int streamSeek(FILE *file, int64_t pos)
{
    return fseeko(file, static_cast<off_t>(pos), SEEK_SET);
}

int streamSeekBy(FILE *file, int64_t delta)
{
    // A pipe cannot give back what was read from it.
    if (streamFileSize(file) < 0)
        return -1;
    return fseeko(file, static_cast<off_t>(delta), SEEK_CUR);
}

namespace
{

bool identityAt(int dirFd, const char *path, int flags, FileIdentity *id)
{
    struct statx st {
    };
    if (statx(dirFd, path, flags, STATX_INO | STATX_BTIME, &st) != 0) {
        if (errno != ENOSYS && errno != EPERM)
            return false;
        // A kernel or sandbox without statx: the inode alone.
        struct stat old {
        };
        if (fstatat(dirFd, path, &old, flags) != 0)
            return false;
        *id = FileIdentity{static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino)};
        return true;
    }
    const uint64_t born =
        (st.stx_mask & STATX_BTIME) != 0
            ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
            : 0;
    *id = FileIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, born};
    return true;
}

} // namespace

bool streamFileIdentity(FILE *file, FileIdentity *id)
{
    const int fd = fileno(file);
    return fd >= 0 && identityAt(fd, "", AT_EMPTY_PATH, id);
}

bool pathFileIdentity(const char *path, FileIdentity *id)
{
    return identityAt(AT_FDCWD, path, 0, id);
}

int streamFileRemoved(FILE *file)
{
    struct stat st {
    };
    const int fd = fileno(file);
    if (fd < 0 || fstat(fd, &st) != 0)
        return -1;
    return st.st_nlink == 0 ? 1 : 0;
}

bool removedOpenFilesKeepTheirNames()
{
    return false;
}

FILE *openLogForReading(const char *path)
{
    return portFopen_(path, "rb");
}

int fileRenameOver(const char *from, const char *to)
{
    return rename(from, to) == 0 ? 0 : -1;
}

intptr_t fileLockTake(const char *path, int waitMs)
{
    // Never through a link (root would create the file wherever it points), and nothing but a
    // regular file: a FIFO must not hold the open.
    const int fd =
        open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // flock, not fcntl: two threads of this process exclude each other too.
    for (int waited = 0;; waited += 20) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs)
            break;
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    return -1;
}

void fileLockGive(intptr_t lock)
{
    if (lock < 0)
        return;
    flock(static_cast<int>(lock), LOCK_UN);
    close(static_cast<int>(lock));
}

} // namespace evline
