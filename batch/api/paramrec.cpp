// The batch parameter reply: its fields in wire order with the defaults an older peer's reply
// leaves, and the key/value list of the parameters added after version 18.
#include "batch/api/paramrec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "base/wire/framing.h"
#include "base/runtime/util.h"
#include "batch/api/qzbcodec_small.h"
#include "batch/api/qzberr.h"

using qzbrec::decoding;
using qzbrec::encoding;
using qzbrec::freeing;
using qzbrec::freeText;

namespace
{

using P = parameterInfo;

constexpr int32_t kIntMax = 2147483647;
// The first peer version that sends the key/value list; a decoder facing an older one must not try
// to read it.
constexpr int kPost80Version = 19;

// The texts a decode releases first (and the free pass releases).
char *P::*const kWireTexts[] = {
    &P::DEFAULT_QUEUE,          &P::DEFAULT_HOST_SPEC,       &P::DEFAULT_PROJECT,
    &P::DEFAULT_JOBGROUP,       &P::JOB_SPOOL_DIR,           &P::JOB_ATTA_DIR,
    &P::SYSTEM_MAPPING_ACCOUNT, &P::PREEMPTABLE_RESOURCES,   &P::ACCT_ARCHIVE_TIME,
    &P::DEFAULT_APPLICATION,    &P::EVENT_STREAM_FILE,       &P::ENABLE_DEFAULT_AVU_SLA,
    &P::MBD_QUERY_CPUS,         &P::EXIT_RATE_TYPE,          &P::DEFAULT_USER_GROUP,
    &P::ALLOW_EVENT_TYPE,       &P::GROUP_PEND_JOBS_BY,      &P::PENDING_REASONS_EXCLUDE,
    &P::PENDING_TIME_RANKING,   &P::PENDING_REASONS_TMP_DIR,
};

// The newer parameters, in the order an encoder lists them.
enum class Kind { Int, Float, IntFromFloat, Text };
// The expression gives -2147483648, a number no table row can therefore use as a real default.
constexpr int kLeave = -0x7fffffff - 1; // an int default that leaves the field alone

// One row ties a wire key to one field. Exactly one of i, f and t is set, and kind says which: i
// for Int and IntFromFloat, f for Float, t for Text. The switches below follow that pointer
// without checking it.
struct Post80 {
    const char *key;
    Kind kind;
    int32_t P::*i;
    float P::*f;
    char *P::*t;
    int32_t def;         // Int kinds: the default, or kLeave
    const char *defText; // Text: the default (null: none)
    // True makes a reset keep the field's present text. That differs from a null defText, which
    // clears the field.
    bool leaveText;
};

constexpr Post80 I(const char *key, int32_t P::*field, int32_t def)
{
    return {key, Kind::Int, field, nullptr, nullptr, def, nullptr, false};
}
constexpr Post80 T(const char *key, char *P::*field, const char *def = nullptr, bool leave = false)
{
    return {key, Kind::Text, nullptr, nullptr, field, 0, def, leave};
}

// This table drives resetting, collecting, applying and freeing, so a new parameter needs only its
// row here. The keys are the names on the wire and must match the peer's. Receivers look pairs up
// by key, so the order of rows decides only the order of sending.
const Post80 kPost80[] = {
    I("DEFAULT_SLA_VELOCITY", &P::DEFAULT_SLA_VELOCITY, 1),
    I("NEWJOB_REFRESH", &P::NEWJOB_REFRESH, 0),
    I("JOB_RUNLIMIT_RATIO", &P::JOB_RUNLIMIT_RATIO, 0),
    I("JOB_INCLUDE_POSTPROC", &P::JOB_INCLUDE_POSTPROC, 0),
    I("JOB_POSTPROC_TIMEOUT", &P::JOB_POSTPROC_TIMEOUT, kIntMax),
    T("DEFAULT_JOBGROUP", &P::DEFAULT_JOBGROUP),
    I("BVSCHED_UPDATE_SUMMARY_INTERVAL", &P::BVSCHED_UPDATE_SUMMARY_INTERVAL, -1),
    I("BVSCHED_UPDATE_SUMMARY_BY_TASK", &P::BVSCHED_UPDATE_SUMMARY_BY_TASK, -1),
    I("BVSCHED_REQUEUE_LIMIT", &P::BVSCHED_REQUEUE_LIMIT, -1),
    I("BVSCHED_RETRY_LIMIT", &P::BVSCHED_RETRY_LIMIT, -1),
    I("BVSCHED_MAX_TASKS", &P::BVSCHED_MAX_TASKS, -1),
    I("BVSCHED_MAX_RUNTIME", &P::BVSCHED_MAX_RUNTIME, -1),
    T("BVSCHED_ACCT_DIR", &P::BVSCHED_ACCT_DIR),
    I("PREEMPT_JOBTYPE", &P::PREEMPT_JOBTYPE, 0),
    I("MAX_JOB_PREEMPT", &P::MAX_JOB_PREEMPT, kIntMax),
    I("MAX_JOB_REQUEUE", &P::MAX_JOB_REQUEUE, kIntMax),
    I("NO_PREEMPT_RUN_TIME_PERCENT", &P::NO_PREEMPT_RUN_TIME_PERCENT, -1),
    I("NO_PREEMPT_FINISH_TIME_PERCENT", &P::NO_PREEMPT_FINISH_TIME_PERCENT, -1),
    I("JOB_GROUP_CLEAN", &P::JOB_GROUP_CLEAN, 0),
    I("SLOT_RESERVE_JLU_QLIMIT", &P::SLOT_RESERVE_JLU_QLIMIT, 0),
    I("THRESHOLD_JOBS_DISPATCHED_PER_SESSION", &P::THRESHOLD_JOBS_DISPATCHED_PER_SESSION, kIntMax),
    I("USE_SUSP_SLOTS", &P::USE_SUSP_SLOTS, 1),
    I("EXPIRED_TIME", &P::EXPIRED_TIME, -1),
    I("MAX_EVENT_STREAM_FILE_NUMBER", &P::MAX_EVENT_STREAM_FILE_NUMBER, 10),
    I("LOCAL_MAX_PREEXEC_RETRY", &P::LOCAL_MAX_PREEXEC_RETRY, kLeave),
    I("ENABLE_HOST_INTERSECTION", &P::ENABLE_HOST_INTERSECTION, 0),
    I("ENFORCE_ONE_UG_LIMITS", &P::ENFORCE_ONE_UG_LIMITS, 0),
    T("COMPUTE_UNIT_TYPES", &P::COMPUTE_UNIT_TYPES, nullptr, true),
    {"FAIRSHARE_ADJUSTMENT_FACTOR", Kind::Float, nullptr, &P::FAIRSHARE_ADJUSTMENT_FACTOR, nullptr,
     0, nullptr, false},
    I("PRIVILEGED_USER_FORCE_RAVUV", &P::PRIVILEGED_USER_FORCE_RAVUV, kLeave),
    I("BX_SCHEDULING_ENHANCE", &P::BX_SCHEDULING_ENHANCE, 0),
    I("BX_UPDATE_INTERVAL", &P::BX_UPDATE_INTERVAL, 0),
    I("SIM_CPU_FACTOR", &P::SIM_CPU_FACTOR, kLeave),
    {"EXTEND_JOB_EXCEPTION_NOTIFY", Kind::IntFromFloat, &P::EXTEND_JOB_EXCEPTION_NOTIFY, nullptr,
     nullptr, 0, nullptr, false},
    T("PREEXEC_EXCLUDE_HOST_EXIT_VALUES", &P::PREEXEC_EXCLUDE_HOST_EXIT_VALUES),
    I("RUN_TIME_DECAY", &P::RUN_TIME_DECAY, 0),
    I("NO_PREEMPT_INTERVAL", &P::NO_PREEMPT_INTERVAL, -1),
    I("MAX_TOTAL_TIME_PREEMPT", &P::MAX_TOTAL_TIME_PREEMPT, -1),
    I("STRICT_UG_CONTROL", &P::STRICT_UG_CONTROL, 0),
    T("DEFAULT_USER_GROUP", &P::DEFAULT_USER_GROUP),
    I("ENFORCE_UG_TREE", &P::ENFORCE_UG_TREE, 0),
    I("ADVRSV_USER_LIMIT", &P::ADVRSV_USER_LIMIT, 100),
    T("ALLOW_EVENT_TYPE", &P::ALLOW_EVENT_TYPE),
    I("RUNTIME_LOG_INTERVAL", &P::RUNTIME_LOG_INTERVAL, -1),
    T("GROUP_PEND_JOBS_BY", &P::GROUP_PEND_JOBS_BY, "username&queue"),
    T("PENDING_REASONS_EXCLUDE", &P::PENDING_REASONS_EXCLUDE),
    T("PENDING_TIME_RANKING", &P::PENDING_TIME_RANKING),
    I("INCLUDE_DETAIL_REASONS", &P::INCLUDE_DETAIL_REASONS, 1),
    I("PREEMPT_DELAY", &P::PREEMPT_DELAY, kLeave),
    I("JOB_PREPROC_TIMEOUT", &P::JOB_PREPROC_TIMEOUT, kIntMax),
    T("PENDING_REASONS_TMP_DIR", &P::PENDING_REASONS_TMP_DIR),
    I("MAX_JOB_PREEMPT_RESET", &P::MAX_JOB_PREEMPT_RESET, 1),
};

// A text field replaced by a copy of text (null: cleared); the old text is released first.
bool replaceText(char **field, const char *text)
{
    // The copy comes first, so when memory runs out the old text survives, and text may even point
    // into the field being replaced.
    char *copy = nullptr;
    if (text != nullptr && (copy = putstr_(text)) == nullptr)
        return false;
    free(*field);
    *field = copy;
    return true;
}

// The fields of one reply in wire order; a decoder facing an older peer stores the defaults.
class Fields
{
  public:
    Fields(XDR *x, P *p, const QZMHeader *hdr) : x_(x), p_(p), v_(hdrPeerVersion_(hdr)) {}

    // True only when decoding. An encoder always writes every field, while a decoder facing
    // version 7 finds older(8) true, stores defaults and reads nothing for that group.
    bool older(int gate) const { return decoding(x_) && v_ < gate; }
    // These helpers take member pointers so that a chain of && spells out the wire order; the
    // chain stops at the first field that fails. The direction comes from the XDR handle, so one
    // chain both reads and writes.
    bool i(int32_t P::*f) { return xdr_int(x_, &(p_->*f)) != 0; }
    bool fl(float P::*f) { return xdr_float(x_, &(p_->*f)) != 0; }
    // A flag takes four bytes like an int but travels as 0 or 1, so other nonzero values do not
    // survive the trip.
    bool b(int32_t P::*f) { return xdr_bool(x_, &(p_->*f)) != 0; }
    bool s(char *P::*f) { return xdr_var_string(x_, &(p_->*f)) != 0; }
    void set(int32_t P::*f, int32_t v) { p_->*f = v; }
    void set(float P::*f, float v) { p_->*f = v; }
    // Unlike the numeric setters this one allocates and can fail, so its result has to reach the
    // caller.
    bool set(char *P::*f, const char *text) { return replaceText(&(p_->*f), text); }

    // The order of calls is the wire layout. The two fields coded directly here have no version
    // gate and travel between the gated groups for every peer, so moving or skipping a step would
    // shift everything read after it.
    bool all()
    {
        return step1to2() && step3to4() && step5() && i(&P::BX_RUSAGE_UPDATE_INTERVAL) &&
               step7to8() && step9to10() && step11to12() && step13to14() &&
               i(&P::MAX_JOBINFO_QUERY_PERIOD) && step16();
    }

  private:
    bool step1to2()
    {
        return s(&P::DEFAULT_QUEUE) && s(&P::DEFAULT_HOST_SPEC) && i(&P::MBD_SLEEP_TIME) &&
               i(&P::SBD_SLEEP_TIME) && i(&P::JOB_ACCEPT_INTERVAL) && i(&P::MAX_RETRY) &&
               i(&P::MAX_SBD_FAIL) && i(&P::PREEM_PERIOD) && i(&P::CLEAN_PERIOD) &&
               i(&P::MAX_JOB_NUM) && fl(&P::HIST_HOURS) && i(&P::PG_SUSP_IT);
    }

    bool step3to4()
    {
        if (older(3)) {
            if (!set(&P::DEFAULT_PROJECT, ""))
                return false;
        } else if (!s(&P::DEFAULT_PROJECT)) {
            return false;
        }
        // The gates are separate because groups were added at different versions: a version 4 peer
        // sends its DEFAULT_PROJECT, read above, but none of the fields below.
        if (older(5)) {
            set(&P::MAX_JOB_ARRAY_SIZE, 0);
            set(&P::JOB_TERMINATE_INTERVAL, 10);
            set(&P::DISABLE_UACCT_MAP, 0);
            set(&P::ENFORCE_FAIRSHARE_PROJ, 0);
            return true;
        }
        // The array size travels twice; the second value is the one kept.
        return i(&P::MAX_JOB_ARRAY_SIZE) && i(&P::JOB_TERMINATE_INTERVAL) &&
               b(&P::DISABLE_UACCT_MAP) && i(&P::MAX_JOB_ARRAY_SIZE) && i(&P::FY_START) &&
               b(&P::ENFORCE_FAIRSHARE_PROJ);
    }

    bool step5()
    {
        if (older(8)) {
            set(&P::MAX_USER_PRIORITY, -1);
            set(&P::JOB_PRIORITY_OVER_TIME, -1);
            set(&P::JOB_PRIORITY_OVER_TIME_INTERVAL, -1);
            set(&P::MAX_JOB_MSG_NUM, -1);
            set(&P::MAX_JOB_ATTA_SIZE, -1);
            set(&P::MBD_REFRESH_TIME, -1);
            return set(&P::JOB_SPOOL_DIR, "") && set(&P::JOB_ATTA_DIR, nullptr);
        }
        bool ok = s(&P::JOB_SPOOL_DIR) && i(&P::MAX_USER_PRIORITY) &&
                  i(&P::JOB_PRIORITY_OVER_TIME) && i(&P::JOB_PRIORITY_OVER_TIME_INTERVAL) &&
                  s(&P::JOB_ATTA_DIR) && i(&P::MAX_JOB_MSG_NUM) && i(&P::MAX_JOB_ATTA_SIZE) &&
                  i(&P::MBD_REFRESH_TIME);
        // After a failed decode this text is dropped at once; the other texts already read stay in
        // the record until the next decode or free pass releases them.
        if (!ok && decoding(x_))
            freeText(&p_->JOB_ATTA_DIR);
        return ok;
    }

    bool step7to8()
    {
        if (older(8)) {
            if (!set(&P::SYSTEM_MAPPING_ACCOUNT, ""))
                return false;
        } else if (!s(&P::SYSTEM_MAPPING_ACCOUNT)) {
            return false;
        }
        // The integers of the version 9 group that share the default -1. MAX_JOBID and
        // ENABLE_HIST_RUN_TIME have other defaults and are set apart; the order here has no
        // bearing on the wire.
        static int32_t P::*const kMinusOne[] = {
            &P::PREEMPTION_WAIT_TIME,
            &P::MAX_ACCT_ARCHIVE_FILE,
            &P::ACCT_ARCHIVE_AGE,
            &P::ACCT_ARCHIVE_SIZE,
            &P::NQS_QUEUES_FLAGS,
            &P::NQS_REQUESTS_FLAGS,
            &P::MAX_PREEXEC_RETRY,
            &P::ENABLE_AUTOADJUST,
            &P::AUTOADJUST_AT_NUM_PEND,
            &P::JOB_DEP_LAST_SUB,
            &P::SHARED_RESOURCE_UPDATE_FACTOR,
        };
        // A version 8 peer passes the first gate and stops at this one: its mapping account is
        // read, the rest of the group gets defaults.
        if (older(9)) {
            set(&P::MAX_JOBID, 999999);
            for (int32_t P::*f : kMinusOne)
                set(f, -1);
            for (float P::*f : {&P::AUTOADJUST_AT_PERCENT, &P::RUN_TIME_FACTOR, &P::RUN_JOB_FACTOR,
                                &P::CPU_TIME_FACTOR})
                set(f, -1.0f);
            set(&P::COMMITTED_RUN_TIME_FACTOR, 0.0f);
            set(&P::ENABLE_HIST_RUN_TIME, 0);
            return set(&P::PREEMPTABLE_RESOURCES, "");
        }
        // Integers, floats and one text are interleaved here, so each field must keep both its
        // place and its helper.
        return i(&P::MAX_JOBID) && s(&P::PREEMPTABLE_RESOURCES) && i(&P::PREEMPTION_WAIT_TIME) &&
               i(&P::MAX_ACCT_ARCHIVE_FILE) && i(&P::ACCT_ARCHIVE_AGE) &&
               i(&P::ACCT_ARCHIVE_SIZE) && i(&P::NQS_QUEUES_FLAGS) && i(&P::NQS_REQUESTS_FLAGS) &&
               i(&P::MAX_PREEXEC_RETRY) && i(&P::ENABLE_AUTOADJUST) &&
               i(&P::AUTOADJUST_AT_NUM_PEND) && fl(&P::AUTOADJUST_AT_PERCENT) &&
               i(&P::JOB_DEP_LAST_SUB) && fl(&P::RUN_TIME_FACTOR) &&
               i(&P::SHARED_RESOURCE_UPDATE_FACTOR) && fl(&P::RUN_JOB_FACTOR) &&
               fl(&P::CPU_TIME_FACTOR) && fl(&P::COMMITTED_RUN_TIME_FACTOR) &&
               i(&P::ENABLE_HIST_RUN_TIME);
    }

    bool step9to10()
    {
        // In the branch that codes the fields, USER_ADVANCE_RESERVATION appears twice, on both
        // sides of ENABLE_USER_RESUME. An encoder writes the same value in both places, and a
        // decoder keeps the second. Dropping either one would shift the fields behind it.
        if (older(11)) {
            set(&P::BX_RECLAIM_DELAY, 0);
            set(&P::RESOURCE_RESERVE_PER_SLOT, 0);
            set(&P::CHUNK_JOB_DURATION, -1);
            for (int32_t P::*f :
                 {&P::USER_ADVANCE_RESERVATION, &P::ENABLE_USER_RESUME, &P::JOB_SCHEDULING_INTERVAL,
                  &P::PEND_REASON_MAX_JOBS, &P::PEND_REASON_UPDATE_INTERVAL,
                  &P::BX_PENDING_REASON_UPDATE_INTERVAL, &P::BX_PENDING_REASON_PKG_SIZE})
                set(f, 0);
        } else if (!(i(&P::BX_RECLAIM_DELAY) && i(&P::RESOURCE_RESERVE_PER_SLOT) &&
                     i(&P::CHUNK_JOB_DURATION) && i(&P::USER_ADVANCE_RESERVATION) &&
                     i(&P::ENABLE_USER_RESUME) && i(&P::USER_ADVANCE_RESERVATION) &&
                     i(&P::JOB_SCHEDULING_INTERVAL) && i(&P::PEND_REASON_MAX_JOBS) &&
                     i(&P::PEND_REASON_UPDATE_INTERVAL) &&
                     i(&P::BX_PENDING_REASON_UPDATE_INTERVAL) &&
                     i(&P::BX_PENDING_REASON_PKG_SIZE))) {
            return false;
        }
        // A version 11 peer has sent the group above but not the three fields below, so reading
        // them would consume bytes that belong to the next step.
        if (older(12))
            return set(&P::ACCT_ARCHIVE_TIME, "");
        return i(&P::NO_PREEMPT_RUN_TIME) && i(&P::NO_PREEMPT_FINISH_TIME) &&
               s(&P::ACCT_ARCHIVE_TIME);
    }

    bool step11to12()
    {
        if (older(13)) {
            set(&P::ABS_RUNLIMIT, 0);
            set(&P::JOB_EXIT_RATE_DURATION, kIntMax);
            set(&P::EADMIN_TRIGGER_DURATION, kIntMax);
        } else if (!(i(&P::ABS_RUNLIMIT) && i(&P::JOB_EXIT_RATE_DURATION) &&
                     i(&P::EADMIN_TRIGGER_DURATION))) {
            return false;
        }
        // A version 13 peer reaches this point with its three fields above read, and takes the
        // defaults for this second group.
        if (older(14)) {
            set(&P::SUB_TRY_INTERVAL, -kIntMax);
            set(&P::MAX_PEND_JOBS, -kIntMax);
            set(&P::MAX_CONCURRENT_JOB_QUERY, kIntMax);
            for (int32_t P::*f :
                 {&P::MIN_SWITCH_PERIOD, &P::CONDENSE_PENDING_REASONS, &P::PARALLEL_SCHED_BY_SLOT,
                  &P::JOB_POSITION_CONTROL_BY_ADMIN, &P::PREEMPT_FOR, &P::DETECT_IDLE_JOB_AFTER})
                set(f, 0);
            return true;
        }
        return i(&P::SUB_TRY_INTERVAL) && i(&P::MAX_PEND_JOBS) && i(&P::MAX_CONCURRENT_JOB_QUERY) &&
               i(&P::MIN_SWITCH_PERIOD) && i(&P::CONDENSE_PENDING_REASONS) &&
               b(&P::PARALLEL_SCHED_BY_SLOT) && b(&P::JOB_POSITION_CONTROL_BY_ADMIN) &&
               i(&P::PREEMPT_FOR) && i(&P::DETECT_IDLE_JOB_AFTER);
    }

    bool step13to14()
    {
        // ENABLE_HIST_RUN_TIME was already coded as an int in step7to8. From version 15 on it
        // travels again here as a flag, and a decoder keeps this later value.
        if (older(15)) {
            set(&P::MAX_INFO_DIRS, 0);
            set(&P::MAX_SBD_CONNS, -1);
            set(&P::EVENT_UPDATE_INTERVAL, -1);
            set(&P::ENABLE_HIST_RUN_TIME, 0);
            set(&P::MBD_REFRESH_TIME_MIN, -1);
        } else if (!(i(&P::MAX_INFO_DIRS) && i(&P::MAX_SBD_CONNS) && i(&P::EVENT_UPDATE_INTERVAL) &&
                     b(&P::ENABLE_HIST_RUN_TIME) && i(&P::MBD_REFRESH_TIME_MIN))) {
            return false;
        }
        // Peers of versions 15 and 16 send the group above but not this one. The default texts are
        // heap copies, so running out of memory here fails the whole decode.
        if (older(17)) {
            for (int32_t P::*f :
                 {&P::ENABLE_EVENT_STREAM, &P::MAX_EVENT_STREAM_SIZE, &P::QZB_SYNC_HOST_STAT_LIM,
                  &P::SLA_TIMER, &P::MBD_AVU_TIME2LIVE, &P::MBD_AVU_CONNECT_TIMEOUT,
                  &P::MBD_AVU_READ_TIMEOUT, &P::MBD_USE_AVU_MXJ, &P::MBD_AVU_RECLAIM_BY_QUEUE})
                set(f, 0);
            return set(&P::DEFAULT_APPLICATION, "") && set(&P::EVENT_STREAM_FILE, "") &&
                   set(&P::ENABLE_DEFAULT_AVU_SLA, "") && set(&P::MBD_QUERY_CPUS, "");
        }
        return s(&P::DEFAULT_APPLICATION) && s(&P::EVENT_STREAM_FILE) &&
               i(&P::ENABLE_EVENT_STREAM) && i(&P::MAX_EVENT_STREAM_SIZE) &&
               i(&P::QZB_SYNC_HOST_STAT_LIM) && s(&P::ENABLE_DEFAULT_AVU_SLA) && i(&P::SLA_TIMER) &&
               i(&P::MBD_AVU_TIME2LIVE) && i(&P::MBD_AVU_CONNECT_TIMEOUT) &&
               i(&P::MBD_AVU_READ_TIMEOUT) && i(&P::MBD_USE_AVU_MXJ) &&
               i(&P::MBD_AVU_RECLAIM_BY_QUEUE) && s(&P::MBD_QUERY_CPUS);
    }

    bool step16()
    {
        // The default rate is 2 to the power 31, which a float holds exactly; 2147483647 would be
        // rounded up to it anyway.
        if (older(18)) {
            set(&P::GLOBAL_EXIT_RATE, 2147483648.0f);
            set(&P::ENABLE_EXIT_RATE_PER_SLOT, 0);
            set(&P::SCHED_METRIC_ENABLE, 0);
            set(&P::SCHED_METRIC_SAMPLE_PERIOD, 0);
            return set(&P::EXIT_RATE_TYPE, "JOBEXIT");
        }
        return s(&P::EXIT_RATE_TYPE) && fl(&P::GLOBAL_EXIT_RATE) &&
               i(&P::ENABLE_EXIT_RATE_PER_SLOT) && i(&P::SCHED_METRIC_ENABLE) &&
               i(&P::SCHED_METRIC_SAMPLE_PERIOD);
    }

    XDR *x_;
    P *p_;
    int v_;
};

// One received pair onto its field; unknown keys and pairs without a value are ignored.
bool applyPair(P *p, const PKVP &pair)
{
    // Returning true for what cannot be used lets a newer peer add keys without breaking this
    // decoder. The only failure this function reports is a text that could not be copied.
    if (pair.name == nullptr || pair.value == nullptr)
        return true;
    for (const Post80 &k : kPost80) {
        if (strcmp(k.key, pair.name) != 0)
            continue;
        switch (k.kind) {
        case Kind::Int:
            // atoi gives 0 for text that does not start with a number, and that 0 replaces the
            // default.
            p->*k.i = atoi(pair.value);
            return true;
        case Kind::IntFromFloat: {
            // Truncated towards zero; a value no int holds is refused rather than undefined.
            double d = atof(pair.value);
            // "7.9" gives 7, and "3e9" is out of range, so the field keeps its default. The lower
            // bound lies one below the smallest int because -2147483648.5 still truncates to a
            // valid value. NaN fails both comparisons, and the negated test turns it away too.
            if (!(d > -2147483649.0 && d < 2147483648.0))
                return true;
            p->*k.i = static_cast<int32_t>(d);
            return true;
        }
        case Kind::Float:
            p->*k.f = static_cast<float>(atof(pair.value));
            return true;
        case Kind::Text:
            return replaceText(&(p->*k.t), pair.value);
        }
    }
    return true;
}

// Runs the list codec in its free direction on a handle of which only x_op is set, so no stream or
// header is needed. The count is zeroed afterwards so that no later loop walks released entries.
void releaseList(PKVPList *list)
{
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_PKVPList(&x, list, nullptr, nullptr);
    list->count = 0;
}

// The newer parameters: the list when the peer sends one, else the defaults alone.
bool codePost80(XDR *x, P *p, PKVPList *post80, QZMHeader *hdr)
{
    // When encoding, a null list writes nothing and counts as success. A list given is sent as it
    // stands; the values in p are not consulted, so the caller fills it beforehand, as
    // collectPost80Params does.
    if (encoding(x))
        return post80 == nullptr || xdr_PKVPList(x, post80, hdr, nullptr) != 0;
    // Defaults go in before any pair is applied, so keys the peer leaves out end up with them. Run
    // after the loop, this would wipe out the received values.
    resetPost80Params(p);
    if (hdrPeerVersion_(hdr) < kPost80Version)
        return true;
    PKVPList own{};
    // A caller who passes a list gets the received pairs in it as well as in the fields; otherwise
    // a local list serves for the time of the decode.
    PKVPList *list = post80 != nullptr ? post80 : &own;
    if (!xdr_PKVPList(x, list, hdr, nullptr)) {
        // The codec may have filled part of the list before failing, so that part is released
        // here.
        releaseList(list);
        return false;
    }
    bool ok = true;
    for (int32_t k = 0; ok && k < list->count; k++)
        ok = applyPair(p, list->entries[k]);
    // The local list always goes. The caller's goes only on failure, and after a success the
    // caller owns its contents.
    if (list == &own || !ok)
        releaseList(list);
    return ok;
}

} // namespace

extern "C" {

void freeParameterInfoTexts(parameterInfo *param)
{
    if (param == nullptr)
        return;
    for (char *P::*f : kWireTexts)
        freeText(&(param->*f));
    // Some texts, such as DEFAULT_JOBGROUP, stand in both tables, so this second pass depends on
    // freeText having cleared the pointer in the first.
    for (const Post80 &k : kPost80) {
        if (k.kind == Kind::Text)
            freeText(&(param->*k.t));
    }
}

void resetPost80Params(parameterInfo *param)
{
    if (param == nullptr)
        return;
    for (const Post80 &k : kPost80) {
        switch (k.kind) {
        case Kind::Int:
            // Rows marked kLeave, such as PREEMPT_DELAY, keep whatever value the record held
            // before.
            if (k.def != kLeave)
                param->*k.i = k.def;
            break;
        case Kind::IntFromFloat:
            // Float and IntFromFloat rows reset to zero here; their def member plays no part.
            param->*k.i = 0;
            break;
        case Kind::Float:
            param->*k.f = 0.0f;
            break;
        case Kind::Text:
            // A default text is a heap copy, so a later release is always valid; without
            // memory the field is left empty rather than dangling.
            if (!k.leaveText && !replaceText(&(param->*k.t), k.defText))
                freeText(&(param->*k.t));
            break;
        }
    }
}

int collectPost80Params(const parameterInfo *param, PKVPList *list)
{
    if (param == nullptr || list == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return 0;
    }
    // The old contents are released first, so the caller must pass a zeroed list or one filled
    // earlier, never an uninitialised one.
    releaseList(list);
    memset(list, 0, sizeof *list);
    // Taken from the table's size, so every row gets an entry, including texts that are null.
    constexpr int32_t n = static_cast<int32_t>(sizeof kPost80 / sizeof kPost80[0]);
    time_t now = time(nullptr);
    const char *stamp = ctime(&now);
    // ctime returns a shared static buffer, so its text is copied; the newline it ends with stays
    // in the stamp.
    list->timeStamp = putstr_(stamp != nullptr ? stamp : "");
    list->entries = static_cast<PKVP *>(calloc(n, sizeof(PKVP)));
    bool ok = list->timeStamp != nullptr && list->entries != nullptr;
    // The count is set before the entries are filled so that a release after a failure midway
    // covers them all. calloc left the unfilled ones null. If either allocation failed, the count
    // stays 0.
    if (ok)
        list->count = n;
    for (int32_t k = 0; ok && k < n; k++) {
        const Post80 &key = kPost80[k];
        PKVP &e = list->entries[k];
        // Large enough for the longest case: the biggest float printed with %f takes 39 digits, a
        // point, six decimals and perhaps a sign, 47 characters in all.
        char text[64];
        const char *value = text;
        switch (key.kind) {
        case Kind::Int:
        case Kind::IntFromFloat:
            // An IntFromFloat field is held as an int and so is sent as one; the receiver's atof
            // reads it back exactly.
            snprintf(text, sizeof text, "%d", param->*key.i);
            break;
        case Kind::Float:
            snprintf(text, sizeof text, "%f", static_cast<double>(param->*key.f));
            break;
        case Kind::Text:
            value = param->*key.t; // a missing text travels as a pair without a value
            break;
        }
        e.name = putstr_(key.key);
        ok = e.name != nullptr;
        if (ok && value != nullptr) {
            // The mask is 1 only on pairs that carry a value; the others keep the 0 from calloc.
            e.mask = 1;
            e.value = putstr_(value);
            ok = e.value != nullptr;
        }
    }
    if (!ok) {
        // Releases the stamp and all names and values copied so far, so a failed call leaves the
        // caller nothing to free.
        releaseList(list);
        qzberrno = QZBE_NO_MEM;
        return 0;
    }
    return 1;
}

int xdr_parameterInfo(XDR *xdrs, parameterInfo *param, PKVPList *post80, QZMHeader *hdr)
{
    if (param == nullptr)
        return 0;
    // The free direction returns before the peer version is looked up, so it makes no use of hdr.
    if (freeing(xdrs)) {
        freeParameterInfoTexts(param);
        if (post80 != nullptr)
            releaseList(post80);
        return 1;
    }
    // Decoding allocates new texts, so those of an earlier reply are released first. Each text
    // pointer must therefore be null or a heap text even before the first decode. Texts found only
    // in the key/value table are dealt with later, by the reset in codePost80.
    if (decoding(xdrs)) {
        for (char *P::*f : kWireTexts)
            freeText(&(param->*f));
    }
    // The fixed fields come first on the wire and the key/value list after them. Texts present in
    // both, such as DEFAULT_USER_GROUP, thus take their final value from the second stage.
    Fields fields(xdrs, param, hdr);
    if (!fields.all())
        return 0;
    return codePost80(xdrs, param, post80, hdr) ? 1 : 0;
}
}
