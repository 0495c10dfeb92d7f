// A directory service, logon, file security and clock of the tests' own, put in place of the
// system's through the identity seam, and an id mapping that needs no account database.
#ifndef QZ_TESTS_WINPORT_FAKESEAM_H
#define QZ_TESTS_WINPORT_FAKESEAM_H

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/runtime/logsink_fixture.h"
#include "base/winport/identseam.h"
#include "base/winport/usermap.h"

// Lets account and identity code run against data a test sets up in memory. A test based on
// FakeSeamTest fills dir with objects, members and properties, may set failOp or logonError to
// make a step fail, and afterwards reads the recorded calls, logons and live count. The functions
// in FakeDirectory::table are static and reach that data through FakeDirectory::current, so the
// pointer must be set while the table is in use. FakeIds answers uid lookups from its own table.
// The helpers at the top describe the real computer and caller.
inline std::string computerName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD len = sizeof name;
    GetComputerNameA(name, &len);
    return name;
}

inline std::string userName()
{
    char name[256];
    DWORD len = sizeof name;
    GetUserNameA(name, &len);
    return name;
}

// The calling user's security identifier as text, and its last sub-authority (its user id).
inline std::string callerSid()
{
    HANDLE token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buf[256];
    DWORD len;
    GetTokenInformation(token, TokenUser, buf, sizeof buf, &len);
    CloseHandle(token);
    char *text = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buf)->User.Sid, &text);
    // Copied because the text belongs to the system's local heap and is freed before returning.
    std::string out = text;
    LocalFree(text);
    return out;
}

// For a text ending in "-21-1-2-3-1001" the result is 1001.
inline int callerRid()
{
    const std::string sid = callerSid();
    return std::stoi(sid.substr(sid.rfind('-') + 1));
}

struct FakeDirectory {
    struct Object {
        std::string cls;
        std::string name;
        std::string path;
        std::map<int, std::string> props;
        std::vector<std::string> members; // paths
    };
    struct Logon {
        std::string user;
        std::string domain;
        int interactive;
    };

    std::map<std::string, Object> objects; // by lower-cased path
    // A deque keeps pointers to its elements valid as more are appended, which the handles given
    // out by createUser rely on.
    std::deque<Object> created;            // user objects not committed yet
    std::vector<std::string> opened;
    std::vector<std::string> calls; // account operations in order
    std::vector<Logon> logons;
    int releases = 0;
    int live = 0;            // objects opened or created and not released
    unsigned logonError = 0; // 0: logons succeed
    long failStatus = 0;     // given by the operation named in failOp
    std::string failOp;
    time_t clock = 1000000;
    // Must be self-relative, since fileSecurity copies it as one block, and must come from malloc,
    // since TearDown passes it to free.
    void *security = nullptr; // heap descriptor handed out by fileSecurity, or NULL: system's
    // Runs before security is looked at, so the hook can still change the file or the descriptor
    // for this very call.
    void (*onFileSecurity)(void *fileHandle) = nullptr;

    static FakeDirectory *current;

    static std::string key(const std::string &path)
    {
        std::string k = path;
        std::transform(k.begin(), k.end(), k.begin(), ::tolower);
        return k;
    }
    // Adding a path again, in whatever case, overwrites class, name and path but keeps props and
    // members. The reference stays valid while other objects are added.
    Object &add(const std::string &path, const std::string &cls, const std::string &name)
    {
        Object &o = objects[key(path)];
        o.cls = cls;
        o.name = name;
        o.path = path;
        return o;
    }
    // Add the group first: operator[] would otherwise create an entry without class, name or path.
    void addMember(const std::string &group, const std::string &member)
    {
        objects[key(group)].members.push_back(member);
    }
    Object *find(const std::string &path)
    {
        auto it = objects.find(key(path));
        return it == objects.end() ? nullptr : &it->second;
    }
    // One operation can fail at a time. With failOp "password" and failStatus 5, setPassword
    // returns 5 while createUser still returns 0.
    long failing(const char *op) const { return failOp == op ? failStatus : 0; }

    static constexpr long kNoObject = static_cast<long>(0x80005000); // bad path name

    // The handle is a pointer into objects, so opening a path twice gives the same pointer but
    // raises live by two. The path is recorded even if the lookup fails.
    static long open(const char *, const char *path, int, void **object)
    {
        current->opened.push_back(path);
        Object *o = current->find(path);
        if (o == nullptr)
            return kNoObject;
        *object = o;
        current->live++;
        return 0;
    }
    // Frees nothing, as the objects belong to the maps; live returns to 0 once each open and
    // create has its release.
    static void release(void *)
    {
        current->releases++;
        current->live--;
    }
    static long userProperty(void *user, int property, char *buf, size_t size)
    {
        auto *o = static_cast<Object *>(user);
        auto it = o->props.find(property);
        if (it == o->props.end())
            return static_cast<long>(0x8000500D);
        snprintf(buf, size, "%s", it->second.c_str());
        return 0;
    }
    static long groupMembers(void *group, dirVisitFn visit, void *ctx)
    {
        if (long st = current->failing("members"))
            return st;
        for (const std::string &m : static_cast<Object *>(group)->members) {
            // A member path without an object is skipped. A nonzero result from visit ends the
            // walk early, which still counts as success.
            Object *o = current->find(m);
            if (o != nullptr && visit(ctx, o->cls.c_str(), o->name.c_str(), o->path.c_str()))
                break;
        }
        return 0;
    }
    // Compares paths without regard to case and looks at direct members only; unlike groupMembers,
    // it needs no object for the member.
    static long groupIsMember(void *group, const char *memberPath, int *isMember)
    {
        *isMember = 0;
        for (const std::string &m : static_cast<Object *>(group)->members)
            if (key(m) == key(memberPath))
                *isMember = 1;
        return 0;
    }
    static long computerParent(void *computer, char *buf, size_t size)
    {
        auto *o = static_cast<Object *>(computer);
        // Property 0 holds the parent's path; if it was not set, buf becomes an empty string. The
        // buffer is filled even when a failure is returned.
        snprintf(buf, size, "%s", o->props[0].c_str());
        return current->failing("parent");
    }
    static long createUser(void *container, const char *user, void **newUser)
    {
        current->calls.push_back(std::string("create ") + user);
        // The attempt is already recorded, but newUser and live stay untouched on failure.
        if (long st = current->failing("create"))
            return st;
        auto *host = static_cast<Object *>(container);
        current->created.push_back({"User", user, host->path + "/" + user, {}, {}});
        *newUser = &current->created.back();
        current->live++;
        return 0;
    }
    static long setPassword(void *, const char *password)
    {
        current->calls.push_back(std::string("password ") + password);
        return current->failing("password");
    }
    // From here on open can find the user: host path "X" and user "bob" were joined to "X/bob" by
    // createUser.
    static long commit(void *user)
    {
        auto *o = static_cast<Object *>(user);
        current->calls.push_back("commit " + o->name);
        current->add(o->path, "User", o->name);
        return 0;
    }
    static long deleteUser(void *container, const char *user)
    {
        current->calls.push_back(std::string("delete ") + user);
        auto *host = static_cast<Object *>(container);
        // Erasing invalidates handles that open gave out for this user.
        return current->objects.erase(key(host->path + "/" + user)) == 1 ? 0 : kNoObject;
    }
    static long changePassword(void *user, const char *oldPassword, const char *newPassword)
    {
        current->calls.push_back("change " + static_cast<Object *>(user)->name + " " + oldPassword +
                                 " " + newPassword);
        return current->failing("change");
    }
    static long computers(void *container, dirVisitFn visit, void *ctx, const char **step)
    {
        // Only a filter failure sets step; a "members" failure comes back from groupMembers with
        // step unchanged.
        if (long st = current->failing("filter")) {
            *step = "put_Filter";
            return st;
        }
        return groupMembers(container, visit, ctx);
    }
    static int logon(const char *user, const char *domain, const char *, int interactive,
                     unsigned *error)
    {
        current->logons.push_back({user, domain, interactive});
        *error = current->logonError;
        return current->logonError == 0;
    }
    static void *fileSecurity(void *fileHandle)
    {
        if (current->onFileSecurity != nullptr)
            current->onFileSecurity(fileHandle);
        if (current->security == nullptr)
            return identSeamSystem_.fileSecurity(fileHandle);
        const DWORD len = GetSecurityDescriptorLength(current->security);
        // A fresh copy for each call leaves security itself intact for the next one.
        void *copy = malloc(len);
        memcpy(copy, current->security, len);
        return copy;
    }
    static time_t now() { return current->clock; }

    static const identSeam table;
};

inline FakeDirectory *FakeDirectory::current = nullptr;
// The entries are positional and must follow the member order of identSeam. setPassword and
// deleteUser share a signature, so swapping them would still compile.
inline const identSeam FakeDirectory::table = {
    open,           release,    userProperty, groupMembers, groupIsMember,
    computerParent, createUser, setPassword,  commit,       deleteUser,
    changePassword, computers,  logon,        fileSecurity, now,
};

// A mapping that knows a few accounts by uid, so that account code runs without a domain.
struct FakeIds {
    // Shared by all tests in the program; install resets the call counter but leaves these entries
    // in place.
    static std::map<std::string, int> &uids()
    {
        static std::map<std::string, int> table;
        return table;
    }
    static int &uidCalls()
    {
        static int n = 0;
        return n;
    }
    static int getOSUid(const char *name, int *uid)
    {
        uidCalls()++;
        *uid = -1;
        auto it = uids().find(name);
        if (it == uids().end())
            return 29;
        *uid = it->second;
        return 0;
    }
    static void install()
    {
        idLib = {};
        idLib.initTried = 1;
        installIdDefaults_(&idLib);
        // Set after the defaults so that they cannot replace it.
        idLib.getOSUid = getOSUid;
        uidCalls() = 0;
    }
};

// Puts the fake directory and the fake mapping in place, and the logger's capture.
class FakeSeamTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        FakeDirectory::current = &dir;
        identSeam_ = &FakeDirectory::table;
        // Must be saved before install overwrites idLib.
        savedIdLib = idLib;
        FakeIds::install();
    }
    void TearDown() override
    {
        // The system's table goes back before current is cleared, so no fake function is reachable
        // with a null pointer.
        identSeam_ = &identSeamSystem_;
        FakeDirectory::current = nullptr;
        free(dir.security);
        idLib = savedIdLib;
        LogSinkTest::TearDown();
    }

    FakeDirectory dir;
    idLibState savedIdLib = {};
};

#endif
