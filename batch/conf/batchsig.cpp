// The batch signal table and its conversions.
#include "batch/conf/batchsig.h"

#include <climits>
#include <cstring>

#include "base/runtime/signames.h"

namespace
{

// These three are the local signals that batchSigToLocal falls back to when no action is
// configured.
constexpr int kStop = 16;
constexpr int kCont = 15;
constexpr int kKill = 7;
constexpr int kNone = 0; // default never consulted

// The name is what batchSigFromName matches, and defaultLocal counts only for codes that isMapped
// accepts.
struct BatchSig {
    const char *name;
    int code;
    int defaultLocal;
};

// The row index is the negated code, so row 14 must hold -14. Reordering or dropping a row would
// break batchSigToName and batchSigToLocal. The SIG_NULL rows at 26 and 27 keep the later rows in
// place.
const BatchSig kSignals[BATCH_SIG_COUNT] = {
    {"SIG_NULL", SIG_NULL, kNone},        {"SIG_CHKPNT", -1, kNone},
    {"SIG_CHKPNT_COPY", -2, kNone},       {"SIG_DELETE_JOB", -3, kNone},
    {"SIG_SUSP_USER", -4, kStop},         {"SIG_SUSP_LOAD", -5, kStop},
    {"SIG_SUSP_PREEMPT", -6, kStop},      {"SIG_SUSP_WINDOW", -7, kStop},
    {"SIG_SUSP_OTHER", -8, kStop},        {"SIG_RESUME_USER", -9, kCont},
    {"SIG_RESUME_LOAD", -10, kCont},      {"SIG_RESUME_PREEMPT", -11, kCont},
    {"SIG_RESUME_WINDOW", -12, kCont},    {"SIG_RESUME_OTHER", -13, kCont},
    {"SIG_TERM_USER", -14, kKill},        {"SIG_TERM_LOAD", -15, kKill},
    {"SIG_TERM_PREEMPT", -16, kKill},     {"SIG_TERM_WINDOW", -17, kKill},
    {"SIG_TERM_OTHER", -18, kKill},       {"SIG_TERM_RUNLIMIT", -19, kKill},
    {"SIG_TERM_DEADLINE", -20, kKill},    {"SIG_TERM_PROCESSLIMIT", -21, kKill},
    {"SIG_TERM_FORCE", -22, kKill},       {"SIG_KILL_REQUEUE", -23, kNone},
    {"SIG_TERM_CPULIMIT", -24, kKill},    {"SIG_TERM_MEMLIMIT", -25, kKill},
    {"SIG_NULL", SIG_NULL, SIG_NULL},     {"SIG_NULL", SIG_NULL, kNone},
    {"SIG_TERM_THREADLIMIT", -28, kKill}, {"SIG_TERM_SWAPLIMIT", -29, kKill},
    {"SIG_TERM_CTRL_PID", -30, kKill},
};

// The codes that an action may replace.
bool isMapped(int code)
{
    // Codes -1 to -3, -23 and -27 are left out, so an action configured for them is ignored.
    return (code <= -4 && code >= -22) || (code <= -24 && code >= -26) ||
           (code <= -28 && code >= -30);
}

// Names of batch codes are copied here, so a caller must use or copy one before asking for the
// next.
char nameBuf[40];

} // namespace

extern "C" {

int batchSigFromName(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return INT_MAX;
    // Local names are tried first, so the table is searched just for names the system does not
    // know.
    const int local = sigNameToLocal_(name);
    if (local > 0)
        return local;
    for (const BatchSig &s : kSignals)
        if (strcmp(s.name, name) == 0)
            return s.code;
    return INT_MAX;
}

const char *batchSigToName(int code)
{
    if (code >= 0)
        return sigIndexToName_(code);
    // The bound keeps the index inside the table; SIG_NULL, at -65535, comes out as "UNKNOWN".
    const char *name = code >= -30 ? kSignals[-code].name : "UNKNOWN";
    strncpy(nameBuf, name, sizeof nameBuf - 1);
    nameBuf[sizeof nameBuf - 1] = '\0';
    return nameBuf;
}

// For SIG_TERM_USER, no action gives 7, while an action of SIG_CHKPNT or an unknown name gives -14
// back unchanged.
int batchSigToLocal(int code, const char *action)
{
    if (code >= 0 || !isMapped(code))
        return code;
    if (action == nullptr || action[0] == '\0')
        return kSignals[-code].defaultLocal;
    const int configured = batchSigFromName(action);
    if (configured == INT_MAX || configured == SIG_CHKPNT || configured == SIG_CHKPNT_COPY)
        return code;
    // A configured batch name yields its own negative code, which is not resolved again.
    return configured;
}

int isTerminateSig(int code)
{
    // SIG_KILL_REQUEUE, at -23, falls inside the first range and so counts as terminating.
    return code == SIG_DELETE_JOB || (code <= -14 && code >= -25) || (code <= -28 && code >= -30)
               ? 1
               : 0;
}

int isSuspendSig(int code)
{
    return code <= -4 && code >= -8 ? 1 : 0;
}

// The match is case-sensitive, and an unknown word counts as not set.
int reasonFlagSet(const reasonFlags *flags, const char *word)
{
    if (flags == nullptr || word == nullptr)
        return 0;
    if (strcmp(word, "WINDOW") == 0)
        return flags->window != 0;
    if (strcmp(word, "USER") == 0)
        return flags->user != 0;
    if (strcmp(word, "LOAD") == 0)
        return flags->load != 0;
    if (strcmp(word, "PREEMPT") == 0)
        return flags->preempt != 0;
    return 0;
}

} // extern "C"
