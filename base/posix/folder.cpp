// Folders other users can write, on Linux: each level opened without following a link and
// judged on the open descriptor, files created through it; and the file mask read from /proc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/port/port_folder.h"

namespace
{

constexpr int kUnknownMask = 022;

bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Sticky keeps one user from moving another's entries away; otherwise nobody but its owner,
// who must be the caller or root, may add or remove entries.
bool mayShare(const struct stat &st)
{
    return S_ISDIR(st.st_mode) &&
           ((st.st_mode & S_ISVTX) != 0 ||
            ((st.st_uid == geteuid() || st.st_uid == 0) && !othersMayWrite(st)));
}

bool isOwn(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !othersMayWrite(st);
}

int openDirAt(int at, const char *name)
{
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder name in at, made when missing and create is set; a folder made here gets exactly
// freshMode (the mask must not take bits away). A descriptor, or -1 with errno.
int openLevel(int at, const char *name, bool create, mode_t freshMode)
{
    int fd = openDirAt(at, name);
    if (fd >= 0 || errno != ENOENT || !create)
        return fd;
    const bool made = mkdirat(at, name, 0700) == 0;
    if (!made && errno != EEXIST)
        return -1;
    fd = openDirAt(at, name);
    struct stat st;
    if (fd >= 0 && made && fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
        fchmod(fd, freshMode) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// dir split at its last '/': the part above ("/" or "." when there is none) and the last name.
void splitLast(const std::string &dir, std::string &above, std::string &last)
{
    const size_t cut = dir.find_last_of('/');
    if (cut == std::string::npos) {
        above = ".";
        last = dir;
    } else {
        above = cut == 0 ? "/" : dir.substr(0, cut);
        last = dir.substr(cut + 1);
    }
}

int failWith(int fd, int err)
{
    if (fd >= 0)
        close(fd);
    errno = err;
    return -1;
}

} // namespace

extern "C" {

int portFileMask_(void)
{
    FILE *fp = fopen("/proc/self/status", "re");
    if (fp == nullptr)
        return kUnknownMask;
    int mask = -1;
    char line[256];
    while (mask < 0 && fgets(line, sizeof line, fp) != nullptr) {
        unsigned m = 0;
        if (sscanf(line, "Umask: %o", &m) == 1)
            mask = static_cast<int>(m & 0777);
    }
    fclose(fp);
    return mask >= 0 ? mask : kUnknownMask;
}

int portOpenOwnFolder_(const char *dir, int create, procHandle_t *folder)
{
    if (dir == nullptr || *dir == '\0' || folder == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string upperPath;
    std::string leaf;
    splitLast(dir, upperPath, leaf);
    if (leaf.empty())
        return failWith(-1, EINVAL);
    int upper = -1;
    int upperErr = 0;
    if (upperPath == "/" || upperPath == ".") {
        upper = open(upperPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        upperErr = errno;
    } else {
        std::string top;
        std::string upperName;
        splitLast(upperPath, top, upperName);
        // The folder above the upper one is the site's: taken as it is named.
        const int topFd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (topFd < 0)
            return -1;
        upper = openLevel(topFd, upperName.c_str(), create != 0, 01777);
        upperErr = errno;
        close(topFd);
    }
    if (upper < 0)
        return failWith(-1, upperErr == ELOOP || upperErr == ENOTDIR ? EPERM : upperErr);
    struct stat st;
    if (fstat(upper, &st) != 0 || !mayShare(st))
        return failWith(upper, EPERM);
    const int fd = openLevel(upper, leaf.c_str(), create != 0, 0700);
    const int err = errno;
    close(upper);
    if (fd < 0)
        return failWith(-1, err == ELOOP || err == ENOTDIR ? EEXIST : err);
    if (fstat(fd, &st) != 0 || !isOwn(st))
        return failWith(fd, EEXIST);
    *folder = fd;
    return 0;
}

void portFolderClose_(procHandle_t folder)
{
    if (folder >= 0)
        close(static_cast<int>(folder));
}

int portCreateInFolder_(procHandle_t folder, const char *, const char *name, int mode)
{
    if (name == nullptr || *name == '\0' || strchr(name, '/') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return openat(static_cast<int>(folder), name,
                  O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}
}
