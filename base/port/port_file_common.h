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
