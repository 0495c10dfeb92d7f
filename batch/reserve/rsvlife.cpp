// The life of a reservation in the host program: free slots of the requested hosts, adding
// with a just-enough allocation, restoring after a restart, removing, over-reservation
// checks, the information reply for clients and the finish record of the event log.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/events/rsvfinish.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

constexpr int kNotEnoughSlots = 190;
constexpr int kBadRsvId = 191;
constexpr int kTooManyIds = 192;
constexpr int kBadRsvName = 322;
// Covers the whole week, from day 0 at 0:00 to day 6 at 24:00, so that RsvTimeTbl_checkHost sees a
// host's highest load at any time.
constexpr char kWholeWeekDaily[] = "0:0:0-6:24:0";
// A job is counted on the reservation's hosts only if its status has at least one of these bits.
constexpr int kJobStartedBits = 0x2 | 0x4 | 0x8 | 0x10;

bool isRecurring(int options)
{
    return (options & RSV_OPT_RECURRING) != 0;
}

// In the information reply, ids with an '@' keep the names of hosts that have no record here, and
// get no job list.
bool isLocal(const char *id)
{
    return id != nullptr && strchr(id, '@') != nullptr;
}

bool breaksLine(const char *text)
{
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

} // namespace

extern "C" {

// Null means either a count of zero or less or no memory, so callers have to look at the count to
// tell the two apart.
ResAlloc *ResAlloc_new(int count)
{
    if (count <= 0)
        return nullptr;
    auto *a = static_cast<ResAlloc *>(
        rsvplan::alloc(static_cast<size_t>(count), sizeof(ResAlloc), "ResAlloc_new"));
    for (int i = 0; a != nullptr && i < count; ++i)
        a[i].usedSlots = -1;
    return a;
}

// Only the local copy of the pointer is passed on, so the caller's own pointer is not cleared and
// must not be used again. The count has to be the one the array was made with.
void ResAlloc_free(ResAlloc *allocs, int count)
{
    RsvEnt_freeAllocVector(&allocs, count);
}

// Fills one array element per asked host, in the order asked, and returns the sum of free slots,
// or -1 with qzberrno set and *allocs null. Hosts without a record keep their place but add
// nothing. With no hosts asked, the result is 0 and *allocs stays null. Nothing is reserved here;
// Rsv_alloc does that from the array.
int Rsv_getAvailSlots(RsvTimeTbl *table, rsvAddReq *req, ResAlloc **allocs, const RsvEnt *entry)
{
    if (rsvplan::tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", "RsvTimeTbl_addEntry");
    if (table == nullptr || req == nullptr || allocs == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    *allocs = nullptr;
    const int n = req->askedHosts != nullptr ? std::max(req->numAskedHosts, 0) : 0;
    ResAlloc *arr = ResAlloc_new(n);
    if (n > 0 && arr == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    int total = 0;
    for (int i = 0; i < n; ++i) {
        char *name =
            req->askedHosts[i] != nullptr ? rsvplan::official(req->askedHosts[i]) : nullptr;
        arr[i].host = name;
        if (name != nullptr) {
            // The request keeps a copy of its own: the array's name is released with it.
            if (char *copy = putstr_(name); copy != nullptr) {
                // The old name is freed only when its copy exists, so a failed copy leaves the
                // request with the name it had.
                free(req->askedHosts[i]);
                req->askedHosts[i] = copy;
            }
        }
        const RsvHostRec *rec = name != nullptr ? rsvplan::hostRec(name) : nullptr;
        if (rec == nullptr)
            continue;
        int busiest = 0;
        if (ListHead *list = RsvTimeTbl_getPlannerList(table, name); list != nullptr)
            ResPlannerList_walk(list, table, name, req->timeWindow, isRecurring(req->options),
                                ResSlot_max, &busiest, 0, entry);
        // A system reservation takes whole hosts, so a single slot already planned in its window
        // on one of them fails the whole request with 190.
        if ((req->options & RSV_OPT_SYSTEM) != 0 && busiest != 0) {
            qzberrno = kNotEnoughSlots;
            ResAlloc_free(arr, n);
            return -1;
        }
        const int cap = rsvplan::capacity(rec);
        // The load used is the peak over the window, since the slots must be free throughout. With
        // capacity 8, a peak of 3 and a minimum of 4, the host offers min(5, 4) = 4. A peak above
        // the capacity gives 0 instead of a negative number that would lower the total.
        int avail = busiest > cap ? 0 : cap - busiest;
        if (req->minNumProcs > 0)
            avail = std::min(avail, req->minNumProcs);
        arr[i].numSlots = avail;
        total += avail;
    }
    *allocs = arr;
    return total;
}

// Picks hosts in order and plans their slots at once. The first pass takes hosts until the minimum
// is reached, the second hands out up to the smaller of that sum and the maximum. With offers 4,
// 4, 4, a minimum of 6 and a maximum of 7, the first pass stops at two hosts with 8, the target is
// 7, and the hosts give 4 and 3. Returns the number of hosts in *hosts.
int Rsv_alloc(RsvTimeTbl *table, int count, ResAlloc *allocs, const rsvAddReq *req,
              ResAlloc **hosts)
{
    *hosts = nullptr;
    int sum = 0, k = 0;
    for (int i = 0; i < count && sum < req->minNumProcs; ++i) {
        if (allocs[i].numSlots <= 0 || allocs[i].host == nullptr)
            continue;
        sum += allocs[i].numSlots;
        ++k;
    }
    const int target = std::min(sum, req->maxNumProcs);
    ResAlloc *v = k > 0 ? static_cast<ResAlloc *>(
                              rsvplan::alloc(static_cast<size_t>(k), sizeof(ResAlloc), "Rsv_alloc"))
                        : nullptr;
    if (v == nullptr)
        return 0;
    int taken = 0, j = 0;
    for (int i = 0; i < count && j < k && taken < target; ++i) {
        if (allocs[i].numSlots <= 0 || allocs[i].host == nullptr)
            continue;
        const int take = std::min(allocs[i].numSlots, target - taken);
        // The vector gets its own copy of the name, because the caller frees the array of offers
        // afterwards.
        v[j].host = rsvplan::dup(allocs[i].host);
        if (v[j].host == nullptr)
            break;
        v[j].numSlots = take;
        // From here the slots are in the planners although no reservation is bound yet. A caller
        // that gives up must hand them back with Rsv_releaseSlots.
        rsvplan::walkHost(table, v[j].host, req->timeWindow, isRecurring(req->options), ResSlot_add,
                          take, 1, nullptr);
        taken += take;
        ++j;
    }
    *hosts = v;
    return j;
}

// Checks the request, measures the free slots, makes the id and the entry, plans the slots and
// binds the entry, in that order. Failures before Rsv_alloc have only memory to release; one after
// it must also give back slots. On success the table holds the entry, while the returned id is a
// separate string that the caller releases. The request may be changed: host names become official
// ones, and a system request gets new slot limits.
char *RsvTimeTbl_addEntry(RsvTimeTbl *table, rsvAddReq *req)
{
    if (rsvplan::tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", "RsvTimeTbl_addEntry");
    if (table == nullptr || req == nullptr || req->timeWindow == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return nullptr;
    }
    // Every field is saved in the state file and must come back from it whole: the
    // description on one line, the window, the owner and a chosen name as single fields.
    if (breaksLine(req->desc) ||
        (req->name != nullptr && !rsvplan::fitsField(req->name, rsvplan::kStateNameMax))) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    if (const int rc = rsvplan::windowFormError(req->timeWindow, isRecurring(req->options));
        rc != 0) {
        qzberrno = rc;
        return nullptr;
    }
    if ((req->options & RSV_OPT_NAMED) != 0 &&
        !rsvplan::fitsField(req->rsvName, rsvplan::kStateNameMax)) {
        qzberrno = kBadRsvName;
        return nullptr;
    }
    ResAlloc *arr = nullptr;
    const int n = req->askedHosts != nullptr ? std::max(req->numAskedHosts, 0) : 0;
    const int total = Rsv_getAvailSlots(table, req, &arr, nullptr);
    if (total < 0)
        return nullptr;
    // The test for zero matters when the minimum itself is zero, which would otherwise let through
    // a reservation without slots.
    if (total < req->minNumProcs || total == 0) {
        qzberrno = kNotEnoughSlots;
        ResAlloc_free(arr, n);
        return nullptr;
    }
    // With both limits set to the total, Rsv_alloc goes through every host that has something to
    // offer and takes all of it.
    if ((req->options & RSV_OPT_SYSTEM) != 0)
        req->minNumProcs = req->maxNumProcs = total;
    char *id = RsvId_new(table, req);
    if (id == nullptr || RsvTimeTbl_getEntry(table, id) != nullptr) {
        // A taken name would replace the reservation bound under it.
        qzberrno = id != nullptr && (req->options & RSV_OPT_NAMED) != 0 ? kBadRsvName : kTooManyIds;
        rsvplan::release(id);
        ResAlloc_free(arr, n);
        return nullptr;
    }
    RsvEnt *e = RsvEnt_new(static_cast<int>(req->options), req->name, req->timeWindow);
    if (e != nullptr)
        e->rsvId = rsvplan::dup(id);
    if (e == nullptr || e->rsvId == nullptr ||
        (req->desc != nullptr && req->desc[0] != '\0' &&
         (e->desc = rsvplan::dup(req->desc)) == nullptr)) {
        RsvEnt_free(e);
        rsvplan::release(id);
        ResAlloc_free(arr, n);
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    e->numHosts = Rsv_alloc(table, n, arr, req, &e->hosts);
    ResAlloc_free(arr, n);
    if (!rsvplan::bind(table, id, e)) {
        // The slots are given back before the entry is freed, because its host list says what to
        // subtract.
        Rsv_releaseSlots(table, e);
        RsvEnt_free(e);
        rsvplan::release(id);
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    RsvTimeTbl_logStat(table);
    return id;
}

// Plans the saved hosts and slots as they are, without asking whether they are free. An entry
// without an id is not bound and is not freed here.
void RsvTimeTbl_restoreEntry(RsvTimeTbl *table, RsvEnt *entry)
{
    if (table == nullptr || entry == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: input parameters are NULL", "RsvTimeTbl_restoreEntry");
        return;
    }
    if (entry->rsvId == nullptr) {
        qz_logMsg(LOG_ERR, "%s: a reservation without an id cannot be restored",
                  "RsvTimeTbl_restoreEntry");
        return;
    }
    // A reservation that holds no hosts is still bound, so that the next rewrite of the state
    // file keeps it and its owner can see and remove it.
    if (entry->numHosts <= 0 || entry->hosts == nullptr)
        qz_logMsg(LOG_WARNING, "%s: reservation <%s> holds no hosts; restored without slots",
                  "RsvTimeTbl_restoreEntry", entry->rsvId);
    for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i)
        rsvplan::walkHost(table, entry->hosts[i].host, entry->timeWindow,
                          isRecurring(entry->options), ResSlot_add, entry->hosts[i].numSlots, 1,
                          entry);
    rsvplan::bind(table, entry->rsvId, entry);
    RsvId_setCur(entry->rsvId);
}

// Undoes what Rsv_alloc or RsvTimeTbl_restoreEntry planned, and so must see the same window,
// recurrence and slot counts they used. The entry itself stays, and a second call would subtract
// the slots twice.
int Rsv_releaseSlots(RsvTimeTbl *table, const RsvEnt *entry)
{
    if (table == nullptr || entry == nullptr)
        return 0;
    for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i)
        rsvplan::walkHost(table, entry->hosts[i].host, entry->timeWindow,
                          isRecurring(entry->options), ResSlot_subtract, entry->hosts[i].numSlots,
                          0, entry);
    return entry->numHosts;
}

// Returns 0, or 191 when the table or id is null or the id is unknown. The reservation's jobs are
// not looked at here.
int RsvTimeTbl_removeEntry(RsvTimeTbl *table, const char *rsvId)
{
    if (table == nullptr || rsvId == nullptr)
        return kBadRsvId;
    HashTable *names = rsvplan::nameTable();
    HashEntry *he = h_findEnt_(&table->rsvTab, rsvId);
    if (he == nullptr)
        return kBadRsvId;
    auto *e = static_cast<RsvEnt *>(he->data);
    // The slots go first, while the host list still exists. The hash entry is then removed without
    // its data, so that RsvEnt_free is the one place that releases the reservation. rsvId is not
    // read after that, so it may point into the entry itself.
    Rsv_releaseSlots(table, e);
    RsvTimeTbl_removeNameEntry(names, rsvId);
    h_removeEntKeepData_(&table->rsvTab, he);
    RsvEnt_free(e);
    RsvTimeTbl_logStat(table);
    return 0;
}

// Compares the host's peak over the whole week with its slot limit and only logs: a limit of 8
// with a peak of 10 gives the warning, a peak of 8 does not. INT_MAX stands for no limit.
void RsvTimeTbl_checkHost(RsvTimeTbl *table, const char *host)
{
    const RsvHostRec *rec = host != nullptr ? rsvplan::hostRec(host) : nullptr;
    if (table == nullptr || rec == nullptr)
        return;
    int busiest = 0;
    if (ListHead *list = RsvTimeTbl_getPlannerList(table, host); list != nullptr)
        ResPlannerList_walk(list, table, host, kWholeWeekDaily, 1, ResSlot_max, &busiest, 0,
                            nullptr);
    if (rec->maxSlots != INT_MAX && rec->maxSlots < busiest)
        qz_logMsg(LOG_WARNING,
                  "%s: host <%s> has been over-reserved by advance reservations, some jobs may "
                  "not be able to start.  Use vazuv(1) command to check the reservations\n",
                  "RsvTimeTbl_checkHost", host);
}

// Two separate passes: the first reports reserved hosts that no longer have a record, the second
// checks the load of each host that has a planner. Nothing is changed or removed.
void RsvTimeTbl_checkEntries(RsvTimeTbl *table)
{
    if (table == nullptr)
        return;
    HashWalk walk;
    for (HashEntry *he = h_iterFirst_(&table->rsvTab, &walk); he != nullptr;
         he = h_iterNext_(&walk)) {
        const auto *e = static_cast<const RsvEnt *>(he->data);
        for (int i = 0; e != nullptr && e->hosts != nullptr && i < e->numHosts; ++i)
            if (rsvplan::hostRec(e->hosts[i].host) == nullptr)
                qz_logMsg(LOG_ERR,
                          "%s: host <%s> reserved by reservation <%s> not longer exists. "
                          "Configuration changed?",
                          "RsvTimeTbl_checkEntries", e->hosts[i].host, he->key);
    }
    for (HashEntry *he = h_iterFirst_(&table->plannerTab, &walk); he != nullptr;
         he = h_iterNext_(&walk))
        RsvTimeTbl_checkHost(table, he->key);
}

int RsvEnt_isActive(const RsvEnt *entry)
{
    return entry != nullptr && entry->state == RSV_STATE_ACTIVE ? 1 : 0;
}

// The start time is set only on the first call, so activating an active reservation again does not
// shorten the duration that fillRsvFinishLog works out from it.
void RsvEnt_activate(RsvTimeTbl *table, RsvEnt *entry)
{
    if (entry == nullptr)
        return;
    entry->state = RSV_STATE_ACTIVE;
    if (entry->activeSince == 0) {
        entry->activeSince = Rsv_now();
        RsvTimeTbl_logStat(table);
    }
}

// Clears the start time, so a finish record that should carry the duration has to be filled before
// this call.
void RsvEnt_deactivate(RsvTimeTbl *table, RsvEnt *entry)
{
    if (entry == nullptr)
        return;
    entry->state = RSV_STATE_INACTIVE;
    if (entry->activeSince != 0) {
        entry->activeSince = 0;
        RsvTimeTbl_logStat(table);
    }
}

// Copies the table into a reply that the caller releases with RsvInfoReply_destroy. Once the array
// is in the reply this holds after a failure too, since the count grows with each item begun and a
// half-filled item is released with the rest.
int RsvTimeTbl_ToRsvInfoReply(RsvTimeTbl *table, RsvInfoReply *reply)
{
    if (reply == nullptr)
        return QZBE_QZBLIB;
    reply->numReservations = 0;
    reply->reservations = nullptr;
    if (table == nullptr || table->rsvTab.count <= 0)
        return 0;
    const int n = table->rsvTab.count;
    auto *items = static_cast<RsvInfoEnt *>(
        rsvplan::alloc(static_cast<size_t>(n), sizeof(RsvInfoEnt), "RsvTimeTbl_ToRsvInfoReply"));
    if (items == nullptr)
        return QZBE_NO_MEM;
    reply->reservations = items;
    HashWalk walk;
    int i = 0;
    for (HashEntry *he = h_iterFirst_(&table->rsvTab, &walk); he != nullptr && i < n;
         he = h_iterNext_(&walk), ++i) {
        const auto *e = static_cast<const RsvEnt *>(he->data);
        RsvInfoEnt &it = items[i];
        reply->numReservations = i + 1;
        it.options = static_cast<uint32_t>(e->options);
        it.rsvId = rsvplan::dup(he->key);
        it.name = rsvplan::dup(e->name);
        it.timeWindow = rsvplan::dup(e->timeWindow);
        if (e->numHosts > 0 && e->hosts != nullptr) {
            it.rsvHosts = static_cast<rsvHostEnt *>(rsvplan::alloc(
                static_cast<size_t>(e->numHosts), sizeof(rsvHostEnt), "RsvTimeTbl_ToRsvInfoReply"));
            // The host count stays zero when the array could not be had, which keeps the host and
            // job loops below from touching it.
            if (it.rsvHosts != nullptr)
                it.numRsvHosts = e->numHosts;
        }
        for (int j = 0; j < it.numRsvHosts; ++j) {
            const ResAlloc &a = e->hosts[j];
            rsvHostEnt &h = it.rsvHosts[j];
            if (const RsvHostRec *rec = rsvplan::hostRec(a.host); rec != nullptr) {
                h.host = rsvplan::dup(a.host);
                h.numCPUs = rec->numCPUs;
                h.maxSlots = rec->maxSlots;
            } else {
                // A host without a record is shown as "lost_and_found", unless the id has an '@',
                // in which case its own name is kept.
                h.host = rsvplan::dup(isLocal(he->key) ? a.host : "lost_and_found");
            }
            h.numRsvSlots = a.numSlots;
            h.numUsedSlots = a.usedSlots + a.heldSlots;
        }
        if (!isLocal(he->key) && e->numJobs > 0 && e->jobs != nullptr) {
            const auto count = static_cast<size_t>(e->numJobs);
            it.jobIds = static_cast<jobId64 *>(
                rsvplan::alloc(count, sizeof(jobId64), "RsvTimeTbl_ToRsvInfoReply"));
            it.jobStatus = static_cast<int32_t *>(
                rsvplan::alloc(count, sizeof(int32_t), "RsvTimeTbl_ToRsvInfoReply"));
            int k = 0;
            for (ListEntry *p = e->jobs->forw;
                 it.jobIds != nullptr && it.jobStatus != nullptr &&
                 p != reinterpret_cast<ListEntry *>(e->jobs) && k < e->numJobs;
                 p = p->forw, ++k) {
                const jobId64 id = reinterpret_cast<RsvJobEntry *>(p)->jobId;
                it.jobIds[k] = id;
                const RsvJobRec *job = rsvplan::jobRec(id);
                if (job == nullptr)
                    continue;
                it.jobStatus[k] = job->status;
                if ((job->status & kJobStartedBits) == 0 || job->execHosts == nullptr)
                    continue;
                for (int x = 0; x < job->numExecHosts; ++x) {
                    if (job->execHosts[x] == nullptr)
                        continue;
                    // Hosts are matched by record pointer, not by name. The null test above
                    // matters here too: without it, a null execution host would match a reserved
                    // host that has no record.
                    for (int j = 0; j < it.numRsvHosts; ++j)
                        if (rsvplan::hostRec(e->hosts[j].host) == job->execHosts[x]) {
                            it.rsvHosts[j].numJobs++;
                            break;
                        }
                }
            }
            // The arrays carry exactly the jobs walked.
            it.numRsvJobs = k;
        }
        if (e->disabledDurations != nullptr && e->disabledDurations->numEnts > 0) {
            const int count = e->disabledDurations->numEnts;
            // One element more than the count leaves a null at the end, which is how
            // RsvInfoEnt_destroy finds the end of the list.
            it.disabledDurations = static_cast<char **>(
                rsvplan::alloc(static_cast<size_t>(count) + 1, sizeof(char *), "calloc"));
            if (it.disabledDurations == nullptr) {
                qz_logMsg(LOG_ERR, "%s: %s() failed.", "RsvTimeTbl_ToRsvInfoReply", "calloc");
                return QZBE_NO_MEM;
            }
            int k = 0;
            for (ListEntry *p = e->disabledDurations->forw;
                 p != reinterpret_cast<ListEntry *>(e->disabledDurations) && k < count;
                 p = p->forw, ++k) {
                const auto *r = reinterpret_cast<const RsvDateRange *>(p);
                RsvDateRange_toText(&r->start, &r->end, &it.disabledDurations[k]);
            }
        }
        if (e->desc != nullptr)
            it.desc = rsvplan::dup(e->desc);
        if (e->nextInstance != nullptr)
            it.timeDuration = rsvplan::dup(e->nextInstance);
        it.state = e->state;
        it.windowSpec = rsvplan::dup(e->creator);
    }
    return 0;
}

// Releases what the item points to, but neither the item nor its two job arrays, which
// RsvInfoReply_destroy releases. Pointers are set to null as they go, so a second call finds
// nothing to release.
void RsvInfoEnt_destroy(RsvInfoEnt *item)
{
    if (item == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: input parameters are NULL", "RsvInfoEnt_destroy");
        return;
    }
    for (char **t : {&item->rsvId, &item->name, &item->timeWindow, &item->desc, &item->timeDuration,
                     &item->windowSpec}) {
        rsvplan::release(*t);
        *t = nullptr;
    }
    for (int j = 0; item->rsvHosts != nullptr && j < item->numRsvHosts; ++j)
        rsvplan::release(item->rsvHosts[j].host);
    rsvplan::release(item->rsvHosts);
    item->rsvHosts = nullptr;
    for (int k = 0; item->disabledDurations != nullptr && item->disabledDurations[k] != nullptr;
         ++k)
        rsvplan::release(item->disabledDurations[k]);
    rsvplan::release(item->disabledDurations);
    item->disabledDurations = nullptr;
}

// The items are emptied before the array that holds them is released. The reply structure itself
// remains the caller's, reset to an empty reply.
void RsvInfoReply_destroy(RsvInfoReply *reply)
{
    if (reply == nullptr)
        return;
    for (int i = 0; reply->reservations != nullptr && i < reply->numReservations; ++i) {
        RsvInfoEnt_destroy(&reply->reservations[i]);
        rsvplan::release(reply->reservations[i].jobStatus);
        rsvplan::release(reply->reservations[i].jobIds);
    }
    rsvplan::release(reply->reservations);
    reply->reservations = nullptr;
    reply->numReservations = 0;
}

// The text sits in one static buffer, so the next call overwrites it and the result must not be
// freed or shared between threads. Longer texts are cut at 1023 characters.
const char *RsvAddReq_toString(const rsvAddReq *req)
{
    static char text[1024];
    if (req == nullptr)
        return "";
    snprintf(
        text, sizeof text, "options(%d) name(%s) procRange(%d, %d), askedHosts(%d) timeWindow(%s)",
        static_cast<int>(req->options), req->name != nullptr ? req->name : "", req->minNumProcs,
        req->maxNumProcs, req->numAskedHosts, req->timeWindow != nullptr ? req->timeWindow : "");
    return text;
}

// Every return of -1 comes before the first write to the record, so a failed call leaves it
// unchanged. Pointers already in the record are overwritten without being freed. The reservation
// must still be in the table, so this has to run before RsvTimeTbl_removeEntry.
int fillRsvFinishLog(rsvFinishLog *record, RsvTimeTbl *table, const char *rsvId)
{
    if (record == nullptr || table == nullptr || rsvId == nullptr)
        return -1;
    const RsvEnt *e = RsvTimeTbl_getEntry(table, rsvId);
    if (e == nullptr)
        return -1;
    // The record is released by the event log's own routines, so it takes the library's heap.
    rsvFinishRes *alloc = nullptr;
    if (e->numHosts > 0 && e->hosts != nullptr) {
        alloc = static_cast<rsvFinishRes *>(
            calloc(static_cast<size_t>(e->numHosts), sizeof(rsvFinishRes)));
        if (alloc == nullptr)
            return -1;
        for (int i = 0; i < e->numHosts; ++i) {
            alloc[i].resName = putstr_(e->hosts[i].host);
            alloc[i].count = e->hosts[i].numSlots;
        }
    }
    record->numReses = alloc != nullptr ? e->numHosts : 0;
    record->alloc = alloc;
    record->rsvReqTime = e->rsvReqTime;
    record->options = e->options;
    record->uid = e->uid;
    record->rsvId = putstr_(rsvId);
    record->name = putstr_(e->name);
    record->timeWindow = putstr_(e->timeWindow);
    record->duration = 0;
    if (e->activeSince != 0) {
        int64_t end = 0;
        RsvEnt_getCurrentInstance(e, 0, e->activeSince, nullptr, &end);
        // Time past the end of the instance is not counted. Active since 1000 with the end at
        // 4600, a call at 5000 gives 3600 and a call at 2000 gives 1000. A reservation that is not
        // active keeps 0.
        record->duration = std::min(Rsv_now(), end) - e->activeSince;
    }
    record->creator = putstr_(e->creator);
    return 0;
}

} // extern "C"
