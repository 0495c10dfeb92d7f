// Queue keys of slot and resource reservation and of preemption: SLOT_RESERVE, RESOURCE_RESERVE,
// RESRSV_LIMIT, PREEMPTION and the preemption times.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/api/qzbutil.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/resrsvlimit.h"

namespace bqueue
{

namespace
{

// A time of the preemption keys, read as the batch protocol reads integers; refused below
// lowest: -1 and the message.
void preemptTime(QCtx &c, const char *key, int lowest, int32_t *member, const char *message)
{
    // A missing key leaves the member as it was; -1 is written only for a value that was given and
    // refused.
    const char *value = c.raw(key);
    if (value == nullptr)
        return;
    *member = atoiOrInfinite(value);
    // The converted number is already in *member at this point, so a refused one has to be
    // overwritten. A result of 0 passes for NO_PREEMPT_INTERVAL, whose lowest is 0, but not for
    // MAX_TOTAL_TIME_PREEMPT, whose lowest is 1.
    if (*member >= lowest)
        return;
    *member = -1;
    c.warn(message);
}

} // namespace

bool checkReserve(QCtx &c)
{
    // When both keys are given, only RESOURCE_RESERVE reaches getReserve, so the two never both
    // write to the queue.
    if (c.given("SLOT_RESERVE")) {
        if (c.given("RESOURCE_RESERVE"))
            c.warn("RESOURCE_RESERVE has been specified; ignoring SLOT_RESERVE");
        else
            getReserve(c.row("SLOT_RESERVE"), c.q, c.file, *c.line);
    }
    if (c.given("RESOURCE_RESERVE"))
        getReserve(c.row("RESOURCE_RESERVE"), c.q, c.file, *c.line);
    return true;
}

bool checkPreemption(QCtx &c)
{
    if (!c.given("PREEMPTION"))
        return true;
    const char *value = c.raw("PREEMPTION");
    // This is a substring search: one of the two words anywhere in the value is enough, and the
    // rest of the text is stored without being checked.
    if (strstr(value, "PREEMPTIVE") == nullptr && strstr(value, "PREEMPTABLE") == nullptr) {
        c.warn("No valid options specified in <%s> for PREEMPTION; ignored", value);
        return true;
    }
    char *copy = strdup(value);
    if (copy == nullptr) {
        // Unlike the other copies, this one drops the queue but lets the reading go on.
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kRoutine, "malloc",
                  static_cast<int>(strlen(value)));
        qzberrno = 97;
        return false;
    }
    // The old text is freed only once the copy exists, so a failed copy leaves the record with a
    // valid pointer.
    free(c.q->preemption);
    c.q->preemption = copy;
    return true;
}

bool checkResrsvLimit(QCtx &c)
{
    if (c.given("RESRSV_LIMIT") && parseResRsvLimit(c.raw("RESRSV_LIMIT"), c.file, c.line, c.info,
                                                    &c.q->resourceReservationLimit) < 0) {
        qzberrno = QZBE_NO_MEM;
        return false;
    }
    return true;
}

bool checkCuPreemption(QCtx &c)
{
    // Both members are filled from other keys, so this check must run after those keys are
    // handled; before that it would find null and stay silent.
    if (c.q->preemption == nullptr || c.q->computeUnitExclusive == nullptr)
        return true;
    qz_logMsg(LOG_WARNING,
              "%s: File %s in section Queue: Both EXCLUSIVE=CU and PREEMPTION are configured in "
              "the queue <%s>. No change needs to be made, however note that CU-level exclusive "
              "jobs cannot preempt or be preempted.",
              kRoutine, c.file, c.q->queueName);
    // The remark is recorded in qzberrno, but both settings stay and the queue is kept.
    qzberrno = kConfError;
    return true;
}

bool checkPreemptTimes(QCtx &c)
{
    preemptTime(c, "NO_PREEMPT_INTERVAL", 0, &c.q->noPreemptInterval,
                "NO_PREEMPT_INTERVAL must be 0 or a positive integer; setting to the default "
                "value (0).");
    preemptTime(c, "MAX_TOTAL_TIME_PREEMPT", 1, &c.q->maxTotalTimePreempt,
                "MAX_TOTAL_TIME_PREEMPT must be a positive integer; setting to the default value "
                "(largest allowed integer).");
    preemptTime(c, "PREEMPT_DELAY", 0, &c.q->preemptDelayTime,
                "PREEMPT_DELAY must be a non-negative integer. Parameter ignored");
    return true;
}

} // namespace bqueue
