// Folders other users can write, on Linux: each level opened without following a link and
// judged on the open descriptor, files created through it, a folder emptied and removed through
// its own descriptor; and the file mask read from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/port/port_folder.h"
#include "base/posix/pathwalk.h"

namespace
{

constexpr int kUnknownMask = 022;

// Anyone but its owner and root may write the folder fd holds: a group (group 0 too), others,
// or an entry of its access list, judged as the walk judges it (a list that cannot be read
// counting against it).
bool othersMayWrite(int fd, const struct stat &st)
{
    return pathwalk::othersMayWrite(fd, st, pathwalk::GroupClass::kFolder);
}

// The owner of a folder may rename anything in it, sticky or not: only root's folder, or the
// caller's own for the caller's own copies, will do. Open to others, it must be sticky, else
// anyone could move another's entries away.
bool mayShare(int fd, const struct stat &st)
{
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
           ((st.st_mode & S_ISVTX) != 0 || !othersMayWrite(fd, st));
}

bool isOwn(int fd, const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !othersMayWrite(fd, st);
}

// To be judged and reached into only: no right on the folder is needed, so one closed to the
// caller is still judged by its owner and refused as such.
int openDirAt(int at, const char *name)
{
    return openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder name in at, made when missing and create is set; a folder made here gets exactly
// freshMode (the mask must not take bits away). A descriptor, or -1 with errno.
int openLevel(int at, const char *name, bool create, mode_t freshMode)
{
    int fd = openDirAt(at, name);
    if (fd >= 0 || errno != ENOENT || !create)
        return fd;
    if (mkdirat(at, name, 0700) != 0)
        return errno == EEXIST ? openDirAt(at, name) : -1;
    fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && fchmod(fd, freshMode) != 0) {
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

// Removes what the held folder lists: files and links themselves, folders when empty; what
// lies deeper stays. Every name is taken inside the held folder, never looked up from above.
void emptyHeld(int fd)
{
    const int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (list == nullptr) {
        if (listFd >= 0)
            close(listFd);
        return;
    }
    while (const struct dirent *e = readdir(list)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (unlinkat(fd, e->d_name, 0) != 0)
            (void)unlinkat(fd, e->d_name, AT_REMOVEDIR);
    }
    closedir(list);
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
        // Root makes it for everyone; anyone else for itself, as everyone else refuses it.
        upper = openLevel(topFd, upperName.c_str(), create != 0, geteuid() == 0 ? 01777 : 0700);
        upperErr = errno;
        close(topFd);
    }
    if (upper < 0)
        return failWith(-1, upperErr == ELOOP || upperErr == ENOTDIR ? EPERM : upperErr);
    struct stat st;
    if (fstat(upper, &st) != 0 || !mayShare(upper, st))
        return failWith(upper, EPERM);
    const int fd = openLevel(upper, leaf.c_str(), create != 0, 0700);
    const int err = errno;
    close(upper);
    if (fd < 0)
        return failWith(-1, err == ELOOP || err == ENOTDIR ? EEXIST : err);
    if (fstat(fd, &st) != 0 || !isOwn(fd, st))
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

int portRemoveFolder_(const char *path, int fileToo)
{
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::string above;
    std::string leaf;
    splitLast(p, above, leaf);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return failWith(-1, EINVAL);
    // The folder holding it is the site's: taken as it is named.
    const int parent = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return -1;
    const int fd =
        openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A file or a link in its place goes itself when asked; a link is never followed.
        if ((err == ENOTDIR || err == ELOOP) && fileToo != 0) {
            const int rc = unlinkat(parent, leaf.c_str(), 0);
            return rc == 0 ? (close(parent), 0) : failWith(parent, errno);
        }
        return failWith(parent, err);
    }
    struct stat held;
    if (fstat(fd, &held) != 0 || held.st_uid != geteuid()) {
        close(fd);
        return failWith(parent, EPERM);
    }
    emptyHeld(fd);
    close(fd);
    // The folder itself goes only while its name still names the folder emptied; a removal by
    // name takes nothing but an empty folder and never follows a link.
    struct stat now;
    if (fstatat(parent, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return failWith(parent, errno);
    if (now.st_dev != held.st_dev || now.st_ino != held.st_ino)
        return failWith(parent, EBUSY);
    if (unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) != 0)
        return failWith(parent, errno);
    close(parent);
    return 0;
}
}
