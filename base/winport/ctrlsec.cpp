// The access list of the port layer's own objects (control pipes, the resource desktop, files
// meant for the owner alone): the process's own user, the named users, SYSTEM and the
// administrators, no one else.
#include "base/winport/winproc.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/runtime/log.h"
#include "base/winport/secdesc.h"
#include "base/winport/sids.h"

namespace
{

// A well-known identifier in a heap block (free).
PSID wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    PSID sid = malloc(size);
    if (sid != nullptr && !CreateWellKnownSid(type, nullptr, sid, &size)) {
        free(sid);
        sid = nullptr;
    }
    return sid;
}

// A heap copy (free) of the process user's identifier.
PSID ownUserSid()
{
    HANDLE token = getProcOrThreadToken();
    if (token == nullptr)
        return nullptr;
    TOKEN_USER *user = getTokenUser(token);
    CloseHandle(token);
    if (user == nullptr)
        return nullptr;
    const DWORD len = GetLengthSid(user->User.Sid);
    PSID sid = malloc(len);
    if (sid != nullptr)
        CopySid(len, sid, user->User.Sid);
    freeTokenUser(user);
    return sid;
}

} // namespace

extern "C" {

PSECURITY_DESCRIPTOR makeOwnerSD_(const char *user1, const char *user2, DWORD mask)
{
    // Every identifier here is a malloc block (the identity code's freeSid is free).
    std::vector<PSID> sids;
    try {
        sids.push_back(ownUserSid());
        sids.push_back(wellKnownSid(WinLocalSystemSid));
        sids.push_back(wellKnownSid(WinBuiltinAdministratorsSid));
        for (const char *user : {user1, user2})
            if (user != nullptr && *user != '\0')
                sids.push_back(getSidByAccountName(user));
    } catch (...) {
        for (PSID sid : sids)
            free(sid);
        return nullptr;
    }
    if (sids[0] == nullptr || sids[1] == nullptr || sids[2] == nullptr) {
        for (PSID sid : sids)
            free(sid);
        return nullptr;
    }
    DWORD aclSize = sizeof(ACL);
    for (PSID sid : sids)
        if (sid != nullptr) // an unknown named user gets no entry
            aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    auto *block = static_cast<char *>(malloc(sizeof(SECURITY_DESCRIPTOR) + aclSize));
    bool ok = block != nullptr;
    auto *sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(block);
    auto *acl = reinterpret_cast<PACL>(block + sizeof(SECURITY_DESCRIPTOR));
    ok = ok && InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) &&
         InitializeAcl(acl, aclSize, ACL_REVISION);
    for (PSID sid : sids)
        if (ok && sid != nullptr)
            ok = AddAccessAllowedAce(acl, ACL_REVISION, mask, sid) != 0;
    ok = ok && SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE);
    for (PSID sid : sids)
        free(sid);
    if (!ok) {
        free(block);
        return nullptr;
    }
    return sd;
}

int newFileSD_(int mode, PSECURITY_DESCRIPTOR *sd)
{
    *sd = nullptr;
    if (mode < 0 || (mode & 077) != 0)
        return 0;
    PSECURITY_DESCRIPTOR own = makeOwnerSD_(nullptr, nullptr, FILE_ALL_ACCESS);
    if (own == nullptr)
        return -1;
    if (!SetSecurityDescriptorControl(own, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        free(own);
        return -1;
    }
    *sd = own;
    return 0;
}

} // extern "C"
