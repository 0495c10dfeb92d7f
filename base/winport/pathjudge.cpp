// The owner rule for reparse points at every folder of a path, on Windows.
#include "base/winport/pathjudge.h"

#include <aclapi.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/winport/secdesc.h"

namespace
{

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Past count names of path from at, each with the separator that ends it.
size_t skipNames(const char *path, size_t n, size_t at, int count)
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

DWORD systemAttributes(const char *path)
{
    return GetFileAttributesA(path);
}

} // namespace

extern "C" {

pathJudgeQueries pathJudgeQueries_ = {systemAttributes, mayFollowLinkAt_};

int mayFollowLinkAt_(const char *path)
{
    HANDLE h = CreateFileA(
        path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    PSID linkOwner = nullptr;
    PSECURITY_DESCRIPTOR linkSd = nullptr;
    const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &linkOwner,
                                     nullptr, nullptr, nullptr, &linkSd);
    CloseHandle(h);
    PSECURITY_DESCRIPTOR folderSd = folderSecurity_(path);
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
    const size_t n = strlen(path);
    size_t at = 0;
    bool device = false;
    // "\\?\" and "\\.\" in any separators, and the system's own "\??\".
    if ((n >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
         (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) ||
        strncmp(path, "\\??\\", 4) == 0) {
        at = 4;
        device = true;
    }
    if (n >= at + 2 && path[at + 1] == ':')
        return at + 2 + (n > at + 2 && isSeparator(path[at + 2]) ? 1 : 0);
    if (device) {
        // UNC\server\share\, or a device ("Volume{...}\", ...): no folders of ours to judge.
        if (n >= at + 3 && _strnicmp(path + at, "UNC", 3) == 0 &&
            (n == at + 3 || isSeparator(path[at + 3])))
            return skipNames(path, n, at + 3 + (n > at + 3 ? 1 : 0), 2);
        return skipNames(path, n, at, 1);
    }
    // \\server\share\: the server and the share are no folders of ours to judge.
    if (n >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return skipNames(path, n, 2, 2);
    return n > 0 && isSeparator(path[0]) ? 1 : 0;
}

int linksAlongMayBeFollowed_(const char *path, int withLast)
{
    if (path == nullptr)
        return 1;
    const std::string p(path);
    for (size_t i = pathRootLength_(path); i <= p.size(); ++i) {
        const bool end = i == p.size();
        if (!end && !isSeparator(p[i]))
            continue;
        if ((end && !withLast) || i == 0 || isSeparator(p[i - 1]))
            continue;
        const std::string upTo = p.substr(0, i);
        const DWORD attrs = pathJudgeQueries_.attributes(upTo.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            // A name not there is no link, but what follows it is judged as well: ".." may
            // climb back out of it, and a device's names need not be files at every level.
            const DWORD err = GetLastError();
            if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
                continue;
            // Unjudged is refused: a link whose attributes the caller may not read would
            // still be followed by the open.
            errno = EACCES;
            return 0;
        }
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            !pathJudgeQueries_.mayFollow(upTo.c_str())) {
            errno = EACCES;
            return 0;
        }
    }
    return 1;
}
}
