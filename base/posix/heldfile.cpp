// Privileged files on Linux: opened without following a link, then judged on the open
// descriptor and on the directories above the file it turned out to be.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port.h"
#include "base/port/port_identity.h"
#include "base/runtime/errors.h"

namespace
{

bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Everyone who can write a directory on the way can put another file under the name.
bool directoriesAreRoots(const std::string &file)
{
    std::string dir = file;
    for (;;) {
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos)
            return false;
        dir.resize(slash == 0 ? 1 : slash);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
            othersMayWrite(st))
            return false;
        if (dir == "/")
            return true;
    }
}

int fail(int code)
{
    qzerrno = code;
    return -1;
}

} // namespace

extern "C" {

int portOpenHeld_(const char *path, procHandle_t *file)
{
    if (path == nullptr || file == nullptr) {
        errno = EINVAL;
        return fail(QZE_SUDOERS_CONF);
    }
    // Non-blocking so that a planted FIFO cannot hold the open.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(errno == ELOOP ? QZE_SUDOERS_ROOT : QZE_SUDOERS_CONF);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return fail(QZE_SUDOERS_ROOT);
    }
    fcntl(fd, F_SETFL, O_RDONLY);
    *file = fd;
    return 0;
}

int portCheckHeld_(procHandle_t file, const char *path)
{
    struct stat held;
    if (path == nullptr || fstat(static_cast<int>(file), &held) != 0)
        return fail(QZE_SUDOERS_CONF);
    if (held.st_uid != 0 || othersMayWrite(held))
        return fail(QZE_SUDOERS_ROOT);
    // The directories are those of the file held: its name without links must still be it.
    char real[PATH_MAX];
    struct stat named;
    if (realpath(path, real) == nullptr || stat(real, &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino || !directoriesAreRoots(real))
        return fail(QZE_SUDOERS_ROOT);
    return 0;
}

FILE *portHeldStream_(procHandle_t file)
{
    FILE *fp = fdopen(static_cast<int>(file), "r");
    if (fp == nullptr)
        close(static_cast<int>(file));
    return fp;
}

void portHeldClose_(procHandle_t file)
{
    close(static_cast<int>(file));
}

} // extern "C"
