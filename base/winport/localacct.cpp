// Account administration on Windows: local accounts on a host through the directory service,
// the password check by a logon, the test for membership of a host's administrators, and
// the computers of a domain. Passwords are handed on, never logged.
#include <windows.h>
#include <sddl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/accounts.h"
#include "base/winport/identseam.h"
#include "base/port/port.h"
#include "base/winport/secdesc.h"
#include "base/winport/sids.h"

namespace
{

// Given for a null argument and for a path that does not fit its buffer, before the directory
// service is asked.
constexpr long kBadPath = E_INVALIDARG;
// What the account functions give when memory runs out.
constexpr long kNoMemCreate = 1;
constexpr long kNoMemRemove = 8;
constexpr int kSplitLen = 512;
constexpr size_t kPathMax = 2048;
// The most groups one membership search asks, the administrators group itself included.
constexpr int kNestMax = 64;

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// printf into a path buffer; false when it does not fit.
bool formatPath(char *buf, size_t size, const char *fmt, const char *a, const char *b = "",
                const char *c = "")
{
    // snprintf returns the length the full text needs, so a result equal to size already means
    // that the last character was cut. Formats with fewer than three places simply ignore the
    // surplus arguments.
    const int n = snprintf(buf, size, fmt, a, b, c);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// True only when the parameter is the single letter y or Y; "yes" or an unset parameter gives
// false.
bool interactiveLogon()
{
    ConfParamRow row[] = {{"QZB_LOGON_INTERACTIVE", nullptr}, {nullptr, nullptr}};
    initenv_(row, nullptr);
    const char *value = row[0].value;
    const bool yes = value != nullptr && tolower(static_cast<unsigned char>(value[0])) == 'y' &&
                     value[1] == '\0';
    // The value is a heap string owned by this function, and it is freed only after the test above
    // has read it.
    free(row[0].value);
    return yes;
}

// Groups already asked while looking for a member, so that groups nested in a circle end.
struct nestWalk {
    // Borrowed from isHostAdmMember_, whose buffer outlives the whole search.
    const char *memberPath;
    // Copies made by firstVisit; isHostAdmMember_ frees the first nSeen of them when the search is
    // over.
    char *seen[kNestMax];
    int nSeen;
    int found;
};

// False when the group was asked before (or too many were).
bool firstVisit(nestWalk *walk, const char *groupPath)
{
    // Directory names do not differ by case, so the same group written in another case counts as
    // seen.
    for (int i = 0; i < walk->nSeen; i++)
        if (_stricmp(walk->seen[i], groupPath) == 0)
            return false;
    // With no slot or no memory left the group is not asked. The search may then miss a
    // membership, but it still ends.
    if (walk->nSeen == kNestMax)
        return false;
    char *copy = _strdup(groupPath);
    if (copy == nullptr)
        return false;
    walk->seen[walk->nSeen++] = copy;
    return true;
}

// Declared ahead because askGroup and visitNested call each other, one level deeper for each
// nested group.
void askGroup(nestWalk *walk, void *group);

// Called for each member of a group. Members that are not groups, groups already asked and groups
// that cannot be opened give 0; otherwise the result is walk->found, nonzero once the member has
// turned up.
int visitNested(void *ctx, const char *objClass, const char *, const char *path)
{
    auto *walk = static_cast<nestWalk *>(ctx);
    if (objClass == nullptr || path == nullptr || _stricmp(objClass, "Group") != 0 ||
        !firstVisit(walk, path))
        return 0;
    void *group = nullptr;
    if (identSeam_->open("isHostAdmMember_", path, DIR_GROUP, &group) != 0)
        return 0;
    askGroup(walk, group);
    identSeam_->release(group);
    return walk->found;
}

// The member is in the group, or in a group nested in it.
void askGroup(nestWalk *walk, void *group)
{
    int isMember = 0;
    // Direct membership is asked first, so the members are listed only when that answer is no or
    // fails. A failed question is not an error: it leaves found at 0 and the nested groups are
    // still tried.
    if (identSeam_->groupIsMember(group, walk->memberPath, &isMember) == 0 && isMember) {
        walk->found = 1;
        return;
    }
    identSeam_->groupMembers(group, visitNested, walk);
}

// The host's container "WinNT://host": its status.
long openHost(const char *fn, const char *host, void **container)
{
    char path[kPathMax];
    if (!formatPath(path, sizeof path, "WinNT://%s", host))
        return kBadPath;
    return identSeam_->open(fn, path, DIR_CONTAINER, container);
}

// The array grows by doubling: room is the number of allocated entries, count the number filled.
// failed tells domainHostEnum that memory ran out inside the callback.
struct hostList {
    domainHostEnt *ents;
    int count;
    int room;
    bool failed;
};
// One list serves all calls of domainHostEnum, and its memory is reused. The entries handed to a
// caller stay owned here: they must not be freed, and the next call overwrites or moves them.
hostList computers = {nullptr, 0, 0, false};

int addComputer(void *ctx, const char *, const char *name, const char *)
{
    auto *list = static_cast<hostList *>(ctx);
    // A name that does not fit would name another host.
    if (name == nullptr || strlen(name) >= sizeof list->ents->hostName)
        return 0;
    // Room goes 64, 128, 256 and so on, so the 65th computer causes the second allocation.
    if (list->count == list->room) {
        const int room = list->room == 0 ? 64 : list->room * 2;
        auto *grown =
            static_cast<domainHostEnt *>(realloc(list->ents, room * sizeof(domainHostEnt)));
        // When realloc fails the old array is still valid, so ents and room stay unchanged and a
        // later call can use them again.
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "domainHostEnum", "realloc");
            list->failed = true;
            return 1;
        }
        list->ents = grown;
        list->room = room;
    }
    domainHostEnt *ent = &list->ents[list->count++];
    size_t i = 0;
    // Stored in lower case, so that callers can compare the names byte by byte. The length test at
    // the top leaves room for the terminating zero.
    for (; name[i] != '\0'; i++)
        ent->hostName[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
    ent->hostName[i] = '\0';
    ent->flag = 1;
    return 0;
}

} // namespace

extern "C" {

// Creates the account in the host's container, sets the password, commits, and then opens the new
// account as a check. Returns 0 or the failing step's status, with lack of memory before that
// check turned into kNoMemCreate.
long createLocalAcct(const char *user, const char *password, const char *host)
{
    if (user == nullptr || password == nullptr || host == nullptr)
        return kBadPath;
    void *container = nullptr;
    long status = openHost("createLocalAcct", host, &container);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: AdsGetObject WinNT://%s failed. %m", "createLocalAcct", host);
        return status == E_OUTOFMEMORY ? kNoMemCreate : status;
    }
    void *account = nullptr;
    status = identSeam_->createUser(container, user, &account);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: Create user %s failed: %N.", "createLocalAcct", user);
        identSeam_->release(container);
        return status == E_OUTOFMEMORY ? kNoMemCreate : status;
    }
    // The commit is reached only when the password was set, so a refused password ends the call
    // without one.
    status = identSeam_->setPassword(account, password);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: SetPassword user %s failed: %N.", "createLocalAcct", user);
    } else {
        // The account keeps the system's password policy: no "password not required" flag.
        status = identSeam_->commit(account);
    }
    // Both objects are released before the status is looked at, so that success and failure share
    // one cleanup.
    identSeam_->release(account);
    identSeam_->release(container);
    if (status != 0)
        return status == E_OUTOFMEMORY ? kNoMemCreate : status;

    // Opening the account by its own path shows that the host now knows it; the object is not
    // needed further and is released at once.
    char path[kPathMax];
    if (!formatPath(path, sizeof path, "WinNT://%s/%s", host, user))
        return kBadPath;
    status = identSeam_->open("createLocalAcct", path, DIR_USER, &account);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: Create user %s failed: %N.", "createLocalAcct", user);
        return status;
    }
    identSeam_->release(account);
    return 0;
}

// Returns 0 or a status. Unlike account creation, a failure is logged only with tracing on, and
// only the deletion itself maps lack of memory to kNoMemRemove.
long removeLocalAcct(const char *user, const char *host)
{
    if (user == nullptr || host == nullptr)
        return kBadPath;
    void *container = nullptr;
    long status = openHost("removeLocalAcct", host, &container);
    if (status != 0) {
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s: ADsGetObject for user %s on host %s failed: %N.",
                      "removeLocalAcct", user, host);
        return status;
    }
    status = identSeam_->deleteUser(container, user);
    identSeam_->release(container);
    if (status != 0 && trace())
        qz_logMsg(LOG_DEBUG, "%s: Delete user %s failed: %N.", "removeLocalAcct", user);
    return status == E_OUTOFMEMORY ? kNoMemRemove : status;
}

// The change needs the old password, unlike the plain setting done for a new account. The status
// comes back unmapped, and failures are logged only with tracing on.
long chgUserPasswd(const char *user, const char *oldPassword, const char *newPassword,
                   const char *host)
{
    if (user == nullptr || oldPassword == nullptr || newPassword == nullptr || host == nullptr)
        return kBadPath;
    char path[kPathMax];
    // The ",user" suffix limits the lookup to user objects, so a group of the same name is not
    // taken.
    if (!formatPath(path, sizeof path, "WinNT://%s/%s,user", host, user))
        return kBadPath;
    void *account = nullptr;
    long status = identSeam_->open("chgUserPasswd", path, DIR_USER, &account);
    if (status != 0) {
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s: ADsGetObject failed: %x", "chgUserPasswd",
                      static_cast<unsigned>(status));
        return status;
    }
    status = identSeam_->changePassword(account, oldPassword, newPassword);
    identSeam_->release(account);
    if (status != 0 && trace())
        qz_logMsg(LOG_DEBUG, "%s: Failed to change user %s's password: %x.", "chgUserPasswd", user,
                  static_cast<unsigned>(status));
    return status;
}

// Returns 0 when the logon succeeds, otherwise a Windows error code; a missing password or a name
// that cannot be resolved gives ERROR_INVALID_PARAMETER.
int isPasswdValid(const char *name, const char *password)
{
    const bool interactive = interactiveLogon();
    char osName[kSplitLen];
    char domain[kSplitLen];
    if (password == nullptr) {
        qz_logMsg(LOG_ERR, "%s: NULL parameters: user:<%p> domain<%p> passwd<%p>.", "isPasswdValid",
                  static_cast<const void *>(name), static_cast<const void *>(domain),
                  static_cast<const void *>(password));
        return ERROR_INVALID_PARAMETER;
    }
    if (getOSUserName_(name, osName, kSplitLen, domain, kSplitLen) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", "isPasswdValid", "getOSUserName_", name);
        return ERROR_INVALID_PARAMETER;
    }
    // Only the success of the lookup matters: a name without a uid is refused before any logon is
    // tried, and the number itself is not used.
    int uid = -1;
    if (getOSUid_(name, &uid) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", "isPasswdValid", "getOSUid_", name);
        return ERROR_INVALID_PARAMETER;
    }
    unsigned err = 0;
    if (identSeam_->logon(osName, domain, password, interactive ? 1 : 0, &err))
        return 0;
    char text[512];
    // If the system has no text for the code, the log gets the number instead, such as "Error
    // 1326". The caller gets the code in either case.
    if (portSystemMessage_(err, text, sizeof text) == nullptr)
        snprintf(text, sizeof text, "Error %u", err);
    qz_logMsg(LOG_WARNING, "%s: Failed to logon user %s. %s", "isPasswdValid", name, text);
    return static_cast<int>(err);
}

// Returns 1 for a member, 0 for none and -1 when the question could not be answered, so callers
// must not treat every nonzero result as yes.
int isHostAdmMember_(const char *host, const char *name)
{
    // Declared outside the null test because host points into it for the rest of the function.
    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    if (host == nullptr) {
        if (getComputerName_(computer, sizeof computer) != 0)
            return -1;
        host = computer;
    }
    char path[kPathMax];
    void *object = nullptr;
    if (!formatPath(path, sizeof path, "WinNT://%s,computer", host) ||
        identSeam_->open("isHostAdmMember_", path, DIR_COMPUTER, &object) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", "isHostAdmMember_", "ADsGetObject", host);
        return -1;
    }
    // The path of the container that holds the computer. It is the front part of both the group's
    // path and a local account's path further down.
    char parent[kPathMax];
    const long status = identSeam_->computerParent(object, parent, sizeof parent);
    identSeam_->release(object);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", "isHostAdmMember_", "pComputer->get_Parent");
        return -1;
    }

    char osName[kSplitLen];
    char domain[kSplitLen];
    if (getOSUserName_(name, osName, kSplitLen, domain, kSplitLen) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", "isHostAdmMember_", "GetOSUserName", name);
        return -1;
    }
    PSID sid = GetSIDUser(osName, domain);
    if (sid == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", "isHostAdmMember_", "GetSIDUser", name);
        return -1;
    }
    char *sidText = nullptr;
    const BOOL converted = ConvertSidToStringSidA(sid, &sidText);
    // The text is a separate allocation, so the SID can go before the result is checked; the text
    // itself has to be freed with LocalFree.
    freeSid(sid);
    if (!converted) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", "isHostAdmMember_", "ConvertSidToStringSid");
        return -1;
    }
    // S-1-5-18 is the well-known SID of the local system account. It has administrator rights
    // without being listed as a member, so the group is not asked.
    const bool isSystem = strcmp(sidText, "S-1-5-18") == 0;
    LocalFree(sidText);
    if (isSystem)
        return 1;

    char memberPath[kPathMax];
    const bool local = strcmp(domain, ".") == 0;
    if (!(local ? formatPath(memberPath, sizeof memberPath, "%s/%s/%s", parent, host, osName)
                : formatPath(memberPath, sizeof memberPath, "WinNT://%s/%s", domain, osName)))
        return -1;

    // The administrators group has a translated name on some language versions of Windows, so its
    // name is looked up by its fixed RID rather than written here. The length of -1 makes the
    // conversion include the terminating zero.
    wchar_t alias[256];
    DWORD aliasLen = 256;
    char admins[512];
    if (!lookupAliasFromRid(host, DOMAIN_ALIAS_RID_ADMINS, alias, &aliasLen) ||
        WideCharToMultiByte(CP_ACP, 0, alias, -1, admins, sizeof admins, nullptr, nullptr) == 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", "isHostAdmMember_", "lookupAliasFromRid");
        return -1;
    }
    if (trace())
        qz_logMsg(LOG_DEBUG, "%s: verify %s local admin right on %s", "isHostAdmMember_", osName,
                  host);

    char groupPath[kPathMax];
    void *group = nullptr;
    if (!formatPath(groupPath, sizeof groupPath, "%s/%s/%s", parent, host, admins) ||
        identSeam_->open("isHostAdmMember_", groupPath, DIR_GROUP, &group) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", "isHostAdmMember_", "ADsGetObject", groupPath);
        return -1;
    }
    nestWalk walk = {memberPath, {}, 0, 0};
    // The starting group is entered as seen before its members are walked, so a nested group that
    // contains it does not lead back into it.
    firstVisit(&walk, groupPath);
    askGroup(&walk, group);
    identSeam_->release(group);
    for (int i = 0; i < walk.nSeen; i++)
        free(walk.seen[i]);
    return walk.found;
}

// Returns 1 with count and list set, or 0 with both untouched. A domain without computers is a
// success with count 0, and the list may then be null.
int domainHostEnum(const char *domain, int *count, domainHostEnt **list)
{
    if (trace()) {
        qz_logMsg(LOG_DEBUG, "Entering domainHostEnum ...");
        qz_logMsg(LOG_DEBUG, "For domain %s", domain != nullptr ? domain : "");
    }
    if (domain == nullptr || count == nullptr || list == nullptr)
        return 0;
    void *container = nullptr;
    long status = openHost("domainHostEnum", domain, &container);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: ADsGetObject failed: %x", "domainHostEnum",
                  static_cast<unsigned>(status));
        return 0;
    }
    // Only the count and the failure mark are reset; the array of an earlier call and its room are
    // kept for reuse.
    computers.count = 0;
    computers.failed = false;
    const char *step = "";
    status = identSeam_->computers(container, addComputer, &computers, &step);
    identSeam_->release(container);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: %s failed: %x", "domainHostEnum", step,
                  static_cast<unsigned>(status));
        return 0;
    }
    // Checked apart from the status, because running out of memory happens in addComputer and not
    // in the directory service. A partial list is never handed out.
    if (computers.failed)
        return 0;
    *count = computers.count;
    *list = computers.ents;
    return 1;
}

// dest must hold at least MAX_COMPUTERNAME_LENGTH + 1 bytes. The result is dest itself, with an
// empty string when the name cannot be read, or null when dest is null.
char *getCurrentComputer(char *dest)
{
    if (dest == nullptr)
        return nullptr;
    if (getComputerName_(dest, MAX_COMPUTERNAME_LENGTH + 1) != 0)
        dest[0] = '\0';
    // The cast to unsigned char keeps characters above 127 from reaching tolower as negative
    // values, for which it is not defined.
    for (char *p = dest; *p != '\0'; p++)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    if (trace())
        qz_logMsg(LOG_DEBUG, "Current computer: %s", dest);
    return dest;
}
}
