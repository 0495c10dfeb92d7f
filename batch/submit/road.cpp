// The submission road: defaults, the request built around dari, authentication, the attempts
// while the master's pending-job threshold is reached, and each attempt's job file, sending,
// raru hand-over and clean-up.
#include "batch/submit/road.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/net/fixio.h"
#include "base/port/sockcompat.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzbinit.h"
#include "batch/api/roadauth.h"
#include "batch/submit/arm4.h"
#include "batch/submit/darimod.h"
#include "batch/submit/dariwork.h"
#include "batch/submit/interactive.h"
#include "batch/submit/jobfile.h"
#include "batch/submit/requeue.h"
#include "batch/submit/restart.h"
#include "batch/submit/suberr.h"
#include "batch/submit/subreq.h"

namespace
{

// Carries a submission from the caller's parameters to a job id. qzb_submit cleans the parameters,
// adds environment defaults, builds the request once before and once after the dari step,
// authenticates, and then runs attempts until one succeeds, fails for good or the tries run out.
// An attempt is surOdadova for a restart and subJob otherwise. The same request and credentials
// serve every attempt, so an attempt must release what it made and leave no pointer to its own
// buffers in the request.
constexpr unsigned kNoJobFile =
    QZB_SUB2_NO_JOB_FILE_A | QZB_SUB2_NO_JOB_FILE_B | QZB_SUB2_NO_JOB_FILE_C;
// While this is NULL, waits really sleep; otherwise the hook is called in place of sleeping.
void (*sleepHook)(int) = nullptr;

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

// Edits the texts in place. The command is not among them, so its newlines are kept.
void stripFields(submitParams *p, bool withDescription)
{
    char **fields[] = {&p->resReq,
                       &p->dependCond,
                       &p->preExecCmd,
                       &p->mailUser,
                       &p->timeEvent,
                       &p->jobName,
                       &p->queue,
                       &p->inFile,
                       &p->outFile,
                       &p->errFile,
                       &p->chkpntDir,
                       &p->projectName,
                       &p->userGroup,
                       &p->reservationId,
                       &p->jobGroup,
                       &p->sla,
                       &p->extschedParam,
                       &p->warningAction,
                       &p->licenseProject,
                       &p->app,
                       &p->cwd,
                       &p->postExecCmd,
                       &p->requeueExitValues,
                       &p->resizeNotifyCmd,
                       withDescription ? &p->jobDescription : nullptr};
    for (char **f : fields)
        if (f != nullptr && *f != nullptr)
            stripNewlines_(*f);
    // The array may be NULL even when the count is positive, so the loop condition tests both.
    for (int i = 0; i < p->numAskedHosts && p->askedHosts != nullptr; i++)
        if (p->askedHosts[i] != nullptr)
            stripNewlines_(p->askedHosts[i]);
}

// An environment default: the record keeps its own copy.
bool takeDefault(submitParams *p, const char *name, char **field)
{
    const char *v = getenv(name);
    // An empty variable counts as unset. The caller sets its option bit only on true, so neither
    // this case nor a failed copy can leave a bit without a text.
    if (v == nullptr || v[0] == '\0')
        return false;
    char *copy = subParamsStrdup_(p, v);
    if (copy == nullptr)
        return false;
    *field = copy;
    return true;
}

// Storage for the request's command, home directory and resource texts during one attempt. subJob
// puts it on the heap and clears the three pointers before it is released.
struct AttemptBuffers {
    char command[SUBREQ_COMMAND_SIZE];
    char homeDir[SUBREQ_HOMEDIR_SIZE];
    char resReq[SUBREQ_RESREQ_SIZE];
};

// An empty name means nothing was spooled. A failed removal only prints a message asking for
// manual clean-up; the result of the submission does not change.
void removeSpooled(const char *name)
{
    if (name[0] == '\0')
        return;
    char *host = getSpoolHostBySpoolFile(name);
    std::string h = host != nullptr ? host : "";
    if (host == nullptr || removeSpooledFile_(h.c_str(), name) != 0)
        fprintf(stderr,
                "Submission failed, and the spooled file <%s> can not be removed on host <%s>, "
                "please manually remove it",
                name, h.c_str());
}

} // namespace

extern "C" {

void subRoadSetSleep_(void (*sleepFn)(int seconds))
{
    sleepHook = sleepFn;
}

void subRoadSleep_(int seconds)
{
    if (sleepHook != nullptr)
        sleepHook(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void subStripNewlines_(submitParams *params, int withDescription)
{
    stripFields(params, withDescription != 0);
}

// Fills in only options the caller has not set. Returns the queue when it came from the
// environment, else NULL, so that qzb_submit can put it back if the option is lost on the way.
char *subEnvDefaults_(submitParams *params, int queueForRestart)
{
    if ((params->options & QZB_SUB_USER_GROUP) == 0 &&
        takeDefault(params, "QZB_DEFAULT_USERGROUP", &params->userGroup))
        params->options |= QZB_SUB_USER_GROUP;
    if ((params->options & QZB_SUB_RES_REQ) == 0 &&
        takeDefault(params, "QZB_DEFAULT_RESREQ", &params->resReq))
        params->options |= QZB_SUB_RES_REQ;
    char *defaultQueue = nullptr;
    // Without queueForRestart, a restart takes no default queue: setting the bit here would make
    // surOdadova treat it as the user's choice and ignore the queue recorded in the log.
    unsigned skip = queueForRestart ? QZB_SUB_QUEUE : QZB_SUB_RESTART | QZB_SUB_QUEUE;
    if ((params->options & skip) == 0 && takeDefault(params, "QZB_DEFAULTQUEUE", &params->queue)) {
        params->options |= QZB_SUB_QUEUE;
        defaultQueue = params->queue;
    }
    // The presence of the variable is enough; its value is not looked at.
    if (getenv("DOZO_CHK_RESREQ") != nullptr)
        params->options3 |= QZB_SUB3_CHECK_RESREQ;
    return defaultQueue;
}

void subFreeAuth_(authRecord *auth)
{
    // Only for these kinds is the data treated as a heap pointer. It is set to NULL afterwards, so
    // a second call has nothing to free.
    if (auth->kind == AUTH_COUNTED || auth->kind == AUTH_ZADAZ || auth->kind == AUTH_TOKEN) {
        free(auth->data.authBase.bytes);
        auth->data.authBase.bytes = nullptr;
    }
}

int removeSpooledFile_(const char *host, const char *path)
{
    std::string dir = path;
    // The call below gets the containing directory rather than the file: "/spool/17/in" is passed
    // as "/spool/17". A path without a separator is passed whole.
    size_t cut = dir.find_last_of("/\\");
    if (cut != std::string::npos)
        dir.erase(cut);
    return removeSpoolFile(host, dir.c_str()) == 0 ? 0 : -1;
}

// Accepts a list of distinct exit values, so "1 2 3" passes. An unusable word gives 296, a
// repeated value such as the second 3 in "3 3" gives 297, and a list with no words gives 298. The
// offending text is printed to stderr as the start of the message.
int checkSuccessExitValues_(const char *text)
{
    // The word reader moves a writable cursor, so it works on a copy and the caller's text stays
    // intact.
    std::string copy = text != nullptr ? text : "";
    char *cursor = copy.data();
    std::set<int> seen;
    for (char *w; (w = getNextWordParen(&cursor)) != nullptr;) {
        // A word that is no integer gets 2147483647, the value the next test refuses, so both
        // kinds of bad word end in the same error.
        int v = isIntString_(w) ? parseIntBounded_(w, 256, -1) : 2147483647;
        if (v == 2147483647) {
            fprintf(stderr, "%s: ", w);
            qzberrno = 296;
            return -1;
        }
        if (!seen.insert(v).second) {
            fprintf(stderr, "%s: ", w);
            qzberrno = 297;
            return -1;
        }
    }
    if (seen.empty()) {
        fprintf(stderr, "%s: ", text != nullptr ? text : "");
        qzberrno = 298;
        return -1;
    }
    return 0;
}

int checkEnvSuccessExitValues_(void)
{
    const char *exits = getenv("QZB_SUCCESS_EXIT_VALUES");
    // Unset is fine, but set to an empty string is not: it reaches the check below and fails there
    // for having no values.
    if (exits == nullptr)
        return 0;
    if (strlen(exits) > 511) {
        fprintf(stderr, "%s: QZB_SUCCESS_EXIT_VALUES is too long", exits);
        return -1;
    }
    return checkSuccessExitValues_(exits);
}

// One ordinary attempt. The loop body runs once, and each break leads to the shared clean-up
// below. The result stays -1 until send_batch replaces it, so failures before the send return -1,
// while a break after a successful send still returns the job's id.
jobId64 subJob(submitParams *params, submitReq *req, submitReply *reply, authRecord *auth)
{
    static const char *const kFn = "subJob()";
    jobId64 result = -1;
    auto buffers = std::make_unique<AttemptBuffers>();
    memset(buffers.get(), 0, sizeof *buffers);
    spoolNames spooled;
    // Empty names tell the clean-up that nothing has been spooled yet, which matters when
    // getOtherParams fails early.
    spooled.inFile[0] = spooled.command[0] = '\0';
    req->subHomeDir = buffers->homeDir;
    req->resReq = buffers->resReq;
    req->command = buffers->command;
    jobFileRec jf{0, nullptr};
    int raruSock = -1;
    bool interactive = (params->options & QZB_SUB_INTERACTIVE) != 0;
    bool waiting = (params->options2 & QZB_SUB2_WAIT_JOB) != 0;
    // Spooling names the copy in the record's command; a failed attempt removes the copy, so the
    // next attempt must spool the user's own command again.
    char *const userCommand = params->command;
    do {
        if (getOtherParams(params, req, reply, auth, &spooled) != 0) {
            qz_logMsg(LOG_DEBUG, "%s: getOtherParams() failed, qzberrno=%d qzerrno=%d errno=%d",
                      kFn, qzberrno, qzerrno, errno);
            break;
        }
        // With any of the kNoJobFile bits set, no job file is built and the request is sent with
        // the empty data that jf starts with.
        if ((static_cast<unsigned>(req->options2) & kNoJobFile) == 0 &&
            createJobInfoFile(params, &jf) != 0) {
            qz_logMsg(LOG_DEBUG, "%s: createJobInfoFile() failed, qzberrno=%d", kFn, qzberrno);
            break;
        }
        if (interactive || waiting) {
            // A pseudo-terminal request is dropped when there is no terminal to attach it to; the
            // job itself still goes ahead.
            if (interactive && (req->options & QZB_SUB_PTY) != 0 && !subHasTerminal_())
                req->options &= ~static_cast<unsigned>(QZB_SUB_PTY);
            if ((params->options3 & QZB_SUB3_INTERACTIVE_SSH) != 0)
                setEnvVar_("QZB_INTERACTIVE_SSH", "Y");
            // The exclusive option implies the plain one, so it sets both variables.
            if ((params->options3 & (QZB_SUB3_XFJOB | QZB_SUB3_XFJOB_EXCLUSIVE)) != 0)
                setEnvVar_("QZB_XFJOB", "Y");
            if ((params->options3 & QZB_SUB3_XFJOB_EXCLUSIVE) != 0)
                setEnvVar_("QZB_XFJOB_EXCLUSIVE", "Y");
            // Opened before the send, so a failure here ends the attempt while no job has been
            // submitted.
            raruSock = createRaruSock(req);
            if (raruSock < 0) {
                qz_logMsg(LOG_DEBUG, "%s: createRaruSock() failed, qzberrno=%d qzerrno=%d", kFn,
                          qzberrno, qzerrno);
                break;
            }
        }
        req->edata.length = jf.len;
        req->edata.data = jf.text;
        result = send_batch(req, 0, reply, auth);
        // The request only borrows the job file text for the send; jf keeps ownership and frees it
        // below.
        req->edata.length = 0;
        req->edata.data = nullptr;
        if (result <= 0)
            break;
        if (interactive) {
            // The job already exists at this point. Failing to hold console breaks skips the
            // message and the raru start, but the id is still returned.
            if (subHoldConsoleBreaks_() != 0)
                break;
            blockSignal_(SIGABRT);
        }
        if (getenv("DOZO_QUIET") == nullptr)
            printSubmitMsg_(params, result, reply);
        if (interactive) {
            // With QZB_SUB2_START_CMD the id is handed over and raru is not started here.
            if (subHandJobIdOver_(result) != 0 || (params->options2 & QZB_SUB2_START_CMD) != 0)
                break;
            subAllocConsole_();
            // The socket opened before the send is passed on here. A job that is only waited for
            // takes the other branch, without the console and signal steps.
            startRaru(req, raruSock, result);
        } else if (waiting) {
            startRaru(req, raruSock, result);
        }
    } while (false);
    // Reached on success as well as failure, once startRaru has returned.
    if (raruSock >= 0)
        qzSockClose_(static_cast<QZ_SOCKET>(raruSock));
    // Only a negative result removes the spooled copies; a submitted job still needs them.
    if (result < 0) {
        removeSpooled(spooled.inFile);
        removeSpooled(spooled.command);
        params->command = userCommand;
    }
    free(jf.text);
    // The requeue values belong to the attempt, so they are released before a later attempt can
    // fill them again.
    if ((req->options3 & QZB_SUB3_JOB_REQUEUE) != 0)
        freeRequeueExitValues_(req);
    // The attempt's buffers end here: nothing of the request may point at them afterwards.
    req->subHomeDir = req->resReq = req->command = nullptr;
    return result;
}

jobId64 qzb_submit(submitParams *params, submitReply *reply)
{
    static const char *const kFn = "qzb_submit()";
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    // Set first so that the NULL check below can return with an error already in place.
    qzberrno = QZBE_BAD_ARG;
    if (params == nullptr || reply == nullptr)
        return -1;
    submitReq req{};
    authRecord auth{};
    char cwd[SUBREQ_CWD_SIZE] = "";
    subStripNewlines_(params, 1);
    char *defaultQueue = subEnvDefaults_(params, 0);
    // Set again, so a failure of getCommonParams that brings no code of its own is reported as a
    // bad argument.
    qzberrno = QZBE_BAD_ARG;
    if (getCommonParams(params, &req, reply) != 0) {
        qz_logMsg(LOG_DEBUG, "%s: getCommonParams() failed, qzberrno=%d qzerrno=%d", kFn, qzberrno,
                  qzerrno);
        return -1;
    }
    // The request borrows this frame's buffer, which outlives every attempt in the loop below.
    req.cwd = cwd;
    setDariModifyFiles();
    if (getUserInfo(&req, params) != 0) {
        qz_logMsg(LOG_DEBUG, "%s: getUserInfo() failed, qzberrno=%d qzerrno=%d", kFn, qzberrno,
                  qzerrno);
        dariWorkEnd_();
        return -1;
    }
    // subEnvDefaults_ set this bit when it returned a queue, so the test is true only if a call
    // since then has cleared it. The environment's queue is then restored before
    // modifyJobInformation sees the parameters.
    if ((params->options & QZB_SUB_QUEUE) == 0 && defaultQueue != nullptr) {
        params->queue = defaultQueue;
        params->options |= QZB_SUB_QUEUE;
    }
    modifyJobInformation(params);
    // Built a second time so that changes modifyJobInformation made to the parameters reach the
    // request.
    if (getCommonParams(params, &req, reply) != 0) {
        qz_logMsg(LOG_DEBUG, "%s: getCommonParams() failed, qzberrno=%d qzerrno=%d", kFn, qzberrno,
                  qzerrno);
        return -1;
    }
    // A value the user has already set is kept.
    if (getenv("QZM_ZADAZ_AUX_PASS") == nullptr)
        setEnvVar_("QZM_ZADAZ_AUX_PASS", "yes");
    const char *stderrParam = batchConfParams[BP_QZM_INTERACTIVE_STDERR].value;
    // Only a single y or n in either case is accepted, and it is passed on in lower case. Any
    // other setting leaves the environment untouched.
    if (stderrParam != nullptr &&
        (strcmp(stderrParam, "y") == 0 || strcmp(stderrParam, "Y") == 0 ||
         strcmp(stderrParam, "n") == 0 || strcmp(stderrParam, "N") == 0)) {
        const char *v = (stderrParam[0] == 'y' || stderrParam[0] == 'Y') ? "y" : "n";
        if (setEnvVar_("QZM_INTERACTIVE_STDERR", v) != 0)
            qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", kFn, "putenv", "QZM_INTERACTIVE_STDERR");
    }
    if (checkEnvSuccessExitValues_() != 0)
        return -1;
    if (authTicketTokens_(&auth, &req.afsTokens, nullptr) == -1) {
        qz_logMsg(LOG_DEBUG, "%s: authTicketTokens_() failed, qzberrno=%d qzerrno=%d", kFn,
                  qzberrno, qzerrno);
        return -1;
    }
    // The master's "pending job threshold reached" is waited out a bounded number of times, and
    // for no longer than a bounded wait: the host process must not hang on a busy cluster.
    const char *ntries = getenv("QZB_NTRIES");
    // The count is lowered before each attempt, so QZB_NTRIES=3 gives three attempts with two
    // waits between them. Zero, a negative number or text that is no number still gives one
    // attempt.
    int tries = ntries != nullptr ? atoi(ntries) : SUB_PEND_TRIES_DEFAULT;
    setArmParentEnv(params);
    jobId64 result;
    for (;;) {
        tries--;
        result = (req.options & QZB_SUB_RESTART) != 0 ? surOdadova(params, &req, reply, &auth)
                                                      : subJob(params, &req, reply, &auth);
        // Only the pending-job threshold leads to another try; any other failure ends the loop at
        // once.
        if (result >= 0 || qzberrno != QZBE_PEND_THRESHOLD || tries <= 0)
            break;
        // For this error the reply's badIndex is read as the number of seconds to wait. It is held
        // between 1 and SUB_PEND_WAIT_MAX, so a reply of 0 waits one second.
        int wait = reply->badIndex;
        if (wait < 1)
            wait = 1;
        if (wait > SUB_PEND_WAIT_MAX)
            wait = SUB_PEND_WAIT_MAX;
        qzb_perrorNoNewline(reply->jobName);
        fprintf(stderr, ". Retrying in %d seconds...\n", wait);
        subRoadSleep_(wait);
    }
    // Released only after the last attempt, since all of them use the same tokens and credentials.
    freeAfsTokens_(&req.afsTokens);
    subFreeAuth_(&auth);
    return result;
}

} // extern "C"
