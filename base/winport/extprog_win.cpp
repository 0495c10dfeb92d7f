// The external programs' platform half on Windows: pipes whose handles no child inherits
// unless a start hands one over, reads that see a closed writer as the end, the kill of a
// child and the path tests, which hold the folder judged for the program's open.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/ext/extprog.h"
#include "base/runtime/refusal.h"
#include "base/winport/childstart.h"
#include "base/winport/pathjudge.h"
#include "base/winport/secdesc.h"

namespace
{

bool isSep(char c)
{
    return c == '\\' || c == '/';
}

// Errors of an open that mean nothing, or no folder, has the name: the program's folder is then
// not the server folder. Any other error leaves that untold.
bool notThere(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NET_NAME:
        return true;
    default:
        return false;
    }
}

int cannotTell(const char *path, const char *what, DWORD err)
{
    qzNoteRefusal_("the folder <%s> %s (%s)", path, what, systemErrorText_(err).c_str());
    errno = errnoOfSystem_(err);
    SetLastError(err);
    return -1;
}

// What a folder's name names.
enum Named { kNothing = 0, kFolder = 1, kNoFolder = 2 };

// The folder path names, opened as a program's open takes the folders on its way (a reparse
// point followed), for its attributes only, and its identity read through that handle: kFolder,
// with the handle in *held where held is given; kNothing where nothing has the name (*err the
// system's error), kNoFolder where a file has it; -1 where it cannot be told, the reason noted.
// A program's folder (ofName) is opened as the program's own path opens it, with its separator:
// a blank or a dot that ends its last name stays part of the name there.
int folderId(const char *path, bool ofName, fileIdentity *out, HANDLE *held = nullptr,
             DWORD *err = nullptr)
{
    std::wstring wide;
    if (path == nullptr || *path == '\0')
        return kNothing;
    if (widePathOf_(path, &wide) != 0)
        return -1;
    // A root is opened as its folder ("\\host\share" as "\\host\share\", "\\?\M:" as
    // "\\?\M:\", not the volume); "M:" alone is the drive's current folder.
    const wchar_t last = wide.empty() ? L'\0' : wide.back();
    const bool ended = last == L'\\' || last == L'/';
    if (!ended && ((pathRootLengthW_(wide.c_str()) >= wide.size() &&
                    !(wide.size() == 2 && wide[1] == L':')) ||
                   (ofName && !takenAsWritten_(wide))))
        wide += L'\\';
    const HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (err != nullptr)
            *err = why;
        if (!notThere(why))
            return cannotTell(path, "cannot be opened", why);
        return why == ERROR_DIRECTORY ? kNoFolder : kNothing;
    }
    const int known = fileIdentityOf_(h, out);
    const DWORD why = known < 0 ? GetLastError() : 0;
    const bool folder = known >= 0 && (out->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (held != nullptr && known > 0 && folder)
        *held = h;
    else
        CloseHandle(h);
    if (known < 0)
        return cannotTell(path, "gives no identity the system could read", why);
    if (!folder) {
        if (err != nullptr)
            *err = ERROR_DIRECTORY;
        return kNoFolder;
    }
    if (known == 0) {
        qzNoteRefusal_("the folder <%s> has no identity of its own on its file system (its file "
                       "id is 0), so it cannot be told from another folder",
                       path);
        errno = EACCES;
        return -1;
    }
    return kFolder;
}

} // namespace

extern "C" {

int extprogPipe_(procHandle_t *readEnd, procHandle_t *writeEnd, unsigned size)
{
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    // No security attributes: neither end is inheritable; a start duplicates what it hands on.
    if (!CreatePipe(&r, &w, nullptr, size))
        return -1;
    *readEnd = r;
    *writeEnd = w;
    return 0;
}

void extprogClose_(procHandle_t h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

int extprogRead_(procHandle_t h, char *buf, int n)
{
    DWORD got = 0;
    if (ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr))
        return static_cast<int>(got);
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE)
        return 0;
    errno = EIO;
    SetLastError(err);
    return -1;
}

int extprogWrite_(procHandle_t h, const char *data, int n)
{
    int sent = 0;
    while (sent < n) {
        DWORD step = 0;
        if (!WriteFile(h, data + sent, static_cast<DWORD>(n - sent), &step, nullptr) || step == 0) {
            errno = EPIPE;
            break;
        }
        sent += static_cast<int>(step);
    }
    return sent;
}

int extprogTerminate_(const procInfo *info)
{
    if (info == nullptr || info->hProcess == nullptr)
        return -1;
    return TerminateProcess(info->hProcess, 0xFFFFFFFF) ? 0 : -1;
}

int extprogIsAbsolute_(const char *path)
{
    if (path == nullptr)
        return 0;
    const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && isSep(path[2]);
    const bool unc = isSep(path[0]) && isSep(path[1]) && path[2] != '\0' && !isSep(path[2]);
    return drive || unc;
}

int extprogJudgeDir_(const char *a, const char *b, procHandle_t *folder)
{
    fileIdentity ia;
    fileIdentity ib;
    DWORD err = 0;
    const int known = folderId(b, false, &ib, nullptr, &err);
    if (known == kNothing || known == kNoFolder) {
        qzNoteRefusal_("<%s> %s (%s)", b != nullptr ? b : "",
                       known == kNothing ? "is not there" : "is not a folder",
                       systemErrorText_(err != 0 ? err : ERROR_PATH_NOT_FOUND).c_str());
        errno = known == kNothing ? ENOENT : ENOTDIR;
        return -2;
    }
    if (known < 0)
        return -1;
    HANDLE held = nullptr;
    const int found = folderId(a, true, &ia, &held);
    if (found != kFolder)
        return found < 0 ? -1 : 0;
    if (isSameIdentity_(&ia, &ib) == 0) {
        CloseHandle(held);
        return 0;
    }
    *folder = held;
    return 1;
}
}
