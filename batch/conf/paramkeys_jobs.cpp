// Parameter keys of what jobs get by default, the cluster-wide job limits and the policies on
// users and user groups.
#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"
#include "batch/conf/confutil.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/paramkeys.h"

namespace bparam
{
namespace
{

using P = parameterInfo;

// The ADVRSV_USER_LIMIT row shows how the columns line up: bounds 1 and 10000, fallback 100, and
// at the end 1, 10000 and 100 again for the three %d of its message. The bounds and the numbers in
// the message are separate columns, so a changed limit has to be entered in both. The flag before
// those last numbers is false for MAX_JOB_REQUEUE, whose text spells out the key and has no second
// %s for it.
const RangeKey kRanges[] = {
    {"JOB_ACCEPT_INTERVAL", &P::JOB_ACCEPT_INTERVAL, 0, kLargest,
     "Value <%s> of %s is not an integer between 0 and %d; ignored", true, 0, LOG_ERR, true,
     kLargest, 0, 0},
    {"PG_SUSP_IT", &P::PG_SUSP_IT, 0, kLargest,
     "Value <%s> of %s is not an integer between 0 and %d; ignored", true, 0, LOG_ERR, true,
     kLargest, 0, 0},
    {"MAX_PEND_JOBS", &P::MAX_PEND_JOBS, 1, kLargest,
     "Value <%s> of %s is not a positive integer between 1 and %d; ignored", false, INT_MAX,
     LOG_ERR, true, kLargest, 0, 0},
    {"MIN_SWITCH_PERIOD", &P::MIN_SWITCH_PERIOD, 1, kLargest,
     "Value <%s> of %s is not a positive integer between 1 and %d; ignored", false, 0, LOG_ERR,
     true, kLargest, 0, 0},
    {"JOB_RUNLIMIT_RATIO", &P::JOB_RUNLIMIT_RATIO, 0, kLargest,
     "Value <%s> of <%s> must be a positive integer between 0 and %d. Ignored.", true, 0, LOG_ERR,
     true, kLargest, 0, 0},
    {"JOB_POSTPROC_TIMEOUT", &P::JOB_POSTPROC_TIMEOUT, 1, kLargest,
     "Value <%s> of <%s> must be a positive integer between 1 and %d. Ignored.", true, 0, LOG_ERR,
     true, kLargest, 0, 0},
    {"JOB_PREPROC_TIMEOUT", &P::JOB_PREPROC_TIMEOUT, 1, kLargest,
     "Value <%s> of <%s> must be a positive integer between 1 and %d. Ignored.", true, 0, LOG_ERR,
     true, kLargest, 0, 0},
    {"MAX_JOB_REQUEUE", &P::MAX_JOB_REQUEUE, 1, kLargest,
     "Value <%s> of MAX_JOB_REQUEUE is not a positive integer between  1 and %d; ignored", false,
     INT_MAX, LOG_WARNING, false, kLargest, 0, 0},
    {"ADVRSV_USER_LIMIT", &P::ADVRSV_USER_LIMIT, 1, 10000,
     "Value <%s> of %s is not a positive integer between %d and %d; ignored. Default value %d "
     "will be used.",
     false, 100, LOG_ERR, true, 1, 10000, 100},
    {nullptr, nullptr, 0, 0, nullptr, false, 0, 0, false, 0, 0, 0},
};

// Texts here hold one, two or three %s, the value first and the key for the rest.
// PRIVILEGED_USER_FORCE_RAVUV has no text at all, and switchKey uses that null to recognize it, so
// giving the row a message would also change how its value is treated.
const SwitchKey kSwitches[] = {
    {"ABS_RUNLIMIT", &P::ABS_RUNLIMIT, "ABS_RUNLIMIT value <%s> unrecognizable; ignored", false, 0,
     LOG_ERR},
    {"PARALLEL_SCHED_BY_SLOT", &P::PARALLEL_SCHED_BY_SLOT,
     "unrecognizable value <%s> for the keyword PARALLEL_SCHED_BY_SLOT; feature disabled", false, 0,
     LOG_ERR},
    {"JOB_POSITION_CONTROL_BY_ADMIN", &P::JOB_POSITION_CONTROL_BY_ADMIN,
     "unrecognizable value <%s> for the keyword %s; feature disabled", false, 0, LOG_ERR},
    {"EXTEND_JOB_EXCEPTION_NOTIFY", &P::EXTEND_JOB_EXCEPTION_NOTIFY,
     "unrecognizable value <%s> for the keyword EXTEND_JOB_EXCEPTION_NOTIFY; feature disabled",
     false, 0, LOG_ERR},
    {"JOB_INCLUDE_POSTPROC", &P::JOB_INCLUDE_POSTPROC,
     "Value <%s> for keyword %s is not recognized. %s is ignored.", true, 0, LOG_ERR},
    {"SIM_CPU_FACTOR", &P::SIM_CPU_FACTOR,
     "Value <%s> for keyword %s is not recognized. %s is ignored.", false, 0, LOG_ERR},
    {"JOB_GROUP_CLEAN", &P::JOB_GROUP_CLEAN,
     "value <%s> for the keyword JOB_GROUP_CLEAN must be Y or N; parameter ignored", false, 0,
     LOG_ERR},
    {"ENABLE_USER_RESUME", &P::ENABLE_USER_RESUME,
     "value <%s> for the keyword ENABLE_USER_RESUME must be Y or N; parameter ignored", false, 0,
     LOG_ERR},
    {"DISABLE_UACCT_MAP", &P::DISABLE_UACCT_MAP,
     "unrecognizable value <%s> for the keyword DISABLE_UACCT_MAP; assume user level account "
     "mapping is allowed",
     false, 0, LOG_ERR},
    {"STRICT_UG_CONTROL", &P::STRICT_UG_CONTROL, "incorrect value <%s> for the keyword %s; ignored",
     true, 0, LOG_ERR},
    {"ENFORCE_UG_TREE", &P::ENFORCE_UG_TREE, "incorrect value <%s> for the keyword %s; ignored",
     true, 0, LOG_ERR},
    {"ENFORCE_ONE_UG_LIMITS", &P::ENFORCE_ONE_UG_LIMITS,
     "You specified an incorrect value <%s> for the keyword %s. Y or N are valid values. This "
     "parameter will be ignored",
     false, 0, LOG_ERR},
    {"PRIVILEGED_USER_FORCE_RAVUV", &P::PRIVILEGED_USER_FORCE_RAVUV, nullptr, true, 0, LOG_ERR},
    {nullptr, nullptr, nullptr, false, 0, 0},
};

// The lookup is dereferenced untested: each key that jobRules sends here must have a row in
// kRanges.
void range(Ctx &ctx, const char *key, char *value)
{
    applyRange(ctx, *findRange(kRanges, key), value);
}

void switchKey(Ctx &ctx, const char *key, char *value)
{
    // For the row without a message, a plain "n" returns before applySwitch, so it does not clear
    // a field that an earlier "y" had set. For every other row "n" goes through and is applied.
    const SwitchKey &s = *findSwitch(kSwitches, key);
    // This one takes "Y" only; anything else leaves it as it was.
    if (s.tail == nullptr && yesNo(value) == 0)
        return;
    applySwitch(ctx, s, value);
}

// Turns a key into the member that holds its text, so text and softText can share one table. It
// gives null for an unknown key, and neither caller tests for that, so each key routed to them
// needs a row here.
char *P::*textField(const char *key)
{
    static const struct {
        const char *key;
        char *P::*field;
    } kTexts[] = {
        {"DEFAULT_QUEUE", &P::DEFAULT_QUEUE},
        {"DEFAULT_HOST_SPEC", &P::DEFAULT_HOST_SPEC},
        {"DEFAULT_APPLICATION", &P::DEFAULT_APPLICATION},
        {"DEFAULT_USER_GROUP", &P::DEFAULT_USER_GROUP},
        {"SYSTEM_MAPPING_ACCOUNT", &P::SYSTEM_MAPPING_ACCOUNT},
    };
    for (const auto &t : kTexts)
        if (strcmp(t.key, key) == 0)
            return t.field;
    return nullptr;
}

// Leaves copying and a failed allocation to storeText, while softText handles both itself.
void text(Ctx &ctx, const char *key, char *value)
{
    ctx.storeText(&(ctx.p->*textField(key)), value);
}

// Copied without stopping the section when memory runs out.
void softText(Ctx &ctx, const char *key, char *value)
{
    // The copy is made before the old text is freed, so when memory runs out the field still holds
    // its previous value.
    char *copy = putstr_(value);
    if (copy == nullptr) {
        // The reported size counts the terminator, so it is the number of bytes the copy needed.
        bconf::noMemory(kRoutine, "malloc", strlen(value) + 1);
        return;
    }
    // The old text is released only now that its replacement exists; the field owns the new copy
    // from here on.
    char **field = &(ctx.p->*textField(key));
    free(*field);
    *field = copy;
}

void project(Ctx &ctx, const char *, char *value)
{
    // 59 characters are accepted and 60 refused. A refused name leaves the earlier default project
    // in place.
    if (strlen(value) > 59) {
        ctx.warn("project name <%s> in DEFAULT_PROJECT is too long; ignored", value);
        return;
    }
    ctx.storeText(&ctx.p->DEFAULT_PROJECT, value);
}

void jobGroup(Ctx &ctx, const char *, char *value)
{
    // Length is tested before form, so an overlong path gets the "too long" message and never
    // reaches the path check. Up to 511 characters pass, and either refusal keeps the former
    // group.
    if (strlen(value) > 511) {
        ctx.warn("DEFAULT_JOBGROUP value <%s> is too long; ignored", value);
        return;
    }
    if (!isValidJobGroupPath(value)) {
        ctx.warn("DEFAULT_JOBGROUP value <%s> is bad Job Group name; ignored", value);
        return;
    }
    ctx.storeText(&ctx.p->DEFAULT_JOBGROUP, value);
}

// A bad value is reported and the field keeps what it had, whereas maxJobId replaces a bad value
// by a default.
void replayPeriod(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, kLargest, &v)) {
        positiveIntMessage(ctx, key, value);
        return;
    }
    ctx.p->EXCEPT_REPLAY_PERIOD = v;
}

// Minutes into seconds; the product never leaves the 32-bit field.
void chunkDuration(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, kLargest, &v)) {
        positiveIntMessage(ctx, key, value);
        return;
    }
    // 10 minutes become 600 seconds. The largest value multiplied is 35791393, giving 2147483580,
    // which is still below the 32-bit limit of 2147483647; from 35791394 on the field takes
    // kLargest. The comparison has to come before the multiplication, since signed overflow is
    // undefined.
    ctx.p->CHUNK_JOB_DURATION = v < 35791394 ? v * 60 : kLargest;
}

// 999999 is both the smallest value accepted and the default, so the setting can only raise the
// limit: 500000 is refused and gives 999999.
void maxJobId(Ctx &ctx, const char *, char *value)
{
    int v = 0;
    if (intIn(value, 999999, kLargest, &v)) {
        ctx.p->MAX_JOBID = v;
        return;
    }
    // Only four arguments are passed for seven conversions; sayAt fills in the first three itself,
    // as the prefix of the format expects.
    ctx.sayAt(LOG_ERR,
              "%s: File%s in section Parameters ending at line %d: maxJobId value %s not in [%d, "
              "%d], use default value %d;",
              value, 999999, kLargest, 999999);
    ctx.p->MAX_JOBID = 999999;
}

// Only a clear yes turns the check on. A no and an unrecognized word both store 0, and the latter
// draws no warning.
void projectMembership(Ctx &ctx, const char *, char *value)
{
    ctx.p->CHECK_PROJECT_UGRPMEMBERSHIP = yesNo(value) == 1 ? 1 : 0;
}

// The value is not even looked at: whatever the line says, the field is set to 0, so an old file
// asking for the feature still loads.
void advanceReservation(Ctx &ctx, const char *, char *)
{
    ctx.warn("Keyword USER_ADVANCE_RESERVATION is obsoleted; parameter ignored");
    ctx.p->USER_ADVANCE_RESERVATION = 0;
}

// Serves both exit-value keys and does not pass on which one it was called for. The error number
// is consulted only after a failure, since it may still hold an error from an earlier line.
// Running out of memory stops the section; after any other failure the next lines are still read.
void preexecValues(Ctx &ctx, const char *, char *value)
{
    if (!readPreexecExitValues(ctx.p, value, ctx.file, ctx.line) && qzberrno == QZBE_NO_MEM)
        ctx.stop = true;
}

} // namespace

// The simple counts at the top have no handler and name their int field directly; the other rows
// leave that field null and name a handler. MAX_PREEXEC_RETRY and REMOTE_MAX_PREEXEC_RETRY fill
// the same field, so if both are given they compete for it. Keys sent to range, switchKey, text or
// softText must also have a row in kRanges, kSwitches or the table in textField. The null key
// marks the end.
const KeyRule jobRules[] = {
    {"MAX_JOB_NUM", nullptr, &P::MAX_JOB_NUM, false},
    {"MAX_PREEXEC_RETRY", nullptr, &P::MAX_PREEXEC_RETRY, false},
    {"REMOTE_MAX_PREEXEC_RETRY", nullptr, &P::MAX_PREEXEC_RETRY, false},
    {"LOCAL_MAX_PREEXEC_RETRY", nullptr, &P::LOCAL_MAX_PREEXEC_RETRY, false},
    {"PRE_EXEC_DELAY", nullptr, &P::PRE_EXEC_DELAY, false},
    {"MAX_JOB_ARRAY_SIZE", nullptr, &P::MAX_JOB_ARRAY_SIZE, false},
    {"JOB_RUN_TIMES", nullptr, &P::JOB_RUN_TIMES, false},
    {"MAX_JOB_NAME_DEP", nullptr, &P::MAX_JOB_NAME_DEP, false},
    {"JOB_DEP_LAST_SUB", nullptr, &P::JOB_DEP_LAST_SUB, false},
    {"JOB_SYN_JGRP", nullptr, &P::JOB_SYN_JGRP, false},
    {"MAX_JOB_MSG_NUM", nullptr, &P::MAX_JOB_MSG_NUM, true},
    {"MAX_JOB_ATTA_SIZE", nullptr, &P::MAX_JOB_ATTA_SIZE, true},
    {"DEFAULT_QUEUE", text, nullptr, false},
    {"DEFAULT_HOST_SPEC", text, nullptr, false},
    {"DEFAULT_APPLICATION", text, nullptr, false},
    {"DEFAULT_USER_GROUP", softText, nullptr, false},
    {"SYSTEM_MAPPING_ACCOUNT", softText, nullptr, false},
    {"DEFAULT_PROJECT", project, nullptr, false},
    {"DEFAULT_JOBGROUP", jobGroup, nullptr, false},
    {"EXCEPT_REPLAY_PERIOD", replayPeriod, nullptr, false},
    {"CHUNK_JOB_DURATION", chunkDuration, nullptr, false},
    {"JOB_ACCEPT_INTERVAL", range, nullptr, false},
    {"PG_SUSP_IT", range, nullptr, false},
    {"MAX_PEND_JOBS", range, nullptr, false},
    {"MIN_SWITCH_PERIOD", range, nullptr, false},
    {"JOB_RUNLIMIT_RATIO", range, nullptr, false},
    {"JOB_POSTPROC_TIMEOUT", range, nullptr, false},
    {"JOB_PREPROC_TIMEOUT", range, nullptr, false},
    {"MAX_JOB_REQUEUE", range, nullptr, false},
    {"MAX_JOBID", maxJobId, nullptr, false},
    {"ADVRSV_USER_LIMIT", range, nullptr, false},
    {"ABS_RUNLIMIT", switchKey, nullptr, false},
    {"PARALLEL_SCHED_BY_SLOT", switchKey, nullptr, false},
    {"JOB_POSITION_CONTROL_BY_ADMIN", switchKey, nullptr, false},
    {"EXTEND_JOB_EXCEPTION_NOTIFY", switchKey, nullptr, false},
    {"JOB_INCLUDE_POSTPROC", switchKey, nullptr, false},
    {"SIM_CPU_FACTOR", switchKey, nullptr, false},
    {"JOB_GROUP_CLEAN", switchKey, nullptr, false},
    {"ENABLE_USER_RESUME", switchKey, nullptr, false},
    {"DISABLE_UACCT_MAP", switchKey, nullptr, false},
    {"STRICT_UG_CONTROL", switchKey, nullptr, false},
    {"ENFORCE_UG_TREE", switchKey, nullptr, false},
    {"ENFORCE_ONE_UG_LIMITS", switchKey, nullptr, false},
    {"PRIVILEGED_USER_FORCE_RAVUV", switchKey, nullptr, false},
    {"CHECK_PROJECT_UGRPMEMBERSHIP", projectMembership, nullptr, false},
    {"USER_ADVANCE_RESERVATION", advanceReservation, nullptr, false},
    {"PREEXEC_EXCLUDE_EXIT_VALUES", preexecValues, nullptr, false},
    {"PREEXEC_EXCLUDE_HOST_EXIT_VALUES", preexecValues, nullptr, false},
    {nullptr, nullptr, nullptr, false},
};

} // namespace bparam
