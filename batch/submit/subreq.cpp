// Request building: the checks and copies that turn a submission record into the request for
// the master batch daemon, with the user-side facts, the dari run, the account map and the
// spooling of input and command files.
#include "batch/submit/subreq.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/port/port.h"
#include "base/conf/tasklist.h"
#include "base/env/confenv.h"
#include "base/lim/limquery.h"
#include "base/net/hostrev.h"
#include "base/port/port_folder.h"
#include "base/port/port_identity.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/signames.h"
#include "base/runtime/units.h"
#include "base/runtime/util.h"
#include "batch/api/qzbinit.h"
#include "batch/api/qzbutil.h"
#include "batch/submit/darifile.h"
#include "batch/submit/extfront.h"
#include "batch/submit/requeue.h"
#include "batch/submit/suberr.h"

// Fills the request for the batch daemon from a submission record, in steps that share the
// request. subReqLendBuffers_ comes first, because later steps write through the pointers it sets.
// getUserInfo must put the directory into req->cwd before getOtherParams joins and shortens it,
// and getCommonParams must have set the option words and warning fields that getOtherParams
// extends or tests. Many text fields point straight at the record's strings, the spooled names or
// one shared empty text, so the record and those names must outlive the request. The directory
// cache, account map and dari output are process-wide.
char submitCwdCache[SPOOL_FIELD_SIZE] = "";
char *acctMapText = nullptr;
dariOutput dariEdata = {0, nullptr};

namespace
{

// One writable byte shared by all the request fields that have no text. It must stay empty and
// must not be freed; freeRequeueExitValues_ recognises it by its address.
char kEmpty[1] = "";
// The limit index that commonLimits passes over when it turns unset limits into resets.
constexpr int kRunLimit = 9;
constexpr int kRequeueBuf = 512;
constexpr int kAcctHost = 64;
constexpr int kAcctUser = 64;
constexpr int kAcctDirection = 40;
constexpr int kAcctStep = 256;
// The same number as QZB_PROCS_DARI_RESET, so processorCounts recognises a count reset by dari.
constexpr int kMaxProcs = 2147483646;
const char kClearcase[] = "cleartool setview -exec \"cd $QZ_SUBCWD;";

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

// Gives -1 so that a check can set the code and leave in one return statement.
int fail(int err)
{
    qzberrno = err;
    return -1;
}

// Sets errno as well, so a caller that reports the system error sees a name that is too long.
int failTooLong(int err)
{
    errno = ENAMETOOLONG;
    return fail(err);
}

char *textOrEmpty(char *text)
{
    return text != nullptr ? text : kEmpty;
}

// A text under its bit: the text (null refused), or the empty text without the bit.
bool guarded(bool on, char *text, char **field)
{
    if (!on) {
        *field = kEmpty;
        return true;
    }
    if (text == nullptr)
        return false;
    *field = text;
    return true;
}

// Null counts as length 0, so the length checks also accept a field without text.
size_t len(const char *text)
{
    return text != nullptr ? strlen(text) : 0;
}

// The loop stops at the end of the shorter text, and the last comparison then tells equal from
// prefix: "ab" against "abc" compares the end with 'c' and fails. The casts keep negative char
// values out of tolower.
bool sameNoCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// The end of text is tested before the comparison, so a text shorter than n is not read past its
// end. prefix must have at least n characters.
bool prefixNoCase(const char *text, const char *prefix, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\0' || tolower(static_cast<unsigned char>(text[i])) !=
                                   tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The end of the text is a delimiter too, so an empty command counts as one without a word.
bool endsWord(char c)
{
    return c == '\0' || strchr("; &><|\t\n", c) != nullptr;
}

// The first word of a command is empty while the command does not start with a blank.
bool emptyFirstWord(const char *command)
{
    return endsWord(command[0]) && command[0] != ' ';
}

// Works on a copy of the record's limits and fills the request's own, where -1 means not set. Call
// it after req->options has been copied, because it may add a bit there.
int commonLimits(const submitParams *params, submitReq *req)
{
    int limits[QZB_RLIM_COUNT];
    memcpy(limits, params->rLimits, sizeof limits);
    if ((params->options3 & QZB_SUB3_USER_SHELL_LIMITS) != 0) {
        if (getUserShellLimits_(limits) != 0)
            return fail(QZBE_SYS_CALL);
    } else if ((params->resetOptions3 & QZB_SUB3_USER_SHELL_LIMITS) != 0) {
        // Taking back the shell limits turns each limit still unset (-1) into a reset (-2) in the
        // copy, except the one at kRunLimit. Values given explicitly stay.
        for (int i = 0; i < QZB_RLIM_COUNT; i++) {
            if (i != kRunLimit && limits[i] == -1)
                limits[i] = -2;
        }
    }
    parseUnitForLimits_(baseConfParams[QZM_UNIT_FOR_LIMITS].value);
    bool scale = true;
    // Size limits are multiplied by 1024 only when no unit is configured and limitsFitIn2G accepts
    // them: 2048 becomes 2097152. With a configured unit they go as given. When they do not fit
    // they also go as given, and QZB_SUB_LIMITS_UNSCALED tells the receiver so.
    if (unitForLimits_ > 0) {
        scale = false;
    } else if (!limitsFitIn2G(limits)) {
        scale = false;
        req->options |= QZB_SUB_LIMITS_UNSCALED;
    }
    int factor = scale ? 1024 : 1;
    // Every limit starts as not set; the copies below skip negative values, so -1 and -2 both
    // leave -1 here.
    for (int &l : req->rLimits)
        l = -1;
    for (int i : {int{QZB_RLIM_CPU}, int{QZB_RLIM_RUN}})
        if (limits[i] >= 0)
            req->rLimits[i] = limits[i];
    // A core limit of 0 is passed on as a real value, unlike the other size limits below, where 0
    // leaves the limit unset.
    if (limits[QZB_RLIM_CORE] >= 0)
        req->rLimits[QZB_RLIM_CORE] = limits[QZB_RLIM_CORE] * factor;
    for (int i : {int{QZB_RLIM_FSIZE}, int{QZB_RLIM_DATA}, int{QZB_RLIM_STACK}, int{QZB_RLIM_RSS},
                  int{QZB_RLIM_SWAP}})
        if (limits[i] > 0)
            req->rLimits[i] = limits[i] * factor;
    // These are counts, not sizes, so the factor is not applied.
    for (int i : {int{QZB_RLIM_NOFILE}, int{QZB_RLIM_OPEN_MAX}, int{QZB_RLIM_PROCESS},
                  int{QZB_RLIM_THREAD}})
        if (limits[i] > 0)
            req->rLimits[i] = limits[i];
    return 0;
}

// Requires 0 <= numProcessors <= maxNumProcessors, so 4 with a maximum of 0 is refused. Zero
// stands for not given and becomes 1: 0 and 4 give the range 1 to 4.
int processorCounts(submitParams *params, submitReq *req)
{
    int n = params->numProcessors;
    int m = params->maxNumProcessors;
    if (n < 0 || m < n)
        return fail(QZBE_BAD_ARG);
    // The bit goes into both words, because the request's copy of options2 was taken earlier and
    // would miss a change made to the record alone.
    if (n == 0 && m == 0) {
        params->options2 |= QZB_SUB2_DEFAULT_PROCS;
        req->options2 |= QZB_SUB2_DEFAULT_PROCS;
    }
    // If either count is the reset value, both are sent as the reset value, so the request never
    // mixes a reset with a real count.
    if (n == kMaxProcs || m == kMaxProcs) {
        req->numProcessors = req->maxNumProcessors = kMaxProcs;
        return 0;
    }
    req->numProcessors = n != 0 ? n : 1;
    req->maxNumProcessors = m != 0 ? m : 1;
    return 0;
}

// The word the command spooling copies: its start and length in text, quotes kept.
bool firstShellWord(char *text, char **start, int *length)
{
    *length = 0;
    *start = nextShellWord_(text, length);
    return *start != nullptr && *length > 0;
}

// Only a matching pair around the whole word is removed: "a b" in quotes loses them, while a lone
// quote or a quote in the middle stays.
std::string unquoted(const char *word, int length)
{
    if (length >= 2 && (word[0] == '"' || word[0] == '\'') && word[length - 1] == word[0])
        return std::string(word + 1, static_cast<size_t>(length - 2));
    return std::string(word, static_cast<size_t>(length));
}

// Copies the file named by the first command word to the spool directory and records the spooled
// name. For a modification the word comes from newCommand, otherwise from the command after
// scriptOffset. The caller must have filled scriptOffset through subCommandText_.
int spoolCommand(submitParams *params, submitReq *req, spoolNames *spooled, int scriptOffset)
{
    if (defaultSpoolDisabled_())
        return fail(QZBE_SPOOL_DISABLED);
    bool modify = (params->options & QZB_SUB_MODIFY) != 0;
    char *source = modify ? params->newCommand : params->command + scriptOffset;
    if (source == nullptr)
        return fail(QZBE_EMPTY_JOB);
    if (modify)
        req->command = params->newCommand;
    char *word = nullptr;
    int wordLen = 0;
    if (!firstShellWord(source, &word, &wordLen))
        return fail(QZBE_EMPTY_JOB);
    if (wordLen >= SPOOL_FIELD_SIZE)
        return failTooLong(QZBE_SYS_CALL);
    std::string file = unquoted(word, wordLen);
    spoolResult *r = spoolFile_(file.c_str(), SPOOL_COMMAND_FILE);
    if (r == nullptr)
        return -1;
    // The length is checked before strcpy, since spooled->command is a fixed buffer. The request
    // then points into that buffer.
    if (strlen(r->spoolPath) >= SPOOL_FIELD_SIZE)
        return fail(QZBE_SYS_CALL);
    strcpy(spooled->command, r->spoolPath);
    req->commandSpool = spooled->command;
    if (modify)
        return 0;
    // The record's command gets the spooled name in place of the word: built as a new text
    // that the record keeps, never by growing the caller's own.
    std::string cmd = params->command;
    // word points into params->command, so the difference is its index there. With the command
    // a.sh -x and the spooled name /s/1, four characters at index 0 are replaced and /s/1 -x
    // results; quotes are part of wordLen and go as well.
    size_t at = static_cast<size_t>(word - params->command);
    cmd.replace(at, static_cast<size_t>(wordLen), spooled->command);
    char *copy = subParamsStrdup_(params, cmd.c_str());
    if (copy == nullptr)
        return fail(QZBE_NO_MEM);
    params->command = copy;
    return 0;
}

// Expects the current directory in req->cwd. An absolute cwd of the record replaces it, a relative
// one is appended, and a directory under home is then stored relative to home.
int workingDirectory(const submitParams *params, submitReq *req, const char *home)
{
    if ((params->options3 & QZB_SUB3_CWD) != 0 && params->cwd != nullptr) {
        if (isAbsolutePath_(params->cwd)) {
            if (strlen(params->cwd) >= SUBREQ_CWD_SIZE)
                return fail(QZBE_CWD_TOO_LONG);
            strcpy(req->cwd, params->cwd);
        } else {
            size_t have = strlen(req->cwd);
            // The 1 is for the separator: the joined length, without its terminator, may reach
            // SPOOL_NAME_MAX and no more.
            if (have + 1 + strlen(params->cwd) > SPOOL_NAME_MAX)
                return fail(QZBE_CWD_TOO_LONG);
            req->cwd[have] = spoolPathSep_();
            strcpy(req->cwd + have + 1, params->cwd);
        }
    }
    size_t h = strlen(home);
    // With home /home/u, /home/u/w becomes w and /home/u itself becomes empty. /home/u2 stays
    // whole, because the character after the prefix is not a separator. Letter case is ignored.
    if (h > 0 && prefixNoCase(req->cwd, home, h)) {
        char next = req->cwd[h];
        if (next == '\0')
            req->cwd[0] = '\0';
        else if (next == '/' || next == '\\')
            memmove(req->cwd, req->cwd + h + 1, strlen(req->cwd + h + 1) + 1);
    }
    return 0;
}

// Finds the program word used to look up a default resource requirement. If the command contains
// the view wrapper, the word starts after it and its blanks and runs to the next blank; otherwise
// it starts at scriptOffset and ends at any shell delimiter. A leading blank there gives an empty
// name, and a long word is cut to size - 1.
void taskName(const char *command, int scriptOffset, char *out, size_t size)
{
    const char *hit = strstr(command, kClearcase);
    const char *start = hit != nullptr ? hit + strlen(kClearcase) : command + scriptOffset;
    if (hit != nullptr)
        start += strspn(start, " ");
    size_t n = 0;
    while (n + 1 < size && start[n] != '\0' &&
           (hit != nullptr ? start[n] != ' ' : !endsWord(start[n])))
        n++;
    memcpy(out, start, n);
    out[n] = '\0';
}

// Copies a word of an account-map line into a buffer of its size: false when it is longer.
bool takeWord(const char *&cursor, char *out, size_t size)
{
    // At the end of the line this yields an empty word and true, so a missing direction is not an
    // error. The cursor is the caller's and moves on with each word.
    while (*cursor == ' ' || *cursor == '\t')
        cursor++;
    size_t n = strcspn(cursor, " \t");
    if (n >= size)
        return false;
    memcpy(out, cursor, n);
    out[n] = '\0';
    cursor += n;
    return true;
}

} // namespace

extern "C" {

// The request only borrows these buffers, so they must live as long as it does. Call this before
// getUserInfo and getOtherParams, which write through the pointers. req->command may later be
// turned to the record's newCommand.
void subReqLendBuffers_(submitReq *req, subReqBuffers *buffers)
{
    memset(buffers, 0, sizeof *buffers);
    req->resReq = buffers->resReq;
    req->subHomeDir = buffers->homeDir;
    req->command = buffers->command;
    req->cwd = buffers->cwd;
}

// Makes the one-line form of a command. For a script, only the part between the first marker and
// the character before the second is shown, and scriptOffset gives the index in command where that
// part begins; without a marker it is 0.
int subCommandText_(const char *command, char *out, int *scriptOffset)
{
    std::string text(command, strnlen(command, SUBREQ_COMMAND_SIZE - 1));
    *scriptOffset = 0;
    static const char kMarker[] = "SCRIPT_\n";
    size_t first = text.find(kMarker);
    if (first != std::string::npos) {
        *scriptOffset = static_cast<int>(first + strlen(kMarker));
        // The marker is 8 characters long, so one found at index 5 gives the offset 13. Cutting
        // the end of the text earlier does not shift these indexes.
        text.erase(0, first + strlen(kMarker));
        size_t second = text.find(kMarker);
        if (second != std::string::npos)
            text.erase(second == 0 ? 0 : second - 1);
    }
    std::string shown;
    // A line break becomes a semicolon unless the last non-blank character already separates
    // commands: "a\nb" gives a;b, while "a;\nb" gives "a; b". Starting with a semicolon turns
    // leading line breaks into blanks instead of empty commands.
    char lastSolid = ';';
    for (char c : text) {
        if (c == '\n') {
            c = lastSolid == ';' || lastSolid == '&' ? ' ' : ';';
        }
        shown += c;
        if (c != ' ' && c != '\t')
            lastSolid = c;
    }
    // A single final semicolon, such as the one made from a closing line break, is dropped
    // together with the blanks behind it.
    size_t end = shown.find_last_not_of(" \t");
    if (end != std::string::npos && shown[end] == ';')
        shown.erase(end);
    // The original command is tested, not the text built above. A refusal leaves out unwritten,
    // though scriptOffset is already set.
    if (emptyFirstWord(command))
        return fail(QZBE_EMPTY_JOB);
    // The text was cut to the buffer size less one at the start and each character maps to one, so
    // it fits here.
    snprintf(out, SUBREQ_COMMAND_SIZE, "%s", shown.c_str());
    return 0;
}

// Copies the option words first, then checks each value that a bit announces. A value without its
// bit becomes the empty text or -1. For some fields a set bit over a NULL text is an error, while
// for others, such as sla and app, it counts as empty.
int getCommonParams(submitParams *params, submitReq *req, submitReply *reply)
{
    static const char *const kFn = "getCommonParams";
    if (params == nullptr || reply == nullptr || req == nullptr)
        return fail(QZBE_BAD_ARG);
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    qzberrno = QZBE_BAD_ARG;
    req->options = params->options;
    req->options2 = static_cast<int>(params->options2);
    req->options3 = static_cast<int>(params->options3);
    unsigned o = params->options, o2 = params->options2, o3 = params->options3;

    if ((o & QZB_SUB_DEPEND_COND) != 0)
        checkDependCond_(params->dependCond);
    if (!guarded(o & QZB_SUB_DEPEND_COND, params->dependCond, &req->dependCond) ||
        !guarded(o & QZB_SUB_TIME_EVENT, params->timeEvent, &req->timeEvent))
        return fail(QZBE_BAD_ARG);
    if (!guarded(o & QZB_SUB_PRE_EXEC, params->preExecCmd, &req->preExecCmd) ||
        len(req->preExecCmd) > SPOOL_NAME_MAX)
        return fail(QZBE_BAD_ARG);
    if (!guarded(o & QZB_SUB_QUEUE, params->queue, &req->queue))
        return fail(QZBE_BAD_QUEUE);
    req->numAskedHosts = 0;
    req->askedHosts = nullptr;
    if ((o & QZB_SUB_HOSTS) != 0) {
        if (params->numAskedHosts < 0 ||
            (params->numAskedHosts > 0 && params->askedHosts == nullptr))
            return fail(QZBE_BAD_ARG);
        for (int i = 0; i < params->numAskedHosts; i++) {
            const char *h = params->askedHosts[i];
            // A plain host name may have at most 62 characters. A longer one passes only if it
            // contains both square brackets. badIndex tells the caller which entry was refused.
            if (h == nullptr ||
                (strlen(h) >= 63 && (strchr(h, '[') == nullptr || strchr(h, ']') == nullptr))) {
                reply->badIndex = i;
                return fail(QZBE_BAD_HOST);
            }
        }
        req->numAskedHosts = params->numAskedHosts;
        req->askedHosts = params->askedHosts;
    }
    if (!guarded(o & QZB_SUB_HOST_SPEC, params->hostSpec, &req->hostSpec) ||
        len(req->hostSpec) > 62)
        return fail(QZBE_BAD_ARG);
    req->beginTime = params->beginTime;
    req->termTime = params->termTime;
    if (commonLimits(params, req) != 0)
        return -1;
    // Compared only when both are positive, so a time not given (0) or reset (-2) does not trip
    // the check.
    if (req->beginTime > 0 && req->termTime > 0 && req->termTime < req->beginTime)
        return fail(QZBE_TERM_BEFORE_START);
    if (!guarded(o & QZB_SUB_USER_GROUP, params->userGroup, &req->userGroup))
        return fail(QZBE_BAD_ARG);
    if (len(req->userGroup) >= 512)
        return failTooLong(QZBE_BAD_ARG);
    if (!guarded(o2 & QZB_SUB2_JOB_GROUP, params->jobGroup, &req->jobGroup) ||
        len(req->jobGroup) >= 512 ||
        ((o2 & QZB_SUB2_JOB_GROUP) != 0 && !isValidJobGroupPath(req->jobGroup)))
        return fail(QZBE_BAD_JOB_GROUP);
    req->sla = (o2 & QZB_SUB2_SLA) != 0 ? textOrEmpty(params->sla) : kEmpty;
    req->app = (o3 & QZB_SUB3_APP) != 0 ? textOrEmpty(params->app) : kEmpty;
    req->licenseProject =
        (o2 & QZB_SUB2_LICENSE_PROJECT) != 0 ? textOrEmpty(params->licenseProject) : kEmpty;
    req->submitTime = static_cast<int64_t>(time(nullptr));
    req->exceptList = textOrEmpty(params->exceptionList);
    req->userPriority = (o2 & QZB_SUB2_JOB_PRIORITY) != 0 ? params->jobPriority : -1;
    req->warningAction =
        (o2 & QZB_SUB_JOB_WARNING_ACTION) != 0 ? textOrEmpty(params->warningAction) : kEmpty;
    req->warningTimePeriod = (o2 & QZB_SUB_JOB_ACTION_WARNING_TIME) != 0 ? params->warningTime : -1;
    req->rsvId = (o2 & QZB_SUB2_USE_RSV) != 0 ? textOrEmpty(params->reservationId) : kEmpty;
    req->extsched = kEmpty;
    if ((o2 & QZB_SUB_EXTSCHED_PARAM) != 0 && params->extschedParam != nullptr) {
        // The checker rewrites what it checks: the record's own copy, not the caller's text.
        char *own = subParamsStrdup_(params, params->extschedParam);
        if (own == nullptr)
            return fail(QZBE_NO_MEM);
        // The record now points at its own copy, so the checked text stays alive for the request
        // and is freed with the record.
        params->extschedParam = own;
        if (!extSyntaxChk(own)) {
            qzberrno = QZBE_BAD_EXTSCHED;
            fprintf(stderr, "%s\n", extSyntaxErrMsg());
            return -1;
        }
        req->extsched = own;
    }
    req->edata.length = 0;
    req->edata.data = nullptr;
    req->apsString = kEmpty;
    if (!guarded(o3 & QZB_SUB3_POST_EXEC, params->postExecCmd, &req->postExecCmd) ||
        len(req->postExecCmd) > SPOOL_NAME_MAX)
        return fail(QZBE_BAD_ARG);
    // A negative estimate is treated like a missing one and sent as -1.
    req->runtimeEstimation =
        (o3 & QZB_SUB3_RUNTIME_ESTIMATION) != 0 && params->runtimeEstimation >= 0
            ? params->runtimeEstimation
            : -1;
    if (!guarded(o3 & QZB_SUB3_RESIZE_NOTIFY_CMD, params->resizeNotifyCmd, &req->notifyCmd))
        return fail(QZBE_BAD_ARG);
    if (len(req->notifyCmd) > 4095)
        return fail(QZBE_NOTIFY_CMD_LONG);
    if (!guarded(o3 & QZB_SUB_JOB_DESCRIPTION, params->jobDescription, &req->jobDescription))
        return fail(QZBE_BAD_ARG);
    if (len(req->jobDescription) > SPOOL_NAME_MAX)
        return fail(QZBE_JOB_DESC_LONG);
    if ((o3 & QZB_SUB_JOB_DESCRIPTION) != 0) {
        // Removes line breaks in place, so "a\nb" becomes ab in the record's own text, which must
        // therefore be writable. The length check above still counts the line breaks. guarded has
        // already refused NULL under this bit.
        char *w = params->jobDescription;
        for (char *r = w; *r != '\0'; r++)
            if (*r != '\n')
                *w++ = *r;
        *w = '\0';
    }
    req->submitExt = params->extensionList;
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Okay", kFn);
    return 0;
}

// Puts the current directory into req->cwd, runs dari and reads the account map. Changes dari
// makes to the record reach only the request fields that are copied from it afterwards.
int getUserInfo(submitReq *req, submitParams *params)
{
    char user[512];
    if (getQZMUser_(user, sizeof user) != 0) {
        qz_logMsg(LOG_DEBUG, "%s: getQZMUser_() failed, qzerrno=%d, errno=%d", "getUserInfo()",
                  qzerrno, errno);
        return fail(QZBE_QZMLIB);
    }
    // Later lines of a pack reuse the directory found for an earlier one and keep the account map
    // already read. The first line finds the cache empty and goes on below.
    if (inJobPack && !qzbPackZavoz && submitCwdCache[0] != '\0') {
        snprintf(req->cwd, SUBREQ_CWD_SIZE, "%s", submitCwdCache);
        return 0;
    }
    if (getCurrentDir_(req->cwd) == nullptr) {
        qz_logMsg(LOG_ERR, "%s: mygetwd_() failed, %m", "getUserInfo()");
        return fail(QZBE_SYS_CALL);
    }
    snprintf(submitCwdCache, sizeof submitCwdCache, "%s", req->cwd);
    if (!inJobPack || qzbPackZavoz) {
        // In a pack the program's own messages are not silenced by redirecting the process's
        // standard streams: the host process owns them.
        free(dariEdata.data);
        // Cleared right after the free, so a dari run that fails does not leave a pointer to freed
        // data behind.
        dariEdata = dariOutput{0, nullptr};
        if (runBatchDari(&dariEdata, params) != 0) {
            qz_logMsg(LOG_ERR, "%s: runBatchDari() failed, qzberrno=%d qzerrno=%d", "getUserInfo()",
                      qzberrno, qzerrno);
            return -1;
        }
    }
    free(acctMapText);
    // NULL means no usable map and is not an error: the submission goes on without one.
    acctMapText = readAccountMap_(user);
    return 0;
}

// The account map of a file: its owner and access checked first.
char *readAccountMapFile_(const char *path, const char *user)
{
    FILE *f = portFopen_(path, "r");
    if (f == nullptr)
        return nullptr;
    std::unique_ptr<FILE, int (*)(FILE *)> guard(f, fclose);
    std::unique_ptr<secDescInfo, void (*)(secDescInfo *)> sd(
        getQZSecurityDescriptor(nullptr, path, SD_KIND_FILE), freeSecurityDescInfo);
    if (sd == nullptr) {
        qz_logMsg(LOG_ERR, "getLSSecurityDescriptor failed.");
        return nullptr;
    }
    char admins[40] = "";
    getBuiltinAdmGroup(admins);
    // The file counts only if it belongs to the user or the built-in administrators group and its
    // access list has exactly one entry, for that user. Otherwise the whole map is ignored with a
    // log line.
    bool ownerOk =
        sameNoCase(sd->owner, user) || (admins[0] != '\0' && sameNoCase(sd->owner, admins));
    if (!ownerOk || sd->aceCount != 1 || sd->entries == nullptr ||
        !sameNoCase(sd->entries[0].account, user)) {
        qz_logMsg(LOG_ERR, "Permissions on .qzmhosts incorrect.");
        return nullptr;
    }
    // The zeroed buffer is already an empty string, so a file without usable lines gives a heap
    // text of length 0, not NULL. The caller frees the result.
    size_t size = kAcctStep;
    auto *text = static_cast<char *>(calloc(size, 1));
    if (text == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    size_t used = 0;
    for (char *line; (line = getNextLine_(f, 1)) != nullptr;) {
        const char *cursor = line;
        char host[kAcctHost] = "", who[kAcctUser] = "", direction[kAcctDirection] = "";
        // Host and user may have up to 63 characters and the direction up to 39. One longer word
        // drops its line only; the lines after it are still read.
        if (!takeWord(cursor, host, sizeof host) || !takeWord(cursor, who, sizeof who) ||
            !takeWord(cursor, direction, sizeof direction)) {
            qz_logMsg(LOG_WARNING, "%s: a word of <%s> is too long; line ignored",
                      "readAccountMap_", line);
            continue;
        }
        // Lines marked recv, lines without a user and lines whose user is a plus sign add nothing
        // to the map.
        if (host[0] == '\0' || who[0] == '\0' || strcmp(direction, "recv") == 0 ||
            strcmp(who, "+") == 0)
            continue;
        // The 2 counts the two blanks: h1 and bob take 2 + 3 + 2 = 7 characters. With 250 used of
        // 256, 250 + 7 + 1 is over the size, so the buffer grows to 512 before the write.
        size_t add = strlen(host) + strlen(who) + 2;
        while (used + add + 1 > size) {
            auto *grown = static_cast<char *>(realloc(text, size + kAcctStep));
            if (grown == nullptr) {
                free(text);
                qzberrno = QZBE_NO_MEM;
                return nullptr;
            }
            text = grown;
            size += kAcctStep;
        }
        used += static_cast<size_t>(snprintf(text + used, size - used, "%s %s ", host, who));
    }
    return text;
}

// Gives NULL when the user has no home directory or the path is longer than 255 characters; the
// file checks are in readAccountMapFile_.
char *readAccountMap_(const char *user)
{
    struct passwd *pw = user != nullptr ? getpwnamHome(user) : nullptr;
    if (pw == nullptr || pw->pw_dir == nullptr)
        return nullptr;
    std::string path = std::string(pw->pw_dir) + "/.qzmhosts";
    if (path.size() > 255)
        return nullptr;
    return readAccountMapFile_(path.c_str(), user);
}

// Completes the request after getUserInfo and getCommonParams. It may copy files to the spool
// directory, change the record's command and allocate requeue values, and a later failure undoes
// none of these.
int getOtherParams(submitParams *params, submitReq *req, submitReply *reply, authRecord *auth,
                   spoolNames *spooled)
{
    if (params == nullptr || req == nullptr || reply == nullptr || auth == nullptr ||
        spooled == nullptr)
        return fail(QZBE_BAD_ARG);
    // Preset, so that a failure that sets no code of its own still leaves one.
    qzberrno = QZBE_BAD_ARG;
    unsigned o = params->options, o3 = params->options3;
    if (!guarded(o & QZB_SUB_JOB_NAME, params->jobName, &req->jobName) || len(req->jobName) >= 4095)
        return fail(QZBE_BAD_JOB_NAME);

    req->inFile = kEmpty;
    req->inFileSpool = kEmpty;
    bool spoolIn = (params->options2 & QZB_SUB2_SPOOL_IN_FILE) != 0;
    if ((o & QZB_SUB_IN_FILE) != 0 || spoolIn) {
        if (params->inFile == nullptr)
            return fail(QZBE_BAD_ARG);
        if (strlen(params->inFile) >= 4095)
            return failTooLong(QZBE_SYS_CALL);
        // Spooling happens only when the plain input-file bit is clear; with both bits set the
        // file is passed by name without a copy.
        if ((o & QZB_SUB_IN_FILE) == 0) {
            if (defaultSpoolDisabled_())
                return fail(QZBE_SPOOL_DISABLED);
            spoolResult *r = spoolFile_(params->inFile, SPOOL_INPUT_FILE);
            if (r == nullptr)
                return -1;
            if (strlen(r->spoolPath) >= SPOOL_FIELD_SIZE)
                return fail(QZBE_SYS_CALL);
            strcpy(spooled->inFile, r->spoolPath);
            req->inFileSpool = spooled->inFile;
        }
        req->inFile = params->inFile;
    }
    if (!guarded(o & QZB_SUB_MAIL_USER, params->mailUser, &req->mailUser))
        return fail(QZBE_BAD_ARG);
    if (len(req->mailUser) > 62)
        return failTooLong(QZBE_SYS_CALL);
    if (!guarded(o & QZB_SUB_PROJECT_NAME, params->projectName, &req->projectName))
        return fail(QZBE_BAD_ARG);
    if (len(req->projectName) > 59)
        return failTooLong(QZBE_BAD_ARG);
    if (!guarded(o & QZB_SUB_OUT_FILE, params->outFile, &req->outFile) ||
        !guarded(o & QZB_SUB_ERR_FILE, params->errFile, &req->errFile))
        return fail(QZBE_BAD_ARG);
    if (len(req->outFile) > SPOOL_NAME_MAX || len(req->errFile) > SPOOL_NAME_MAX)
        return failTooLong(QZBE_SYS_CALL);
    bool chkpntDir = (o & QZB_SUB_CHKPNT_DIR) != 0;
    req->chkpntPeriod = 0;
    // A checkpoint period makes sense only with a checkpoint directory, so without the directory
    // bit it is refused. The same holds for the initial period below.
    if ((o & QZB_SUB_CHKPNT_PERIOD) != 0) {
        if (!chkpntDir || params->chkpntPeriod < 0)
            return fail(QZBE_BAD_ARG);
        req->chkpntPeriod = params->chkpntPeriod;
    }
    if (!guarded(chkpntDir, params->chkpntDir, &req->chkpntDir))
        return fail(QZBE_BAD_ARG);
    if (len(req->chkpntDir) > 4000)
        return failTooLong(QZBE_SYS_CALL);
    if (chkpntDir)
        req->options |= QZB_SUB_CHKPNT_DIR;
    req->initChkpntPeriod = 0;
    if ((o3 & QZB_SUB3_INIT_CHKPNT_PERIOD) != 0) {
        if (!chkpntDir || params->initChkpntPeriod < 0)
            return fail(QZBE_BAD_ARG);
        req->initChkpntPeriod = params->initChkpntPeriod;
    }
    req->migThreshold = -1;
    if ((o3 & QZB_SUB3_MIG) != 0) {
        if (params->migThreshold < 0)
            return fail(QZBE_BAD_ARG);
        req->migThreshold = params->migThreshold;
    }
    if ((o3 & QZB_SUB3_RESIZE_NOTIFY_CMD) != 0) {
        if (params->resizeNotifyCmd == nullptr)
            return fail(QZBE_BAD_ARG);
        if (strlen(params->resizeNotifyCmd) > SPOOL_NAME_MAX)
            return failTooLong(QZBE_SYS_CALL);
    }
    if (processorCounts(params, req) != 0)
        return -1;
    if (!guarded(o & QZB_SUB_LOGIN_SHELL, params->loginShell, &req->loginShell))
        return fail(QZBE_BAD_ARG);
    if (len(req->loginShell) > 58)
        return failTooLong(QZBE_BAD_ARG);
    req->schedHostType = kEmpty;
    req->jobFile = kEmpty;
    req->restartPid = 0;

    if (params->command == nullptr)
        return fail(QZBE_EMPTY_JOB);
    int scriptOffset = 0;
    // Writes into the lent req->command, and scriptOffset is needed twice below, so this must come
    // before the spooling and the task name.
    if (subCommandText_(params->command, req->command, &scriptOffset) != 0)
        return -1;
    bool newCommand = (params->options2 & QZB_SUB2_NEW_COMMAND) != 0;
    // A new command must not begin with a delimiter other than a blank, unless the present command
    // begins with a blank.
    if (newCommand && (params->newCommand == nullptr ||
                       (emptyFirstWord(params->newCommand) && params->command[0] != ' ')))
        return fail(QZBE_EMPTY_JOB);
    req->commandSpool = kEmpty;
    if ((params->options2 & QZB_SUB2_SPOOL_COMMAND) != 0) {
        if (spoolCommand(params, req, spooled, scriptOffset) != 0)
            return -1;
    } else if (newCommand) {
        req->command = params->newCommand;
    }
    // A priority that is being reset is sent as the empty text even if the record still holds a
    // value.
    req->apsString = (o3 & QZB_SUB3_ABSOLUTE_PRIORITY) != 0 &&
                             (params->resetOptions3 & QZB_SUB3_ABSOLUTE_PRIORITY) == 0
                         ? textOrEmpty(params->absolutePriority)
                         : kEmpty;
    char task[SPOOL_FIELD_SIZE + 1];
    // Reads the record's command, where spooling may already have replaced the first word. The
    // replacement starts at or after scriptOffset, so the offset still holds.
    taskName(params->command, scriptOffset, task, sizeof task);
    char *me = qz_getmyhostname2();
    if (me == nullptr)
        return fail(QZBE_QZMLIB);
    req->fromHost = me;
    // A requirement given by the user wins, up to 511 characters; otherwise the one configured for
    // the task name is looked up.
    if (params->resReq != nullptr && (o & QZB_SUB_RES_REQ) != 0) {
        if (strlen(params->resReq) > 511)
            return fail(QZBE_BAD_RESREQ);
        strcpy(req->resReq, params->resReq);
    } else {
        lookupTaskResReq_(task, req->resReq, 2);
    }
    req->umask = portFileMask_();
    req->nxf = 0;
    req->xf = nullptr;
    if ((o & QZB_SUB_OTHER_FILES) != 0 && params->numFileTransfers > 0) {
        req->nxf = params->numFileTransfers;
        req->xf = params->fileTransfers;
    }
    struct passwd *pw = getpwnamHome(auth->userName);
    if (pw == nullptr || pw->pw_dir == nullptr)
        return fail(QZBE_SYS_CALL);
    if (strlen(pw->pw_dir) > 254)
        return failTooLong(QZBE_SYS_CALL);
    // Kept as a string of its own, so the copy into subHomeDir below does not depend on what pw
    // still points at by then.
    std::string home = pw->pw_dir;
    if (workingDirectory(params, req, home.c_str()) != 0)
        return -1;
    if ((o3 & QZB_SUB3_JOB_REQUEUE) != 0) {
        // The values are heap blocks held by the request. The signal and warning checks below can
        // still fail, so freeRequeueExitValues_ is due after a failure too.
        if (setRequeueExitValues_(req, params->requeueExitValues) != 0)
            return -1;
    } else {
        req->requeueEValues = kEmpty;
        req->requeue.numValues = 0;
        req->requeue.valueList = nullptr;
    }
    strcpy(req->subHomeDir, home.c_str());
    req->sigValue = 0;
    if ((o & QZB_SUB_WINDOW_SIG) != 0) {
        // The local signal number is translated to an index, and only 0 to 31 is accepted.
        int index = sigLocalToIndex_(params->windowSignal);
        if (index < 0 || index > 31)
            return fail(QZBE_BAD_SIGNAL);
        req->sigValue = index;
    }
    if (req->warningAction != nullptr && req->warningAction[0] != '\0' &&
        sigNameToLocal_(req->warningAction) == -1)
        return fail(QZBE_BAD_WARNING_ACTION);
    // -1 is what getCommonParams stores when no time was given; 0 and values below -1 are refused.
    if (req->warningTimePeriod != -1 && req->warningTimePeriod <= 0)
        return fail(QZBE_BAD_WARNING_TIME);
    return 0;
}

int checkDependCond_(const char *)
{
    return 0;
}

int getUserShellLimits_(int *)
{
    return 0;
}

// Hands out the address of the shared text, so that code elsewhere can set or compare a field in
// the same way. The result must not be freed or written to.
char *subEmptyText_(void)
{
    return kEmpty;
}

// The shared empty text is static and must not reach free. Afterwards the fields are as if no
// values had been given, so a second call finds nothing to release.
void freeRequeueExitValues_(submitReq *req)
{
    if (req->requeueEValues != kEmpty)
        free(req->requeueEValues);
    req->requeueEValues = kEmpty;
    free(req->requeue.valueList);
    req->requeue.valueList = nullptr;
    req->requeue.numValues = 0;
}

// Overwrites the three fields without freeing them, so a request that already holds values needs
// freeRequeueExitValues_ first. On failure the fields are left empty.
int setRequeueExitValues_(submitReq *req, const char *text)
{
    req->requeueEValues = kEmpty;
    req->requeue.valueList = nullptr;
    req->requeue.numValues = 0;
    if (text == nullptr)
        return fail(QZBE_BAD_ARG);
    // The work buffer holds 511 characters: a longer text (dari can give one) fails the check.
    if (strlen(text) >= static_cast<size_t>(kRequeueBuf))
        return fail(QZBE_BAD_ARG);
    char work[kRequeueBuf];
    strcpy(work, text);
    char *checked = nullptr;
    if (requeueEValuesCheck(&checked, work, nullptr, nullptr, 0, REQUEUE_MODE_SUBMIT) < 0) {
        free(checked);
        return -1;
    }
    // From here on the request holds the checked text, which is why a parse failure below goes
    // through freeRequeueExitValues_.
    req->requeueEValues = checked != nullptr ? checked : kEmpty;
    requeueExitValue *entries = nullptr;
    int n = parseRequeueEValues(&entries, work, nullptr, REQUEUE_MODE_SUBMIT);
    if (n < 0) {
        free(entries);
        freeRequeueExitValues_(req);
        return -1;
    }
    req->requeue.valueList = entries;
    req->requeue.numValues = n;
    return 0;
}

spoolResult *spoolFile_(const char *path, int kind)
{
    // The default directory is built once, as share directory, separator and cluster name, and
    // then kept. If either part is missing it stays NULL and the next call tries again.
    if (defaultSpoolDirPath == nullptr) {
        const char *share = batchConfParams[BP_QZB_SHAREDIR].value;
        const char *cluster = qz_getclustername();
        if (share != nullptr && cluster != nullptr) {
            std::string dir = std::string(share) + spoolPathSep_() + cluster;
            defaultSpoolDirPath = strdup(dir.c_str());
        }
    }
    return copySpoolFile(path, kind);
}

// Only the exact values y and Y disable the default directory; yes does not. A JOB_SPOOL_DIR set
// for the cluster overrides this and keeps spooling on.
int defaultSpoolDisabled_(void)
{
    parameterInfo *p = getParamInfo_(nullptr, nullptr, 0);
    const char *v = batchConfParams[BP_QZB_DISABLE_DEFAULT_SPOOL_DIR].value;
    bool disabled = v != nullptr && (strcmp(v, "y") == 0 || strcmp(v, "Y") == 0);
    bool clusterDir = p != nullptr && p->JOB_SPOOL_DIR != nullptr && p->JOB_SPOOL_DIR[0] != '\0';
    return disabled && !clusterDir ? 1 : 0;
}

int isAbsolutePath_(const char *path)
{
    if (path == nullptr)
        return 0;
    if (path[0] == '/' || path[0] == '\\')
        return 1;
    // A drive letter with a colon is enough, so C:x counts as absolute as well. isascii keeps out
    // letters that only the current locale knows.
    return isalpha(static_cast<unsigned char>(path[0])) && isascii(path[0]) && path[1] == ':' ? 1
                                                                                              : 0;
}

// Returns the process-wide state to its start, so the next getUserInfo asks for the directory
// again, even within a pack. The default spool directory is not touched.
void subReqReset_(void)
{
    submitCwdCache[0] = '\0';
    free(acctMapText);
    acctMapText = nullptr;
    free(dariEdata.data);
    dariEdata = dariOutput{0, nullptr};
}

} // extern "C"
