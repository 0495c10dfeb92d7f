// Parameter keys of the fairshare factors and run-time history, user job priority and its
// growth over time, symbolic priority mapping and job exit rates.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/conf/confutil.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/paramkeys.h"

namespace bparam
{
namespace
{

using P = parameterInfo;

// switchKey looks its key up here. The texts differ in how many %s they hold, the value coming
// first and the key next, so a new text must keep that order. JOB_PRIORITY_MAPPING_ROUNDING is the
// one row whose number is 1 instead of 0. The null row ends the table.
const SwitchKey kSwitches[] = {
    {"ENABLE_HIST_RUN_TIME", &P::ENABLE_HIST_RUN_TIME,
     "unrecognizable value <%s> for the keyword ENABLE_HIST_RUN_TIME; feature disabled", false, 0,
     LOG_ERR},
    {"RUN_TIME_DECAY", &P::RUN_TIME_DECAY,
     "RUN_TIME_DECAY <%s> is not one of the valid values y|Y|n|N; Parameter set to N.", false, 0,
     LOG_ERR},
    {"ENFORCE_FAIRSHARE_PROJ", &P::ENFORCE_FAIRSHARE_PROJ,
     "unrecognizable value <%s> for the keyword ENFORCE_FAIRSHARE_PROJ; do not enforce fairshare "
     "on -P <project> ",
     false, 0, LOG_ERR},
    {"LOG_RUNTIME_EST_EXCEEDED", &P::LOG_RUNTIME_EST_EXCEEDED,
     "incorrect value <%s> for the keyword %s; ignored", true, 0, LOG_ERR},
    {"USE_SYMBOLIC_JOB_PRIORITY", &P::USE_SYMBOLIC_JOB_PRIORITY,
     "unrecognizable value <%s> for the keyword USE_SYMBOLIC_JOB_PRIORITY; not to use symbolic "
     "priority for marivell jobs",
     false, 0, LOG_ERR},
    {"JOB_PRIORITY_MAPPING_ROUNDING", &P::JOB_PRIORITY_MAPPING_ROUNDING,
     "unrecognizable value <%s> for the keyword JOB_PRIORITY_MAPPING_ROUNDING; not to use "
     "symbolic priority for marivell jobs",
     false, 1, LOG_ERR},
    {"ENABLE_EXIT_RATE_PER_SLOT", &P::ENABLE_EXIT_RATE_PER_SLOT,
     "unrecognizable value <%s> for the keyword %s; feature disabled", false, 0, LOG_ERR},
    {nullptr, nullptr, nullptr, false, 0, 0},
};

// Both keys accept 0, so the lower bound and the wording of the message start at 0 and must be
// changed together.
const RangeKey kRanges[] = {
    {"JOB_EXIT_RATE_DURATION", &P::JOB_EXIT_RATE_DURATION, 0, kLargest,
     "Value <%s> of %s is not an integer between 0 and %d; ignored", true, 0, LOG_ERR, true,
     kLargest, 0, 0},
    {"EADMIN_TRIGGER_DURATION", &P::EADMIN_TRIGGER_DURATION, 0, kLargest,
     "Value <%s> of %s is not an integer between 0 and %d; ignored", true, 0, LOG_ERR, true,
     kLargest, 0, 0},
    {nullptr, nullptr, 0, 0, nullptr, false, 0, 0, false, 0, 0, 0},
};

// The lookup result is dereferenced untested, so each key that fairshareRules sends here must have
// a row in kSwitches.
void switchKey(Ctx &ctx, const char *key, char *value)
{
    applySwitch(ctx, *findSwitch(kSwitches, key), value);
}

// As with switchKey, a key routed here without a row in kRanges would dereference a failed lookup.
void range(Ctx &ctx, const char *key, char *value)
{
    applyRange(ctx, *findRange(kRanges, key), value);
}

void histHours(Ctx &ctx, const char *key, char *value)
{
    float v = 0;
    // The slightly negative bound keeps 0 clear of the edge of the range. The floor test then
    // demands a whole number: 2.5 leaves 0.5 and is refused, and -0.0005 has floor -1, leaves
    // 0.9995 and is refused too. So 0 is the smallest value that gets through.
    if (!floatIn(value, -0.001f, kUnsetFloat, &v) || v - std::floor(v) > 0) {
        ctx.warn("Value <%s> of %s is not a positive integer; ignored", value, key);
        return;
    }
    ctx.p->HIST_HOURS = v;
}

void factor(Ctx &ctx, const char *key, char *value)
{
    // Pairs each key with its float field, so one range check and one message serve them all.
    static const struct {
        const char *key;
        float P::*field;
    } kFactors[] = {{"RUN_TIME_FACTOR", &P::RUN_TIME_FACTOR},
                    {"WAIT_TIME_FACTOR", &P::WAIT_TIME_FACTOR},
                    {"RUN_JOB_FACTOR", &P::RUN_JOB_FACTOR},
                    {"CPU_TIME_FACTOR", &P::CPU_TIME_FACTOR},
                    {"COMMITTED_RUN_TIME_FACTOR", &P::COMMITTED_RUN_TIME_FACTOR},
                    {"FAIRSHARE_ADJUSTMENT_FACTOR", &P::FAIRSHARE_ADJUSTMENT_FACTOR}};
    float v = 0;
    // The bound just below zero lets a factor of 0 through, which switches that term off without a
    // warning. A refused value leaves the field alone.
    if (!floatIn(value, -0.001f, kUnsetFloat, &v)) {
        ctx.warn("Value <%s> of %s is not a positive number; ignored", value, key);
        return;
    }
    // A key without a row in kFactors would match nothing and be dropped silently, so this table
    // and fairshareRules must grow together.
    for (const auto &f : kFactors)
        if (strcmp(f.key, key) == 0)
            ctx.p->*f.field = v;
}

void fyStart(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    // Two steps give two messages: "0" or "abc" is reported as not positive, "13" as out of bound.
    // Neither changes the field.
    if (!intIn(value, 1, kLargest, &v)) {
        positiveIntMessage(ctx, key, value);
        return;
    }
    if (v > 12) {
        ctx.warn("Value <%s> of %s is out of bound (1-12); ignored", value, key);
        return;
    }
    // The file counts from 1 and the field from 0, so 4 is stored as 3 and the field holds 0 to
    // 11.
    ctx.p->FY_START = v - 1;
}

void expiredTime(Ctx &ctx, const char *, char *value)
{
    int v = 0;
    if (intIn(value, 1, kLargest, &v)) {
        ctx.p->EXPIRED_TIME = v;
    } else {
        ctx.warnAt(LOG_WARNING,
                   "Value <%s> of EXPIRED_TIME is not a positive integer between 1 and %d. "
                   "Ignored",
                   value, kLargest);
        ctx.p->EXPIRED_TIME = -1;
    }
    // This looks at the two fields as they stand now, so ENABLE_HIST_RUN_TIME and HIST_HOURS have
    // their effect only if they were handled before this key. It also runs after a bad value, so
    // one line can draw two warnings. Comparing with 0.01 instead of 0 leaves room for float
    // error; histHours stores whole numbers, so 1 already trips it.
    if (ctx.p->ENABLE_HIST_RUN_TIME == 0 || ctx.p->HIST_HOURS > 0.01f) {
        ctx.warn("when ENABLE_HIST_RUN_TIME=n or HIST_HOURS!=0, EXPIRED_TIME is ignored.");
        ctx.p->EXPIRED_TIME = -1;
    }
}

// Serves three keys and ignores their values. Only ENABLE_AUTOADJUST resets a field, the other two
// just draw the notice.
void obsoleteAutoAdjust(Ctx &ctx, const char *key, char *)
{
    warnObsoleteParam(kRoutine, ctx.file, ctx.line, key);
    if (strcmp(key, "ENABLE_AUTOADJUST") == 0)
        ctx.p->ENABLE_AUTOADJUST = 0;
}

void priorityOverTime(Ctx &ctx, const char *key, char *value)
{
    const char *slash = strchr(value, '/');
    int amount = 0;
    int minutes = 0;
    // "2/10" gives amount 2 and minutes 10. The part before the slash is copied because intIn
    // needs a string that ends there. The null test must stay first, since the later operands
    // compute with slash.
    if (slash == nullptr ||
        !intIn(std::string(value, static_cast<size_t>(slash - value)).c_str(), 1, kLargest,
               &amount) ||
        !intIn(slash + 1, 1, kLargest, &minutes)) {
        ctx.warn("Value <%s> of %s is not in format value/time (time in minutes) or value is not "
                 "positive; ignored",
                 value, key);
        return;
    }
    // Both numbers are known to be good by now, so the pair is replaced together or not at all.
    ctx.p->JOB_PRIORITY_OVER_TIME = amount;
    ctx.p->JOB_PRIORITY_OVER_TIME_INTERVAL = minutes;
}

void priorityMapping(Ctx &ctx, const char *, char *value)
{
    checkPriorityMapping(value);
    ctx.storeText(&ctx.p->JOB_PRIORITY_MAPPING, value);
}

void globalExitRate(Ctx &ctx, const char *key, char *value)
{
    float v = 0;
    if (!floatIn(value, 0.0f, kUnsetFloat, &v)) {
        // The format has five conversions but only the value and key are passed: sayAt itself
        // supplies the first three, for routine, file and line.
        ctx.sayAt(LOG_ERR,
                  "%s: File %s at line %d: Invalid value <%s> for key <%s>; no global job exit "
                  "rate threshold is assumed",
                  value, key);
        return;
    }
    ctx.p->GLOBAL_EXIT_RATE = v;
}

// Works in two passes: the first collects known words without repeats, the second drops JOBEXIT if
// JOBEXIT_NONQZM was seen anywhere. Two passes are needed because the words may come in either
// order.
void exitRateType(Ctx &ctx, const char *key, char *value)
{
    static const char *const kTypes[] = {"JOBEXIT", "JOBINIT", "HPCINIT", "JOBEXIT_NONQZM"};
    std::string list;
    bool nonQzm = false;
    auto both = [&] {
        ctx.warn("Both <JOBEXIT> and <JOBEXIT_NONQZM> are defined for the keyword %s ; ignoring "
                 "<JOBEXIT>.",
                 key);
    };
    for (const std::string &w : bconf::words(value)) {
        bool known = false;
        for (const char *t : kTypes)
            known = known || w == t;
        if (!known) {
            ctx.warn("unrecognizable value <%s> for the keyword %s ; ignored.", w.c_str(), key);
            continue;
        }
        if (w == "JOBEXIT_NONQZM")
            nonQzm = true;
        // This is a substring search, so JOBEXIT is also found inside a JOBEXIT_NONQZM already
        // listed. That case gets the warning; a true repeat such as "JOBINIT JOBINIT" is skipped
        // quietly.
        if (list.find(w) != std::string::npos) {
            if (w == "JOBEXIT" && nonQzm)
                both();
            continue;
        }
        // The four known words without repeats, each with its space, come to 39 characters, so the
        // limit matters only if kTypes grows a great deal.
        if (list.size() + w.size() + 1 <= 511)
            list += w + " ";
    }
    std::string result;
    // Reached when no word was recognized. The default is stored, yet qzberrno is set as well, so
    // the caller can still see the error.
    if (list.empty()) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s: No valid exit rate type defined. Using the default type "
                  "<JOBEXIT_NONQZM>",
                  kRoutine, ctx.file);
        qzberrno = kConfError;
        result = "JOBEXIT_NONQZM";
    } else {
        // Catches the order "JOBEXIT JOBEXIT_NONQZM", where the first word was listed before the
        // second was known. The result cannot become empty, because nonQzm is set only when
        // JOBEXIT_NONQZM itself is in the list. The stored text keeps a space after its last word.
        for (const std::string &w : bconf::words(list.c_str())) {
            if (w == "JOBEXIT" && nonQzm) {
                both();
                continue;
            }
            result += w + " ";
        }
    }
    ctx.storeText(&ctx.p->EXIT_RATE_TYPE, result.c_str());
}

} // namespace

// A row gives either a handler or, as for MAX_USER_PRIORITY, a null handler and the int field to
// fill directly. Keys sent to switchKey, range and factor also need a row in the table that
// handler searches.
const KeyRule fairshareRules[] = {
    {"MAX_USER_PRIORITY", nullptr, &P::MAX_USER_PRIORITY, false},
    {"HIST_HOURS", histHours, nullptr, false},
    {"RUN_TIME_FACTOR", factor, nullptr, false},
    {"WAIT_TIME_FACTOR", factor, nullptr, false},
    {"RUN_JOB_FACTOR", factor, nullptr, false},
    {"CPU_TIME_FACTOR", factor, nullptr, false},
    {"COMMITTED_RUN_TIME_FACTOR", factor, nullptr, false},
    {"FAIRSHARE_ADJUSTMENT_FACTOR", factor, nullptr, false},
    {"ENABLE_HIST_RUN_TIME", switchKey, nullptr, false},
    {"RUN_TIME_DECAY", switchKey, nullptr, false},
    {"ENFORCE_FAIRSHARE_PROJ", switchKey, nullptr, false},
    {"LOG_RUNTIME_EST_EXCEEDED", switchKey, nullptr, false},
    {"USE_SYMBOLIC_JOB_PRIORITY", switchKey, nullptr, false},
    {"JOB_PRIORITY_MAPPING_ROUNDING", switchKey, nullptr, false},
    {"ENABLE_EXIT_RATE_PER_SLOT", switchKey, nullptr, false},
    {"FY_START", fyStart, nullptr, false},
    {"EXPIRED_TIME", expiredTime, nullptr, false},
    {"JOB_PRIORITY_OVER_TIME", priorityOverTime, nullptr, false},
    {"ENABLE_AUTOADJUST", obsoleteAutoAdjust, nullptr, false},
    {"AUTOADJUST_AT_NUM_PEND", obsoleteAutoAdjust, nullptr, false},
    {"AUTOADJUST_AT_PERCENT", obsoleteAutoAdjust, nullptr, false},
    {"JOB_PRIORITY_MAPPING", priorityMapping, nullptr, false},
    {"GLOBAL_EXIT_RATE", globalExitRate, nullptr, false},
    {"EXIT_RATE_TYPE", exitRateType, nullptr, false},
    {"JOB_EXIT_RATE_DURATION", range, nullptr, false},
    {"EADMIN_TRIGGER_DURATION", range, nullptr, false},
    {nullptr, nullptr, nullptr, false},
};

} // namespace bparam
