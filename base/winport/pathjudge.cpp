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

} // namespace

extern "C" {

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
    if (n >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
        (path[2] == '?' || path[2] == '.') && isSeparator(path[3]))
        at = 4; // "\\?\" and "\\.\" prefixes
    if (n >= at + 2 && path[at + 1] == ':')
        return at + 2 + (n > at + 2 && isSeparator(path[at + 2]) ? 1 : 0);
    if (at == 0 && n >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\server\share\: the server and the share are no folders of ours to judge.
        size_t i = 2;
        for (int parts = 0; parts < 2 && i < n; ++parts) {
            while (i < n && !isSeparator(path[i]))
                ++i;
            if (i < n)
                ++i;
        }
        return i;
    }
    return at + (n > at && isSeparator(path[at]) ? 1 : 0);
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
        const DWORD attrs = GetFileAttributesA(upTo.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES)
            return 1; // nothing there yet: the open itself decides
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !mayFollowLinkAt_(upTo.c_str())) {
            errno = EACCES;
            return 0;
        }
    }
    return 1;
}
}
