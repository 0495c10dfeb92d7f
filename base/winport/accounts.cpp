// Accounts and groups in the POSIX shape on Windows: passwd and group records built from the
// id mapping and the directory service, their retrying forms, and users' home directories
// and profiles with the home-directory cache.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/winport/accounts.h"
#include "base/winport/identseam.h"

namespace
{

// Maps a name to an operating system account and domain through getOSUserName_ and getOSUid_, and
// asks the directory service, reached through identSeam_, for what the mapping lacks: home
// directory, profile path and group members. Passwd and group results are pointers to static
// records, so a later lookup of the same kind overwrites what an earlier caller still holds. Home
// directories pass through a sorted in-memory cache that getUserHomeDir consults before it opens a
// directory object. The retrying and printing forms are thin layers over getpwnam, getgrnam and
// getUserHomeDir.
constexpr int kAccountLen = 40;
constexpr int kSplitLen = 512;
constexpr size_t kTempMax = 1024;
constexpr size_t kHomeMax = 512;
constexpr size_t kMemberMax = 511;
constexpr int kFirstRoom = 16;
constexpr time_t kHomeLifetime = 86400;

struct passwd pwRecord;
char pwName[kAccountLen];
char tempDir[kTempMax];
char homeDir[kHomeMax];
// Two bytes more than the longest path buffer: at most 1023 characters, two quotes and the
// terminator make 1026.
char quotedTemp[kTempMax + 2];
struct group grRecord;

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// The process's temporary directory, or NULL.
char *readTempDir()
{
    // On success the count excludes the terminator; when the buffer is too small it is the size
    // required. A count of sizeof tempDir or more therefore means that no usable path was written.
    const DWORD n = GetTempPathA(sizeof tempDir, tempDir);
    return n == 0 || n >= sizeof tempDir ? nullptr : tempDir;
}

// One home directory known for a user.
struct homeDirEnt {
    char *user;
    char *dir;
    time_t stored;
};
// Kept sorted by user name without regard to case, since findHome searches it by bisection. Each
// entry owns both of its strings.
homeDirEnt *homeCache = nullptr;
int homeCount = 0;
int homeRoom = 0;

int compareHomeEnt(const void *a, const void *b)
{
    return _stricmp(static_cast<const homeDirEnt *>(a)->user,
                    static_cast<const homeDirEnt *>(b)->user);
}

// The result points into the array, so it holds only until storeHome next grows or sorts it. The
// key merely borrows the caller's name; the comparison reads it and nothing frees it.
homeDirEnt *findHome(const char *user)
{
    if (homeCount == 0)
        return nullptr;
    homeDirEnt key = {const_cast<char *>(user), nullptr, 0};
    return static_cast<homeDirEnt *>(
        bsearch(&key, homeCache, homeCount, sizeof *homeCache, compareHomeEnt));
}

// Remembers dir as user's home directory, stamped now; nothing when memory runs out.
void storeHome(const char *user, const char *dir, time_t now)
{
    homeDirEnt *known = findHome(user);
    if (known != nullptr) {
        // Copied before the old string is freed, so a failed allocation leaves the entry with its
        // former directory and time stamp.
        char *copy = putstr_(dir);
        if (copy == nullptr)
            return;
        free(known->dir);
        known->dir = copy;
        known->stored = now;
        return;
    }
    if (homeCount == homeRoom) {
        // Room goes 16, 32, 64 and so on. The realloc result is held apart until it is checked,
        // because on failure the old array is still valid and still in use.
        const int room = homeRoom == 0 ? kFirstRoom : homeRoom * 2;
        auto *grown = static_cast<homeDirEnt *>(realloc(homeCache, room * sizeof *homeCache));
        if (grown == nullptr)
            return;
        homeCache = grown;
        homeRoom = room;
    }
    homeDirEnt ent = {putstr_(user), putstr_(dir), now};
    // Either copy may have failed alone; free accepts NULL, so both are released without asking
    // which.
    if (ent.user == nullptr || ent.dir == nullptr) {
        free(ent.user);
        free(ent.dir);
        return;
    }
    homeCache[homeCount++] = ent;
    // The new entry was put at the end, where bisection could miss it until the order is restored.
    qsort(homeCache, homeCount, sizeof *homeCache, compareHomeEnt);
}

void copyBounded(char *dest, size_t len, const char *src)
{
    if (dest == nullptr || len == 0)
        return;
    // strncpy writes no terminator when src fills the space, hence the explicit one. A longer src
    // is cut to len - 1 characters.
    strncpy(dest, src, len - 1);
    dest[len - 1] = '\0';
}

// Logs at LOG_ERR, or when quiet only under LC_TRACE at LOG_DEBUG.
#define LOG_QUIET(quiet, ...)                                                                      \
    do {                                                                                           \
        if (!(quiet))                                                                              \
            qz_logMsg(LOG_ERR, __VA_ARGS__);                                                       \
        else if (trace())                                                                          \
            qz_logMsg(LOG_DEBUG, __VA_ARGS__);                                                     \
    } while (0)

// A user's property from the user object "WinNT://domain/name,user" into dest; 0 or -1.
int readUserProperty(const char *fn, const char *name, int property, char *dest, size_t len,
                     bool quiet)
{
    char osName[kSplitLen];
    char domain[kSplitLen];
    if (getOSUserName_(name, osName, kSplitLen, domain, kSplitLen) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", fn, "getOSUserName_", name);
        return -1;
    }
    char path[2 * kSplitLen + 32];
    snprintf(path, sizeof path, "WinNT://%s/%s,user", domain, osName);
    void *user = nullptr;
    long status = identSeam_->open(fn, path, DIR_USER, &user);
    if (status != 0) {
        LOG_QUIET(quiet, "%s: ADsGetObject failed: 0x%x", fn, static_cast<unsigned>(status));
        return -1;
    }
    status = identSeam_->userProperty(user, property, dest, len);
    // Released before the status is examined, so the success and failure paths both give the
    // object back.
    identSeam_->release(user);
    if (status != 0) {
        if (dest != nullptr && len > 0)
            dest[0] = '\0';
        LOG_QUIET(quiet, "%s: get user(%s) home directory failed.", fn, name);
        return -1;
    }
    return 0;
}

// Empties the destination; false for a missing user.
bool startLookup(const char *fn, const char *name, char *dest, size_t len)
{
    if (dest != nullptr && len > 0)
        dest[0] = '\0';
    if (name == nullptr && trace())
        qz_logMsg(LOG_DEBUG2, "%s: failed, user=NULL", fn);
    return name != nullptr;
}

// Frees what the last getgrnam left, including the partial record of a failed call. The pointers
// are reset so that a call which stops early leaves nothing to be freed twice; on first use the
// static record is all NULL and nothing is freed.
void freeGroupRecord()
{
    free(grRecord.gr_name);
    if (grRecord.gr_mem != nullptr) {
        for (char **m = grRecord.gr_mem; *m != nullptr; m++)
            free(*m);
        free(grRecord.gr_mem);
    }
    grRecord.gr_name = nullptr;
    grRecord.gr_mem = nullptr;
    grRecord.gr_gid = 0;
}

// The member names of a group as they are enumerated; the array always ends with NULL.
struct memberList {
    char **names;
    int count;
    int room;
    bool failed;
};

// Called back for the members of a group with the memberList as ctx. Objects of a class other than
// User, such as nested groups, and unnamed ones are passed over with 0. Running out of memory sets
// failed and returns 1; the names gathered so far stay in the list, which is still terminated.
int addMember(void *ctx, const char *objClass, const char *name, const char *)
{
    auto *list = static_cast<memberList *>(ctx);
    if (objClass == nullptr || _stricmp(objClass, "User") != 0 || name == nullptr)
        return 0;
    // Grows while a spare slot remains beyond the name and its terminator: with room for 16, the
    // fifteenth member (count 14) doubles it to 32.
    if (list->count >= list->room - 2) {
        const int room = list->room * 2;
        auto **grown = static_cast<char **>(realloc(list->names, room * sizeof(char *)));
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getgrnam", "realloc");
            list->failed = true;
            return 1;
        }
        list->names = grown;
        list->room = room;
    }
    char text[kMemberMax + 1];
    copyBounded(text, sizeof text, name);
    char *copy = putstr_(text);
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getgrnam", "calloc");
        list->failed = true;
        return 1;
    }
    list->names[list->count++] = copy;
    // Slots gained through realloc are not zeroed, so the end mark is rewritten after each name.
    list->names[list->count] = nullptr;
    return 0;
}

} // namespace

extern "C" {

// Returns the shared record, or NULL when the name or its uid cannot be mapped. Fields not set
// here are zero, and pw_dir is the process's temporary directory rather than the user's home, or
// NULL if that cannot be read.
struct passwd *getpwnam(const char *name)
{
    char domain[kAccountLen];
    int uid = -1;
    if (getOSUserName_(name, pwName, kAccountLen, domain, kAccountLen) != 0 ||
        getOSUid_(name, &uid) != 0)
        return nullptr;
    memset(&pwRecord, 0, sizeof pwRecord);
    pwRecord.pw_name = pwName;
    pwRecord.pw_uid = uid;
    pwRecord.pw_dir = readTempDir();
    return &pwRecord;
}

struct passwd *getpwnamHomeDir(const char *name)
{
    struct passwd *pw = getpwnam(name);
    if (pw == nullptr)
        return nullptr;
    // An empty home directory counts as none and falls through to the temporary directory.
    if (getUserHomeDir(name, homeDir, sizeof homeDir) == 0 && homeDir[0] != '\0') {
        pw->pw_dir = homeDir;
        return pw;
    }
    const char *temp = readTempDir();
    if (temp == nullptr)
        return pw;
    char longForm[kTempMax];
    const DWORD n = GetLongPathNameA(temp, longForm, sizeof longForm);
    // If the long form cannot be had or does not fit, pw_dir keeps the unquoted temporary path
    // that getpwnam put there.
    if (n > 0 && n < sizeof longForm) {
        snprintf(quotedTemp, sizeof quotedTemp, "\"%s\"", longForm);
        pw->pw_dir = quotedTemp;
    }
    return pw;
}

// Tries the lookup twice and sets qzerrno only when both attempts fail.
struct passwd *getpwnamRetry(const char *name)
{
    struct passwd *pw = getpwnam(name);
    if (pw == nullptr)
        pw = getpwnam(name);
    if (pw == nullptr)
        qzerrno = QZE_BADUSER;
    return pw;
}

struct passwd *getpwnamHome(const char *name)
{
    struct passwd *pw = getpwnamHomeDir(name);
    if (pw == nullptr)
        qzerrno = QZE_BADUSER;
    return pw;
}

// The refusals before freeGroupRecord leave the previous result intact; from there on the old
// record is gone, even if this call then returns NULL. Names and the member array belong to the
// static record, so callers must not free them.
struct group *getgrnam(const char *name)
{
    char osName[kAccountLen];
    char domain[kAccountLen];
    if (getOSUserName_(name, osName, kAccountLen, domain, kAccountLen) != 0) {
        if (LogClassBits[0] & LC_AUTH)
            qz_logMsg(LOG_DEBUG, "%s: %s(%s) failed. %M", "getgrnam", "getOSUserName_", name);
        return nullptr;
    }
    // A domain of "." marks a local group.
    if (strcmp(domain, ".") == 0) {
        qz_logMsg(LOG_ERR, "%s: Local groups not currently supported", "getgrnam");
        return nullptr;
    }
    freeGroupRecord();
    grRecord.gr_name = putstr_(osName);
    if (grRecord.gr_name == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getgrnam", "calloc");
        return nullptr;
    }
    if (getOSUid_(name, &grRecord.gr_gid) != 0) {
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s: %s(%s) failed. %M", "getgrnam", "getOSUid_", name);
        return nullptr;
    }

    char path[2 * kAccountLen + 32];
    snprintf(path, sizeof path, "WinNT://%s/%s,group", domain, osName);
    void *group = nullptr;
    const long status = identSeam_->open("getgrnam", path, DIR_GROUP, &group);
    if (status != 0) {
        qz_logMsg(LOG_ERR, "%s: ADsGetObject failed to get group %s: 0x%X", "getgrnam", name,
                  static_cast<unsigned>(status));
        return nullptr;
    }
    // The zeroed array is already a valid empty list, so a group without users yields gr_mem[0] ==
    // NULL.
    memberList members = {static_cast<char **>(calloc(kFirstRoom, sizeof(char *))), 0, kFirstRoom,
                          false};
    if (members.names == nullptr) {
        identSeam_->release(group);
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getgrnam", "calloc");
        return nullptr;
    }
    const long walked = identSeam_->groupMembers(group, addMember, &members);
    identSeam_->release(group);
    // Handed to the record before the outcome is tested, so that after a failed or incomplete walk
    // the next getgrnam frees the names already gathered.
    grRecord.gr_mem = members.names;
    if (walked != 0) {
        qz_logMsg(LOG_ERR, "%s: ADsGetObject failed to get group %s's members: %N", "getgrnam",
                  name);
        return nullptr;
    }
    return members.failed ? nullptr : &grRecord;
}

// A second failure is returned as NULL without setting qzerrno, unlike getpwnamRetry.
struct group *getgrnamRetry(const char *name)
{
    struct group *gr = getgrnam(name);
    return gr != nullptr ? gr : getgrnam(name);
}

void printGroup(const char *name)
{
    struct group *gr = getgrnam(name);
    if (gr == nullptr) {
        fprintf(stderr, "Error getting group %s\n", name != nullptr ? name : "(null)");
        return;
    }
    printf("Name: %s\n", gr->gr_name);
    printf("GID: %d\n", gr->gr_gid);
    printf("Members:\n");
    for (int i = 0; gr->gr_mem[i] != nullptr; i++)
        printf("[%d] %s\n", i, gr->gr_mem[i]);
}

int getUserHomeDir(const char *name, char *dest, size_t len)
{
    if (!startLookup("getUserHomeDir", name, dest, len))
        return -1;
    const time_t now = identSeam_->now();
    const homeDirEnt *known = findHome(name);
    // An entry stored at 1000 is served up to and including 87400; from 87401 the directory is
    // asked again.
    if (known != nullptr && now - known->stored <= kHomeLifetime) {
        copyBounded(dest, len, known->dir);
        return 0;
    }
    // Checked after the cache, so a fresh entry is still returned when the variable is y or yes;
    // only the directory query is suppressed.
    const char *skip = getenv("SKIP_WIN_HOMEDIR");
    if (skip != nullptr && (_stricmp(skip, "y") == 0 || _stricmp(skip, "yes") == 0)) {
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s: We no longer get user(%s) home directory.", "getUserHomeDir",
                      name);
        return -1;
    }
    if (readUserProperty("getUserHomeDir", name, DIR_HOME_DIRECTORY, dest, len, true) != 0)
        return -1;
    // Stamped with the time taken before the query. If the entry cannot be stored for lack of
    // memory the call still succeeds, and the next one asks the directory again.
    storeHome(name, dest, now);
    return 0;
}

// Not cached: each call with a name goes to the directory service, and failures are logged as
// errors instead of only under tracing.
int getUserProfilePath(const char *name, char *dest, size_t len)
{
    if (!startLookup("getUserProfilePath", name, dest, len))
        return -1;
    return readUserProperty("getUserProfilePath", name, DIR_PROFILE, dest, len, false);
}

void printUserHomeDir(const char *name)
{
    char dir[kHomeMax];
    const int rc = getUserHomeDir(name, dir, sizeof dir);
    printf("Dir for %s: [%d] %s\n", name != nullptr ? name : "(null)", rc, dir);
}
}
