/* The platform-free half of whole-file replacement, shared by the two ports: each passes its
 * own sync, rename-over and remove. Included by base/posix and base/winport only. */
#ifndef QZ_PORT_FILE_COMMON_H
#define QZ_PORT_FILE_COMMON_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/port/port_file.h"

namespace portfile
{

// Letters and digits for a temporary's name, one per random byte.
inline std::string tagOf(const unsigned char *bytes, size_t n)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (size_t i = 0; i < n; ++i)
        tag += letters[bytes[i] % (sizeof letters - 1)];
    return tag;
}

// A failure of a rename that may pass by itself: the device, the disk, the quota or the memory
// comes back, or the call is asked again.
inline bool failurePasses(int err)
{
#if defined(EDQUOT)
    if (err == EDQUOT)
        return true;
#endif
    return err == EIO || err == ENOSPC || err == ENOMEM || err == EAGAIN || err == EINTR;
}

// An append's arguments, and what the stream holds written first: false with errno.
inline bool appendReady(FILE *fp, const char *data, size_t n)
{
    if (fp == nullptr || (data == nullptr && n > 0)) {
        errno = EINVAL;
        return false;
    }
    return fflush(fp) == 0;
}

// Why a rotation stops before a name that moved nothing or that it must not move (EEXIST):
// another owner's kind of thing (owner: its name; NULL where the log's owner's), or a file of
// names names, of which a rename moves none onto another.
inline void movedNothingText(char *why, size_t size, const char *owner, const char *kind,
                             unsigned long names)
{
    char links[96] = "";
    if (names > 1)
        snprintf(links, sizeof links, "one of %lu names of one file", names);
    if (owner != nullptr)
        snprintf(why, size,
                 "it is another user's %s (owned by %s)%s%s, which no rotation of this log moves "
                 "or replaces",
                 kind, owner, names > 1 ? ", " : "", links);
    else if (names > 1)
        snprintf(why, size, "it is %s, and a rename between two names of one file moves nothing",
                 links);
    else
        snprintf(why, size, "something was put at its name as the rotation freed it");
}

inline void release(portReplaceFile *rf)
{
    free(rf->tmpPath);
    free(rf->destPath);
    rf->fp = nullptr;
    rf->tmpPath = nullptr;
    rf->destPath = nullptr;
}

// sync(fp) and renameOver(from, to) return 0, or an error number; removeFile(path) is void.
template <typename Sync, typename RenameOver, typename RemoveFile>
int commit(portReplaceFile *rf, Sync sync, RenameOver renameOver, RemoveFile removeFile)
{
    if (rf == nullptr || rf->fp == nullptr || rf->tmpPath == nullptr || rf->destPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    FILE *fp = rf->fp;
    rf->fp = nullptr;
    int err = 0;
    if (fflush(fp) != 0 || ferror(fp))
        err = errno != 0 ? errno : EIO;
    if (err == 0)
        err = sync(fp);
    if (fclose(fp) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    if (err == 0)
        err = renameOver(rf->tmpPath, rf->destPath);
    if (err != 0)
        removeFile(rf->tmpPath);
    release(rf);
    errno = err;
    return err != 0 ? -1 : 0;
}

template <typename RemoveFile> void discard(portReplaceFile *rf, RemoveFile removeFile)
{
    if (rf == nullptr)
        return;
    if (rf->fp != nullptr)
        fclose(rf->fp);
    if (rf->tmpPath != nullptr)
        removeFile(rf->tmpPath);
    release(rf);
}

} // namespace portfile

#endif
