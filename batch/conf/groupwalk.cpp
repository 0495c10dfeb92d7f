// Group membership, administrators, the walks that find "all" through subgroups, and the
// expansion of a group into its member names. Every walk visits each group once for the whole
// call: a group reached by many routes costs one visit (a layered hierarchy would otherwise
// double the work with each level), and a cycle made by a live update ends.
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/groupmember.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/readertables.h"
#include "batch/conf/wordlist.h"

namespace
{

// The walks return this when they meet a group they are still inside. It differs from 0 (nothing
// found) and 1 (found) and passes unchanged through membersReachAll and membersImplyAll, so a
// caller that tests only for nonzero takes a cycle for a hit.
constexpr int kCycle = 255;

using Path = std::set<const void *>;

// The groups a walk is inside (a cycle) and those it has finished without an answer.
struct Walk {
    // A group enters path before its members are read and leaves it afterwards. If two groups both
    // list g3, the second meeting finds g3 in done and skips it, so only a true loop is reported
    // as a cycle.
    Path path;
    Path done;
};

bool sameName(const char *a, const char *b, int groupKind)
{
    if (groupKind == GRP_KIND_USER)
        return strcmp(a, b) == 0;
    return hostNameEqNoDomain_(a, b) != 0;
}

groupConfEnt *groupOfKind(const char *name, int groupKind)
{
    return groupKind == GRP_KIND_USER ? findUserGroup(name) : findHostGroup(name);
}

// Step 4 of the direct test: a remote name in a host group open to every remote host.
int remoteMatch(const char *name, const groupConfEnt *group, int groupKind)
{
    if (groupKind != GRP_KIND_USER && isRemoteHostWord(name) &&
        strstr(group->memberList, "allremote") != nullptr)
        return 2;
    return 0;
}

// seen holds every group visited: one that did not hold the name will not on another route.
int groupMember(const char *name, const groupConfEnt *group, int groupKind, int allMatches,
                Path &seen)
{
    if (group->memberList == nullptr || !seen.insert(group).second)
        return 0;
    int result = 0;
    // For hosts a list that is just "all" matches at once. A user name that is itself a user group
    // or an OS group is not covered by "all" and falls through to the search by words.
    if (strcmp(group->memberList, "all") == 0 && allMatches == 1 &&
        (groupKind != GRP_KIND_USER || !isUserGroupOrOsGroup(name))) {
        result = 1;
    } else if (std::vector<std::string> subs;
               (result = memberRunLookup(group, groupKind, name, &subs)) >= 0) {
        // A list being read word by word: its words are indexed, its group words known, and
        // whether it is open to every remote host (the direct test's last step) too.
        const int remote = result == 2 ? 2 : 0;
        // The 2 is put aside so that the subgroups are still searched: a hit there gives 1, and
        // the 2 comes back only when none of them holds the name.
        if (result == 2)
            result = 0;
        for (size_t i = 0; result == 0 && i < subs.size(); i++) {
            const groupConfEnt *sub = groupOfKind(subs[i].c_str(), groupKind);
            // A nonzero answer from a subgroup becomes 1, so a remote match gives 2 only for the
            // group that was asked about, and 1 when it lies in a subgroup.
            if (sub != nullptr && groupMember(name, sub, groupKind, allMatches, seen) != 0)
                result = 1;
        }
        if (result == 0)
            result = remote;
    } else {
        result = 0;
        for (const std::string &w : bconf::words(group->memberList)) {
            if (sameName(w.c_str(), name, groupKind)) {
                result = 1;
                break;
            }
            const groupConfEnt *sub = groupOfKind(w.c_str(), groupKind);
            if (sub != nullptr && groupMember(name, sub, groupKind, allMatches, seen) != 0) {
                result = 1;
                break;
            }
        }
        if (result == 0)
            result = remoteMatch(name, group, groupKind);
    }
    return result;
}

// The words of a list that name something, cut at the first "[" (administrator rights).
bool wordInList(const char *list, const char *name, bool cutRights)
{
    if (list == nullptr || name == nullptr)
        return false;
    for (std::string w : bconf::words(list)) {
        if (cutRights) {
            const size_t lb = w.find('[');
            if (lb != std::string::npos)
                w.resize(lb);
        }
        if (w == name)
            return true;
    }
    return false;
}

// Goes depth first in list order and stops at the first nonzero answer, so the order decides
// between 1 and kCycle: with "g1 all", where g1 lists itself, the second meeting of g1 returns 255
// before "all" is read; with "all g1" the answer is 1.
int reachAll(const char *list, int groupKind, Walk &walk)
{
    for (const std::string &w : bconf::words(list)) {
        if (w == "all")
            return 1;
        if (w[0] == '~')
            continue;
        const groupConfEnt *g = groupOfKind(w.c_str(), groupKind);
        if (g == nullptr || walk.done.count(g) != 0)
            continue;
        if (!walk.path.insert(g).second)
            return kCycle;
        const int r = reachAll(g->memberList, groupKind, walk);
        walk.path.erase(g);
        if (r != 0)
            return r;
        // Only a group that gave 0 gets here, so skipping a finished group cannot hide an answer.
        walk.done.insert(g);
    }
    return 0;
}

// One exclusion is enough in a nested group: members "~u1 u2" give 1 there, while the same text
// passed to membersImplyAll fails onlyExclusions because u2 has no "~".
bool wordImpliesAll(const std::string &w)
{
    return w == "*" || w[0] == '~';
}

const char *configuredMembers(const groupConfEnt *g)
{
    return g->memberText != nullptr ? g->memberText : g->memberList;
}

// A "*" or "~" in list itself is not tested here; membersImplyAll looks at its own text before it
// starts the walk, and each nested group is tested before the walk goes down into it.
int implyAllInGroups(const char *list, int groupKind, Walk &walk)
{
    for (const std::string &w : bconf::words(list)) {
        const groupConfEnt *g = groupOfKind(w.c_str(), groupKind);
        if (g == nullptr || walk.done.count(g) != 0)
            continue;
        if (!walk.path.insert(g).second)
            return kCycle;
        int r = 0;
        for (const std::string &m : bconf::words(configuredMembers(g)))
            if (wordImpliesAll(m)) {
                r = 1;
                break;
            }
        if (r == 0)
            r = implyAllInGroups(configuredMembers(g), groupKind, walk);
        walk.path.erase(g);
        if (r != 0)
            return r;
        walk.done.insert(g);
    }
    return 0;
}

// Expansion into names; false with qzberrno 55 when memory runs out (bad_alloc is thrown).
using Names = std::vector<std::string>;

struct Expansion {
    int groupKind;
    Path seen; // the groups and partitions already expanded
    // Once this is set, expandMembers unwinds without reading further words.
    bool all = false;
};

// Sets at most one of group and part; both null means an ordinary name. For hosts the group is
// looked up first, so a host group hides a partition of the same name. The returned text belongs
// to the table entry and must not be freed.
const char *memberTextOf(const char *name, Expansion &ex, const groupConfEnt **group,
                         const hostPartEntry **part)
{
    *group = nullptr;
    *part = nullptr;
    if (ex.groupKind == GRP_KIND_USER) {
        *group = findUserGroup(name);
    } else if ((*group = findHostGroup(name)) != nullptr) {
        qz_logMsg(LOG_DEBUG3, "expandGrp: word <%s> is a GROUP", name);
    } else if ((*part = findHostPartition(name)) != nullptr) {
        qz_logMsg(LOG_DEBUG3, "expandGrp: word <%s> is a PARTITION", name);
    }
    if (*part != nullptr)
        return (*part)->hostList;
    if (*group == nullptr)
        return nullptr;
    // A pattern group whose list is still empty goes to the hook, which takes a writable group.
    // memberList must therefore be read after the call, not saved before it.
    auto *g = const_cast<groupConfEnt *>(*group);
    if (g->memberList != nullptr && g->memberList[0] == '\0' && (g->groupFlags & GRP_HAS_PATTERN) &&
        regExpGroupHook != nullptr)
        regExpGroupHook(g, 0);
    return g->memberList;
}

void expandMembers(const char *text, Expansion &ex, Names &out)
{
    if (strcmp(text, "all") == 0) {
        ex.all = true;
        return;
    }
    for (const std::string &w : bconf::words(text)) {
        const groupConfEnt *g;
        const hostPartEntry *p;
        const char *sub = memberTextOf(w.c_str(), ex, &g, &p);
        if (g == nullptr && p == nullptr) {
            // Ordinary names are kept as often as they occur; only groups and partitions are
            // limited to one visit. With members "h1 g1" and g1 holding "h1 h2" the result is h1,
            // h1, h2.
            out.push_back(w);
            continue;
        }
        const void *key = g != nullptr ? static_cast<const void *>(g) : p;
        // A group met again, inside itself or by another route, adds nothing more.
        if (sub == nullptr || !ex.seen.insert(key).second)
            continue;
        expandMembers(sub, ex, out);
        if (ex.all)
            return;
    }
}

// Needs at least one name: calloc of zero entries may return NULL, which would be taken for lack
// of memory. count is written only on success, and the caller frees the array with
// releaseTextArray.
char **toHeapArray(const Names &names, int *count)
{
    auto **array = static_cast<char **>(calloc(names.size(), sizeof(char *)));
    if (array == nullptr) {
        bconf::noMemory("expandGrp", "malloc", names.size() * sizeof(char *));
        return nullptr;
    }
    for (size_t i = 0; i < names.size(); i++) {
        array[i] = bconf::heapCopy(names[i]);
        if (array[i] == nullptr) {
            releaseTextArray(array, static_cast<int>(i));
            bconf::noMemory("expandGrp", "malloc", names[i].size() + 1);
            return nullptr;
        }
    }
    *count = static_cast<int>(names.size());
    return array;
}

} // namespace

extern "C" {

// Looks only at the group's own words, not into subgroups. Returns 1 for a match, 2 for a remote
// name met by "allremote", and 0 otherwise, also when memory runs out. Unlike groupMember, it lets
// "all" cover a user name that is itself a group.
int isDirectMember(const char *name, const groupConfEnt *group, int groupKind, int allMatches)
{
    if (name == nullptr || group == nullptr || group->memberList == nullptr || name[0] == '~')
        return 0;
    if (strcmp(group->memberList, "all") == 0 && allMatches == 1)
        return 1;
    try {
        for (const std::string &w : bconf::words(group->memberList))
            if (sameName(w.c_str(), name, groupKind))
                return 1;
        return remoteMatch(name, group, groupKind);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int isGroupMember(const char *name, const groupConfEnt *group, int groupKind, int allMatches)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '~' || group == nullptr)
        return 0;
    try {
        Path seen;
        return groupMember(name, group, groupKind, allMatches, seen);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int adminListHasName(const char *name, const groupConfEnt *group)
{
    try {
        return group != nullptr && wordInList(group->adminList, name, true) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int memberListHasWord(const char *name, const groupConfEnt *group)
{
    return group != nullptr && bconf::hasWord(group->memberList, name) ? 1 : 0;
}

int adminListHasWord(const char *name, const groupConfEnt *group)
{
    return group != nullptr && bconf::hasWord(group->adminList, name) ? 1 : 0;
}

int memberInAnyGroup(const char *name, groupConfEnt **table, int count)
{
    for (int i = 0; table != nullptr && i < count && table[i] != nullptr; i++)
        if (memberListHasWord(name, table[i]))
            return 1;
    return 0;
}

int adminInAnyGroup(const char *name, groupConfEnt **table, int count)
{
    for (int i = 0; table != nullptr && i < count && table[i] != nullptr; i++)
        if (adminListHasWord(name, table[i]))
            return 1;
    return 0;
}

// A groupName that is neither a group nor a partition expands to itself, so the call then simply
// compares two host names.
int isHostInGroup(const char *host, const char *groupName)
{
    if (host == nullptr || groupName == nullptr)
        return 0;
    // expandGrp leaves the count alone on some of its NULL returns, so it must start at 0.
    int count = 0;
    char **names = expandGrp(groupName, &count, GRP_KIND_HOST);
    int found = 0;
    for (int i = 0; names != nullptr && i < count && !found; i++)
        found = ns_isSameHost_(names[i], host) ? 1 : 0;
    releaseTextArray(names, count);
    return found;
}

int isHostNegated(const char *list, const char *host)
{
    if (list == nullptr || host == nullptr)
        return 0;
    try {
        for (const std::string &w : bconf::words(list)) {
            if (w[0] != '~' || isRegExpName(w.c_str()))
                continue;
            const char *bare = w.c_str() + 1;
            bool negated;
            // The exact comparison comes first because it is cheap; a group or partition is
            // expanded only when the texts differ.
            if (strcmp(bare, host) == 0)
                negated = true;
            else if (findHostGroup(bare) != nullptr || findHostPartition(bare) != nullptr)
                negated = isHostInGroup(host, bare) != 0;
            else
                negated = ns_isSameHost_(bare, host) != 0;
            if (negated)
                return 1;
        }
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

int membersReachAll(const char *memberList, int groupKind)
{
    try {
        Walk walk;
        return reachAll(memberList, groupKind, walk);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int membersImplyAll(const char *memberText, int groupKind)
{
    if (hasStarWord(memberText) || onlyExclusions(memberText))
        return 1;
    try {
        Walk walk;
        return implyAllInGroups(memberText, groupKind, walk);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int onlyExclusions(const char *text)
{
    const std::vector<std::string> w = bconf::words(text);
    // Without this test an empty text would pass the loop below and count as made of exclusions
    // only.
    if (w.empty())
        return 0;
    for (const std::string &s : w)
        if (s[0] != '~')
            return 0;
    return 1;
}

// A name that is no group comes back as the one entry of the array. NULL stands for an empty
// result as well as for a failure, and countOut is set to 0 only when the expansion ran and found
// no names, so give it a value before the call.
char **expandGrp(const char *name, int *countOut, int groupKind)
{
    if (name == nullptr || countOut == nullptr)
        return nullptr;
    try {
        Expansion ex{groupKind, {}};
        const groupConfEnt *g;
        const hostPartEntry *p;
        const char *text = memberTextOf(name, ex, &g, &p);
        Names names;
        if (g == nullptr && p == nullptr) {
            names.emplace_back(name);
        } else {
            if (text == nullptr || (p != nullptr && text[0] == '\0'))
                return nullptr;
            // The starting group is marked too, so a member that leads back to it adds nothing.
            ex.seen.insert(g != nullptr ? static_cast<const void *>(g) : p);
            expandMembers(text, ex, names);
            // With "h1 g1" and g1 being "all", h1 is dropped and the result is the single entry
            // "all".
            if (ex.all)
                names.assign(1, "all");
        }
        if (names.empty()) {
            *countOut = 0;
            return nullptr;
        }
        return toHeapArray(names, countOut);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("expandGrp", "malloc");
        return nullptr;
    }
}

} // extern "C"
