// Parameter keys of the cooperation with the resource orchestrator, the Brevaloom and
// multi-cluster add-ons, and the compute-unit types of the cluster.
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/paramkeys.h"

namespace bparam
{
namespace
{

using P = parameterInfo;

// A row is found by its key, and range dereferences it at once, so each key that addonRules sends
// to range needs a row here. A refused value overwrites the field with the bad column (SLA_TIMER
// "0" stores 10) unless keep is true, as for the two BX_PENDING_REASON keys, whose fields stay as
// they were. The texts saying "less than %d" are given INT_MAX because the accepted range ends at
// kLargest, one below it.
const RangeKey kRanges[] = {
    {"SLA_TIMER", &P::SLA_TIMER, 1, kLargest, "invalid value of SLA_TIMER %s, using default 10s",
     false, 10, LOG_WARNING, false, 0, 0, 0},
    {"MBD_AVU_TIME2LIVE", &P::MBD_AVU_TIME2LIVE, 1, kLargest,
     "invalid value of MBD_AVU_TIME2LIVE %s", false, -1, LOG_WARNING, false, 0, 0, 0},
    {"MBD_AVU_READ_TIMEOUT", &P::MBD_AVU_READ_TIMEOUT, 1, kLargest,
     "invalid value of MBD_AVU_READ_TIMEOUT %s", false, -1, LOG_WARNING, false, 0, 0, 0},
    {"MBD_AVU_CONNECT_TIMEOUT", &P::MBD_AVU_CONNECT_TIMEOUT, 1, kLargest,
     "invalid value of MBD_AVU_CONNECT_TIMEOUT %s", false, -1, LOG_WARNING, false, 0, 0, 0},
    {"DEFAULT_SLA_VELOCITY", &P::DEFAULT_SLA_VELOCITY, 1, kLargest,
     "invalid value of DEFAULT_SLA_VELOCITY %s, value must be greater than 0", false, 1,
     LOG_WARNING, false, 0, 0, 0},
    {"BVSCHED_UPDATE_SUMMARY_INTERVAL", &P::BVSCHED_UPDATE_SUMMARY_INTERVAL, 0, kLargest,
     "Value <%s> of BVSCHED_UPDATE_SUMMARY_INTERVAL must be an integer greater than or equal to 0 "
     "and less than %d",
     false, INT_MAX, LOG_WARNING, false, INT_MAX, 0, 0},
    {"BVSCHED_UPDATE_SUMMARY_BY_TASK", &P::BVSCHED_UPDATE_SUMMARY_BY_TASK, 0, kLargest,
     "Value <%s> of BVSCHED_UPDATE_SUMMARY_BY_TASK must be an integer greater than or equal to 0 "
     "and less than %d",
     false, INT_MAX, LOG_WARNING, false, INT_MAX, 0, 0},
    {"BVSCHED_REQUEUE_LIMIT", &P::BVSCHED_REQUEUE_LIMIT, 0, kLargest,
     "Value <%s> of BVSCHED_REQUEUE_LIMIT must be an integer greater than or equal to 0 and less "
     "than %d",
     false, INT_MAX, LOG_WARNING, false, INT_MAX, 0, 0},
    {"BVSCHED_RETRY_LIMIT", &P::BVSCHED_RETRY_LIMIT, 0, kLargest,
     "Value <%s> of BVSCHED_RETRY_LIMIT must be an integer greater than or equal to 0 and less "
     "than %d",
     false, INT_MAX, LOG_WARNING, false, INT_MAX, 0, 0},
    {"BVSCHED_MAX_TASKS", &P::BVSCHED_MAX_TASKS, 0, kLargest,
     "Value <%s> of BVSCHED_MAX_TASKS must be an integer greater than or equal to 0 and less "
     "than %d",
     false, INT_MAX, LOG_WARNING, false, INT_MAX, 0, 0},
    {"BVSCHED_MAX_RUNLIMIT", &P::BVSCHED_MAX_RUNTIME, 0, kLargest,
     "Value <%s> of BVSCHED_MAX_RUNLIMIT must be an integer greater than or equal to 0 and less "
     "than %d",
     true, 0, LOG_WARNING, false, INT_MAX, 0, 0},
    {"BX_PENDING_REASON_UPDATE_INTERVAL", &P::BX_PENDING_REASON_UPDATE_INTERVAL, 0, kLargest,
     "BX pending reason update interval <%s> is not within range; ignored", true, 0, LOG_ERR, false,
     0, 0, 0},
    {"BX_PENDING_REASON_PKG_SIZE", &P::BX_PENDING_REASON_PKG_SIZE, 0, kLargest,
     "BX pending reason package size <%s> is not within range; ignored", true, 0, LOG_ERR, false, 0,
     0, 0},
    {nullptr, nullptr, 0, 0, nullptr, false, 0, 0, false, 0, 0, 0},
};

void range(Ctx &ctx, const char *key, char *value)
{
    // The lookup result is not tested, so this rule may be attached only to keys that kRanges
    // holds.
    applyRange(ctx, *findRange(kRanges, key), value);
}

// Has to run before useMxj, which looks at the text stored here to decide whether its own key
// counts.
void defaultSla(Ctx &ctx, const char *, char *value)
{
    if (strchr(value, '/') != nullptr) {
        ctx.warnAt(LOG_WARNING, "ENABLE_DEFAULT_AVU_SLA contains illegal character '/', default "
                                "SLA is not set.");
        // A slash ends the reading of the whole section, not just of this key; the other rejected
        // values in this family only lose their own line.
        ctx.stop = true;
        return;
    }
    ctx.storeText(&ctx.p->ENABLE_DEFAULT_AVU_SLA, value);
}

void useMxj(Ctx &ctx, const char *, char *value)
{
    // Cleared before the test, so that an ignored setting leaves 0 and not the value of an earlier
    // section.
    ctx.p->MBD_USE_AVU_MXJ = 0;
    if (ctx.p->ENABLE_DEFAULT_AVU_SLA == nullptr) {
        ctx.warnAt(LOG_WARNING,
                   "ENABLE_DEFAULT_AVU_SLA is not defined, MBD_USE_AVU_MXJ setting %s ignored",
                   value);
        return;
    }
    // Only "y" and "yes", in any case, give 1. Other text gives 0 without a message.
    ctx.p->MBD_USE_AVU_MXJ = yesWord(value);
}

void reclaimByQueue(Ctx &ctx, const char *, char *value)
{
    ctx.p->MBD_AVU_RECLAIM_BY_QUEUE = yesWord(value);
}

// BVSCHED_MAX_RUNTIME fills the field it shares with the later BVSCHED_MAX_RUNLIMIT only while
// that field is still unset.
void maxRuntime(Ctx &ctx, const char *, char *value)
{
    // INT_MAX can stand for unset because intIn accepts at most kLargest, so no given value equals
    // it. With BVSCHED_MAX_RUNTIME 30 and BVSCHED_MAX_RUNLIMIT 60 the field ends at 60; if the
    // second value is refused, its keep flag leaves the 30 in place.
    if (ctx.p->BVSCHED_MAX_RUNTIME != INT_MAX)
        return;
    int v = 0;
    if (intIn(value, 0, kLargest, &v)) {
        ctx.p->BVSCHED_MAX_RUNTIME = v;
        return;
    }
    ctx.warnAt(LOG_WARNING,
               "Value <%s> of BVSCHED_MAX_RUNLIMIT must be an integer greater than or equal to 0 "
               "and less than %d",
               value, INT_MAX);
    ctx.p->BVSCHED_MAX_RUNTIME = INT_MAX;
}

// There are three outcomes: an existing directory is stored, a well-formed path that does not
// exist is stored with a warning, and anything else clears the field.
void accountingDir(Ctx &ctx, const char *, char *value)
{
    // The check edits the value in place, so the text stored below has already lost one trailing
    // separator.
    if (checkDirExists(value)) {
        ctx.storeText(&ctx.p->BVSCHED_ACCT_DIR, value);
        return;
    }
    if (checkSpoolDir(value) == 0) {
        // The warning is tied to a successful copy, since warn sets qzberrno to 98 and would hide
        // the error of a failed allocation.
        if (ctx.storeText(&ctx.p->BVSCHED_ACCT_DIR, value))
            ctx.warn("Value <%s> of BVSCHED_ACCT_DIR must be an absolute directory path to an "
                     "existing directory. Make sure the bvsched accounting directory exists "
                     "before running bvsched.",
                     value);
        return;
    }
    // An invalid value also drops a directory stored earlier. The pointer must be cleared after
    // the free, because the record's text fields are freed again when they are replaced or the
    // record is released.
    free(ctx.p->BVSCHED_ACCT_DIR);
    ctx.p->BVSCHED_ACCT_DIR = nullptr;
    ctx.warn("Value <%s> of BVSCHED_ACCT_DIR not valid; ignored", value);
}

void pluginInterval(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (intIn(value, 0, kLargest, &v)) {
        ctx.p->BX_UPDATE_INTERVAL = v;
        return;
    }
    // A refused value leaves BX_UPDATE_INTERVAL as it was. The text lacks the section wording of
    // kPrefix, so it goes through sayAt as a whole format.
    ctx.sayAt(LOG_ERR,
              "%s: File %s ending at line %d: Value <%s> of %s is not zero or a positive integer.",
              value, key);
}

// Gathers one bit per word and stores the set only when no word and no combination was refused.
// "HIGH_QUEUE_PRIORITY" alone gives 0x4, is completed with 0x2 and stored as 0x6; "RESOURCE_ONLY
// COUNT_PREEMPTABLE" gives 0x3 and is refused, leaving the field unchanged.
void pluginEnhance(Ctx &ctx, const char *, char *value)
{
    static const struct {
        const char *word;
        int bit;
    } kWords[] = {{"RESOURCE_ONLY", 0x1},
                  {"COUNT_PREEMPTABLE", 0x2},
                  {"HIGH_QUEUE_PRIORITY", 0x4},
                  {"PREEMPTABLE_QUEUE_PRIORITY", 0x8},
                  {"PENDING_WHEN_NOSLOTS", 0x10}};
    int set = 0;
    bool bad = false;
    for (const std::string &w : bconf::words(value)) {
        bool known = false;
        for (const auto &k : kWords)
            if (bconf::equalsNoCase(w.c_str(), k.word)) {
                set |= k.bit;
                known = true;
            }
        // The loop goes on after an unknown word, so each one gets its own message although the
        // line is already lost.
        if (!known) {
            ctx.sayAt(LOG_ERR,
                      "%s: File %s ending at line %d: BX_PLUGIN_SCHEDULE_ENHANCE value <%s> is not "
                      "valid; Line ignored",
                      w.c_str());
            bad = true;
        }
    }
    // A value without words skips the combination checks and stores 0 below, which switches off
    // every enhancement.
    if (set != 0) {
        if ((set & 0x1) && set != 0x1) {
            ctx.sayAt(LOG_ERR, "%s: File %s ending at line %d: RESOURCE_ONLY cannot be used with "
                               "other BX_PLUGIN_SCHEDULE_ENHANCE settings. Line ignored.");
            bad = true;
        } else if (!(set & 0x1) && !(set & 0x2)) {
            // Only a notice: bad stays false, and the missing bit is added below.
            ctx.sayAt(LOG_ERR, "%s: File %s ending at line %d: if any one of HIGH_QUEUE_PRIORITY, "
                               "PREEMPTABLE_QUEUE_PRIORITY or PENDING_WHEN_NOSLOTS is set, "
                               "COUNT_PREEMPTABLE is automatically set.");
        }
        if (set & (0x4 | 0x8 | 0x10))
            set |= 0x2;
    }
    if (!bad)
        ctx.p->BX_SCHEDULING_ENHANCE = set;
}

void unitTypes(Ctx &ctx, const char *key, char *value)
{
    // Both the parser and the record get the text from its first non-blank character on.
    const char *rest = value;
    while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\v' || *rest == '\f' ||
           *rest == '\r')
        rest++;
    if (*rest == '\0') {
        ctx.warn("invalid value <%s> of <%s> : ignored;", value, key);
        return;
    }
    // Receives the offending name for the messages below; it starts empty so that it can be
    // printed even if nothing was written to it.
    char name[512] = "";
    const int rc = parseCU_types(rest, name);
    if (rc >= 0) {
        ctx.storeText(&ctx.p->COMPUTE_UNIT_TYPES, rest);
        return;
    }
    // Running out of memory stops the section. The other codes drop only this line, and
    // COMPUTE_UNIT_TYPES keeps its earlier text.
    switch (rc) {
    case -1:
        bconf::noMemoryCall(kRoutine, "malloc");
        ctx.stop = true;
        return;
    case -2:
        ctx.sayAt(LOG_ERR,
                  "%s: File %s at line %d: You specified a compute unit type name <%s> more than "
                  "once for the parameter %s. Ignoring line.",
                  name, key);
        break;
    case -3:
        ctx.sayAt(LOG_ERR,
                  "%s: File %s at line %d: The compute unit name <%s> is not valid. No special "
                  "characters are allowed. Ignoring line.",
                  name);
        break;
    case -4:
        ctx.sayAt(LOG_ERR,
                  "%s: File %s at line %d: compute unit type name <%s> is too long; the number of "
                  "characters must be less than or equal to %d. Ignoring line.",
                  name, 59);
        break;
    case -5:
        ctx.sayAt(LOG_ERR,
                  "%s: File %s at line %d: The compute unit name <%s> is not valid. Ignoring line.",
                  name);
        break;
    // An unlisted code logs nothing, but the caller still finds the configuration error in
    // qzberrno.
    default:
        qzberrno = kConfError;
        break;
    }
}

} // namespace

// A row without a rule uses the shared positive-integer check, and its false flag refuses 0.
// ENABLE_DEFAULT_AVU_SLA stands ahead of MBD_USE_AVU_MXJ, and BVSCHED_MAX_RUNTIME ahead of
// BVSCHED_MAX_RUNLIMIT, because useMxj and maxRuntime depend on what the record holds at that
// moment. The row without a key ends the table and must stay last.
const KeyRule addonRules[] = {
    {"BX_RUSAGE_UPDATE_INTERVAL", nullptr, &P::BX_RUSAGE_UPDATE_INTERVAL, false},
    {"BX_RECLAIM_DELAY", nullptr, &P::BX_RECLAIM_DELAY, false},
    {"ENABLE_DEFAULT_AVU_SLA", defaultSla, nullptr, false},
    {"SLA_TIMER", range, nullptr, false},
    {"MBD_AVU_TIME2LIVE", range, nullptr, false},
    {"MBD_AVU_READ_TIMEOUT", range, nullptr, false},
    {"MBD_AVU_CONNECT_TIMEOUT", range, nullptr, false},
    {"DEFAULT_SLA_VELOCITY", range, nullptr, false},
    {"MBD_USE_AVU_MXJ", useMxj, nullptr, false},
    {"MBD_AVU_RECLAIM_BY_QUEUE", reclaimByQueue, nullptr, false},
    {"BVSCHED_UPDATE_SUMMARY_INTERVAL", range, nullptr, false},
    {"BVSCHED_UPDATE_SUMMARY_BY_TASK", range, nullptr, false},
    {"BVSCHED_REQUEUE_LIMIT", range, nullptr, false},
    {"BVSCHED_RETRY_LIMIT", range, nullptr, false},
    {"BVSCHED_MAX_TASKS", range, nullptr, false},
    {"BVSCHED_MAX_RUNTIME", maxRuntime, nullptr, false},
    {"BVSCHED_MAX_RUNLIMIT", range, nullptr, false},
    {"BVSCHED_ACCT_DIR", accountingDir, nullptr, false},
    {"BX_PENDING_REASON_UPDATE_INTERVAL", range, nullptr, false},
    {"BX_PENDING_REASON_PKG_SIZE", range, nullptr, false},
    {"BX_PLUGIN_UPDATE_INTERVAL", pluginInterval, nullptr, false},
    {"BX_PLUGIN_SCHEDULE_ENHANCE", pluginEnhance, nullptr, false},
    {"COMPUTE_UNIT_TYPES", unitTypes, nullptr, false},
    {nullptr, nullptr, nullptr, false},
};

} // namespace bparam
