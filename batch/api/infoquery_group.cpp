// The group queries (request 7): user groups, host groups (of this cluster or another) and
// compute units with the daemon's text ahead of them.
#include <cstdlib>

#include "base/runtime/util.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/qzberr.h"

using namespace qzbinfo;

namespace
{

// Asks the master batch daemon for groups and hands back the records of its answer. The exported
// queries add their option bit and go through groupInfoQuery_, which checks the arguments, builds
// the request and chooses the plain or the compute-unit call. Both calls meet in askGroups, which
// empties the list, sends the request and decodes an answer whose error is acceptable. The records
// handed out live in one static list, so they last only until a later group query releases them,
// and callers on several threads would share them.
constexpr int kMaxGroups = 4096;
constexpr size_t kRequestSize = 4096;
// The answers that still carry a list: an unknown group, an unknown compute unit.
constexpr int kErrNoGroup = 28;
constexpr int kErrNoComputeUnit = 398;

groupInfoReply &groupList()
{
    static groupInfoReply list{};
    return list;
}

// NotAccepted means that the daemon answered with an error whose body is not decoded. The two
// callers treat it differently: groupInfoCall_ returns -1, computeUnitInfoCall_ returns 0 and
// leaves the text null.
enum class Outcome { Decoded, NotAccepted, Failed };

// One request 7: the previous list released first; the answer decoded by codec when its error
// is 0 or accepted.
Outcome askGroups(const char *cluster, int options, infoReq *request, groupInfoReply *list,
                  void *record, xdrCodec codec, int accepted)
{
    // Releasing before the request means that any later failure leaves an empty list, and that
    // decoding does not overwrite pointers to live records.
    freeGroupList_(list);
    request->options = options;
    Reply reply;
    if (roundTrip(cluster, QZBR_GROUP_INFO, request, xdrCodecOf<xdr_infoReq>, kRequestSize,
                  infoReqSize(*request), reply) != 0)
        return Outcome::Failed;
    // In a reply the header's opCode carries the daemon's error code.
    int err = reply.hdr.opCode;
    if (err != QZBE_NO_ERROR && err != accepted)
        return Outcome::NotAccepted;
    // A decode that stops halfway may have filled some records, so the list is emptied again.
    if (decodeReply(reply, record, codec) != 0) {
        freeGroupList_(list);
        return Outcome::Failed;
    }
    return Outcome::Decoded;
}

} // namespace

extern "C" {

void freeGroupList_(groupInfoReply *list)
{
    if (list == nullptr)
        return;
    // The codec's free direction releases the records but not the list structure, which may
    // therefore be static like the one in groupList().
    QZMHeader hdr{};
    resetQZMHeader_(&hdr);
    XDR release{};
    release.x_op = XDR_FREE;
    xdr_groupInfoReply(&release, list, &hdr);
    list->numGroups = 0;
    list->groups = nullptr;
}

void freeComputeUnitReply_(computeUnitReply *reply)
{
    if (reply == nullptr)
        return;
    freeGroupList_(reply->groupList);
    free(reply->text);
    reply->text = nullptr;
}

int groupInfoCall_(const char *cluster, int options, infoReq *request, groupInfoReply *list)
{
    if (request == nullptr || list == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // The list is passed twice: once as the list to empty and once as the record to decode into.
    // An answer with error 28 counts as decoded, so it returns 0 like a full success.
    Outcome o = askGroups(cluster, options, request, list, list, xdrCodecOf<xdr_groupInfoReply>,
                          kErrNoGroup);
    return o == Outcome::Decoded ? 0 : -1;
}

int computeUnitInfoCall_(const char *cluster, int options, infoReq *request,
                         computeUnitReply *reply)
{
    if (request == nullptr || reply == nullptr || reply->groupList == nullptr ||
        (options & INFO_COMPUTE_UNITS) == 0) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // An earlier text is not released here, so the caller must have done that. Without the reset,
    // an answer that is not decoded would leave a stale pointer for the caller to read.
    reply->text = nullptr;
    // Another error leaves the reply without a text: the caller fails with that error.
    Outcome o = askGroups(cluster, options, request, reply->groupList, reply,
                          xdrCodecOf<xdr_computeUnitReply>, kErrNoComputeUnit);
    return o == Outcome::Failed ? -1 : 0;
}

groupInfoEnt *groupInfoQuery_(char **groups, int *numGroups, int options, char **text)
{
    if (numGroups == nullptr || *numGroups < 0 || *numGroups > kMaxGroups ||
        ((options & INFO_COMPUTE_UNITS) != 0 && text == nullptr)) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    static char noResReq[] = "";
    infoReq req{};
    req.options = options;
    req.resReq = noResReq;
    const char *cluster = nullptr;
    // A missing array asks for all groups even when the count is positive.
    if (*numGroups == 0 || groups == nullptr) {
        req.options |= INFO_ALL_GROUPS;
    } else {
        // Host groups may be asked of another cluster: the last cluster name named wins.
        for (int i = 0; (options & INFO_USER_GROUPS) == 0 && i < *numGroups; i++) {
            // With names a, c1 and c2, where c1 and c2 are clusters, the request goes to c2 and
            // asks for all its groups. numNames stays 0, so a is not sent.
            if (groups[i] != nullptr && infoLimFns_()->knowncluster(groups[i]) > 0) {
                req.options |= INFO_ALL_GROUPS;
                cluster = groups[i];
            }
        }
        if (cluster == nullptr) {
            req.numNames = *numGroups;
            req.names = groups;
        }
    }
    groupInfoReply &list = groupList();
    if ((options & INFO_COMPUTE_UNITS) == 0) {
        // After a failure the list is empty, so the count handed back is 0 along with the null
        // result.
        int rc = groupInfoCall_(cluster, req.options, &req, &list);
        *numGroups = list.numGroups;
        return rc == 0 ? list.groups : nullptr;
    }
    computeUnitReply reply{};
    reply.groupList = &list;
    // A return of 0 is not enough here, because an error that was not accepted also returns 0. The
    // missing text is what reveals it.
    if (computeUnitInfoCall_(cluster, req.options, &req, &reply) != 0 || reply.text == nullptr ||
        reply.text[0] == '\0') {
        freeComputeUnitReply_(&reply);
        *numGroups = 0;
        return nullptr;
    }
    // The caller gets its own copy and the decoded text is freed at once. If the copy fails, the
    // list is emptied too, so that no records stay behind a null result.
    char *copy = putstr_(reply.text);
    free(reply.text);
    if (copy == nullptr) {
        freeGroupList_(&list);
        qzberrno = QZBE_NO_MEM;
        *numGroups = 0;
        return nullptr;
    }
    *text = copy;
    *numGroups = list.numGroups;
    return list.groups;
}

groupInfoEnt *qzb_usergrpinfo(char **groups, int *numGroups, int options)
{
    // With no place for a text, groupInfoQuery_ refuses the compute-unit option as a bad argument.
    return groupInfoQuery_(groups, numGroups, options | INFO_USER_GROUPS, nullptr);
}

groupInfoEnt *qzb_hostgrpinfo(char **groups, int *numGroups, int options)
{
    return groupInfoQuery_(groups, numGroups, options | INFO_HOST_GROUPS, nullptr);
}

groupInfoEnt *qzb_hostgrpinfo2(char **groups, int *numGroups, int options, char **text)
{
    return groupInfoQuery_(groups, numGroups, options | INFO_HOST_GROUPS, text);
}
}
