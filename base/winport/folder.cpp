// Folders other users can write, on Windows: each level opened as it is (a reparse point is not
// followed) and judged on that handle by its owner and access list; the folder is held without
// delete sharing while the file is created, so it can be neither renamed nor replaced.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port_folder.h"
#include "base/winport/secdesc.h"

namespace
{

// Rights by which an account can put its own entries in place of another's.
constexpr DWORD kReplaceRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                               WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

HANDLE openDir(const std::string &path)
{
    return CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isRealDir(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// True when an account other than the administrators, the caller and (with ownerToo) the
// folder's owner is given any of rights. No access list gives everyone everything.
bool othersGet(HANDLE h, DWORD rights, bool ownerToo)
{
    PSECURITY_DESCRIPTOR sd =
        getObjectSD(h, SD_KIND_KERNEL, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                    "portOpenOwnFolder_");
    const bool others = sd == nullptr || othersAllowed_(sd, rights, ownerToo ? 1 : 0, nullptr);
    free(sd);
    return others;
}

// An access list of the caller alone that nothing above it adds to.
bool makeOwnDir(const std::string &path)
{
    HANDLE token = nullptr;
    if (!getMyToken(&token))
        return false;
    TOKEN_USER *me = tokenUser_(token);
    CloseHandle(token);
    PSECURITY_DESCRIPTOR sd = me != nullptr ? initSD() : nullptr;
    bool ok = sd != nullptr && initSdAcl(sd, 1, me->User.Sid, GENERIC_ALL) &&
              SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (ok) {
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        ok = CreateDirectoryA(path.c_str(), &sa) != 0;
        if (!ok && GetLastError() == ERROR_ALREADY_EXISTS)
            ok = true;
    }
    if (sd != nullptr) {
        freeSdAcl(sd);
        freeSD(sd);
    }
    free(me);
    return ok;
}

int errnoOf(DWORD err)
{
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
}

int fail(HANDLE h, int err)
{
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    errno = err;
    return -1;
}

} // namespace

extern "C" {

int portFileMask_(void)
{
    return 0;
}

int portOpenOwnFolder_(const char *dir, int create, procHandle_t *folder)
{
    if (dir == nullptr || *dir == '\0' || folder == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = dir;
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos || cut + 1 == path.size())
        return fail(INVALID_HANDLE_VALUE, EINVAL);
    const std::string upperPath = path.substr(0, upperFolderLength_(dir, cut));
    HANDLE upper = openDir(upperPath);
    if (upper == INVALID_HANDLE_VALUE && create && errnoOf(GetLastError()) == ENOENT &&
        (CreateDirectoryA(upperPath.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS))
        upper = openDir(upperPath);
    if (upper == INVALID_HANDLE_VALUE)
        return fail(upper, errnoOf(GetLastError()));
    // No sticky bit here: the shared folder is usable when no one but the administrators, the
    // caller and its owner may remove what others put in it.
    if (!isRealDir(upper) || othersGet(upper, kReplaceRights, true))
        return fail(upper, EPERM);
    HANDLE h = openDir(path);
    if (h == INVALID_HANDLE_VALUE && create && errnoOf(GetLastError()) == ENOENT &&
        makeOwnDir(path))
        h = openDir(path);
    const DWORD err = GetLastError();
    CloseHandle(upper);
    if (h == INVALID_HANDLE_VALUE)
        return fail(h, err == ERROR_CANT_ACCESS_FILE ? EEXIST : errnoOf(err));
    if (!isRealDir(h) || !isTrustedOwner_(h) || othersGet(h, kWriteRights, false))
        return fail(h, EEXIST);
    *folder = h;
    return 0;
}

void portFolderClose_(procHandle_t folder)
{
    if (folder != nullptr && folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
}

int portCreateInFolder_(procHandle_t, const char *dir, const char *name, int)
{
    if (dir == nullptr || name == nullptr || *name == '\0' || strpbrk(name, "/\\:") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = std::string(dir) + "\\" + name;
    // The held folder cannot be renamed or replaced meanwhile: the name is inside it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        errno = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? EEXIST : errnoOf(err);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}
}
