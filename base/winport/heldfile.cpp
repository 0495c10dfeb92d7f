// Privileged files on Windows: opened as they are (a reparse point is not followed) and shared
// for reading only while held, by their name or relative to their folder's handle, then judged
// on that handle; and the same-file test by the identity the system gives a file (volume serial
// number and file id).
#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ext/extprog.h"
#include "base/port/port.h"
#include "base/port/port_identity.h"
#include "base/runtime/errors.h"
#include "base/runtime/refusal.h"
#include "base/winport/childstart.h"
#include "base/winport/pathjudge.h"
#include "base/winport/secdesc.h"

namespace
{

// FILE_ID_INFO, asked for as FileIdInfo (18): Windows 8's, beyond the headers this builds with.
constexpr auto kIdClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct IdInfo {
    ULONGLONG serial;
    BYTE id[16];
};

// Errors of FileIdInfo from a system or a file system that does not give it.
bool idNotGiven(DWORD err)
{
    return err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED ||
           err == ERROR_INVALID_FUNCTION || err == ERROR_CALL_NOT_IMPLEMENTED;
}

// 1 when both handles are one file, 0 when not, -1 when that cannot be told (the system's error
// kept, or none where a file system gives no identity).
int sameFile(HANDLE a, HANDLE b)
{
    fileIdentity ia;
    fileIdentity ib;
    const int ra = fileIdentityOf_(a, &ia);
    const int rb = ra == 1 ? fileIdentityOf_(b, &ib) : ra;
    if (rb != 1) {
        if (rb == 0)
            SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    return isSameIdentity_(&ia, &ib) != 0;
}

// 1 when path names the held file, 0 when another, -1 when that cannot be told (the system's
// error kept).
int heldFileAt(const wchar_t *path, HANDLE held)
{
    HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return -1;
    const int same = sameFile(held, named);
    const DWORD err = GetLastError();
    CloseHandle(named);
    SetLastError(err);
    return same;
}

// What an open to hold a file met: noted, with the system's reason kept as the last error for
// the caller's network test.
int openFailed(DWORD err, const char *path)
{
    qzNoteRefusal_("the file cannot be opened (%s): <%s>", systemErrorText_(err).c_str(), path);
    errno = errnoOfSystem_(err);
    qzerrno = QZE_SUDOERS_CONF;
    SetLastError(err);
    return -1;
}

// A file opened to be held: a plain disk file with one name, else let go.
int hold(HANDLE h, const char *path, procHandle_t *file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!isPlainDiskFile_(h, &info) || info.nNumberOfLinks != 1) {
        CloseHandle(h);
        noteNotPlainFile_(path);
        qzerrno = QZE_SUDOERS_ROOT;
        return -1;
    }
    *file = h;
    return 0;
}

// The native calls of a relative open, which the system's import libraries do not all carry:
// looked up once in ntdll, which every process has loaded.
struct Ntdll {
    using CreateFileFn = LONG(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                       PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using DosErrorFn = ULONG(NTAPI *)(LONG);
    CreateFileFn createFile;
    DosErrorFn dosError;
};

const Ntdll &ntdll()
{
    static const Ntdll calls = [] {
        const HMODULE module = GetModuleHandleW(L"ntdll.dll");
        return Ntdll{reinterpret_cast<Ntdll::CreateFileFn>(
                         reinterpret_cast<void *>(GetProcAddress(module, "NtCreateFile"))),
                     reinterpret_cast<Ntdll::DosErrorFn>(reinterpret_cast<void *>(
                         GetProcAddress(module, "RtlNtStatusToDosError")))};
    }();
    return calls;
}

} // namespace

extern "C" {

HANDLE openHeldFile_(const char *path)
{
    std::wstring wide;
    if (path == nullptr || !wideFromCodePage_(path, &wide)) {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NO_UNICODE_TRANSLATION);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

int isPlainDiskFile_(HANDLE file, BY_HANDLE_FILE_INFORMATION *info)
{
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, info) &&
           (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
               0;
}

int fileIdentityOf_(HANDLE h, fileIdentity *out)
{
    memset(out, 0, sizeof *out);
    if (!GetFileInformationByHandle(h, &out->info))
        return -1;
    IdInfo wide{};
    if (GetFileInformationByHandleEx(h, kIdClass, &wide, sizeof wide)) {
        out->wide = 1;
        out->serial = wide.serial;
        memcpy(out->id, wide.id, sizeof out->id);
    } else if (!idNotGiven(GetLastError())) {
        return -1;
    }
    FILE_REMOTE_PROTOCOL_INFO protocol{};
    out->remote =
        GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &protocol, sizeof protocol) != 0;
    static const BYTE none[sizeof out->id] = {};
    const bool noIndex = out->info.nFileIndexHigh == 0 && out->info.nFileIndexLow == 0;
    return noIndex || (out->wide && memcmp(out->id, none, sizeof none) == 0) ? 0 : 1;
}

int isSameIdentity_(const fileIdentity *a, const fileIdentity *b)
{
    if (a->remote != b->remote)
        return 0;
    if (a->wide && b->wide)
        return a->serial == b->serial && memcmp(a->id, b->id, sizeof a->id) == 0;
    return a->info.dwVolumeSerialNumber == b->info.dwVolumeSerialNumber &&
           a->info.nFileIndexHigh == b->info.nFileIndexHigh &&
           a->info.nFileIndexLow == b->info.nFileIndexLow;
}

int isSameFile_(HANDLE a, HANDLE b)
{
    return sameFile(a, b) == 1;
}

int isHeldFile_(HANDLE file, HANDLE held)
{
    return sameFile(held, file);
}

int isHeldFileAt_(const wchar_t *path, HANDLE held)
{
    return heldFileAt(path, held) == 1;
}

int heldFileAt_(const wchar_t *path, HANDLE held)
{
    return heldFileAt(path, held);
}

int isProcessImage_(HANDLE process, HANDLE held)
{
    static thread_local wchar_t image[32768];
    DWORD n = sizeof image / sizeof *image;
    if (!QueryFullProcessImageNameW(process, 0, image, &n))
        return -1;
    return heldFileAt(image, held);
}

int portOpenHeld_(const char *path, procHandle_t *file)
{
    if (path == nullptr || file == nullptr) {
        errno = EINVAL;
        qzerrno = QZE_SUDOERS_CONF;
        return -1;
    }
    // A reparse point at a folder on the way must pass the owner rule: another user's would
    // choose which of the administrators' files is held under the name.
    if (!linksAlongMayBeFollowed_(path, 0)) {
        qzerrno = QZE_SUDOERS_ROOT;
        return -1;
    }
    HANDLE h = openHeldFile_(path);
    if (h == INVALID_HANDLE_VALUE)
        return openFailed(GetLastError(), path);
    return hold(h, path, file);
}

int extprogOpenIn_(procHandle_t folder, const char *path, procHandle_t *file)
{
    std::wstring wide;
    if (path == nullptr || file == nullptr) {
        errno = EINVAL;
        qzerrno = QZE_SUDOERS_CONF;
        return -1;
    }
    // The links on the way are judged as for an open by the name, whose refusals stay.
    if (!linksAlongMayBeFollowed_(path, 0) || widePathOf_(path, &wide) != 0) {
        qzerrno = QZE_SUDOERS_ROOT;
        return -1;
    }
    // The last name as the system takes it from the whole path: after the folder's separators,
    // and where the path is not taken as written, without the blanks and dots that end it.
    size_t at = pathFolderLengthW_(wide.c_str());
    while (at < wide.size() && (wide[at] == L'\\' || wide[at] == L'/'))
        ++at;
    std::wstring name = wide.substr(at);
    while (!takenAsWritten_(wide) && !name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    if (name.empty()) {
        noteNotPlainFile_(path);
        qzerrno = QZE_SUDOERS_ROOT;
        return -1;
    }
    // Relative to the folder's own handle, as the name alone: no drive letter or link above it
    // is looked up again. Shared for reading only, a reparse point at the name not followed, as
    // openHeldFile_ opens.
    UNICODE_STRING text;
    text.Buffer = name.data();
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &text, OBJ_CASE_INSENSITIVE, static_cast<HANDLE>(folder),
                               nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = INVALID_HANDLE_VALUE;
    const LONG status = ntdll().createFile(
        &h, GENERIC_READ | READ_CONTROL | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attrs, &io, nullptr,
        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr,
        0);
    if (status < 0)
        return openFailed(ntdll().dosError(status), path);
    return hold(h, path, file);
}

int portCheckHeld_(procHandle_t file, const char *path)
{
    const int rc = checkPrivilegedHandle_(file);
    // A list that cannot be read says nothing of who may change the file: the line says so.
    if (rc != 0 && qzerrno == QZE_SUDOERS_CONF)
        qzNoteRefusal_("the owner and access list of the file cannot be read (%s): <%s>; refused",
                       systemErrorText_(GetLastError()).c_str(), path != nullptr ? path : "");
    return rc;
}

FILE *portHeldStream_(procHandle_t file)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    FILE *fp = _fdopen(fd, "r");
    if (fp == nullptr)
        _close(fd); // closes the handle too
    return fp;
}

void portHeldClose_(procHandle_t file)
{
    if (file != nullptr && file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

} // extern "C"
