// Modifying reservations: new windows built from modification texts and checked, trials on
// duplicate tables, moving slots to a new window, hosts and slots added or removed, and the
// entry's owner, description and flags replaced.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

// The codes below reach callers in two ways: the window checks return them directly, while the
// functions that change a table store them in qzberrno and return -1.
constexpr int kBadTime = 36;
constexpr int kBeginPast = 247;
constexpr int kEndPast = 248;
constexpr int kNotEnoughSlots = 190;
constexpr int kBadModId = 311;
constexpr int kLastSlot = 317;
constexpr int kActiveStart = 323;
constexpr int kNoHostInRsv = 327;
constexpr int kSlotsInUse = 330;
constexpr int kEndBeforeStart = 385;

bool recurring(int options)
{
    return (options & RSV_OPT_RECURRING) != 0;
}

// One side of a modification text applied to the current side.
std::string modSide(const std::string &text, const std::string &current)
{
    // A side starting with "null" means "leave this side alone".
    if (text.compare(0, 4, "null") == 0)
        return current;
    // A signed side is an offset in minutes on a time held in seconds, hence the 60: current
    // "1000" with "+5" gives "1300", and with "-5" gives "700".
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        const int64_t moved =
            strtoll(current.c_str(), nullptr, 10) + static_cast<int64_t>(atoi(text.c_str())) * 60;
        return std::to_string(moved);
    }
    // Other text, even an empty side, passes through unchecked; isValidModTimeWindow judges the
    // joined window later.
    return text;
}

// The trailing newline is cut so that several times fit into one log line.
std::string ctimeOf(int64_t t)
{
    std::string s = rsvplan::ctimeText(t);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

void releaseData(void *data)
{
    rsvplan::release(data);
}

// Frees the struct alone, matching the plain struct copy made in Rsv_dupTimeTbl4CurrRsv.
void releaseDupEntry(void *data)
{
    // The copy shares every string and list with the real entry.
    rsvplan::release(data);
}

void destroyDupList(void *data)
{
    ResPlannerList_destroy(static_cast<ListHead *>(data));
}

// The block comes from the planner's allocator, so it goes back through rsvplan::release and not
// free(). Null when the allocation fails.
char *heapText(const std::string &text, const char *tag)
{
    auto *out = static_cast<char *>(rsvplan::alloc(text.size() + 1, 1, tag));
    if (out != nullptr)
        memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

extern "C" {

// Joins a "start-end" window with a "start&end" modification text, side by side: current
// "1000-4600" and text "null&+10" give "1000-5200". Returns null for a null argument, a current
// window that cannot be split or a text without '&'. The result is not validated here, and the
// caller must release it.
char *RsvMod_buildTimeWindow(const char *current, const char *text)
{
    std::string cs, ce;
    if (current == nullptr || text == nullptr || !rsvplan::splitWindow(current, cs, ce))
        return nullptr;
    const char *amp = strchr(text, '&');
    if (amp == nullptr)
        return nullptr;
    const std::string ts(text, amp), te(amp + 1);
    return heapText(modSide(ts, cs) + "-" + modSide(te, ce), "RsvMod_buildTimeWindow");
}

// Turns the request's modification text into a complete window, which replaces that text in the
// request so that later steps can use it directly. On any failure the request keeps its old text.
// Returns 0 or an error code and does not set qzberrno.
int RsvMod_updateModReqTimeWindow(rsvModReq *req, const RsvEnt *entry)
{
    rsvplan::enter("RsvMod_updateModReqTimeWindow");
    if (req == nullptr || entry == nullptr)
        return QZBE_QZBLIB;
    char *window = RsvMod_buildTimeWindow(entry->timeWindow, req->addReq.timeWindow);
    if (window == nullptr)
        return kBadTime;
    // The 0 selects the one-time rules, so a window with anything but digits on either side ends
    // in kBadTime.
    int rc = isValidModTimeWindow(window, entry, 0);
    if (rc == 0) {
        // The request is the batch library's record: its texts live on the library's heap.
        char *copy = putstr_(window);
        if (copy == nullptr) {
            rc = QZBE_NO_MEM;
        } else {
            // The old text is freed only once its replacement exists. It needs free() because it
            // lives on the library's heap, unlike the window built above.
            free(req->addReq.timeWindow);
            req->addReq.timeWindow = copy;
        }
    }
    rsvplan::release(window);
    return rc;
}

// Decides whether a complete window may replace the entry's current one, judged against the clock
// and against whether the reservation is active. Returns 0 when it may, otherwise the error code.
int isValidModTimeWindow(const char *window, const RsvEnt *entry, int isRecurring)
{
    static const char fn[] = "isValidModTimeWindow";
    rsvplan::enter(fn);
    const int64_t now = Rsv_now();
    std::string ns, ne, cs, ce;
    // The length limit applies because the window is later written to the state file.
    if (!rsvplan::splitWindow(window, ns, ne) ||
        !rsvplan::fitsField(window, rsvplan::kStateWindowMax))
        return kBadTime;
    // Without a readable current window there is nothing to compare with, so passing the form
    // check is enough.
    if (entry == nullptr || !rsvplan::splitWindow(entry->timeWindow, cs, ce))
        return 0;
    int64_t curStart, curEnd, newStart, newEnd;
    // For recurring windows these four times only feed the log message; the decision further down
    // compares the texts.
    if (isRecurring != 0) {
        curStart = RsvTime_nextFromNow(cs.c_str(), 2);
        curEnd = RsvTime_nextFromNow(ce.c_str(), 2);
        newStart = RsvTime_nextFromNow(ns.c_str(), 2);
        newEnd = RsvTime_nextFromNow(ne.c_str(), 2);
    } else {
        // One-time windows are plain second counts. Checking for digits first keeps strtoll from
        // silently reading just the front of a malformed side.
        if (!rsvplan::digitsOnly(cs) || !rsvplan::digitsOnly(ce) || !rsvplan::digitsOnly(ns) ||
            !rsvplan::digitsOnly(ne))
            return kBadTime;
        curStart = strtoll(cs.c_str(), nullptr, 10);
        curEnd = strtoll(ce.c_str(), nullptr, 10);
        newStart = strtoll(ns.c_str(), nullptr, 10);
        newEnd = strtoll(ne.c_str(), nullptr, 10);
    }
    const bool active = RsvEnt_isActive(entry) != 0;
    if (rsvplan::advrsv())
        qz_logMsg(LOG_DEBUG,
                  "%s: curr = <%s>, modified <%s > (active = %d) time from <%s - %s> to <%s - %s>",
                  fn, ctimeOf(now).c_str(), entry->rsvId != nullptr ? entry->rsvId : "",
                  active ? 1 : 0, ctimeOf(curStart).c_str(), ctimeOf(curEnd).c_str(),
                  ctimeOf(newStart).c_str(), ctimeOf(newEnd).c_str());
    // An active recurring reservation may change its end but not its start, which is compared as
    // text. An inactive one may change both.
    if (isRecurring != 0)
        return active && ns != cs ? kActiveStart : 0;
    const bool startChanged = newStart != curStart;
    if (active) {
        // A running reservation cannot move its start; its end may move to any moment still ahead
        // of now.
        if (startChanged)
            return kActiveStart;
        return now < newEnd ? 0 : kEndPast;
    }
    // A start already past is accepted only if it is the current one. With now = 1000 and current
    // start 900, the window 900-2000 passes but 950-2000 gives kBeginPast. The end is compared
    // with now before it is compared with the start, so 1200-900 gives kEndPast and 1200-1100
    // gives kEndBeforeStart.
    if (now < newStart || !startChanged) {
        if (now >= newEnd)
            return kEndPast;
        return newStart < newEnd ? 0 : kEndBeforeStart;
    }
    return kBeginPast;
}

// Fills a duplicate table with one reservation and the planner lists of its hosts, so that a
// modification can be tried without touching the real planners. On -1 the duplicate may already
// hold the entry and some lists; Rsv_freeDupTimeTbl clears those too.
int Rsv_dupTimeTbl4CurrRsv(RsvTimeTbl *table, const RsvEnt *entry, RsvTimeTbl *dup)
{
    static const char fn[] = "Rsv_dupTimeTbl4CurrRsv";
    rsvplan::enter(fn);
    if (table == nullptr || entry == nullptr || dup == nullptr || entry->rsvId == nullptr)
        return -1;
    // Each reservation may be put into a duplicate table once; a second attempt fails before
    // anything is allocated.
    if (h_findEnt_(&dup->rsvTab, entry->rsvId) != nullptr) {
        if (rsvplan::advrsv())
            qz_logMsg(LOG_DEBUG, "%s: The rsvID <%s> is already in duplicated TimeTable", fn,
                      entry->rsvId);
        return -1;
    }
    auto *copy = static_cast<RsvEnt *>(rsvplan::alloc(1, sizeof(RsvEnt), fn));
    if (copy == nullptr)
        return -1;
    *copy = *entry;
    // Until the bind succeeds the copy belongs to this function; afterwards the table's cleanup
    // releases it.
    if (!rsvplan::bind(dup, entry->rsvId, copy)) {
        rsvplan::release(copy);
        return -1;
    }
    for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i) {
        const char *host = entry->hosts[i].host;
        ListHead *list = RsvTimeTbl_getPlannerList(table, host);
        if (list == nullptr)
            return -1;
        // This also catches a host that appears twice in the entry's own list.
        if (h_findEnt_(&dup->plannerTab, host) != nullptr) {
            if (rsvplan::advrsv())
                qz_logMsg(LOG_DEBUG, "%s: the planner list of <%s> is already duplicated", fn,
                          host);
            return -1;
        }
        ListHead *copyList = listDup(list, static_cast<int>(sizeof(ResPlanner)));
        // A copy with fewer elements than the original counts as failed, because a missing week
        // would make the trial see free slots that are not there.
        HashEntry *he = copyList != nullptr && copyList->numEnts == list->numEnts
                            ? h_addEnt_(&dup->plannerTab, host, nullptr)
                            : nullptr;
        if (he == nullptr) {
            if (copyList != nullptr)
                ResPlannerList_destroy(copyList);
            if (rsvplan::advrsv())
                qz_logMsg(LOG_DEBUG, "%s: cannot duplicate the planner list of  <%s>", fn, host);
            return -1;
        }
        // From here the table owns the list. Up to this point a failure has to destroy it by hand,
        // as above.
        he->data = copyList;
    }
    return 0;
}

// Also releases the table struct itself and its two paths, so all three must come from the
// planner's allocator; a table on the stack must not be passed. The real entry's strings and lists
// survive.
void Rsv_freeDupTimeTbl(RsvTimeTbl *dup)
{
    if (dup == nullptr)
        return;
    h_destroyTab_(&dup->plannerTab, destroyDupList);
    h_destroyTab_(&dup->rsvTab, releaseDupEntry);
    rsvplan::release(dup->statePath);
    rsvplan::release(dup->idPath);
    rsvplan::release(dup);
}

// Tests whether the entry's hosts can carry its slots in a new window. The entry's own slots are
// first taken off the old window so that it does not compete with itself. On success they stay
// off: with apply set they are added to the new window, with apply 0 the table is left without
// them. The entry's timeWindow is not changed here.
int Rsv_chkupdRsv4NewTimeWindow(RsvTimeTbl *table, const RsvEnt *entry, const char *window,
                                int apply)
{
    rsvplan::enter("Rsv_chkupdRsv4NewTimeWindow");
    if (table == nullptr || entry == nullptr || window == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    // The kind comes from the entry, so a modification cannot turn a one-time reservation into a
    // recurring one or the reverse.
    const int rec = recurring(entry->options) ? 1 : 0;
    // The new window is saved in the state file and walked: it must have the form of its kind.
    if (const int rc = rsvplan::windowFormError(window, rec); rc != 0) {
        qzberrno = rc;
        return -1;
    }
    // A failed check gives back what it took from the planners.
    auto undo = [&](int upTo, int code) {
        // The bound is inclusive because host upTo has already had its slots taken off when its
        // check fails.
        for (int j = 0; j <= upTo; ++j)
            rsvplan::walkHost(table, entry->hosts[j].host, entry->timeWindow, rec, ResSlot_add,
                              entry->hosts[j].numSlots, 0, entry);
        qzberrno = code;
        return -1;
    };
    for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i) {
        const ResAlloc &a = entry->hosts[i];
        rsvplan::walkHost(table, a.host, entry->timeWindow, rec, ResSlot_subtract, a.numSlots, 0,
                          entry);
        const RsvHostRec *host = rsvplan::hostRec(a.host);
        if (host == nullptr)
            return undo(i, QZBE_BAD_HOST);
        // The highest count found in any slot of the new window, with this reservation's share
        // already gone. It stays 0 when the host has no planner list.
        int busiest = 0;
        if (ListHead *list = RsvTimeTbl_getPlannerList(table, a.host); list != nullptr)
            ResPlannerList_walk(list, table, a.host, window, rec, ResSlot_max, &busiest, 0, entry);
        // A system reservation tolerates no other reserved slot on its hosts during the window.
        if ((entry->options & RSV_OPT_SYSTEM) != 0 && busiest != 0)
            return undo(i, kNotEnoughSlots);
        // INT_MAX means the host has no limit, so the sum is skipped. Otherwise a host with
        // maxSlots 8 and a peak of 5 has 3 left, and a reservation needing 4 there is refused.
        if (host->maxSlots != INT_MAX && host->maxSlots - busiest < a.numSlots)
            return undo(i, kNotEnoughSlots);
    }
    // Nothing is added until every host has passed, which is why undo only has to restore the old
    // window.
    if (apply != 0)
        for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i)
            rsvplan::walkHost(table, entry->hosts[i].host, window, rec, ResSlot_add,
                              entry->hosts[i].numSlots, 1, entry);
    return 0;
}

// Copies the requested changes into the entry and returns its resulting options. The RSV_OPT_MOD_*
// bits describe the latest modification only: each call sets or clears them anew. The planners are
// not touched, so slots must be moved separately.
int RsvEnt_updateWithMod(RsvEnt *entry, const rsvModReq *req)
{
    rsvplan::enter("RsvEnt_updateWithMod");
    if (entry == nullptr || req == nullptr)
        return entry != nullptr ? entry->options : 0;
    const rsvAddReq &r = req->addReq;
    const int o = static_cast<int>(r.options);
    auto replace = [](char **field, const char *value) {
        // The old text is released only after the copy succeeds; when memory runs out the field
        // keeps its former value.
        if (char *copy = rsvplan::dup(value); copy != nullptr) {
            rsvplan::release(*field);
            *field = copy;
        }
    };
    // An owner the state file cannot carry would lose the reservation on a restart: the old
    // owner is kept with its kind, as if no new one had been asked for.
    const bool ownerFits = rsvplan::fitsField(r.name, rsvplan::kStateNameMax);
    if ((o & RSV_OPT_MOD_OWNER) != 0 && !ownerFits)
        qz_logMsg(LOG_ERR, "%s: the new owner of reservation <%s> cannot be saved; kept <%s>",
                  "RsvEnt_updateWithMod", entry->rsvId != nullptr ? entry->rsvId : "",
                  entry->name != nullptr ? entry->name : "");
    if ((o & RSV_OPT_MOD_OWNER) != 0 && ownerFits) {
        replace(&entry->name, r.name);
        // Both owner kinds are cleared before the request's kind is put in, so a change from user
        // to group cannot leave both set.
        entry->options = (entry->options & ~(RSV_OPT_USER | RSV_OPT_GROUP)) |
                         (o & (RSV_OPT_USER | RSV_OPT_GROUP)) | RSV_OPT_MOD_OWNER;
    } else {
        entry->options &= ~RSV_OPT_MOD_OWNER;
    }
    if ((o & RSV_OPT_MOD_WINDOW) != 0) {
        replace(&entry->timeWindow, r.timeWindow);
        // Computed from the entry's window and not the request's, so the two agree even if the
        // copy failed and the old window stayed.
        entry->duration = RsvTimeWindow_getDuration(entry->timeWindow);
        entry->options |= RSV_OPT_MOD_WINDOW;
    } else {
        entry->options &= ~RSV_OPT_MOD_WINDOW;
    }
    // The two pair bits exclude each other: a request without RSV_OPT_PAIR_B selects
    // RSV_OPT_PAIR_A.
    if ((o & RSV_OPT_MOD_PAIR) != 0) {
        entry->options |= RSV_OPT_MOD_PAIR;
        if ((o & RSV_OPT_PAIR_B) != 0)
            entry->options = (entry->options & ~RSV_OPT_PAIR_A) | RSV_OPT_PAIR_B;
        else
            entry->options = (entry->options & ~RSV_OPT_PAIR_B) | RSV_OPT_PAIR_A;
    } else {
        entry->options &= ~RSV_OPT_MOD_PAIR;
    }
    if ((o & RSV_OPT_DESC) != 0)
        replace(&entry->desc, r.desc);
    // These bits mirror the request exactly, so a modification that does not carry RSV_OPT_DISABLE
    // clears it on the entry.
    for (int bit : {RSV_OPT_DISABLE, RSV_OPT_ADDHOST, RSV_OPT_RMHOST})
        entry->options = (o & bit) != 0 ? entry->options | bit : entry->options & ~bit;
    return entry->options;
}

// Adds slots to an existing reservation, on new hosts or on hosts it already holds. Availability
// is measured first, and the entry and planners change only once the minimum can be met. Returns
// 0, or -1 on failure.
int RsvTimeTbl_modEntrywithAddHosts(RsvTimeTbl *table, rsvModReq *req)
{
    static const char fn[] = "RsvTimeTbl_modEntrywithAddHosts";
    rsvplan::enter(fn);
    if (table == nullptr || req == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    RsvEnt *e = RsvTimeTbl_getEntry(table, req->rsvId);
    if (e == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: reservation <%s> is not found", fn,
                  req->rsvId != nullptr ? req->rsvId : "");
        qzberrno = kBadModId;
        return -1;
    }
    ResAlloc *avail = nullptr;
    // The length of the availability array, needed both to walk it and to free it.
    const int n = req->addReq.askedHosts != nullptr ? std::max(req->addReq.numAskedHosts, 0) : 0;
    const int total = Rsv_getAvailSlots(table, &req->addReq, &avail, e);
    if (total < 0)
        return -1;
    if (total < req->addReq.minNumProcs) {
        ResAlloc_free(avail, n);
        qzberrno = kNotEnoughSlots;
        return -1;
    }
    // The callee swaps the host vector but returns its length instead of storing it, so vector and
    // count agree only after this assignment.
    e->numHosts = Rsv_reallocwithAddHosts(table, n, avail, req, e);
    ResAlloc_free(avail, n);
    return 0;
}

// Merges the offered slots into the entry's allocation in two passes. The first matches offers to
// hosts already held and takes their old counts off the planners; the second builds a new vector
// and books the combined counts. The planner walks use the request's window and recurring bit, so
// these must match the ones under which the held slots were booked.
int Rsv_reallocwithAddHosts(RsvTimeTbl *table, int count, ResAlloc *allocs, const rsvModReq *req,
                            RsvEnt *entry)
{
    if (table == nullptr || req == nullptr || entry == nullptr)
        return entry != nullptr ? entry->numHosts : 0;
    const rsvAddReq &r = req->addReq;
    const int rec = recurring(static_cast<int>(r.options)) ? 1 : 0;
    const int old = entry->hosts != nullptr ? entry->numHosts : 0;
    // For each host already held, the index of its offer, or -1 when it has none.
    std::vector<int> mapped(static_cast<size_t>(old), -1);
    int total = 0, added = 0;
    for (int i = 0; i < count; ++i) {
        // In this array usedSlots is not a count but the host's index in the entry's current
        // allocation, with -1 for a host new to it.
        allocs[i].usedSlots = -1;
        if (allocs[i].numSlots <= 0 || allocs[i].host == nullptr)
            continue;
        for (int k = 0; k < old; ++k) {
            if (entry->hosts[k].host != nullptr &&
                strcmp(entry->hosts[k].host, allocs[i].host) == 0) {
                mapped[static_cast<size_t>(k)] = i;
                allocs[i].usedSlots = k;
                // The held count comes off so that pass two can book the sum without counting it
                // twice: a host holding 4 and giving 2 more loses 4 here and gets 6 later.
                rsvplan::walkHost(table, allocs[i].host, r.timeWindow, rec, ResSlot_subtract,
                                  entry->hosts[k].numSlots, 1, entry);
                break;
            }
        }
        total += allocs[i].numSlots;
        added += allocs[i].usedSlots < 0 ? 1 : 0;
        // Enough hosts are matched once the minimum is reached. With minimum 4, maximum 5 and
        // three hosts offering 3 each, this stops at 6 after two hosts, the cap below makes it 5,
        // and pass two takes 3 and then 2.
        if (total >= r.minNumProcs)
            break;
    }
    total = std::min(total, r.maxNumProcs);
    // Room for every old host plus the new ones; the extra element keeps the size above zero.
    auto *v = static_cast<ResAlloc *>(rsvplan::alloc(static_cast<size_t>(old + added) + 1,
                                                     sizeof(ResAlloc), "Rsv_reallocwithAddHosts"));
    if (v == nullptr)
        return old;
    int made = 0, taken = 0;
    std::vector<bool> written(static_cast<size_t>(old), false);
    for (int i = 0; i < count && taken < total && made < old + added; ++i) {
        if (allocs[i].numSlots <= 0 || allocs[i].host == nullptr)
            continue;
        const int take = std::min(allocs[i].numSlots, total - taken);
        const int k = allocs[i].usedSlots;
        ResAlloc &to = v[made];
        if (k < 0 || mapped[static_cast<size_t>(k)] != i) {
            to = ResAlloc{rsvplan::dup(allocs[i].host), take, 0, 0};
        } else {
            // Slots in use or held on this host remain so; only its total grows.
            const ResAlloc &from = entry->hosts[k];
            to = ResAlloc{rsvplan::dup(allocs[i].host), take + from.numSlots, from.usedSlots,
                          from.heldSlots};
            written[static_cast<size_t>(k)] = true;
        }
        rsvplan::walkHost(table, to.host, r.timeWindow, rec, ResSlot_add, to.numSlots, 1, entry);
        taken += take;
        ++made;
    }
    // Hosts that received nothing new are carried over with their counts unchanged.
    for (int k = 0; k < old; ++k) {
        if (written[static_cast<size_t>(k)])
            continue;
        const ResAlloc &from = entry->hosts[k];
        v[made] = from;
        // The struct copy above brought the old name pointer along; a separate copy is needed
        // because the old vector is freed below.
        v[made].host = rsvplan::dup(from.host);
        // A held host the walk did not reach gets back what pass one took from it.
        if (mapped[static_cast<size_t>(k)] >= 0)
            rsvplan::walkHost(table, from.host, r.timeWindow, rec, ResSlot_add, from.numSlots, 1,
                              entry);
        ++made;
    }
    RsvEnt_freeAllocVector(&entry->hosts, old);
    entry->hosts = v;
    return made;
}

// Shrinks a reservation. RSV_RM_HOSTS takes out whole hosts, RSV_RM_SLOTS takes a number of free
// slots wherever they are found, and both together take slots from the selected hosts. The changes
// are first planned per host, then checked, then carried out, so a refused request leaves the
// entry and planners as they were. Returns the number of slots removed, or -1.
int RsvTimeTbl_modEntryWithRmHosts(RsvTimeTbl *table, const rsvModReq *req, HashTable *requested,
                                   int flags)
{
    static const char fn[] = "RsvTimeTbl_modEntryWithRmHosts";
    rsvplan::enter(fn);
    if (table == nullptr || req == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    RsvEnt *e = RsvTimeTbl_getEntry(table, req->rsvId);
    const char *id = req->rsvId != nullptr ? req->rsvId : "";
    if (e == nullptr) {
        if (rsvplan::advrsv())
            qz_logMsg(LOG_DEBUG, "%s: rsvId <%s>  not found", fn, id);
        qzberrno = kBadModId;
        return -1;
    }
    if (e->numHosts <= 0 || e->hosts == nullptr) {
        if (rsvplan::advrsv())
            qz_logMsg(LOG_DEBUG, "%s: rsvId <%s> has no allocation", fn, id);
        qzberrno = kBadModId;
        return -1;
    }
    const bool whole = (flags & RSV_RM_HOSTS) != 0, bySlots = (flags & RSV_RM_SLOTS) != 0;
    const int reserved = Rsv_getNumSlotsReserved(e);
    int min = 0, max = 0, wanted = 0, remaining = 0;
    if (bySlots) {
        min = req->addReq.minNumProcs;
        max = req->addReq.maxNumProcs;
        if (min > 0 && reserved < min) {
            if (rsvplan::advrsv())
                qz_logMsg(LOG_DEBUG,
                          "%s: rsvId <%s> has <%d> slots while requested to remove minNumProcs "
                          "<%d>",
                          fn, id, reserved, min);
            qzberrno = kNotEnoughSlots;
            return -1;
        }
        // The maximum is the target when given, limited to what is reserved; without one the
        // minimum is. With 10 reserved, minimum 2 and maximum 6 aim for 6, while maximum 20 aims
        // for 10.
        if (max > 0 && reserved >= max) {
            wanted = max;
        } else if (max > 0) {
            wanted = reserved;
            if (rsvplan::advrsv())
                qz_logMsg(LOG_DEBUG,
                          "%s: rsvId <%s> has <%d> slots while requested to remove maxNumProcs "
                          "<%d>",
                          fn, id, reserved, max);
        } else {
            wanted = min;
        }
        if (rsvplan::advrsv())
            qz_logMsg(LOG_DEBUG, "%s: rsvId <%s> min <%d> max <%d> nRequested <%d> nReserved <%d>",
                      fn, id, min, max, wanted, reserved);
        remaining = wanted;
    }

    // The plan for one host: count is what it keeps, removed what goes back to the planners, and
    // drop says that it leaves the reservation.
    struct HostChange {
        bool drop = false;
        int count = 0;
        int removed = 0;
    };
    std::vector<HostChange> change(static_cast<size_t>(e->numHosts));
    bool busy = false, seenFirst = false, seenSecond = false;
    int usedSum = 0, slotSum = 0;
    for (int i = 0; i < e->numHosts; ++i) {
        const ResAlloc &a = e->hosts[i];
        HostChange &c = change[static_cast<size_t>(i)];
        // Starting from the full count means that every early continue below keeps the host
        // unchanged.
        c.count = a.numSlots;
        const RsvHostRec *rec = rsvplan::hostRec(a.host);
        // A host that is no longer configured is logged and stays in the reservation.
        if (rec == nullptr) {
            qz_logMsg(LOG_ERR,
                      "%s: host <%s> reserved by reservation <%s> no longer exists. Configuration "
                      "changed?",
                      fn, a.host, id);
            continue;
        }
        if (whole) {
            HashEntry *he = requested != nullptr ? h_findEnt_(requested, a.host) : nullptr;
            // Rsv_addHostToTab sets the mark to 1; 2 records that the reservation really contains
            // the host, which Rsv_rmHosts_checkHostsInRsv looks for later.
            if (he != nullptr && he->data != nullptr)
                *static_cast<int *>(he->data) = 2;
            const bool asked = he != nullptr;
            // True when the host was neither named in the table nor covered by the flag for its
            // kind.
            auto skipped = [&](int flag) {
                if (asked || (flags & flag) != 0)
                    return false;
                if (rsvplan::advrsv())
                    qz_logMsg(LOG_DEBUG, "%s: skipping host <%s>, not requested", fn, a.host);
                return true;
            };
            if (rec->kindIndex >= 0) {
                // Set before the skip test, so it tells whether the reservation has such a host at
                // all, chosen or not.
                seenFirst = true;
                if (skipped(RSV_RM_FIRST_KIND))
                    continue;
            }
            if ((rec->attributes & RSV_HOST_SECOND_KIND) != 0) {
                seenSecond = true;
                if (skipped(RSV_RM_SECOND_KIND))
                    continue;
            }
        }
        if (bySlots && remaining <= 0)
            continue;
        // Only slots neither used nor held can go: 8 reserved with 3 used and 1 held leave 4.
        const int freeSlots = a.numSlots - a.usedSlots - a.heldSlots;
        if (whole && !bySlots) {
            // A host is removed whole or not at all, so one busy host makes the entire request
            // fail further down.
            if (a.usedSlots > 0 || a.heldSlots > 0) {
                busy = true;
                continue;
            }
            if (freeSlots <= 0)
                continue;
            c.count -= freeSlots;
            c.removed = freeSlots;
            remaining -= freeSlots;
        } else {
            if (remaining <= 0)
                continue;
            // Summed only over hosts examined while slots were still wanted; the checks below use
            // both sums to tell "in use" from "not enough".
            usedSum += a.usedSlots + a.heldSlots;
            slotSum += a.numSlots;
            if (freeSlots <= 0)
                continue;
            // Takes no more than is still wanted: with 4 free of 8 and 3 remaining, the host keeps
            // 5.
            const int take = std::min(freeSlots, remaining);
            c.count -= take;
            c.removed = take;
            remaining -= take;
        }
        // Used and held slots are part of count, so a host with any of them is never dropped.
        c.drop = c.count <= 0;
    }

    auto fail = [](int code) {
        qzberrno = code;
        return -1;
    };
    const bool anyDropped =
        std::any_of(change.begin(), change.end(), [](const HostChange &c) { return c.drop; });
    if (whole) {
        if (Rsv_rmHosts_checkHostsInRsv(requested) != 0)
            return fail(kNoHostInRsv);
        // Asking for a kind that the reservation has no host of is an error, even if named hosts
        // matched.
        if (((flags & RSV_RM_SECOND_KIND) != 0 && !seenSecond) ||
            ((flags & RSV_RM_FIRST_KIND) != 0 && !seenFirst))
            return fail(kNoHostInRsv);
        if (!bySlots) {
            if ((flags & RSV_RM_FIRST_KIND) != 0 && (flags & RSV_RM_SECOND_KIND) != 0)
                return fail(kLastSlot);
            if (busy)
                return fail(kSlotsInUse);
            if (!anyDropped)
                return fail(kNoHostInRsv);
        }
    }
    int removedTotal = 0;
    for (const HostChange &c : change)
        removedTotal += c.removed;
    if (bySlots) {
        removedTotal = wanted - remaining;
        // The examined hosts have enough slots in total but some are occupied: wanting 6 from a
        // host with 8, of which 4 are used, can free only 4 and gives kSlotsInUse.
        if (usedSum > 0 && wanted <= slotSum && (removedTotal == 0 || removedTotal < wanted))
            return fail(kSlotsInUse);
        // Other shortfalls pass if the minimum is met. With minimum 3 and maximum 6, chosen hosts
        // holding 4 free slots give up 4; with minimum 5 the request fails.
        if (removedTotal <= 0 || (remaining > 0 && min > 0 && removedTotal < min)) {
            if (rsvplan::advrsv())
                qz_logMsg(LOG_DEBUG, "%s: Not enough processors", fn);
            return fail(kNotEnoughSlots);
        }
        // A reservation must keep at least one slot, so taking everything is refused.
        if (removedTotal >= reserved)
            return fail(kLastSlot);
    }
    const int kept = static_cast<int>(
        std::count_if(change.begin(), change.end(), [](const HostChange &c) { return !c.drop; }));
    if (kept <= 0)
        return fail(kLastSlot);

    // The new vector is built whole before any slot is given back, so a failure changes
    // nothing.
    auto *v =
        static_cast<ResAlloc *>(rsvplan::alloc(static_cast<size_t>(kept), sizeof(ResAlloc), fn));
    if (v == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "calloc");
        return -1;
    }
    int made = 0;
    for (int i = 0; i < e->numHosts; ++i) {
        const HostChange &c = change[static_cast<size_t>(i)];
        if (c.drop)
            continue;
        v[made] = ResAlloc{rsvplan::dup(e->hosts[i].host), c.count, e->hosts[i].usedSlots,
                           e->hosts[i].heldSlots};
        if (v[made].host == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "calloc");
            // Only the first made elements have a name, so the one that just failed is left out of
            // the count.
            RsvEnt_freeAllocVector(&v, made);
            return -1;
        }
        ++made;
    }
    // Walks the old vector, since dropped hosts no longer appear in the new one, and therefore
    // must run before that vector is freed. The entry's own window and options say where the slots
    // were booked.
    for (int i = 0; i < e->numHosts; ++i) {
        const HostChange &c = change[static_cast<size_t>(i)];
        if (c.removed > 0)
            rsvplan::walkHost(table, e->hosts[i].host, e->timeWindow, recurring(e->options) ? 1 : 0,
                              ResSlot_subtract, c.removed, 0, e);
    }
    // Needs the old host count, so numHosts is updated only afterwards.
    RsvEnt_freeAllocVector(&e->hosts, e->numHosts);
    e->hosts = v;
    e->numHosts = kept;
    return removedTotal;
}

// Run after the planning loop has marked the hosts it met. One match is enough for 0, so named
// hosts outside the reservation are tolerated beside a valid one. A null or empty table also gives
// 0, because then the hosts are selected by flags alone.
int Rsv_rmHosts_checkHostsInRsv(HashTable *requested)
{
    if (requested == nullptr || h_isEmpty_(requested)) {
        qz_logMsg(LOG_DEBUG, "%s: empty task tab", "Rsv_rmHosts_checkHostsInRsv");
        return 0;
    }
    HashWalk walk;
    for (HashEntry *he = h_iterFirst_(requested, &walk); he != nullptr; he = h_iterNext_(&walk))
        if (he->data != nullptr && *static_cast<int *>(he->data) == 2)
            return 0;
    return -1;
}

// Adds a host to the table of requested hosts, creating the table on the first call. Keys are
// official names, so different names for the same host share one entry. A table created here stays
// with the caller even when a later step fails, and is freed with Rsv_freeHostTab.
int Rsv_addHostToTab(HashTable **requested, const char *host)
{
    if (requested == nullptr || host == nullptr)
        return -1;
    char *name = rsvplan::official(host);
    if (name == nullptr) {
        qzberrno = QZBE_BAD_HOST;
        return -1;
    }
    if (*requested == nullptr) {
        *requested =
            static_cast<HashTable *>(rsvplan::alloc(1, sizeof(HashTable), "Rsv_addHostToTab"));
        if (*requested == nullptr) {
            rsvplan::release(name);
            qzberrno = QZBE_NO_MEM;
            return -1;
        }
        h_initTab(*requested, 17);
    }
    int isNew = 0;
    HashEntry *he = h_addEnt_(*requested, name, &isNew);
    rsvplan::release(name);
    if (he == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    // Naming a host again leaves its existing mark as it is.
    if (isNew) {
        auto *mark = static_cast<int *>(rsvplan::alloc(1, sizeof(int), "Rsv_addHostToTab"));
        if (mark == nullptr) {
            // An entry without a mark could never be set to 2, so the removal code would find the
            // host but the later check would not count it; the entry is taken out again.
            h_removeEntKeepData_(*requested, he);
            qzberrno = QZBE_NO_MEM;
            return -1;
        }
        *mark = 1;
        he->data = mark;
    }
    return 0;
}

void Rsv_freeHostTab(HashTable *requested)
{
    if (requested == nullptr)
        return;
    // Releases the marks along with the entries; the table struct was allocated separately and is
    // released after it.
    h_destroyTab_(requested, releaseData);
    rsvplan::release(requested);
}

} // extern "C"
