// Privileged files on Linux: the path walked and its links judged name by name, the file opened
// without following a link, then judged on the open descriptor and on the folders above it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ext/extprog.h"
#include "base/port/port.h"
#include "base/port/port_identity.h"
#include "base/posix/pathwalk.h"
#include "base/runtime/errors.h"
#include "base/runtime/refusal.h"

namespace
{

// Everyone who can write a folder above the file can put another file under its name: the
// folder is root's and no one else, group 0 included, may write it (an access list judged as
// the kernel judges it, one that cannot be read counting against it).
bool rootOnlyFolder(int fd, const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           !pathwalk::othersMayWrite(fd, st, pathwalk::GroupClass::kFolder);
}

int fail(int code)
{
    qzerrno = code;
    return -1;
}

// An open file held as a privileged one: a plain file with one name, read as it blocks.
int hold(int fd, const struct stat &st, procHandle_t *file)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return fail(QZE_SUDOERS_ROOT);
    }
    fcntl(fd, F_SETFL, O_RDONLY);
    *file = fd;
    return 0;
}

// The check could not be made: the system's reason, noted as the refusal's line.
int cannotCheck(const char *path)
{
    const int err = errno;
    qzNoteRefusal_("<%s> cannot be checked: the folders on its path cannot be read (%s); refused",
                   path, strerror(err));
    errno = err;
    return fail(QZE_SUDOERS_CONF);
}

// The name walked again leads elsewhere: changed since the open, which is said as such.
int elsewhere(const char *path)
{
    qzNoteRefusal_("<%s> no longer leads to the file opened; refused", path);
    return fail(QZE_SUDOERS_ROOT);
}

} // namespace

extern "C" {

int portOpenHeld_(const char *path, procHandle_t *file)
{
    if (path == nullptr || file == nullptr) {
        errno = EINVAL;
        return fail(QZE_SUDOERS_CONF);
    }
    // A link at the name is refused; one at a folder on the way must pass the owner rule. The
    // open is non-blocking so that a planted FIFO cannot hold it.
    pathwalk::End end;
    struct stat st;
    const int fd = pathwalk::openJudged(path, false, O_RDONLY, 0, &end, &st);
    if (fd < 0)
        return fail(errno == ELOOP || end.linkRefused ? QZE_SUDOERS_ROOT : QZE_SUDOERS_CONF);
    return hold(fd, st, file);
}

int extprogOpenIn_(procHandle_t folder, const char *path, procHandle_t *file)
{
    if (path == nullptr || file == nullptr) {
        errno = EINVAL;
        return fail(QZE_SUDOERS_CONF);
    }
    // The last name; a path that ends in '/' names the folder itself, which is no plain file.
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    struct stat st;
    const int fd =
        pathwalk::openIn(static_cast<int>(folder), *name != '\0' ? name : ".", O_RDONLY, &st);
    if (fd < 0)
        return fail(errno == ELOOP ? QZE_SUDOERS_ROOT : QZE_SUDOERS_CONF);
    return hold(fd, st, file);
}

int portCheckHeld_(procHandle_t file, const char *path)
{
    struct stat held;
    if (path == nullptr || fstat(static_cast<int>(file), &held) != 0)
        return fail(QZE_SUDOERS_CONF);
    if (held.st_uid != 0 ||
        pathwalk::othersMayWrite(static_cast<int>(file), held, pathwalk::GroupClass::kReadable))
        return fail(QZE_SUDOERS_ROOT);
    // The name as given, walked again with its links judged, must still lead to the file held,
    // and the folders above that file must be root's alone. A walk that fails for a cause of
    // its own (descriptors used up, a folder that cannot be read) judged nothing: that cause is
    // said, not that others may change the file.
    pathwalk::End end;
    if (!pathwalk::walk(path, false, &end)) {
        if (end.linkRefused) // the walk's own line says why
            return fail(QZE_SUDOERS_ROOT);
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return elsewhere(path);
        return cannotCheck(path);
    }
    if (!end.exists || end.st.st_dev != held.st_dev || end.st.st_ino != held.st_ino)
        return elsewhere(path);
    if (!pathwalk::eachFolderUp(end, rootOnlyFolder))
        return errno == 0 ? fail(QZE_SUDOERS_ROOT) : cannotCheck(path);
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
