// The host query's summary by host group: one element for each host group that holds hosts of
// the reply (their slots and jobs added up, the hosts counted by state) and one for each host in
// no host group; and the host copy each element owns.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/qzberr.h"

namespace
{

// A host with none of these bits and no closed bit counts as ok. hostOk and countState must go by
// the same bits, or a group could show status 0 while none of its members is in numOk.
constexpr int32_t kDownBits = HOST_STAT_BUSY | HOST_STAT_UNAVAIL | HOST_STAT_UNREACH;

bool hostOk(int32_t status)
{
    return (status & kDownBits) == 0 && (status & HOST_STAT_CLOSED_MASK) == 0;
}

// Adds in 64 bits and pins the sum to the int32_t range, so a large group cannot wrap to a
// negative count: 2147483647 + 5 stays 2147483647.
int32_t addCounts(int32_t a, int32_t b)
{
    int64_t sum = static_cast<int64_t>(a) + b;
    if (sum > INT_MAX)
        return INT_MAX;
    return sum < INT_MIN ? INT_MIN : static_cast<int32_t>(sum);
}

// Raises exactly one counter per call, the first matching test winning, so a group's five counters
// add up to the members counted. A host both busy and closed goes to numBusy alone.
void countState(hostGroupSummary &e, int32_t status)
{
    if ((status & HOST_STAT_BUSY) != 0)
        e.numBusy++;
    else if ((status & HOST_STAT_UNAVAIL) != 0)
        e.numUnavail++;
    else if ((status & HOST_STAT_UNREACH) != 0)
        e.numUnreach++;
    else if ((status & HOST_STAT_CLOSED_MASK) != 0)
        e.numClosed++;
    else
        e.numOk++;
}

// Slots and jobs of a further member added to the group's copy.
void addMember(hostInfoEnt &copy, const hostInfoEnt &h)
{
    // A negative sum becomes INT_MAX here, while the job counts below keep theirs. INT_MAX + 8 is
    // 2147483655 in 64 bits and goes back to INT_MAX.
    int64_t slots = static_cast<int64_t>(copy.numSlots) + h.numSlots;
    copy.numSlots = slots < 0 || slots > INT_MAX ? INT_MAX : static_cast<int32_t>(slots);
    copy.numJobs = addCounts(copy.numJobs, h.numJobs);
    copy.numRun = addCounts(copy.numRun, h.numRun);
    copy.numSsusp = addCounts(copy.numSsusp, h.numSsusp);
    copy.numUsusp = addCounts(copy.numUsusp, h.numUsusp);
    copy.numReserved = addCounts(copy.numReserved, h.numReserved);
    // One ok member makes the whole group ok, and no later member undoes that. Until then the copy
    // keeps the status of its first member.
    if (hostOk(h.status))
        copy.status = 0;
}

// A host group (not "-") names the host, "all" (a local host) or "allremote" (a remote one).
bool isMember(const groupInfoEnt &g, const char *host, bool remote)
{
    if ((g.groupKind & GROUP_KIND_HOST) == 0 || g.memberList == nullptr ||
        strcmp(g.memberList, "-") == 0)
        return false;
    // nextWord_ moves this local pointer, so memberList still points at its start when the next
    // host is tested.
    char *cursor = g.memberList;
    for (char *word = nextWord_(&cursor); word != nullptr; word = nextWord_(&cursor)) {
        // The word that takes in every host depends on the host's side: "a@b" matches "allremote"
        // but not "all", and a name without '@' the reverse.
        if (strcmp(word, host) == 0 || strcmp(word, remote ? "allremote" : "all") == 0)
            return true;
    }
    return false;
}

// Searches the elements filled so far. Those of lone hosts have a NULL groupName and are passed
// over, so a group is never merged into one.
hostGroupSummary *findGroup(hostGroupSummary *summary, int32_t count, const char *name)
{
    for (int32_t i = 0; i < count; i++) {
        if (summary[i].groupName != nullptr && strcmp(summary[i].groupName, name) == 0)
            return &summary[i];
    }
    return nullptr;
}

// Frees just what copyHostInfo allocated. With nIdx 0 or less the other three pointers are still
// those of the source record, and freeing them here would release the reply's memory.
void freeHostCopy(hostInfoEnt *copy)
{
    if (copy == nullptr)
        return;
    free(copy->hostName);
    if (copy->nIdx > 0) {
        free(copy->loadSched);
        free(copy->loadStop);
        free(copy->dispatchWindows);
    }
    free(copy);
}

// A new element for group (NULL: the host alone) holding a copy of h under the group's name.
bool newElement(hostGroupSummary &e, const char *group, const hostInfoEnt &h)
{
    // The name stays in the element when a later step fails: the caller has already counted the
    // element, so freeHostGroupSummary frees it.
    if (group != nullptr) {
        e.groupName = putstr_(group);
        if (e.groupName == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return false;
        }
    }
    e.host = static_cast<hostInfoEnt *>(calloc(1, sizeof(hostInfoEnt)));
    if (e.host == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return false;
    }
    // A failed copyHostInfo has set qzberrno and left no allocation of its own, so only the struct
    // is freed. host must become NULL, or freeHostGroupSummary would free it a second time.
    if (copyHostInfo(e.host, &h, group) != 0) {
        free(e.host);
        e.host = nullptr;
        return false;
    }
    return true;
}

} // namespace

namespace qzbinfo
{

// Hosts are the outer loop, so elements stand in the order in which hosts first reach them, and a
// host in two groups is added to both. The caller releases the array with freeHostGroupSummary and
// the returned count. An empty reply gives a non-NULL array with *count 0; a failure gives NULL
// with *count 0.
hostGroupSummary *buildHostGroupSummary(const batchHostInfoReply &hosts,
                                        const groupInfoReply &groups, int32_t *count)
{
    *count = 0;
    int32_t numHosts = hosts.hosts != nullptr ? hosts.numHosts : 0;
    int32_t numGroups = groups.groups != nullptr ? groups.numGroups : 0;
    // Upper bound on the elements: one for each distinct group name and one for each unmatched
    // host. 4 hosts and 3 groups give room for 7, so summary[n++] below never needs to grow the
    // array.
    size_t slots = static_cast<size_t>(numHosts > 0 ? numHosts : 0) +
                   static_cast<size_t>(numGroups > 0 ? numGroups : 0);
    // The zeroed memory is relied on: counters start at 0, and NULL pointers tell findGroup and
    // the release what an element lacks.
    auto *summary =
        static_cast<hostGroupSummary *>(calloc(slots > 0 ? slots : 1, sizeof(hostGroupSummary)));
    if (summary == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < numHosts; i++) {
        const hostInfoEnt &h = hosts.hosts[i];
        const char *name = h.hostName != nullptr ? h.hostName : "";
        bool remote = mbStrchr_(name, '@') != nullptr;
        bool matched = false;
        for (int32_t k = 0; k < numGroups; k++) {
            const groupInfoEnt &g = groups.groups[k];
            if (g.groupName == nullptr || !isMember(g, name, remote))
                continue;
            matched = true;
            hostGroupSummary *e = findGroup(summary, n, g.groupName);
            // newElement has already put the first member's slots and jobs into the copy, so
            // addMember is for the second member on.
            if (e != nullptr) {
                addMember(*e->host, h);
            } else {
                // n goes up before newElement runs, so a half-built element lies inside the range
                // that is released on failure.
                e = &summary[n++];
                if (!newElement(*e, g.groupName, h)) {
                    freeHostGroupSummary(summary, n);
                    return nullptr;
                }
            }
            // Runs for a group's first member too. A lone host gets no such call: its counters
            // stay 0 and its state is read from the copy's status.
            countState(*e, h.status);
        }
        if (!matched && !newElement(summary[n++], nullptr, h)) {
            freeHostGroupSummary(summary, n);
            return nullptr;
        }
    }
    *count = n;
    return summary;
}

void freeHostGroupSummary(hostGroupSummary *summary, int32_t count)
{
    for (int32_t i = 0; summary != nullptr && i < count; i++) {
        free(summary[i].groupName);
        freeHostCopy(summary[i].host);
    }
    free(summary);
}

} // namespace qzbinfo

extern "C" {

// Overwrites dst without freeing what it held. dst gets its own hostName (name if given, else the
// source's, else "") and, with nIdx above 0, its own load arrays and dispatch windows.
int copyHostInfo(hostInfoEnt *dst, const hostInfoEnt *src, const char *name)
{
    if (dst == nullptr || src == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    *dst = *src;
    const char *text = name != nullptr ? name : (src->hostName != nullptr ? src->hostName : "");
    size_t len = strlen(text) + 1;
    dst->hostName = static_cast<char *>(malloc(len));
    if (dst->hostName == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", "copyHostInfo", "malloc",
                  static_cast<int>(len));
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    memcpy(dst->hostName, text, len);
    if (src->nIdx <= 0)
        return 0;
    size_t n = static_cast<size_t>(src->nIdx);
    dst->loadSched = static_cast<float *>(calloc(n, sizeof(float)));
    dst->loadStop = static_cast<float *>(calloc(n, sizeof(float)));
    dst->dispatchWindows = putstr_(src->dispatchWindows);
    // The three results are tested together, as free accepts NULL and need not know which one
    // failed. The pointers are then cleared so that dst does not keep freed memory.
    if (dst->loadSched == nullptr || dst->loadStop == nullptr || dst->dispatchWindows == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "copyHostInfo", "malloc");
        free(dst->loadSched);
        free(dst->loadStop);
        free(dst->dispatchWindows);
        free(dst->hostName);
        dst->hostName = nullptr;
        dst->loadSched = nullptr;
        dst->loadStop = nullptr;
        dst->dispatchWindows = nullptr;
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    // A source without the array leaves the zeros from calloc in place.
    if (src->loadSched != nullptr)
        memcpy(dst->loadSched, src->loadSched, n * sizeof(float));
    if (src->loadStop != nullptr)
        memcpy(dst->loadStop, src->loadStop, n * sizeof(float));
    return 0;
}

void freeHostInfoQueryResult_(hostInfoQueryResult *result)
{
    if (result == nullptr)
        return;
    qzbinfo::freeHostGroupSummary(result->summaries, result->count);
    free(result);
}
}
