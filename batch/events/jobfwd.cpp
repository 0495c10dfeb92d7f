// Event lines of forwarded jobs, job messages, attributes and chunks.
#include "batch/events/jobfwd.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/hostlist.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

// Called last by its readers, since the attribute ends the line. Lines before 5.0 end earlier, and
// *attr then keeps its value.
int readRmtAttr(FieldReader &r, int *attr)
{
    return versionAtLeast(5.0) ? r.nums({attr}, ": jobRmtAttr") : 0;
}

// The list is a ring closed by its sentinel, so the walk ends on coming back to it. An empty list,
// whose sentinel points to itself, gives 0, as does a null list or sentinel.
int countOf(const PtrList *list)
{
    int n = 0;
    if (list != nullptr && list->sentinel != nullptr)
        for (const PtrListNode *node = list->sentinel->next; node != list->sentinel;
             node = node->next)
            n++;
    return n;
}

// Serves both the message and its acknowledgement, which have the same fields on the line. The
// order must match buildJobMsg.
int readMsg(const char *fields, jobMsgLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->userId, &p->jobId, &p->msgId, &p->type},
                    ": First 4 fields: userId jobId msgId type");
    if (rc == 0)
        rc = r.text(&p->src, "src");
    if (rc == 0)
        rc = r.text(&p->dest, "dest");
    if (rc == 0)
        rc = r.text(&p->msg, "msg");
    return rc == 0 ? evline::readIdx(r, &p->idx) : rc;
}

// Longest cluster or host name of an occupy request.
constexpr size_t kOccupyWordMax = 1023;

// One request of an occupy line: its cluster, job id and hosts.
int readOccupyReq(FieldReader &r, occupyReq *q)
{
    // The name is read into a local string of at most 1023 characters, then copied to the heap so
    // that the request owns it.
    std::string cluster;
    if (int rc =
            r.nums({evline::wordUpTo(&cluster, kOccupyWordMax), &q->execJid, &q->numOccupyHosts},
                   ": execCluster execJid numOccupyHosts");
        rc != 0)
        return rc;
    if ((q->execCluster = putstr_(cluster.c_str())) == nullptr)
        return 55;
    // No host words follow a count of 0 or less, so occupyHosts stays null from the calloc in
    // readJobOccupyReq.
    if (q->numOccupyHosts <= 0)
        return 0;
    // The count comes from the line, so it is checked against what the line can hold before memory
    // is allocated by it. It is reset to 0 on failure because freeOccupyReq uses it for an array
    // that does not exist yet.
    if (!r.fits(q->numOccupyHosts, 2)) {
        q->numOccupyHosts = 0;
        return r.failHere(": execCluster execJid numOccupyHosts");
    }
    // The array starts out all null. If the second of 3 hosts fails, it holds one name and two
    // nulls when the caller frees the request with a count of 3.
    q->occupyHosts =
        static_cast<char **>(calloc(static_cast<size_t>(q->numOccupyHosts), sizeof(char *)));
    if (q->occupyHosts == nullptr) {
        q->numOccupyHosts = 0;
        return 55;
    }
    for (int i = 0; i < q->numOccupyHosts; i++) {
        std::string host;
        if (int rc = r.nums({evline::wordUpTo(&host, kOccupyWordMax)}, ": occupyHosts[%d]", i);
            rc != 0)
            return rc;
        if ((q->occupyHosts[i] = putstr_(host.c_str())) == nullptr)
            return 55;
    }
    return 0;
}

} // namespace

namespace evline
{

void buildJobForward(EventLine &l, const jobForwardLog *p)
{
    int count = p->numReserHosts;
    char **names = p->reserHosts;
    int groupedCount = 0;
    char **grouped = nullptr;
    // Host names may come back grouped into fewer entries. A negative count is passed as 0.
    if (compressHostList(count > 0 ? count : 0, names, &groupedCount, &grouped) != 0)
        throw std::bad_alloc();
    // Count and names are switched together, since the count written must be the number of names
    // that follow. Without a grouped list the record's own names are used.
    if (grouped != nullptr) {
        count = groupedCount;
        names = grouped;
    }
    l.addInt(p->jobId);
    l.addInt(count);
    l.addQuoted(p->cluster);
    for (int i = 0; i < count && names != nullptr; i++)
        l.addQuoted(names[i]);
    // Freed only after the loop, because names may point to this array.
    freeStrArray(groupedCount, grouped);
    l.addInt(p->idx);
    l.addInt(p->jobRmtAttr);
    l.end();
}

void buildJobAccept(EventLine &l, const jobAcceptLog *p)
{
    l.addInt(p->jobId);
    l.addInt64(p->remoteJid);
    l.addQuoted(p->cluster);
    l.addInt(p->idx);
    l.addInt(p->jobRmtAttr);
    l.end();
}

void buildJobStatAck(EventLine &l, const jobStatAckLog *p)
{
    for (int v : {p->jobId, p->statusNum, p->idx})
        l.addInt(v);
    l.end();
}

// Also the builder for writeJobMsgAck, so a change here changes both lines.
void buildJobMsg(EventLine &l, const jobMsgLog *p)
{
    for (int v : {p->userId, p->jobId, p->msgId, p->type})
        l.addInt(v);
    l.addQuoted(p->src);
    l.addQuoted(p->dest);
    l.addQuoted(p->msg);
    l.addInt(p->idx);
    l.end();
}

void buildJobOccupyReq(EventLine &l, const jobOccupyReqLog *p)
{
    // A list that does not match its count would write a line no reader can take.
    if (countOf(p->occupyRequests) != (p->numOccupyRequests > 0 ? p->numOccupyRequests : 0))
        throw OccupyMismatch();
    for (int v : {p->jobId, p->userId, p->numOccupyRequests})
        l.addInt(v);
    if (p->occupyRequests != nullptr && p->occupyRequests->sentinel != nullptr)
        for (const PtrListNode *node = p->occupyRequests->sentinel->next;
             node != p->occupyRequests->sentinel; node = node->next) {
            const auto *q = static_cast<const occupyReq *>(node->data);
            // Cluster and hosts are plain words, not quoted texts, and readOccupyReq takes them
            // back as words. Each request's hosts come straight after its count, which tells the
            // reader where the next request begins.
            l.addWord(q->execCluster);
            l.addInt64(q->execJid);
            l.addInt(q->numOccupyHosts);
            for (int i = 0; i < q->numOccupyHosts && q->occupyHosts != nullptr; i++)
                l.addWord(q->occupyHosts[i]);
        }
    l.addInt(p->idx);
    l.addQuoted(p->userName);
    l.end();
}

void buildJobVacated(EventLine &l, const jobVacatedLog *p)
{
    l.addInt(p->jobId);
    l.addInt(p->userId);
    l.addInt(p->idx);
    l.addQuoted(p->userName);
    l.end();
}

void buildJobAttrSet(EventLine &l, const jobAttrSetLog *p)
{
    for (int v : {p->jobId, p->idx, p->uid, p->port})
        l.addInt(v);
    // The line ends in a space after the port. readJobAttrSet takes only the four numbers and does
    // not look at it.
    l.addRaw(" ");
    l.end();
}

void buildJobChunk(EventLine &l, const jobChunkLog *p)
{
    // The count written is the number of ids that follow: a memSize of 3 with no memJobId array is
    // written as 0 with no ids.
    const int n = p->memSize > 0 && p->memJobId != nullptr ? p->memSize : 0;
    l.addInt(n);
    for (int i = 0; i < n; i++)
        l.addInt64(p->memJobId[i]);
    addHostList(l, p->numExHosts, p->execHosts);
    l.end();
}

} // namespace evline

extern "C" {

int writeJobForward(FILE *file, const jobForwardLog *p)
{
    return evline::writePart(file, p, evline::buildJobForward);
}

int readJobForward(const char *fields, jobForwardLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->numReserHosts}, ": First 2 fields: jobId numReserHosts");
    if (rc == 0)
        rc = r.text(&p->cluster, "cluster");
    // A negative count is taken as no hosts. buildJobForward can write one, as it keeps the
    // record's count when there is no grouped list.
    if (rc == 0 && p->numReserHosts < 0)
        p->numReserHosts = 0;
    // The hosts come after the cluster, although their count stands before it.
    if (rc == 0)
        rc = evline::readHostNames(r, &p->numReserHosts, &p->reserHosts, "reserHosts");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    return rc == 0 ? readRmtAttr(r, &p->jobRmtAttr) : rc;
}

int writeJobAccept(FILE *file, const jobAcceptLog *p)
{
    return evline::writePart(file, p, evline::buildJobAccept);
}

int readJobAccept(const char *fields, jobAcceptLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->remoteJid}, ": jobId remoteJid");
    if (rc == 0)
        rc = r.text(&p->cluster, "cluster");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    return rc == 0 ? readRmtAttr(r, &p->jobRmtAttr) : rc;
}

int writeJobStatAck(FILE *file, const jobStatAckLog *p)
{
    return evline::writePart(file, p, evline::buildJobStatAck);
}

int readJobStatAck(const char *fields, jobStatAckLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->statusNum}, ": jobId statusNum");
    return rc == 0 ? evline::readIdx(r, &p->idx) : rc;
}

int writeJobMsg(FILE *file, const jobMsgLog *p)
{
    return evline::writePart(file, p, evline::buildJobMsg);
}

int readJobMsg(const char *fields, jobMsgLog *p)
{
    return readMsg(fields, p);
}

int writeJobMsgAck(FILE *file, const jobMsgAckLog *p)
{
    return evline::writePart(file, p, evline::buildJobMsg);
}

int readJobMsgAck(const char *fields, jobMsgAckLog *p)
{
    return readMsg(fields, p);
}

int writeJobOccupyReq(FILE *file, const jobOccupyReqLog *p)
{
    return evline::writePart(file, p, evline::buildJobOccupyReq);
}

int readJobOccupyReq(const char *fields, jobOccupyReqLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->userId, &p->numOccupyRequests},
                    ": First 3 fields: jobId userId numOccupyRequests");
    if (rc != 0)
        return rc;
    // Created even when the count is 0, so a successful read leaves a list that may be empty but
    // is not null. freeOccupyReq is given to the list to release its requests.
    if (ptrListCreate_(&p->occupyRequests, occupyReqCompare, freeOccupyReq) != 0)
        return 55;
    for (int i = 0; i < p->numOccupyRequests; i++) {
        // Zeroed, so a request that fails halfway can go to freeOccupyReq with null pointers for
        // what was not read.
        auto *q = static_cast<occupyReq *>(calloc(1, sizeof(occupyReq)));
        if (q == nullptr)
            return 55;
        // The line gives the job id once, at its head, and each request gets a copy.
        q->jobId = p->jobId;
        rc = readOccupyReq(r, q);
        // A request belongs to the list only once the append succeeds; until then it is freed here
        // on failure. Requests appended earlier stay in p for freeJobOccupyReqLog.
        if (rc == 0 && ptrListAppend_(q, p->occupyRequests) != 0)
            rc = 55;
        if (rc != 0) {
            freeOccupyReq(q);
            return rc;
        }
    }
    if ((rc = evline::readIdx(r, &p->idx)) != 0)
        return rc;
    return evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readJobOccupyReq",
                                1);
}

int writeJobVacated(FILE *file, const jobVacatedLog *p)
{
    return evline::writePart(file, p, evline::buildJobVacated);
}

int readJobVacated(const char *fields, jobVacatedLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->userId}, ": jobId userId");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    // The user name comes last and its reader is given userId, so the id must have been read
    // before.
    return rc == 0 ? evline::readUserName(r, p->userName, sizeof p->userName, p->userId,
                                          "readJobVacated", 1)
                   : rc;
}

int writeJobAttrSet(FILE *file, const jobAttrSetLog *p)
{
    return evline::writePart(file, p, evline::buildJobAttrSet);
}

int readJobAttrSet(const char *fields, jobAttrSetLog *p)
{
    FieldReader r(fields);
    return r.nums({&p->jobId, &p->idx, &p->uid, &p->port}, ": jobId idx uid port");
}

int writeJobChunk(FILE *file, const jobChunkLog *p)
{
    return evline::writePart(file, p, evline::buildJobChunk);
}

int readJobChunk(const char *fields, jobChunkLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->memSize}, ": memSize");
    if (rc != 0)
        return rc;
    // Unlike numExHosts below, a negative memSize is an error. It is reset to 0 so that the record
    // does not claim ids it has no array for.
    if (p->memSize < 0 || !r.fits(p->memSize, 2)) {
        p->memSize = 0;
        return r.failHere(": memSize");
    }
    // Skipped for 0, because calloc may return null for an empty array and that would be taken for
    // lack of memory.
    if (p->memSize > 0) {
        p->memJobId =
            static_cast<int64_t *>(calloc(static_cast<size_t>(p->memSize), sizeof(int64_t)));
        if (p->memJobId == nullptr) {
            p->memSize = 0;
            return 55;
        }
    }
    for (int i = 0; i < p->memSize; i++)
        if ((rc = r.nums({&p->memJobId[i]}, ": memJobId[%d]", i)) != 0)
            return rc;
    if ((rc = r.nums({&p->numExHosts}, ": numExHosts")) != 0)
        return rc;
    if (p->numExHosts < 0)
        p->numExHosts = 0;
    return evline::readHostNames(r, &p->numExHosts, &p->execHosts, "execHosts");
}

// Tells only match (0) from no match (1) and gives no order. The hint says what key is: with 0 an
// integer carried in the pointer itself, compared with execJid as an int; with 1 a cluster name. A
// null request, a missing name or another hint does not match.
int occupyReqCompare(void *key, void *request, int hint)
{
    const auto *q = static_cast<const occupyReq *>(request);
    if (q == nullptr)
        return 1;
    if (hint == 0)
        return ptrToInt(key) == static_cast<int>(q->execJid) ? 0 : 1;
    if (hint == 1)
        return key != nullptr && q->execCluster != nullptr &&
                       strcmp(static_cast<const char *>(key), q->execCluster) == 0
                   ? 0
                   : 1;
    return 1;
}

int cmpOccupyReq(void *key, void *request, int hint)
{
    return occupyReqCompare(key, request, hint);
}

// Takes void * so that it can serve as the list's callback. Unlike the free functions for the
// logs, it frees the object itself as well as its members, so a request must come from the heap.
void freeOccupyReq(void *request)
{
    auto *q = static_cast<occupyReq *>(request);
    if (q == nullptr)
        return;
    evline::releaseText(q->execCluster);
    freeStrArray(q->numOccupyHosts, q->occupyHosts);
    free(q);
}

void freeJobForwardLog(jobForwardLog *p)
{
    if (p == nullptr)
        return;
    evline::freeTexts(std::array<char **, 1>{&p->cluster});
    // The count is needed to free the array, so it is cleared only afterwards.
    freeStrArray(p->numReserHosts, p->reserHosts);
    p->reserHosts = nullptr;
    p->numReserHosts = 0;
}

void freeJobAcceptLog(jobAcceptLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 1>{&p->cluster});
}

void freeJobMsgLog(jobMsgLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 3>{&p->src, &p->dest, &p->msg});
}

void freeJobOccupyReqLog(jobOccupyReqLog *p)
{
    if (p == nullptr || p->occupyRequests == nullptr)
        return;
    // Destroying the list also releases its requests through the callback given at creation. The
    // pointer is then cleared, so a second call returns at once.
    ptrListDestroy_(p->occupyRequests);
    p->occupyRequests = nullptr;
}

void freeJobChunkLog(jobChunkLog *p)
{
    if (p == nullptr)
        return;
    free(p->memJobId);
    p->memJobId = nullptr;
    p->memSize = 0;
    freeStrArray(p->numExHosts, p->execHosts);
    p->execHosts = nullptr;
    p->numExHosts = 0;
}

} // extern "C"
