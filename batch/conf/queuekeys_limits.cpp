// Queue keys that limit job slots and the resources a job may use: the job-slot limits,
// DEFAULT_HOST_SPEC, CPULIMIT and RUNLIMIT, the size and count limits, and PROCLIMIT.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"
#include "batch/conf/confutil.h"
#include "batch/conf/queuefile.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/queuelimits.h"

namespace bqueue
{

namespace
{

// A job-slot limit from 0 to 2147483646; a refused value leaves the member as it is.
void slotLimit(QCtx &c, const char *key, int32_t *member)
{
    if (!c.given(key))
        return;
    if (!intBetween(c.raw(key), -1, INT_MAX, member)) {
        // The joined text is used as a format string, so a key passed in here must not contain a
        // percent sign.
        const std::string tail =
            std::string(key) + " value <%s> is not an integer between 0 and %d; ignored";
        c.warn(tail.c_str(), c.raw(key), kLargest);
    }
}

// One single-number resource limit with its exclusive lower bound.
void sizeLimit(QCtx &c, const char *key, int lower, int index)
{
    if (!c.given(key))
        return;
    // The bound itself is refused: FILELIMIT passes 0 and so starts at 1, while CORELIMIT passes
    // -1 and so accepts 0.
    if (!intBetween(c.raw(key), lower, INT_MAX, &c.q->limits[index])) {
        const std::string tail = std::string(key) + " value <%s> is not an integer between " +
                                 std::to_string(lower) + " and %d; ignored";
        c.warn(tail.c_str(), c.raw(key), INT_MAX);
    }
}

void pairLimit(QCtx &c, const char *key, int index)
{
    // The default and the maximum share one index in defLimits and limits. The result is not
    // tested because parseLimitPair returns 0 on each path; bad values show up in the log and in
    // qzberrno.
    if (c.given(key))
        parseLimitPair(c.row(key), &c.q->defLimits[index], &c.q->limits[index], c.file, c.line,
                       kRoutine);
}

} // namespace

bool checkSlotLimits(QCtx &c)
{
    slotLimit(c, "UJOB_LIMIT", &c.q->jlPerUser);
    if (c.given("PJOB_LIMIT")) {
        // The second argument serves as the mark of a refused value. It is 2 to the power 31,
        // which a float holds exactly, so the equality test below is reliable.
        const float v = parseFloatBounded_(c.raw("PJOB_LIMIT"), 2147483648.0f, -1.0f);
        if (v == 2147483648.0f)
            c.warn("PJOB_LIMIT value <%s> is not a positive float number between 0 and %f; "
                   "ignored",
                   c.raw("PJOB_LIMIT"), 2147483648.0);
        else
            c.q->jlPerProcessor = v;
    }
    slotLimit(c, "QJOB_LIMIT", &c.q->maxNumJobSlots);
    slotLimit(c, "HJOB_LIMIT", &c.q->jlPerHost);
    return true;
}

bool checkCpuAndRunLimits(QCtx &c)
{
    if (c.given("DEFAULT_HOST_SPEC")) {
        const char *spec = c.raw("DEFAULT_HOST_SPEC");
        // The name is looked up only when options is not 0, and it is enough that either a host
        // model or a host matches. With options 0 it is stored unchecked.
        if (c.options != 0 && getModelFactor(spec, c.info) == nullptr &&
            getHostFactor(spec) == nullptr)
            c.warn("Invalid value <%s> for %s; ignored", spec, "DEFAULT_HOST_SPEC");
        else if (!c.store(&c.q->defaultHostSpecification, spec))
            return false;
    }
    parseCpuAndRunLimit(c.keys, c.q, c.file, c.line, kRoutine, c.info, c.options);
    return true;
}

bool checkSizeLimits(QCtx &c)
{
    sizeLimit(c, "FILELIMIT", 0, 1);
    pairLimit(c, "DATALIMIT", 2);
    sizeLimit(c, "STACKLIMIT", 0, 3);
    sizeLimit(c, "CORELIMIT", -1, 4);
    pairLimit(c, "MEMLIMIT", 5);
    sizeLimit(c, "SWAPLIMIT", 0, 8);
    pairLimit(c, "PROCESSLIMIT", 10);
    // A result of 0 is recorded in qzberrno only; the queue is kept.
    if (c.given("PROCLIMIT") &&
        parseProcLimit(c.raw("PROCLIMIT"), c.q, c.file, c.line, kRoutine) == 0)
        qzberrno = kConfError;
    return true;
}

bool checkExtsched(QCtx &c)
{
    // Pointers to members let both keys share one loop, and the first store that fails ends the
    // check.
    for (auto [key, member] :
         {std::pair{"DEFAULT_EXTSCHED", &queueInfoEnt::defaultExternalSchedule},
          std::pair{"MANDATORY_EXTSCHED", &queueInfoEnt::mandatoryExternalSchedule}})
        if (c.given(key) && !c.store(&(c.q->*member), c.raw(key)))
            return false;
    pairLimit(c, "THREADLIMIT", 11);
    if (c.given("AC_RES_REQ") && !c.store(&c.q->aceptResourceRequest, c.raw("AC_RES_REQ")))
        return false;
    return true;
}

bool checkSjobAndCpuReq(QCtx &c)
{
    // The queue record has no place for SJOB_LIMIT: it is checked and reported only.
    int32_t sjob = INT_MAX;
    slotLimit(c, "SJOB_LIMIT", &sjob);
    const char *cpuReq = c.raw("CPU_REQ");
    if (cpuReq == nullptr)
        return true;
    if (c.given("RES_REQ")) {
        qz_logMsg(LOG_ERR,
                  "%s: File <%s> in section Queue ending at line %d: CPU_REQ cannot coexist with "
                  "REQ_REQ in the same queue",
                  kRoutine, c.file, *c.line);
        qzberrno = QZBE_NO_MEM;
        return false;
    }
    // The text is kept as written in servicePartition; nothing here parses it.
    return c.store(&c.q->servicePartition, cpuReq);
}

} // namespace bqueue

// Reads one word as the maximum, or two as default and maximum: "100 200" gives default 100 and
// maximum 200, while "200" sets the maximum and does not read a default. Words after the second
// are ignored. The result is 0 in each case, so a caller that wants to know about bad values has
// to look at qzberrno or for INT_MAX in the limits.
extern "C" int parseLimitPair(const ConfKeyRow *row, int32_t *defaultLimit, int32_t *maxLimit,
                              const char *fileName, const int *lineNo, const char *caller)
{
    if (row == nullptr || row->value == nullptr)
        return 0;
    const std::vector<std::string> w = bconf::words(row->value);
    if (w.empty())
        return 0;
    const int line = lineNo != nullptr ? *lineNo : 0;
    const std::string &maxWord = w.size() >= 2 ? w[1] : w[0];
    if (w.size() >= 2) {
        *defaultLimit = parseIntBounded_(w[0].c_str(), INT_MAX, 0);
        // INT_MAX is both the value asked for on failure and the mark tested here. It stays in
        // *defaultLimit, which keeps the comparison at the end from running on a refused number.
        if (*defaultLimit == INT_MAX) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s in section Queue at line %d: Default value <%s> of %s is not "
                      "an integer between 0 and %d; ignored.",
                      caller, fileName, line, w[0].c_str(), row->key, INT_MAX);
            qzberrno = bqueue::kConfError;
        }
    }
    *maxLimit = parseIntBounded_(maxWord.c_str(), INT_MAX, 0);
    if (*maxLimit == INT_MAX) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue at line %d: Maximum value <%s> of %s is not an "
                  "integer between 0 and %d; ignored.",
                  caller, fileName, line, maxWord.c_str(), row->key, INT_MAX);
        qzberrno = bqueue::kConfError;
    }
    // "300 200" is reported and ends as 200 and 200. With a single word the default is whatever
    // the caller had in it before, so an older default of 100 is lowered to 50 when the new
    // maximum is 50.
    if (*defaultLimit != INT_MAX && *maxLimit != INT_MAX && *defaultLimit > *maxLimit) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue at line %d: The default %s %d should not be "
                  "greater than the max %d; ignoring the default and using max value also as "
                  "default %s",
                  caller, fileName, line, row->key, *defaultLimit, *maxLimit, row->key);
        *defaultLimit = *maxLimit;
        qzberrno = bqueue::kConfError;
    }
    return 0;
}
