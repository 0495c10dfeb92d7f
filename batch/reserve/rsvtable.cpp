// The planner's callback table, reservation entries and the reservation table with its
// lookups and the reservation-name placeholders.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "batch/api/qzberr.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

// Connects the planner to its host program and manages the lifetime of reservations. The helpers
// in rsvplan go through one shared set of callbacks for memory, hosts, jobs and limits, and fall
// back to a default where a callback is not set. Entries come from RsvEnt_new, are owned by the
// table they are put into and end in RsvEnt_free, directly or through RsvTimeTbl_destroy.
// Callbacks have to be in place before the first allocation, since a block must be released under
// the same set that allocated it.
RsvPlannerCallbacks gCallbacks{};

constexpr int kTableBuckets = 37;
// RsvEnt_ToString writes this at the head of each line, and RsvEnt_newByString picks the fields to
// expect by it. It must stay above 7.02 for the description and the fields after it to be read
// back.
constexpr char kVersion[] = "8.3";

// For the disabled ranges, which come from calloc; job entries need releaseListEntry instead.
void freeListEntry(ListEntry *entry)
{
    free(entry);
}

void releaseListEntry(ListEntry *entry)
{
    rsvplan::release(entry);
}

} // namespace

namespace rsvplan
{

void *alloc(size_t count, size_t size, const char *tag)
{
    if (count == 0 || size == 0)
        return nullptr;
    // The callback must return zeroed memory as calloc does: RsvEnt_new leaves fields such as
    // rsvId and hosts unset, and the cleanup code reads them.
    if (gCallbacks.allocate != nullptr)
        return gCallbacks.allocate(count, size, tag);
    return calloc(count, size);
}

char *dup(const char *text)
{
    // NULL is copied as an empty text, so a NULL result means that the copy failed.
    if (text == nullptr)
        text = "";
    if (gCallbacks.dupString != nullptr)
        return gCallbacks.dupString(text);
    const size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(alloc(n, 1, "dup"));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

void release(void *block)
{
    // Ignoring NULL is what lets the destroy functions run on half-built entries and tables.
    if (block == nullptr)
        return;
    // The allocate, dupString and release callbacks belong together: with only some of them set, a
    // block would go back to a different allocator.
    if (gCallbacks.release != nullptr)
        gCallbacks.release(block);
    else
        free(block);
}

RsvHostRec *hostRec(const char *name)
{
    return gCallbacks.hostByName != nullptr ? gCallbacks.hostByName(name) : nullptr;
}

RsvJobRec *jobRec(jobId64 id)
{
    return gCallbacks.jobById != nullptr ? gCallbacks.jobById(id) : nullptr;
}

char *official(const char *name)
{
    return gCallbacks.officialHostName != nullptr ? gCallbacks.officialHostName(name) : nullptr;
}

HashTable *nameTable()
{
    return gCallbacks.rsvNameTable != nullptr ? gCallbacks.rsvNameTable() : nullptr;
}

int maxPerOwner()
{
    const int n = gCallbacks.maxRsvPerOwner != nullptr ? gCallbacks.maxRsvPerOwner() : 0;
    // Values outside 1 to 10000 become 100, so 0 and 10001 both give 100 while 10000 is kept.
    // RsvId_new divides by the result.
    return n < 1 || n > 10000 ? 100 : n;
}

int capacity(const RsvHostRec *host)
{
    // INT_MAX is not usable as a slot count, so the number of CPUs stands in. Any other value is
    // taken as it is, 0 included.
    return host->maxSlots == INT_MAX ? host->numCPUs : host->maxSlots;
}

bool bind(RsvTimeTbl *table, const char *id, RsvEnt *entry)
{
    HashEntry *e = h_addEnt_(&table->rsvTab, id, nullptr);
    if (e == nullptr)
        return false;
    // An entry already bound to this id is overwritten without being freed, so the id should be
    // unbound; RsvTimeTbl_replaceEntry is the way to swap an entry.
    e->data = entry;
    return true;
}

} // namespace rsvplan

extern "C" {

void Rsv_setCallbacks(const RsvPlannerCallbacks *table)
{
    // The set is copied, so the caller's structure need not outlive the call. NULL brings back the
    // defaults.
    gCallbacks = table != nullptr ? *table : RsvPlannerCallbacks{};
}

RsvTimeTbl *RsvTimeTbl_new(const char *statePath)
{
    auto *t = static_cast<RsvTimeTbl *>(rsvplan::alloc(1, sizeof(RsvTimeTbl), "RsvTimeTbl_new"));
    if (t == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    h_initTab(&t->rsvTab, kTableBuckets);
    h_initTab(&t->plannerTab, kTableBuckets);
    std::string idPath;
    if (statePath != nullptr) {
        // The text up to and including the last dot is kept and ids is added, so /work/rsv.state
        // gives /work/rsv.ids. Without a dot the id path stays empty, and replaceFile refuses to
        // write it.
        if (const char *dot = mbStrrchr_(statePath, '.'); dot != nullptr)
            idPath = std::string(statePath, dot + 1) + "ids";
    }
    t->statePath = rsvplan::dup(statePath != nullptr ? statePath : "");
    t->idPath = rsvplan::dup(idPath.c_str());
    if (t->statePath == nullptr || t->idPath == nullptr) {
        // Works on the unfinished table because both hash tables are already initialised and a
        // NULL path is ignored.
        RsvTimeTbl_destroy(t);
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    return t;
}

void RsvTimeTbl_destroy(RsvTimeTbl *table)
{
    if (table == nullptr)
        return;
    HashWalk walk;
    // The entries are freed first, since the call that destroys the hash table leaves its data
    // alone.
    for (HashEntry *e = h_iterFirst_(&table->rsvTab, &walk); e != nullptr; e = h_iterNext_(&walk))
        RsvEnt_free(static_cast<RsvEnt *>(e->data));
    h_destroyTabKeepData_(&table->rsvTab);
    for (HashEntry *e = h_iterFirst_(&table->plannerTab, &walk); e != nullptr;
         e = h_iterNext_(&walk)) {
        auto *list = static_cast<ListHead *>(e->data);
        while (ListEntry *p = listGetFrontEntry(list)) {
            // Each planner is unlinked before it is destroyed, so the list never points at freed
            // memory and is empty when listDestroy gets it. The cast relies on the links being at
            // the start of ResPlanner.
            listRemoveEntry(list, p);
            ResPlanner_destroy(reinterpret_cast<ResPlanner *>(p));
        }
        listDestroy(list, nullptr);
    }
    h_destroyTabKeepData_(&table->plannerTab);
    rsvplan::release(table->statePath);
    rsvplan::release(table->idPath);
    rsvplan::release(table);
}

RsvEnt *RsvTimeTbl_getEntry(RsvTimeTbl *table, const char *rsvId)
{
    if (table == nullptr || rsvId == nullptr)
        return nullptr;
    HashEntry *e = h_findEnt_(&table->rsvTab, rsvId);
    // The entry still belongs to the table and must not be freed by the caller.
    return e != nullptr ? static_cast<RsvEnt *>(e->data) : nullptr;
}

int RsvTimeTbl_replaceEntry(RsvTimeTbl *table, const char *rsvId, RsvEnt *entry)
{
    if (table == nullptr || rsvId == nullptr)
        return -1;
    HashEntry *e = h_findEnt_(&table->rsvTab, rsvId);
    if (e == nullptr)
        return -1;
    // Passing the entry already stored is allowed and must not free it. For an unknown id the
    // result is -1 and the new entry remains the caller's.
    if (e->data != entry)
        RsvEnt_free(static_cast<RsvEnt *>(e->data));
    e->data = entry;
    return 0;
}

RsvEnt *RsvEnt_new(int options, const char *name, const char *timeWindow)
{
    auto *e = static_cast<RsvEnt *>(rsvplan::alloc(1, sizeof(RsvEnt), "RsvEnt_new"));
    if (e == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    e->version = rsvplan::dup(kVersion);
    e->rsvReqTime = Rsv_now();
    e->options = options;
    e->name = rsvplan::dup(name);
    e->timeWindow = rsvplan::dup(timeWindow);
    e->nextInstance = rsvplan::dup("");
    // The copies are checked together; RsvEnt_free copes with those that are NULL.
    if (e->version == nullptr || e->name == nullptr || e->timeWindow == nullptr ||
        e->nextInstance == nullptr) {
        RsvEnt_free(e);
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    e->duration = RsvTimeWindow_getDuration(e->timeWindow);
    return e;
}

// Empties the entry but leaves the record itself, which RsvEnt_free releases. Pointers are cleared
// on the way, so what is gone is not freed again.
void RsvEnt_destroy(RsvEnt *entry)
{
    if (entry == nullptr)
        return;
    for (char **t : {&entry->version, &entry->rsvId, &entry->name, &entry->timeWindow,
                     &entry->nextInstance, &entry->desc}) {
        rsvplan::release(*t);
        *t = nullptr;
    }
    // Needs the count to release the host names, so numHosts is cleared only afterwards.
    RsvEnt_freeAllocVector(&entry->hosts, entry->numHosts);
    entry->numHosts = 0;
    if (entry->jobs != nullptr) {
        // Job entries come from the host program's allocator.
        listDestroy(entry->jobs, releaseListEntry);
        entry->jobs = nullptr;
    }
    freeRsvExecCmd(&entry->execCmd);
    if (entry->disabledDurations != nullptr) {
        listDestroy(entry->disabledDurations, freeListEntry);
        entry->disabledDurations = nullptr;
    }
}

void RsvEnt_free(RsvEnt *entry)
{
    RsvEnt_destroy(entry);
    rsvplan::release(entry);
}

void RsvEnt_freeAllocVector(ResAlloc **hosts, int count)
{
    if (hosts == nullptr || *hosts == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        rsvplan::release((*hosts)[i].host);
    rsvplan::release(*hosts);
    *hosts = nullptr;
}

ResAlloc *RsvEnt_DupAllocVector(const RsvEnt *entry)
{
    if (entry == nullptr || entry->numHosts <= 0 || entry->hosts == nullptr)
        return nullptr;
    auto *v = static_cast<ResAlloc *>(rsvplan::alloc(static_cast<size_t>(entry->numHosts),
                                                     sizeof(ResAlloc), "RsvEnt_DupAllocVector"));
    if (v == nullptr)
        return nullptr;
    for (int i = 0; i < entry->numHosts; ++i) {
        // Copies the host pointer as well, which is replaced at once by a copy of its own so that
        // the two arrays never share a name.
        v[i] = entry->hosts[i];
        v[i].host = rsvplan::dup(entry->hosts[i].host);
        if (v[i].host == nullptr) {
            ResAlloc *partial = v;
            // Only the names before i were copied: a failure at i = 2 releases names 0 and 1 and
            // then the array.
            RsvEnt_freeAllocVector(&partial, i);
            return nullptr;
        }
    }
    return v;
}

int Rsv_getNumSlotsReserved(const RsvEnt *entry)
{
    int sum = 0;
    for (int i = 0; entry != nullptr && entry->hosts != nullptr && i < entry->numHosts; ++i)
        sum += entry->hosts[i].numSlots;
    return sum;
}

int Rsv_markJob(jobId64 jobId, int flag)
{
    RsvJobRec *job = rsvplan::jobRec(jobId);
    if (job == nullptr)
        return 0;
    // The two marks are separate bits that add up, so a job marked with both flags returns 3. A
    // result of 0 therefore means that the job is unknown.
    job->rsvMark |= flag != 0 ? 0x2 : 0x1;
    return job->rsvMark;
}

int Rsv_matchJobEntry(void *entry, void *subject, int)
{
    if (entry == nullptr || subject == nullptr)
        return 0;
    return static_cast<RsvJobEntry *>(entry)->jobId == static_cast<RsvJobEntry *>(subject)->jobId
               ? 1
               : 0;
}

void RsvTimeTbl_addNameEntry(HashTable *names, const char *rsvName)
{
    static const char fn[] = "RsvTimeTbl_addNameEntry";
    if (rsvplan::advrsv())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine... ( rsvId: <%s> )", fn,
                  rsvName != nullptr ? rsvName : "NULL");
    if (names == nullptr || rsvName == nullptr)
        return;
    RsvEnt *placeholder = RsvEnt_new(RSV_OPT_NAMED, rsvName, "");
    if (placeholder == nullptr)
        return;
    placeholder->rsvId = rsvplan::dup(rsvName);
    // A placeholder without an id is not entered, so a failed copy leaves no empty slot in the
    // table.
    HashEntry *e = placeholder->rsvId != nullptr ? h_addEnt_(names, rsvName, nullptr) : nullptr;
    if (e == nullptr) {
        RsvEnt_free(placeholder);
        return;
    }
    // Adding a name again frees the earlier placeholder; the table owns the one it holds.
    if (e->data != nullptr)
        RsvEnt_free(static_cast<RsvEnt *>(e->data));
    e->data = placeholder;
}

int RsvTimeTbl_removeNameEntry(HashTable *names, const char *rsvName)
{
    static const char fn[] = "RsvTimeTbl_removeNameEntry";
    if (names == nullptr || h_isEmpty_(names) || rsvName == nullptr)
        return 0;
    HashEntry *e = h_findEnt_(names, rsvName);
    if (e == nullptr)
        return 191;
    if (rsvplan::advrsv())
        qz_logMsg(LOG_DEBUG, "%s: remove rsvId <%s> from rsvNameTbl", fn, rsvName);
    auto *placeholder = static_cast<RsvEnt *>(e->data);
    // A placeholder that still has jobs stays in the table, and the call returns 0 all the same.
    // Only an unknown name in a non-empty table gives 191.
    if (placeholder == nullptr || placeholder->numJobs == 0) {
        h_removeEntKeepData_(names, e);
        RsvEnt_free(placeholder);
    }
    return 0;
}

void *intToPtr(int value)
{
    // Widened to pointer size first, so a negative number keeps its sign.
    return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

void Rsv_free(void *block)
{
    // Uses plain free and not the release callback, so it must not be given blocks from
    // rsvplan::alloc or rsvplan::dup when callbacks are set.
    if (block != nullptr)
        free(block);
}

int RsvDate_before(const RsvDate *a, const RsvDate *b, int orEqual)
{
    if (a->year != b->year)
        return a->year < b->year;
    if (a->mon != b->mon)
        return a->mon < b->mon;
    // Reached only for the same year and month. Equal dates give 1 with orEqual and 0 without; the
    // weekday plays no part.
    return orEqual ? a->mday <= b->mday : a->mday < b->mday;
}

} // extern "C"
