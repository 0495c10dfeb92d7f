// The dari work directory on Windows: a directory whose protected access list admits only the
// calling user (its files inherit that list), files created only when new.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "batch/submit/dariwork.h"

namespace
{

// A copy of one SID-bearing part of the process token (TokenUser or TokenOwner).
std::vector<unsigned char> tokenPart(TOKEN_INFORMATION_CLASS cls)
{
    std::vector<unsigned char> buf;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return buf;
    DWORD size = 0;
    // The first call passes no buffer, so it fails but reports the size needed; the second call
    // fills the buffer. When either step fails the vector comes back empty, which userSid and
    // ownerSid turn into a null pointer.
    GetTokenInformation(token, cls, nullptr, 0, &size);
    if (size > 0) {
        buf.resize(size);
        if (!GetTokenInformation(token, cls, buf.data(), size, &size))
            buf.clear();
    }
    CloseHandle(token);
    return buf;
}

// The returned SID points into buf and is not a copy, so the vector has to stay alive and
// unresized for as long as the SID is used.
PSID userSid(std::vector<unsigned char> &buf)
{
    return buf.empty() ? nullptr : reinterpret_cast<TOKEN_USER *>(buf.data())->User.Sid;
}

PSID ownerSid(std::vector<unsigned char> &buf)
{
    return buf.empty() ? nullptr : reinterpret_cast<TOKEN_OWNER *>(buf.data())->Owner;
}

// makeDir tries another random name only when errno is EEXIST, so both "already exists" codes must
// map to it; any other value ends its loop at once.
int fromWinError(DWORD err)
{
    switch (err) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    default:
        return EIO;
    }
}

} // namespace

extern "C" {

int dariMakePrivateDir_(const char *path)
{
    std::vector<unsigned char> user = tokenPart(TokenUser);
    PSID sid = userSid(user);
    if (sid == nullptr) {
        errno = EPERM;
        return -1;
    }
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID (its SidStart member), so
    // that DWORD is subtracted to avoid counting it twice.
    const DWORD aclSize =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) - sizeof(DWORD);
    std::vector<unsigned char> aclBuf(aclSize);
    PACL acl = reinterpret_cast<PACL>(aclBuf.data());
    SECURITY_DESCRIPTOR sd;
    // The two inherit flags pass the single entry on to files and subdirectories, which
    // dariCreateFile_ relies on because it gives no security attributes of its own.
    // SE_DACL_PROTECTED keeps the inheritable entries of the parent directory from being merged
    // in.
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        errno = EPERM;
        return -1;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
    // The descriptor goes in with the creation itself, so the directory never exists with the
    // default access list. It refers to aclBuf, which must live until this call returns.
    if (!CreateDirectoryA(path, &sa)) {
        errno = fromWinError(GetLastError());
        return -1;
    }
    return 0;
}

FILE *dariCreateFile_(const char *path)
{
    // CREATE_NEW fails when the name exists instead of opening that file, and the share mode 0
    // refuses other opens until the handle is closed.
    HANDLE h =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = fromWinError(GetLastError());
        return nullptr;
    }
    // Once this succeeds the descriptor owns the handle, so the later failure path calls only
    // _close, while this one still needs CloseHandle. Both close before deleting, since a file
    // open without sharing cannot be deleted.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        errno = EIO;
        return nullptr;
    }
    FILE *f = _fdopen(fd, "w");
    if (f == nullptr) {
        _close(fd);
        DeleteFileA(path);
        errno = EIO;
    }
    return f;
}

int dariOwnedFile_(const char *path)
{
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES ||
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return 0;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // On success owner points into sd, so sd may be freed only after the comparisons below.
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return 0;
    // A member of the administrators may own new files through the group: either counts.
    std::vector<unsigned char> user = tokenPart(TokenUser);
    std::vector<unsigned char> deflt = tokenPart(TokenOwner);
    const PSID mine[2] = {userSid(user), ownerSid(deflt)};
    int ok = 0;
    for (PSID sid : mine)
        if (owner != nullptr && sid != nullptr && EqualSid(owner, sid))
            ok = 1;
    LocalFree(sd);
    return ok;
}

int dariRemoveDir_(const char *path)
{
    return RemoveDirectoryA(path) ? 0 : -1;
}

int dariPid_(void)
{
    return _getpid();
}

} // extern "C"
