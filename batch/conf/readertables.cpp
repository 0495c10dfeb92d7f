// The reader tables: their storage, look-ups by name, group, user and user-map entries, and
// the addition of groups and users.
#include "batch/conf/readertables.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

extern "C" {

// The tables hold pointers to heap entries. The two group tables and the user-map table are fixed
// arrays, while the host, host-partition, queue and user tables are pointers with a count and a
// capacity. A grown table can change its address, so the look-up indexes below remember which
// address they were built from.
groupConfEnt *userGroupTable[MAX_GROUPS];
int numUserGroups = 0;
// While this is NULL, user groups are found by scanning the table; once it is set, addGroup enters
// each new user group in it.
HashTable *userGroupIndex = nullptr;
groupConfEnt *hostGroupTable[MAX_GROUPS];
int numHostGroups = 0;
hostConfEnt **hostTable = nullptr;
int numHosts = 0;
int hostCapacity = 0;
hostPartEntry **hostPartTable = nullptr;
int numHostParts = 0;
int hostPartCapacity = 0;
queueInfoEnt **queueTable = nullptr;
int numQueues = 0;
int queueCapacity = 0;
userInfoEnt **userTable = nullptr;
int numUsers = 0;
int userCapacity = 0;
userMapEntry *userMapTable[MAX_USER_MAPS];
int numUserMaps = 0;
ClusterConf clusterConfCopy;
readerClusterList clusterList;
int skipUserDupCheck = 0;
int condenseSeen = 0;
userConf userConfResult;

} // extern "C"

namespace
{

// Default per-processor job limit of a new user. It is 2 to the power 31, which a float holds
// exactly, whereas INT_MAX would be rounded to this same value.
constexpr float kNoLimitF = 2147483648.0f;
// The qzberrno value set when a group does not fit in its table or a user is defined twice.
constexpr int kConfError = 98;

// The first match in table order wins; empty slots and groups without a name are passed over.
groupConfEnt *scanGroups(groupConfEnt **table, int count, const char *name)
{
    for (int i = 0; i < count; i++)
        if (table[i] != nullptr && table[i]->groupName != nullptr &&
            strcmp(table[i]->groupName, name) == 0)
            return table[i];
    return nullptr;
}

// Host groups by name while a section of them is read: addGroup and unindexGroup keep it, so a
// look-up costs no walk through every group read so far. A name given twice keeps its groups in
// the order they were added (the first is the one found), as the table does.
using HostGroupNames = std::unordered_map<std::string, std::vector<groupConfEnt *>>;
// NULL means no index is kept. Look-ups then scan hostGroupTable, so the pointer can be dropped at
// any moment without changing which tables hold the data.
HostGroupNames *hostGroupNames = nullptr;

void indexHostGroup(groupConfEnt *entry)
{
    // Does nothing while no index is kept, so addGroup can call it for each host group without
    // checking first.
    if (hostGroupNames == nullptr || entry == nullptr || entry->groupName == nullptr)
        return;
    // The insertion can fail halfway, leaving a name with no group or a group missing. An
    // incomplete index would give false misses, so the whole index is dropped.
    try {
        (*hostGroupNames)[entry->groupName].push_back(entry);
    } catch (const std::bad_alloc &) {
        // Without the index every look-up scans the table again, and finds the same.
        dropHostGroupIndex();
    }
}

// The caller must have checked that the index exists. The front of the list is the group added
// earliest under that name.
groupConfEnt *findIndexedHostGroup(const char *name)
{
    const auto it = hostGroupNames->find(name);
    return it == hostGroupNames->end() || it->second.empty() ? nullptr : it->second.front();
}

// Host-table entries by a hash of their first name label in lower case (names equal without
// their domains share it), in open addressing: a look-up compares only the few entries whose
// label hashes alike, and indexing a host allocates nothing. Probing is linear and nothing is
// removed, so entries of one label are met in the order they were added. Entries appended
// since the last look-up are indexed on the next one; a replaced or shrunk table is re-indexed.
struct HostSlot {
    // The full hash is kept so that a probe can reject most foreign entries without reading the
    // host entry or comparing names.
    uint32_t hash;
    int place; // position in hostTable plus one; 0 for an empty slot
};

struct HostIndex {
    std::vector<HostSlot> slots; // a power of two in size, at most three quarters full
    // The address of the table the slots describe; a different hostTable makes refreshHostIndex
    // start over.
    hostConfEnt **table = nullptr;
    // How many leading table positions have been gone through, including those skipped for having
    // no entry or no name.
    int count = 0;
};

// Created on first use and never deleted, so no destructor at program exit can take it away from a
// late look-up.
HostIndex &hostIndex()
{
    static HostIndex *index = new HostIndex;
    return *index;
}

uint32_t labelHash(const char *name)
{
    // Hashing stops at the first dot and ignores case, so "NodeA.x" and "nodea" give the same
    // value. The cast to unsigned char is needed because tolower is undefined for negative values
    // other than EOF.
    uint32_t h = 2166136261U;
    for (const char *p = name; *p != '\0' && *p != '.'; p++) {
        h ^= static_cast<unsigned char>(tolower(static_cast<unsigned char>(*p)));
        h *= 16777619U;
    }
    // The slot is taken from the low bits: fold the high ones in.
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    return h ^ (h >> 13);
}

// The slots must have a power-of-two size and at least one empty slot: the mask replaces a modulo,
// and the loop ends only at an empty slot. The three-quarters limit kept by refreshHostIndex
// guarantees one.
void placeHost(std::vector<HostSlot> &slots, uint32_t hash, int position)
{
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    while (slots[i].place != 0)
        i = (i + 1) & mask;
    // The position is stored plus one because 0 marks an empty slot; table position 0 is therefore
    // stored as 1.
    slots[i] = HostSlot{hash, position + 1};
}

// Indexes the entries appended since the last call, with room for at least `expected` hosts.
void refreshHostIndex(size_t expected = 0)
{
    HostIndex &index = hostIndex();
    // Entries are assumed to be appended only. Another table address or a lower count means the
    // stored positions may no longer fit, so nothing indexed is kept.
    if (index.table != hostTable || numHosts < index.count) {
        index.slots.clear();
        index.table = hostTable;
        index.count = 0;
    }
    const size_t hosts = std::max(expected, static_cast<size_t>(numHosts));
    size_t room = index.slots.empty() ? 64 : index.slots.size();
    // Doubles until the hosts fill at most three quarters of the slots. With 48 hosts, 3 * 64 =
    // 192 is not below 4 * 48 = 192, so 64 slots are enough; with 49 hosts, 192 is below 196 and
    // the room becomes 128.
    while (3 * room < 4 * hosts)
        room *= 2;
    // Both tests are needed: with no new hosts the slots may still have to grow for the expected
    // number, or be made for the first time. After a completed refresh the slots are thus never
    // empty, even for a table of no hosts.
    if (index.count == numHosts && room == index.slots.size())
        return;
    int from = index.count;
    // A slot depends on the mask, so a new size makes the old places useless and all hosts are
    // placed again from position 0.
    if (room != index.slots.size()) {
        // Re-placed in table order, which keeps the order within a label.
        index.slots.assign(room, HostSlot{0, 0});
        from = 0;
    }
    for (int i = from; i < numHosts; i++) {
        hostConfEnt *entry = hostTable[i];
        if (entry != nullptr && entry->hostName != nullptr)
            placeHost(index.slots, labelHash(entry->hostName), i);
    }
    // Set only after the loop. An allocation failure leaves before this point with an exception,
    // and the callers then reset the index.
    index.count = numHosts;
}

const char *localClusterName()
{
    return clusterConfCopy.info != nullptr ? clusterConfCopy.info->clusterName : "";
}

// The first position of each name in a growing table (users, queues). Entries appended since
// the last look-up are indexed on the next one; a replaced, shrunk or released table is indexed
// afresh. A hit is checked against the table, a miss is final: entries are only appended.
template <typename Entry, char *Entry::*Name> struct FirstPositions {
    // Maps a name to a table position, not to an entry, so that a hit can be compared with what
    // the table holds now.
    std::unordered_map<std::string, int> first;
    Entry **table = nullptr;
    int count = 0;

    void reset()
    {
        first.clear();
        table = nullptr;
        count = 0;
    }
    void refresh(Entry **now, int n, bool afresh)
    {
        // With afresh set, everything is indexed again even though address and count look
        // unchanged; this is how findFirst recovers from an entry renamed in place.
        if (afresh || table != now || n < count) {
            first.clear();
            table = now;
            count = 0;
        }
        // The member count itself is advanced, so if an insertion throws, the entries before it
        // stay indexed and the next call resumes at the one that failed.
        for (; count < n; count++) {
            const Entry *e = now[count];
            // emplace leaves an existing name alone, which keeps the first position: for the names
            // u1, u2, u1 the map holds u1 at 0 and u2 at 1, as a scan from the front would find.
            if (e != nullptr && e->*Name != nullptr)
                first.emplace(e->*Name, count);
        }
    }
    // The entry of name; NULL when the table holds none. Throws bad_alloc, and gives `stale`
    // when an indexed entry was changed behind the index.
    Entry *find(Entry **now, int n, const char *name, bool afresh, bool *stale)
    {
        refresh(now, n, afresh);
        *stale = false;
        const auto it = first.find(name);
        if (it == first.end())
            return nullptr;
        // The entry may have been renamed or cleared since it was indexed, so its name is compared
        // again before it is given out.
        Entry *e = it->second < n ? now[it->second] : nullptr;
        if (e != nullptr && e->*Name != nullptr && strcmp(e->*Name, name) == 0)
            return e;
        *stale = true;
        return nullptr;
    }
};

using UserIndex = FirstPositions<userInfoEnt, &userInfoEnt::userName>;
using QueueIndex = FirstPositions<queueInfoEnt, &queueInfoEnt::queueName>;

UserIndex &userIndex()
{
    static UserIndex *index = new UserIndex;
    return *index;
}

QueueIndex &queueIndex()
{
    static QueueIndex *index = new QueueIndex;
    return *index;
}

// Takes the accessor instead of the index because the first call creates the index and can itself
// run out of memory. The exception must be caught here, as the callers are C functions; with no
// index made there is nothing to reset.
template <typename Index> void resetIndex(Index &(*indexOf)())
{
    try {
        indexOf().reset();
    } catch (const std::bad_alloc &) {
    }
}

// The first entry of name in a table of n, through its index; the scan without memory for the
// index or with an entry changed behind it.
template <typename Entry, char *Entry::*Name>
Entry *findFirst(FirstPositions<Entry, Name> &(*indexOf)(), Entry **table, int n, const char *name)
{
    try {
        FirstPositions<Entry, Name> &index = indexOf();
        // The first pass trusts the index. If it proves stale, the second pass rebuilds it from
        // the table; a clear answer, found or not, ends the search at once.
        for (int pass = 0; pass < 2; pass++) {
            bool stale = false;
            Entry *e = index.find(table, n, name, pass == 1, &stale);
            if (!stale)
                return e;
        }
        index.reset();
    } catch (const std::bad_alloc &) {
    }
    // Reached when memory ran out or the rebuilt index still disagreed; it gives the same first
    // match, only more slowly.
    for (int i = 0; i < n; i++)
        if (table[i] != nullptr && table[i]->*Name != nullptr && strcmp(table[i]->*Name, name) == 0)
            return table[i];
    return nullptr;
}

} // namespace

extern "C" {

groupConfEnt *findUserGroup(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // While the index exists its answer is final, also for a miss, so a group put into the table
    // without being indexed is not found here. findGroupInTable goes on to scan in that case.
    if (userGroupIndex != nullptr) {
        HashEntry *e = h_findEnt_(userGroupIndex, name);
        return e != nullptr ? static_cast<groupConfEnt *>(e->data) : nullptr;
    }
    return scanGroups(userGroupTable, numUserGroups, name);
}

groupConfEnt *findHostGroup(const char *name)
{
    if (name == nullptr)
        return nullptr;
    if (hostGroupNames != nullptr)
        return findIndexedHostGroup(name);
    return scanGroups(hostGroupTable, numHostGroups, name);
}

groupConfEnt *findGroupInTable(groupConfEnt **table, const char *name, int count)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    if (table == userGroupTable && userGroupIndex != nullptr) {
        if (HashEntry *e = h_findEnt_(userGroupIndex, name))
            return static_cast<groupConfEnt *>(e->data);
    }
    // The index covers the whole table. For a smaller count it could give a group beyond the range
    // asked for, so such a search scans instead.
    if (table == hostGroupTable && count == numHostGroups && hostGroupNames != nullptr)
        return findIndexedHostGroup(name);
    return scanGroups(table, count, name);
}

int indexHostGroups(void)
{
    // An existing index is kept as it is, not rebuilt; addGroup and unindexGroup have kept it
    // current.
    if (hostGroupNames != nullptr)
        return 0;
    try {
        hostGroupNames = new HostGroupNames;
        hostGroupNames->reserve(static_cast<size_t>(numHostGroups));
    } catch (const std::bad_alloc &) {
        dropHostGroupIndex();
        return -1;
    }
    // The pointer is tested on each turn because indexHostGroup drops the index when memory runs
    // out; the result then becomes -1.
    for (int i = 0; i < numHostGroups && hostGroupNames != nullptr; i++)
        indexHostGroup(hostGroupTable[i]);
    return hostGroupNames != nullptr ? 0 : -1;
}

void dropHostGroupIndex(void)
{
    // Only the index goes; the groups belong to the table. Deleting NULL is allowed, so the
    // function may be called with no index built.
    delete hostGroupNames;
    hostGroupNames = nullptr;
}

hostPartEntry *findHostPartition(const char *name)
{
    if (name == nullptr || hostPartTable == nullptr)
        return nullptr;
    for (int i = 0; i < numHostParts; i++)
        if (hostPartTable[i] != nullptr && strcmp(hostPartTable[i]->hostPartName, name) == 0)
            return hostPartTable[i];
    return nullptr;
}

hostConfEnt *findHostEntry(const char *name)
{
    if (name == nullptr || hostTable == nullptr)
        return nullptr;
    // No exception may leave this C function: on lack of memory the index is reset and the scan at
    // the end answers instead.
    try {
        refreshHostIndex();
        const std::vector<HostSlot> &slots = hostIndex().slots;
        if (slots.empty())
            return nullptr;
        const uint32_t hash = labelHash(name);
        const size_t mask = slots.size() - 1;
        // Probing goes on past entries of other labels and stops at the first empty slot, which
        // proves that the name is absent.
        for (size_t i = hash & mask; slots[i].place != 0; i = (i + 1) & mask) {
            if (slots[i].hash != hash)
                continue;
            hostConfEnt *entry = hostTable[slots[i].place - 1];
            // Equal hashes do not prove equal names, so the names themselves are still compared
            // without their domains.
            if (entry->hostName != nullptr && hostNameEqNoDomain_(entry->hostName, name))
                return entry;
        }
        return nullptr;
    } catch (const std::bad_alloc &) {
        resetHostIndex();
    }
    for (int i = 0; i < numHosts; i++)
        if (hostTable[i] != nullptr && hostTable[i]->hostName != nullptr &&
            hostNameEqNoDomain_(hostTable[i]->hostName, name))
            return hostTable[i];
    return nullptr;
}

// Called before many hosts are added, it sizes the slots once. With 10 hosts and 1000 more to
// come, 1010 hosts need 2048 slots, and later refreshes keep that size, so adding them causes no
// repeated re-placing.
void reserveHostIndex(int more)
{
    if (more <= 0)
        return;
    try {
        refreshHostIndex(static_cast<size_t>(numHosts) + static_cast<size_t>(more));
    } catch (const std::bad_alloc &) {
        resetHostIndex();
    }
}

// Tells the index that the same entries now lie at a new address. Stored positions still hold
// after such a move; without this call the next look-up would index the whole table again.
void hostTableMoved(hostConfEnt **from, hostConfEnt **to)
{
    HostIndex &index = hostIndex();
    if (index.table == from)
        index.table = to;
}

void resetHostIndex(void)
{
    HostIndex &index = hostIndex();
    index.slots.clear();
    index.table = nullptr;
    index.count = 0;
}

queueInfoEnt *findQueueEntry(const char *name)
{
    // This is tested before the name, so a call with a NULL name also clears the index of a
    // released table.
    if (queueTable == nullptr) {
        // Released: a new table may come at the same address, so nothing indexed holds.
        resetQueueIndex();
        return nullptr;
    }
    if (name == nullptr)
        return nullptr;
    return findFirst(queueIndex, queueTable, numQueues, name);
}

void resetQueueIndex(void)
{
    resetIndex(queueIndex);
}

userInfoEnt *findUser(const char *name)
{
    if (userTable == nullptr) {
        // Released: a new table may come at the same address, so nothing indexed holds.
        resetIndex(userIndex);
        return nullptr;
    }
    if (name == nullptr)
        return nullptr;
    return findFirst(userIndex, userTable, numUsers, name);
}

int isHostName(const char *name)
{
    if (findHostEntry(name) != nullptr)
        return 1;
    // A miss is an ordinary answer here, so it is logged at debug level only.
    qz_logMsg(LOG_DEBUG3, "isHostName: <%s> is not a qzbatch server host name",
              name != nullptr ? name : "");
    return 0;
}

int listHasAll(const char *list)
{
    return bconf::hasWord(list, "all") ? 1 : 0;
}

// The result points into clusterList and must not be freed by the caller. Names are compared with
// case.
char *findCluster(const char *clusterName)
{
    if (clusterName == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", "findCluster", "clusterName");
        return nullptr;
    }
    for (int i = 0; i < clusterList.numClusters && clusterList.clusterNames != nullptr; i++)
        if (clusterList.clusterNames[i] != nullptr &&
            strcmp(clusterList.clusterNames[i], clusterName) == 0)
            return clusterList.clusterNames[i];
    return nullptr;
}

// For "hostA@c2" the answer is 1 if c2 is a known cluster other than the local one. An unknown
// cluster, the local cluster, a word without "@" and a word starting with "@" all give 0.
int isRemoteHostWord(const char *word)
{
    if (word == nullptr)
        return 0;
    if (strcmp(word, "allremote") == 0)
        return 1;
    const char *at = strchr(word, '@');
    if (at == nullptr || at == word)
        return 0;
    const char *cluster = findCluster(at + 1);
    return cluster != nullptr && strcmp(cluster, localClusterName()) != 0 ? 1 : 0;
}

int isRemoteHostName(const char *word)
{
    return isRemoteHostWord(word);
}

int hasRemoteHostWord(const char *list)
{
    if (list == nullptr)
        return 0;
    for (const std::string &w : bconf::words(list))
        if (isRemoteHostWord(w.c_str()))
            return 1;
    return 0;
}

int isUserGroupOrOsGroup(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    // Configured groups are tried first; the operating system's groups are asked only when none of
    // them matches.
    return findUserGroup(name) != nullptr || getShareUnixGrp(name) != nullptr ? 1 : 0;
}

void initGroupEntry(groupConfEnt *entry)
{
    // Zeroing the whole entry gives NULL pointers, no shares and no flags, which is the state
    // freeGroupEntry can take.
    if (entry != nullptr)
        memset(entry, 0, sizeof *entry);
}

// Frees what the entry owns but not the entry itself. Call unindexGroup first for an indexed
// group, since it needs the name that is released here.
void freeGroupEntry(groupConfEnt *entry)
{
    if (entry == nullptr)
        return;
    free(entry->groupName);
    free(entry->memberList);
    free(entry->adminList);
    free(entry->memberText);
    // The share names are separate allocations and must go before the array that holds their
    // pointers.
    for (int i = 0; i < entry->numShares && entry->shares != nullptr; i++)
        free(entry->shares[i].name);
    free(entry->shares);
    free(entry->memberPattern);
    free(entry->excludePattern);
    // Clearing the pointers and the share count makes a second call on the same entry harmless.
    entry->groupName = entry->memberList = entry->adminList = entry->memberText = nullptr;
    entry->shares = nullptr;
    entry->numShares = 0;
    entry->memberPattern = entry->excludePattern = nullptr;
}

// INT_MAX stands for no limit or not set in the integer fields. An old name is overwritten, not
// freed, so an entry in use must go through freeUserEntry first.
void initUserEntry(userInfoEnt *entry)
{
    if (entry == nullptr)
        return;
    entry->userName = nullptr;
    entry->jlPerProcessor = kNoLimitF;
    entry->maxJobs = INT_MAX;
    entry->numStartJobs = entry->numJobs = entry->numPend = entry->numRun = INT_MAX;
    entry->numSsusp = entry->numUsusp = entry->numReserve = INT_MAX;
    entry->maxPendJobs = INT_MAX;
}

void freeUserEntry(userInfoEnt *entry)
{
    if (entry == nullptr)
        return;
    free(entry->userName);
    entry->userName = nullptr;
}

void initUserMapEntry(userMapEntry *entry)
{
    if (entry != nullptr)
        entry->localUsers = entry->remoteUsers = entry->direction = nullptr;
}

// Forgets the pointer without freeing what it points to.
void clearEntryPointer(char **slot)
{
    if (slot != nullptr)
        *slot = nullptr;
}

// The table takes ownership of the new entry, which holds its own copy of the name. Names already
// present are not refused. Each failure returns before the table or its count is touched.
groupConfEnt *addGroup(groupConfEnt **table, const char *name, int *countRef, int insertBeforeLast)
{
    if (table == nullptr || countRef == nullptr)
        return nullptr;
    const int count = *countRef;
    if (count < 0 || count >= MAX_GROUPS) {
        qz_logMsg(LOG_ERR, "%s: more than %d groups; group <%s> ignored", "addGroup", MAX_GROUPS,
                  name != nullptr ? name : "");
        qzberrno = kConfError;
        return nullptr;
    }
    auto *entry = static_cast<groupConfEnt *>(malloc(sizeof(groupConfEnt)));
    if (entry == nullptr) {
        bconf::noMemory("addGroup", "malloc", sizeof(groupConfEnt));
        return nullptr;
    }
    initGroupEntry(entry);
    entry->groupName = putstr_(name);
    if (entry->groupName == nullptr) {
        free(entry);
        bconf::noMemory("addGroup", "malloc", name != nullptr ? strlen(name) + 1 : 1);
        return nullptr;
    }
    // In an empty table there is no last group to go before, so the new one is simply appended.
    const int slot = insertBeforeLast && count > 0 ? count - 1 : count;
    if (table == userGroupTable && userGroupIndex != nullptr) {
        // The index entry is made before the table is changed, so that a failure here needs only
        // the new group to be released.
        HashEntry *e = h_addEnt_(userGroupIndex, entry->groupName, nullptr);
        if (e == nullptr) {
            freeGroupEntry(entry);
            free(entry);
            bconf::noMemory("addGroup", "h_addEnt_", strlen(name) + 1);
            return nullptr;
        }
        e->data = entry;
        entry->groupFlags |= GRP_INDEXED | GRP_INDEXED_AUX;
    }
    // Moves the last group up one place when inserting before it: A, B, C with count 3 gives slot
    // 2, then A, B, new, C. When appending, slot equals count and this line changes nothing.
    table[count] = table[slot];
    table[slot] = entry;
    // Position count now holds the last group: the new one when appending, the moved one when
    // inserting.
    table[count]->groupFlags &= ~static_cast<uint32_t>(GRP_REMOVED);
    *countRef = count + 1;
    if (table == hostGroupTable)
        indexHostGroup(entry);
    return entry;
}

void unindexGroup(groupConfEnt *entry)
{
    // The host index is searched for any group, whichever table it is in; comparing pointers
    // ensures that only this very entry is taken out.
    if (entry != nullptr && entry->groupName != nullptr && hostGroupNames != nullptr) {
        const auto it = hostGroupNames->find(entry->groupName);
        if (it != hostGroupNames->end()) {
            std::vector<groupConfEnt *> &same = it->second;
            // Removal keeps the order of the others, so the next group added under the same name
            // becomes the one found.
            same.erase(std::remove(same.begin(), same.end(), entry), same.end());
            if (same.empty())
                hostGroupNames->erase(it);
        }
    }
    if (entry == nullptr || !(entry->groupFlags & GRP_INDEXED) || userGroupIndex == nullptr ||
        entry->groupName == nullptr)
        return;
    HashEntry *e = h_findEnt_(userGroupIndex, entry->groupName);
    // Another group of the same name may own the index entry; it is removed only if it points to
    // this group. The group itself is neither freed nor taken out of its table.
    if (e != nullptr && e->data == entry)
        h_removeEntKeepData_(userGroupIndex, e);
}

// Returns 1 when the user was added or replaced and 0 otherwise. A duplicate without replace keeps
// the old definition; it is logged and sets qzberrno only when a file name is given.
int addUser(const char *name, int maxJobs, float procJobLimit, int maxPendJobs,
            const char *fileName, int replace)
{
    if (name == nullptr)
        return 0;
    if (userInfoEnt *old = findUser(name)) {
        if (!replace) {
            if (fileName == nullptr)
                return 0;
            qz_logMsg(LOG_ERR,
                      "addUser: %s: User <%s> is multiply defined; retaining old definition",
                      fileName, name);
            qzberrno = kConfError;
            return 0;
        }
        // The copy is made before the old entry is freed: a failure then leaves the old definition
        // whole, and name may even be the old entry's own string.
        char *copy = putstr_(name);
        if (copy == nullptr) {
            bconf::noMemory("addUser", "malloc", strlen(name) + 1);
            return 0;
        }
        freeUserEntry(old);
        initUserEntry(old);
        // Entry address, position and name stay the same, so the user index remains valid after a
        // replacement.
        old->userName = copy;
        old->maxJobs = maxJobs;
        old->jlPerProcessor = procJobLimit;
        old->maxPendJobs = maxPendJobs;
        return 1;
    }
    if (numUsers >= userCapacity) {
        // The room grows 5, 10, 20 and so on. The table and its capacity are updated only after
        // the allocation succeeded, so on failure the old table stays in use.
        const int capacity = userCapacity == 0 ? 5 : userCapacity * 2;
        const size_t bytes = static_cast<size_t>(capacity) * sizeof(userInfoEnt *);
        auto **grown = static_cast<userInfoEnt **>(myrealloc(userTable, bytes));
        if (grown == nullptr) {
            bconf::noMemory("addUser", "myrealloc", bytes);
            return 0;
        }
        userTable = grown;
        userCapacity = capacity;
    }
    auto *entry = static_cast<userInfoEnt *>(malloc(sizeof(userInfoEnt)));
    if (entry == nullptr) {
        bconf::noMemory("addUser", "malloc", sizeof(userInfoEnt));
        return 0;
    }
    initUserEntry(entry);
    entry->userName = putstr_(name);
    if (entry->userName == nullptr) {
        free(entry);
        bconf::noMemory("addUser", "malloc", strlen(name) + 1);
        return 0;
    }
    entry->maxJobs = maxJobs;
    entry->jlPerProcessor = procJobLimit;
    entry->maxPendJobs = maxPendJobs;
    // The entry is counted only once it is complete, so earlier failures leave no half-made user
    // in the table.
    userTable[numUsers++] = entry;
    return 1;
}

// Moves the contents of entry into the first other host group of the same name and always returns
// 0. The slot keeps its address and name, so a name index pointing to it stays valid.
int replaceHostGroup(groupConfEnt *entry)
{
    if (entry == nullptr || entry->groupName == nullptr)
        return 0;
    for (int i = 0; i < numHostGroups; i++) {
        groupConfEnt *slot = hostGroupTable[i];
        if (slot == nullptr || slot == entry || slot->groupName == nullptr ||
            strcmp(slot->groupName, entry->groupName) != 0)
            continue;
        freeGroupEntry(slot);
        *slot = *entry;
        // The slot now owns the strings and arrays. Clearing entry keeps a later freeGroupEntry on
        // it from freeing them a second time.
        initGroupEntry(entry);
        break;
    }
    return 0;
}

int setSkipUserDupCheck(int value)
{
    skipUserDupCheck = value;
    return value;
}

int getSkipUserDupCheck(void)
{
    return skipUserDupCheck;
}

// text must be NULL or a heap string, and the result replaces it, since the block may move. For
// that reason more must not point into text. No separator is put between the two parts.
char *appendAllocString(char *text, const char *more)
{
    if (more == nullptr)
        return text;
    if (text == nullptr) {
        auto *fresh = static_cast<char *>(calloc(strlen(more) + 1, 1));
        if (fresh != nullptr)
            memcpy(fresh, more, strlen(more) + 1);
        return fresh;
    }
    const size_t have = strlen(text);
    auto *grown = static_cast<char *>(realloc(text, have + strlen(more) + 2));
    // On failure realloc leaves the old block intact, so the text comes back without the addition
    // and is still owned by the caller.
    if (grown == nullptr)
        return text;
    memcpy(grown + have, more, strlen(more) + 1);
    return grown;
}

} // extern "C"
