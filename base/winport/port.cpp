// The port contract on Windows: last error, thread ids, system messages, the system root
// directory and file facts.
#include "base/port/port.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "base/runtime/refusal.h"
#include "base/winport/childstart.h"
#include "base/winport/pathjudge.h"
#include "base/winport/secdesc.h"

namespace
{

// Ours, or the administrators' or the system's (who may read it anyway).
bool ownedByCaller(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const bool ours = isTrustedAccount_(owner) != 0;
    LocalFree(sd);
    return ours;
}

} // namespace

extern "C" {

unsigned portGetLastError_(void)
{
    return GetLastError();
}

void portSetLastError_(unsigned code)
{
    SetLastError(code);
}

int portThreadId_(void)
{
    return static_cast<int>(GetCurrentThreadId());
}

const char *portSystemMessage_(unsigned code, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return nullptr;
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0 || text == nullptr)
        return nullptr;
    // The system ends its messages with CR LF.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        text[--n] = '\0';
    snprintf(buf, size, "%s", text);
    LocalFree(text);
    return buf;
}

unsigned long portLastCharOf_(const char *text, size_t *bytes)
{
    if (bytes != nullptr)
        *bytes = 0;
    if (text == nullptr || *text == '\0')
        return 0;
    // A double-byte code page's lead and trail bytes are told apart only from the text's start.
    const DWORD last = GetLastError();
    wchar_t wide[1024];
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide,
                                      sizeof wide / sizeof wide[0]);
    int at = n - 2; // before the terminator
    unsigned long c = at >= 0 ? wide[at] : 0;
    if (c >= 0xDC00 && c <= 0xDFFF && at > 0 && wide[at - 1] >= 0xD800 && wide[at - 1] <= 0xDBFF) {
        c = 0x10000 + ((static_cast<unsigned long>(wide[at - 1]) - 0xD800) << 10) + (c - 0xDC00);
        --at;
    }
    const int k = at >= 0 ? WideCharToMultiByte(CP_ACP, 0, wide + at, n - 1 - at, nullptr, 0,
                                                nullptr, nullptr)
                          : 0;
    SetLastError(last);
    if (k <= 0)
        return 0;
    if (bytes != nullptr)
        *bytes = static_cast<size_t>(k);
    return c;
}

int portHostName_(char *buf, size_t size)
{
    DWORD n = static_cast<DWORD>(size);
    if (buf == nullptr || size == 0 || !GetComputerNameExA(ComputerNameDnsHostname, buf, &n))
        return -1;
    return 0;
}

const char *getSysRootDir(void)
{
    const char *root = getenv("SYSTEMROOT");
    // An empty value names no directory.
    return root != nullptr && *root != '\0' ? root : "c:\\";
}

const char *portSystemDir_(void)
{
    return getSysRootDir();
}

int portPutEnv_(char *entry)
{
    if (entry == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The runtime copies the text and removes the variable for "NAME=".
    return _putenv(entry);
}

int portOpenPlainAppend_(const char *path, int create, int mode, FILE **fp, int *created)
{
    if (path == nullptr || fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *fp = nullptr;
    nameRoad_(nullptr);
    // A reparse point at a folder on the way must pass the owner rule; the one at the name
    // itself is opened, never what it points to.
    if (!linksAlongMayBeFollowed_(path, 0))
        return 1;
    std::wstring wide;
    if (widePathOf_(path, &wide) != 0)
        return 1;
    nameRoad_(wide.c_str());
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD how = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    bool isNew = false;
    const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A file another process makes between the two opens (a writer of the same log after a
    // rotation) is opened as it is then, as a few times over at most.
    for (int tries = 0; tries < 3; tries++) {
        h = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, how, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND || !create)
            break;
        // An owner-only mode is the file's from its creation on; any other keeps the folder's
        // inherited access.
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (newFileSD_(mode, &sd) != 0) {
            errno = ENOMEM;
            return -1;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        h = CreateFileW(wide.c_str(), access, share, sd != nullptr ? &sa : nullptr, CREATE_NEW, how,
                        nullptr);
        const DWORD err = GetLastError();
        free(sd);
        SetLastError(err);
        isNew = h != INVALID_HANDLE_VALUE;
        if (isNew || err != ERROR_FILE_EXISTS)
            break;
    }
    const auto notPlain = [path]() {
        noteNotPlainFile_(path);
        errno = EACCES;
        return 1;
    };
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS)
            return 1;
        // A folder at the name answers "access denied": say what it is instead.
        const DWORD attrs = GetFileAttributesW(wide.c_str());
        if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return notPlain();
        errno = errnoOfSystem_(err);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi) || GetFileType(h) != FILE_TYPE_DISK ||
        (fi.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        fi.nNumberOfLinks != 1) {
        CloseHandle(h);
        return notPlain();
    }
    // Another user's file in a folder others may write was put there to read what we write.
    if (!isNew && !ownedByCaller(h) && portInSharedDir_(path) != 0) {
        CloseHandle(h);
        qzNoteRefusal_("the file belongs to another user in a folder others may write: <%s>; "
                       "refused",
                       path);
        errno = EPERM;
        return 1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EACCES;
        return -1;
    }
    FILE *stream = _fdopen(fd, "a");
    if (stream == nullptr) {
        _close(fd);
        errno = EACCES;
        return -1;
    }
    *fp = stream;
    if (created != nullptr)
        *created = isNew ? 1 : 0;
    return 0;
}

int portInSharedDir_(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    PSECURITY_DESCRIPTOR sd = folderSecurity_(path);
    if (sd == nullptr) {
        errno = errnoOfSystem_(GetLastError());
        return -1;
    }
    const int shared = sharedFolderVerdict_(sd, nullptr);
    LocalFree(sd);
    return shared;
}

int portFileGiveOwner_(FILE *fp, qz_uid_t uid, qz_gid_t gid)
{
    (void)fp;
    (void)uid;
    (void)gid;
    return -1;
}

int portFileInfo_(const char *path, portFileInfo *info)
{
    struct _stat64 st;
    if (path == nullptr || info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // As the opens take the name: in UTF-16, of any length the system takes.
    std::wstring wide;
    nameRoad_(nullptr);
    if (!wideFromCodePage_(path, &wide)) {
        errno = EILSEQ;
        return -1;
    }
    nameRoad_(wide.c_str());
    // The runtime takes no folder written with a separator at its end.
    const std::wstring named = withoutEndSeparators_(wide);
    if (_wstat64(named.c_str(), &st) != 0) {
        // The runtime answers ENOENT for much the system tells apart: its own error is kept.
        const int err = errno;
        if (GetFileAttributesW(named.c_str()) == INVALID_FILE_ATTRIBUTES)
            keepRoadError_(err, GetLastError());
        errno = err;
        return -1;
    }
    if (named.size() != wide.size() && (st.st_mode & _S_IFMT) != _S_IFDIR) {
        errno = errnoOfSystem_(ERROR_DIRECTORY);
        return -1;
    }
    info->isRegular = (st.st_mode & _S_IFMT) == _S_IFREG ? 1 : 0;
    info->nLinks = st.st_nlink;
    info->size = st.st_size;
    info->uid = 0;
    info->gid = 0;
    info->mtime = st.st_mtime;
    info->atime = st.st_atime;
    info->mode = static_cast<unsigned>(st.st_mode & 0777);
    return 0;
}
}
