// The built-in id mapping, used when no id plug-in is installed: cluster user names are
// Windows account names, with "DOMAIN\" in front unless the domain is one of QZM_USER_DOMAIN,
// and a user id is the last sub-authority of the account's security identifier.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/boundstr.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/winport/sids.h"
#include "base/winport/usermap.h"

namespace
{

// Maps between Windows accounts and cluster user names by formatting, splitting and looking up
// "DOMAIN\name" strings. formatQZMUser builds the names that go out and defGetOSUserName takes
// them apart, and both consult the QZM_USER_DOMAIN list through forEachUserDomain.
// qzmUserOfCaller_ leaves the caller's domain in QZM_EXECUTE_DOMAIN, where defGetOSUserName looks
// first for a name without a domain. The computer's own domain is written "." in cluster names.
// Results are 0 or an error number, and installIdDefaults_ puts the five mappings into the
// library's table.
constexpr DWORD kAccountLen = 40;
constexpr size_t kPairMax = 80;
constexpr size_t kComputerLen = MAX_COMPUTERNAME_LENGTH + 1;

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

void emptyBuffer(char *buf, int len)
{
    if (buf != nullptr && len > 0)
        buf[0] = '\0';
}

// Windows does not tell letter case apart in computer names, so neither does this.
bool isComputer(const char *domain, const char *computer)
{
    return _stricmp(domain, computer) == 0;
}

// "DOMAIN\name", or the plain name when its domain is a user domain and names do not keep
// their domain; 0, or 3 when it does not fit.
int formatQZMUser(const char *name, const char *domain, char *buf, int len)
{
    const bool withDomain = keepDomain4BaseCmd || !isUserDomain_(domain);
    // Two bytes are added for the backslash and the terminator: "CORP" and "ann" need 4 + 3 + 2 =
    // 9, and the plain "ann" needs 4. A name that does not fit is refused rather than cut, as a
    // cut name could be another user's.
    const size_t need = withDomain ? strlen(name) + strlen(domain) + 2 : strlen(name) + 1;
    if (buf == nullptr || len <= 0 || need > static_cast<size_t>(len))
        return QZE_BAD_ARGS;
    if (withDomain)
        snprintf(buf, static_cast<size_t>(len), "%s\\%s", domain, name);
    else
        snprintf(buf, static_cast<size_t>(len), "%s", name);
    upperCaseDomainPart_(buf);
    return 0;
}

// Calls visit with each QZM_USER_DOMAIN domain until it answers true.
template <typename Visit> bool forEachUserDomain(const char *list, Visit visit)
{
    const char *p = list;
    while (*p != '\0') {
        while (*p == ':' || *p == ' ')
            p++;
        const char *start = p;
        while (*p != '\0' && *p != ':' && *p != ' ')
            p++;
        const size_t n = static_cast<size_t>(p - start);
        // Happens only when separators end the list; p is then at the terminator, so continue
        // leaves the loop.
        if (n == 0)
            continue;
        char domain[kPairMax + 1];
        // An overlong name is skipped whole, since p already stands behind it, and the walk goes
        // on with the next.
        if (n > kPairMax)
            continue;
        memcpy(domain, start, n);
        domain[n] = '\0';
        if (visit(domain))
            return true;
    }
    return false;
}

// The first user domain in which domain\name is an account, as the list writes it.
bool findUserDomain(const char *name, const char *list, char *found, size_t size)
{
    return forEachUserDomain(list, [&](const char *domain) {
        char host[kComputerLen];
        const char *where = domain;
        // The account look-up needs a real machine name, so "." is replaced for the query only;
        // found still receives "." as the list has it.
        if (strcmp(domain, ".") == 0) {
            if (getComputerName_(host, sizeof host) != 0)
                return false;
            where = host;
        }
        char account[kPairMax + 1];
        if (snprintf(account, sizeof account, "%s\\%s", where, name) >=
            static_cast<int>(sizeof account))
            return false;
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD sidLen = sizeof sid;
        char sidDomain[256];
        DWORD sidDomainLen = sizeof sidDomain;
        SID_NAME_USE use;
        // Only whether the look-up succeeds matters; the identifier and domain it fills in are
        // dropped.
        if (!LookupAccountNameA(nullptr, account, sid, &sidLen, sidDomain, &sidDomainLen, &use))
            return false;
        snprintf(found, size, "%s", domain);
        return true;
    });
}

// Copies n characters and a terminator, or nothing at all. src need not end after n, which lets
// the domain be taken from the front of a longer name.
bool copyFits(char *dst, int dstLen, const char *src, size_t n)
{
    if (dst == nullptr || dstLen <= 0 || n + 1 > static_cast<size_t>(dstLen))
        return false;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return true;
}

} // namespace

extern "C" {

int isUserDomain_(const char *domain)
{
    const char *list = baseConfParams[QZM_USER_DOMAIN].value;
    // Without a configured list no domain is a user domain, so names keep their domain.
    if (domain == nullptr || list == nullptr)
        return 0;
    return forEachUserDomain(list,
                             [&](const char *listed) { return _stricmp(listed, domain) == 0; })
               ? 1
               : 0;
}

// For account Ann on computer PC1 with domain PC1, the domain becomes ".". The result is "Ann"
// when "." is a user domain and names need not keep theirs, else ".\Ann". The buffer is emptied
// first, so a failure leaves an empty string and not old content.
int qzmUserOfCaller_(const char *name, const char *domain, char *buf, int len)
{
    emptyBuffer(buf, len);
    char computer[kComputerLen];
    if (getComputerName_(computer, sizeof computer) != 0)
        return QZE_INTERNAL;
    char account[kAccountLen];
    char dom[kAccountLen];
    // Name and domain may have at most 39 characters each; checking first means the copies below
    // are not cut.
    if (name == nullptr || domain == nullptr || strlen(name) >= sizeof account ||
        strlen(domain) >= sizeof dom)
        return QZE_BAD_ARGS;
    snprintf(account, sizeof account, "%s", name);
    snprintf(dom, sizeof dom, "%s", isComputer(domain, computer) ? "." : domain);

    // Set before the name is formatted, so the variable stays changed even when the result does
    // not fit in buf.
    setEnvVar_("QZM_EXECUTE_DOMAIN", dom);
    const char *map = getenv("QZM_ACCOUNT_MAP");
    // Only the first five letters count, in either case, so a longer value that starts with
    // "lower" works too. The domain is not affected.
    if (map != nullptr && _strnicmp(map, "lower", 5) == 0)
        strToLowerInPlace_(account);

    const int rc = formatQZMUser(account, dom, buf, len);
    if (rc != 0)
        return rc;
    if (trace()) {
        const char *exec = getenv("QZM_EXECUTE_DOMAIN");
        qz_logMsg(LOG_DEBUG, "keepDomain4BaseCmd=%d", keepDomain4BaseCmd);
        qz_logMsg(LOG_DEBUG, "%s QZM_EXECUTE_DOMAIN=%s", "defGetQZMUser",
                  exec != nullptr ? exec : "not defined");
        qz_logMsg(LOG_DEBUG, "%s(win) qzmUserName is %s ", "defGetQZMUser", buf);
    }
    return 0;
}

// Goes from the token to the user's security identifier, then to account and domain, and leaves
// the naming rules to qzmUserOfCaller_. Token and user record are each released as soon as the
// next step no longer needs them.
int defGetQZMUser(char *buf, int len)
{
    emptyBuffer(buf, len);
    HANDLE token = getProcOrThreadToken();
    if (token == nullptr)
        return QZE_MISC_SYS;
    TOKEN_USER *user = getTokenUser(token);
    CloseHandle(token);
    if (user == nullptr)
        return QZE_MISC_SYS;
    char name[kAccountLen];
    char domain[kAccountLen];
    const int found = accountOfSid_(user->User.Sid, name, sizeof name, domain, sizeof domain);
    freeTokenUser(user);
    if (!found)
        return QZE_MISC_SYS;
    return qzmUserOfCaller_(name, domain, buf, len);
}

int defGetQZMUserByName(const char *osName, const char *domain, char *buf, int len)
{
    emptyBuffer(buf, len);
    if (osName == nullptr || domain == nullptr)
        return QZE_BAD_ARGS;
    return formatQZMUser(osName, domain, buf, len);
}

// Tries the user id in each listed domain until one yields an account. In the visitor, false means
// go on with the next domain and true means stop, with rc holding the outcome.
int defGetQZMUserByUid(int uid, char *buf, int len)
{
    emptyBuffer(buf, len);
    const char *list = baseConfParams[QZM_USER_DOMAIN].value;
    if (list == nullptr)
        return QZE_BAD_ARGS;
    // Remains the answer when no listed domain has such an account or its name does not fit.
    int rc = QZE_BAD_ARGS;
    forEachUserDomain(list, [&](const char *listed) {
        PSID domainSid = getDomainSid(listed);
        if (domainSid == nullptr)
            return false;
        // An ordinary domain identifier has four sub-authorities, so the account's gets five, the
        // user id being the last.
        const BYTE count = *GetSidSubAuthorityCount(domainSid);
        if (count == 0 || count >= 8) {
            freeSid(domainSid);
            rc = QZE_INTERNAL;
            return true;
        }
        // The account's identifier: the domain's with the user id appended.
        BYTE userSid[SECURITY_MAX_SID_SIZE];
        if (!InitializeSid(userSid, GetSidIdentifierAuthority(domainSid), count + 1)) {
            freeSid(domainSid);
            rc = QZE_MISC_SYS;
            return true;
        }
        // The new identifier has only its header set so far; the domain's parts must be copied in
        // the same order before the user id goes behind them.
        for (BYTE i = 0; i < count; i++)
            *GetSidSubAuthority(userSid, i) = *GetSidSubAuthority(domainSid, i);
        *GetSidSubAuthority(userSid, count) = static_cast<DWORD>(uid);
        freeSid(domainSid);

        char name[kAccountLen];
        char domain[kAccountLen];
        // The number may be unused in this domain and still belong to an account in a later one.
        if (!accountOfSid_(userSid, name, sizeof name, domain, sizeof domain))
            return false;
        char computer[kComputerLen];
        if (getComputerName_(computer, sizeof computer) != 0) {
            rc = QZE_MISC_SYS;
            return true;
        }
        // Matches what qzmUserOfCaller_ does, so a local account gets the same cluster name by
        // either way.
        if (isComputer(domain, computer))
            strcpy(domain, ".");
        if (formatQZMUser(name, domain, buf, len) != 0)
            return false;
        rc = 0;
        return true;
    });
    return rc;
}

// "CORP\ann" is split at the first backslash with no look-up of the account. A plain "ann" needs a
// domain found for it, from the environment or from the user domain list. On failure both outputs
// are left empty, so a caller never sees a domain without its name.
int defGetOSUserName(const char *qzmName, char *osName, int osNameLen, char *domain, int domainLen)
{
    emptyBuffer(osName, osNameLen);
    emptyBuffer(domain, domainLen);
    if (qzmName == nullptr)
        return QZE_BAD_ARGS;
    const char *sep = strchr(qzmName, '\\');
    if (sep != nullptr) {
        const size_t domainPart = static_cast<size_t>(sep - qzmName);
        const size_t namePart = strlen(sep + 1);
        if (!copyFits(domain, domainLen, qzmName, domainPart) ||
            !copyFits(osName, osNameLen, sep + 1, namePart)) {
            emptyBuffer(osName, osNameLen);
            emptyBuffer(domain, domainLen);
            return QZE_BAD_ARGS;
        }
        // "CORP\" and "\ann" fit the buffers but name no account, so they count as a bad user and
        // not as bad arguments.
        if (domainPart == 0 || namePart == 0) {
            emptyBuffer(osName, osNameLen);
            emptyBuffer(domain, domainLen);
            return QZE_BADUSER;
        }
    } else {
        const char *list = baseConfParams[QZM_USER_DOMAIN].value;
        if (list == nullptr)
            return QZE_BADUSER;
        char found[kPairMax + 1];
        const char *exec = getenv("QZM_EXECUTE_DOMAIN");
        // The domain left by qzmUserOfCaller_ is preferred and saves the account look-ups, but
        // only while it is in the list. A domain that passes has at most 80 characters, so found
        // holds it whole.
        if (exec != nullptr && isUserDomain_(exec))
            snprintf(found, sizeof found, "%s", exec);
        else if (!findUserDomain(qzmName, list, found, sizeof found))
            return QZE_BADUSER;
        if (!copyFits(domain, domainLen, found, strlen(found)) ||
            !copyFits(osName, osNameLen, qzmName, strlen(qzmName))) {
            emptyBuffer(osName, osNameLen);
            emptyBuffer(domain, domainLen);
            return QZE_BAD_ARGS;
        }
    }
    if (trace()) {
        const char *exec = getenv("QZM_EXECUTE_DOMAIN");
        qz_logMsg(LOG_DEBUG, "%s qzmusername=%s", "defGetOSUserName", qzmName);
        qz_logMsg(LOG_DEBUG, "%s QZM_EXECUTE_DOMAIN=%s", "defGetOSUserName",
                  exec != nullptr ? exec : "not defined");
        qz_logMsg(LOG_DEBUG, "%s osUserName is %s and domainName is %s  ", "defGetOSUserName",
                  osName, domain);
    }
    return 0;
}

// The reverse of defGetQZMUserByUid: an account whose identifier ends in 1001 gets the user id
// 1001. The domain is not part of the number, so accounts of two domains can share one. Once uid
// is known not to be null it is set to -1, which stays there on failure.
int defGetOSUid(const char *qzmName, int *uid)
{
    if (uid == nullptr)
        return QZE_BAD_ARGS;
    *uid = -1;
    char name[kAccountLen];
    char domain[kAccountLen];
    // The buffers here also limit the input: a name or domain over 39 characters fails as bad
    // arguments.
    const int rc = defGetOSUserName(qzmName, name, sizeof name, domain, sizeof domain);
    if (rc != 0)
        return rc;
    PSID sid = GetSIDUser(name, domain);
    if (sid == nullptr)
        return QZE_BADUSER;
    const BYTE count = *GetSidSubAuthorityCount(sid);
    // The index below is count - 1, so an identifier without sub-authorities must be turned away
    // first.
    if (count == 0) {
        freeSid(sid);
        return QZE_BADUSER;
    }
    *uid = static_cast<int>(*GetSidSubAuthority(sid, count - 1));
    freeSid(sid);
    return 0;
}

// Fills in the five entry points only; the state's flags and library handle are left as they are.
void installIdDefaults_(idLibState *state)
{
    state->getQZMUser = defGetQZMUser;
    state->getQZMUserByName = defGetQZMUserByName;
    state->getQZMUserByUid = defGetQZMUserByUid;
    state->getOSUserName = defGetOSUserName;
    state->getOSUid = defGetOSUid;
}
}
