// Look-ups in the readers' results and the in-place updates of live reconfiguration. Results own
// their texts; the working tables only point at them, so each member list has one owner.
#include "batch/conf/livetables.h"

#include <cstdlib>
#include <cstring>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostpart.h"
#include "batch/conf/hostrecord.h"
#include "batch/conf/paramfile.h"

namespace
{

// NULL equals nothing, not even another NULL, so entries without a name are passed over by the
// searches that use this.
bool same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

groupConfEnt *lastUserGroup(const char *name)
{
    if (name == nullptr || userConfRecord == nullptr)
        return nullptr;
    for (int i = userConfRecord->numGroups - 1; i >= 0; i--)
        if (same(userConfRecord->groups[i].groupName, name))
            return &userConfRecord->groups[i];
    return nullptr;
}

// Frees what old owns and replacement does not reuse.
void freeUnshared(char *old, const char *replacement)
{
    // Compares pointers, not contents: an equal text in another allocation is still freed.
    if (old != replacement)
        free(old);
}

} // namespace

extern "C" {

groupConfEnt *getUserGroupEnt(const char *name)
{
    groupConfEnt *g = lastUserGroup(name);
    return g != nullptr && !(g->groupFlags & GRP_REMOVED) ? g : nullptr;
}

groupConfEnt *getUserGroupEntAny(const char *name)
{
    return lastUserGroup(name);
}

groupConfEnt *getHostGroupEnt(const char *name)
{
    if (name == nullptr || hostConfRecord == nullptr)
        return nullptr;
    // The first entry of the name wins here, whereas the user-group search runs from the end.
    for (int i = 0; i < hostConfRecord->numHostGroups; i++)
        if (same(hostConfRecord->hostGroups[i].groupName, name))
            return &hostConfRecord->hostGroups[i];
    return nullptr;
}

hostPartEntry *getHostPartEnt(const char *name)
{
    if (name == nullptr || hostConfRecord == nullptr)
        return nullptr;
    for (int i = 0; i < hostConfRecord->numHostParts; i++)
        if (strcmp(hostConfRecord->hostParts[i].hostPartName, name) == 0)
            return &hostConfRecord->hostParts[i];
    return nullptr;
}

int LiC_updateNewHost(const char *hostName)
{
    static const char *const kRoutine = "LiC_updateNewHost";
    if (hostName == nullptr || hostConfRecord == nullptr)
        return 0;
    // The official name belongs to this function and is needed just for the search below; known
    // points into the cluster copy, not into it.
    char *official = generateHostOfficialName(hostName);
    if (official == nullptr) {
        // The logger has no live-reconfiguration class; its debug level decides.
        qz_logMsg(LOG_DEBUG, "%s: Cannot get canonical host name for host <%s>.", kRoutine,
                  hostName);
        return 0;
    }
    const HostConf *known = nullptr;
    for (int i = 0; i < clusterConfCopy.hostCount && clusterConfCopy.hosts != nullptr; i++)
        if (hostNameEqNoDomain_(clusterConfCopy.hosts[i].hostName, official)) {
            known = &clusterConfCopy.hosts[i];
            break;
        }
    free(official);
    if (known == nullptr)
        return 0;
    // addBatchHost can succeed without a new table entry, so the count is compared as well to tell
    // whether a host was really appended.
    const int before = numHosts;
    hostConfEnt record;
    initHostEntry(&record);
    if (!addBatchHost(&record, known, 0) || numHosts == before)
        return 1;
    const size_t size = static_cast<size_t>(numHosts) * sizeof(hostConfEnt);
    // The result grows to the size of the working table, but just the last slot is filled below.
    // The result must therefore have held the other numHosts - 1 entries already.
    auto *grown = static_cast<hostConfEnt *>(realloc(hostConfRecord->hosts, size));
    if (grown == nullptr) {
        bconf::noMemory(kRoutine, "malloc", size);
        return -1;
    }
    // Stored at once, because realloc may have moved the array and the old pointer is then dead.
    // Pointers to entries taken earlier are invalid from here on.
    hostConfRecord->hosts = grown;
    initHostEntry(&grown[numHosts - 1]);
    // A member-wise copy: the pointers in the result's entry are the same ones the working entry
    // holds.
    grown[numHosts - 1] = *hostTable[numHosts - 1];
    hostConfRecord->numHosts = numHosts;
    return 0;
}

groupConfEnt *LiC_addGroupInfoEnt(const char *groupName)
{
    static const char *const kRoutine = "LiC_addGroupInfoEnt";
    if (groupName == nullptr || userConfRecord == nullptr)
        return nullptr;
    // The look-up includes removed groups, so a removed name gets its old entry back, with its
    // former contents, instead of a second one.
    if (groupConfEnt *g = getUserGroupEntAny(groupName)) {
        g->groupFlags &= ~static_cast<uint32_t>(GRP_REMOVED);
        return g;
    }
    // addGroup counts the new group through the pointer, which is why the entry is found at
    // numUserGroups - 1 below.
    if (addGroup(userGroupTable, groupName, &numUserGroups, 0) == nullptr)
        return nullptr;
    const size_t size = static_cast<size_t>(userConfRecord->numGroups + 1) * sizeof(groupConfEnt);
    auto *grown = static_cast<groupConfEnt *>(realloc(userConfRecord->groups, size));
    if (grown == nullptr) {
        bconf::noMemory(kRoutine, "malloc", size);
        return nullptr;
    }
    // The array may have moved, so group pointers returned earlier by the look-ups must not be
    // used after a group was added.
    userConfRecord->groups = grown;
    groupConfEnt *entry = &grown[userConfRecord->numGroups];
    initGroupEntry(entry);
    *entry = *userGroupTable[numUserGroups - 1];
    userConfRecord->numGroups++;
    return entry;
}

void setQueueAdmList(const char *queueName, char *text)
{
    if (queueName != nullptr && queueConfRecord != nullptr) {
        for (int i = 0; i < queueConfRecord->numQueues; i++) {
            queueInfoEnt &q = queueConfRecord->queues[i];
            if (same(q.queueName, queueName)) {
                // Handing in the text the queue already holds is harmless, because the pointers
                // match and nothing is freed.
                freeUnshared(q.administrators, text);
                q.administrators = text;
                return;
            }
        }
    }
    // Reached when no queue took the text. The function consumes text on each path, so the caller
    // must not free it afterwards.
    free(text);
}

int replaceUserGroup(const groupConfEnt *record)
{
    if (record == nullptr)
        return 0;
    for (int i = 0; i < numUserGroups; i++) {
        groupConfEnt *old = userGroupTable[i];
        // The record may itself sit in the table. It is passed over, and the search goes on for
        // another entry of the same name.
        if (old == record || !same(old->groupName, record->groupName))
            continue;
        // The record may share some of its members with the old entry, so each pointer is compared
        // on its own. Freeing a shared one would leave the copied entry with a dead pointer.
        freeUnshared(old->groupName, record->groupName);
        freeUnshared(old->memberList, record->memberList);
        freeUnshared(old->adminList, record->adminList);
        freeUnshared(old->memberText, record->memberText);
        freeUnshared(old->memberPattern, record->memberPattern);
        freeUnshared(old->excludePattern, record->excludePattern);
        // The share array is shared or replaced as a whole: its names are freed only when the
        // array itself differs.
        if (old->shares != record->shares) {
            for (int s = 0; s < old->numShares; s++)
                free(old->shares[s].name);
            free(old->shares);
        }
        *old = *record;
        // Just the first matching entry is replaced.
        break;
    }
    return 0;
}

int replaceHostPartition(const hostPartEntry *record)
{
    if (record == nullptr)
        return 0;
    for (int i = 0; i < numHostParts; i++) {
        hostPartEntry *old = hostPartTable[i];
        // Both names must be set, since strcmp gets them without a NULL check.
        if (old == record || strcmp(old->hostPartName, record->hostPartName) != 0)
            continue;
        freeUnshared(old->hostList, record->hostList);
        freeUnshared(old->hostsWritten, record->hostsWritten);
        if (old->userShares != record->userShares) {
            for (int s = 0; s < old->numUserShares; s++)
                free(old->userShares[s].shareHolder);
            free(old->userShares);
        }
        *old = *record;
        break;
    }
    return 0;
}

int refreshHostGroupMembers(const hostConf *result)
{
    if (result == nullptr)
        return 1;
    // Groups are paired by position, not by name, so the table and the result must list them in
    // the same order. The shorter one ends the loop. Old lists are not freed, as the table does
    // not own them.
    for (int i = 0; i < numHostGroups && i < result->numHostGroups; i++)
        hostGroupTable[i]->memberList = result->hostGroups[i].memberList;
    return 1;
}

int setHostGroupMembers(const groupMembersPair *pair)
{
    if (pair == nullptr)
        return 1;
    // No early exit, so repeated names all get the list. The previous pointers are dropped without
    // a free, because the lists belong to the result.
    for (int i = 0; i < numHostGroups; i++)
        if (same(hostGroupTable[i]->groupName, pair->name))
            hostGroupTable[i]->memberList = pair->members;
    return 1;
}

int updateHostGroupMembers(const groupMembersPair *pair)
{
    // The working groups must be redirected first: they may point at the very list that is freed
    // below.
    setHostGroupMembers(pair);
    if (pair == nullptr || hostConfRecord == nullptr)
        return 1;
    for (int i = 0; i < hostConfRecord->numHostGroups; i++) {
        groupConfEnt &g = hostConfRecord->hostGroups[i];
        if (same(g.groupName, pair->name)) {
            freeUnshared(g.memberList, pair->members);
            g.memberList = pair->members;
        }
    }
    return 1;
}

void freeUserConfIfOther(userConf *conf)
{
    // Frees the structure alone and leaves what it points at; resetUserConf releases the contents
    // too. The current result is spared in both.
    if (conf != nullptr && conf != userConfRecord)
        free(conf);
}

void resetUserConf(userConf **conf)
{
    if (conf == nullptr)
        return;
    // Whatever *conf held, it ends up pointing at the current result, so the caller must not treat
    // it as a private copy.
    if (*conf != userConfRecord && *conf != nullptr) {
        releaseUserConf(*conf, 1);
        free(*conf);
    }
    *conf = userConfRecord;
}

int anyCondensedHostGroup(void)
{
    return condenseSeen;
}

int getSchedMetricSamplePeriod(void)
{
    const parameterInfo *p = lastParamInfo();
    return p != nullptr ? p->SCHED_METRIC_SAMPLE_PERIOD : 60;
}

} // extern "C"
