// Reading the job-information stream: one packet per job from the open connection's window,
// decoded where it lies into the library's job record and copied into the record the caller reads,
// with execution hosts condensed to host-group names on request.
#include "batch/api/jobquery_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/words.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"

namespace
{

constexpr int kHostGroupKind = 0x2;

// How one slot decodes a packet: the whole job, or the fields a caller chose.
struct Decoder {
    const char *name;
    bool selected; // the fields below, else the whole job
    int numFields;
    int *fields;
};

bool decodeJob(const Decoder &d, jobInfoReply *reply, char *body, QZMHeader *hdr)
{
    XDR xdrs;
    {
        jobq::StepTimer timer(1, "xdrmem_create");
        xdrmem_create(&xdrs, body, static_cast<uint32_t>(hdr->length), XDR_DECODE);
    }
    int ok;
    {
        jobq::StepTimer timer(1, d.name);
        if (!d.selected) {
            ok = xdr_jobInfoReply(&xdrs, reply, hdr);
        } else {
            jobInfoQueryReply q{d.numFields, d.fields, reply};
            ok = xdr_jobInfoQueryReply(&xdrs, &q, hdr);
        }
    }
    jobq::StepTimer timer(1, "xdr_destroy");
    XDR_DESTROY(&xdrs);
    return ok != 0;
}

// A failed read: nothing of the slot's record may be read as a job afterwards.
jobInfoEnt *failRead(jobq::JobSlot &slot, int err)
{
    freeJobInfoEnt_(&slot.ent);
    jobq::closeChan();
    qzberrno = err;
    return nullptr;
}

jobInfoEnt *readInto(jobq::JobSlot &slot, const Decoder &d, int *more,
                     const jobInfoHeadGroups *pair)
{
    QZMHeader hdr{};
    char *body = jobq::nextPacket(&hdr);
    if (body == nullptr)
        return nullptr;
    if (!slot.fixed) {
        if (submitReqAllocFixed_(&slot.reply.submit) != 0)
            return failRead(slot, QZBE_NO_MEM);
        slot.fixed = true;
    }
    if (!decodeJob(d, &slot.reply, body, &hdr))
        return failRead(slot, QZBE_XDR);
    if (jobInfoReplyToEnt_(&slot.ent, &slot.reply, hdr.version, d.selected ? 1 : 0) != 0)
        return failRead(slot, QZBE_NO_MEM);
    condenseHostNames_(slot.reply.numExHosts, slot.reply.exHosts, pair);
    condenseHostNames_(slot.reply.numJobHosts, slot.reply.jobHosts, pair);
    if (more != nullptr)
        *more = hdr.reserved;
    return &slot.ent;
}

// The group among the list that holds the name, or NULL.
const groupInfoEnt *groupOf(const groupInfoReply *groups, const char *name, bool remote)
{
    for (int g = 0; g < groups->numGroups; g++) {
        const groupInfoEnt &group = groups->groups[g];
        if ((group.groupKind & kHostGroupKind) == 0 || group.memberList == nullptr ||
            strcmp(group.memberList, "-") == 0)
            continue;
        std::string members = group.memberList;
        char *cursor = members.data();
        const char *word;
        while ((word = nextWord_(&cursor)) != nullptr) {
            if (strcmp(word, name) == 0 || (!remote && strcmp(word, "all") == 0) ||
                (remote && strcmp(word, "allremote") == 0))
                return &group;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

void condenseHostNames_(int count, char **names, const jobInfoHeadGroups *pair)
{
    if (pair == nullptr || pair->groups == nullptr || names == nullptr ||
        pair->groups->groups == nullptr)
        return;
    bool remote = false;
    for (int i = 0; i < count; i++) {
        if (names[i] == nullptr)
            continue;
        remote = remote || strchr(names[i], '@') != nullptr;
        const groupInfoEnt *group = groupOf(pair->groups, names[i], remote);
        if (group == nullptr || group->groupName == nullptr)
            continue;
        char *copy = strdup(group->groupName);
        if (copy == nullptr)
            continue;
        free(names[i]);
        names[i] = copy;
    }
}

jobInfoEnt *qzb_readjobinfo_cond(int *more, jobInfoHeadGroups *pair)
{
    try {
        return readInto(jobq::state().stream, Decoder{"xdr_jobInfoReply", false, 0, nullptr}, more,
                        pair);
    } catch (...) {
        return failRead(jobq::state().stream, QZBE_NO_MEM);
    }
}

jobInfoEnt *qzb_readjobinfo(int *more)
{
    return qzb_readjobinfo_cond(more, nullptr);
}

jobInfoEnt *qzb_readjobinfoFields(int *more, int numFields, int *fields, jobInfoHeadGroups *pair)
{
    try {
        return readInto(jobq::state().fields,
                        Decoder{"xdr_jobInfoQueryReply", true, numFields, fields}, more, pair);
    } catch (...) {
        return failRead(jobq::state().fields, QZBE_NO_MEM);
    }
}
}
