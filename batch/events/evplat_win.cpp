// File size, cutting back, replacing and locking files on Windows.
#include "batch/events/evplat.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace evline
{

int64_t streamFileSize(FILE *file)
{
    struct _stat64 st {
    };
    const int fd = _fileno(file);
    if (fd < 0 || _fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0)
        return -1;
    return st.st_size;
}

int streamCutBack(FILE *file, int64_t size)
{
    // The seek discards the stream's buffer; the cut removes what reached the file.
    const int seekRc = _fseeki64(file, size, SEEK_SET);
    const int64_t now = streamFileSize(file);
    if (now > size && _chsize_s(_fileno(file), size) != 0)
        return -1;
    return seekRc == 0 ? 0 : _fseeki64(file, size, SEEK_SET);
}

int64_t streamTell(FILE *file)
{
    return _ftelli64(file);
}

int streamSeek(FILE *file, int64_t pos)
{
    return _fseeki64(file, pos, SEEK_SET);
}

int streamSeekBy(FILE *file, int64_t delta)
{
    // A pipe cannot give back what was read from it.
    if (streamFileSize(file) < 0)
        return -1;
    return _fseeki64(file, delta, SEEK_CUR);
}

namespace
{

bool handleIdentity(HANDLE h, FileIdentity *id)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return false;
    // The files compared all lie in one event directory, on one volume: the file index tells
    // them apart. The volume is left out, as wine reports none for a file renamed while open.
    *id = FileIdentity{0, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

} // namespace

bool streamFileIdentity(FILE *file, FileIdentity *id)
{
    const int fd = _fileno(file);
    return fd >= 0 && handleIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id);
}

bool pathFileIdentity(const char *path, FileIdentity *id)
{
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool known = handleIdentity(h, id);
    CloseHandle(h);
    return known;
}

bool removedOpenFilesKeepTheirNames()
{
    return true;
}

int streamFileRemoved(FILE *)
{
    // A removed file that is still open keeps its name, and wine does not report the removal
    // pending on it: only the names tell.
    return -1;
}

FILE *openLogForReading(const char *path)
{
    // No security attributes: no child inherits the handle.
    HANDLE h =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        errno = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        errno = EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EACCES;
        return nullptr;
    }
    FILE *fp = _fdopen(fd, "rb");
    if (fp == nullptr) {
        _close(fd);
        errno = EACCES;
    }
    return fp;
}

int fileRenameOver(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

intptr_t fileLockTake(const char *path, int waitMs)
{
    // The reparse point itself is opened, never what it names, and kept only as a plain file.
    HANDLE h =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION fi;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &fi) ||
        (fi.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(h);
        return -1;
    }
    for (int waited = 0;; waited += 20) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return reinterpret_cast<intptr_t>(h);
        if (waited >= waitMs)
            break;
        Sleep(20);
    }
    CloseHandle(h);
    return -1;
}

void fileLockGive(intptr_t lock)
{
    if (lock == -1)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

} // namespace evline
