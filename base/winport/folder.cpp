// Folders other users can write, on Windows: each level opened as it is (a reparse point is not
// followed) and judged on that handle by its owner and access list; the folder is held without
// delete sharing while the file is created or it is emptied, so it can be neither renamed nor
// replaced, and its entries are listed and removed relative to that handle.
#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/port/port_folder.h"
#include "base/winport/folder_internal.h"
#include "base/winport/pathjudge.h"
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

PSECURITY_DESCRIPTOR securityOf(HANDLE h)
{
    return getObjectSD(h, SD_KIND_KERNEL, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                       "portOpenOwnFolder_");
}

// True when an account other than the administrators and the caller is given any of rights. No
// access list gives everyone everything.
bool othersGet(HANDLE h, DWORD rights)
{
    PSECURITY_DESCRIPTOR sd = securityOf(h);
    const bool others = sd == nullptr || othersAllowed_(sd, rights, 0, nullptr);
    free(sd);
    return others;
}

bool upperMayServe(HANDLE h)
{
    PSECURITY_DESCRIPTOR sd = securityOf(h);
    const bool serves = spoolUpperVerdict_(sd, nullptr) != 0;
    free(sd);
    return serves;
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

// The entry name of the held folder, opened for removal relative to that handle (never looked
// up from above it) and as it is: a reparse point itself, not what it names.
HANDLE openEntryToRemove(HANDLE folder, const std::wstring &name)
{
    using NtCreateFileFn = LONG(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                         PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    static const auto ntCreateFile = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (ntCreateFile == nullptr || name.size() * sizeof(wchar_t) > 0xfffe)
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t *>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = INVALID_HANDLE_VALUE;
    const LONG status = ntCreateFile(
        &h, DELETE | SYNCHRONIZE, &attrs, &io, nullptr, 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    return status >= 0 ? h : INVALID_HANDLE_VALUE;
}

bool removeHeld(HANDLE h)
{
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// The names the held folder lists, read through its handle.
std::vector<std::wstring> listHeld(HANDLE folder)
{
    std::vector<std::wstring> names;
    std::vector<char> buf(64 * 1024);
    for (FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(folder, cls, buf.data(), static_cast<DWORD>(buf.size()));
         cls = FileIdBothDirectoryInfo) {
        for (size_t at = 0;;) {
            const auto *e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buf.data() + at);
            std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(std::move(name));
            if (e->NextEntryOffset == 0)
                break;
            at += e->NextEntryOffset;
        }
    }
    return names;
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

int spoolUpperVerdict_(PSECURITY_DESCRIPTOR sd, PSID me)
{
    // No sticky bit here, and the owner may always change the access list: only a folder of
    // the administrators, SYSTEM or the caller, where no one else may remove what others put.
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (sd == nullptr || !GetSecurityDescriptorOwner(sd, &owner, &defaulted) || owner == nullptr ||
        !IsValidSid(owner))
        return 0;
    const bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                         IsWellKnownSid(owner, WinLocalSystemSid) ||
                         (me != nullptr ? EqualSid(owner, me) != 0 : isTrustedAccount_(owner) != 0);
    return trusted && othersAllowed_(sd, kReplaceRights, 0, me) == 0 ? 1 : 0;
}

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
    const std::string upperPath = path.substr(0, portFolderPartLength_(dir));
    HANDLE upper = openDir(upperPath);
    if (upper == INVALID_HANDLE_VALUE && create && errnoOfSystem_(GetLastError()) == ENOENT &&
        (CreateDirectoryA(upperPath.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS))
        upper = openDir(upperPath);
    if (upper == INVALID_HANDLE_VALUE)
        return fail(upper, errnoOfSystem_(GetLastError()));
    if (!isRealDir(upper) || !upperMayServe(upper))
        return fail(upper, EPERM);
    HANDLE h = openDir(path);
    if (h == INVALID_HANDLE_VALUE && create && errnoOfSystem_(GetLastError()) == ENOENT &&
        makeOwnDir(path))
        h = openDir(path);
    const DWORD err = GetLastError();
    CloseHandle(upper);
    if (h == INVALID_HANDLE_VALUE)
        return fail(h, err == ERROR_CANT_ACCESS_FILE ? EEXIST : errnoOfSystem_(err));
    if (!isRealDir(h) || !isTrustedOwner_(h) || othersGet(h, kWriteRights))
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
        errno =
            err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? EEXIST : errnoOfSystem_(err);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int portRemoveFolder_(const char *path, int fileToo)
{
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    // Held without delete sharing: nobody can rename or replace it until it is gone.
    HANDLE h = CreateFileA(path, DELETE | FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(h, errnoOfSystem_(GetLastError()));
    if (!isRealDir(h)) {
        // A file or a reparse point in its place goes itself when asked.
        if (fileToo == 0)
            return fail(h, ENOTDIR);
        const bool gone = removeHeld(h);
        const DWORD err = GetLastError();
        CloseHandle(h);
        return gone ? 0 : fail(INVALID_HANDLE_VALUE, errnoOfSystem_(err));
    }
    if (!isTrustedOwner_(h))
        return fail(h, EPERM);
    for (const std::wstring &name : listHeld(h)) {
        HANDLE entry = openEntryToRemove(h, name);
        if (entry == INVALID_HANDLE_VALUE)
            continue;
        // Files and reparse points go, and folders that are empty; what lies deeper stays.
        (void)removeHeld(entry);
        CloseHandle(entry);
    }
    // The folder itself through its own handle: what was emptied is what goes.
    const bool gone = removeHeld(h);
    const DWORD err = GetLastError();
    CloseHandle(h);
    return gone ? 0 : fail(INVALID_HANDLE_VALUE, errnoOfSystem_(err));
}
}
