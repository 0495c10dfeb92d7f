// Queue, group and user queries: the batch system's queue names, host groups, user groups and
// users for the portal.
#include "bridge/queuequeries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "batch/api/infoquery.h"
#include "batch/api/qzberr.h"
#include "bridge/classcache.h"
#include "bridge/clusterqueries.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/libcall.h"
#include "bridge/wsconv.h"
#include "bridge/wslist.h"
#include "bridge/nativeguard.h"

namespace
{

// Passed unchanged by the three group queries below, so a change here affects host groups, user
// groups and the filtering of users alike.
constexpr int kGroupOptions = 24;
// The library error number that getHostGroupList answers with a plain null, without a log line or
// an exception.
constexpr int kNoHostGroup = 147;
// The library error number for which getUserGroupList_1 prints no failure line.
constexpr int kNoUserGroup = 148;
// Longest log line without its terminator; snprintf cuts whatever goes beyond it.
constexpr size_t kLogLineMax = 1023;

// Both texts are converted before the one check, which must come ahead of NewObject because that
// may not be called with an error pending. Null means that an error is pending.
jobject newHostGroup(JNIEnv *env, const groupInfoEnt &g)
{
    LocalRef name(env, newStringChecked(env, g.groupName));
    LocalRef members(env, newStringChecked(env, g.memberList));
    if (env->ExceptionCheck())
        return nullptr;
    return env->NewObject(classCache.hostGroup.cls, classCache.hostGroup.init, name.get(),
                          members.get());
}

} // namespace

extern "C" {

// Returns the queue names in the order of the library's records. A failed query throws
// QZMException with the library's error text; a failed conversion returns null and leaves its own
// Java error pending.
JNIEXPORT jobjectArray JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getQueueList(JNIEnv *env, jobject self)
{
    return guarded(env, [&]() -> jobjectArray {
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        int count = 0;
        queueInfoEnt *queues = qzb_queueinfo(nullptr, &count, nullptr, nullptr, 0);
        if (queues == nullptr) {
            // Read into a local before call.leave(), because the text is still needed for the
            // exception thrown after it.
            const LibraryError error = call.batchError();
            fprintf(stderr, "ERROR: JNI QZMService: Failed to get queue name: %s.\n",
                    error.text.c_str());
            call.leave();
            throwQZMException(env, error.text.c_str());
            return nullptr;
        }
        jobjectArray names = env->NewObjectArray(count, classCache.string.cls, nullptr);
        // When the array cannot be made, the loop is skipped and the null is returned with the
        // JVM's error pending.
        for (int i = 0; names != nullptr && i < count; i++) {
            LocalRef name(env, newStringChecked(env, queues[i].queueName));
            // SetObjectArrayElement must not run with an error pending, so the first failed name
            // gives up the whole array.
            if (env->ExceptionCheck())
                return nullptr;
            env->SetObjectArrayElement(names, i, name.get());
        }
        return names;
    });
}

// Asks the library without a group name and filters the reply here by exact, case-sensitive
// comparison; a null groupName selects every record. A name that matches nothing gives an empty
// array, while the kNoHostGroup error gives null.
JNIEXPORT jobjectArray JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostGroupList(
    JNIEnv *env, jobject self, jstring groupName)
{
    return guarded(env, [&]() -> jobjectArray {
        // A name that cannot be copied would list every group.
        const JavaText wanted(env, groupName);
        // Checked before the library is entered, so a refused name costs no query.
        if (refuseLostTexts(env, {&wanted}))
            return nullptr;
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        int count = 0;
        groupInfoEnt *groups = qzb_hostgrpinfo(nullptr, &count, kGroupOptions);
        if (groups == nullptr) {
            const LibraryError error = call.batchError();
            call.leave();
            if (error.number != kNoHostGroup) {
                // The standard error stream and the object's logger get this line, cut if need be,
                // while the exception carries the full error text.
                char line[kLogLineMax + 1];
                snprintf(line, sizeof line,
                         "ERROR: JNI QZMService: Failed to get host group: %s.\n",
                         error.text.c_str());
                fputs(line, stderr);
                // Logged before the exception is thrown, since the logger is reached through Java
                // and should not be called with an error pending.
                log_message(env, self, line, 0);
                throwQZMException(env, error.text.c_str());
            }
            return nullptr;
        }
        // A record without a name matches only when no name was asked for; the null test keeps
        // strcmp away from it.
        const auto selected = [&](const groupInfoEnt &g) {
            return wanted.get() == nullptr ||
                   (g.groupName != nullptr && strcmp(g.groupName, wanted.get()) == 0);
        };
        // A Java array has a fixed length, so one pass counts and a second fills. For records a,
        // b, a and the wanted name a, matches is 2 and k puts records 0 and 2 into slots 0 and 1.
        int matches = 0;
        for (int i = 0; i < count; i++)
            if (selected(groups[i]))
                matches++;
        jobjectArray array = env->NewObjectArray(matches, classCache.hostGroup.cls, nullptr);
        for (int i = 0, k = 0; array != nullptr && i < count && k < matches; i++) {
            if (!selected(groups[i]))
                continue;
            LocalRef group(env, newHostGroup(env, groups[i]));
            if (env->ExceptionCheck())
                return nullptr;
            env->SetObjectArrayElement(array, k++, group.get());
        }
        return array;
    });
}

// Uses nativeGuard with its own failure answer instead of guarded, so neither a failed query nor a
// C++ exception becomes a QZMException. A failed query is at most reported on the standard error
// stream, and the fill loop is skipped.
JNIEXPORT jobjectArray JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getUserGroupList_1(JNIEnv *env, jobject self)
{
    return nativeGuard(
        [&]() -> jobjectArray {
            LibraryCall call(env, self);
            if (!call.entered())
                return nullptr;
            int count = 0;
            groupInfoEnt *groups = qzb_usergrpinfo(nullptr, &count, kGroupOptions);
            if (groups == nullptr && qzberrno != kNoUserGroup)
                fprintf(stderr, "ERROR: JNI QZMService: Failed to get user group from QZM: %s.\n",
                        qzb_sysmsg());
            // NewObjectArray needs a length of 0 or more.
            if (count < 0)
                count = 0;
            jobjectArray array = env->NewObjectArray(count, classCache.userGroup.cls, nullptr);
            for (int i = 0; groups != nullptr && array != nullptr && i < count; i++) {
                LocalRef name(env, newStringChecked(env, groups[i].groupName));
                LocalRef members(env, newStringChecked(env, groups[i].memberList));
                LocalRef third(env, newStringChecked(env, groups[i].administrators));
                if (env->ExceptionCheck())
                    return nullptr;
                LocalRef group(env,
                               env->NewObject(classCache.userGroup.cls, classCache.userGroup.init,
                                              name.get(), members.get(), third.get()));
                // NewObject runs a Java constructor, which can throw, so it needs a check of its
                // own before the element is stored.
                if (env->ExceptionCheck())
                    return nullptr;
                env->SetObjectArrayElement(array, i, group.get());
            }
            return array;
        },
        [env] {
            // Failures answer an empty list here.
            env->ExceptionClear();
            fprintf(stderr, "ERROR: JNI QZMService: Failed to get user group from QZM: %s.\n",
                    TEXT_NO_MEMORY);
            // Allowed only because the pending error was cleared above.
            return env->NewObjectArray(0, classCache.userGroup.cls, nullptr);
        });
}

JNIEXPORT jobjectArray JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getOSUserGroupList_1(JNIEnv *env, jobject self)
{
    return nativeGuard(
        [&]() -> jobjectArray {
            (void)env;
            (void)self;
            return nullptr;
        },
        [] { return jobjectArray(nullptr); });
}

// Lists the user records' names except those that are also user group names: users ann, bob and
// staff with a group staff give ann and bob. When the group query fails, nothing is filtered out.
JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getQZMUsers(JNIEnv *env, jobject self)
{
    return nativeGuard(
        [&]() -> jobject {
            // Made before the library is entered, so a list that cannot be made costs no query,
            // and a failed user query has an empty list to return.
            JavaList list(env);
            if (!list.ok())
                return nullptr;
            LibraryCall call(env, self);
            if (!call.entered())
                return nullptr;
            int numUsers = 0;
            userInfoEnt *users = qzb_userinfo(nullptr, &numUsers);
            if (users == nullptr) {
                fprintf(stderr, "ERROR: JNI QZMService: Failed to get users from QZM: %s.\n",
                        qzb_sysmsg());
                return list.release();
            }
            // The user records outlive the group query: they come from another reply.
            int numGroups = 0;
            groupInfoEnt *groups = qzb_usergrpinfo(nullptr, &numGroups, kGroupOptions);
            // Holds copies of the names, so each user takes one hash look-up instead of a pass
            // over all the groups.
            std::unordered_set<std::string> groupNames;
            for (int i = 0; groups != nullptr && i < numGroups; i++)
                if (groups[i].groupName != nullptr)
                    groupNames.insert(groups[i].groupName);
            for (int i = 0; i < numUsers; i++) {
                const char *name = users[i].userName;
                // The null test comes first because count would build a std::string from the
                // pointer, which must not be null.
                if (name != nullptr && groupNames.count(name) != 0)
                    continue;
                LocalRef text(env, newStringChecked(env, name));
                // One failed text or add gives up the whole list, so the portal does not get a
                // shortened one as if it were complete.
                if (env->ExceptionCheck() || !list.add(text.get()))
                    return nullptr;
            }
            return list.release();
        },
        [env] {
            // Failures answer an empty list here.
            env->ExceptionClear();
            fprintf(stderr, "ERROR: JNI QZMService: Failed to get users from QZM: %s.\n",
                    TEXT_NO_MEMORY);
            // A new list is needed, since the body's own was destroyed when the exception left it.
            JavaList list(env);
            return list.release();
        });
}

} // extern "C"
