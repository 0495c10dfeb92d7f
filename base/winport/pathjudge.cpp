// The owner rule for reparse points at every folder of a path, on Windows, asked as the opens
// ask: wide calls on the path converted from the code page.
#include "base/winport/pathjudge.h"

#include <aclapi.h>
#include <sddl.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/port/port.h"
#include "base/runtime/log.h"
#include "base/runtime/refusal.h"
#include "base/winport/childstart.h"
#include "base/winport/secdesc.h"
#include "base/winport/sids.h"

namespace
{

template <typename C> bool isSeparator(C c)
{
    return c == '\\' || c == '/';
}

// text starts with word (ASCII, any letter case) followed by a separator or the end.
template <typename C> bool startsWithName(const C *text, size_t n, const char *word)
{
    const size_t m = strlen(word);
    if (n < m)
        return false;
    for (size_t i = 0; i < m; ++i) {
        C c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<C>(c - 'A' + 'a');
        if (c != static_cast<C>(word[i] >= 'A' && word[i] <= 'Z' ? word[i] - 'A' + 'a' : word[i]))
            return false;
    }
    return n == m || isSeparator(text[m]);
}

// Past count names of path from at, each with the separator that ends it.
template <typename C> size_t skipNames(const C *path, size_t n, size_t at, int count)
{
    size_t i = at;
    for (int names = 0; names < count && i < n; ++names) {
        while (i < n && !isSeparator(path[i]))
            ++i;
        if (i < n)
            ++i;
    }
    return i;
}

// The root of what follows a device prefix ("\\?\", "\\.\", "\??\") at at.
template <typename C> size_t deviceRootLength(const C *path, size_t n, size_t at)
{
    if (n >= at + 2 && path[at + 1] == ':')
        return at + 2 + (n > at + 2 && isSeparator(path[at + 2]) ? 1 : 0);
    // UNC\server\share\: no folders of ours to judge.
    if (startsWithName(path + at, n - at, "UNC"))
        return skipNames(path, n, at + 3 + (n > at + 3 ? 1 : 0), 2);
    // A named pipe's name has no folders: a separator in it is part of the name.
    if (startsWithName(path + at, n - at, "pipe"))
        return n;
    // The object manager's names: a device is reached through its name, which is no folder
    // (volumes and shadow copies are read this way), and the names of drives and shares through
    // the object directories that hold them.
    if (startsWithName(path + at, n - at, "GLOBALROOT")) {
        const size_t obj = skipNames(path, n, at, 1);
        if (startsWithName(path + obj, n - obj, "Device"))
            return skipNames(path, n, obj, 2);
        for (const char *dir : {"??", "GLOBAL??", "DosDevices"})
            if (startsWithName(path + obj, n - obj, dir))
                return deviceRootLength(path, n, skipNames(path, n, obj, 1));
        return obj;
    }
    // Any other device ("Volume{...}\", ...).
    return skipNames(path, n, at, 1);
}

template <typename C> size_t rootLength(const C *path, size_t n)
{
    // "\\?\" and "\\.\" in any separators, and the system's own "\??\".
    if ((n >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
         (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) ||
        (n >= 4 && path[0] == '\\' && path[1] == '?' && path[2] == '?' && path[3] == '\\'))
        return deviceRootLength(path, n, 4);
    if (n >= 2 && path[1] == ':')
        return 2 + (n > 2 && isSeparator(path[2]) ? 1 : 0);
    // \\server\share\: the server and the share are no folders of ours to judge; a server's
    // pipes have no folders at all.
    if (n >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        const size_t share = skipNames(path, n, 2, 1);
        if (startsWithName(path + share, n - share, "pipe"))
            return n;
        return skipNames(path, n, 2, 2);
    }
    return n > 0 && isSeparator(path[0]) ? 1 : 0;
}

// The length of the folder that holds path's last name: up to the separators before it, the
// root whole (without its separator a root names another thing: "C:" the drive's current
// folder, "\\?\C:" the volume).
template <typename C> size_t folderLength(const C *path, size_t n)
{
    const size_t root = rootLength(path, n);
    size_t end = n;
    while (end > root && !isSeparator(path[end - 1]))
        --end;
    while (end > root && isSeparator(path[end - 1]))
        --end;
    return end;
}

DWORD systemAttributes(const wchar_t *path)
{
    return GetFileAttributesW(path);
}

// The account that owns the reparse point at path ("DOMAIN\name", or its identifier).
int systemOwnerName(const wchar_t *path, char *buf, size_t size)
{
    HANDLE h = CreateFileW(
        path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &sd);
    CloseHandle(h);
    if (rc != ERROR_SUCCESS)
        return -1;
    char name[256];
    char domain[256];
    char *text = nullptr;
    int done = -1;
    if (accountOfSid_(owner, name, sizeof name, domain, sizeof domain)) {
        snprintf(buf, size, "%s%s%s", domain, *domain != '\0' ? "\\" : "", name);
        done = 0;
    } else if (ConvertSidToStringSidA(owner, &text)) {
        snprintf(buf, size, "%s", text);
        LocalFree(text);
        done = 0;
    }
    LocalFree(sd);
    return done;
}

// The part of a line that names what was refused: the name judged and, when that is not the
// whole path, the path.
std::string refusedTail(const std::string &name, const char *path)
{
    if (name == path)
        return "; refused";
    return "; <" + std::string(path) + "> refused";
}

// A name whose attributes the system would not give: fails with the system's reason.
int refuseUnjudged(const char *path, const std::wstring &name, DWORD err)
{
    const std::string shown = codePageOf_(name);
    const std::string tail = refusedTail(shown, path);
    if (err == ERROR_FILENAME_EXCED_RANGE)
        qzNoteRefusal_("the system cannot take the name <%s> (%s)%s", shown.c_str(),
                       systemErrorText_(err).c_str(), tail.c_str());
    else
        qzNoteRefusal_("the attributes of <%s> cannot be read (%s)%s", shown.c_str(),
                       systemErrorText_(err).c_str(), tail.c_str());
    errno = errnoOfSystem_(err);
    return 0;
}

int refuseLink(const char *path, const std::wstring &name)
{
    const std::string shown = codePageOf_(name);
    char owner[512];
    if (pathJudgeQueries_.ownerName(name.c_str(), owner, sizeof owner) != 0)
        snprintf(owner, sizeof owner, "an account that cannot be read");
    qzNoteRefusal_("the link <%s> belongs to %s, neither the caller, the administrators nor its "
                   "folder's owner, and others may write that folder, so it is not followed "
                   "(its owner or the folder's may fix it)%s",
                   shown.c_str(), owner, refusedTail(shown, path).c_str());
    errno = EACCES;
    return 0;
}

// The last failure of a name road on this thread: the system's error behind the errno it set,
// and the name it asked about ("" when it did not fit; the logger's names always do).
struct RoadFailure {
    int err;
    DWORD system;
    wchar_t name[1024];
};
thread_local RoadFailure road;

// The errno of a system error, 0 for one the table does not name (EACCES stands for those).
int errnoOfListed(DWORD err)
{
    switch (err) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_READY:
    case ERROR_BAD_DEV_TYPE:
    case ERROR_BAD_UNIT:
        return ENODEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_PIPE_BUSY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    default:
        return 0;
    }
}

// Whether the nearest name on the way to name that is there is a folder, so that the rest is
// simply not there: 1; else 0, with what stands there in cause. The system answers "path not
// found" alike for a folder that is not there and for a file in a folder's place.
int nearestIsFolder(const std::wstring &name, std::string *cause)
{
    const size_t root = rootLength(name.c_str(), name.size());
    size_t end = name.size();
    for (;;) {
        end = folderLength(name.c_str(), end);
        const bool atRoot = end <= root;
        const std::wstring up = name.substr(0, end);
        if (up.empty())
            return 1;
        const DWORD attrs = pathJudgeQueries_.attributes(up.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return 1;
            *cause = "<" + codePageOf_(up) + "> is a file, not a folder";
            return 0;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
            *cause = "<" + codePageOf_(up) + ">: " + systemErrorText_(err);
            return 0;
        }
        if (atRoot)
            return 1;
    }
}

} // namespace

void nameRoad_(const wchar_t *name)
{
    road.err = 0;
    road.system = 0;
    road.name[0] = L'\0';
    if (name != nullptr && wcslen(name) < sizeof road.name / sizeof road.name[0])
        wcscpy(road.name, name);
}

void keepRoadError_(int err, DWORD system)
{
    road.err = err;
    road.system = system;
}

std::string systemErrorText_(DWORD err)
{
    char text[256];
    std::string s = "error " + std::to_string(err);
    if (portSystemMessage_(err, text, sizeof text) != nullptr) {
        // The text goes on after it: its full stop (the code page's own too) is dropped.
        std::string t(text);
        for (size_t stop = 0; !t.empty(); t.resize(t.size() - stop)) {
            stop = t.back() == ' ' ? 1 : textFullStop_(t.c_str());
            if (stop == 0)
                break;
        }
        s += ": " + t;
    }
    return s;
}

std::wstring withoutEndSeparators_(const std::wstring &path)
{
    const size_t root = rootLength(path.c_str(), path.size());
    size_t end = path.size();
    while (end > root && isSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

void noteNotPlainFile_(const char *path)
{
    qzNoteRefusal_("the file is not a plain file of one name (a link, a folder, a device or a "
                   "file of several names): <%s>; refused",
                   path);
}

int widePathOf_(const char *path, std::wstring *wide)
{
    if (!wideFromCodePage_(path, wide)) {
        qzNoteRefusal_("the path is not valid text in code page %u: <%s>; refused", GetACP(), path);
        errno = EILSEQ;
        return -1;
    }
    if (wide->size() > PATH_WIDE_MAX) {
        qzNoteRefusal_("a path of %lu characters is longer than the system's %d; <%s> refused",
                       static_cast<unsigned long>(wide->size()), PATH_WIDE_MAX, path);
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

bool takenAsWritten_(const std::wstring &path)
{
    return path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\??\\") == 0;
}

extern "C" {

pathJudgeQueries pathJudgeQueries_ = {systemAttributes, mayFollowLinkAtW_, systemOwnerName};

int errnoOfSystem_(DWORD err)
{
    const int listed = errnoOfListed(err);
    const int e = listed != 0 ? listed : EACCES;
    keepRoadError_(e, err);
    return e;
}

unsigned portSystemErrorOf_(int err)
{
    if (err != 0 && road.err == err && road.system != 0)
        return road.system;
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ:
        return ERROR_NO_UNICODE_TRANSLATION;
    case ENOTDIR:
        return ERROR_DIRECTORY;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED; // as errnoOfSystem_ folds the rest into EACCES
    }
}

int portNotThere_(int err, char *why, size_t size)
{
    if (why != nullptr && size > 0)
        why[0] = '\0';
    const DWORD system = road.err == err ? road.system : 0;
    std::string cause;
    int notThere = 0;
    if (system == 0 || system == ERROR_FILE_NOT_FOUND)
        notThere = err == ENOENT ? 1 : 0;
    else if (system == ERROR_PATH_NOT_FOUND)
        notThere = road.name[0] == L'\0' || nearestIsFolder(road.name, &cause);
    else if (err == ENOENT || errnoOfListed(system) == 0)
        cause = systemErrorText_(system); // errno alone would call it absent, or denied
    if (why != nullptr && size > 0)
        snprintf(why, size, "%s", cause.c_str());
    return notThere;
}

int mayFollowLinkAt_(const char *path)
{
    std::wstring wide;
    return path != nullptr && wideFromCodePage_(path, &wide) ? mayFollowLinkAtW_(wide.c_str()) : 0;
}

int mayFollowLinkAtW_(const wchar_t *path)
{
    HANDLE h = CreateFileW(
        path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    PSID linkOwner = nullptr;
    PSECURITY_DESCRIPTOR linkSd = nullptr;
    const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &linkOwner,
                                     nullptr, nullptr, nullptr, &linkSd);
    CloseHandle(h);
    PSECURITY_DESCRIPTOR folderSd = folderSecurityW_(path);
    HANDLE token = nullptr;
    TOKEN_USER *me = nullptr;
    if (getMyToken(&token)) {
        me = tokenUser_(token);
        CloseHandle(token);
    }
    bool may = false;
    if (rc == ERROR_SUCCESS && folderSd != nullptr && me != nullptr) {
        PSID folderOwner = nullptr;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorOwner(folderSd, &folderOwner, &defaulted);
        may = mayFollowLink_(linkOwner, folderOwner, me->User.Sid,
                             sharedFolderVerdict_(folderSd, me->User.Sid)) != 0;
    }
    free(me);
    if (folderSd != nullptr)
        LocalFree(folderSd);
    if (linkSd != nullptr)
        LocalFree(linkSd);
    return may ? 1 : 0;
}

size_t pathRootLength_(const char *path)
{
    return rootLength(path, strlen(path));
}

size_t pathRootLengthW_(const wchar_t *path)
{
    return rootLength(path, wcslen(path));
}

size_t portFolderPartLength_(const char *path)
{
    // In a double-byte code page a character's second byte may be 0x5C, which is no separator.
    std::string text = path;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (IsDBCSLeadByte(static_cast<BYTE>(text[i])))
            text[++i] = 'x';
    return folderLength(text.c_str(), text.size());
}

size_t pathFolderLengthW_(const wchar_t *path)
{
    return folderLength(path, wcslen(path));
}

int linksAlongMayBeFollowed_(const char *path, int withLast)
{
    qzClearRefusal_();
    if (path == nullptr)
        return 1;
    std::wstring p;
    if (widePathOf_(path, &p) != 0)
        return 0;
    // Split on the UTF-16 text: a trail byte 0x5C of a double-byte character is no separator.
    const size_t root = rootLength(p.c_str(), p.size());
    for (size_t i = root + 1; i <= p.size(); ++i) {
        const bool end = i == p.size();
        if (!end && !isSeparator(p[i]))
            continue;
        if ((end && !withLast) || isSeparator(p[i - 1]))
            continue;
        const std::wstring upTo = p.substr(0, i);
        const DWORD attrs = pathJudgeQueries_.attributes(upTo.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            // A name not there is no link, but what follows it is judged as well: ".." may
            // climb back out of it, and a device's names need not be files at every level.
            const DWORD err = GetLastError();
            if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
                continue;
            // Unjudged is refused: a link whose attributes the caller may not read would
            // still be followed by the open.
            return refuseUnjudged(path, upTo, err);
        }
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            !pathJudgeQueries_.mayFollow(upTo.c_str()))
            return refuseLink(path, upTo);
    }
    return 1;
}
}
