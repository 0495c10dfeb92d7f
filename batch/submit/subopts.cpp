// The option parser of the submit, modify and restart commands: one pass over the option words,
// a check and an effect for every option, the reset forms of a modification, and the final
// consistency checks.
#include "batch/submit/subopts.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/net/sockets.h"
#include "base/runtime/errors.h"
#include "base/runtime/signames.h"
#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/except.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/qzbutil.h"
#include "batch/submit/datetime.h"
#include "batch/submit/extfront.h"
#include "batch/submit/jobcontrols.h"
#include "batch/submit/ressect.h"
#include "batch/submit/suberr.h"

// Turns the words of a command line into a submitParams record. parseSubmitOptions builds one
// Parse object, hands it the option words in order and then runs its finish step; the first
// nonzero result ends the run, and what earlier options did stays in the record. Texts go into
// memory the record keeps, so they outlive the parse, while the sections of repeated -R options
// wait in the object until finish merges them. The caller sets the modify or restart bit
// beforehand, because option meanings depend on it. The pack file name below is process-wide and
// outlasts a parse.
char *jobPackFile = nullptr;

namespace
{

constexpr int kXfSpecMax = 8704;
constexpr int kBadTime = 36;     // a time limit that does not read
// hosts() tolerates this one error of the host list splitter and goes on with the names it got.
constexpr int kUnknownHost = 46; // the host list holds an unknown host
constexpr int kXfPartMax = 4096;
constexpr const char *kNotInPack = "Option -%s is not supported in -pack job submission file";
constexpr const char *kSetDefault = "You cannot modify and set default at the same time";
constexpr const char *kSetDefaultLimit = "You cannot modify and set default at the same  time";
constexpr const char *kTooLong = "%s: File name too long";

// Every message of a parse goes to the caller's buffer when one is given, else to stderr.
void say(char **errBuf, const char *fmt, ...)
{
    // The buffer counts as given only if both the pointer and what it points to are set. It must
    // then hold SUBOPT_MSG_SIZE bytes; a longer message is cut there.
    va_list ap;
    va_start(ap, fmt);
    if (errBuf != nullptr && *errBuf != nullptr)
        vsnprintf(*errBuf, SUBOPT_MSG_SIZE, fmt, ap);
    else
        vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// The batch error text, as "%s: %s" into the buffer or after the prefix on stderr.
void sayBatchError(char **errBuf, const char *prefix)
{
    // The text comes from qzb_sysmsg(), so qzberrno has to be set before this call. Without a
    // prefix the buffer gets the bare message.
    if (errBuf != nullptr && *errBuf != nullptr) {
        if (prefix != nullptr)
            snprintf(*errBuf, SUBOPT_MSG_SIZE, "%s: %s", prefix, qzb_sysmsg());
        else
            snprintf(*errBuf, SUBOPT_MSG_SIZE, "%s", qzb_sysmsg());
    } else {
        qzb_perrorNoNewline(prefix);
    }
}

// A whole decimal number of 0 or more that fits in 64 bits.
bool wholeNumber(const char *text, long long *out)
{
    if (text == nullptr || text[0] == '\0' || !isIntString_(text))
        return false;
    // strtoll reports overflow through errno alone, and errno keeps old values, so it is cleared
    // first. A number beyond 64 bits then fails here instead of coming back as the largest value.
    // On a refusal *out is left untouched.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0)
        return false;
    *out = v;
    return true;
}

bool is(const char *name, const char *what)
{
    return strcmp(name, what) == 0;
}

bool begins(const char *name, const char *what)
{
    // Compares just the length of the second text, so "rnc" also matches "rncn". Callers must
    // therefore test the longer option names before the shorter ones that share their letters.
    return strncmp(name, what, strlen(what)) == 0;
}

bool oneOf(const char *name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return true;
    return false;
}

// Options whose presence in a modification marks the running or the pending group.
unsigned groupBit(const char *name)
{
    // Names are compared whole, and one that is in neither list, such as "H" or "R", adds no bit.
    // option() ORs the result into options2 for each known option, whether or not the record is a
    // modification.
    if (oneOf(name, {"c",  "cn",  "e",   "eo",  "en",  "ext",  "extsched", "M",  "Mn", "o",
                     "oo", "on",  "r",   "rn",  "rnc", "rncn", "v",        "vn", "W",  "Wn",
                     "We", "We+", "Wep", "Wen", "wa",  "wan",  "wt",       "wtn"}))
        return QZB_SUB2_MOD_RUNNING;
    if (oneOf(name,
              {"B",    "Bn", "C",   "Cn",  "D",    "Dn",  "E",    "En", "Ep",  "Epn", "F",    "Fn",
               "G",    "Gn", "J",   "Jn",  "Jd",   "Jdn", "L",    "Ln", "Lp",  "Lpn", "N",    "Nn",
               "P",    "Pn", "Q",   "Qn",  "S",    "Sn",  "T",    "Tn", "U",   "Un",  "X",    "Xn",
               "Z",    "Zs", "Zsn", "app", "appn", "aps", "apsn", "ar", "arn", "b",   "bn",   "cwd",
               "cwdn", "f",  "fn",  "i",   "in",   "is",  "isn",  "k",  "kn",  "m",   "mn",   "mig",
               "mign", "n",  "nn",  "p",   "pn",   "q",   "qn",   "s",  "sn",  "sla", "slan", "sp",
               "spn",  "t",  "tn",  "u",   "un",   "ul",  "uln",  "w",  "wn",  "x",   "xn"}))
        return QZB_SUB2_MOD_PENDING;
    return 0;
}

// Reset forms of a modification: the word and bits they reset, or the field they clear.
enum class ResetKind { Bit, Limit, Begin, Term, Procs };
// A row turns an option name into data that Parse::reset() carries out. For Bit the word picks
// options, options2 or options3 and the bits are what is reset there; for Limit the same member is
// an index into rLimits; Begin, Term and Procs use neither.
struct ResetForm {
    const char *name;
    ResetKind kind;
    int word; // 1, 2 or 3; the limit index for ResetKind::Limit
    unsigned bits;
};

// Looked up by exact name, and only while the record is a modification. "kn" resets two bits at
// once, the checkpoint period and the directory. "rn" here resets the rerunnable bit, whereas
// outside a modification the same name sets QZB_SUB3_NO_RERUN in option().
const ResetForm kResets[] = {
    {"Bn", ResetKind::Bit, 1, QZB_SUB_NOTIFY_BEGIN},
    {"Cn", ResetKind::Limit, QZB_RLIM_CORE, 0},
    {"Dn", ResetKind::Limit, QZB_RLIM_DATA, 0},
    {"En", ResetKind::Bit, 1, QZB_SUB_PRE_EXEC},
    {"Epn", ResetKind::Bit, 3, QZB_SUB3_POST_EXEC},
    {"Fn", ResetKind::Limit, QZB_RLIM_FSIZE, 0},
    {"Gn", ResetKind::Bit, 1, QZB_SUB_USER_GROUP},
    {"Hn", ResetKind::Bit, 2, QZB_SUB_HOLD},
    {"Jn", ResetKind::Bit, 1, QZB_SUB_JOB_NAME},
    {"Jdn", ResetKind::Bit, 3, QZB_SUB_JOB_DESCRIPTION},
    {"Ln", ResetKind::Bit, 1, QZB_SUB_LOGIN_SHELL},
    {"Lpn", ResetKind::Bit, 2, QZB_SUB2_LICENSE_PROJECT},
    {"Mn", ResetKind::Limit, QZB_RLIM_RSS, 0},
    {"Nn", ResetKind::Bit, 1, QZB_SUB_NOTIFY_END},
    {"Pn", ResetKind::Bit, 1, QZB_SUB_PROJECT_NAME},
    {"Qn", ResetKind::Bit, 3, QZB_SUB3_JOB_REQUEUE},
    {"Rn", ResetKind::Bit, 1, QZB_SUB_RES_REQ},
    {"Sn", ResetKind::Limit, QZB_RLIM_STACK, 0},
    {"Tn", ResetKind::Limit, QZB_RLIM_THREAD, 0},
    {"Un", ResetKind::Bit, 2, QZB_SUB2_USE_RSV},
    {"Wn", ResetKind::Limit, QZB_RLIM_RUN, 0},
    {"Wen", ResetKind::Bit, 3, QZB_SUB3_RUNTIME_ESTIMATION},
    {"Xn", ResetKind::Bit, 1, QZB_SUB_EXCEPTION},
    {"Zsn", ResetKind::Bit, 2, QZB_SUB2_SPOOL_COMMAND},
    {"appn", ResetKind::Bit, 3, QZB_SUB3_APP},
    {"apsn", ResetKind::Bit, 3, QZB_SUB3_ABSOLUTE_PRIORITY},
    {"arn", ResetKind::Bit, 3, QZB_SUB3_AUTO_RESIZABLE},
    {"bn", ResetKind::Begin, 0, 0},
    {"cn", ResetKind::Limit, QZB_RLIM_CPU, 0},
    {"cwdn", ResetKind::Bit, 3, QZB_SUB3_CWD},
    {"en", ResetKind::Bit, 1, QZB_SUB_ERR_FILE},
    {"fn", ResetKind::Bit, 1, QZB_SUB_OTHER_FILES},
    {"gn", ResetKind::Bit, 2, QZB_SUB2_JOB_GROUP},
    {"in", ResetKind::Bit, 1, QZB_SUB_IN_FILE},
    {"isn", ResetKind::Bit, 2, QZB_SUB2_SPOOL_IN_FILE},
    {"kn", ResetKind::Bit, 1, QZB_SUB_CHKPNT_PERIOD | QZB_SUB_CHKPNT_DIR},
    {"mign", ResetKind::Bit, 3, QZB_SUB3_MIG},
    {"mn", ResetKind::Bit, 1, QZB_SUB_HOSTS},
    {"nn", ResetKind::Procs, 0, 0},
    {"on", ResetKind::Bit, 1, QZB_SUB_OUT_FILE},
    {"pn", ResetKind::Limit, QZB_RLIM_PROCESS, 0},
    {"qn", ResetKind::Bit, 1, QZB_SUB_QUEUE},
    {"rn", ResetKind::Bit, 1, QZB_SUB_RERUNNABLE},
    {"rncn", ResetKind::Bit, 3, QZB_SUB3_RESIZE_NOTIFY_CMD},
    {"sn", ResetKind::Bit, 1, QZB_SUB_WINDOW_SIG},
    {"slan", ResetKind::Bit, 2, QZB_SUB2_SLA},
    {"spn", ResetKind::Bit, 2, QZB_SUB2_JOB_PRIORITY},
    {"tn", ResetKind::Term, 0, 0},
    {"uln", ResetKind::Bit, 3, QZB_SUB3_USER_SHELL_LIMITS},
    {"un", ResetKind::Bit, 1, QZB_SUB_MAIL_USER},
    {"vn", ResetKind::Limit, QZB_RLIM_SWAP, 0},
    {"wan", ResetKind::Bit, 2, QZB_SUB_JOB_WARNING_ACTION},
    {"wn", ResetKind::Bit, 1, QZB_SUB_DEPEND_COND},
    {"wtn", ResetKind::Bit, 2, QZB_SUB_JOB_ACTION_WARNING_TIME},
    {"xn", ResetKind::Bit, 1, QZB_SUB_EXCLUSIVE},
};

const ResetForm *findReset(const char *name)
{
    for (const ResetForm &r : kResets)
        if (strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

// Any nonzero result stops parseSubmitOptions, which passes it on as it is. Helpers may therefore
// return other codes than kRefused, as -V and the section functions do.
enum Outcome { kTaken = 0, kRefused = -1 };

// One parse: the record, its masks and the working state of the options met so far.
class Parse
{
  public:
    // The masks name the bits of options, options2 and options3 that this caller lets options set.
    // Where an option tests its mask and the bit is missing, the option is accepted without
    // effect, not refused.
    Parse(submitParams *p, unsigned m1, unsigned m2, unsigned m3, char **errBuf)
        : p_(p), m1_(m1), m2_(m2), m3_(m3), errBuf_(errBuf)
    {
        initSectionAcc_(&acc_);
    }
    ~Parse() { freeSectionAcc_(&acc_); }
    // The accumulator is freed by the destructor, so a copied Parse would free the same sections a
    // second time.
    Parse(const Parse &) = delete;
    Parse &operator=(const Parse &) = delete;

    int option(const char *name, char *arg);
    int finish();

  private:
    // Answers misuse that has no message of its own: the exception gets the options gathered so
    // far and the caller's buffer. If raising it returns, the option is refused like any other.
    int badArgs()
    {
        ctx_.options = p_->options;
        ctx_.errBuf = errBuf_;
        raiseExcept_("QZB_BAD_BSUBARGS", &ctx_);
        return kRefused;
    }
    // Writes the message and yields kRefused, so a check can end with "return refuse(...)". No
    // line end is added. Where a label is passed in as the format, it must take exactly the
    // arguments given with it, usually one %s for the option text.
    int refuse(const char *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        if (errBuf_ != nullptr && *errBuf_ != nullptr)
            vsnprintf(*errBuf_, SUBOPT_MSG_SIZE, fmt, ap);
        else
            vfprintf(stderr, fmt, ap);
        va_end(ap);
        return kRefused;
    }
    // A copy the record keeps, or NULL (qzberrno 55) with the allocation message.
    char *keep(const char *text)
    {
        // A null text is stored as an empty one, so a null result means that memory ran out and
        // nothing else.
        char *c = subParamsStrdup_(p_, text != nullptr ? text : "");
        if (c == nullptr)
            refuse("Memory allocation failed");
        return c;
    }
    bool inPack() const { return inJobPack != 0; }
    // Read from the record each time. No option of this parser sets QZB_SUB_MODIFY, so it must be
    // in options before the first word is parsed; the reset forms, -Zs, -r and the run time
    // estimates all depend on it.
    bool modify() const { return (p_->options & QZB_SUB_MODIFY) != 0; }

    int reset(const ResetForm &r);
    int limit(int index, const char *label, bool zeroOk, const char *bigLabel);
    int timeLimit(const char *name, char *arg);
    int percentage(char *text);
    int beginOrTerm(int64_t *field, char *arg);
    int outErr(const char *name, char *arg);
    int inFile(const char *name, char *arg);
    int extsched(char *arg);
    int checkpoint(char *arg);
    int hosts(char *arg);
    int processors(char *arg);
    int resReq(char *arg);
    int interactive(const char *name);
    int sortIn(const char *text);
    int stringOpt(char **field, unsigned *word, unsigned bit, unsigned mask, const char *arg,
                  size_t max, const char *tooLong);

    // Borrowed from the caller. Strings stored in it are allocated through the record's own keep
    // functions, so they stay valid after this object is gone.
    submitParams *p_;
    unsigned m1_, m2_, m3_;
    char **errBuf_;
    // Together with waits_ this makes the -I forms and -K exclude each other and themselves: a
    // second one of either kind is bad usage.
    int interactives_ = 0;
    int waits_ = 0;
    bool jsdl_ = false;
    // Counted while parsing and judged in finish(), so -XF is refused only after the other options
    // have been checked.
    int x11_ = 0;
    int estimates_ = 0;
    // Set when this parse takes -o or -e. The test for one file serving both needs both marks, so
    // a path that was already in the record before the parse does not trigger it.
    bool outSeen_ = false, errSeen_ = false;
    // haveReq_ says that resReq came from this parse, so a requirement already in the record is
    // replaced, not merged. multiple_ tells finish() that there are sections to merge.
    bool haveReq_ = false, multiple_ = false;
    // Once nonzero these stay so: a compound or multi-phase requirement seen in one -R still
    // counts when a later -R is checked.
    int compound_ = 0, multiPhase_ = 0;
    // Holds the sections of all -R texts but the latest, which stays in resReq until another -R or
    // finish() sorts it in.
    sectionAcc acc_;
    // The argument as typed, for messages. The working copies are cut at '/', ':' and '.', so they
    // can no longer show what the user wrote.
    std::string argCopy_;
    badArgsContext ctx_{};
};

// The common path of text options. The mask is tested first, then the length, then the text is
// copied, and only after that are the field and its bit set, so the bit never appears without its
// text. A repeated option replaces the earlier value. max is the longest length accepted, without
// the terminator: with 511, a text of 512 characters is refused. A max of 0 means no limit, and
// tooLong may then be null.
int Parse::stringOpt(char **field, unsigned *word, unsigned bit, unsigned mask, const char *arg,
                     size_t max, const char *tooLong)
{
    if ((mask & bit) == 0)
        return kTaken;
    if (max != 0 && strlen(arg) > max)
        return refuse(tooLong, arg);
    char *c = keep(arg);
    if (c == nullptr)
        return kRefused;
    *field = c;
    *word |= bit;
    return kTaken;
}

int Parse::reset(const ResetForm &r)
{
    // Slot 0 is unused so that the word numbers 1 to 3 of the table index these arrays directly.
    unsigned *words[] = {nullptr, &p_->options, &p_->options2, &p_->options3};
    unsigned *resets[] = {nullptr, &p_->resetOptions, &p_->resetOptions2, &p_->resetOptions3};
    switch (r.kind) {
    case ResetKind::Bit:
        // The bit being set already means that an option of this command, or the record it started
        // from, gives a value; giving and resetting the same thing is refused.
        if ((*words[r.word] & r.bits) != 0) {
            fprintf(stderr, "%s", kSetDefault);
            return kRefused;
        }
        *resets[r.word] |= r.bits;
        return kTaken;
    case ResetKind::Limit:
        // In rLimits, -1 means not given and -2 means to be reset. A repeated reset passes, but a
        // limit that already has a value is refused.
        if (p_->rLimits[r.word] != -1 && p_->rLimits[r.word] != -2) {
            fprintf(stderr, "%s", kSetDefaultLimit);
            return kRefused;
        }
        p_->rLimits[r.word] = -2;
        return kTaken;
    case ResetKind::Begin:
    case ResetKind::Term: {
        // Times use 0 for not given, unlike the limits with their -1; -2 again stands for a reset.
        int64_t &t = r.kind == ResetKind::Begin ? p_->beginTime : p_->termTime;
        if (t != 0 && t != -2)
            return refuse("%s", kSetDefault);
        t = -2;
        return kTaken;
    }
    case ResetKind::Procs:
        if (p_->numProcessors != 0)
            return refuse("%s", kSetDefault);
        p_->numProcessors = p_->maxNumProcessors = QZB_PROCS_RESET;
        return kTaken;
    }
    return kRefused;
}

// Reads a plain integer limit. The first value stands: once the slot is no longer -1, a later
// option is accepted unread, and that includes a slot which a reset form set to -2. Zero passes
// only with zeroOk, which -C uses. The labels are message formats with one %s.
int Parse::limit(int index, const char *label, bool zeroOk, const char *bigLabel)
{
    // The argument is taken from the option reader's global, so this must run while that option is
    // still the current word.
    const char *arg = optWordArg_ != nullptr ? optWordArg_ : "";
    if (p_->rLimits[index] != -1)
        return kTaken;
    long long v = 0;
    // The leading '-' is tested apart from the number reader, which would let "-0" through as
    // zero. The upper bound must hold before the casts to int below.
    if (!isIntString_(arg) || (arg[0] == '-' ? true : !wholeNumber(arg, &v)) || v > INT_MAX ||
        (v == 0 && !zeroOk))
        return refuse(label, arg);
    // With a factor of 1 this tests the value after rounding to float. Floats just under
    // 2147483648 lie 128 apart, so 2147483583 passes, while 2147483584 rounds up to 2147483648 and
    // is refused as too big.
    if (bigLabel != nullptr && !mulFitsInt(static_cast<int>(v), 1))
        return refuse(bigLabel, arg);
    p_->rLimits[index] = static_cast<int>(v);
    return kTaken;
}

// Reads a percentage with up to two decimals, cutting the caller's working text at the dot. Whole
// part and hundredths are read as separate integers, so no rounding gets into the stored value.
int Parse::percentage(char *text)
{
    char *dot = strchr(text, '.');
    if (dot != nullptr)
        *dot = '\0';
    // A '%' in the failing part gets its own message, since writing "50%" is an easy slip. Both
    // messages quote argCopy_, because the text itself has been cut by now.
    auto bad = [&](const char *part) {
        if (strchr(part, '%') != nullptr)
            return refuse("%s: Do not include the '%%' symbol when running rodi -Wep",
                          argCopy_.c_str());
        return refuse("%s: Bad percentage specification", argCopy_.c_str());
    };
    long long whole = 0, hundredths = 0;
    if (!wholeNumber(text, &whole))
        return bad(text);
    if (dot != nullptr) {
        const char *frac = dot + 1;
        if (strlen(frac) > 2)
            return refuse("%s: More than 2 digits after the decimal point", argCopy_.c_str());
        // A dot with nothing after it, as in "12.", fails here because an empty text is not a
        // number.
        if (!wholeNumber(frac, &hundredths))
            return bad(frac);
        // A single digit means tenths: in "12.5" the 5 becomes 50 hundredths, while "12.05" keeps
        // its 5.
        if (strlen(frac) == 1 && frac[0] != '0')
            hundredths *= 10;
    }
    // The range test has to come before the packing below. It limits the whole part to 100, so the
    // shifted value is at most 1677721600 and fits an int.
    const double pct = static_cast<double>(whole) + static_cast<double>(hundredths) / 100.0;
    if (!(pct > 0.0 && pct <= 100.0))
        return refuse("%s: Completion percentage must be a value greater than 0 and less than or "
                      "equal to 100",
                      argCopy_.c_str());
    // The whole percent goes above bit 24 and the hundredths below it: 12.5 is stored as 12 *
    // 16777216 + 50 = 201326642. The QZB_SUB3_RUNTIME_ESTIMATION_PERC bit tells this form from an
    // estimate in seconds, which uses the same field.
    p_->runtimeEstimation = static_cast<int>((whole << 24) | hundredths);
    return kTaken;
}

// Serves -c, -W and the run time estimates; any name other than "c" and "W" counts as an estimate.
// The text is [hours:]minutes with an optional "/host", and the result is stored in seconds. For
// -c and -W the first value stands, and a later one is not even checked.
int Parse::timeLimit(const char *name, char *arg)
{
    const bool cpu = is(name, "c");
    const bool run = is(name, "W");
    const bool estimate = !cpu && !run;
    const bool accumulated = begins(name, "We+");
    const bool perc = begins(name, "Wep");
    if (cpu && p_->rLimits[QZB_RLIM_CPU] != -1)
        return kTaken;
    if (run && p_->rLimits[QZB_RLIM_RUN] != -1)
        return kTaken;
    if (estimate) {
        p_->options3 |= QZB_SUB3_RUNTIME_ESTIMATION;
        // A modification takes one form of estimate. Outside a modification a repeated estimate is
        // allowed, and the later value replaces the earlier one.
        if (modify() && estimates_ > 0)
            return refuse("You must use only one of -We, -We+, or -Wep to modify estimated run "
                          "time");
        estimates_++;
        if (accumulated)
            p_->options3 |= QZB_SUB3_RUNTIME_ESTIMATION_ACC;
        if (perc)
            p_->options3 |= QZB_SUB3_RUNTIME_ESTIMATION_PERC;
    }
    argCopy_ = arg;
    std::string work = arg;
    char *text = work.data();
    char *slash = strchr(text, '/');
    const char *host = nullptr;
    // For -c a trailing slash without a host is simply dropped, so "10/" reads as 10. For the
    // others the slash stays in the text, and the number check below then refuses it.
    if (cpu && slash != nullptr) {
        *slash = '\0';
        if (slash[1] != '\0')
            host = slash + 1;
    } else if (!cpu && slash != nullptr && slash[1] != '\0') {
        if (accumulated || perc)
            return refuse("%s: Host specification is not allowed for -We+ or -Wep. "
                          "Execution host specification will be used",
                          argCopy_.c_str());
        *slash = '\0';
        host = slash + 1;
    }
    if (host != nullptr) {
        // The record has one host specification, shared by the CPU limit, the run limit and the
        // estimate. Naming the same host again passes; a different one is refused.
        p_->options |= QZB_SUB_HOST_SPEC;
        if (p_->hostSpec != nullptr && strcmp(p_->hostSpec, host) != 0)
            return refuse("More than one host_spec is specified: <%s> and <%s>", p_->hostSpec,
                          host);
        if ((p_->hostSpec = keep(host)) == nullptr)
            return kRefused;
    }
    if (perc)
        return percentage(text);
    const char *label = cpu ? "CPULIMIT" : run ? "RUNLIMIT" : "RUNTIME";
    char *colon = strchr(text, ':');
    if (colon != nullptr)
        *colon = '\0';
    long long value = 0, minutes = 0;
    // With a colon both parts must be whole numbers, so ":30" and "2:" are refused. The minutes
    // are not held below 60: "1:90" gives 150 minutes.
    if (!wholeNumber(text, &value) || (colon != nullptr && !wholeNumber(colon + 1, &minutes)))
        return refuse("%s: Bad %s specification", argCopy_.c_str(), label);
    // "2:30" becomes 2 * 60 + 30 = 150 minutes. An hour count too large to multiply is replaced by
    // a huge value, which keeps the multiplication in range and still fails the size test below.
    if (colon != nullptr)
        value = value > LLONG_MAX / 120 ? LLONG_MAX / 2 : value * 60 + minutes;
    if (value < 0)
        return refuse("%s: %s value should be a positive integer", argCopy_.c_str(), label);
    // The value must fit an int both in minutes and after multiplying by 60. The largest that
    // passes is 35791394 minutes, which is 2147483640 seconds. The INT_MAX test comes first
    // because of the cast.
    if (value > INT_MAX || !mulFitsInt(static_cast<int>(value), 60))
        return refuse("%s: %s value is too big", estimate ? argCopy_.c_str() : text, label);
    const int seconds = static_cast<int>(value * 60);
    if (cpu)
        p_->rLimits[QZB_RLIM_CPU] = seconds;
    else if (run)
        p_->rLimits[QZB_RLIM_RUN] = seconds;
    else
        p_->runtimeEstimation = seconds;
    return kTaken;
}

int Parse::beginOrTerm(int64_t *field, char *arg)
{
    // A time already given stands, and so does the -2 that a reset form left; the new text is then
    // not parsed.
    if (*field != 0)
        return kTaken;
    argCopy_ = arg;
    std::string work = arg;
    int rc = parseTimeSpec_(work.data(), field);
    // The time parser answers -2 for a moment that is too late, and the message shows the last one
    // possible, 2147483647, the largest signed 32-bit time. Other negative results mean that the
    // text does not read as a time.
    if (rc == -2) {
        const time_t last = 2147483647;
        return refuse("%s: Time specified must be earlier than %s", argCopy_.c_str(),
                      formatTime_(0, 2, &last));
    }
    if (rc < 0) {
        qzberrno = kBadTime;
        sayBatchError(errBuf_, argCopy_.c_str());
        return kRefused;
    }
    return kTaken;
}

// Takes -o, -oo, -e and -eo, telling output from error by the first letter. Each kind keeps its
// last path.
int Parse::outErr(const char *name, char *arg)
{
    const bool out = name[0] == 'o';
    const unsigned bit = out ? QZB_SUB_OUT_FILE : QZB_SUB_ERR_FILE;
    if ((m1_ & bit) == 0)
        return kTaken;
    if (strlen(arg) > 4095)
        return refuse(kTooLong, arg);
    char *c = keep(arg);
    if (c == nullptr)
        return kRefused;
    const unsigned replace = out ? QZB_SUB2_OUT_FILE_REPLACE : QZB_SUB2_ERR_FILE_REPLACE;
    (out ? p_->outFile : p_->errFile) = c;
    p_->options |= bit;
    // The replace bit is cleared first and set again just for "oo" or "eo", so the last form given
    // decides: -oo a followed by -o b leaves it off.
    p_->options2 &= ~replace;
    if (strEqualNoCase_(name, out ? "oo" : "eo"))
        p_->options2 |= replace;
    (out ? outSeen_ : errSeen_) = true;
    // When both options name the same file, the error file is dropped, its bit cleared and its
    // name emptied, so the record asks for the output file alone. This runs after either option,
    // so their order does not matter. The texts are compared as written: "out" and "./out" count
    // as different files.
    if (outSeen_ && errSeen_ && p_->outFile != nullptr && p_->errFile != nullptr &&
        strcmp(p_->outFile, p_->errFile) == 0) {
        p_->options &= ~static_cast<unsigned>(QZB_SUB_ERR_FILE);
        if ((p_->errFile = keep("")) == nullptr)
            return kRefused;
    }
    return kTaken;
}

int Parse::inFile(const char *name, char *arg)
{
    // -i and -is share the field inFile, and the bit tells which was meant, so only one may be
    // used. The reset words are tested as well: in a modification, -i after -isn is refused just
    // like -i after -is.
    const bool spooled = begins(name, "is");
    if (spooled ? ((p_->options | p_->resetOptions) & QZB_SUB_IN_FILE) != 0
                : ((p_->options2 | p_->resetOptions2) & QZB_SUB2_SPOOL_IN_FILE) != 0)
        return refuse("%s options are exclusive", "is|i");
    if (spooled)
        return stringOpt(&p_->inFile, &p_->options2, QZB_SUB2_SPOOL_IN_FILE, m2_, arg, 4095,
                         kTooLong);
    return stringOpt(&p_->inFile, &p_->options, QZB_SUB_IN_FILE, m1_, arg, 4095, kTooLong);
}

int Parse::extsched(char *arg)
{
    // The first text that is not empty stands.
    if (p_->extschedParam != nullptr && p_->extschedParam[0] != '\0')
        return kTaken;
    char *c = keep(arg);
    if (c == nullptr)
        return kRefused;
    // A zero from the syntax check means an error. The copy is checked before the record points to
    // it, so a refused text never becomes extschedParam.
    if (extSyntaxChk(c) == 0) {
        const char *why = extSyntaxErrMsg();
        refuse("%s\n%s", why != nullptr ? why : "", "Extsched option syntax error");
        return kRefused;
    }
    p_->extschedParam = c;
    p_->options2 |= QZB_SUB_EXTSCHED_PARAM;
    return kTaken;
}

// Splits "dir [init=n] [n] [method=name]" at blanks. The first word is the directory, the rest may
// come in any order, each at most once. In "ckpt init=5 30" the directory is "ckpt", the first
// period 300 seconds and the regular one 1800.
int Parse::checkpoint(char *arg)
{
    if ((m1_ & QZB_SUB_CHKPNT_DIR) == 0)
        return kTaken;
    std::string work = arg;
    size_t start = work.find_first_not_of(' ');
    // The search for the end of the directory starts at its first letter, so leading blanks do not
    // end it early. With no blank after it, cut stays npos and there are no further words to read.
    size_t cut = start == std::string::npos ? std::string::npos : work.find(' ', start);
    if (cut != std::string::npos) {
        bool period = false, method = false, init = false;
        std::string rest = work.substr(cut);
        char *cursor = rest.data();
        for (char *w; (w = nextTokenDelim_(&cursor, " ")) != nullptr;) {
            long long v = 0;
            if (isdigit(static_cast<unsigned char>(w[0]))) {
                // Periods are given in minutes and kept in seconds, so anything above INT_MAX /
                // 60, which is 35791394, is refused before it is multiplied. Zero is refused too.
                if (period || !wholeNumber(w, &v) || v > INT_MAX / 60 || v * 60 <= 0)
                    return refuse("%s: Bad checkpoint period value", w);
                period = true;
                p_->chkpntPeriod = v * 60;
                p_->options |= QZB_SUB_CHKPNT_PERIOD;
            } else if (begins(w, "method=")) {
                const char *m = w + 7;
                if (method || m[0] == '\0')
                    return refuse("%s: Syntax error. Correct syntax is method=name of your "
                                  "checkpoint method",
                                  method ? w : m);
                method = true;
                // The method goes into this process's environment and not into the record, and it
                // does so at once, before the words after it have been checked.
                setEnvVar_("QZB_ECHKPNT_METHOD", m);
            } else if (begins(w, "init=")) {
                const char *i = w + 5;
                if (init)
                    return refuse("%s: Incorrect initial checkpoint period value. Specify a "
                                  "positive integer",
                                  i);
                if (i[0] == '\0')
                    return refuse("%s: Syntax error. Specify a positive integer for initial "
                                  "checkpoint period: init=<minutes>",
                                  w);
                if (!wholeNumber(i, &v) || v > INT_MAX / 60 || v * 60 <= 0)
                    return refuse("%s: Incorrect initial checkpoint period value. Specify a "
                                  "positive integer",
                                  i);
                init = true;
                p_->initChkpntPeriod = static_cast<int>(v * 60);
                p_->options3 |= QZB_SUB3_INIT_CHKPNT_PERIOD;
            } else {
                return refuse("%s: Syntax error. Correct syntax is dozo -k \"chkpnt_dir "
                              "[init=<initial_checkpoint_period>] [<checkpoint_period>] "
                              "[method=<checkpoint_method>]\"",
                              w);
            }
        }
        work.erase(cut);
    }
    if ((p_->chkpntDir = keep(work.c_str())) == nullptr)
        return kRefused;
    p_->options |= QZB_SUB_CHKPNT_DIR;
    return kTaken;
}

// The list is copied into one block the record keeps: a later parse cannot replace it.
int Parse::hosts(char *arg)
{
    if ((m1_ & QZB_SUB_HOSTS) == 0)
        return kTaken;
    p_->options |= QZB_SUB_HOSTS;
    char **list = nullptr;
    int count = 0, unknown = -1;
    // An unknown host does not end the parse: the list is still copied, including that name. Any
    // other failure is reported through the text of the lower library.
    if (splitHostList_(arg, &list, &count, &unknown, 0) != 0 && qzerrno != kUnknownHost) {
        qzberrno = QZBE_QZMLIB;
        return refuse("%s", qz_sysmsg());
    }
    if (count <= 0 || list == nullptr)
        return badArgs();
    // One block holds count + 1 pointers followed by the names. For "a" and "bc" that is three
    // pointers plus 2 + 3 bytes. The extra pointer stays null, because calloc clears the block.
    size_t bytes = sizeof(char *) * static_cast<size_t>(count + 1);
    for (int i = 0; i < count; i++)
        bytes += strlen(list[i]) + 1;
    char **copy = static_cast<char **>(subParamsKeep_(p_, calloc(1, bytes)));
    if (copy == nullptr)
        return refuse("Memory allocation failed");
    // The names start right behind the pointer table, so the count + 1 here must match the size
    // worked out above.
    char *text = reinterpret_cast<char *>(copy + count + 1);
    for (int i = 0; i < count; i++) {
        copy[i] = text;
        size_t n = strlen(list[i]) + 1;
        memcpy(text, list[i], n);
        text += n;
    }
    p_->askedHosts = copy;
    p_->numAskedHosts = count;
    return kTaken;
}

int Parse::processors(char *arg)
{
    if (p_->numProcessors != 0)
        return kTaken;
    std::string work = arg;
    char *cursor = work.data();
    int low = 0, high = 0;
    // The pair parser marks a missing half with this value. At least one half must be present.
    constexpr int kAbsent = 2147483647;
    if (parseIntPair_(&cursor, &low, &high) != 0 || (low == kAbsent && high == kAbsent))
        return refuse("Bad argument for option -n");
    if ((low != kAbsent && low < 1) || (high != kAbsent && high < 1))
        return refuse("The number of processors must be a positive integer");
    if (low != kAbsent && high != kAbsent && high < low)
        return refuse("Bad argument for option -n");
    // A missing minimum becomes 1, and a missing maximum becomes the minimum. With only a maximum
    // of 4 the job asks for 1 to 4 processors; with only a minimum of 4, for exactly 4.
    p_->numProcessors = low != kAbsent ? low : 1;
    p_->maxNumProcessors = high != kAbsent ? high : p_->numProcessors;
    return kTaken;
}

// Adds the sections of one requirement to the accumulator. The code of the splitter goes back
// unchanged, and the message is written only if qzberrno names an error.
int Parse::sortIn(const char *text)
{
    int rc = sortBySections(text, acc_.texts, acc_.single, acc_.counts);
    if (rc != 0 && qzberrno > 0)
        sayBatchError(errBuf_, nullptr);
    return rc;
}

// Keeps the latest requirement in resReq and sorts the previous one into the accumulator when
// another arrives. With -R A -R B -R C, B sorts in A, C sorts in B, and finish() sorts in C and
// merges all three.
int Parse::resReq(char *arg)
{
    if (!compound_)
        compound_ = hasCompoundResReq(arg);
    if (!multiPhase_)
        multiPhase_ = hasMultiPhaseRusage(arg);
    if ((m1_ & QZB_SUB_RES_REQ) == 0)
        return kTaken;
    if (haveReq_) {
        multiple_ = true;
        if (!checkMultiResReq(1, compound_, multiPhase_, errBuf_))
            return kRefused;
        // This must run before resReq is overwritten below, or the earlier requirement would be
        // lost.
        if (int rc = sortIn(p_->resReq); rc != 0)
            return rc;
    }
    std::string work = arg;
    char *logic = replaceMathOPwithLogicOP(work.data());
    // The rewritten text is handed to the record, which owns it from here on; finish() can
    // therefore still read it.
    if (logic == nullptr || subParamsKeep_(p_, logic) == nullptr)
        return refuse("Memory allocation failed");
    p_->resReq = logic;
    haveReq_ = true;
    // The comma test runs only if the configuration sets this parameter to "y" in either case. It
    // looks at the select section alone, so commas in the other sections pass.
    const char *reject = batchConfParams[BP_QZB_DOZO_REJECT_COMMA].value;
    if (reject != nullptr && strEqualNoCase_(reject, "y")) {
        char *sections[RES_SECT_COUNT] = {};
        int counts[RES_SECT_COUNT] = {};
        if (int rc = splitSections(logic, sections, counts); rc != 0) {
            qzberrno = QZBE_BAD_RESREQ;
            sayBatchError(errBuf_, nullptr);
            return rc;
        }
        if (sections[RES_SECT_SELECT] != nullptr &&
            strchr(sections[RES_SECT_SELECT], ',') != nullptr)
            return refuse("Syntax error in resource requirements. Commas are not supported in the "
                          "select statement");
    }
    p_->options |= QZB_SUB_RES_REQ;
    return kTaken;
}

int Parse::interactive(const char *name)
{
    if (inPack())
        return refuse(kNotInPack, name);
    if (is(name, "K")) {
        if (interactives_ > 0 || waits_ > 0)
            return badArgs();
        p_->options2 |= QZB_SUB2_WAIT_JOB;
        waits_++;
        return kTaken;
    }
    if (!oneOf(name, {"I", "Ip", "Is", "IS", "ISp", "ISs", "IX"}) || interactives_ > 0 ||
        waits_ > 0)
        return badArgs();
    if (is(name, "IX")) {
        // The check is made at submission, so a job that could not open its window is refused
        // before it is sent.
        if (getenv("DISPLAY") == nullptr)
            return refuse("You cannot submit an interactive X-window job without setting the "
                          "DISPLAY environment variable. \nDefine DISPLAY in your environment "
                          "before submitting interactive X-window job");
        p_->options |= QZB_SUB_INTERACTIVE;
        p_->options3 |= QZB_SUB3_INTERACTIVE_SSH | QZB_SUB3_XJOB_SSH;
    } else {
        const bool ssh = name[1] == 'S';
        // Skips "I" or "IS" to leave the terminal form. "ISs" leaves "s", which asks for a
        // pseudo-terminal and its shell mode over ssh; "Ip" leaves "p", a pseudo-terminal without
        // them; "IS" leaves nothing, so ssh alone.
        const char *form = name + (ssh ? 2 : 1);
        p_->options |= QZB_SUB_INTERACTIVE;
        if (is(form, "p") || is(form, "s"))
            p_->options |= QZB_SUB_PTY;
        if (is(form, "s"))
            p_->options |= QZB_SUB_PTY_SHELL;
        if (ssh)
            p_->options3 |= QZB_SUB3_INTERACTIVE_SSH;
    }
    interactives_++;
    return kTaken;
}

// Applies one option: the first letter is checked, the group bit added, the reset table tried in a
// modification, and then the letter picks the case. Several cases first test for longer names such
// as "app", "cwd" or "mig" before they fall back to the plain letter.
int Parse::option(const char *name, char *arg)
{
    const char c = name[0];
    const bool known =
        (c >= 'B' && c <= 'X') || c == 'Z' || (c >= 'a' && c <= 'x' && c != 'd' && c != 'l');
    if (!known)
        return badArgs();
    p_->options2 |= groupBit(name);
    // Reset names must be caught before the switch. Its cases look at the first letter or a
    // prefix, and would take "Bn" as "B" and set what the user wants cleared.
    if (modify())
        if (const ResetForm *r = findReset(name))
            return reset(*r);
    // An option without an argument gets an empty text, so the cases need no null test. w may then
    // point to a literal: a helper that cuts its text has to copy it first, as timeLimit() and
    // checkpoint() do.
    const char *a = arg != nullptr ? arg : "";
    char *w = const_cast<char *>(a);
    switch (c) {
    case 'B':
        p_->options |= QZB_SUB_NOTIFY_BEGIN;
        return kTaken;
    case 'C':
        return limit(QZB_RLIM_CORE, "%s: CORELIMIT value should be a positive integer", true,
                     nullptr);
    case 'D':
        return limit(QZB_RLIM_DATA, "%s: DATALIMIT value should be a positive integer", false,
                     nullptr);
    case 'E':
        if (begins(name, "Ep"))
            return stringOpt(&p_->postExecCmd, &p_->options3, QZB_SUB3_POST_EXEC, m3_, a, 0,
                             nullptr);
        return stringOpt(&p_->preExecCmd, &p_->options, QZB_SUB_PRE_EXEC, m1_, a, 0, nullptr);
    case 'F':
        return limit(QZB_RLIM_FSIZE, "%s: FILELIMIT value should be a positive integer", false,
                     nullptr);
    case 'G':
        return stringOpt(&p_->userGroup, &p_->options, QZB_SUB_USER_GROUP, m1_, a, 511,
                         "%s:  user group name too long");
    case 'H':
        p_->options2 |= QZB_SUB_HOLD;
        return kTaken;
    case 'I':
    case 'K':
        return interactive(name);
    case 'J':
        if (is(name, "J")) {
            p_->options2 |= QZB_SUB2_MOD_PENDING;
            return stringOpt(&p_->jobName, &p_->options, QZB_SUB_JOB_NAME, m1_, a, 0, nullptr);
        }
        // A mask of all ones means that the caller's masks do not govern this option.
        if (is(name, "Jd"))
            return stringOpt(&p_->jobDescription, &p_->options3, QZB_SUB_JOB_DESCRIPTION, ~0u, a, 0,
                             nullptr);
        // Other names starting with J are accepted without effect.
        return kTaken;
    case 'L':
        if (is(name, "L"))
            return stringOpt(&p_->loginShell, &p_->options, QZB_SUB_LOGIN_SHELL, ~0u, a, 0,
                             nullptr);
        if (is(name, "Lp"))
            return stringOpt(&p_->licenseProject, &p_->options2, QZB_SUB2_LICENSE_PROJECT, ~0u, a,
                             0, nullptr);
        return kTaken;
    case 'M':
        return limit(QZB_RLIM_RSS, "%s: MEMLIMT value should be a positive integer", false,
                     nullptr);
    case 'N':
        p_->options |= QZB_SUB_NOTIFY_END;
        return kTaken;
    case 'O':
        // QZB_SUB_MODIFY_ONCE is added only if the options word already holds something, which is
        // the case in a modification because QZB_SUB_MODIFY is in that word.
        if (p_->options != 0)
            p_->options |= QZB_SUB_MODIFY_ONCE;
        return kTaken;
    case 'P':
        // Checked before the mask, so a name with quotes is refused even when the caller does not
        // take project names.
        if (hasAnyChar_("'\"", a))
            return refuse("%s: Project names cannot contain single quotes ('), or double quotes "
                          "(\")",
                          a);
        return stringOpt(&p_->projectName, &p_->options, QZB_SUB_PROJECT_NAME, m1_, a, 59,
                         "%s:  project name too long");
    case 'Q':
        p_->options3 |= QZB_SUB3_JOB_REQUEUE;
        return stringOpt(&p_->requeueExitValues, &p_->options3, QZB_SUB3_JOB_REQUEUE, ~0u, a, 511,
                         "%s: Requeue exit values are too long");
    case 'R':
        return resReq(w);
    case 'S':
        return limit(QZB_RLIM_STACK, "%s: STACKLIMIT value should be a positive integer", false,
                     nullptr);
    case 'T':
        return limit(QZB_RLIM_THREAD, "%s: THREADLIMIT value should be a positive integer\n", false,
                     "%s: THREADLIMIT value is too big\n");
    case 'U':
        return stringOpt(&p_->reservationId, &p_->options2, QZB_SUB2_USE_RSV, m2_, a, 0, nullptr);
    case 'V':
        if (inPack())
            return refuse(kNotInPack, name);
        fputs("QZM 8.3\n", stderr);
        // Nonzero, so the parse ends here without finish(), and the caller can tell this from a
        // refusal.
        return SUBOPT_VERSION_SHOWN;
    case 'W':
        return timeLimit(name, w);
    case 'X':
        if (begins(name, "XF")) {
            if (inPack())
                return refuse(kNotInPack, name);
            x11_++;
            return kTaken;
        }
        if ((m1_ & QZB_SUB_EXCEPTION) == 0)
            return kTaken;
        if (addExcept(p_, a, errBuf_) != 0)
            return kRefused;
        p_->options |= QZB_SUB_EXCEPTION;
        return kTaken;
    case 'Z':
        if (begins(name, "Zs")) {
            // -Zs and -Z exclude each other in either order. In a modification -Zs sets
            // QZB_SUB2_NEW_COMMAND itself, so a second -Zs is refused here as well.
            if ((p_->options2 & QZB_SUB2_NEW_COMMAND) != 0)
                return refuse("%s options are exclusive", "Zsn|Zs|Z");
            if ((m2_ & QZB_SUB2_SPOOL_COMMAND) == 0)
                return kTaken;
            // In a modification the argument is the new command line and is stored. In a new
            // submission the option is just a mark that the command is to be spooled.
            if (modify()) {
                if (strlen(a) > 4095)
                    return refuse(kTooLong, a);
                if ((p_->newCommand = keep(a)) == nullptr)
                    return kRefused;
                p_->options2 |= QZB_SUB2_NEW_COMMAND;
            }
            p_->options2 |= QZB_SUB2_SPOOL_COMMAND;
            return kTaken;
        }
        // Looking at the reset word too makes -Z after -Zsn an error.
        if (((p_->options2 | p_->resetOptions2) & QZB_SUB2_SPOOL_COMMAND) != 0)
            return refuse("%s options are exclusive", "Zsn|Zs|Z");
        return stringOpt(&p_->newCommand, &p_->options2, QZB_SUB2_NEW_COMMAND, ~0u, a, 4095,
                         kTooLong);
    case 'a':
        if (begins(name, "app"))
            return stringOpt(&p_->app, &p_->options3, QZB_SUB3_APP, m3_, a, 60,
                             "%s: Application profile name too long");
        if (begins(name, "aps"))
            return stringOpt(&p_->absolutePriority, &p_->options3, QZB_SUB3_ABSOLUTE_PRIORITY, m3_,
                             a, 0, nullptr);
        if (begins(name, "ar")) {
            if ((m3_ & QZB_SUB3_AUTO_RESIZABLE) != 0)
                p_->options3 |= QZB_SUB3_AUTO_RESIZABLE;
            return kTaken;
        }
        // Inside a pack file the text belongs to one job, so it goes into that record's extension
        // list. On a command line it goes to a process-wide setting.
        if (inPack()) {
            if (valuePairList_set(&p_->extensionList, QZB_EXT_SUB_ADDITIONAL, a) != 0)
                return refuse("Memory allocation failed");
            return kTaken;
        }
        // -a on the command line and -pack exclude each other. This covers -a coming second, and
        // the test in the -pack branch covers the other order.
        if (jobPackFile != nullptr)
            return badArgs();
        setSubAdditional_(a);
        return kTaken;
    case 'b':
        return beginOrTerm(&p_->beginTime, w);
    case 'c':
        if (begins(name, "cwd"))
            return stringOpt(&p_->cwd, &p_->options3, QZB_SUB3_CWD, m3_, a, 4094,
                             "%s: current working directory name too long");
        return timeLimit(name, w);
    case 'e':
        if (begins(name, "ext"))
            return extsched(w);
        return outErr(name, w);
    case 'f':
        // In a restart -f is a plain flag that forces it, and the argument is ignored. In other
        // commands it describes a file transfer.
        if ((p_->options & QZB_SUB_RESTART) != 0) {
            p_->options |= QZB_SUB_RESTART_FORCE;
            return kTaken;
        }
        if ((m1_ & QZB_SUB_OTHER_FILES) == 0)
            return kTaken;
        if (parseXF(p_, a, errBuf_) != 0)
            return kRefused;
        p_->options |= QZB_SUB_OTHER_FILES;
        return kTaken;
    case 'g':
        if (stringOpt(&p_->jobGroup, &p_->options2, QZB_SUB2_JOB_GROUP, m2_, a, 511,
                      "%s:  job group name too long") != kTaken)
            return kRefused;
        // stringOpt() also answers kTaken when the mask shuts the option out, so the mask is
        // tested again: the mark for the default group may go only if a group was really stored.
        if ((m2_ & QZB_SUB2_JOB_GROUP) != 0)
            p_->options3 &= ~static_cast<unsigned>(QZB_SUB3_JOB_GROUP_DEFAULT);
        return kTaken;
    case 'h':
        if (inPack())
            return refuse(kNotInPack, name);
        return badArgs();
    case 'i':
        return inFile(name, w);
    case 'j':
        if (!begins(name, "jsdl"))
            return kTaken;
        if (inPack())
            return refuse(kNotInPack, name);
        if (jsdl_)
            return badArgs();
        jsdl_ = true;
        // 0 stands for the strict form, 1 for any other -jsdl name.
        p_->jsdlMode = begins(name, "jsdl_strict") ? 0 : 1;
        if ((p_->jsdlFile = keep(a)) == nullptr)
            return kRefused;
        return kTaken;
    case 'k':
        return checkpoint(w);
    case 'm':
        if (begins(name, "mig")) {
            long long v = 0;
            // Minutes become seconds, so 5 is stored as 300. Unlike the checkpoint periods, zero
            // is allowed.
            if (!wholeNumber(a, &v) || v > INT_MAX / 60)
                return refuse("%s: Incorrect migration threshold value. Specify a number greater "
                              "than or equal to zero (0)",
                              a);
            p_->migThreshold = static_cast<int>(v * 60);
            p_->options3 |= QZB_SUB3_MIG;
            return kTaken;
        }
        return hosts(w);
    case 'n':
        return processors(w);
    case 'o':
        return outErr(name, w);
    case 'p':
        if (begins(name, "pack")) {
            if (inPack())
                return refuse(kNotInPack, name);
            if (subAdditionalText != nullptr)
                return badArgs();
            // The name is process-wide and owned here, so the one from an earlier -pack is
            // released before it is replaced.
            free(jobPackFile);
            jobPackFile = putstr_(a);
            return jobPackFile != nullptr ? kTaken : refuse("Memory allocation failed");
        }
        return limit(QZB_RLIM_PROCESS, "%s: PROCESSLIMIT value should be a positive integer", false,
                     "%s: PROCESSLIMIT value is too big\n");
    case 'q':
        return stringOpt(&p_->queue, &p_->options, QZB_SUB_QUEUE, m1_, a, 0, nullptr);
    case 'r':
        if (begins(name, "rnc"))
            return stringOpt(&p_->resizeNotifyCmd, &p_->options3, QZB_SUB3_RESIZE_NOTIFY_CMD, m3_,
                             a, 4095, "%s: Notification command is too long");
        // Reached only outside a modification, where it forbids a rerun; in a modification the
        // reset table has already handled "rn". With the test for -r below, the two options
        // conflict in either order.
        if (is(name, "rn")) {
            if ((p_->options & QZB_SUB_RERUNNABLE) != 0)
                return refuse("You cannot set a job to be rerunnable and not-rerunnable at the "
                              "same time");
            p_->options3 |= QZB_SUB3_NO_RERUN;
            return kTaken;
        }
        // A modification skips this test, so there -r may follow a no-rerun mark already in the
        // record.
        if (!modify() && (p_->options3 & QZB_SUB3_NO_RERUN) != 0)
            return refuse("You cannot set a job to be rerunnable and not-rerunnable at the same "
                          "time");
        p_->options |= QZB_SUB_RERUNNABLE;
        return kTaken;
    case 's':
        if (begins(name, "sla"))
            return stringOpt(&p_->sla, &p_->options2, QZB_SUB2_SLA, m2_, a, 59,
                             "%s:  SLA name too long");
        if (begins(name, "sp")) {
            if ((m2_ & QZB_SUB2_JOB_PRIORITY) == 0)
                return kTaken;
            long long v = 0;
            if (!wholeNumber(a, &v) || v <= 0 || v > INT_MAX)
                return refuse("%s: Illegal job priority", a);
            p_->jobPriority = static_cast<int>(v);
            p_->options2 |= QZB_SUB2_JOB_PRIORITY;
            return kTaken;
        }
        if ((m1_ & QZB_SUB_WINDOW_SIG) == 0)
            return kTaken;
        // The record holds the signal as this system's number; a negative one means that the name
        // is unknown.
        if ((p_->windowSignal = sigNameToLocal_(a)) < 0)
            return refuse("%s: Illegal signal value", a);
        p_->options |= QZB_SUB_WINDOW_SIG;
        return kTaken;
    case 't':
        if (begins(name, "tty")) {
            p_->options3 |= QZB_SUB3_INTERACTIVE_TTY;
            return kTaken;
        }
        return beginOrTerm(&p_->termTime, w);
    case 'u':
        if (begins(name, "ul")) {
            if ((m3_ & QZB_SUB3_USER_SHELL_LIMITS) != 0)
                p_->options3 |= QZB_SUB3_USER_SHELL_LIMITS;
            return kTaken;
        }
        return stringOpt(&p_->mailUser, &p_->options, QZB_SUB_MAIL_USER, m1_, a, 63,
                         "%s: Mail destination name too long");
    case 'v':
        return limit(QZB_RLIM_SWAP, "%s: SWAPLIMIT value should be a positive integer", false,
                     nullptr);
    case 'w':
        if (begins(name, "wa")) {
            // The action may be a signal name or a word that maps to one. It is accepted if either
            // the mapped or the typed text names a signal, and the mapped one is what the record
            // gets.
            char *mapped = mapChkpntToSig(a);
            if (mapped == nullptr || subParamsKeep_(p_, mapped) == nullptr)
                return refuse("Memory allocation failed");
            if (sigNameToLocal_(mapped) < 0 && sigNameToLocal_(a) < 0) {
                qzberrno = QZBE_BAD_WARNING_ACTION;
                return refuse("%s: %s", a, qzb_sysmsg());
            }
            p_->warningAction = mapped;
            p_->options2 |= QZB_SUB_JOB_WARNING_ACTION;
            return kTaken;
        }
        if (begins(name, "wt")) {
            std::string work = a;
            int seconds = parseDuration(work.data());
            // Zero is refused together with the negative results, since a warning must come some
            // time before the action.
            if (seconds <= 0) {
                qzberrno = QZBE_BAD_WARNING_TIME;
                return refuse("%s: %s", a, qzb_sysmsg());
            }
            p_->warningTime = seconds;
            p_->options2 |= QZB_SUB_JOB_ACTION_WARNING_TIME;
            return kTaken;
        }
        {
            std::string cond = a;
            // One pair of enclosing single quotes is dropped, so 'done(12)' in quotes is stored as
            // done(12). The size test leaves a bare pair of quotes as it is.
            if (cond.size() > 2 && cond.front() == '\'' && cond.back() == '\'')
                cond = cond.substr(1, cond.size() - 2);
            return stringOpt(&p_->dependCond, &p_->options, QZB_SUB_DEPEND_COND, m1_, cond.c_str(),
                             0, nullptr);
        }
    case 'x':
        p_->options |= QZB_SUB_EXCLUSIVE;
        return kTaken;
    default:
        return badArgs();
    }
}

// Holds the checks that need the whole command line, such as conflicts between options that may
// come in any order. It must run once, after the last option.
int Parse::finish()
{
    argCopy_.clear();
    // -P checks this length already; the test here also covers a name that was in the record
    // before the parse.
    if (p_->projectName != nullptr && strlen(p_->projectName) > 59)
        return refuse("%s:  project name too long", p_->projectName);
    if (multiple_) {
        // The last -R is still unsorted in resReq, so it is added before the merge. With a single
        // -R this block is skipped and the text stays as it was given.
        if (int rc = sortIn(p_->resReq); rc != 0)
            return rc;
        char *merged = mergeSections(acc_.texts, acc_.counts);
        if (merged == nullptr || subParamsKeep_(p_, merged) == nullptr)
            return refuse("Memory allocation failed");
        p_->resReq = merged;
    }
    // An opening bracket in the job name, as in "sim[1-10]", marks a job array.
    const bool array = p_->jobName != nullptr && strchr(p_->jobName, '[') != nullptr;
    if ((p_->options & QZB_SUB_INTERACTIVE) != 0 && array)
        return refuse("Interactive job not supported for job arrays");
    if ((p_->options2 & QZB_SUB2_WAIT_JOB) != 0 && array)
        return refuse("Job array doesn't support -K option");
    if (x11_ > 0)
        return refuse("-XF: ssh X11 forwarding job is not supported on Windows");
    return kTaken;
}

// Blanks at both ends of the text go.
std::string stripped(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

} // namespace

extern "C" {

int mulFitsInt(int a, int b)
{
    // The product is rounded to float, and volatile makes it be stored as one, so the result does
    // not depend on extra precision in registers. The answer near the limit is that of the rounded
    // value: 35791394 * 60 rounds down to 2147483520 and fits, while 35791395 * 60 rounds to
    // 2147483648 and does not.
    volatile float product = static_cast<float>(a) * static_cast<float>(b);
    return product < 2147483648.0f ? 1 : 0;
}

// Makes the process forget -pack. While a name is set, -a on a command line is refused.
void subOptsReset_(void)
{
    free(jobPackFile);
    jobPackFile = nullptr;
}

// Returns 0 when all words and the final checks pass, otherwise the first nonzero code. A refusal
// does not roll the record back: options before the refused one keep their effect, so a failed
// record should not be sent.
int parseSubmitOptions(int argc, char **argv, const char *optionSet, submitParams *params,
                       unsigned mask1, unsigned mask2, unsigned mask3, char **errBuf)
{
    if (params == nullptr || argv == nullptr || optionSet == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    Parse parse(params, mask1, mask2, mask3, errBuf);
    // getOptWord_ writes at most OPT_WORD_MSG_SIZE bytes, which the parser's buffer holds.
    for (char *name; (name = getOptWord_(argc, argv, optionSet, errBuf)) != nullptr;) {
        int rc = parse.option(name, optWordArg_);
        if (rc != kTaken)
            return rc;
    }
    return parse.finish();
}

// Splits "local op remote" at the operator and appends one transfer to the record. "a.txt > b.txt"
// gives the local name a.txt, the remote name b.txt and code 1. The operator needs a blank before
// it, and one after it unless the text ends there.
int parseXF(submitParams *params, const char *spec, char **errBuf)
{
    if (params == nullptr || spec == nullptr)
        return -1;
    // Two-character operators come first, since a search for "<" would also hit "<<". The code 3
    // unites 1 for ">" and 2 for "<". ">>" is listed with -1 so that it is recognised and refused
    // by name, not read as ">".
    static const struct {
        const char *text;
        int op;
    } kOps[] = {{"<<", 10}, {"><", 3}, {"<>", 3}, {">>", -1}, {"<", 2}, {">", 1}};
    const char *opText = "";
    const char *at = nullptr;
    int op = 0;
    for (const auto &o : kOps)
        if ((at = strstr(spec, o.text)) != nullptr) {
            opText = o.text;
            op = o.op;
            break;
        }
    auto invalidOp = [&] {
        say(errBuf, "Invalid file operation \"%s\" specification in -f \"%s\"", opText, spec);
        return -1;
    };
    if (at == nullptr || op < 0)
        return invalidOp();
    if (strlen(spec) >= static_cast<size_t>(kXfSpecMax)) {
        say(errBuf, kTooLong, spec);
        return -1;
    }
    std::string local(spec, static_cast<size_t>(at - spec));
    std::string remote(at + strlen(opText));
    // Catches a second operator left in either part after the split.
    if (local.find('>') != std::string::npos || remote.find_first_of("<>") != std::string::npos)
        return invalidOp();
    if (local.empty()) {
        say(errBuf, "Invalid local file specification in -f \"%s\"", spec);
        return -1;
    }
    // The blank is tested before the name is stripped; afterwards "a> b" and "a > b" would look
    // the same.
    if (local.back() != ' ')
        return invalidOp();
    local = stripped(local);
    if (local.empty()) {
        say(errBuf, "Invalid local file specification in -f \"%s\"", spec);
        return -1;
    }
    if (!remote.empty() && remote.front() != ' ')
        return invalidOp();
    remote = stripped(remote);
    // Nothing after the operator means the same name on both sides: "a.txt <" uses a.txt for local
    // and remote.
    if (remote.empty())
        remote = local;
    if (local.size() >= static_cast<size_t>(kXfPartMax) ||
        remote.size() >= static_cast<size_t>(kXfPartMax)) {
        say(errBuf, kTooLong, spec);
        return -1;
    }
    // The transfers belong to the record: a later parse of another record cannot touch them.
    const size_t n =
        static_cast<size_t>(params->numFileTransfers > 0 ? params->numFileTransfers : 0);
    xFileEnt *grown = static_cast<xFileEnt *>(subParamsResize_(
        params, params->fileTransfers, n * sizeof(xFileEnt), (n + 1) * sizeof(xFileEnt)));
    if (grown == nullptr) {
        qzberrno = QZBE_NO_MEM;
        if (errBuf != nullptr && *errBuf != nullptr)
            snprintf(*errBuf, SUBOPT_MSG_SIZE, "%s: %s() failed, %s.", "parseXF", "myrealloc",
                     qzb_sysmsg());
        else
            qzb_perrorNoNewline("Unable to allocate memory for -f option");
        return -1;
    }
    // Stored at once, because growing may have moved the block and the old address can no longer
    // be relied on.
    params->fileTransfers = grown;
    char *subFn = subParamsStrdup_(params, local.c_str());
    char *execFn = subParamsStrdup_(params, remote.c_str());
    if (subFn == nullptr || execFn == nullptr) {
        qzb_perrorNoNewline("Unable to allocate memory");
        return -1;
    }
    grown[n].subFn = subFn;
    grown[n].execFn = execFn;
    grown[n].options = op;
    // The count goes up only when both names are in place. If a copy fails, the new slot is there
    // but not counted, so readers of the list never meet a half-filled entry.
    params->numFileTransfers = static_cast<int>(n + 1);
    return 0;
}

int addExcept(submitParams *params, const char *text, char **errBuf)
{
    if (params == nullptr || text == nullptr)
        return -1;
    while (*text == ' ' || *text == '\t')
        text++;
    // Repeated -X options add up: "a" and then "b" give "a;b". The joined list is a new copy, and
    // the record switches to it only once that copy exists, so a failure leaves the old list in
    // use.
    std::string list;
    if (params->exceptionList != nullptr)
        list = std::string(params->exceptionList) + ";";
    list += text;
    char *kept = subParamsStrdup_(params, list.c_str());
    if (kept == nullptr) {
        if (errBuf != nullptr && *errBuf != nullptr)
            snprintf(*errBuf, SUBOPT_MSG_SIZE, "%s", "Unable to allocate memory for -X option");
        else
            qzb_perrorNoNewline("Unable to allocate memory for -X option");
        return -1;
    }
    params->exceptionList = kept;
    return 0;
}

} // extern "C"
