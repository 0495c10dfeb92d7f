// The dari work directory on Linux: a 0700 directory, 0600 files created exclusively.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "batch/submit/dariwork.h"

extern "C" {

int dariMakePrivateDir_(const char *path)
{
    if (mkdir(path, 0700) != 0)
        return -1;
    struct stat st;
    // The umask can only take bits away; the owner is checked all the same.
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        rmdir(path);
        errno = EPERM;
        return -1;
    }
    return 0;
}

FILE *dariCreateFile_(const char *path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        unlink(path);
        errno = err;
    }
    return f;
}

int dariOwnedFile_(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() ? 1 : 0;
}

int dariRemoveDir_(const char *path)
{
    return rmdir(path);
}

int dariPid_(void)
{
    return static_cast<int>(getpid());
}

} // extern "C"
