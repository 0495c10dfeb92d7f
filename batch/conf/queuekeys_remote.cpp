// Queue keys of resource requirements, of the queues of other clusters (send, receive and
// the obsolete remote keys) and of service partitions.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"
#include "batch/conf/confutil.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/queuelists.h"
#include "batch/conf/readertables.h"
#include "batch/submit/datetime.h"

namespace bqueue
{

namespace
{

// Checks the keys that tie a queue to other clusters, its resource requirement and its service
// partition settings, and writes the results into the queue record. The order of calls matters:
// checkRemoteQueues reads the host list stored for HOSTS, and checkServiceKeys reads the partition
// type bits that checkPartitionKeys sets. Bad numbers and words are reported and the check goes
// on, in many cases with a fixed fallback value. A false return comes from a failed store or copy,
// or from a queue that has neither local hosts nor a valid queue to send to.
constexpr const char *kRemoteContext = " in section Queue ending";
constexpr int kMsPerSecond = 1000;

bool isInfinit(const char *value)
{
    return bconf::equalsNoCase(value, "infinit");
}

// A "Nms" or "N" (seconds) value in milliseconds, strictly between lower and INT_MAX; seconds
// that would not fit once multiplied are refused like any other bad value.
bool millis(const char *value, int lower, int *out)
{
    std::string text = value;
    // The unit is cut inside the string's own buffer, which does not change the length the string
    // has recorded. The resize below brings the two back together.
    const int unit = stripMsSuffix(text.data());
    text.resize(strlen(text.c_str()));
    int v = 0;
    // The result is written only at the end, so a refused value leaves the caller's member alone
    // and the caller has to set its own fallback.
    if (!intBetween(text.c_str(), lower, INT_MAX, &v))
        return false;
    // A unit of 2 means seconds. The largest that fits is (2147483647 - 1) / 1000 = 2147483, which
    // becomes 2147483000; 2147484 is refused before the multiplication could overflow.
    if (unit == 2) {
        if (v > (INT_MAX - 1) / kMsPerSecond)
            return false;
        v *= kMsPerSecond;
    }
    *out = v;
    return true;
}

// The value with its "ms" unit cut, as the refusal messages show it.
std::string cutMs(const char *value)
{
    // The cut is made in a copy, so the text in the key row keeps its unit.
    std::string text = value;
    stripMsSuffix(text.data());
    text.resize(strlen(text.c_str()));
    return text;
}

// The remote-queue list of SNDJOBS_TO or RCVJOBS_FROM; false only for a memory failure.
bool remoteList(QCtx &c, const char *value, char **member, const char *noneText)
{
    // The address of a local pointer is passed, so the call cannot make queueName in the record
    // point elsewhere.
    char *name = c.q->queueName;
    *member = parseRemoteQ(&name, value, c.file, *c.line, kRemoteContext, c.options);
    if (*member != nullptr)
        return true;
    // qzberrno tells the reasons for a null list apart: no memory ends the check, kConfError
    // selects the message about qzm.shared, and anything else selects noneText. In the last two
    // cases the queue is kept without this list.
    if (qzberrno == QZBE_NO_MEM) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", kRoutine, "parseRemoteQ", value);
        return false;
    }
    // noneText is used as a format and must take three strings in this order: routine, value and
    // queue name.
    if (qzberrno == kConfError)
        qz_logMsg(LOG_ERR, "%s: No qzm.shared is read; ignored the <%s> for queue <%s>.", kRoutine,
                  value, c.q->queueName);
    else
        qz_logMsg(LOG_ERR, noneText, kRoutine, value, c.q->queueName);
    qzberrno = kConfError;
    return true;
}

// An obsolete key is reported whenever it has a value, and otherwise ignored.
void obsolete(QCtx &c, const char *key)
{
    if (c.raw(key) != nullptr)
        c.warn((std::string(key) + " is obsolete. This parameter will be ignored.").c_str());
}

} // namespace

bool checkExclRmtJob(QCtx &c)
{
    obsolete(c, "EXCL_RMTJOB");
    return true;
}

bool checkRemoteLocalKeys(QCtx &c)
{
    obsolete(c, "BX_FAST_SCHEDULE");
    if (c.given("IMPT_JOBBKLG")) {
        const char *value = c.raw("IMPT_JOBBKLG");
        // The number waits in v until RCVJOBS_FROM is known to be present, so on a queue that
        // receives nothing it is reported and the member stays unchanged.
        int v = 0;
        if (isInfinit(value))
            c.q->maximumNumOfRemotePendingJobs = INT_MAX;
        else if (!intBetween(value, -1, INT_MAX, &v))
            c.warn("IMPT_JOBBKLG value <%s> is not an integer greater than -1; ignored", value);
        else if (c.raw("RCVJOBS_FROM") == nullptr)
            c.warn("IMPT_JOBBKLG value <%s> does not apply to a local or sent queue; ignored",
                   value);
        else
            c.q->maximumNumOfRemotePendingJobs = v;
    }
    return true;
}

bool checkRemoteQueues(QCtx &c)
{
    if (const char *value = c.raw("SNDJOBS_TO"); value != nullptr) {
        // This is the parsed list in the record, not the text of the HOSTS row. It can be null,
        // which is why each use below tests it first.
        const char *hosts = c.q->hosts;
        // With options 0 the list is stored as written, with neither parsing nor a comparison with
        // the hosts.
        if (c.options == 0) {
            if (!c.store(&c.q->sendJobsTo, value))
                return false;
        } else if (hosts != nullptr && (hasRemoteHostWord(hosts) == 1 || hasAllRemoteWord(hosts) ||
                                        groupsHaveAllRemote(hosts))) {
            // Remote hosts in HOSTS take precedence: the send list is dropped and the queue is
            // kept.
            qz_logMsg(LOG_ERR,
                      "%s: file %s line %d HOSTS specifies remote hosts: ignored %s parameter "
                      "for queue <%s>.",
                      kRoutine, c.file, *c.line, "SNDJOBS_TO", c.q->queueName);
            qzberrno = kConfError;
        } else {
            char *name = c.q->queueName;
            c.q->sendJobsTo =
                parseRemoteQ(&name, value, c.file, *c.line, kRemoteContext, c.options);
            if (c.q->sendJobsTo == nullptr) {
                // Memory failure is tested first because it ends the check whatever the hosts are.
                if (qzberrno == QZBE_NO_MEM) {
                    qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", kRoutine, "parseRemoteQ", value);
                    return false;
                }
                // With no local hosts and no valid remote queue a job would have nowhere to go, so
                // the queue is refused. A queue that has hosts only loses its send list.
                if (hosts != nullptr && strcmp(hosts, "none") == 0) {
                    qz_logMsg(LOG_ERR,
                              "%s: File %s in section Queue at line %d: \"none\" specified but "
                              "the queue does not have any SNDJOBS_TO specification, queue "
                              "ignored",
                              kRoutine, c.file, *c.line);
                    qzberrno = kConfError;
                    return false;
                }
                if (qzberrno == kConfError)
                    qz_logMsg(LOG_ERR,
                              "%s: No qzm.shared is read; ignored the <%s> for queue <%s>.",
                              kRoutine, value, c.q->queueName);
                else
                    qz_logMsg(LOG_ERR,
                              "%s: No valid remote queues specified in SNDJOBS_TO <%s> for "
                              "queue <%s>; ignored.",
                              kRoutine, value, c.q->queueName);
                qzberrno = kConfError;
            }
        }
    }
    if (const char *value = c.raw("RCVJOBS_FROM"); value != nullptr) {
        // The row is read here, not the record. checkUsersAndHosts may have rewritten it to "none"
        // when the exclusions left no host, and the receive list is then dropped as well.
        const char *hostsRow = c.raw("HOSTS");
        if (c.options == 0) {
            if (!c.store(&c.q->receiveJobsFrom, value))
                return false;
        } else if (hostsRow != nullptr && strstr(hostsRow, "none") != nullptr) {
            qz_logMsg(LOG_ERR,
                      "%s: file %s line %d queue %s does not have any local host attempts to "
                      "receive jobs from remote queues <%s>; RCVJOBS_FROM specification ignored",
                      kRoutine, c.file, *c.line, c.q->queueName, value);
            qzberrno = kConfError;
        } else if (!remoteList(c, value, &c.q->receiveJobsFrom,
                               "%s: No valid remote clusters specified in RCVJOBS_FROM <%s> for "
                               "queue <%s>; ignored.")) {
            return false;
        }
    }
    if (c.given("MAX_RSCHED_TIME")) {
        const char *value = c.raw("MAX_RSCHED_TIME");
        if (c.q->sendJobsTo == nullptr)
            c.note("MAX_RSCHED_TIME cannot be specified for a queue without SEND_TO; ignored");
        if (isInfinit(value)) {
            c.q->maxRschedTime = INT_MAX;
        } else if (!intBetween(value, 0, INT_MAX, &c.q->maxRschedTime)) {
            // The lower bound 0 is exclusive, so the smallest accepted time is 1 and a 0 here can
            // only stand for a refused value.
            c.q->maxRschedTime = 0;
            c.warn("Invalid value <%s> for MAX_RSCHED_TIME;ignoring", value);
        }
    }
    return true;
}

bool checkResReq(QCtx &c)
{
    if (!c.given("RES_REQ"))
        return true;
    // The conversion takes a writable buffer, so it gets a copy and the row keeps the configured
    // text.
    std::string text = c.raw("RES_REQ");
    char *out = replaceMathOPwithLogicOP(text.data());
    if (out == nullptr) {
        c.noMemory(strlen(c.raw("RES_REQ")) + 1);
        return false;
    }
    // The old requirement is freed only after the conversion has succeeded, so a failure above
    // leaves the record unchanged.
    free(c.q->resourceRequirement);
    c.q->resourceRequirement = out;
    return true;
}

bool checkPartitionKeys(QCtx &c)
{
    queueInfoEnt *q = c.q;
    // The exclusive bound -1 lets 0 through. The 60 seconds apply only to a value that was given
    // and refused; a missing key leaves the member as it was.
    if (c.given("HOST_REALLOCATION_WAIT_TIME") &&
        !intBetween(c.raw("HOST_REALLOCATION_WAIT_TIME"), -1, INT_MAX,
                    &q->hostReallocationWaitTime)) {
        q->hostReallocationWaitTime = 60;
        c.warn("For service partition<%s>, HOST_REALLOCATION_WAIT_TIME value <%s> is invalid. "
               "Valid values are 0 or a positive integer. The wait time will be 60 seconds.",
               q->queueName, c.raw("HOST_REALLOCATION_WAIT_TIME"));
    }
    // Each row pairs a key with its bit in lendFlags, so "y" for both keys sets 0x1 and 0x2,
    // together 3, and leaves the other bits alone.
    const struct {
        const char *key;
        int bit;
        const char *what;
    } lend[] = {{"LEND_HOSTS", 0x1, "Lending"}, {"BORROW_HOSTS", 0x2, "Borrowing"}};
    for (const auto &l : lend) {
        const char *value = c.raw(l.key);
        if (value == nullptr)
            continue;
        // Starting from false makes an invalid answer clear the bit just as "no" does. A missing
        // key never gets here and keeps the bit as it was.
        bool yes = false;
        if (!yesNo(value, &yes))
            c.warn((std::string(":  For service partition<%s>, ") + l.key +
                    "<%s> is invalid. Valid values are y|yes|n|no; " + l.what + " will be disabled")
                       .c_str(),
                   q->queueName, value);
        if (yes)
            q->lendFlags |= l.bit;
        else
            q->lendFlags &= ~l.bit;
    }
    if (c.given("MAX_CPU_LEND") &&
        !intBetween(c.raw("MAX_CPU_LEND"), -1, INT_MAX, &q->maxCpuLend)) {
        // INT_MAX is outside the accepted range of 0 to 2147483646 and means that there is no
        // lending limit.
        q->maxCpuLend = INT_MAX;
        c.warn("For service partition<%s>, MAX_CPU_LEND value <%s> is invalid. Valid values are "
               "0 or a positive integer. There will be no lending limit.",
               q->queueName, c.raw("MAX_CPU_LEND"));
    }
    const char *type = c.raw("PARTITION_TYPE");
    // Both type bits are cleared first so that exactly one is set afterwards. ONLINE in upper or
    // lower case selects the online bit; a missing or unknown type falls back to batch.
    q->policyFlags &= ~(kBatchPartition | kOnlinePartition);
    if (type != nullptr && bconf::equalsNoCase(type, "ONLINE")) {
        q->policyFlags |= kOnlinePartition;
    } else {
        if (type != nullptr && !bconf::equalsNoCase(type, "BATCH"))
            c.note("<%s> is not a recognized partition type. ignored. The partition will be "
                   "BATCH type by default.",
                   type);
        q->policyFlags |= kBatchPartition;
    }
    return true;
}

bool checkServiceKeys(QCtx &c)
{
    queueInfoEnt *q = c.q;
    // The bit comes from PARTITION_TYPE by way of checkPartitionKeys. If that has not run yet, an
    // online partition would be treated as a batch one here.
    const bool online = (q->policyFlags & kOnlinePartition) != 0;
    // A bare number counts as seconds: "5" is stored as 5000 and "500ms" as 500, while 0 is
    // refused because the lower bound is exclusive.
    if (c.given("JOB_SCHEDULING_INTERVAL")) {
        const char *value = c.raw("JOB_SCHEDULING_INTERVAL");
        if (!online)
            c.warn("For Non Zephra service partition<%s>, partition level "
                   "JOB_SCHEDULING_INTERVAL is not supported; ignored.",
                   q->queueName);
        else if (!millis(value, 0, &q->jobSchedulingInterval)) {
            // INT_MAX cannot come from a valid value, so it can mark a partition without an
            // interval of its own.
            q->jobSchedulingInterval = INT_MAX;
            c.warn("For service partition<%s>, JOB_SCHEDULING_INTERVAL value <%s> is not "
                   "positive; ignored. The partition will use the cluster level "
                   "JOB_SCHEDULING_INTERVAL configured in qzb.params, or 5 seconds by default.",
                   q->queueName, cutMs(value).c_str());
        }
    }
    // This must come before the key is read: a batch partition without the key keeps INT_MAX, and
    // a valid value below replaces it. An online partition without the key keeps what the member
    // already held.
    if (!online)
        q->taskStopGracePeriod = INT_MAX;
    if (c.given("MRV_TASK_STOP_GRACE_PERIOD")) {
        const char *value = c.raw("MRV_TASK_STOP_GRACE_PERIOD");
        if (!millis(value, -1, &q->taskStopGracePeriod)) {
            const std::string cut = cutMs(value);
            // The fallback depends on the type: 250 ms for online, INT_MAX, meaning no end to the
            // period, for batch.
            if (online) {
                q->taskStopGracePeriod = 250;
                c.warn("For service partition<%s>, MRV_TASK_STOP_GRACE_PERIOD value <%s> is "
                       "invalid. Valid values are 0 or a positive integer. The grace period of "
                       "stopping marivell task granularity will be 250 ms by default.",
                       q->queueName, cut.c_str());
            } else {
                q->taskStopGracePeriod = INT_MAX;
                c.warn("For batch partition<%s>, MRV_TASK_STOP_GRACE_PERIOD value <%s> is "
                       "invalid. Valid values are 0 or a positive integer. The grace period of "
                       "stopping marivell batch job will be INFINIT by default.",
                       q->queueName, cut.c_str());
            }
        }
    }
    const struct {
        const char *key;
        int32_t *member;
        const char *which;
    } bvm[] = {{"MIN_BVM", &q->minBVM, "minimum"}, {"MAX_BVM", &q->maxBVM, "maximum"}};
    // A refused value becomes 0 and still goes through the pair tests below. A bad MIN_BVM with a
    // MAX_BVM of 5 therefore gives 0 and 5, which the last of those tests resets to 0 and 0.
    for (const auto &b : bvm)
        if (c.given(b.key) && !intBetween(c.raw(b.key), -1, INT_MAX, b.member)) {
            *b.member = 0;
            c.warn((std::string("For service partition<%s>, ") + b.key +
                    " value <%s> is invalid. Valid values are 0 or a positive integer. The "
                    "number of " +
                    b.which + " BVM will be 0 ms by default.")
                       .c_str(),
                   q->queueName, c.raw(b.key));
        }
    // True when exactly one of the keys is present. The tests that follow then need not deal with
    // half a pair: 2 and 5 are kept, while 4 and 3, or 0 and 5, both end as 0 and 0.
    if ((c.raw("MIN_BVM") == nullptr) != (c.raw("MAX_BVM") == nullptr)) {
        q->minBVM = q->maxBVM = 0;
        c.warn("For service partition<%s>, one of the MIN_BVM value and MAX_BVM value is not "
               "set. Reset both of them to 0.",
               q->queueName);
    } else if (q->maxBVM < q->minBVM) {
        // The message prints both members, so it has to come before they are reset.
        c.warn("For service partition<%s>, MAX_BVM value <%d> should not less than MIN_BVM "
               "value <%d>. Reset both of them to 0.",
               q->queueName, q->maxBVM, q->minBVM);
        q->minBVM = q->maxBVM = 0;
    } else if (q->maxBVM > 0 && q->minBVM == 0) {
        c.warn("For service partition<%s>, MIN_BVM value <%d> should not be 0 if the MAX_BVM "
               "value <%d> is great then 0. Reset both of them to 0.",
               q->queueName, q->minBVM, q->maxBVM);
        q->minBVM = q->maxBVM = 0;
    }
    // For an online partition both values are 1 whatever the keys say. This has to stay after the
    // pair tests, since a lone MIN_BVM would otherwise put them back to 0.
    if (online)
        q->minBVM = q->maxBVM = 1;
    const char *sip = c.raw("SERVICE_INSTANCE_PREEMPTION");
    // A missing or empty value gives RANDOM for both partition types, so this test comes before
    // the one for the type.
    if (sip == nullptr || sip[0] == '\0') {
        q->serviceInstancePreemptionPolicy = putstr_("RANDOM");
    } else if (!online) {
        // The member is left as it was here; no default is stored for a batch partition that gives
        // this key.
        c.warn("For service partition <%s>, SERVICE_INSTANCE_PREEMPTION parameter not "
               "supported.",
               q->queueName);
    } else if (strcmp(sip, "RANDOM") == 0 || strcmp(sip, "RECENT") == 0) {
        // The comparison is case-sensitive, so "random" in lower case is reported and replaced by
        // the default below.
        q->serviceInstancePreemptionPolicy = putstr_(sip);
    } else {
        c.warn("For service partition<%s>, SERVICE_INSTANCE_PREEMPTION value <%s> should %s, "
               "or %s, set to default value <%s>.",
               q->queueName, sip, "RANDOM", "RECENT", "RANDOM");
        q->serviceInstancePreemptionPolicy = putstr_("RANDOM");
    }
    return true;
}

} // namespace bqueue
