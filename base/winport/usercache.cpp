// The user cache on Windows: account look-ups by cluster user name remembered for a day when
// the user was found and for a minute when not, so that repeated look-ups stay local.
#include <cstdlib>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/winport/identseam.h"
#include "base/winport/usermap.h"

namespace
{

// Keeps one hash table of account look-ups keyed by user name, set up on the first call.
// getpwqzmuserEnh answers from an entry that is young enough, and otherwise asks the system and
// passes the result to updateUserCacheEntry, which stores a copy or notes that the user is
// unknown. A null pw in an entry is what marks an unknown user, and it selects the shorter
// lifetime.
constexpr int kCacheBuckets = 10000;
constexpr time_t kFoundLifetime = 86400;
constexpr time_t kUnknownLifetime = 60;

HashTable userCache;
bool cacheReady = false;

} // namespace

extern "C" {

int updateUserCacheEntry(userCacheEntry *entry, const struct passwd *record)
{
    if (entry == nullptr)
        return QZE_BAD_ARGS;
    // An unknown user gives up the old copy, so a pointer handed out earlier for this entry is no
    // longer valid.
    if (record == nullptr) {
        if (entry->pw != nullptr)
            free(entry->pw->pw_name);
        free(entry->pw);
        entry->pw = nullptr;
    } else {
        if (entry->pw == nullptr) {
            entry->pw = static_cast<struct passwd *>(calloc(1, sizeof(struct passwd)));
            if (entry->pw == nullptr) {
                qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "updateUserCacheEntry", "calloc");
                return QZE_BAD_ENV_MEM;
            }
        }
        // The new name is copied before the old one is freed: if memory runs out the old name
        // stays, and record may even be the entry's own copy.
        char *name = putstr_(record->pw_name);
        if (name == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "updateUserCacheEntry", "calloc");
            return QZE_BAD_ENV_MEM;
        }
        free(entry->pw->pw_name);
        entry->pw->pw_name = name;
        entry->pw->pw_uid = record->pw_uid;
        entry->pw->pw_gid = record->pw_gid;
    }
    // Reached only after a complete update, so a failed one does not make old data look fresh.
    entry->updated = identSeam_->now();
    return 0;
}

// On a cache hit the result is the cache's own record, with just name, uid and gid filled in;
// after a look-up it is the system's record. The caller must not free either.
struct passwd *getpwqzmuserEnh(const char *name)
{
    if (name == nullptr) {
        qzerrno = QZE_BADUSER;
        return nullptr;
    }
    if (!cacheReady) {
        h_initTab(&userCache, kCacheBuckets);
        cacheReady = true;
        if (LogClassBits[0] & LC_TRACE)
            qz_logMsg(LOG_DEBUG3, "%s: initFlag, h_initTab", "getpwqzmuserEnh");
    }
    int isNew = 0;
    // Finds the entry or adds an empty one; a new entry has no data yet and falls through to the
    // look-up.
    HashEntry *ent = h_addEnt_(&userCache, name, &isNew);
    if (ent != nullptr && ent->data != nullptr) {
        auto *cached = static_cast<userCacheEntry *>(ent->data);
        const time_t age = identSeam_->now() - cached->updated;
        // A found user aged 86399 seconds is still served, and at 86400 it is looked up again; an
        // unknown one is asked for again at 60.
        if (cached->pw != nullptr && age < kFoundLifetime)
            return cached->pw;
        if (cached->pw == nullptr && age < kUnknownLifetime)
            return nullptr;
    }

    struct passwd *pw = getpwnam(name);
    // An empty answer is tried once more before the user is taken as unknown and remembered so.
    if (pw == nullptr)
        pw = getpwnam(name);
    if (pw == nullptr)
        qzerrno = QZE_BADUSER;

    // Without an entry nothing can be remembered, but the caller still gets the answer.
    if (ent == nullptr) {
        qz_logMsg(LOG_ERR, "%s: h_addEnt_() failed", "getpwqzmuserEnh");
        return pw;
    }
    if (isNew) {
        ent->data = calloc(1, sizeof(userCacheEntry));
        if (ent->data == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getpwqzmuserEnh", "calloc");
            qzerrno = QZE_BAD_ENV_MEM;
            return pw;
        }
    }
    if (ent->data != nullptr)
        updateUserCacheEntry(static_cast<userCacheEntry *>(ent->data), pw);
    return pw;
}
}
