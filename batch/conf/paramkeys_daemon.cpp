// Parameter keys that tune the batch daemons: wake-up intervals, retries, statistics, pending
// reasons, query service and the refresh time.
#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/conf/confutil.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/paramkeys.h"

namespace bparam
{
namespace
{

using P = parameterInfo;

// Each key that daemonRules sends to range needs a row here. With withKey true the key fills the
// second %s of the text, and the numbers at the end of the row fill its %d places, so text and
// numbers must be changed together. MAX_CONCURRENT_JOB_QUERY 101 is logged and stores INT_MAX,
// while MAX_INFO_DIRS 1025 is logged and leaves the field alone. Rows with a null text fall back
// silently: EVENT_UPDATE_INTERVAL 1 stores -1.
const RangeKey kRanges[] = {
    {"SHARED_RESOURCE_UPDATE_FACTOR", &P::SHARED_RESOURCE_UPDATE_FACTOR, 1, kLargest,
     "Value <%s> of %s is not a positive integer between 1 and %d; ignored", false, INT_MAX,
     LOG_ERR, true, kLargest, 0, 0},
    {"MAX_JOBINFO_QUERY_PERIOD", &P::MAX_JOBINFO_QUERY_PERIOD, 1, kLargest,
     "Value <%s> of %s is not a positive integer between 1 and %d; ignored", false, INT_MAX,
     LOG_ERR, true, kLargest, 0, 0},
    {"SUB_TRY_INTERVAL", &P::SUB_TRY_INTERVAL, 1, kLargest,
     "Value <%s> of %s is not a positive integer between 1 and %d; ignored", false, 60, LOG_ERR,
     true, kLargest, 0, 0},
    {"MAX_CONCURRENT_JOB_QUERY", &P::MAX_CONCURRENT_JOB_QUERY, 1, 100,
     "Value <%s> of %s is not a positive integer between %d and %d; ignored", false, INT_MAX,
     LOG_ERR, true, 1, 100, 0},
    {"DETECT_IDLE_JOB_AFTER", &P::DETECT_IDLE_JOB_AFTER, 1, kLargest,
     "Value <%s> of %s is not an integer between 0 and %d; ignored", false, 0, LOG_ERR, true,
     kLargest, 0, 0},
    {"MAX_INFO_DIRS", &P::MAX_INFO_DIRS, 1, 1024,
     "Value <%s> of %s is not a positive integer between 1 and %d; ignored", true, 0, LOG_ERR, true,
     1024, 0, 0},
    {"EVENT_UPDATE_INTERVAL", &P::EVENT_UPDATE_INTERVAL, 2, kLargest, nullptr, false, -1, LOG_ERR,
     true, 0, 0, 0},
    {"PEND_REASON_UPDATE_INTERVAL", &P::PEND_REASON_UPDATE_INTERVAL, 1, kLargest,
     "pending reason publish interval value <%s> is not positive; ignored", true, 0, LOG_ERR, false,
     0, 0, 0},
    {"PEND_REASON_MAX_JOBS", &P::PEND_REASON_MAX_JOBS, 1, kLargest,
     "job number per user per queue value <%s> is not positive; ignored", true, 0, LOG_ERR, false,
     0, 0, 0},
    {"PEND_REASON_UPDATEALL_INTERVAL", &P::PEND_REASON_UPDATEALL_INTERVAL, 1, kLargest, nullptr,
     false, 0, LOG_ERR, true, 0, 0, 0},
    {nullptr, nullptr, 0, 0, nullptr, false, 0, 0, false, 0, 0, 0},
};

// In both rows keep is false and bad is 0, so an unrecognized word has the same effect as "N",
// plus a message.
const SwitchKey kSwitches[] = {
    {"SCHED_METRIC_ENABLE", &P::SCHED_METRIC_ENABLE,
     "unrecognizable value <%s> for the keyword %s; feature disabled", false, 0, LOG_ERR},
    {"NEWJOB_REFRESH", &P::NEWJOB_REFRESH,
     "Value <%s> for keyword %s is not recognized. %s is ignored.", false, 0, LOG_ERR},
    {nullptr, nullptr, nullptr, false, 0, 0},
};

void range(Ctx &ctx, const char *key, char *value)
{
    // The row is used without a null test, so a key routed here but absent from kRanges would
    // crash the reader.
    applyRange(ctx, *findRange(kRanges, key), value);
}

void switchKey(Ctx &ctx, const char *key, char *value)
{
    // As with range, the key must have a row, here in kSwitches.
    applySwitch(ctx, *findSwitch(kSwitches, key), value);
}

void eEventCheck(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, kLargest, &v)) {
        // The field is written only after a successful parse, so a refused value leaves the
        // earlier interval in force.
        positiveIntMessage(ctx, key, value);
        return;
    }
    ctx.p->EEVENT_CHK_INTVL = v;
    qz_logMsg(LOG_DEBUG, "%s: eEventCheckIntvl =%d", kRoutine, v);
}

void dbLoadInterval(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, kLargest, &v)) {
        positiveIntMessage(ctx, key, value);
        return;
    }
    // Values from 1 to 14 are raised to 15 with a warning, so "10" stores 15. Text that is no
    // positive integer has already returned above and leaves the field alone.
    if (v < 15) {
        ctx.warn("Value <%s> of %s is less than 15 minutes; 15 minutes is used", value, key);
        v = 15;
    }
    ctx.p->DB_LOAD_INTVAL = v;
}

// The parsed number is dropped: the key has no field in the record, and a bad value has no effect
// beyond the message and qzberrno.
void checkedOnly(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, kLargest, &v))
        positiveIntMessage(ctx, key, value);
}

void manager(Ctx &, const char *, char *value)
{
    qz_logMsg(LOG_WARNING,
              "%s: Ignore QZB_MANAGER value <%s>; use MANAGERS  defined in cluster file instead",
              kRoutine, value);
    // The message is logged without the Ctx helpers, so the error number they would set has to be
    // set here.
    qzberrno = kConfError;
}

// Maps the words to three states: "n" gives 0, "y" and "all" give 1, "partial" gives 2. Unknown
// words are reported and give 0.
void condense(Ctx &ctx, const char *, char *value)
{
    if (bconf::equalsNoCase(value, "y") || bconf::equalsNoCase(value, "all"))
        ctx.p->CONDENSE_PENDING_REASONS = 1;
    else if (bconf::equalsNoCase(value, "n"))
        ctx.p->CONDENSE_PENDING_REASONS = 0;
    else if (bconf::equalsNoCase(value, "partial"))
        ctx.p->CONDENSE_PENDING_REASONS = 2;
    else {
        ctx.warn("unrecognizable value <%s> for the keyword CONDENSE_PENDING_REASONS; Default "
                 "value is used",
                 value);
        ctx.p->CONDENSE_PENDING_REASONS = 0;
    }
}

// The field is written on every path and never falls below 60: "abc" and "30" both store 60, each
// with its own message, and "90" is stored as it is.
void samplePeriod(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, kLargest, &v)) {
        ctx.warn("invalid value <%s> of <%s> : default value <%d> will be used.", value, key, 60);
        v = 60;
    } else if (v < 60) {
        ctx.sayAt(LOG_ERR,
                  "%s: File %s in section Parameters ending at line %d:  Value <%s> of %s is "
                  "less than %d seconds : default value <%d> will be used.",
                  value, key, 60, 60);
        v = 60;
    }
    ctx.p->SCHED_METRIC_SAMPLE_PERIOD = v;
}

void rawLoad(Ctx &ctx, const char *, char *value)
{
    // Only "y" counts here; "yes" gives 0, unlike in syncHostStat, where yesWord takes both.
    ctx.p->SCHE_RAW_LOAD = bconf::equalsNoCase(value, "y") ? 1 : 0;
}

void syncHostStat(Ctx &ctx, const char *, char *value)
{
    ctx.p->QZB_SYNC_HOST_STAT_LIM = yesWord(value);
}

// One word of MBD_REFRESH_TIME into its field: lo..300, else the fallback with a message.
void refreshWord(Ctx &ctx, const char *word, int parseLo, int lo, int fallback, const char *what,
                 int32_t P::*field)
{
    // Starting from the fallback lets a missing word pass the test below as if it had been given,
    // without a message. This works because both callers pass a fallback inside their own range.
    int v = fallback;
    // The parse allows values up to kLargest, not just 300, so that a number that is too large can
    // be told apart from text that is no number.
    const bool parsed = word == nullptr || intIn(word, parseLo, kLargest, &v);
    if (parsed && v >= lo && v <= 300) {
        ctx.p->*field = v;
        return;
    }
    // Too large a number is cut to 300, and everything else takes the fallback. For the first
    // word, "400" gives 300, while "3" and "abc" give 5.
    const int used = parsed && v > 300 ? 300 : fallback;
    // The inserted text brings its own %s for the word, so the word must come first among the
    // arguments, ahead of the three numbers.
    const std::string fmt = std::string("%s: File%s in section Parameters ending at line %d: ") +
                            what +
                            " is not valid. Specify an integer between %d and %d. Using value %d.";
    ctx.sayAt(LOG_ERR, fmt.c_str(), word != nullptr ? word : "NULL", lo, 300, used);
    ctx.p->*field = used;
}

void refreshTime(Ctx &ctx, const char *, char *value)
{
    // The first word is the refresh time and the second its minimum; further words are ignored.
    // "8" alone stores 8 and 10, and an empty value stores 5 and 10.
    const std::vector<std::string> w = bconf::words(value);
    refreshWord(ctx, w.size() > 0 ? w[0].c_str() : nullptr, 1, 5, 5, "MBD_REFRESH_TIME value %s",
                &P::MBD_REFRESH_TIME);
    // The lower parse bound is 0 here because 0 is a valid minimum, whereas the first word must be
    // at least 5.
    refreshWord(ctx, w.size() > 1 ? w[1].c_str() : nullptr, 0, 0, 10,
                "minimum MBD_REFRESH_TIME value %s", &P::MBD_REFRESH_TIME_MIN);
}

// The field holds milliseconds; seconds that would not fit after the conversion are refused.
void schedulingInterval(Ctx &ctx, const char *, char *value)
{
    // The suffix is removed in place, so a copy is used and the message below can still quote the
    // value as written.
    std::string text = value;
    const bool ms = stripMsSuffix(text.data()) == 1;
    // Brings the string's length back in line with the text, which may now end earlier.
    text.resize(strlen(text.c_str()));
    // For seconds the limit is 2147483646 / 1000 = 2147483. Multiplied by 1000 that is 2147483000,
    // which fits an int; one second more would overflow. So "5" is stored as 5000, and 5 with the
    // millisecond suffix as 5.
    const int upper = ms ? kLargest : kLargest / 1000;
    int v = 0;
    if (!intIn(text.c_str(), 0, upper, &v)) {
        ctx.warn("job scheduling interval value <%s> is not an integer between 0 and %d; ignored",
                 value, upper);
        return;
    }
    ctx.p->JOB_SCHEDULING_INTERVAL = ms ? v : v * 1000;
}

// The value is a list of load index names, optionally led by the number of names to keep, which is
// 4 when not given. "2 r1m ut pg" stores "r1m ut " and warns about the rest.
void selectLoad(Ctx &ctx, const char *key, char *value)
{
    const std::vector<std::string> w = bconf::words(value);
    size_t first = 0;
    int keep = 4;
    // The cast is needed because isdigit is undefined for negative char values.
    if (!w.empty() && isdigit(static_cast<unsigned char>(w[0][0]))) {
        // The leading digits; a count past the int range keeps every name.
        long long n = 0;
        // Capping at each step keeps n small enough that the next multiplication by ten cannot
        // overflow, however many digits follow.
        for (size_t k = 0; k < w[0].size() && isdigit(static_cast<unsigned char>(w[0][k])); k++)
            n = std::min<long long>(n * 10 + (w[0][k] - '0'), INT_MAX);
        keep = static_cast<int>(n);
        // The whole first word is consumed as the count, even when other characters follow its
        // digits.
        first = 1;
    }
    // Each kept name is followed by a blank, also the last one, and a terminator ends the text.
    // "r1m ut" has 6 characters and becomes 7 plus the terminator, exactly the 8 bytes reserved.
    const size_t size = strlen(value) + 2;
    char *out = static_cast<char *>(calloc(size, 1));
    if (out == nullptr) {
        ctx.noMemory("malloc", size);
        return;
    }
    std::string kept;
    // i walks the words and n counts the kept names; they differ by one when a count came first.
    // After the loop, i below w.size() means that names were left over. A count of 0 keeps none
    // and stores an empty text.
    size_t i = first;
    for (int n = 0; i < w.size() && n < keep; i++, n++)
        kept += w[i] + " ";
    // The kept names and blanks never outgrow the value and its two spare bytes.
    memcpy(out, kept.c_str(), kept.size() + 1);
    if (i < w.size())
        ctx.warn("Value <%s> of %s has more than <%d> load indices; the first <%d> <%s> is used",
                 value, key, keep, keep, out);
    // The old text is freed only once the new one is complete, so a failed allocation leaves the
    // record intact. The record then owns out and releases it with free, which is why it comes
    // from calloc.
    free(ctx.p->DB_SELECT_LOAD);
    ctx.p->DB_SELECT_LOAD = out;
}

void queryCpus(Ctx &ctx, const char *key, char *value)
{
    // An overlong value leaves the earlier list in place, whereas a bad number further down clears
    // it.
    if (strlen(value) > 1024) {
        ctx.warnAt(LOG_WARNING,
                   "Value <%s> of %s is too long, the length of string must be fewer than <%d> "
                   "characters. Ignored...",
                   value, key, 1024);
        return;
    }
    // The tokens are taken from a copy, as the uncut value is still needed for the messages and
    // for the record.
    std::string cursor = value;
    char *p = cursor.data();
    while (char *tok = nextTokenDelim_(&p, " \t;,")) {
        int cpu = 0;
        if (!intIn(tok, 0, kLargest, &cpu)) {
            ctx.warnAt(LOG_WARNING,
                       "Value <%s> of %s must be a list of positive integers between 0 and %d. "
                       "Ignored...",
                       value, key, kLargest);
            // One bad entry discards the whole list, including one stored earlier: "1,x,3" leaves
            // the field NULL.
            free(ctx.p->MBD_QUERY_CPUS);
            ctx.p->MBD_QUERY_CPUS = nullptr;
            return;
        }
        // CPU 0 draws a warning for each time it appears but is not refused. The list is still
        // stored, with qzberrno left at 98 by the warning.
        if (cpu == 0)
            ctx.warnAt(LOG_WARNING,
                       "Value <%s> of %s; you should not include CPU #0 in the CPU list", value,
                       key);
    }
    // The text is stored with its original separators, so whoever reads the field has to split it
    // again.
    ctx.storeText(&ctx.p->MBD_QUERY_CPUS, value);
}

// The result goes to a global instead of the record, so it is shared by the whole process and
// outlives the record it was read with.
void cleanPdone(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (!intIn(value, 1, 719, &v)) {
        qz_logMsg(LOG_INFO,
                  "%s defined in qzb.params should be larger than 0 and less than 720, invalid "
                  "setting is ignored.",
                  key);
        // A refused value counts as not set, replacing what an earlier read left in the global.
        // The message goes straight to the log at LOG_INFO and does not touch qzberrno.
        v = 0;
    }
    qzbCleanPdoneTimeout = v;
    qz_logMsg(LOG_DEBUG, "%s: QZB_CLEAN_PDONE_TIMEOUT was set to %d multiple CLEAN_PERIOD",
              ctx.file, v);
}

} // namespace

// Rows with neither rule nor field, such as NQS_UPDATE_INTERVAL, name keys that have no place in
// the record. A row naming range or switchKey must have its partner in kRanges or kSwitches, and a
// new key needs both. The closing row without a key is the only end mark, so new rows go above it.
const KeyRule daemonRules[] = {
    {"MBD_SLEEP_TIME", nullptr, &P::MBD_SLEEP_TIME, false},
    {"CLEAN_PERIOD", nullptr, &P::CLEAN_PERIOD, false},
    {"MAX_RETRY", nullptr, &P::MAX_RETRY, false},
    {"SBD_SLEEP_TIME", nullptr, &P::SBD_SLEEP_TIME, false},
    {"RETRY_INTERVAL", nullptr, &P::RETRY_INTERVAL, false},
    {"MAX_SBD_FAIL", nullptr, &P::MAX_SBD_FAIL, false},
    {"NQS_QUEUES_FLAGS", nullptr, &P::NQS_QUEUES_FLAGS, false},
    {"NQS_REQUESTS_FLAGS", nullptr, &P::NQS_REQUESTS_FLAGS, false},
    {"RUSAGE_UPDATE_RATE", nullptr, &P::RUSAGE_UPDATE_RATE, false},
    {"RUSAGE_UPDATE_PERCENT", nullptr, &P::RUSAGE_UPDATE_PERCENT, false},
    {"COND_CHECK_TIME", nullptr, &P::COND_CHECK_TIME, false},
    {"MAX_SBD_CONNS", nullptr, &P::MAX_SBD_CONNS, false},
    {"EVENT_WATCH_TIME", nullptr, &P::EVENT_WATCH_TIME, false},
    {"MAX_SCHED_STAY", nullptr, &P::MAX_SCHED_STAY, false},
    {"FRESH_PERIOD", nullptr, &P::FRESH_PERIOD, false},
    {"RSCHED_INTERVAL", nullptr, &P::RSCHED_INTERVAL, false},
    {"JOB_TERMINATE_INTERVAL", nullptr, &P::JOB_TERMINATE_INTERVAL, false},
    {"DB_JOB_INFO_INTVAL", nullptr, &P::DB_JOB_INFO_INTVAL, false},
    {"DB_DEFAULT_INTVAL", nullptr, &P::DB_DEFAULT_INTVAL, false},
    {"DB_HJOB_COUNT_INTVAL", nullptr, &P::DB_HJOB_COUNT_INTVAL, false},
    {"DB_QJOB_COUNT_INTVAL", nullptr, &P::DB_QJOB_COUNT_INTVAL, false},
    {"DB_UJOB_COUNT_INTVAL", nullptr, &P::DB_UJOB_COUNT_INTVAL, false},
    {"DB_JOB_RES_USAGE_INTVAL", nullptr, &P::DB_JOB_RES_USAGE_INTVAL, false},
    {"NQS_UPDATE_INTERVAL", nullptr, nullptr, false},
    {"EGROUP_UPDATE_INTERVAL", nullptr, nullptr, false},
    {"MOCK_PARAM_A", nullptr, nullptr, false},
    {"MOCK_PARAM_B", nullptr, nullptr, false},
    {"MOCK_PARAM_C", nullptr, nullptr, false},
    {"EEVENT_CHK_INTVL", eEventCheck, nullptr, false},
    {"DB_LOAD_INTVAL", dbLoadInterval, nullptr, false},
    {"QZB_ENABLE_PJS", checkedOnly, nullptr, false},
    {"QZB_MANAGER", manager, nullptr, false},
    {"SHARED_RESOURCE_UPDATE_FACTOR", range, nullptr, false},
    {"MAX_JOBINFO_QUERY_PERIOD", range, nullptr, false},
    {"SUB_TRY_INTERVAL", range, nullptr, false},
    {"MAX_CONCURRENT_JOB_QUERY", range, nullptr, false},
    {"DETECT_IDLE_JOB_AFTER", range, nullptr, false},
    {"MAX_INFO_DIRS", range, nullptr, false},
    {"EVENT_UPDATE_INTERVAL", range, nullptr, false},
    {"PEND_REASON_UPDATE_INTERVAL", range, nullptr, false},
    {"PEND_REASON_MAX_JOBS", range, nullptr, false},
    {"PEND_REASON_UPDATEALL_INTERVAL", range, nullptr, false},
    {"CONDENSE_PENDING_REASONS", condense, nullptr, false},
    {"SCHED_METRIC_ENABLE", switchKey, nullptr, false},
    {"SCHED_METRIC_SAMPLE_PERIOD", samplePeriod, nullptr, false},
    {"NEWJOB_REFRESH", switchKey, nullptr, false},
    {"SCHE_RAW_LOAD", rawLoad, nullptr, false},
    {"QZB_SYNC_HOST_STAT_LIM", syncHostStat, nullptr, false},
    {"MBD_REFRESH_TIME", refreshTime, nullptr, false},
    {"JOB_SCHEDULING_INTERVAL", schedulingInterval, nullptr, false},
    {"DB_SELECT_LOAD", selectLoad, nullptr, false},
    {"MBD_QUERY_CPUS", queryCpus, nullptr, false},
    {"QZB_CLEAN_PDONE_TIMEOUT", cleanPdone, nullptr, false},
    {nullptr, nullptr, nullptr, false},
};

} // namespace bparam
