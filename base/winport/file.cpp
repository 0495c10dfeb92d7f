// Files no child inherits, exclusive creation and whole-file replacement with Win32 calls.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "base/port/port.h"
#include "base/port/port_file_common.h"

namespace
{

std::atomic<unsigned> tmpCounter{0};

int errnoOf(DWORD err)
{
    switch (err) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EACCES;
    }
}

// A handle of a new file becomes a binary stream; no security attributes, so it is not inherited.
FILE *createStream(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EACCES;
        return nullptr;
    }
    FILE *fp = _fdopen(fd, "wb");
    if (fp == nullptr) {
        _close(fd);
        errno = EACCES;
    }
    return fp;
}

// The file a reparse point at path names, in a form MoveFileEx takes.
bool finalPathOf(const char *path, std::string *out)
{
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= sizeof buf)
        return false;
    std::string p(buf, n);
    if (p.rfind("\\\\?\\", 0) == 0 && p.size() > 6 && p[5] == ':')
        p.erase(0, 4);
    *out = p;
    return true;
}

} // namespace

extern "C" {

FILE *portFopen_(const char *path, const char *mode)
{
    return portfile::openWithFlag(path, mode, 'N');
}

FILE *portCreateNew_(const char *path, int mode)
{
    (void)mode; // the file takes its directory's access
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return createStream(path);
}

int portReplaceBegin_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf)
{
    (void)newMode;
    if (path == nullptr || *path == '\0' || rf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *rf = portReplaceFile{};
    std::string dest(path);
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !finalPathOf(path, &dest)) {
            errno = ENOENT;
            return -1;
        }
        if ((GetFileAttributesA(dest.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
            return -1;
        }
    }
    std::string tmp;
    FILE *fp = nullptr;
    if (tmpName != nullptr) {
        tmp = tmpName;
        fp = createStream(tmpName);
    } else {
        for (int tries = 0; tries < 1000 && fp == nullptr; ++tries) {
            tmp = dest + "." + std::to_string(GetCurrentProcessId()) + "." +
                  std::to_string(tmpCounter++) + ".tmp";
            fp = createStream(tmp.c_str());
            if (fp == nullptr && errno != EEXIST)
                break;
        }
    }
    if (fp == nullptr)
        return -1;
    rf->fp = fp;
    rf->tmpPath = strdup(tmp.c_str());
    rf->destPath = strdup(dest.c_str());
    if (rf->tmpPath == nullptr || rf->destPath == nullptr) {
        fclose(fp);
        rf->fp = nullptr;
        DeleteFileA(tmp.c_str());
        portfile::release(rf);
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int portReplaceCommit_(portReplaceFile *rf)
{
    return portfile::commit(
        rf, [](FILE *fp) { return _commit(_fileno(fp)) != 0 ? (errno != 0 ? errno : EIO) : 0; },
        [](const char *from, const char *to) {
            return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : errnoOf(GetLastError());
        },
        [](const char *path) { DeleteFileA(path); });
}

void portReplaceAbort_(portReplaceFile *rf)
{
    portfile::discard(rf, [](const char *path) { DeleteFileA(path); });
}

} // extern "C"
