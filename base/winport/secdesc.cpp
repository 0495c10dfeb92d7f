// Security descriptors on Windows: new descriptors with a simple access list, any object's
// descriptor read, written and summarised as account names, the caller's token, built-in
// group names, and the test of files that only the administrators may change.
#include "base/winport/secdesc.h"

#include <winsvc.h>

#include <aclapi.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/childstart.h"
#include "base/winport/pathjudge.h"

namespace
{

// Reads, builds and judges Windows security descriptors. getObjectSD and setObjectSD pick the
// system call by the kind of object; summarizeSD_ turns a descriptor into account names, while
// privilegedFileVerdict_ and othersAllowed_ walk its access list to tell whether accounts beyond
// the accepted ones hold certain rights. The judging code treats what it cannot read as a failed
// test. Two kinds of memory must be kept apart: descriptors from initSD and getObjectSD come from
// malloc, those from folderSecurityW_ from the system's local heap.
constexpr DWORD kAclBlock = 1024;
// accountOf tells the system that its name buffer has this many bytes, so a caller must pass one
// at least as large.
constexpr DWORD kNameMax = 512;
constexpr const char *kUnknownAccount = "UNKNOWN!";

// Rights that let their holder change a file's contents or who may: write data, append,
// delete, write the access list or the owner, generic write or all.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Rights by which an account can create a file in a folder, or give itself the right to.
constexpr DWORD kAddFileRights =
    FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

bool logSys()
{
    return (LogClassBits[0] & LC_SYS) != 0;
}

// object is a path for files and a handle for the other kinds. When size is too small the call
// fails and *needed holds the size to allocate.
BOOL querySD(const void *object, int kind, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd,
             DWORD size, DWORD *needed)
{
    switch (kind) {
    case SD_KIND_FILE:
        return GetFileSecurityA(static_cast<const char *>(object), info, sd, size, needed);
    case SD_KIND_SERVICE:
        return QueryServiceObjectSecurity(static_cast<SC_HANDLE>(const_cast<void *>(object)), info,
                                          sd, size, needed);
    case SD_KIND_KERNEL:
        return GetKernelObjectSecurity(const_cast<void *>(object), info, sd, size, needed);
    default:
        return GetUserObjectSecurity(const_cast<void *>(object), &info, sd, size, needed);
    }
}

BOOL storeSD(const void *object, int kind, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd)
{
    switch (kind) {
    case SD_KIND_FILE:
        return SetFileSecurityA(static_cast<const char *>(object), info, sd);
    case SD_KIND_SERVICE:
        return SetServiceObjectSecurity(static_cast<SC_HANDLE>(const_cast<void *>(object)), info,
                                        sd);
    case SD_KIND_KERNEL:
        return SetKernelObjectSecurity(const_cast<void *>(object), info, sd);
    default:
        return SetUserObjectSecurity(const_cast<void *>(object), &info, sd);
    }
}

// The identifier an access entry is about; NULL for a layout not known here.
PSID aceSid(ACE_HEADER *ace)
{
    switch (ace->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
        return &reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: {
        // The two object type identifiers are there only when their flags say so.
        auto *obj = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE *>(ace);
        // Starts where the first GUID would be. With neither flag set the identifier sits right
        // there; a flag that is set moves it on by 16 bytes, so both put it 32 bytes further.
        auto *p = reinterpret_cast<unsigned char *>(&obj->ObjectType);
        if (obj->Flags & ACE_OBJECT_TYPE_PRESENT)
            p += sizeof(GUID);
        if (obj->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
            p += sizeof(GUID);
        return p;
    }
    // The callers read null as an unknown account: the summary stores a placeholder name, and the
    // tests refuse an entry that grants one of the rights they look for.
    default:
        return nullptr;
    }
}

bool isDenyAce(BYTE type)
{
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return sid != nullptr && IsValidSid(sid) && IsWellKnownSid(sid, type);
}

// The built-in administrators group and the local system account.
bool isAdministration(PSID sid)
{
    return isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinLocalSystemSid);
}

// Gives the account name without its domain, which is fetched because the system call wants a
// buffer for it. Fails when the identifier has no name, for instance after the account was
// deleted.
BOOL accountOf(const char *systemName, PSID sid, char *name)
{
    char domain[kNameMax];
    DWORD nameLen = kNameMax;
    DWORD domainLen = kNameMax;
    SID_NAME_USE use;
    return LookupAccountSidA(systemName, sid, name, &nameLen, domain, &domainLen, &use);
}

bool summarizeOwnerAndGroup(PSECURITY_DESCRIPTOR sd, const char *systemName, secDescInfo *info)
{
    PSID sid = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(sd, &sid, &defaulted)) {
        qz_logMsg(LOG_ERR, "GetSecurityDescriptorOwner error %ld.",
                  static_cast<long>(GetLastError()));
        return false;
    }
    // A descriptor without an owner is no error: the owner field stays as the zeroed record had
    // it. An owner that cannot be turned into a name, though, fails the whole summary.
    if (sid != nullptr && !accountOf(systemName, sid, info->owner)) {
        qz_logMsg(LOG_ERR, "LookupAccountSid error: %N.");
        return false;
    }
    sid = nullptr;
    if (!GetSecurityDescriptorGroup(sd, &sid, &defaulted)) {
        qz_logMsg(LOG_ERR, "GetSecurityDescriptor Group error: %N.");
        return false;
    }
    if (sid != nullptr && !accountOf(systemName, sid, info->group)) {
        qz_logMsg(LOG_ERR, "LookupAccountSid for group error: %N.");
        return false;
    }
    return true;
}

bool summarizeAcl(PSECURITY_DESCRIPTOR sd, const char *systemName, secDescInfo *info)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted)) {
        qz_logMsg(LOG_ERR, "GetSecurityDescriptorDacl error: %N.");
        return false;
    }
    // aceCount tells the cases apart: -1 for no access list, 0 for a list without entries, which
    // grants nobody access.
    if (!present) {
        info->aceCount = -1;
        return true;
    }
    if (acl == nullptr) {
        qz_logMsg(LOG_ERR, "Result from GetSecurityDescriptorDacl inconsistent:");
        qz_logMsg(LOG_ERR, "DACL exists but the pointer to it is zero.");
        return false;
    }
    ACL_SIZE_INFORMATION sizes;
    if (!GetAclInformation(acl, &sizes, sizeof sizes, AclSizeInformation)) {
        qz_logMsg(LOG_ERR, "GetAclInformation error: %N.");
        return false;
    }
    info->aceCount = static_cast<short>(sizes.AceCount);
    if (sizes.AceCount == 0)
        return true;
    info->entries = static_cast<secAceInfo *>(calloc(sizes.AceCount, sizeof(secAceInfo)));
    if (info->entries == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getQZSecurityDescriptor", "calloc");
        return false;
    }
    for (DWORD i = 0; i < sizes.AceCount; i++) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void **>(&ace))) {
            qz_logMsg(LOG_ERR, "GetAce error: %N");
            return false;
        }
        secAceInfo *entry = &info->entries[i];
        PSID sid = aceSid(ace);
        if (sid == nullptr || !accountOf(systemName, sid, entry->account)) {
            // One entry that cannot be named does not end the summary; it keeps its type and mask
            // under the placeholder name.
            qz_logMsg(LOG_ERR, "ACE LookupAccountSid error: %N");
            strcpy(entry->account, kUnknownAccount);
        }
        entry->aceType = ace->AceType;
        // The mask comes right after the header in both the plain and the object layouts, so one
        // cast reads it for either.
        entry->accessMask = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask;
    }
    return true;
}

} // namespace

extern "C" {

// Opens the token of the process, or that of the thread when the first is denied, which can happen
// while the thread impersonates another user. On 1 the caller must close *token.
int getMyToken(HANDLE *token)
{
    if (token == nullptr)
        return 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_READ, token))
        return 1;
    const DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED) {
        if (logSys())
            qz_logMsg(LOG_ERR, "%s: OpenProcessToken err %ld", "getMyToken",
                      static_cast<long>(err));
        return 0;
    }
    // TRUE has the access check made as the process and not as the impersonated user, who may lack
    // the right to open the token.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, token))
        return 1;
    if (logSys())
        qz_logMsg(LOG_ERR, "%s: OpenThreadToken err %ld", "getMyToken",
                  static_cast<long>(GetLastError()));
    return 0;
}

// Makes an empty descriptor in absolute form, which points to its access list and does not contain
// it. initSdAcl adds the list; at the end freeSdAcl has to run before freeSD, or the pointer to
// the list is lost.
PSECURITY_DESCRIPTOR initSD(void)
{
    auto sd = static_cast<PSECURITY_DESCRIPTOR>(malloc(SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (sd == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "initSD", "malloc");
        return nullptr;
    }
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) {
        qz_logMsg(LOG_ERR, "%s: InitialzeSecurityDescriptor failed: %N", "initSD");
        free(sd);
        return nullptr;
    }
    if (!IsValidSecurityDescriptor(sd)) {
        qz_logMsg(LOG_ERR, "%s: Invalid SD: %N", "initSD");
        free(sd);
        return nullptr;
    }
    return sd;
}

void freeSD(PSECURITY_DESCRIPTOR sd)
{
    free(sd);
}

// Three outcomes: grant with a null sid sets a null list, which Windows takes as access for
// everyone; grant with a sid sets one entry with mask; no grant sets a list without entries, which
// lets nobody in.
int initSdAcl(PSECURITY_DESCRIPTOR sd, int grant, PSID sid, DWORD mask)
{
    if (sd == nullptr)
        return 0;
    if (grant && sid == nullptr) {
        if (!SetSecurityDescriptorDacl(sd, TRUE, nullptr, FALSE)) {
            qz_logMsg(LOG_ERR, "%s: SetSecurityDescriptorDacl failed: %N", "initSdAcl");
            return 0;
        }
        return 1;
    }
    auto acl = static_cast<PACL>(malloc(kAclBlock));
    if (acl == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "initSdAcl", "malloc");
        return 0;
    }
    if (!InitializeAcl(acl, kAclBlock, ACL_REVISION)) {
        qz_logMsg(LOG_ERR, "%s: InitializeAcl failed: %N", "initSdAcl");
        free(acl);
        return 0;
    }
    if (grant && !AddAccessAllowedAce(acl, ACL_REVISION, mask, sid)) {
        qz_logMsg(LOG_ERR, "%s: AddAccessAllowedAce failed: %N", "initSdAcl");
        free(acl);
        return 0;
    }
    if (!SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) {
        qz_logMsg(LOG_ERR, "%s: SetSecurityDescriptorDacl failed: %N", "initSdAcl");
        free(acl);
        return 0;
    }
    // From here the descriptor points at acl without having copied it, so the block must last as
    // long as sd is used and is released through freeSdAcl.
    return 1;
}

// For descriptors built with initSD and initSdAcl, whose list is a malloc block of its own. In one
// from getObjectSD the list lies inside the descriptor's block, and freeing it separately would
// corrupt the heap.
int freeSdAcl(PSECURITY_DESCRIPTOR sd)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (sd == nullptr || !GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted)) {
        qz_logMsg(LOG_ERR, "%s: GetSecurityDescriptorDacl failed: %N", "freeSdAcl");
        return 0;
    }
    if (present && acl != nullptr) {
        // The descriptor must not keep pointing at the freed block.
        SetSecurityDescriptorDacl(sd, FALSE, nullptr, FALSE);
        free(acl);
    }
    return 1;
}

// Asks twice: first into a small stack buffer, then into a block of the size the system reported.
// The result is self-relative, one block with offsets, and the caller releases it with free. When
// a query fails, null is returned and the last error is the query's.
PSECURITY_DESCRIPTOR getObjectSD(const void *object, int kind, SECURITY_INFORMATION info,
                                 const char *)
{
    if (kind < SD_KIND_FILE || kind > SD_KIND_USER_OBJECT) {
        qz_logMsg(LOG_ERR, "The second argument is incorrect.");
        return nullptr;
    }
    alignas(void *) unsigned char first[SECURITY_DESCRIPTOR_MIN_LENGTH];
    DWORD needed = 0;
    if (querySD(object, kind, info, first, sizeof first, &needed)) {
        // It fitted the small buffer: a descriptor with hardly anything in it.
        void *copy = malloc(sizeof first);
        if (copy == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getObjectSD", "malloc");
            return nullptr;
        }
        // A byte copy is enough because the parts are found by offsets from the start, not by
        // addresses.
        memcpy(copy, first, sizeof first);
        return copy;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER) {
        qz_logMsg(LOG_ERR, "The 1st query for SD failed, error %ld.", static_cast<long>(err));
        // Logging may have changed the last error, so the query's own is put back for the caller.
        SetLastError(err);
        return nullptr;
    }
    void *sd = malloc(needed);
    if (sd == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getObjectSD", "malloc");
        return nullptr;
    }
    // Fails if the descriptor grew since the first query; the size is not asked for again.
    if (!querySD(object, kind, info, sd, needed, &needed)) {
        const DWORD again = GetLastError();
        qz_logMsg(LOG_ERR, "The 2nd query for SD failed, error %ld.", static_cast<long>(again));
        free(sd);
        SetLastError(again);
        return nullptr;
    }
    return sd;
}

// info names the parts of sd to store, such as the owner or the access list; the others stay as
// they are on the object.
int setObjectSD(const void *object, int kind, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd)
{
    if (kind < SD_KIND_FILE || kind > SD_KIND_USER_OBJECT) {
        qz_logMsg(LOG_ERR, "The type argument is incorrect.");
        return 0;
    }
    if (!storeSD(object, kind, info, sd)) {
        qz_logMsg(LOG_ERR, "Can not set security descriptor, error %ld.",
                  static_cast<long>(GetLastError()));
        return 0;
    }
    return 1;
}

secDescInfo *summarizeSD_(PSECURITY_DESCRIPTOR sd, const char *systemName)
{
    auto *info = static_cast<secDescInfo *>(calloc(1, sizeof(secDescInfo)));
    if (info == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getQZSecurityDescriptor", "malloc");
        return nullptr;
    }
    // On a failure in the middle the entry array may exist already, so the whole record goes
    // through freeSecurityDescInfo. sd stays the caller's.
    if (!summarizeOwnerAndGroup(sd, systemName, info) || !summarizeAcl(sd, systemName, info)) {
        freeSecurityDescInfo(info);
        return nullptr;
    }
    return info;
}

secDescInfo *getQZSecurityDescriptor(const char *systemName, const void *object, int kind)
{
    PSECURITY_DESCRIPTOR sd = getObjectSD(object, kind,
                                          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                              DACL_SECURITY_INFORMATION,
                                          "getQZSecurityDescriptor");
    if (sd == nullptr) {
        qz_logMsg(LOG_ERR, "getObjectSD failed: %N.");
        return nullptr;
    }
    secDescInfo *info = summarizeSD_(sd, systemName);
    free(sd);
    return info;
}

void freeSecurityDescInfo(secDescInfo *info)
{
    if (info == nullptr)
        return;
    free(info->entries);
    free(info);
}

// Builds the identifier S-1-5-32-rid and asks for its name; rid 544, the administrators, gives
// S-1-5-32-544. *len goes in as the room in name, in wide characters, and comes back as the
// length, or as the room needed when it was too short.
int lookupAliasFromRid(const char *systemName, DWORD rid, wchar_t *name, DWORD *len)
{
    if (name == nullptr || len == nullptr)
        return 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid))
        return 0;
    wchar_t system[256];
    const wchar_t *systemW = nullptr;
    if (systemName != nullptr) {
        if (MultiByteToWideChar(CP_ACP, 0, systemName, -1, system, 256) == 0) {
            FreeSid(sid);
            return 0;
        }
        systemW = system;
    }
    wchar_t domain[256];
    DWORD domainLen = 256;
    SID_NAME_USE use;
    const BOOL ok = LookupAccountSidW(systemW, sid, name, len, domain, &domainLen, &use);
    // FreeSid may change the last error, which the caller needs to tell a short buffer from an
    // unknown group.
    const DWORD err = GetLastError();
    FreeSid(sid);
    SetLastError(err);
    return ok ? 1 : 0;
}

// The group's name depends on the language of the system, so it is looked up by its number. dest
// must have 40 bytes; on failure it holds an empty string.
int getBuiltinAdmGroup(char *dest)
{
    if (dest == nullptr)
        return 0;
    dest[0] = '\0';
    wchar_t name[256];
    DWORD len = 256;
    if (!lookupAliasFromRid(nullptr, DOMAIN_ALIAS_RID_ADMINS, name, &len))
        return 0;
    constexpr int kDestSize = 40;
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, dest, kDestSize, nullptr, nullptr) == 0) {
        dest[0] = '\0';
        return 0;
    }
    return 1;
}

// Checks the owner, then the access list, and returns the first objection. owner receives a name
// just for PRIV_FILE_NOT_ADMIN, cut to ownerSize with its terminator; for the other verdicts it is
// left untouched.
int privilegedFileVerdict_(PSECURITY_DESCRIPTOR sd, char *owner, size_t ownerSize)
{
    PSID ownerSid = nullptr;
    BOOL defaulted = FALSE;
    // The owner comes first because an owner can rewrite the access list, whatever the list says
    // now.
    if (!GetSecurityDescriptorOwner(sd, &ownerSid, &defaulted) || !isAdministration(ownerSid)) {
        if (owner != nullptr && ownerSize > 0) {
            char name[kNameMax] = "";
            if (ownerSid == nullptr || !accountOf(nullptr, ownerSid, name))
                strcpy(name, kUnknownAccount);
            strncpy(owner, name, ownerSize - 1);
            owner[ownerSize - 1] = '\0';
        }
        return PRIV_FILE_NOT_ADMIN;
    }
    BOOL present = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) || !present || acl == nullptr)
        return PRIV_FILE_ALL_ACCESS;
    for (DWORD i = 0; i < acl->AceCount; i++) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void **>(&ace)))
            return PRIV_FILE_OTHERS_WRITE;
        // Entries only for objects created inside, and denials, give no one anything here.
        if ((ace->AceFlags & INHERIT_ONLY_ACE) || isDenyAce(ace->AceType))
            continue;
        // Entries without a write right do not matter here: read data, 0x1, shares no bit with
        // kWriteRights, while append, 0x4, does.
        if ((reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask & kWriteRights) == 0)
            continue;
        PSID sid = aceSid(ace);
        if (sid != nullptr && IsValidSid(sid) && (isAdministration(sid) || EqualSid(sid, ownerSid)))
            continue;
        return PRIV_FILE_OTHERS_WRITE;
    }
    return PRIV_FILE_OK;
}

// The privileged-file test of a path or an open file: 0, or -1 with qzerrno.
static int privilegedVerdictOf(const void *object, int kind, const char *tag)
{
    PSECURITY_DESCRIPTOR sd =
        getObjectSD(object, kind, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, tag);
    if (sd == nullptr) {
        qzerrno = QZE_SUDOERS_CONF;
        return -1;
    }
    const int verdict = privilegedFileVerdict_(sd, nullptr, 0);
    free(sd);
    // Two error codes keep the causes apart: QZE_SUDOERS_CONF when the descriptor could not be
    // read, QZE_SUDOERS_ROOT when it was read and failed the test.
    if (verdict != PRIV_FILE_OK) {
        qzerrno = QZE_SUDOERS_ROOT;
        return -1;
    }
    return 0;
}

// Judges the open file itself, so a different file that later takes over the path does not affect
// the answer. The handle needs READ_CONTROL.
int checkPrivilegedHandle_(HANDLE file)
{
    return privilegedVerdictOf(file, SD_KIND_KERNEL, "checkPrivilegedHandle_");
}

// The first call is meant to fail and just reports the size. The identifier lies in the same block
// as the TOKEN_USER, so one free releases both and User.Sid must not be used after it.
TOKEN_USER *tokenUser_(HANDLE token)
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto *user = size > 0 ? static_cast<TOKEN_USER *>(malloc(size)) : nullptr;
    if (user != nullptr && !GetTokenInformation(token, TokenUser, user, size, &size)) {
        free(user);
        user = nullptr;
    }
    return user;
}

// Accepts the administrators group, the local system and the user this code runs as; a token that
// cannot be read gives 0.
int isTrustedAccount_(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid))
        return 0;
    if (isAdministration(sid))
        return 1;
    HANDLE token = nullptr;
    if (!getMyToken(&token))
        return 0;
    TOKEN_USER *me = tokenUser_(token);
    CloseHandle(token);
    const int mine = me != nullptr && EqualSid(me->User.Sid, sid) ? 1 : 0;
    free(me);
    return mine;
}

// Judges a process by the user in its token. A process that has ended or cannot be opened gives 0.
int isTrustedProcess_(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return 0;
    HANDLE token = nullptr;
    TOKEN_USER *user = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        user = tokenUser_(token);
        CloseHandle(token);
    }
    CloseHandle(process);
    const int trusted = user != nullptr ? isTrustedAccount_(user->User.Sid) : 0;
    free(user);
    return trusted;
}

// object must be open with READ_CONTROL, or the query fails and the answer is 0.
int isTrustedOwner_(HANDLE object)
{
    PSECURITY_DESCRIPTOR sd =
        getObjectSD(object, SD_KIND_KERNEL, OWNER_SECURITY_INFORMATION, "isTrustedOwner_");
    if (sd == nullptr)
        return 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    const int trusted =
        GetSecurityDescriptorOwner(sd, &owner, &defaulted) ? isTrustedAccount_(owner) : 0;
    free(sd);
    return trusted;
}

// Returns 1 when an account outside the accepted ones holds one of rights, and also when the
// descriptor cannot be judged. Denials are skipped, not subtracted, so an allow entry counts even
// if an earlier denial cancels it. Asked for kAddFileRights, an entry giving ordinary users
// FILE_ADD_FILE yields 1; one giving them just read access is passed over.
int othersAllowed_(PSECURITY_DESCRIPTOR sd, DWORD rights, int ownerToo, PSID me)
{
    PSID owner = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (sd == nullptr || !GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) || !present || acl == nullptr)
        return 1;
    for (DWORD i = 0; i < acl->AceCount; i++) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void **>(&ace)))
            return 1;
        // Entries only for what is created inside give nothing on the object itself.
        if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0 || isDenyAce(ace->AceType) ||
            (reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask & rights) == 0)
            continue;
        PSID sid = aceSid(ace);
        if (sid == nullptr || !IsValidSid(sid))
            return 1;
        // CREATOR OWNER stands for whoever creates something inside, never an account here.
        if (isAdministration(sid) || isWellKnown(sid, WinCreatorOwnerSid))
            continue;
        // With me given, that account alone is compared; without it the user of the current token
        // takes its place.
        if (me != nullptr ? EqualSid(sid, me) != 0 : isTrustedAccount_(sid) != 0)
            continue;
        if (ownerToo && owner != nullptr && EqualSid(sid, owner))
            continue;
        return 1;
    }
    return 0;
}

int sharedFolderVerdict_(PSECURITY_DESCRIPTOR sd, PSID me)
{
    return othersAllowed_(sd, kAddFileRights, 1, me);
}

// Reads the descriptor of the folder part of path. The system allocates the block, which must go
// back through LocalFree, not free or freeSD. On failure null is returned with the last error set.
PSECURITY_DESCRIPTOR folderSecurityW_(const wchar_t *path)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t length = pathFolderLengthW_(path);
    // A bare file name has no folder part and means the current directory.
    const std::wstring folder = length == 0 ? L"." : std::wstring(path, length);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, nullptr, nullptr, &sd);
    // This call returns its error and need not set the last error, so it is stored for the caller.
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    return sd;
}

PSECURITY_DESCRIPTOR folderSecurity_(const char *path)
{
    std::wstring wide;
    if (path == nullptr || !wideFromCodePage_(path, &wide)) {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    return folderSecurityW_(wide.c_str());
}

// Decides by who owns the link: with folderShared 0 it is followed regardless; otherwise the owner
// must be the administration, me or the folder's owner. me and folderOwner may be null and then do
// not match; in a shared folder a null or malformed linkOwner gives 0.
int mayFollowLink_(PSID linkOwner, PSID folderOwner, PSID me, int folderShared)
{
    if (!folderShared)
        return 1;
    if (linkOwner == nullptr || !IsValidSid(linkOwner))
        return 0;
    return isAdministration(linkOwner) || (me != nullptr && EqualSid(linkOwner, me)) ||
                   (folderOwner != nullptr && EqualSid(linkOwner, folderOwner))
               ? 1
               : 0;
}
}
