// External message, attached data and CPU-profile event lines.
#include "batch/events/jobext.h"

#include <array>

#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace evline
{

// Writes and reads the lines for external messages, attached data and CPU-profile slots. Each
// builder fixes the field order that its reader repeats, and writePart puts the built line into
// the file. Messages and attached data share one record type but fill different members of it, so
// a reader leaves the other kind's members as the caller set them. One free function therefore
// serves both kinds, and the record should be cleared before it is read into.
void buildJobExternalMsg(EventLine &l, const jobExternalMsgLog *p)
{
    for (int v : {p->jobId, p->idx, p->msgIdx, p->userId, p->dataSize})
        l.addInt(v);
    l.addLow32(p->postTime);
    l.addInt(p->dataStatus);
    l.addQuoted(p->desc);
    l.addQuoted(p->userName);
    l.end();
}

void buildJobAttaData(EventLine &l, const jobExternalMsgLog *p)
{
    // userId and postTime are not part of this line, so the numbers differ from those of a
    // message: dataStatus directly follows dataSize.
    for (int v : {p->jobId, p->idx, p->msgIdx, p->dataSize, p->dataStatus})
        l.addInt(v);
    l.addQuoted(p->fileName);
    l.end();
}

void buildCpuProfileStatus(EventLine &l, const cpuProfileStatusLog *p)
{
    l.addQuoted(p->servicePartition);
    // Lent is written before borrowed, the reverse of the struct's order. The reader lists them in
    // the same way; changing one side alone would swap the two values.
    for (int v : {p->slotsRequired, p->slotsAllocated, p->slotsLent, p->slotsBorrowed})
        l.addInt(v);
    l.end();
}

} // namespace evline

extern "C" {

int writeJobExtMsg(FILE *file, const jobExternalMsgLog *p)
{
    return evline::writePart(file, p, evline::buildJobExternalMsg);
}

int readJobExternalMsg(const char *fields, jobExternalMsgLog *p)
{
    FieldReader r(fields);
    int rc = r.nums(
        {&p->jobId, &p->idx, &p->msgIdx, &p->userId, &p->dataSize, &p->postTime, &p->dataStatus},
        ": First 7 fields: jobId idx msgIdx userId dataSize postTime dataStatus");
    if (rc == 0)
        rc = r.text(&p->desc, "desc");
    // userId was read with the numbers above, as the lookup for lines without a name needs it.
    if (rc == 0)
        rc = evline::readUserName(r, p->userName, sizeof p->userName, p->userId,
                                  "readJobExternalMsg", 1);
    return rc;
}

int writeJobAttaData(FILE *file, const jobExternalMsgLog *p)
{
    return evline::writePart(file, p, evline::buildJobAttaData);
}

int readJobAttaData(const char *fields, jobExternalMsgLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->idx, &p->msgIdx, &p->dataSize, &p->dataStatus},
                    ": First 5 fields: jobId idx msgIdx dataSize dataStatus");
    return rc == 0 ? r.text(&p->fileName, "fileName") : rc;
}

int writeCpuProfileStatus(FILE *file, const cpuProfileStatusLog *p)
{
    return evline::writePart(file, p, evline::buildCpuProfileStatus);
}

int readCpuProfileStatus(const char *fields, cpuProfileStatusLog *p)
{
    FieldReader r(fields);
    int rc = r.fixed(p->servicePartition, sizeof p->servicePartition, 1, "servicePartition");
    if (rc != 0)
        return rc;
    int converted = 0;
    // Tried first without an error text, because a line with fewer numbers may still be valid;
    // converted tells how many were found.
    if (r.scan({&p->slotsRequired, &p->slotsAllocated, &p->slotsLent, &p->slotsBorrowed},
               &converted) == 0)
        return 0;
    // With a lone 8 on the line, required and allocated both become 8, and lent and borrowed
    // become 0.
    if (converted == 1) {
        // A line with the required count only: all of it allocated, nothing lent or borrowed.
        p->slotsAllocated = p->slotsRequired;
        p->slotsLent = p->slotsBorrowed = 0;
        return 0;
    }
    // Any other shortfall, such as two or three numbers, goes through nums, which is given the
    // error tail that scan lacks.
    return r.nums({&p->slotsRequired, &p->slotsAllocated, &p->slotsLent, &p->slotsBorrowed},
                  ": slotsRequired slotsAllocated slotsLent slotsBorrowed");
}

void freeJobExternalMsgLog(jobExternalMsgLog *p)
{
    // A record normally holds just one of the two texts; freeTexts skips a NULL entry.
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 2>{&p->desc, &p->fileName});
}

} // extern "C"
