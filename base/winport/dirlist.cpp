// Directory listing on Windows: one search per open listing, every entry in the system's order.
#include "base/winport/winport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"

namespace
{

void failWithLastError()
{
    errno = static_cast<int>(GetLastError());
}

// Names that do not fit the record are stepped over rather than cut.
bool keepName(dirHandle *dir, const WIN32_FIND_DATAA &found)
{
    const size_t n = strnlen(found.cFileName, sizeof found.cFileName);
    if (n >= sizeof dir->name)
        return false;
    memcpy(dir->name, found.cFileName, n + 1);
    return true;
}

} // namespace

extern "C" {

dirHandle *port_opendir(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        failWithLastError();
        return nullptr;
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_DIRECTORY);
        failWithLastError();
        return nullptr;
    }
    auto *dir = static_cast<dirHandle *>(calloc(1, sizeof(dirHandle)));
    if (dir == nullptr) {
        failWithLastError();
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "opendir", "malloc");
        return nullptr;
    }
    const int n = snprintf(dir->name, sizeof dir->name, "%s\\*.*", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof dir->name) {
        free(dir);
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return dir;
}

char *port_readdir(dirHandle *dir)
{
    if (dir == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    WIN32_FIND_DATAA found;
    bool more;
    if (dir->find == nullptr) {
        HANDLE h = FindFirstFileA(dir->name, &found);
        if (h == INVALID_HANDLE_VALUE) {
            failWithLastError();
            return nullptr;
        }
        dir->find = h;
        more = true;
    } else {
        more = FindNextFileA(dir->find, &found) != 0;
    }
    while (more) {
        if (keepName(dir, found))
            return dir->name;
        more = FindNextFileA(dir->find, &found) != 0;
    }
    if (GetLastError() != ERROR_NO_MORE_FILES)
        failWithLastError();
    return nullptr;
}

int port_closedir(dirHandle *dir)
{
    if (dir == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (dir->find != nullptr)
        FindClose(dir->find);
    free(dir);
    return 0;
}

} // extern "C"
