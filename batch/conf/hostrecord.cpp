// Batch host records and the host table.
#include "batch/conf/hostrecord.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

namespace
{

// Returns a heap copy the caller frees, or null when malloc fails. It tests neither argument:
// copyBatchHostInfo calls it only with a positive count and non-null arrays.
float *copyFloats(const float *src, int n)
{
    auto *dst = static_cast<float *>(malloc(static_cast<size_t>(n) * sizeof(float)));
    if (dst != nullptr)
        memcpy(dst, src, static_cast<size_t>(n) * sizeof(float));
    return dst;
}

// Guarantees a free slot at hostTable[numHosts]. The capacity starts at 5 and then doubles: 5, 10,
// 20. The table pointer and capacity change only after the allocation succeeded, so a failure
// leaves both as they were.
bool growHostTable()
{
    if (numHosts < hostCapacity)
        return true;
    const int capacity = hostCapacity == 0 ? 5 : hostCapacity * 2;
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(hostConfEnt *);
    auto **grown = static_cast<hostConfEnt **>(myrealloc(hostTable, bytes));
    if (grown == nullptr) {
        bconf::noMemory("addHost", "realloc", bytes);
        return false;
    }
    // Has to run before the assignment below, which overwrites the old address that this call
    // passes on.
    hostTableMoved(hostTable, grown);
    hostTable = grown;
    hostCapacity = capacity;
    return true;
}

} // namespace

extern "C" {

void initHostEntry(hostConfEnt *record)
{
    if (record == nullptr)
        return;
    // Pointers already in the record are wiped without being freed, so a record that owns memory
    // must go through freeHostEntry first. The null pointers left here make a later freeHostEntry
    // harmless.
    memset(record, 0, sizeof *record);
    record->hostStatus = INT_MAX;
    record->cpuFactor = NO_THRESHOLD;
    record->jlPerUser = record->mxj = INT_MAX;
    record->numJobs = record->numRun = record->numSsusp = record->numUsusp = INT_MAX;
    record->migThreshold = record->attrWord = record->chkpnt = INT_MAX;
    record->exitRate = NO_THRESHOLD;
}

void freeHostEntry(hostConfEnt *record)
{
    if (record == nullptr)
        return;
    free(record->hostName);
    free(record->loadSched);
    free(record->loadStop);
    free(record->windows);
    free(record->load);
    // Clearing the pointers makes a second call free nothing and lets addBatchHost refill the same
    // entry.
    record->hostName = record->windows = nullptr;
    record->loadSched = record->loadStop = record->load = nullptr;
}

int copyBatchHostInfo(hostConfEnt *dst, const hostConfEnt *src)
{
    if (dst == nullptr || src == nullptr)
        return -1;
    *dst = *src;
    // The copy owns only what is copied below: nothing of src's is shared.
    dst->hostName = dst->windows = nullptr;
    // Until these are null, dst still holds src's pointers, and the freeHostEntry(dst) on the
    // failure path would release src's memory.
    dst->load = dst->loadSched = dst->loadStop = nullptr;
    dst->hostName = putstr_(src->hostName);
    if (dst->hostName == nullptr) {
        bconf::noMemory("copyHostInfo", "malloc",
                        src->hostName != nullptr ? strlen(src->hostName) + 1 : 1);
        return -1;
    }
    bool failed = false;
    // Thresholds are copied as a pair: if either array is missing, both stay null in dst, while
    // numLoadIndices keeps src's value.
    if (src->numLoadIndices > 0 && src->loadSched != nullptr && src->loadStop != nullptr) {
        dst->loadSched = copyFloats(src->loadSched, src->numLoadIndices);
        dst->loadStop = copyFloats(src->loadStop, src->numLoadIndices);
        failed = dst->loadSched == nullptr || dst->loadStop == nullptr;
    }
    if (!failed && src->windows != nullptr) {
        dst->windows = putstr_(src->windows);
        failed = dst->windows == nullptr;
    }
    if (failed) {
        bconf::noMemoryCall("copyHostInfo", "malloc");
        freeHostEntry(dst);
        return -1;
    }
    return 0;
}

// On success the record's own fields still belong to the caller, since the table holds a separate
// copy; on failure they have been freed here. Without replace, a host that is already entered
// keeps its old data and the result is still 1.
int addBatchHost(hostConfEnt *record, const HostConf *clusterHost, int replace)
{
    if (record == nullptr)
        return 0;
    if (!growHostTable()) {
        freeHostEntry(record);
        return 0;
    }
    const char *name = record->hostName;
    if (name == nullptr && clusterHost != nullptr)
        name = clusterHost->hostName;
    hostConfEnt *existing = findHostEntry(name);
    if (existing != nullptr && !replace)
        return 1;
    // Copied before anything is released, so that a failure leaves the table as it was.
    hostConfEnt copy;
    initHostEntry(&copy);
    if (copyBatchHostInfo(&copy, record) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "addHost", "copyHostInfo");
        freeHostEntry(record);
        return 0;
    }
    // A record without a name of its own is entered under the cluster host's name.
    if (record->hostName == nullptr && name != nullptr) {
        char *named = putstr_(name);
        if (named == nullptr) {
            bconf::noMemory("addHost", "malloc", strlen(name) + 1);
            freeHostEntry(&copy);
            freeHostEntry(record);
            return 0;
        }
        free(copy.hostName);
        copy.hostName = named;
    }
    if (existing != nullptr) {
        // The entry keeps its address, so pointers to it stay valid, but texts and arrays taken
        // from it earlier do not. Ownership of the copied fields passes to the entry with the
        // assignment, so copy must not be freed afterwards.
        freeHostEntry(existing);
        *existing = copy;
        return 1;
    }
    auto *entry = static_cast<hostConfEnt *>(malloc(sizeof(hostConfEnt)));
    if (entry == nullptr) {
        bconf::noMemory("addHost", "malloc", sizeof(hostConfEnt));
        freeHostEntry(&copy);
        freeHostEntry(record);
        return 0;
    }
    *entry = copy;
    // In bounds without a further test, because growHostTable has already made room for this one
    // entry.
    hostTable[numHosts++] = entry;
    return 1;
}

} // extern "C"
