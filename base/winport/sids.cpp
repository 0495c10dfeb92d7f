// Accounts by security identifier on Windows: the caller's token and user, account and
// domain identifiers looked up by name, and the computer's name.
#include "base/winport/sids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/winport/secdesc.h"

namespace
{

// Turns account and domain names into security identifiers, and tokens and identifiers back into
// users and names. The look-ups by name meet in lookupName, with resolveDomain first replacing "."
// by this computer's name where a domain is given. Identifiers and token users come back as malloc
// blocks that the caller releases with freeSid or freeTokenUser. Those paths report failure as
// NULL with qzerrno set, while accountOfSid_ and getComputerName_ only return a status.
constexpr size_t kAccountMax = 512;

// The two-step look-up of an account name: its identifier (heap) and what kind it is.
PSID lookupName(const char *account, SID_NAME_USE *use)
{
    // Both lengths start at 0 so that the first call must fail with ERROR_INSUFFICIENT_BUFFER and
    // fill in the sizes to allocate; success here would leave no identifier to return, hence the
    // internal error.
    DWORD sidLen = 0;
    DWORD domainLen = 0;
    if (LookupAccountNameA(nullptr, account, nullptr, &sidLen, nullptr, &domainLen, use)) {
        qzerrno = QZE_INTERNAL;
        return nullptr;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        qzerrno = QZE_MISC_SYS;
        return nullptr;
    }
    auto sid = static_cast<PSID>(malloc(sidLen));
    // At least one byte is requested, because malloc(0) may return NULL and would then pass for
    // lack of memory.
    auto *domain = static_cast<char *>(malloc(domainLen > 0 ? domainLen : 1));
    if (sid == nullptr || domain == nullptr) {
        free(sid);
        free(domain);
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    const BOOL ok = LookupAccountNameA(nullptr, account, sid, &sidLen, domain, &domainLen, use);
    free(domain);
    if (!ok) {
        free(sid);
        qzerrno = QZE_BADUSER;
        return nullptr;
    }
    return sid;
}

// The domain into buf, "." naming this computer; false with qzerrno.
bool resolveDomain(const char *domain, char *buf, size_t size)
{
    if (domain == nullptr) {
        qzerrno = QZE_BADUSER;
        return false;
    }
    // snprintf returns the length it wanted, so a name that would be cut is refused: with a
    // 512-byte buffer, 511 characters fit and 512 do not.
    const bool ok = strcmp(domain, ".") != 0
                        ? snprintf(buf, size, "%s", domain) < static_cast<int>(size)
                        : getComputerName_(buf, size) == 0;
    if (!ok)
        qzerrno = QZE_MISC_SYS;
    return ok;
}

} // namespace

extern "C" {

HANDLE getProcOrThreadToken(void)
{
    HANDLE token = nullptr;
    if (!getMyToken(&token)) {
        qzerrno = QZE_MISC_SYS;
        return nullptr;
    }
    return token;
}

TOKEN_USER *getTokenUser(HANDLE token)
{
    DWORD len = 0;
    if (GetTokenInformation(token, TokenUser, nullptr, 0, &len) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        qzerrno = QZE_MISC_SYS;
        return nullptr;
    }
    // The block is larger than TOKEN_USER itself: the identifier lies behind the structure and
    // User.Sid points into it, so one free releases both and the identifier must not outlive the
    // block.
    auto *user = static_cast<TOKEN_USER *>(malloc(len));
    if (user == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    if (!GetTokenInformation(token, TokenUser, user, len, &len)) {
        free(user);
        qzerrno = QZE_MISC_SYS;
        return nullptr;
    }
    return user;
}

void freeTokenUser(TOKEN_USER *user)
{
    free(user);
}

PSID getSidByAccountName(const char *account)
{
    if (account == nullptr) {
        qzerrno = QZE_BADUSER;
        return nullptr;
    }
    SID_NAME_USE use;
    return lookupName(account, &use);
}

PSID GetSIDUser(const char *name, const char *domain)
{
    char host[kAccountMax];
    if (name == nullptr) {
        qzerrno = QZE_BADUSER;
        return nullptr;
    }
    if (!resolveDomain(domain, host, sizeof host))
        return nullptr;
    // Room for host, backslash, name and terminator; with the host "PC1" a name of up to 1021
    // characters fits, and a longer one is refused, not cut.
    char account[2 * kAccountMax + 2];
    if (snprintf(account, sizeof account, "%s\\%s", host, name) >=
        static_cast<int>(sizeof account)) {
        qzerrno = QZE_BADUSER;
        return nullptr;
    }
    return getSidByAccountName(account);
}

PSID getDomainSid(const char *domain)
{
    char name[kAccountMax];
    if (!resolveDomain(domain, name, sizeof name))
        return nullptr;
    SID_NAME_USE use;
    PSID sid = lookupName(name, &use);
    // A name can also resolve to a user or group, so the kind is checked and the identifier freed
    // before failing.
    if (sid != nullptr && use != SidTypeDomain) {
        free(sid);
        qzerrno = QZE_INTERNAL;
        return nullptr;
    }
    return sid;
}

void freeSid(PSID sid)
{
    free(sid);
}

int accountOfSid_(PSID sid, char *name, DWORD nameSize, char *domain, DWORD domainSize)
{
    SID_NAME_USE use;
    // The sizes are passed by value, so the lengths the system writes back never reach the caller.
    return LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use) ? 1 : 0;
}

int getComputerName_(char *buf, size_t size)
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD len = sizeof name;
    // On success len excludes the terminator, so len equal to size is refused: "PC1" needs a size
    // of 4, and the copy below takes len + 1 bytes.
    if (buf == nullptr || size == 0 || !GetComputerNameA(name, &len) || len >= size)
        return -1;
    memcpy(buf, name, len + 1);
    return 0;
}
}
