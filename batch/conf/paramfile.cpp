// The batch parameter file reader: the section loop, the Parameters section's key table and
// the order its keys are applied in, the record's defaults and the checks several keys share.
#include "batch/conf/paramfile.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

#include "base/conf/sections.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hvalues.h"
#include "batch/conf/paramkeys.h"
#include "batch/submit/requeue.h"

using namespace bparam;

namespace
{

// Reads the batch parameter file into one record that stays owned here. qzb_readparam discards the
// previous record, fills a new one with defaults and walks the Begin sections, skipping those it
// does not know. For a Parameters section do_Param collects the raw values in a key table, then
// applies them in the table's order, whatever their order in the file. Each value goes through the
// rule registered for its key, or through the shared positive-integer rule. The remaining
// functions are parsing, range, switch and directory checks that the rules can share.
constexpr const char *kReader = "qzb_readparam";
// Goes with a NULL result. The configuration error code, by contrast, can accompany a usable
// record.
constexpr int kNoResult = 97;

// The Parameters section's keys in the order their values are applied.
const char *const kKeys[] = {
#include "batch/conf/paramkeys.inc"
};
constexpr size_t kNumKeys = sizeof(kKeys) / sizeof(kKeys[0]);

// The current record. qzb_readparam hands out this same pointer and the next read frees it, so
// callers must neither free it nor keep it across reads.
parameterInfo *slot = nullptr;

// Key name to its rule, built once from the families.
const std::unordered_map<std::string, const KeyRule *> &ruleIndex()
{
    // Built on first use. emplace keeps the first entry, so if two families held the same key, the
    // earlier family in the list would win. The map stores pointers into the rule tables, not
    // copies.
    static const std::unordered_map<std::string, const KeyRule *> index = [] {
        std::unordered_map<std::string, const KeyRule *> m;
        for (const KeyRule *family :
             {daemonRules, jobRules, directoryRules, preemptionRules, addonRules, fairshareRules})
            for (const KeyRule *r = family; r->key != nullptr; r++)
                m.emplace(r->key, r);
        return m;
    }();
    return index;
}

// Position of a key in the application order, used in the error message of sharedPositiveInt(); -1
// when the key is not listed.
int rowOf(const char *key)
{
    for (size_t i = 0; i < kNumKeys; i++)
        if (strcmp(kKeys[i], key) == 0)
            return static_cast<int>(i);
    return -1;
}

// The shared positive-integer rule; a key without a field has no place in the record.
void sharedPositiveInt(Ctx &ctx, const KeyRule &r, const char *value)
{
    int v = 0;
    // zeroOk lowers the bound from 1 to 0. A refused value is reported and the field keeps what it
    // had, normally the default from initParamInfo().
    if (!intIn(value, r.zeroOk ? 0 : 1, kLargest, &v)) {
        positiveIntMessage(ctx, r.key, value);
        return;
    }
    if (r.field == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File%s in section Parameters ending at line %d: Impossible cases <%d>.",
                  kRoutine, ctx.file, ctx.line, rowOf(r.key));
        qzberrno = kConfError;
        return;
    }
    ctx.p->*r.field = v;
}

// Runs the rules row by row. Since the order is fixed by the table, a rule may depend on fields
// set by keys above it, and moving a key in the list can change the outcome.
void applyKeys(Ctx &ctx, ConfKeyRow *table)
{
    const auto &index = ruleIndex();
    // stop is raised when a rule runs out of memory; the remaining keys are then left unapplied.
    for (ConfKeyRow *row = table; row->key != nullptr && !ctx.stop; row++) {
        // A key that is missing or empty never reaches its rule, so its default stands.
        if (row->value == nullptr || row->value[0] == '\0')
            continue;
        const auto it = index.find(row->key);
        if (it == index.end())
            continue;
        const KeyRule &r = *it->second;
        // A rule function takes precedence. Entries without one are plain integers described by
        // their field and zeroOk.
        if (r.rule != nullptr)
            r.rule(ctx, r.key, row->value);
        else
            sharedPositiveInt(ctx, r, row->value);
    }
}

// MAX_USER_PRIORITY must come with JOB_PRIORITY_OVER_TIME.
void crossKeyChecks(const Ctx &ctx)
{
    parameterInfo *p = ctx.p;
    // Runs after all keys, so the order in the file does not matter. With MAX_USER_PRIORITY unset
    // (-1) and a priority step of 2 every 10, both latter fields go back to -1, while the section
    // still counts as read.
    if (p->MAX_USER_PRIORITY <= 0 && p->JOB_PRIORITY_OVER_TIME > 0 &&
        p->JOB_PRIORITY_OVER_TIME_INTERVAL > 0) {
        qz_logMsg(LOG_ERR,
                  "%s: File%s in section Parameters : MAX_USER_PRIORITY should be defined first "
                  "so that JOB_PRIORITY_OVER_TIME can be used: job priority control disabled",
                  kRoutine, ctx.file);
        p->JOB_PRIORITY_OVER_TIME = -1;
        p->JOB_PRIORITY_OVER_TIME_INTERVAL = -1;
        qzberrno = kConfError;
    }
}

// The key table's values, freed on every path.
struct KeyTable {
    // One row more than there are keys: the last has a null key, which is where the loops over the
    // table stop.
    ConfKeyRow rows[kNumKeys + 1];
    KeyTable()
    {
        for (size_t i = 0; i < kNumKeys; i++)
            rows[i] = ConfKeyRow{kKeys[i], nullptr, -1};
        rows[kNumKeys] = ConfKeyRow{nullptr, nullptr, -1};
    }
    // Frees the raw value texts, so a rule that wants to keep a text must store its own copy, as
    // storeText() does.
    ~KeyTable() { keyTableFreeValues_(rows); }
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;
};

// A fixed set of blanks that does not depend on the locale and, unlike isspace(), accepts negative
// char values.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

namespace bparam
{

// Follows symbolic links; a path that cannot be examined counts as no directory.
bool isDirectory(const char *path)
{
    struct stat st {
    };
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Lets a rule look at another key's raw text, whether or not that key has been applied yet. NULL
// means either an unknown key or one without a value.
const char *Ctx::value(const char *key) const
{
    for (const ConfKeyRow *row = keys; row != nullptr && row->key != nullptr; row++)
        if (strcmp(row->key, key) == 0)
            return row->value;
    return nullptr;
}

// Besides reporting, raises stop, which makes applyKeys() end and do_Param() return 0.
void Ctx::noMemory(const char *allocator, size_t size)
{
    bconf::noMemory(kRoutine, allocator, size);
    stop = true;
}

bool Ctx::storeText(char **slotText, const char *text)
{
    // The copy is made before the old text is freed. A failed allocation thus leaves the field as
    // it was, and text may even be the old value itself.
    char *copy = putstr_(text);
    if (copy == nullptr) {
        noMemory("malloc", strlen(text) + 1);
        return false;
    }
    free(*slotText);
    *slotText = copy;
    return true;
}

void positiveIntMessage(const Ctx &ctx, const char *key, const char *value, int upper)
{
    ctx.warn("Value <%s> of %s is not a positive integer between 1 and %d; ignored", value, key,
             upper);
}

// For 1 to 10 the parser gets the exclusive bounds 0 and 11. At INT_MAX and INT_MIN the step
// outward would overflow, so the limit itself is passed. INT_MAX can therefore not be read as a
// value, and *out is untouched on refusal.
bool intIn(const char *value, int lo, int hi, int *out)
{
    // parseIntBounded_ takes exclusive bounds; INT_MAX is its refusal.
    const int v =
        parseIntBounded_(value, hi == INT_MAX ? INT_MAX : hi + 1, lo == INT_MIN ? INT_MIN : lo - 1);
    if (v == INT_MAX || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The parser takes the upper bound before the lower one, the reverse of this function's own order.
// kUnsetFloat is its refusal and leaves *out alone.
bool floatIn(const char *value, float lower, float upper, float *out)
{
    const float v = parseFloatBounded_(value, upper, lower);
    if (v == kUnsetFloat)
        return false;
    *out = v;
    return true;
}

// Three-way answer: 1 for "y", 0 for "n" in either case, -1 for anything else, including "yes".
// Callers must test for -1 before using it as a flag.
int yesNo(const char *value)
{
    if (bconf::equalsNoCase(value, "y"))
        return 1;
    if (bconf::equalsNoCase(value, "n"))
        return 0;
    return -1;
}

// Has no error result: whatever is not "y" or "yes" counts as no.
int yesWord(const char *value)
{
    return bconf::equalsNoCase(value, "y") || bconf::equalsNoCase(value, "yes") ? 1 : 0;
}

// Stores 1 or 0 for a clear answer. Otherwise the table entry decides: tail, if present, is the
// warning text, and keep chooses between leaving the field alone and setting it to bad.
void applySwitch(Ctx &ctx, const SwitchKey &s, const char *value)
{
    const int v = yesNo(value);
    if (v >= 0) {
        ctx.p->*s.field = v;
        return;
    }
    if (s.tail != nullptr)
        ctx.warnAt(s.level, s.tail, value, s.key, s.key);
    if (!s.keep)
        ctx.p->*s.field = s.bad;
}

// Linear search up to the entry with a null key, which each table must have. NULL when the key is
// not in this table.
const SwitchKey *findSwitch(const SwitchKey *table, const char *key)
{
    for (const SwitchKey *s = table; s->key != nullptr; s++)
        if (strcmp(s->key, key) == 0)
            return s;
    return nullptr;
}

// Like applySwitch(), but for integers within lo and hi, both included. A bad value leaves the
// field alone when keep is set and otherwise stores bad.
void applyRange(Ctx &ctx, const RangeKey &r, const char *value)
{
    int v = 0;
    if (intIn(value, r.lo, r.hi, &v)) {
        ctx.p->*r.field = v;
        return;
    }
    if (r.tail != nullptr) {
        // withKey says whether the warning text expects the key after the value. It must agree
        // with the text in tail, or the arguments would land on the wrong placeholders.
        if (r.withKey)
            ctx.warnAt(r.level, r.tail, value, r.key, r.a1, r.a2, r.a3);
        else
            ctx.warnAt(r.level, r.tail, value, r.a1, r.a2, r.a3);
    }
    if (!r.keep)
        ctx.p->*r.field = r.bad;
}

const RangeKey *findRange(const RangeKey *table, const char *key)
{
    for (const RangeKey *r = table; r->key != nullptr; r++)
        if (strcmp(r->key, key) == 0)
            return r;
    return nullptr;
}

} // namespace bparam

extern "C" {

// Kept outside the record, so qzb_readparam() resets it separately on each read.
int qzbCleanPdoneTimeout = 0;

// Overwrites the record without freeing anything, since it also runs on fresh malloc memory. A
// record that already owns texts must go through freeParamInfo() first.
void initParamInfo(parameterInfo *p)
{
    if (p == nullptr)
        return;
    *p = parameterInfo{};
    // INT_MAX marks these as "not set". It cannot clash with a value read through intIn(), which
    // refuses INT_MAX.
    for (int32_t parameterInfo::*f :
         {&parameterInfo::MBD_SLEEP_TIME, &parameterInfo::SBD_SLEEP_TIME,
          &parameterInfo::JOB_ACCEPT_INTERVAL, &parameterInfo::MAX_RETRY,
          &parameterInfo::MAX_SBD_FAIL, &parameterInfo::PREEM_PERIOD, &parameterInfo::CLEAN_PERIOD,
          &parameterInfo::MAX_JOB_NUM, &parameterInfo::PG_SUSP_IT, &parameterInfo::RETRY_INTERVAL,
          &parameterInfo::NQS_QUEUES_FLAGS, &parameterInfo::NQS_REQUESTS_FLAGS,
          &parameterInfo::MAX_PREEXEC_RETRY, &parameterInfo::LOCAL_MAX_PREEXEC_RETRY,
          &parameterInfo::EVENT_WATCH_TIME, &parameterInfo::EEVENT_CHK_INTVL,
          &parameterInfo::RUSAGE_UPDATE_RATE, &parameterInfo::RUSAGE_UPDATE_PERCENT,
          &parameterInfo::COND_CHECK_TIME, &parameterInfo::MAX_SBD_CONNS,
          &parameterInfo::RSCHED_INTERVAL, &parameterInfo::MAX_SCHED_STAY,
          &parameterInfo::FRESH_PERIOD, &parameterInfo::FY_START,
          &parameterInfo::MAX_JOB_ARRAY_SIZE, &parameterInfo::JOB_TERMINATE_INTERVAL,
          &parameterInfo::JOB_RUN_TIMES,
          // No key default exists for these four; "not set" like their neighbours.
          &parameterInfo::DB_HJOB_COUNT_INTVAL, &parameterInfo::DB_QJOB_COUNT_INTVAL,
          &parameterInfo::DB_UJOB_COUNT_INTVAL, &parameterInfo::DB_JOB_RES_USAGE_INTVAL,
          &parameterInfo::DB_JOB_INFO_INTVAL, &parameterInfo::MAX_JOB_NAME_DEP,
          &parameterInfo::SHARED_RESOURCE_UPDATE_FACTOR, &parameterInfo::MAX_JOB_MSG_NUM,
          &parameterInfo::MAX_JOB_ATTA_SIZE, &parameterInfo::PRE_EXEC_DELAY,
          &parameterInfo::MAX_JOBID, &parameterInfo::PREEMPTION_WAIT_TIME,
          &parameterInfo::JOB_SCHEDULING_INTERVAL, &parameterInfo::PEND_REASON_MAX_JOBS,
          &parameterInfo::PEND_REASON_UPDATE_INTERVAL,
          &parameterInfo::PEND_REASON_UPDATEALL_INTERVAL,
          &parameterInfo::BX_PENDING_REASON_UPDATE_INTERVAL,
          &parameterInfo::BX_PENDING_REASON_PKG_SIZE, &parameterInfo::JOB_EXIT_RATE_DURATION,
          &parameterInfo::EADMIN_TRIGGER_DURATION, &parameterInfo::MAX_JOBINFO_QUERY_PERIOD,
          &parameterInfo::SUB_TRY_INTERVAL, &parameterInfo::MAX_PEND_JOBS,
          &parameterInfo::MAX_CONCURRENT_JOB_QUERY, &parameterInfo::JOB_POSTPROC_TIMEOUT,
          &parameterInfo::BVSCHED_UPDATE_SUMMARY_INTERVAL,
          &parameterInfo::BVSCHED_UPDATE_SUMMARY_BY_TASK, &parameterInfo::BVSCHED_REQUEUE_LIMIT,
          &parameterInfo::BVSCHED_RETRY_LIMIT, &parameterInfo::BVSCHED_MAX_TASKS,
          &parameterInfo::BVSCHED_MAX_RUNTIME, &parameterInfo::MAX_JOB_PREEMPT,
          &parameterInfo::MAX_JOB_REQUEUE, &parameterInfo::THRESHOLD_JOBS_DISPATCHED_PER_SESSION,
          &parameterInfo::JOB_PREPROC_TIMEOUT})
        p->*f = INT_MAX;
    // For these fields the "not set" mark is -1, so code that tests for an unset value has to know
    // which group a field belongs to.
    for (int32_t parameterInfo::*f : {&parameterInfo::MAX_USER_PRIORITY,
                                      &parameterInfo::JOB_PRIORITY_OVER_TIME,
                                      &parameterInfo::JOB_PRIORITY_OVER_TIME_INTERVAL,
                                      &parameterInfo::AUTOADJUST_AT_NUM_PEND,
                                      &parameterInfo::BX_RUSAGE_UPDATE_INTERVAL,
                                      &parameterInfo::EVENT_UPDATE_INTERVAL,
                                      &parameterInfo::MAX_ACCT_ARCHIVE_FILE,
                                      &parameterInfo::ACCT_ARCHIVE_AGE,
                                      &parameterInfo::ACCT_ARCHIVE_SIZE,
                                      &parameterInfo::CHUNK_JOB_DURATION,
                                      &parameterInfo::NO_PREEMPT_RUN_TIME,
                                      &parameterInfo::NO_PREEMPT_FINISH_TIME,
                                      &parameterInfo::EXPIRED_TIME,
                                      &parameterInfo::SLA_TIMER,
                                      &parameterInfo::MBD_AVU_TIME2LIVE,
                                      &parameterInfo::MBD_AVU_CONNECT_TIMEOUT,
                                      &parameterInfo::MBD_AVU_READ_TIMEOUT,
                                      &parameterInfo::NO_PREEMPT_RUN_TIME_PERCENT,
                                      &parameterInfo::NO_PREEMPT_FINISH_TIME_PERCENT,
                                      &parameterInfo::NO_PREEMPT_INTERVAL,
                                      &parameterInfo::MAX_TOTAL_TIME_PREEMPT,
                                      &parameterInfo::PREEMPT_DELAY,
                                      &parameterInfo::RUNTIME_LOG_INTERVAL,
                                      &parameterInfo::INCLUDE_DETAIL_REASONS})
        p->*f = -1;
    for (float parameterInfo::*f :
         {&parameterInfo::HIST_HOURS, &parameterInfo::RUN_TIME_FACTOR,
          &parameterInfo::WAIT_TIME_FACTOR, &parameterInfo::RUN_JOB_FACTOR,
          &parameterInfo::CPU_TIME_FACTOR, &parameterInfo::GLOBAL_EXIT_RATE,
          &parameterInfo::FAIRSHARE_ADJUSTMENT_FACTOR})
        p->*f = kUnsetFloat;
    // From here on the fields get starting values of their own, which hold unless a rule
    // overwrites them.
    p->EXCEPT_REPLAY_PERIOD = INT_MAX;
    p->AUTOADJUST_AT_PERCENT = -1.0f;
    p->COMMITTED_RUN_TIME_FACTOR = 0.0f;
    p->apsValueBound = 1000000.0f;
    p->DB_DEFAULT_INTVAL = 5;
    p->DB_LOAD_INTVAL = 60;
    p->MBD_REFRESH_TIME = 5;
    p->MBD_REFRESH_TIME_MIN = 10;
    p->BX_RECLAIM_DELAY = 10;
    p->JOB_PRIORITY_MAPPING_ROUNDING = 1;
    p->SCHED_METRIC_SAMPLE_PERIOD = 60;
    p->USE_SUSP_SLOTS = 1;
    p->MAX_EVENT_STREAM_FILE_NUMBER = 10;
    p->LOG_RUNTIME_EST_EXCEEDED = 1;
    p->ADVRSV_USER_LIMIT = 100;
    p->MAX_JOB_PREEMPT_RESET = 1;
}

// Frees what the record owns but not the record itself, which remains the caller's to free.
void freeParamInfo(parameterInfo *p)
{
    if (p == nullptr)
        return;
    freeParameterInfoTexts(p);
    free(p->DB_SELECT_LOAD);
    p->DB_SELECT_LOAD = nullptr;
    free(p->JOB_PRIORITY_MAPPING);
    p->JOB_PRIORITY_MAPPING = nullptr;
}

// NULL until the first read and after paramInfoReset_(). The pointer becomes invalid at the next
// read.
parameterInfo *lastParamInfo(void)
{
    return slot;
}

// The texts go first, because their pointers are lost once the record is freed. Calling it with no
// record does nothing.
void paramInfoReset_(void)
{
    freeParamInfo(slot);
    free(slot);
    slot = nullptr;
}

// Besides logging, sets qzberrno to the configuration error, so a leftover key is visible to the
// caller although reading goes on.
void warnObsoleteParam(const char *routine, const char *fileName, int lineNo, const char *key)
{
    qz_logMsg(LOG_ERR,
              "%s: File %s in section Parameters ending at line %d: %s is obsolete. This "
              "parameter will be ignored.",
              routine, fileName, lineNo, key);
    qzberrno = kConfError;
}

// Checks the form of a path, not its existence: 0 when acceptable, -1 when not. An empty value is
// acceptable. The value is a single path or a UNIX and a Windows path joined by one "|", such as
// "/spool|C:\tmp".
int checkSpoolDir(char *value)
{
    static const char *const kCheck = "checkSpoolDir";
    if (value == nullptr)
        return -1;
    if (LogClassBits[0] & LC_EXEC)
        qz_logMsg(LOG_DEBUG, "%s: the JOB_SPOOL_DIR is %s, and %d \n", kCheck, value,
                  static_cast<int>(strlen(value)));
    const size_t len = strlen(value);
    if (len >= 4095)
        return -1;
    if (len == 0)
        return 0;
    const char *firstBar = strchr(value, '|');
    // Without a bar both searches give NULL and are equal; with two or more they differ and the
    // value is refused.
    if (firstBar != strrchr(value, '|'))
        return -1;
    // Accepts a leading double backslash or a drive letter with a colon. The second character is
    // read only when the first is not the terminator, so short strings are no problem.
    auto windowsForm = [](const char *s) {
        return (s[0] == '\\' && s[1] == '\\') ||
               (isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':');
    };
    if (firstBar == nullptr) {
        size_t skip = 0;
        while (isSpace(value[skip]))
            skip++;
        // Shifts the text left in the caller's buffer, terminator included; memmove is needed
        // because the ranges overlap. A value of blanks alone becomes empty and is then refused.
        memmove(value, value + skip, len - skip + 1);
        return value[0] == '/' || windowsForm(value) ? 0 : -1;
    }
    const std::string unixPart(value, static_cast<size_t>(firstBar - value));
    const char *nt = firstBar + 1;
    while (isSpace(*nt))
        nt++;
    if (LogClassBits[0] & LC_EXEC) {
        qz_logMsg(LOG_DEBUG, "%s: the UNIX's JOB_SPOOL_DIR is %s \n", kCheck, unixPart.c_str());
        qz_logMsg(LOG_DEBUG, "%s: the NT's JOB_SPOOL_DIR is %s \n", kCheck, nt);
    }
    // Parts shorter than two characters are not checked, here and for the Windows part below, so
    // either side of the bar may be left empty.
    if (unixPart.size() >= 2 && unixPart[0] != '/')
        return -1;
    if (strlen(nt) < 2)
        return 0;
    // Serves debug logging alone; the verdict comes from the test after the loop.
    for (int i = 0; nt[i] != '\0'; i++) {
        if (nt[i] == '\\' && nt[i + 1] == '\\')
            qz_logMsg(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is ## \n", kCheck, i);
        else if (nt[i] == '\\')
            qz_logMsg(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is # \n", kCheck, i);
        else
            qz_logMsg(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is %c\n", kCheck, i, nt[i]);
    }
    return windowsForm(nt) ? 0 : -1;
}

// Returns 1 when the path names an existing directory. It may change value: leading blanks go in
// checkSpoolDir() and one trailing separator goes here.
int checkDirExists(char *value)
{
    if (value == nullptr || checkSpoolDir(value) < 0)
        return 0;
    // Measured after checkSpoolDir(), which may have shortened the text. The minimum of two
    // characters below keeps "/" from becoming empty, while "/tmp/" becomes "/tmp".
    size_t len = strlen(value);
    if (len >= 2 && (value[len - 1] == '/' || value[len - 1] == '\\'))
        value[--len] = '\0';
    std::string path = value;
    // Counts the names in a network path, treating runs of separators as one. "\\srv" has one name
    // and is refused, as a server alone is no directory.
    if (len > 2 && value[0] == '\\' && value[1] == '\\') {
        int names = 0;
        bool inName = false;
        for (const char *s = value + 2; *s != '\0'; s++) {
            const bool sep = *s == '\\' || *s == '/';
            if (!sep && !inName)
                names++;
            inName = !sep;
        }
        if (names <= 1)
            return 0;
        // For "\\srv\share" the separator goes back on for the lookup, in the local copy; value
        // stays without it.
        if (names == 2)
            path += "/";
    }
    return isDirectory(path.c_str()) ? 1 : 0;
}

int checkPriorityMapping(const char *value)
{
    (void)bconf::words(value);
    return 0;
}

// Returns 0 when the check answers -1 or there is no record, otherwise 1.
int readPreexecExitValues(parameterInfo *param, const char *value, const char *fileName, int lineNo)
{
    if (param == nullptr)
        return 0;
    char *out = nullptr;
    const int rc = requeueEValuesCheck(&out, value, fileName, nullptr, lineNo, REQUEUE_MODE_PARAMS);
    // The old text is replaced even when the check fails, so the field then holds whatever the
    // check put in out, or NULL. The record owns the new text.
    free(param->PREEXEC_EXCLUDE_HOST_EXIT_VALUES);
    param->PREEXEC_EXCLUDE_HOST_EXIT_VALUES = out;
    return rc == -1 ? 0 : 1;
}

// Returns 1 when the section was applied and 0 when it was not. It writes straight into the
// current record, so a second Parameters section adds to the first and overrides the keys it
// repeats.
int do_Param(ConfHandle *conf, const char *fileName, int *lineNo)
{
    if (conf == nullptr || lineNo == nullptr || slot == nullptr)
        return 0;
    // Lives until the function ends, so the raw values stay valid for the rules and are freed on
    // each return below.
    KeyTable table;
    const char *file = fileName != nullptr ? fileName : "";
    const char *line = confGetNextLine_(conf, lineNo, 1);
    if (line != nullptr && (LogClassBits[0] & LC_EXEC))
        qz_logMsg(LOG_DEBUG, "%s: the linep is %s, and %d \n", kRoutine, line,
                  static_cast<int>(strlen(line)));
    if (line == nullptr) {
        qz_logMsg(LOG_ERR, "%s: File %s at line %d, premature EOF", kRoutine, file, *lineNo);
        qzberrno = kConfError;
        return 0;
    }
    // A section that ends at once is reported and returns 0, so it does not count as a valid one.
    if (checkSectionEnd_(line, file, lineNo, "parameters")) {
        qz_logMsg(LOG_WARNING, "%s: File %s at line %d: Empty %s section", kRoutine, file, *lineNo,
                  "parameters");
        qzberrno = kConfError;
        return 0;
    }
    if (strchr(line, '=') == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s at line %d: Vertical parameters section is not implemented yet; "
                  "use horizontal format; ignoring section",
                  kRoutine, file, *lineNo);
        qzberrno = kConfError;
        // Moves past the rest of the section, so that the caller's loop continues with the next
        // one.
        doSkipSection_conf(conf, lineNo, file, "parameters");
        return 0;
    }
    // The first line has already been taken from the file, so it is passed along for the reader to
    // start with.
    if (readHvalues_conf(table.rows, line, conf, file, lineNo, 0, "parameters") < 0) {
        // Tested before qzberrno is overwritten, because qzb_readparam() recognises a memory
        // failure by this code and stops reading.
        if (qzberrno == QZBE_NO_MEM)
            return 0;
        qz_logMsg(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignored", kRoutine, file,
                  *lineNo);
        qzberrno = kConfError;
        return 0;
    }
    // The line number is taken after the values are read, which is why rule messages speak of the
    // section "ending at" a line.
    Ctx ctx{slot, file, *lineNo, table.rows};
    try {
        applyKeys(ctx, table.rows);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return 0;
    }
    if (ctx.stop)
        return 0;
    crossKeyChecks(ctx);
    return 1;
}

// Returns the record even if no section was valid; it then holds defaults and qzberrno is the
// configuration error. NULL is returned for a missing handle or when memory runs out.
parameterInfo *qzb_readparam(ConfHandle *conf)
{
    qzberrno = 0;
    if (conf == nullptr || conf->file == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kReader, conf == nullptr ? "conf" : "confhandle");
        qzberrno = kNoResult;
        return nullptr;
    }
    // Comes after the handle checks, so a call with a bad handle leaves the earlier record in
    // place.
    paramInfoReset_();
    slot = static_cast<parameterInfo *>(malloc(sizeof(parameterInfo)));
    if (slot == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kReader, "malloc",
                  static_cast<int>(sizeof(parameterInfo)));
        qzberrno = kNoResult;
        return nullptr;
    }
    initParamInfo(slot);
    qzbCleanPdoneTimeout = 0;
    resetCU_all();
    // Rewinds the handle to its start, so the same handle can be read more than once.
    conf->file->cur = conf->file->root;
    conf->file->lineIdx = 0;
    int lineNo = 0;
    const char *file = conf->file->fileName != nullptr ? conf->file->fileName : "";
    bool valid = false;
    for (;;) {
        char *begin = confGetBeginLine_(conf, &lineNo);
        if (begin == nullptr)
            break;
        const std::vector<std::string> w = bconf::words(begin);
        // A Begin line without a name is skipped as a section called "unknown", and reading
        // continues behind it.
        if (w.empty()) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: Section name expected after Begin; ignoring "
                      "section",
                      kReader, file, lineNo);
            qzberrno = kConfError;
            doSkipSection_conf(conf, &lineNo, file, "unknown");
            continue;
        }
        if (bconf::equalsNoCase(w[0].c_str(), "parameters")) {
            if (do_Param(conf, file, &lineNo)) {
                // One good section is enough; a later bad one does not undo it.
                valid = true;
            } else if (qzberrno == QZBE_NO_MEM) {
                // The memory code is replaced by the "no result" code that goes with NULL. Other
                // failures fall through and the next section is tried.
                qzberrno = kNoResult;
                return nullptr;
            }
            continue;
        }
        qz_logMsg(LOG_ERR, "%s: File %s at line %d: Invalid section name <%s>; ignoring section",
                  kReader, file, lineNo, w[0].c_str());
        qzberrno = kConfError;
        doSkipSection_conf(conf, &lineNo, file, w[0].c_str());
    }
    // Reached at the end of the file. Skipped sections alone do not cause this message if a
    // Parameters section was read.
    if (!valid) {
        qz_logMsg(LOG_ERR, "%s:File %s at line %d: No valid parameters are read", kReader, file,
                  lineNo);
        qzberrno = kConfError;
    }
    return slot;
}

} // extern "C"
