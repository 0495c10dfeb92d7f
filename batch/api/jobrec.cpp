// Job-information head and job record codecs, with the release of a decoded job.
#include "batch/api/jobrec.h"
#include "batch/api/jobrec_internal.h"

#include <cstdlib>
#include <cstring>

#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/api/subrec_internal.h"
#include "batch/api/submitrec_internal.h"

using namespace subrec;
using namespace jobrec;

namespace jobrec
{

// Encodes, decodes and frees the head of a job-information answer and the job records that follow
// it. Fields are gated by the peer's version, and a record's type selects the brief or the full
// form. Job ids and host names of the head, and the load and reason arrays of a record, live in
// process-wide stores that later decodes reuse, so their contents last only until the next decode;
// other decoded data belongs to the record. Decoding first releases what the head or reply held,
// so the caller must pass a zeroed or previously decoded one.
void freeHostBuffers(int count, char **&hosts)
{
    for (int i = 0; hosts != nullptr && i < count; i++)
        free(hosts[i]);
    free(hosts);
    hosts = nullptr;
}

// count zeroed host buffers of JOBINFO_HOST_SIZE bytes.
bool allocHostBuffers(int count, char **&hosts)
{
    if (!allocItems(hosts, count))
        return false;
    for (int i = 0; i < count; i++) {
        hosts[i] = static_cast<char *>(calloc(JOBINFO_HOST_SIZE, 1));
        if (hosts[i] == nullptr) {
            // The release walks all count slots, including those not yet filled, so these must be
            // null at this point.
            freeHostBuffers(count, hosts);
            return false;
        }
    }
    return true;
}

// count host names of at most 64 characters, each decoded into a new 65-byte buffer.
bool codeHostNames(XDR *x, int count, char **&hosts)
{
    if (decoding(x)) {
        // The count is the peer's word, so it is tested against the stream at 4 bytes a name, the
        // size of a string's length word, before it sizes any buffers.
        if (!countFits(x, count, 4) || !allocHostBuffers(count, hosts))
            return false;
    } else if (count > 0 && hosts == nullptr) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (!codeFixed(x, &hosts[i], JOBINFO_HOST_MAX))
            return false;
    }
    return true;
}

// The user name is an array inside the record, so codeFixed gets the address of a local pointer to
// it. When encoding, a name without a terminator within JOBINFO_USER_SIZE bytes is refused, since
// reading it as a string would run past the array.
bool codeUser(XDR *x, jobInfoReply *reply)
{
    char *p = reply->user;
    if (encoding(x) && strnlen(p, JOBINFO_USER_SIZE) == JOBINFO_USER_SIZE)
        return false;
    return codeFixed(x, &p, JOBINFO_USER_MAX);
}

} // namespace jobrec

namespace
{

// Size of the buffer that receives a user name looked up from a uid in codeUserEntries.
constexpr size_t kUserNameBuf = 60;

// Process-wide storage of the head: job ids and host buffers, grown, never shrunk.
struct HeadStore {
    // Decoded heads point straight at these arrays and do not own them.
    jobId64 *ids = nullptr;
    int idCap = 0;
    char **hosts = nullptr;
    int hostCap = 0;
} headStore;

// Process-wide arrays of the job record, reallocated only for a larger count.
struct JobStore {
    // Both load arrays share loadCap and are replaced together, so an index valid in one is valid
    // in the other.
    float *loadSched = nullptr;
    float *loadStop = nullptr;
    int loadCap = 0;
    int *reasonTb = nullptr;
    int reasonCap = 0;
} jobStore;

// Makes room for at least the given counts. With hostCap 4, three hosts reuse the buffers, while
// six free the four and allocate six. Growth replaces the arrays, so pointers held by an earlier
// head become invalid.
bool growHeadStore(int numJobs, int numHosts)
{
    if (numJobs > headStore.idCap) {
        free(headStore.ids);
        // The capacity drops to 0 before the allocation, so after a failure the next call
        // allocates again instead of trusting a size with no array behind it.
        headStore.idCap = 0;
        if (!allocItems(headStore.ids, numJobs))
            return false;
        headStore.idCap = numJobs;
    }
    if (numHosts > headStore.hostCap) {
        // Freed by the stored capacity, not by the count of the last head, which may have been
        // smaller.
        freeHostBuffers(headStore.hostCap, headStore.hosts);
        headStore.hostCap = 0;
        if (!allocHostBuffers(numHosts, headStore.hosts))
            return false;
        headStore.hostCap = numHosts;
    }
    return true;
}

// Copes with a head whose cluster arrays were only partly allocated: each array is tested by
// itself, and host lists are walked only when their counts exist too. Leaves the pointers null and
// the count 0, so a second call does nothing.
void releaseClusters(jobInfoHead *head)
{
    // A count whose arrays were never made has nothing to walk.
    bool arrays = head->clusterNames != nullptr || head->clusterHosts != nullptr;
    for (int i = 0; arrays && i < head->numClusters; i++) {
        if (head->clusterNames != nullptr)
            free(head->clusterNames[i]);
        if (head->clusterHosts != nullptr && head->numClusterHosts != nullptr)
            freeTexts(head->numClusterHosts[i], head->clusterHosts[i]);
    }
    free(head->clusterNames);
    free(head->numClusterHosts);
    free(head->clusterHosts);
    head->clusterNames = nullptr;
    head->numClusterHosts = nullptr;
    head->clusterHosts = nullptr;
    head->numClusters = 0;
}

// Codes the cluster count, then for each cluster its name, its host count and its host names. A
// failure inside the loop leaves the partly filled arrays in place; xdr_jobInfoHead releases them
// when decoding.
bool codeClusters(XDR *x, jobInfoHead *head)
{
    if (!codeInt(x, &head->numClusters))
        return false;
    int n = head->numClusters;
    if (decoding(x)) {
        // A cluster needs at least 8 bytes: the length word of its name and its host count.
        if (!countFits(x, n, 8) || !allocItems(head->clusterNames, n) ||
            !allocItems(head->numClusterHosts, n) || !allocItems(head->clusterHosts, n)) {
            releaseClusters(head);
            return false;
        }
    } else if (n > 0 && (head->clusterNames == nullptr || head->numClusterHosts == nullptr ||
                         head->clusterHosts == nullptr)) {
        return false;
    }
    for (int i = 0; i < n; i++) {
        if (!xdr_var_string(x, &head->clusterNames[i]) || !codeInt(x, &head->numClusterHosts[i]))
            return false;
        if (!codeTexts(x, head->numClusterHosts[i], head->clusterHosts[i]))
            return false;
    }
    return true;
}

// Replaces both arrays when count exceeds the capacity. Old values are not copied, since the
// caller decodes over them at once.
bool growLoads(int count)
{
    if (count <= jobStore.loadCap)
        return true;
    free(jobStore.loadSched);
    free(jobStore.loadStop);
    jobStore.loadSched = jobStore.loadStop = nullptr;
    jobStore.loadCap = 0;
    if (!allocItems(jobStore.loadSched, count) || !allocItems(jobStore.loadStop, count)) {
        // Reached also when only the second allocation failed, so the first array is given back;
        // loadCap is still 0 and the next call starts afresh.
        free(jobStore.loadSched);
        jobStore.loadSched = nullptr;
        return false;
    }
    jobStore.loadCap = count;
    return true;
}

// Same scheme as growLoads for the single reason array.
bool growReasons(int count)
{
    if (count <= jobStore.reasonCap)
        return true;
    free(jobStore.reasonTb);
    jobStore.reasonCap = 0;
    if (!allocItems(jobStore.reasonTb, count))
        return false;
    jobStore.reasonCap = count;
    return true;
}

// Thresholds go over the wire in pairs, loadSched[0], loadStop[0], loadSched[1] and so on, which
// is why the count is checked at 8 bytes an entry. The reasons follow as plain integers.
bool codeLoadsAndReasons(XDR *x, jobInfoReply *r)
{
    if (decoding(x)) {
        if (!countFits(x, r->numLoadThresholds, 8) || !countFits(x, r->numReasons, 4) ||
            !growLoads(r->numLoadThresholds) || !growReasons(r->numReasons))
            return false;
        // The record only borrows these arrays. Decoding another job overwrites them, so a caller
        // that keeps several jobs must copy the values first.
        r->loadSched = jobStore.loadSched;
        r->loadStop = jobStore.loadStop;
        r->reasonTb = jobStore.reasonTb;
    } else if ((r->numLoadThresholds > 0 && (r->loadSched == nullptr || r->loadStop == nullptr)) ||
               (r->numReasons > 0 && r->reasonTb == nullptr)) {
        return false;
    }
    for (int i = 0; i < r->numLoadThresholds; i++) {
        if (!codeFloat(x, &r->loadSched[i]) || !codeFloat(x, &r->loadStop[i]))
            return false;
    }
    for (int i = 0; i < r->numReasons; i++) {
        if (!codeInt(x, &r->reasonTb[i]))
            return false;
    }
    return true;
}

// Items 29 to 31: the user entries, the array index and the entries' user names.
bool codeUserEntries(XDR *x, jobInfoReply *r, JobIdHalves &id, const QZMHeader *hdr)
{
    int v = peerVersion(hdr);
    if (!codeInt(x, &r->priority) || !codeInt(x, &r->numUserEntries))
        return false;
    int n = r->numUserEntries;
    if (!prepareItems(x, r->numUserEntries, r->userEntries, 24))
        return false;
    // The first pass codes everything but the user names, because the wire puts the job's array
    // index between the entries and their names. The second pass below adds the names.
    for (int i = 0; i < n; i++) {
        if (decoding(x)) {
            // Entries are zeroed, so that if a later field fails jobInfoReplyRelease_ finds null
            // texts rather than stray pointers.
            r->userEntries[i] = static_cast<jobUserEnt *>(calloc(1, sizeof(jobUserEnt)));
            if (r->userEntries[i] == nullptr)
                return false;
        }
        jobUserEnt *e = r->userEntries[i];
        if (e == nullptr || !xdr_var_string(x, &e->text) || !codeInt(x, &e->intA) ||
            !codeInt(x, &e->userId) || !xdr_long(x, &e->longA) || !codeTime(x, &e->time) ||
            !codeInt(x, &e->intB))
            return false;
    }
    if (!id.index_(x, hdr, 8))
        return false;
    for (int i = 0; i < n; i++) {
        jobUserEnt *e = r->userEntries[i];
        if (e == nullptr)
            return false;
        // codeUserEntries runs from version 8 on, so the other branch serves version 8 alone.
        if (v >= 9) {
            if (!xdr_var_string(x, &e->userName))
                return false;
        } else if (decoding(x)) {
            // An older peer sends ids only: the name comes from the account mapping.
            e->userName = static_cast<char *>(calloc(kUserNameBuf, 1));
            // A uid the mapping cannot resolve fails the whole record, not just this entry.
            if (e->userName == nullptr ||
                getQZMUserByUid_(e->userId, e->userName, static_cast<int>(kUserNameBuf)) != 0)
                return false;
        }
    }
    return true;
}

// Codes the run time, then the float entries, each as an array element through xdr_jobFloatEnt.
bool codeFloatEntries(XDR *x, jobInfoReply *r, QZMHeader *hdr)
{
    if (!codeInt(x, &r->runTime) || !codeInt(x, &r->numFloatEntries))
        return false;
    if (!prepareItems(x, r->numFloatEntries, r->floatEntries, 16))
        return false;
    for (int i = 0; i < r->numFloatEntries; i++) {
        if (!xdr_arrayElement(x, &r->floatEntries[i], hdr, xdrElemOf<xdr_jobFloatEnt>, nullptr))
            return false;
    }
    return true;
}

// Decides whether an entry goes over the wire: its memory figure must not be negative, and its
// host must be set and not be the text NULL. codeHostRusage asks it twice, for the count and for
// the sending, and both answers must agree.
bool hostRusageSent(const HostRusage &h)
{
    return h.mem >= 0 && h.host != nullptr && strcmp(h.host, "NULL") != 0;
}

bool codeHostRusage(XDR *x, jobInfoReply *r, QZMHeader *hdr)
{
    int count = 0;
    if (encoding(x)) {
        if (r->numHostRusage > 0 && r->hostRusage == nullptr)
            return false;
        // The count sent is that of the entries that pass, not numHostRusage. Of three entries
        // with mem 100, mem -1 and host NULL only the first passes, so 1 is written and one entry
        // follows.
        for (int i = 0; i < r->numHostRusage; i++)
            count += hostRusageSent(r->hostRusage[i]) ? 1 : 0;
    }
    if (!codeInt(x, &count))
        return false;
    if (decoding(x)) {
        r->numHostRusage = count;
        if (!countFits(x, count, 24) || !allocItems(r->hostRusage, count)) {
            // The count was stored before the array existed, so it is taken back for the release
            // that follows a failed decode.
            r->numHostRusage = 0;
            return false;
        }
        for (int i = 0; i < count; i++) {
            if (!xdr_arrayElement(x, &r->hostRusage[i], hdr, xdrElemOf<xdr_hostRusageEnt>, nullptr))
                return false;
        }
        return true;
    }
    for (int i = 0; i < r->numHostRusage; i++) {
        if (hostRusageSent(r->hostRusage[i]) &&
            !xdr_arrayElement(x, &r->hostRusage[i], hdr, xdrElemOf<xdr_hostRusageEnt>, nullptr))
            return false;
    }
    return true;
}

// The older peer's defaults of the fields gated after the first version.
void setDefaults(jobInfoReply *r)
{
    // Set before decoding, so a value stays wherever the peer's version or the brief form leaves
    // the field out: type below version 5, priority below 8, jobFloatA and jobIntE below 13,
    // jobIntH below 23.
    r->type = 1;
    r->priority = -1;
    r->jobFloatA = -1.0f;
    r->jobIntE = -1;
    r->jobIntH = -1;
}

// Items 5 to 47 of the full form.
bool codeFull(XDR *x, jobInfoReply *r, QZMHeader *hdr, JobIdHalves &id)
{
    int v = peerVersion(hdr);
    // The counts for hosts, thresholds and reasons arrive here, ahead of the arrays they size, so
    // this group must be coded before codeLoadsAndReasons and codeHostNames.
    if (!codeInt(x, &r->status) || !codeInt(x, &r->reasons) || !codeInt(x, &r->subreasons) ||
        !codeTime(x, &r->startTime) || !codeTime(x, &r->endTime) || !codeFloat(x, &r->cpuTime) ||
        !codeInt(x, &r->numExHosts) || !codeInt(x, &r->numLoadThresholds) ||
        !codeInt(x, &r->numReasons) || !codeInt(x, &r->userId) || !codeUser(x, r))
        return false;
    if (!codeLoadsAndReasons(x, r) || !codeHostNames(x, r->numExHosts, r->exHosts))
        return false;
    if (!xdr_arrayElement(x, &r->submit, hdr, xdrElemOf<xdr_submitReq>, nullptr))
        return false;
    if (v >= 3) {
        if (!codeInt(x, &r->exitStatus) || !codeInt(x, &r->execUid) ||
            !xdr_var_string(x, &r->execHome) || !xdr_var_string(x, &r->execCwd) ||
            !xdr_var_string(x, &r->execUsername))
            return false;
    } else if (decoding(x)) {
        // A peer below version 3 sends no execution account: the submitting user's id stands in,
        // and the texts become empty rather than null.
        r->execUid = r->userId;
        if (!setEmpty(&r->execHome) || !setEmpty(&r->execCwd) || !setEmpty(&r->execUsername))
            return false;
    }
    if (v >= 4 && (!codeTime(x, &r->jobTimeA) || !codeInt(x, &r->jobIntA)))
        return false;
    if (!codeTime(x, &r->usageTime) || !xdr_jRusage(x, &r->runRusage, hdr))
        return false;
    if (v >= 5 && (!codeTime(x, &r->jobTimeB) || !codeTime(x, &r->jobTimeC) ||
                   !codeInt(x, &r->jobIntB) || !codeTime(x, &r->jobTimeD)))
        return false;
    if (v >= 6 && !xdr_u_short(x, &r->jobShort))
        return false;
    // The array index is coded once on either path. From version 8 it lies inside the user
    // entries, so codeUserEntries does it; otherwise it is handled directly.
    if (v >= 8) {
        if (!codeUserEntries(x, r, id, hdr))
            return false;
    } else if (!id.index_(x, hdr, 8)) {
        return false;
    }
    if (v >= 11 && !codeInt(x, &r->jobIntC))
        return false;
    if (v >= 12 && !xdr_var_string(x, &r->reasonText))
        return false;
    if (v >= 13 && (!codeInt(x, &r->jobIntD) || !codeFloat(x, &r->jobFloatA) ||
                    !codeInt(x, &r->jobIntE) || !xdr_var_string(x, &r->jobTextA)))
        return false;
    if (v >= 14 && !xdr_var_string(x, &r->jobTextB))
        return false;
    if (v >= 15) {
        if (!codeTime(x, &r->jobTimeE) || !codeInt(x, &r->numJobTexts))
            return false;
        if (!codeTexts(x, r->numJobTexts, r->jobTexts)) {
            // If the array was never made, the count is cleared so that the release does not get a
            // count without texts. An array that exists keeps its count, which the release needs
            // to free its texts.
            if (decoding(x) && r->jobTexts == nullptr)
                r->numJobTexts = 0;
            return false;
        }
    }
    if (v >= 18 && (!codeFloat(x, &r->jobFloatB) || !codeFloat(x, &r->jobFloatC) ||
                    !codeFloat(x, &r->jobFloatD)))
        return false;
    // Continues the counters: the first eight were coded by xdr_jobInfoReply ahead of the job
    // number, and the rest from index 8 on exist only from version 19.
    for (int i = 8; v >= 19 && i < JOBINFO_COUNTERS; i++) {
        if (!codeInt(x, &r->counter[i]))
            return false;
    }
    if (v >= 21) {
        if (!codeFloatEntries(x, r, hdr) || !codeInt(x, &r->jobIntF) || !codeInt(x, &r->jobIntG) ||
            !codeTime(x, &r->jobTimeF) || !codeTime(x, &r->jobTimeG) ||
            !codeInt(x, &r->numJobHosts))
            return false;
        if (!codeHostNames(x, r->numJobHosts, r->jobHosts)) {
            // Same rule as for the job texts: a count without an array is dropped, a partly filled
            // array keeps its count.
            if (decoding(x) && r->jobHosts == nullptr)
                r->numJobHosts = 0;
            return false;
        }
    }
    if (v >= 22) {
        if (!xdr_var_string(x, &r->jobTextC))
            return false;
    } else if (decoding(x) && !setEmpty(&r->jobTextC)) {
        return false;
    }
    if (v >= 23 && !codeInt(x, &r->jobIntH))
        return false;
    return v < 24 || codeHostRusage(x, r, hdr);
}

// Uses the same record as the full form but its own order, for example jobTimeD directly after
// startTime. It sends numExHosts without the names, so a record decoded by xdr_jobInfoReply can
// have a positive count and a null exHosts. From version 5 four fields of the submit record
// follow, then the array index.
bool codeBrief(XDR *x, jobInfoReply *r, QZMHeader *hdr, JobIdHalves &id)
{
    if (!codeInt(x, &r->status) || !codeInt(x, &r->reasons) || !codeInt(x, &r->subreasons) ||
        !codeTime(x, &r->startTime) || !codeTime(x, &r->jobTimeD) || !codeTime(x, &r->endTime) ||
        !codeTime(x, &r->jobTimeB) || !codeTime(x, &r->jobTimeC) || !codeInt(x, &r->jobIntB) ||
        !codeFloat(x, &r->cpuTime) || !codeInt(x, &r->numExHosts) || !codeInt(x, &r->userId) ||
        !codeUser(x, r))
        return false;
    if (peerVersion(hdr) >= 5 &&
        (!xdr_var_string(x, &r->submit.dependCond) || !xdr_var_string(x, &r->submit.timeEvent) ||
         !codeTime(x, &r->submit.submitTime) || !xdr_var_string(x, &r->submit.jobName)))
        return false;
    return id.index_(x, hdr, 8);
}

// Frees the arrays for the whole process, not just for this record: the load and reason pointers
// of other decoded records must not be used afterwards. The store is reset to null with zero
// capacity, so a repeated call is harmless and the next decode allocates anew.
void releaseJobStore(jobInfoReply *r)
{
    free(jobStore.loadSched);
    free(jobStore.loadStop);
    free(jobStore.reasonTb);
    jobStore = JobStore{};
    r->loadSched = r->loadStop = nullptr;
    r->reasonTb = nullptr;
}

} // namespace

extern "C" {

int xdr_jobInfoHead(XDR *xdrs, jobInfoHead *head, QZMHeader *hdr)
{
    // Runs for decoding as well as freeing, so clusters of an earlier answer do not leak when the
    // same head is decoded again. The ids and host names are left alone because headStore owns
    // them.
    if (!encoding(xdrs))
        releaseClusters(head);
    if (freeing(xdrs))
        return 1;
    int v = peerVersion(hdr);
    if (!codeInt(xdrs, &head->numJobs) || !codeInt(xdrs, &head->numHosts))
        return 0;
    if (decoding(xdrs)) {
        // Cleared before the checks, so a refused count does not leave the head pointing at arrays
        // of an earlier answer.
        head->jobIds = nullptr;
        head->hostNames = nullptr;
        if (!countFits(xdrs, head->numJobs, 4) || !countFits(xdrs, head->numHosts, 4))
            return 0;
        if (!growHeadStore(head->numJobs, head->numHosts)) {
            qzberrno = QZBE_NO_MEM;
            return 0;
        }
        head->jobIds = headStore.ids;
        head->hostNames = headStore.hosts;
    } else if ((head->numJobs > 0 && head->jobIds == nullptr) ||
               (head->numHosts > 0 && head->hostNames == nullptr)) {
        return 0;
    }
    // Ids travel in two parts: all job numbers here, all array indexes after the host names. When
    // decoding, the id is first joined with index 0, which is what remains if the peer is below
    // version 8. Job 120 with index 3 is thus stored as 120 and 0 now, and as 120 and 3 in the
    // later loop.
    for (int i = 0; i < head->numJobs; i++) {
        int number, index;
        splitJobId64(head->jobIds[i], &number, &index);
        if (!codeInt(xdrs, &number))
            return 0;
        if (decoding(xdrs))
            joinJobId64(&head->jobIds[i], number, 0);
    }
    for (int i = 0; i < head->numHosts; i++) {
        if (!codeFixed(xdrs, &head->hostNames[i], JOBINFO_HOST_MAX))
            return 0;
    }
    for (int i = 0; v >= 8 && i < head->numJobs; i++) {
        int number, index;
        // When decoding, this recovers the number stored by the first loop; the index it yields is
        // overwritten by the one read next.
        splitJobId64(head->jobIds[i], &number, &index);
        if (!codeInt(xdrs, &index))
            return 0;
        if (decoding(xdrs))
            joinJobId64(&head->jobIds[i], number, index);
    }
    if (v < 11)
        return 1;
    if (!codeClusters(xdrs, head)) {
        if (decoding(xdrs))
            releaseClusters(head);
        return 0;
    }
    return 1;
}

int xdr_jobInfoReply(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        // Releases what the record owns, then the process-wide arrays. The release on decode below
        // leaves those arrays alone so that they can be reused from job to job.
        jobInfoReplyRelease_(reply);
        releaseJobStore(reply);
        return 1;
    }
    int v = peerVersion(hdr);
    if (decoding(xdrs)) {
        jobInfoReplyRelease_(reply);
        setDefaults(reply);
    }
    JobIdHalves id(xdrs, &reply->jobId);
    bool ok = true;
    // From version 5 the type, two group texts and the first eight counters come before the job
    // number. The type must be known by then, since it selects the form of the rest.
    if (v >= 5) {
        ok = codeInt(xdrs, &reply->type) && xdr_var_string(xdrs, &reply->groupText1) &&
             xdr_var_string(xdrs, &reply->groupText2);
        for (int i = 0; ok && i < 8; i++)
            ok = codeInt(xdrs, &reply->counter[i]);
    }
    ok = ok && id.number_(xdrs);
    if (ok)
        ok = reply->type == JOBINFO_TYPE_BRIEF ? codeBrief(xdrs, reply, hdr, id)
                                               : codeFull(xdrs, reply, hdr, id);
    // Also clears the record, so after a failed decode no partial job is left to free or read.
    if (!ok && decoding(xdrs))
        jobInfoReplyRelease_(reply);
    return ok ? 1 : 0;
}

// Codes a brief job without the type, group texts and counters that xdr_jobInfoReply puts in
// front. Freeing releases the record but keeps the process-wide load and reason arrays.
int xdr_jobInfoBrief(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        jobInfoReplyRelease_(reply);
        return 1;
    }
    JobIdHalves id(xdrs, &reply->jobId);
    return id.number_(xdrs) && codeBrief(xdrs, reply, hdr, id) ? 1 : 0;
}

int xdr_jobFloatEnt(XDR *xdrs, jobFloatEnt *ent, QZMHeader *)
{
    if (freeing(xdrs)) {
        freeText(&ent->name);
        free(ent->values);
        ent->values = nullptr;
        ent->count = 0;
        return 1;
    }
    if (decoding(xdrs)) {
        // Nulled first so that the decoder allocates and a release after an early failure meets no
        // stray pointer.
        ent->name = nullptr;
        ent->values = nullptr;
    }
    // The count precedes the single value on the wire, and the array itself comes after both.
    if (!xdr_var_string(xdrs, &ent->name) || !codeInt(xdrs, &ent->count) ||
        !codeInt(xdrs, &ent->value))
        return 0;
    if (!prepareItems(xdrs, ent->count, ent->values, 4))
        return 0;
    for (int i = 0; i < ent->count; i++) {
        if (!codeFloat(xdrs, &ent->values[i]))
            return 0;
    }
    return 1;
}

int xdr_hostRusageEnt(XDR *xdrs, HostRusage *ent, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&ent->host);
        // In the freeing direction the same list codec releases the extension pairs.
        return xdr_PKVPList(xdrs, &ent->ext, hdr, nullptr);
    }
    if (decoding(xdrs))
        ent->host = nullptr;
    if (!xdr_var_string(xdrs, &ent->host) || !codeInt(xdrs, &ent->mem) ||
        !codeInt(xdrs, &ent->swap) || !codeInt(xdrs, &ent->utime) || !codeInt(xdrs, &ent->stime))
        return 0;
    if (peerVersion(hdr) < 24) {
        // Without extension pairs on the wire the list is zeroed, so a later release finds it
        // empty.
        if (decoding(xdrs))
            memset(&ent->ext, 0, sizeof ent->ext);
        return 1;
    }
    return xdr_PKVPList(xdrs, &ent->ext, hdr, nullptr);
}

// Frees what a decoded job owns and zeroes the record, so calling it twice is harmless. It also
// serves partly decoded records, which is why arrays are tested for null before they are walked by
// their counts.
void jobInfoReplyRelease_(jobInfoReply *r)
{
    freeText(&r->groupText1);
    freeText(&r->groupText2);
    freeHostBuffers(r->numExHosts, r->exHosts);
    freeText(&r->execHome);
    freeText(&r->execCwd);
    freeText(&r->execUsername);
    freeText(&r->reasonText);
    freeText(&r->jobTextA);
    freeText(&r->jobTextB);
    freeText(&r->jobTextC);
    for (int i = 0; r->userEntries != nullptr && i < r->numUserEntries; i++) {
        // A decode that failed midway leaves null slots after the last entry it made.
        if (r->userEntries[i] == nullptr)
            continue;
        free(r->userEntries[i]->text);
        free(r->userEntries[i]->userName);
        free(r->userEntries[i]);
    }
    free(r->userEntries);
    freeTexts(r->numJobTexts, r->jobTexts);
    XDR x;
    // A freeing stream needs no buffer. The null header passed with it is fine for the entry
    // codecs above, whose freeing branches return before they look at the version.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    for (int i = 0; r->floatEntries != nullptr && i < r->numFloatEntries; i++)
        xdr_jobFloatEnt(&x, &r->floatEntries[i], nullptr);
    free(r->floatEntries);
    freeHostBuffers(r->numJobHosts, r->jobHosts);
    for (int i = 0; r->hostRusage != nullptr && i < r->numHostRusage; i++)
        xdr_hostRusageEnt(&x, &r->hostRusage[i], nullptr);
    free(r->hostRusage);
    xdr_jRusage(&x, &r->runRusage, nullptr);
    xdr_submitReq(&x, &r->submit, nullptr);
    submitReqFreeHeld_(&r->submit);
    // Copied aside because the memset would lose the pointers to the submit record's fixed
    // buffers. These outlive the release and go back into the record; releaseSlot frees them
    // separately through submitReqFreeFixed_.
    submitReq kept = r->submit;
    // Also drops the borrowed loadSched, loadStop and reasonTb pointers without freeing them, as
    // jobStore owns the arrays.
    memset(r, 0, sizeof *r);
    submitReqZeroKeepFixed_(&kept);
    r->submit = kept;
}
}
