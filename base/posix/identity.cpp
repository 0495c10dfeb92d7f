// Users and files on Linux: cluster user names are the account names of the C library's
// account database, user ids its uids; a file's security is its owner, group and mode bits,
// and privileged files must belong to root and be writable by no one else.
#include "base/port/port_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"

namespace
{

// Read and changed only by setKeepDomain4BaseCmd; no name lookup here consults it.
int keepDomain = 0;

// Access rights as the Windows file rights they stand for, so that callers test one set of
// bits on both systems.
constexpr unsigned kRead = 0x120089;    // FILE_GENERIC_READ
constexpr unsigned kWrite = 0x120116;   // FILE_GENERIC_WRITE
constexpr unsigned kExecute = 0x1200a0; // FILE_GENERIC_EXECUTE

// Copies a name whole or not at all: "root" needs len 5, and with len 4 the buffer becomes "" and
// the call fails with QZE_BAD_ARGS. The name itself must not be null.
int copyName(const char *name, char *buf, int len)
{
    if (buf == nullptr || len <= 0 || strlen(name) + 1 > static_cast<size_t>(len)) {
        if (buf != nullptr && len > 0)
            buf[0] = '\0';
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    memcpy(buf, name, strlen(name) + 1);
    return 0;
}

// Unlike copyName, cuts a long name to size - 1 characters without reporting it.
void copyText(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}

// An id with no account is written as its decimal number, so a file left by a deleted user still
// gets an owner text.
void userName(uid_t uid, char *buf, size_t size)
{
    const struct passwd *pw = getpwuid(uid);
    if (pw != nullptr)
        copyText(buf, size, pw->pw_name);
    else
        snprintf(buf, size, "%u", static_cast<unsigned>(uid));
}

void groupName(gid_t gid, char *buf, size_t size)
{
    const struct group *gr = getgrgid(gid);
    if (gr != nullptr)
        copyText(buf, size, gr->gr_name);
    else
        snprintf(buf, size, "%u", static_cast<unsigned>(gid));
}

// The three masks share bits (0x120000 is in each), so a caller must compare a whole mask rather
// than test for overlap. Read and write together give 0x12019f.
unsigned rightsOf(mode_t bits, mode_t r, mode_t w, mode_t x)
{
    return ((bits & r) ? kRead : 0) | ((bits & w) ? kWrite : 0) | ((bits & x) ? kExecute : 0);
}

} // namespace

extern "C" {

// Goes by the effective uid, so a set-uid program gets the name of the account it acts as.
int getQZMUser_(char *buf, int len)
{
    const struct passwd *pw = getpwuid(geteuid());
    if (pw == nullptr) {
        qzerrno = QZE_BADUSER;
        return -1;
    }
    return copyName(pw->pw_name, buf, len);
}

// The name is not looked up: one without an account succeeds too, as long as it fits.
int getQZMUserByName_(const char *osName, const char *, char *buf, int len)
{
    if (osName == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    return copyName(osName, buf, len);
}

int getQZMUserByUid_(int uid, char *buf, int len)
{
    const struct passwd *pw = getpwuid(static_cast<uid_t>(uid));
    if (pw == nullptr) {
        qzerrno = QZE_BADUSER;
        return -1;
    }
    return copyName(pw->pw_name, buf, len);
}

int getOSUserName_(const char *qzmName, char *osName, int osNameLen, char *domain, int domainLen)
{
    if (qzmName == nullptr || domain == nullptr || domainLen <= 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // Emptied before the name is copied, so domain is a valid string even when osName turns out
    // too small.
    domain[0] = '\0';
    return copyName(qzmName, osName, osNameLen);
}

// On failure *uid is left at -1. A null name counts as an unknown user, not as a bad argument.
int getOSUid_(const char *qzmName, int *uid)
{
    if (uid == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    *uid = -1;
    const struct passwd *pw = qzmName != nullptr ? getpwnam(qzmName) : nullptr;
    if (pw == nullptr) {
        qzerrno = QZE_BADUSER;
        return -1;
    }
    *uid = static_cast<int>(pw->pw_uid);
    return 0;
}

// Returns the previous setting, 0 or 1; a refused value leaves the setting alone, and its error
// code comes back as the result, not through qzerrno.
int setKeepDomain4BaseCmd(int value)
{
    if (value != 0 && value != 1)
        return QZE_BAD_ARGS;
    const int old = keepDomain;
    keepDomain = value;
    return old;
}

// Account names here carry no domain.
const char *stripUserDomain(const char *name)
{
    return name;
}

// The result lies in the C library's static storage: it must not be freed, and a later account
// lookup may overwrite it.
struct passwd *getpwnamRetry(const char *name)
{
    struct passwd *pw = name != nullptr ? getpwnam(name) : nullptr;
    if (pw == nullptr && name != nullptr)
        pw = getpwnam(name);
    if (pw == nullptr)
        qzerrno = QZE_BADUSER;
    return pw;
}

struct passwd *getpwnamHome(const char *name)
{
    return getpwnamRetry(name);
}

// The account database caches where it needs to (nscd, sssd).
struct passwd *getpwqzmuserEnh(const char *name)
{
    return getpwnamRetry(name);
}

// A failed lookup leaves qzerrno untouched, unlike getpwnamRetry.
struct group *getgrnamRetry(const char *name)
{
    if (name == nullptr)
        return nullptr;
    struct group *gr = getgrnam(name);
    return gr != nullptr ? gr : getgrnam(name);
}

// Follows links, so it describes the target. Mode 0640 yields two entries, owner 0x12019f and
// group 0x120089. The caller releases the result with freeSecurityDescInfo; of the failures, only
// lack of memory sets qzerrno.
secDescInfo *getQZSecurityDescriptor(const char *, const void *object, int kind)
{
    struct stat st;
    if (kind != SD_KIND_FILE || object == nullptr ||
        stat(static_cast<const char *>(object), &st) != 0)
        return nullptr;
    auto *info = static_cast<secDescInfo *>(calloc(1, sizeof(secDescInfo)));
    auto *entries = static_cast<secAceInfo *>(calloc(3, sizeof(secAceInfo)));
    if (info == nullptr || entries == nullptr) {
        free(info);
        free(entries);
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    userName(st.st_uid, info->owner, sizeof info->owner);
    groupName(st.st_gid, info->group, sizeof info->group);
    const unsigned rights[3] = {rightsOf(st.st_mode, S_IRUSR, S_IWUSR, S_IXUSR),
                                rightsOf(st.st_mode, S_IRGRP, S_IWGRP, S_IXGRP),
                                rightsOf(st.st_mode, S_IROTH, S_IWOTH, S_IXOTH)};
    // Same order as rights; the first two point into info, so its names must be filled in before
    // the loop copies them.
    const char *accounts[3] = {info->owner, info->group, "Everyone"};
    short n = 0;
    for (int i = 0; i < 3; i++) {
        if (rights[i] == 0)
            continue;
        copyText(entries[n].account, sizeof entries[n].account, accounts[i]);
        entries[n].aceType = 0;
        entries[n].accessMask = rights[i];
        n++;
    }
    info->aceCount = n;
    info->entries = entries;
    // Mode 0 grants nothing: the result is still valid, with a count of 0 and null entries.
    if (n == 0) {
        free(entries);
        info->entries = nullptr;
    }
    return info;
}

void freeSecurityDescInfo(secDescInfo *info)
{
    if (info == nullptr)
        return;
    free(info->entries);
    free(info);
}

// Returns 1 when found and 0 otherwise, not 0 and -1. No size is passed, so dest must have room
// for 40 bytes.
int getBuiltinAdmGroup(char *dest)
{
    if (dest == nullptr)
        return 0;
    dest[0] = '\0';
    const struct group *gr = getgrgid(0);
    if (gr == nullptr)
        return 0;
    copyText(dest, 40, gr->gr_name);
    return 1;
}
}
