// Parameter keys of preemption (what may be preempted, for what, how often and for how long)
// and of slot and resource reservation.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"
#include "batch/conf/confutil.h"
#include "batch/conf/paramkeys.h"

namespace bparam
{
namespace
{

using P = parameterInfo;

// Turns the values of the preemption and reservation keys into fields of the parameter record
// reached through ctx.p. The table preemptionRules, at the end, pairs each key name with a handler
// or with a plain field. Range and switch keys share two small handlers that look up their limits,
// target field and message in kRanges and kSwitches, while the other keys have parsers of their
// own. Handlers return nothing: a refused value is reported through the log, and several of them
// then store -1 in the field.
const RangeKey kRanges[] = {
    {"PREEMPTION_WAIT_TIME", &P::PREEMPTION_WAIT_TIME, 300, kLargest,
     "Value <%s> of %s is not a positive integer between %d and %d; use the default value %d ",
     false, 300, LOG_ERR, true, 300, kLargest, 300},
    {"PREEMPT_DELAY", &P::PREEMPT_DELAY, 0, kLargest,
     "Value <%s> of <%s> must be a non-negative integer between 0 and %d. Ignored.", false, -1,
     LOG_ERR, true, kLargest, 0, 0},
    {"MAX_JOB_PREEMPT", &P::MAX_JOB_PREEMPT, 1, kLargest,
     "Value <%s> of MAX_JOB_PREEMPT is not a positive integer between 1 and %d; ignored", false,
     INT_MAX, LOG_WARNING, false, kLargest, 0, 0},
    {"THRESHOLD_JOBS_DISPATCHED_PER_SESSION", &P::THRESHOLD_JOBS_DISPATCHED_PER_SESSION, 1, 100,
     "value <%s> of <%s> not valid: ignored. Valid values are between 1 and 100.", false, INT_MAX,
     LOG_ERR, true, 0, 0, 0},
    {nullptr, nullptr, 0, 0, nullptr, false, 0, 0, false, 0, 0, 0},
};

// A message takes the value first and the key after it, and the first row's takes one text more,
// so a new message has to keep that order. The row of nulls ends the table.
const SwitchKey kSwitches[] = {
    {"MAX_JOB_PREEMPT_RESET", &P::MAX_JOB_PREEMPT_RESET,
     "Value <%s> for keyword %s is not recognized. %s is ignored.", false, 1, LOG_ERR},
    {"USE_SUSP_SLOTS", &P::USE_SUSP_SLOTS, "unrecognizable value <%s> for the keyword %s; ignored",
     false, 1, LOG_ERR},
    {"SLOT_RESERVE_JLU_QLIMIT", &P::SLOT_RESERVE_JLU_QLIMIT,
     "unrecognizable value <%s> for the keyword %s; feature disabled", false, 0, LOG_ERR},
    {"ENABLE_HOST_INTERSECTION", &P::ENABLE_HOST_INTERSECTION,
     "incorrect value <%s> for the keyword %s; ignored", false, 0, LOG_ERR},
    {nullptr, nullptr, nullptr, false, 0, 0},
};

// The result of findRange is dereferenced at once, so a key that preemptionRules sends here must
// have a row of the same spelling in kRanges. In those rows the flag after the log level is true
// just where the message has a second %s for the key, and the last three numbers fill its %d
// places in order.
void range(Ctx &ctx, const char *key, char *value)
{
    applyRange(ctx, *findRange(kRanges, key), value);
}

void switchKey(Ctx &ctx, const char *key, char *value)
{
    applySwitch(ctx, *findSwitch(kSwitches, key), value);
}

void preemptable(Ctx &ctx, const char *, char *value)
{
    ctx.storeText(&ctx.p->PREEMPTABLE_RESOURCES, value);
}

// A time in minutes, or a percentage of the run limit; whichever form is given fills its field.
void noPreempt(Ctx &ctx, const char *key, char *value)
{
    // One handler serves both keys; any key but NO_PREEMPT_RUN_TIME works on the finish-time pair
    // of fields.
    const bool run = strcmp(key, "NO_PREEMPT_RUN_TIME") == 0;
    int32_t P::*minutes = run ? &P::NO_PREEMPT_RUN_TIME : &P::NO_PREEMPT_FINISH_TIME;
    int32_t P::*percent =
        run ? &P::NO_PREEMPT_RUN_TIME_PERCENT : &P::NO_PREEMPT_FINISH_TIME_PERCENT;
    int v = 0;
    // The plain number is tried first: "30" stores 30 as minutes and returns, leaving the
    // percentage field as it was. 0 is below the lower limit and goes on to the percentage test.
    if (intIn(value, 1, kLargest, &v)) {
        ctx.p->*minutes = v;
        return;
    }
    // INT_MAX is the mark for a text that is no usable percentage, so it can't be confused with a
    // result from 1 to 99.
    v = parsePercentInt(value, 100, 0);
    if (v != INT_MAX) {
        ctx.p->*percent = v;
        return;
    }
    ctx.warn("Value <%s> of %s is not a positive integer between 1 and %d or a percentage "
             "between 1%% and 99%%; ignored",
             value, key, kLargest);
    // Both fields are reset, so a refused value leaves neither form in force.
    ctx.p->*minutes = -1;
    ctx.p->*percent = -1;
}

void noPreemptInterval(Ctx &ctx, const char *, char *value)
{
    const int v = atoiOrInfinite(value);
    // 0 is a valid interval, unlike in totalTimePreempt, where it is refused together with the
    // negative numbers.
    if (v >= 0) {
        ctx.p->NO_PREEMPT_INTERVAL = v;
        return;
    }
    ctx.warnAt(LOG_WARNING,
               "Value <%s> of NO_PREEMPT_INTERVAL must be 0 or a positive integer; setting to the "
               "default value (0).",
               value);
    ctx.p->NO_PREEMPT_INTERVAL = -1;
}

void totalTimePreempt(Ctx &ctx, const char *, char *value)
{
    const int v = atoiOrInfinite(value);
    if (v > 0) {
        ctx.p->MAX_TOTAL_TIME_PREEMPT = v;
        return;
    }
    ctx.warnAt(LOG_WARNING,
               "Value <%s> of MAX_TOTAL_TIME_PREEMPT must be a positive integer; setting to the "
               "default value (largest allowed integer).",
               value);
    ctx.p->MAX_TOTAL_TIME_PREEMPT = -1;
}

void preemptFor(Ctx &ctx, const char *, char *value)
{
    // Each word has a bit of its own, so words combine in any order: "GROUP_MAX host_jlu" adds 0x1
    // and 0x8, which is 0x9. The bits are added to what PREEMPT_FOR already holds.
    static const struct {
        const char *word;
        int bit;
    } kWords[] = {{"GROUP_MAX", 0x1},        {"GROUP_JLP", 0x2}, {"USER_JLP", 0x4},
                  {"HOST_JLU", 0x8},         {"MINI_JOB", 0x10}, {"LEAST_RUN_TIME", 0x20},
                  {"OPTIMAL_MINI_JOB", 0x40}};
    for (const std::string &w : bconf::words(value)) {
        bool known = false;
        for (const auto &k : kWords)
            if (bconf::equalsNoCase(w.c_str(), k.word)) {
                ctx.p->PREEMPT_FOR |= k.bit;
                known = true;
            }
        // An unknown word costs only itself; the words before and after it still count.
        if (!known)
            ctx.warn("PREEMPT_FOR value <%s> unrecognizable; ignored", w.c_str());
    }
    // Tested after the loop, so the order of the two words does not matter: 0x51 becomes 0x41, and
    // GROUP_MAX stays.
    if ((ctx.p->PREEMPT_FOR & 0x10) && (ctx.p->PREEMPT_FOR & 0x40)) {
        ctx.warn("PREEMPT_FOR value <%s>, MINI_JOB and OPTIMAL_MINI_JOB cannot be defined at the "
                 "same time; ignoring MINI_JOB",
                 value);
        ctx.p->PREEMPT_FOR &= ~0x10;
    }
}

void preemptJobType(Ctx &ctx, const char *key, char *value)
{
    // The field starts from 0, so the value replaces earlier bits, and an empty value leaves none.
    ctx.p->PREEMPT_JOBTYPE = 0;
    const char *s = value;
    // Only the text is raised to upper case, so the word passed in must be in capitals. The end of
    // the text differs from every letter, which stops the comparison there, and the test after the
    // word keeps "EXCLUSIVELY" from passing as EXCLUSIVE.
    auto startsWord = [&](const char *word) {
        const size_t n = strlen(word);
        for (size_t i = 0; i < n; i++)
            if (toupper(static_cast<unsigned char>(s[i])) != word[i])
                return false;
        return s[n] == '\0' || s[n] == ' ' || s[n] == '\t';
    };
    // Each branch moves s forward, which is what ends the loop. For "backfill foo" it sets 0x2,
    // skips the blank, warns about foo and leaves 0x2.
    while (*s != '\0') {
        if (*s == ' ' || *s == '\t') {
            s++;
        } else if (startsWord("EXCLUSIVE")) {
            ctx.p->PREEMPT_JOBTYPE |= 0x1;
            // 9 is the length of EXCLUSIVE, as 8 is that of BACKFILL below; a changed word needs a
            // changed step.
            s += 9;
        } else if (startsWord("BACKFILL")) {
            ctx.p->PREEMPT_JOBTYPE |= 0x2;
            s += 8;
        } else {
            // s stands on neither a blank nor the end here, so n is at least 1.
            const size_t n = strcspn(s, " \t");
            const std::string bad(s, n);
            ctx.warn("the value <%s> for keyword <%s> is not valid.  Value ignored.", bad.c_str(),
                     key);
            s += n;
        }
    }
}

// SLOT_RESOURCE_RESERVE is obsolete: with RESOURCE_RESERVE_PER_SLOT in the same section, the
// newer key wins.
void slotReserve(Ctx &ctx, const char *key, char *value)
{
    const bool newer = strcmp(key, "RESOURCE_RESERVE_PER_SLOT") == 0;
    // Both keys come to this handler. When both are given, the call for the old key returns
    // without storing, so the result does not depend on which is handled first and the warning
    // appears only in the call for the newer key.
    const bool both = ctx.given("SLOT_RESOURCE_RESERVE") && ctx.given("RESOURCE_RESERVE_PER_SLOT");
    if (both && !newer)
        return;
    if (both) {
        qz_logMsg(LOG_WARNING,
                  "%s: SLOT_RESOURCE_RESERVE and RESOURCE_RESERVE_PER_SLOT are both set in "
                  "qzb.params. SLOT_RESOURCE_RESERVE is obsolete; parameter ignored. Using "
                  "RESOURCE_RESERVE_PER_SLOT.",
                  kRoutine);
        qzberrno = kConfError;
    }
    // Only "y" in either case gives 1; any other text gives 0 without a message.
    ctx.p->RESOURCE_RESERVE_PER_SLOT = bconf::equalsNoCase(value, "y") ? 1 : 0;
}

} // namespace

// A row has either a handler or, as PREEM_PERIOD does, a field to fill directly.
const KeyRule preemptionRules[] = {
    {"PREEM_PERIOD", nullptr, &P::PREEM_PERIOD, false},
    {"PREEMPTABLE_RESOURCES", preemptable, nullptr, false},
    {"PREEMPTION_WAIT_TIME", range, nullptr, false},
    {"NO_PREEMPT_RUN_TIME", noPreempt, nullptr, false},
    {"NO_PREEMPT_FINISH_TIME", noPreempt, nullptr, false},
    {"NO_PREEMPT_INTERVAL", noPreemptInterval, nullptr, false},
    {"MAX_TOTAL_TIME_PREEMPT", totalTimePreempt, nullptr, false},
    {"PREEMPT_DELAY", range, nullptr, false},
    {"MAX_JOB_PREEMPT", range, nullptr, false},
    {"MAX_JOB_PREEMPT_RESET", switchKey, nullptr, false},
    {"USE_SUSP_SLOTS", switchKey, nullptr, false},
    {"SLOT_RESERVE_JLU_QLIMIT", switchKey, nullptr, false},
    {"ENABLE_HOST_INTERSECTION", switchKey, nullptr, false},
    {"THRESHOLD_JOBS_DISPATCHED_PER_SESSION", range, nullptr, false},
    {"PREEMPT_FOR", preemptFor, nullptr, false},
    {"PREEMPT_JOBTYPE", preemptJobType, nullptr, false},
    {"SLOT_RESOURCE_RESERVE", slotReserve, nullptr, false},
    {"RESOURCE_RESERVE_PER_SLOT", slotReserve, nullptr, false},
    {nullptr, nullptr, nullptr, false},
};

} // namespace bparam
