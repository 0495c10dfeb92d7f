// Queue records and the queue table; the release and preparation of the reader tables and
// configuration records; the default user and default hosts.
#include "batch/conf/readerwork.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostpart.h"
#include "batch/conf/hostrecord.h"

extern "C" {
userConf *userConfRecord = nullptr;
hostConf *hostConfRecord = nullptr;
queueConf *queueConfRecord = nullptr;
}

namespace
{

// 2^31, which a float holds exactly. The float limits use it where the integer limits use INT_MAX.
constexpr float kNoLimitF = 2147483648.0f;
constexpr int kNoResult = 97;

// Static storage that hostConfRecord points at after the first handleHostMem. A release may free
// the arrays it holds but never the record itself.
hostConf hostConfStore;

// Works from a table of member pointers instead of naming each member. Each pointer is nulled
// after its free, so a second pass over the same record does nothing.
template <typename T> void freeTexts(T *record, char *T::*const *members, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        free(record->*members[i]);
        record->*members[i] = nullptr;
    }
}

// The owned texts of a queue record. initQueueRecord and releaseQueueRecord both walk this list:
// an owned text left out of it would start with whatever the memory held and would leak on
// release. The load thresholds and the factors are not plain texts, so both functions handle them
// by name.
char *queueInfoEnt::*const kQueueTexts[] = {
    &queueInfoEnt::queueName,
    &queueInfoEnt::queueDescription,
    &queueInfoEnt::users,
    &queueInfoEnt::hosts,
    &queueInfoEnt::hostsText,
    &queueInfoEnt::runWindowTime,
    &queueInfoEnt::hostSpecification,
    &queueInfoEnt::dispatchWindowTime,
    &queueInfoEnt::nqsQueues,
    &queueInfoEnt::userShares,
    &queueInfoEnt::defaultHostSpecification,
    &queueInfoEnt::administrators,
    &queueInfoEnt::preExecutionCmd,
    &queueInfoEnt::postExecutionCmd,
    &queueInfoEnt::requeueExitValues,
    &queueInfoEnt::resourceRequirement,
    &queueInfoEnt::sendJobsTo,
    &queueInfoEnt::receiveJobsFrom,
    &queueInfoEnt::resumeThresholdConditions,
    &queueInfoEnt::stopThresholdConditions,
    &queueInfoEnt::jobStarter,
    &queueInfoEnt::suspendAction,
    &queueInfoEnt::resumeAction,
    &queueInfoEnt::terminateAction,
    &queueInfoEnt::preemption,
    &queueInfoEnt::checkPointDirectory,
    &queueInfoEnt::fairShareQueues,
    &queueInfoEnt::defaultExternalSchedule,
    &queueInfoEnt::mandatoryExternalSchedule,
    &queueInfoEnt::slotPool,
    &queueInfoEnt::jobWarningAction,
    &queueInfoEnt::aceptResourceRequest,
    &queueInfoEnt::servicePartition,
    &queueInfoEnt::serviceInstancePreemptionPolicy,
    &queueInfoEnt::queueGroup,
    &queueInfoEnt::computeUnitExclusive,
    &queueInfoEnt::resourceReservationLimit,
};

void freeUserMap(userMapEntry *entry)
{
    releaseUserMapTexts(entry);
}

} // namespace

extern "C" {

// Overwrites the pointers without freeing them, so it is meant for raw memory or a record already
// released; on a filled record the texts would be lost.
void initQueueRecord(queueInfoEnt *q)
{
    if (q == nullptr)
        return;
    for (char *queueInfoEnt::*m : kQueueTexts)
        q->*m = nullptr;
    q->loadSched = q->loadStop = nullptr;
    q->factors = nullptr;
    q->priority = q->jlPerUser = INT_MAX;
    for (int i = 0; i < QZB_LIMIT_COUNT; i++)
        q->limits[i] = q->defLimits[i] = INT_MAX;
    q->maxNumJobSlots = q->numJob = q->numPend = q->numRun = q->numSsusp = q->numUsusp = INT_MAX;
    q->migrationThreshold = q->scheduleDelay = q->acceptInterval = INT_MAX;
    q->processorsLimit = q->minProcessorsLimit = q->defaultProcessorsLimit = INT_MAX;
    q->jlPerHost = q->maxReservationTime = INT_MAX;
    q->underRunThreshold = q->overRunThreshold = INT_MAX;
    q->numOfAllocSlots = q->maxCpuLend = q->jobSchedulingInterval = INT_MAX;
    q->maxJobPreempt = q->maxPreExecRetry = q->localMaxPreExecRetry = INT_MAX;
    q->maxJobRequeue = q->maxSlotsInPool = INT_MAX;
    q->maximumNumOfRemotePendingJobs = INT_MAX;
    q->nice = 32767;
    // These two are floats, so they take 2^31 in place of INT_MAX, which a float cannot hold
    // exactly.
    q->jlPerProcessor = q->idleThreshold = kNoLimitF;
    q->nIdx = q->policyFlags = q->status = 0;
    memset(q->controlWords, 0, sizeof q->controlWords);
    q->maxRschedTime = q->chunkJobSize = q->slotShare = q->lendFlags = 0;
    q->minBVM = q->maxBVM = q->minimalTimeForInterruptibleResourceUsage = 0;
    q->numFactors = q->cuExclusive = q->extraPolicyFlags = 0;
    q->checkPointPeriod = q->maximumNumOfRemotePendingJobs = -1;
    q->jobActionWarningTime = q->usePamCreds = q->enableHistRunTime = q->runTimeDecay = -1;
    q->usePriorityInPool = q->noPreemptInterval = q->maxTotalTimePreempt = -1;
    q->preemptDelayTime = -1;
    q->runTimeFactor = q->cpuTimeFactor = q->runJobFactor = -1.0f;
    q->committedRunTimeFactor = q->fairshareAdjustmentFactor = q->histHours = -1.0f;
    q->hostReallocationWaitTime = 60;
    q->taskStopGracePeriod = 250;
}

// Pointers are nulled as they are freed, so a second release of the same record finds nothing to
// free. Numeric members keep their values.
queueInfoEnt *releaseQueueRecord(queueInfoEnt *q)
{
    if (q == nullptr)
        return nullptr;
    freeTexts(q, kQueueTexts, sizeof kQueueTexts / sizeof kQueueTexts[0]);
    free(q->loadSched);
    free(q->loadStop);
    q->loadSched = q->loadStop = nullptr;
    // Each factor owns its name, so the names go before the array that holds them. numFactors is
    // not reset here; the test of factors keeps a later call from reading through NULL.
    for (int i = 0; i < q->numFactors && q->factors != nullptr; i++)
        free(q->factors[i].name);
    free(q->factors);
    q->factors = nullptr;
    return q;
}

// The table entry is a shallow copy. After a 1 the caller's record still holds the same pointers
// and must not release them; after a 0 they have already been freed and nulled here. A NULL queue
// adds nothing and still gives 1. The file name and line number are not used.
int addQueue(queueInfoEnt *queue, const char *, int)
{
    if (queue == nullptr)
        return 1;
    if (numQueues >= queueCapacity) {
        // Capacity goes 5, 10, 20 and so on: the sixth queue finds numQueues 5 equal to capacity 5
        // and grows the table to 10.
        const int capacity = queueCapacity == 0 ? 5 : queueCapacity * 2;
        const size_t bytes = static_cast<size_t>(capacity) * sizeof(queueInfoEnt *);
        // The result goes to a separate variable so that a failed growth does not lose the old
        // table. queueTable and queueCapacity change together, and only on success.
        auto **grown = static_cast<queueInfoEnt **>(myrealloc(queueTable, bytes));
        if (grown == nullptr) {
            bconf::noMemory("addQueue", "myrealloc", bytes);
            releaseQueueRecord(queue);
            return 0;
        }
        queueTable = grown;
        queueCapacity = capacity;
    }
    // Entries are allocated one by one and the table holds only pointers, so growing the table
    // leaves the addresses of existing entries unchanged.
    auto *entry = static_cast<queueInfoEnt *>(malloc(sizeof(queueInfoEnt)));
    if (entry == nullptr) {
        bconf::noMemory("addQueue", "malloc", sizeof(queueInfoEnt));
        releaseQueueRecord(queue);
        return 0;
    }
    initQueueRecord(entry);
    *entry = *queue;
    queueTable[numQueues++] = entry;
    return 1;
}

// Pass 1 only while the tables own the entries' texts. Once a result record has taken shallow
// copies, as in setDefaultUser, pass 0, or the record is left with freed pointers. The entries
// themselves are freed either way. Returns how many user maps the table held.
int releaseUserWork(int freeMembers)
{
    for (int i = 0; i < numUserGroups; i++) {
        if (userGroupTable[i] == nullptr)
            continue;
        if (freeMembers == 1)
            freeGroupEntry(userGroupTable[i]);
        free(userGroupTable[i]);
        // The group table is a fixed array that outlives this call, so its slots are nulled one by
        // one; userTable is a heap array and is freed whole.
        userGroupTable[i] = nullptr;
    }
    numUserGroups = 0;
    for (int i = 0; i < numUsers && userTable != nullptr; i++) {
        if (freeMembers == 1)
            freeUserEntry(userTable[i]);
        free(userTable[i]);
    }
    free(userTable);
    userTable = nullptr;
    numUsers = 0;
    userCapacity = 0;
    const int maps = numUserMaps;
    for (int i = 0; i < numUserMaps; i++) {
        if (userMapTable[i] == nullptr)
            continue;
        if (freeMembers == 1)
            freeUserMap(userMapTable[i]);
        free(userMapTable[i]);
        userMapTable[i] = nullptr;
    }
    numUserMaps = 0;
    return maps;
}

// Follows the ownership rule of releaseUserWork for hosts, host partitions and host groups. The
// result is the number of host groups held, not of hosts.
int releaseHostWork(int freeMembers)
{
    for (int i = 0; i < numHosts && hostTable != nullptr; i++) {
        if (freeMembers == 1)
            freeHostEntry(hostTable[i]);
        free(hostTable[i]);
    }
    free(hostTable);
    hostTable = nullptr;
    numHosts = 0;
    // The look-up index covers the table just freed, so it must go too before the next search by
    // name.
    resetHostIndex();
    hostCapacity = 0;
    for (int i = 0; i < numHostParts && hostPartTable != nullptr; i++) {
        if (freeMembers == 1)
            freeHostPartEntry(hostPartTable[i]);
        free(hostPartTable[i]);
    }
    free(hostPartTable);
    hostPartTable = nullptr;
    numHostParts = 0;
    hostPartCapacity = 0;
    const int groups = numHostGroups;
    for (int i = 0; i < numHostGroups; i++) {
        if (hostGroupTable[i] == nullptr)
            continue;
        if (freeMembers == 1)
            freeGroupEntry(hostGroupTable[i]);
        free(hostGroupTable[i]);
        hostGroupTable[i] = nullptr;
    }
    numHostGroups = 0;
    return groups;
}

// With 1 the queues' texts are freed as well; with any other value only the entries and the table
// go, and the texts are left to whoever holds copies of the records.
void releaseQueueWork(int freeMembers)
{
    for (int i = 0; i < numQueues && queueTable != nullptr; i++) {
        if (freeMembers == 1)
            releaseQueueRecord(queueTable[i]);
        free(queueTable[i]);
    }
    free(queueTable);
    queueTable = nullptr;
    numQueues = 0;
    queueCapacity = 0;
    resetQueueIndex();
}

// The record holds its entries by value, so their members are freed in place and then each array
// once. The record is only cleared and returned, since it may be static storage such as
// userConfResult.
userConf *releaseUserConf(userConf *conf, int freeMembers)
{
    if (conf == nullptr)
        return nullptr;
    if (freeMembers == 1) {
        for (int i = 0; i < conf->numGroups && conf->groups != nullptr; i++)
            freeGroupEntry(&conf->groups[i]);
        for (int i = 0; i < conf->numUsers && conf->users != nullptr; i++)
            freeUserEntry(&conf->users[i]);
        for (int i = 0; i < conf->numExtra && conf->extra != nullptr; i++)
            clearSlot(&conf->extra[i]);
        for (int i = 0; i < conf->numUserMaps && conf->userMaps != nullptr; i++)
            releaseUserMapTexts(&conf->userMaps[i]);
    }
    free(conf->groups);
    free(conf->users);
    free(conf->extra);
    free(conf->userMaps);
    return clearUserConf(conf);
}

// Works as releaseUserConf does, on the three arrays of a host record. The record is cleared and
// not freed, because handleHostMem can pass the static hostConfStore.
hostConf *releaseHostConf(hostConf *conf, int freeMembers)
{
    if (conf == nullptr)
        return nullptr;
    if (freeMembers == 1) {
        for (int i = 0; i < conf->numHosts && conf->hosts != nullptr; i++)
            freeHostEntry(&conf->hosts[i]);
        for (int i = 0; i < conf->numHostParts && conf->hostParts != nullptr; i++)
            freeHostPartEntry(&conf->hostParts[i]);
        for (int i = 0; i < conf->numHostGroups && conf->hostGroups != nullptr; i++)
            freeGroupEntry(&conf->hostGroups[i]);
    }
    free(conf->hosts);
    free(conf->hostParts);
    free(conf->hostGroups);
    return clearHostConf(conf);
}

// Keeps the record itself, reset to no queues, so that it can be filled again.
void releaseQueueConf(queueConf *conf, int freeMembers)
{
    if (conf == nullptr)
        return;
    if (freeMembers == 1)
        for (int i = 0; i < conf->numQueues && conf->queues != nullptr; i++)
            releaseQueueRecord(&conf->queues[i]);
    free(conf->queues);
    conf->queues = nullptr;
    conf->numQueues = 0;
}

// Nulling the slot lets a release function meet the same entry twice without a double free.
void clearSlot(char **slot)
{
    if (slot == nullptr)
        return;
    free(*slot);
    *slot = nullptr;
}

void releaseUserMapTexts(userMapEntry *entry)
{
    if (entry == nullptr)
        return;
    clearSlot(&entry->localUsers);
    clearSlot(&entry->remoteUsers);
    clearSlot(&entry->direction);
}

// Zeroes the counts and pointers without freeing anything, so the arrays must have been released
// first, as in releaseUserConf, or hold nothing yet.
userConf *clearUserConf(userConf *conf)
{
    if (conf != nullptr)
        *conf = userConf{};
    return conf;
}

hostConf *clearHostConf(hostConf *conf)
{
    if (conf != nullptr)
        *conf = hostConf{};
    return conf;
}

// The first call adopts userConfResult as the record; later calls free the previous result
// together with its texts. Pointers taken from an earlier result are therefore invalid after this.
int handleUserMem(void)
{
    if (userConfRecord != nullptr) {
        releaseUserConf(userConfRecord, 1);
    } else {
        userConfRecord = clearUserConf(&userConfResult);
    }
    // Passes 0 because the table entries may share their texts with the result record, which has
    // just freed them; 1 would then free them a second time.
    releaseUserWork(0);
    // Clears the whole array, since the release above stops at numUserGroups and would leave a
    // slot beyond it set.
    for (groupConfEnt *&slot : userGroupTable)
        slot = nullptr;
    userCapacity = 0;
    return 0;
}

// The counterpart of handleUserMem, with hostConfStore behind the record. Host, partition and
// group entries are freed without their texts, which by this point must belong to the record.
int handleHostMem(void)
{
    if (hostConfRecord != nullptr) {
        releaseHostConf(hostConfRecord, 1);
    } else {
        hostConfRecord = clearHostConf(&hostConfStore);
    }
    releaseHostWork(0);
    for (groupConfEnt *&slot : hostGroupTable)
        slot = nullptr;
    hostCapacity = 0;
    hostPartCapacity = 0;
    return 0;
}

// handleUserMem empties the tables, addUser puts "default" into userTable without limits, and the
// table is then copied into a new array for userConfRecord. The table stays filled afterwards, its
// entries sharing their texts with the record.
int setDefaultUser(void)
{
    if (handleUserMem() != 0)
        return -1;
    if (!addUser("default", INT_MAX, kNoLimitF, INT_MAX, "setDefaultUser", 1))
        return 0;
    const size_t bytes = static_cast<size_t>(numUsers) * sizeof(userInfoEnt);
    auto *users = static_cast<userInfoEnt *>(malloc(bytes));
    if (users == nullptr) {
        bconf::noMemory("setDefaultUser", "malloc", bytes);
        // Set after noMemory so that 97 replaces any code set there.
        qzberrno = kNoResult;
        // Nothing has been copied yet, so the table is still the owner and its texts are freed
        // with it. The record has no entries at this point and needs no member release.
        releaseUserWork(1);
        releaseUserConf(userConfRecord, 0);
        return -1;
    }
    for (int i = 0; i < numUsers; i++) {
        initUserEntry(&users[i]);
        // A shallow copy: from here on the record owns the texts, and userTable may only be
        // released with freeMembers 0.
        users[i] = *userTable[i];
    }
    userConfRecord->users = users;
    userConfRecord->numUsers = numUsers;
    return 0;
}

// Builds a temporary entry for each cluster host and hands it to addBatchHost. The first failure
// ends the loop, so later hosts are not tried.
int setDefaultHost(const qzInfo *sharedInfo)
{
    if (handleHostMem() != 0)
        return -1;
    for (int i = 0; i < clusterConfCopy.hostCount && clusterConfCopy.hosts != nullptr; i++) {
        const HostConf &host = clusterConfCopy.hosts[i];
        hostConfEnt entry;
        initHostEntry(&entry);
        entry.hostName = putstr_(host.hostName);
        if (entry.hostName == nullptr) {
            bconf::noMemory("setDefaultHost", "malloc", strlen(host.hostName) + 1);
            return -1;
        }
        // Takes the CPU factor of the first model with the host's model name. Without shared
        // information, a host model or a match, the value from initHostEntry stays. The search
        // stops at QZ_MAXMODELS even when nModels is larger.
        for (int m = 0; sharedInfo != nullptr && host.hostModel != nullptr &&
                        m < sharedInfo->nModels && m < QZ_MAXMODELS;
             m++)
            if (strcmp(sharedInfo->hostModels[m], host.hostModel) == 0) {
                entry.cpuFactor = sharedInfo->cpuFactors[m];
                break;
            }
        const int added = addBatchHost(&entry, &host, 1);
        // Released whether or not the host was added, and before the result is tested, so that the
        // error return does not leak the host name.
        freeHostEntry(&entry);
        if (!added) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", "setDefaultHost", "addHost");
            return -1;
        }
    }
    return 0;
}

} // extern "C"
