// Job restart: the checkpoint directory, the job's submission and start records read from its
// checkpoint log, and the request rebuilt from them and sent.
#include "batch/submit/restart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/boundstr.h"
#include "base/runtime/log.h"
#include "base/runtime/signames.h"
#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"
#include "batch/submit/jobfile.h"
#include "batch/submit/suberr.h"
#include "batch/submit/subreq.h"
#include "base/runtime/pathjoin.h"

namespace
{

// Turns the first two records of a checkpoint log back into a submission request and sends it.
// surOdadova takes the checkpoint folder from the command field, lets findChkpntJobDir_ settle on
// one job's directory, opens "chklog" there and reads it through the lent reader, so a reader must
// be lent before a restart can succeed. The submission record fills the request, the start record
// adds the process group and first host, and then the request goes out. The texts it points at
// belong to a Rebuilt object that ends with the attempt and detaches them from the request, which
// the caller may use again.
chkLogReaderFn reader = nullptr;

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

size_t len(const char *t)
{
    return t != nullptr ? strlen(t) : 0;
}

bool isJobNumber(const std::string &t)
{
    return !t.empty() && isInt64String_(t.c_str());
}

// The limits a usable submission record meets.
bool usable(const chkJobNew &n)
{
    // Zero passes; only negative processor counts make the record unusable.
    if (n.numProcessors < 0 || n.maxNumProcessors < 0)
        return false;
    // Each limit is the longest length accepted, without the terminator: a queue of 58 characters
    // passes and one of 59 fails. A NULL text counts as length 0 and passes.
    struct {
        const char *t;
        size_t max;
    } limits[] = {
        {n.resReq, 510},
        {n.schedHostType, 58},
        {n.queue, 58},
        {n.licenseProject, 58},
        {n.app, 58},
        {n.inFile, 4094},
        {n.outFile, 4094},
        {n.errFile, 4094},
        {n.inFileSpool, 4094},
        {n.commandSpool, 4094},
        {n.command, 4094},
        {n.chkpntDir, 4094},
        {n.cwd, 4094},
        {n.notifyCmd, 4094},
        {n.jobDescription, 4094},
        {n.jobName, 4095},
        {n.jobFile, 254},
        {n.subHomeDir, 254},
        {n.postExecCmd, 510},
        {n.requeueEValues, 510},
    };
    for (auto &l : limits)
        if (len(l.t) > l.max)
            return false;
    return true;
}

// What the rebuilt request points at: copies of the record's texts, alive for the attempt.
struct Rebuilt {
    // Each string sits in its own allocation because the request holds pointers to its characters.
    // A short string may store them inside the object itself, so a plain vector of strings would
    // leave those pointers dangling when it grows.
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<xFile> transfers;
    valuePairList *ext = nullptr;
    // NULL becomes an empty copy, so the result can be assigned to a request field without a test.
    // The pointer stays valid until this object is destroyed.
    char *keep(const char *t)
    {
        texts.push_back(std::make_unique<std::string>(t != nullptr ? t : ""));
        return texts.back()->data();
    }
    // Must be set right after construction: the destructor dereferences it without a test.
    submitReq *req = nullptr;
    ~Rebuilt()
    {
        // Nothing of the request may point at this attempt's copies afterwards.
        for (char **f :
             {&req->jobName,        &req->queue,         &req->resReq,         &req->inFile,
              &req->outFile,        &req->errFile,       &req->inFileSpool,    &req->commandSpool,
              &req->command,        &req->chkpntDir,     &req->jobFile,        &req->cwd,
              &req->subHomeDir,     &req->mailUser,      &req->projectName,    &req->loginShell,
              &req->jobGroup,       &req->schedHostType, &req->postExecCmd,    &req->notifyCmd,
              &req->jobDescription, &req->fromHost,      &req->licenseProject, &req->app})
            for (auto &t : texts)
                if (*f == t->data())
                    *f = subEmptyText_();
        // The transfer list is compared by address too, so a list that someone else put into the
        // request is left alone.
        if (req->xf == transfers.data()) {
            req->xf = nullptr;
            req->nxf = 0;
        }
        // Detached before the list is freed below; the request would otherwise keep a pointer to
        // released memory.
        if (req->submitExt == ext)
            req->submitExt = nullptr;
        valuePairList_free(&ext);
    }
};

// Swaps a bracketed suffix for one number taken from the checkpoint directory. With the recorded
// name "sweep[1-10]" and the command "/chk/12884901895", the id is 3 * 2^32 + 7, its upper half is
// 3, and the result is "sweep[3]". If the last component is no job number the suffix is just
// dropped, giving "sweep"; a command without any separator leaves the brackets in place.
std::string restartName(const char *recorded, const char *command)
{
    std::string name = recorded != nullptr ? recorded : "";
    std::string cmd = command != nullptr ? command : "";
    size_t bracket = name.find('[');
    if (bracket != std::string::npos && cmd.find_first_of("/\\") != std::string::npos) {
        name.erase(bracket);
        std::string last = cmd.substr(cmd.find_last_of("/\\") + 1);
        if (isJobNumber(last)) {
            int64_t id = atoi64Checked_(last.c_str());
            name += '[';
            // The mask keeps 31 bits, so the number in the brackets cannot come out negative.
            name += std::to_string(static_cast<int>((id >> 32) & 0x7fffffff));
            name += ']';
        }
    }
    // Only what follows the last '/' is kept: "nightly/build" becomes "build".
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

// An err of 0 leaves qzberrno as the failing call set it; any other value replaces it. The
// constant -1 lets callers fail in a single return statement.
int failed(int err)
{
    if (err != 0)
        qzberrno = err;
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Restart failed", "surOdadova");
    return -1;
}

} // namespace

extern "C" {

void submitLendChkLogReader_(chkLogReaderFn fn)
{
    reader = fn;
}

chkLogReaderFn submitChkLogReader_(void)
{
    return reader;
}

// A path whose last component is already a job number is taken as it stands, without looking at
// the disk. Otherwise the folder is listed for entries named by job numbers. The result buffer
// must hold 4096 bytes.
int findChkpntJobDir_(const char *path, char *result)
{
    // No folder is no folder: the join would make "" the root, and list it.
    if (path == nullptr || *path == '\0')
        return -1;
    std::string p = path;
    // Windows paths end their components with '\' as well.
    size_t sep = p.find_last_of("/\\");
    // A trailing separator leaves this empty, so "/chk/1207/" does not count as a job directory
    // itself and its entries are searched instead.
    std::string last = p.substr(sep == std::string::npos ? 0 : sep + 1);
    if (isJobNumber(last)) {
        snprintf(result, 4096, "%s", path);
        return 0;
    }
    // The listing's order is the file system's: the highest job number is taken instead, so
    // the same directory always restarts the same job.
    // Listed as its entries are named in it: a "\\?\" folder's '/' end is no separator.
    std::string listed;
    if (!qzJoinPath_(p.c_str(), "", &listed))
        return -1;
    std::error_code ec;
    // With the error code passed in, a folder that is missing or cannot be opened is reported
    // through ec rather than thrown.
    std::filesystem::directory_iterator it(listed, ec);
    if (ec)
        return -1;
    std::string best;
    int64_t bestId = -1;
    for (const auto &entry : it) {
        std::string name = entry.path().filename().string();
        if (!isJobNumber(name))
            continue;
        int64_t id = atoi64Checked_(name.c_str());
        // Numbers are compared, not texts: 1000 wins over 999, although "999" sorts later as a
        // string. Starting at -1 lets job number 0 count as found.
        if (id > bestId) {
            bestId = id;
            best = name;
        }
    }
    if (bestId < 0)
        return -1;
    std::string joined;
    // A joined path of 4096 characters or more would not fit with its terminator, so it fails
    // rather than naming a shortened directory.
    if (!qzJoinPath_(p.c_str(), best.c_str(), &joined) || joined.size() >= 4096)
        return -1;
    snprintf(result, 4096, "%s", joined.c_str());
    return 0;
}

// One restart attempt: returns the id from send_batch, or -1 through failed(). qzb_submit may call
// it several times with the same request, so each call reads the log anew and leaves no pointer to
// its own copies behind.
jobId64 surOdadova(submitParams *params, submitReq *req, submitReply *reply, authRecord *auth)
{
    static const char *const kFn = "surOdadova";
    // Only NULL fields are filled with the shared empty text; values already placed in the request
    // stay and may later be overwritten from the log.
    for (char **f :
         {&req->jobName,      &req->queue,          &req->resReq,        &req->hostSpec,
          &req->dependCond,   &req->timeEvent,      &req->subHomeDir,    &req->inFile,
          &req->outFile,      &req->errFile,        &req->command,       &req->inFileSpool,
          &req->commandSpool, &req->chkpntDir,      &req->jobFile,       &req->fromHost,
          &req->cwd,          &req->preExecCmd,     &req->mailUser,      &req->projectName,
          &req->loginShell,   &req->schedHostType,  &req->userGroup,     &req->exceptList,
          &req->rsvId,        &req->extsched,       &req->warningAction, &req->jobGroup,
          &req->sla,          &req->licenseProject, &req->app,           &req->apsString,
          &req->postExecCmd,  &req->requeueEValues, &req->notifyCmd,     &req->jobDescription})
        if (*f == nullptr)
            *f = subEmptyText_();
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    char dir[4096];
    // For a restart the command field holds the checkpoint folder, not something to run. The job's
    // real command comes from the log further down.
    if (findChkpntJobDir_(params->command, dir) != 0)
        return failed(QZBE_BAD_CHKLOG);
    std::string logPath;
    if (!qzJoinPath_(dir, "chklog", &logPath))
        return failed(QZBE_BAD_CHKLOG);
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: Trying to open the chklog file <%s>", kFn, logPath.c_str());
    FILE *fp = portFopen_(logPath.c_str(), "rb");
    // A missing reader is reported just like a missing log. The file is closed by hand here
    // because the guard that owns it is created only afterwards.
    if (fp == nullptr || reader == nullptr) {
        if (fp != nullptr)
            fclose(fp);
        return failed(QZBE_BAD_CHKLOG);
    }
    std::unique_ptr<FILE, int (*)(FILE *)> closer(fp, fclose);
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: Got job log from chklog file", kFn);
    int line = 0;
    chkLogRecord rec{};
    // The first record has to be the submission record; its limits are checked only once the type
    // is known to match.
    if (reader(fp, &line, &rec) != 0 || rec.type != CHKLOG_JOB_NEW || !usable(rec.jobNew))
        return failed(QZBE_BAD_CHKLOG);
    // This refers into rec, which the second read overwrites. Everything needed from the
    // submission record must be copied before that read.
    const chkJobNew &n = rec.jobNew;
    Rebuilt keep;
    keep.req = req;
    // These are the options recorded at the first submission. The words in params are those given
    // for the restart, and several fields below weigh one against the other.
    unsigned o = static_cast<unsigned>(n.options), o2 = static_cast<unsigned>(n.options2),
             o3 = static_cast<unsigned>(n.options3);

    req->jobName = keep.keep(restartName(n.jobName, params->command).c_str());
    if ((o & QZB_SUB_JOB_NAME) != 0)
        req->options |= QZB_SUB_JOB_NAME;
    // A queue named for the restart wins. Otherwise the recorded queue is used and its option bit
    // is set, whatever the recorded options say.
    if ((params->options & QZB_SUB_QUEUE) == 0) {
        req->queue = keep.keep(n.queue);
        req->options |= QZB_SUB_QUEUE;
    }
    // Copies a text and sets its bit only when the recorded word has that bit; otherwise both the
    // field and the word stay as they were.
    auto copyUnder = [&](unsigned have, unsigned bit, int &word, char *&field, const char *value) {
        if ((have & bit) != 0) {
            field = keep.keep(value);
            word |= static_cast<int>(bit);
        }
    };
    copyUnder(o2, QZB_SUB2_LICENSE_PROJECT, req->options2, req->licenseProject, n.licenseProject);
    copyUnder(o3, QZB_SUB3_APP, req->options3, req->app, n.app);
    if ((o & QZB_SUB_RES_REQ) != 0) {
        req->resReq = keep.keep(n.resReq);
        req->options |= QZB_SUB_RES_REQ;
    }
    req->numProcessors = n.numProcessors;
    req->maxNumProcessors = n.maxNumProcessors;
    for (auto [bit, field, value] : {std::tuple{QZB_SUB_IN_FILE, &req->inFile, n.inFile},
                                     std::tuple{QZB_SUB_OUT_FILE, &req->outFile, n.outFile},
                                     std::tuple{QZB_SUB_ERR_FILE, &req->errFile, n.errFile}})
        if ((o & static_cast<unsigned>(bit)) != 0) {
            *field = keep.keep(value);
            req->options |= static_cast<unsigned>(bit);
        }
    req->options2 |= static_cast<int>(o2 & (QZB_SUB2_OUT_FILE_REPLACE | QZB_SUB2_ERR_FILE_REPLACE));
    copyUnder(o2, QZB_SUB2_SPOOL_IN_FILE, req->options2, req->inFileSpool, n.inFileSpool);
    copyUnder(o2, QZB_SUB2_SPOOL_COMMAND, req->options2, req->commandSpool, n.commandSpool);
    req->command = keep.keep(n.command);
    // A recorded priority of zero or less leaves the request's present value.
    if (n.userPriority > 0)
        req->userPriority = n.userPriority;
    req->chkpntPeriod = n.chkpntPeriod;
    if ((o & QZB_SUB_CHKPNT_PERIOD) != 0)
        req->options |= QZB_SUB_CHKPNT_PERIOD;
    req->options |= QZB_SUB_CHKPNT_DIR;
    // The directory found above is used, not the recorded one. It lives in a local array, so the
    // request needs a copy.
    req->chkpntDir = keep.keep(dir);
    req->jobFile = keep.keep(n.jobFile);
    req->umask = n.umask;
    req->cwd = keep.keep(n.cwd);
    req->subHomeDir = keep.keep(n.subHomeDir);
    if ((o3 & QZB_SUB3_CWD) != 0)
        req->options3 |= QZB_SUB3_CWD;
    req->sigValue = 0;
    if ((o & QZB_SUB_WINDOW_SIG) != 0) {
        // The recorded signal is converted to an index, and only 0 to 31 is accepted. Anything
        // else fails with qzberrno left as it is.
        int index = sigLocalToIndex_(n.sigValue);
        if (index < 0 || index > 31)
            return failed(0);
        req->sigValue = index;
    }
    // Unlike the file names above, these are emptied first, so a value already in the request does
    // not survive when the record lacks the bit.
    for (auto [bit, field, value] :
         {std::tuple{QZB_SUB_MAIL_USER, &req->mailUser, n.mailUser},
          std::tuple{QZB_SUB_PROJECT_NAME, &req->projectName, n.projectName},
          std::tuple{QZB_SUB_LOGIN_SHELL, &req->loginShell, n.loginShell}}) {
        *field = subEmptyText_();
        if ((o & static_cast<unsigned>(bit)) != 0) {
            *field = keep.keep(value);
            req->options |= static_cast<unsigned>(bit);
        }
    }
    // A job group given for the restart wins, as the queue does, but the recorded one is taken
    // only if its bit was recorded.
    if ((params->options2 & QZB_SUB2_JOB_GROUP) == 0 && (o2 & QZB_SUB2_JOB_GROUP) != 0) {
        req->jobGroup = keep.keep(n.jobGroup);
        req->options2 |= QZB_SUB2_JOB_GROUP;
    }
    req->options3 &= ~static_cast<int>(QZB_SUB3_JOB_GROUP_DEFAULT);
    req->options |= o & QZB_SUB_RERUNNABLE;
    req->options2 |= static_cast<int>(o2 & QZB_SUB_HOLD);
    req->nxf = 0;
    req->xf = nullptr;
    if ((o & QZB_SUB_OTHER_FILES) != 0 && n.nxf > 0 && n.xf != nullptr) {
        for (int i = 0; i < n.nxf; i++)
            keep.transfers.push_back(
                xFile{keep.keep(n.xf[i].subFn), keep.keep(n.xf[i].execFn), n.xf[i].options});
        // Taken after the loop because adding entries may move the array.
        req->xf = keep.transfers.data();
        req->nxf = n.nxf;
        req->options |= QZB_SUB_OTHER_FILES;
    }
    req->schedHostType = keep.keep(n.schedHostType);
    copyUnder(o3, QZB_SUB3_POST_EXEC, req->options3, req->postExecCmd, n.postExecCmd);
    req->requeueEValues = subEmptyText_();
    req->requeue = requeueValueList{0, nullptr};
    // Frees the requeue values on every exit from here on, early failures included. The list is
    // emptied just above so that the guard finds a defined state even when nothing is filled in.
    struct RequeueRelease {
        submitReq *r;
        ~RequeueRelease() { freeRequeueExitValues_(r); }
    } requeueRelease{req};
    if ((o3 & QZB_SUB3_JOB_REQUEUE) != 0) {
        req->options3 |= QZB_SUB3_JOB_REQUEUE;
        if (setRequeueExitValues_(req, n.requeueEValues != nullptr ? n.requeueEValues : "") != 0)
            return failed(0);
    }
    // An estimate carried over also switches on QZB_SUB2_MOD_RUNNING.
    if ((o3 & QZB_SUB3_RUNTIME_ESTIMATION) != 0) {
        req->runtimeEstimation = n.runtimeEstimation;
        req->options3 |= QZB_SUB3_RUNTIME_ESTIMATION;
        req->options2 |= QZB_SUB2_MOD_RUNNING;
    }
    req->options3 |= static_cast<int>(o3 & QZB_SUB3_NO_RERUN);
    req->initChkpntPeriod = n.initChkpntPeriod;
    req->options3 |= static_cast<int>(o3 & QZB_SUB3_INIT_CHKPNT_PERIOD);
    if ((o3 & QZB_SUB3_MIG) != 0) {
        req->migThreshold = n.migThreshold;
        req->options3 |= QZB_SUB3_MIG;
    }
    req->notifyCmd = subEmptyText_();
    copyUnder(o3, QZB_SUB3_RESIZE_NOTIFY_CMD, req->options3, req->notifyCmd, n.notifyCmd);
    if ((params->options3 & QZB_SUB_JOB_DESCRIPTION) == 0)
        copyUnder(o3, QZB_SUB_JOB_DESCRIPTION, req->options3, req->jobDescription,
                  n.jobDescription);
    // The extension list is copied because the record behind it does not outlive the next read;
    // the Rebuilt object owns the copy.
    keep.ext = valuePairList_copy(n.submitExt);
    req->submitExt = keep.ext;

    // This read replaces the contents of rec, so n must not be used below. The second record must
    // be a start record with at least one host, whose name has at most 62 characters.
    if (reader(fp, &line, &rec) != 0 || rec.type != CHKLOG_JOB_START ||
        rec.jobStart.numExHosts <= 0 || rec.jobStart.execHosts == nullptr ||
        rec.jobStart.execHosts[0] == nullptr || strlen(rec.jobStart.execHosts[0]) > 62)
        return failed(QZBE_BAD_CHKLOG);
    req->restartPid = rec.jobStart.jobPGid;
    // Only the first execution host is used, as the host the request comes from.
    req->fromHost = keep.keep(rec.jobStart.execHosts[0]);

    jobFileRec jf{0, nullptr};
    if (createJobInfoFile(params, &jf) != 0)
        return failed(0);
    req->edata.length = jf.len;
    req->edata.data = jf.text;
    jobId64 id = send_batch(req, 0, reply, auth);
    // The job file text is lent to the request for the send only and is taken back before it is
    // freed.
    req->edata.length = 0;
    req->edata.data = nullptr;
    free(jf.text);
    // Setting DOZO_QUIET to anything, even an empty value, suppresses the message.
    if (id > 0 && getenv("DOZO_QUIET") == nullptr)
        printSubmitMsg_(params, id, reply);
    // The error left by send_batch is kept: qzb_submit looks at it to decide whether to wait and
    // try again.
    if (id < 0)
        return failed(0);
    return id;
}

} // extern "C"
