// Job packs: each line prepared as a single submission would be, all lines sent as one request,
// and every line's outcome reported. Skip-error mode, authentication and the line answers are
// kept per pack, never across packs.
#include "batch/submit/pack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/wire/framing.h"
#include "batch/api/callmaster.h"
#include "batch/api/hostrange.h"
#include "batch/api/qzbinit.h"
#include "batch/api/requeuerec.h"
#include "batch/api/roadauth.h"
#include "batch/api/submitsize.h"
#include "batch/submit/arm4.h"
#include "batch/submit/darimod.h"
#include "batch/submit/dariwork.h"
#include "batch/submit/digest.h"
#include "batch/submit/jobfile.h"
#include "batch/submit/road.h"
#include "batch/submit/suberr.h"
#include "batch/submit/subreq.h"

namespace
{

// Submits several jobs with one request to the master and reports an outcome for each line
// handled. qzb_submit_pack runs prepareLine on the lines in order, hands the finished requests to
// send_pack_batch and then lets cleanLine release what each line held. A packState carries the
// errors and bad host indexes found locally into the sending step, where they are merged with the
// master's answers. Outcomes go into the caller's reply when there is one and are printed to
// stderr otherwise. One authentication record serves the whole pack and is freed when
// qzb_submit_pack returns.
constexpr unsigned kNoJobFile =
    QZB_SUB2_NO_JOB_FILE_A | QZB_SUB2_NO_JOB_FILE_B | QZB_SUB2_NO_JOB_FILE_C;
constexpr int kResReqChecked = 328; // "Resource requirement string is valid"
// Returned when memory runs out before anything is sent; send_pack_batch itself returns only 1 or
// -1.
constexpr int kNoMemResult = 0;

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

const char *text(const char *s)
{
    return s != nullptr ? s : "";
}

// What one line holds from its preparation to the clean-up.
struct PackLine {
    submitReq *req = nullptr;
    // req points into these buffers for its directories, resource request and command, so they
    // have to live as long as req.
    subReqBuffers *buffers = nullptr;
    // Owns the text that req->edata borrows; it is freed through this record only.
    jobFileRec jobFile{0, nullptr};
    spoolNames spooled{};
};

// failed concerns one line, and the pack may still be sent; noMemory ends the whole pack unsent.
enum class Prepared { ok, failed, noMemory };

// The pack's authentication: made for its first line, reused by the others.
struct PackAuth {
    authRecord auth{};
    bool ready = false;
    // Runs on every return of qzb_submit_pack, after the requests have been encoded and cleaned.
    ~PackAuth() { subFreeAuth_(&auth); }
};

Prepared prepareLine(submitParams *p, PackLine &line, PackAuth &auth, packState &st, int i)
{
    static const char *const kFn = "qzb_submit_pack()";
    // A pack has no single job to attach to or wait for, so such a line fails before anything is
    // allocated for it.
    if ((p->options & QZB_SUB_INTERACTIVE) != 0 || (p->options2 & QZB_SUB2_WAIT_JOB) != 0) {
        qzberrno = QZBE_BAD_ARG;
        return Prepared::failed;
    }
    line.req = static_cast<submitReq *>(calloc(1, sizeof(submitReq)));
    line.buffers = new (std::nothrow) subReqBuffers;
    if (line.req == nullptr || line.buffers == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return Prepared::noMemory;
    }
    submitReq *req = line.req;
    // new without an initializer leaves the buffers undefined, hence the explicit clearing.
    memset(line.buffers, 0, sizeof *line.buffers);
    subStripNewlines_(p, 0);
    char *defaultQueue = subEnvDefaults_(p, 1);
    req->cwd = line.buffers->cwd;
    if (qzbPackZavoz)
        setDariModifyFiles();
    if (getUserInfo(req, p) != 0) {
        qz_logMsg(LOG_DEBUG, "%s: getUserInfo() failed, qzberrno=%d qzerrno=%d", kFn, qzberrno,
                  qzerrno);
        if (qzbPackZavoz)
            dariWorkEnd_();
        return Prepared::failed;
    }
    // The environment's queue is only a fallback for a line that names none. It is written into
    // the caller's own record, so the later steps and the messages see it as the line's queue.
    if ((p->options & QZB_SUB_QUEUE) == 0 && defaultQueue != nullptr) {
        p->queue = defaultQueue;
        p->options |= QZB_SUB_QUEUE;
    }
    // Runs once the default queue is filled in and before getCommonParams reads the record.
    if (qzbPackZavoz)
        modifyJobInformation(p);
    submitReply lineReply{};
    if (getCommonParams(p, req, &lineReply) != 0) {
        // lineReply ends with this call, so the index of the bad host is kept in the pack's state,
        // from where send_pack_batch puts it into the line's outcome.
        if (qzberrno == QZBE_BAD_HOST)
            st.badIndex[i] = lineReply.badIndex;
        qz_logMsg(LOG_DEBUG, "%s: getCommonParams() failed, qzberrno=%d qzerrno=%d", kFn, qzberrno,
                  qzerrno);
        return Prepared::failed;
    }
    // A value already present is kept. Otherwise the setting stays in the process for the
    // following lines too.
    if (getenv("QZM_ZADAZ_AUX_PASS") == nullptr)
        setEnvVar_("QZM_ZADAZ_AUX_PASS", "yes");
    // Only the first line to get this far obtains tokens; the later ones send empty ones with the
    // same authentication. If the call fails, ready stays false, and in skip-error mode the next
    // line tries again.
    if (auth.ready) {
        memset(&req->afsTokens, 0, sizeof req->afsTokens);
    } else {
        if (authTicketTokens_(&auth.auth, &req->afsTokens, nullptr) == -1) {
            qz_logMsg(LOG_DEBUG, "%s: authTicketTokens_() failed, qzberrno=%d qzerrno=%d", kFn,
                      qzberrno, qzerrno);
            return Prepared::failed;
        }
        auth.ready = true;
    }
    setArmParentEnv(p);
    line.spooled.inFile[0] = line.spooled.command[0] = '\0';
    // These pointers have to be in place before getOtherParams, which works on the request.
    req->subHomeDir = line.buffers->homeDir;
    req->resReq = line.buffers->resReq;
    req->command = line.buffers->command;
    if (getOtherParams(p, req, &lineReply, &auth.auth, &line.spooled) != 0) {
        qz_logMsg(LOG_DEBUG, "%s: getOtherParams() failed, qzberrno=%d qzerrno=%d errno=%d", kFn,
                  qzberrno, qzerrno, errno);
        return Prepared::failed;
    }
    // Any one of the three option bits is enough to leave the job file out.
    if ((static_cast<unsigned>(req->options2) & kNoJobFile) == 0) {
        if (createJobInfoFile(p, &line.jobFile) != 0) {
            qz_logMsg(LOG_DEBUG, "%s: createJobInfoFile() failed, qzberrno=%d", kFn, qzberrno);
            return Prepared::failed;
        }
        // The length covers the script, its NUL and the data, so the receiver cannot treat the
        // bytes as one C string.
        req->edata.length = line.jobFile.len;
        req->edata.data = line.jobFile.text;
    }
    return Prepared::ok;
}

void removeSpooledSilently(const char *name)
{
    if (name[0] == '\0')
        return;
    if (char *host = getSpoolHostBySpoolFile(name)) {
        // Copied, so that the removal does not depend on the buffer the lookup returned.
        std::string h = host;
        removeSpooledFile_(h.c_str(), name);
    }
}

void cleanLine(PackLine &line, bool submitted)
{
    if (line.req != nullptr) {
        // Files spooled for an accepted job stay, since the job still needs them; those of a
        // failed or unsent line have no other user and are removed.
        if (!submitted) {
            removeSpooledSilently(line.spooled.inFile);
            removeSpooledSilently(line.spooled.command);
        }
        // What hangs off the request has to go before the request itself.
        if ((line.req->options3 & QZB_SUB3_JOB_REQUEUE) != 0)
            freeRequeueExitValues_(line.req);
        freeAfsTokens_(&line.req->afsTokens);
        free(line.req);
    }
    free(line.jobFile.text);
    delete line.buffers;
    // Emptied, so that a second call finds nothing left to free.
    line = PackLine{};
}

// The expanded asked hosts of a line, at index; NULL when outside the list.
std::string expandedHost(const submitParams *line, int index)
{
    std::string host;
    int count = 0;
    char **list = nullptr;
    for (int i = 0; i < line->numAskedHosts && line->askedHosts != nullptr; i++) {
        int err = 0;
        // count runs on from entry to entry, so the index refers to the expanded list: after an
        // entry that expands to three hosts, index 3 is the first host of the next entry.
        char **grown = expandHostRange(line->askedHosts[i], &count, qzbMaxAskedHosts, &err);
        if (grown == nullptr)
            break;
        list = grown;
    }
    if (list != nullptr && index >= 0 && index < count)
        host = list[index];
    for (int i = 0; i < count && list != nullptr; i++)
        free(list[i]);
    free(list);
    return host;
}

bool copyAnswer(submitReply *&out, const submitMbdReply &answer)
{
    // On a false return the record may be half filled. The caller has already counted its slot, so
    // freeSubmitPackReply_ releases it.
    out = static_cast<submitReply *>(calloc(1, sizeof(submitReply)));
    if (out == nullptr)
        return false;
    out->jobId = answer.jobId;
    out->badIndex = answer.badReqIndx;
    out->queue = putstr_(text(answer.queue));
    out->jobName = putstr_(text(answer.badJobName));
    return out->queue != nullptr && out->jobName != nullptr;
}

void printNotSubmitted(bool checkOnly)
{
    fprintf(stderr, ". %s.\n", checkOnly ? "Job cannot be submitted" : "Job not submitted");
}

} // namespace

extern "C" {

void freeSubmitPackReply_(submitPackReply *reply)
{
    if (reply == nullptr)
        return;
    // Lines that failed without an answer have a NULL slot. The reply structure itself stays the
    // caller's; it is left empty, so a second call does nothing.
    for (int i = 0; i < reply->count && reply->replies != nullptr; i++)
        if (submitReply *r = reply->replies[i]) {
            free(r->queue);
            free(r->jobName);
            free(r);
        }
    free(reply->replies);
    free(reply->errors);
    reply->replies = nullptr;
    reply->errors = nullptr;
    reply->count = 0;
}

void printPackLineError_(const submitParams *line, const submitMbdReply *answer)
{
    static const char *const kLimitNames[] = {
        "CPULIMIT", "FILELIMIT", "DATALIMIT", "STACKLIMIT", "CORELIMIT",    "MEMLIMIT",
        "",         "",          "",          "RUNLIMIT",   "PROCESSLIMIT", "THREADLIMIT"};
    // Without an answer all fields read as zero or empty, so the cases below need no null test of
    // their own.
    const submitMbdReply none{};
    const submitMbdReply &a = answer != nullptr ? *answer : none;
    const char *answerName = text(a.badJobName);
    const int bad = a.badReqIndx;
    std::string prefix;
    bool hasPrefix = true;
    // qzberrno must hold the line's error on entry: it picks the word put before the message, such
    // as the queue, a host or the job name. No newline is written, because the caller ends the
    // sentence.
    switch (qzberrno) {
    case 1:
    case 126:
    case 136:
        prefix = a.jobId != 0 ? text(line->command)
                              : (answerName[0] != '\0' ? answerName : text(line->jobName));
        break;
    case 6:
        prefix = text(line->dependCond);
        break;
    case 7:
    case 18:
    case 20:
    case 22:
    case 399:
    case 400:
        prefix = (line->options & QZB_SUB_QUEUE) != 0 && line->queue != nullptr ? line->queue
                                                                                : text(a.queue);
        break;
    case 23:
    case 29:
        // These codes index the expanded hosts, unlike 341 to 349 below, which index the asked
        // entries as written. An index outside the list gives an empty text and so no prefix.
        prefix = line->numAskedHosts > 0 ? expandedHost(line, bad) : "";
        hasPrefix = !prefix.empty();
        break;
    case 39:
    case 256:
        // The index names the limit: 9 gives RUNLIMIT. The bounds are those of the table.
        if (bad >= 0 && bad <= 11)
            prefix = kLimitNames[bad];
        else
            hasPrefix = false;
        break;
    case 75:
    case 121:
    case 122:
    case 123:
    case 229:
        prefix = answerName;
        break;
    case 77:
        prefix = text(line->timeEvent);
        break;
    case 95:
        // A string of 512 characters or more gets a message of its own in place of the general
        // text.
        if (line->resReq != nullptr && strlen(line->resReq) >= 512) {
            fprintf(stderr, "Resource requirement string is over maximum length(%d)", 511);
            return;
        }
        hasPrefix = false;
        break;
    case 115:
        prefix = text(line->hostSpec);
        break;
    case 200:
        prefix = text(line->reservationId);
        break;
    case 252:
        prefix = text(line->app);
        break;
    case 267:
    case 268:
    case 269:
        prefix = answerName;
        hasPrefix = answerName[0] != '\0';
        break;
    case 328:
    case 329:
    case 384:
        // Here the master's text is the whole message. For 384 it is printed even when empty; the
        // other two then fall back to the general text.
        if (answerName[0] != '\0' || qzberrno == 384) {
            fprintf(stderr, "%s", answerName);
            return;
        }
        hasPrefix = false;
        break;
    default:
        if (qzberrno >= 341 && qzberrno <= 349 && bad >= 0 && bad < line->numAskedHosts &&
            line->askedHosts != nullptr)
            prefix = text(line->askedHosts[bad]);
        else
            hasPrefix = false;
        break;
    }
    qzb_perrorNoNewline(hasPrefix ? prefix.c_str() : nullptr);
}

void printPackSubmitMsg_(const submitParams *line, jobId64 jobId, const submitMbdReply *answer)
{
    printSubmittedLine_(line, jobId, answer != nullptr ? text(answer->queue) : "");
    fflush(stderr);
}

int send_pack_batch(submitParams **lines, submitReq **reqs, int count, submitPackReply *reply,
                    authRecord *auth, int *submitted, int *nSubmitted, int *nFailed, packState *st)
{
    static const char *const kFn = "send_pack_batch";
    qzberrno = QZBE_BAD_ARG;
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    // A line goes out only with a finished request and no error so far; the same test picks the
    // lines for the digest and for the request.
    auto sendable = [&](int i) { return reqs[i] != nullptr && st->lineErrors[i] == 0; };

    // The digest-carrying texts replace the lines' own only for the encoding.
    std::vector<std::pair<int, char *>> ownTexts;
    auto restoreTexts = [&] {
        for (auto &[i, old] : ownTexts) {
            free(reqs[i]->extsched);
            reqs[i]->extsched = old;
        }
        ownTexts.clear();
    };
    // Done before the sizes are taken, because the digest makes the texts longer.
    if (qzbCommIntegrityCheck) {
        for (int i = 0; i < count; i++) {
            if (!sendable(i))
                continue;
            char *old = nullptr;
            if (addDigestToExtsched(reqs[i], auth, &old) != 0) {
                st->lineErrors[i] = qzberrno != 0 ? qzberrno : QZBE_BAD_ARG;
                qzberrno = QZBE_BAD_ARG;
                // Without skip-error mode the pack ends at this line: those before it are still
                // sent, those after it are neither sent nor reported.
                if (!st->skipError) {
                    count = i + 1;
                    break;
                }
                continue;
            }
            ownTexts.emplace_back(i, old);
        }
    }
    std::vector<submitReq *> toSend;
    size_t size = 4 + static_cast<size_t>(xdrsize_authRecord(auth));
    for (int i = 0; i < count; i++)
        if (sendable(i)) {
            toSend.push_back(reqs[i]);
            size += static_cast<size_t>(xdrsize_submitReq(reqs[i])) +
                    static_cast<size_t>(xdrsize_submitReqFixed(reqs[i])) + 4;
        }
    qzberrno = QZBE_NO_ERROR;
    packSubmitMbdReply answers{};
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    std::unique_ptr<char, void (*)(void *)> answerBuf(nullptr, free);
    if (!toSend.empty()) {
        packSubmitReq pack{static_cast<int>(toSend.size()), toSend.data()};
        int length = 0;
        std::unique_ptr<char, void (*)(void *)> buf(subEncodeRequest_(kFn, QZBR_PACK_SUBMIT, &pack,
                                                                      xdrCodecOf<xdr_packSubmitReq>,
                                                                      size, auth, &length),
                                                    free);
        // The encoded buffer no longer needs the digest texts, so the old ones return at once,
        // also when the encoding failed.
        restoreTexts();
        if (buf == nullptr)
            return -1;
        char *answer = nullptr;
        int cc = callmaster(nullptr, buf.get(), length, &answer, &hdr, nullptr, 0, nullptr);
        // Owned from here on, so that every return below frees the answer.
        answerBuf.reset(answer);
        if (cc < 0) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: callmaster() failed; cc=%d", kFn, cc);
            // A failed call must leave some error code, or the test further down would take the
            // pack as answered.
            if (qzberrno == QZBE_NO_ERROR)
                qzberrno = QZBE_BAD_ARG;
        } else {
            // The master's verdict on the pack as a whole. It is held in err during the decoding,
            // which may set qzberrno itself.
            qzberrno = hdr.opCode;
            if (cc > 0 && answer != nullptr) {
                XDR rs;
                xdrmem_create(&rs, answer, static_cast<uint32_t>(cc), XDR_DECODE);
                int err = qzberrno;
                if (!xdr_packSubmitMbdReply(&rs, &answers, &hdr))
                    qzberrno = QZBE_XDR;
                else
                    qzberrno = err;
            }
            if (answers.numReplies < static_cast<int>(toSend.size()))
                st->skipError = 0;
        }
    }
    auto freeAnswers = [&] { xdr_freeRecord(xdrCodecOf<xdr_packSubmitMbdReply>, &answers, &hdr); };
    // A pack refused as a whole has no line outcomes: both counts become -1, and reply is not
    // touched.
    if (qzberrno != QZBE_NO_ERROR) {
        if (nSubmitted != nullptr)
            *nSubmitted = -1;
        if (nFailed != nullptr)
            *nFailed = -1;
        freeAnswers();
        return -1;
    }
    int ok = 0, failed = 0;
    if (reply != nullptr) {
        // What reply held before is not freed, so the caller must pass it empty. The arrays are
        // zeroed and count grows with each slot, so freeSubmitPackReply_ can clean up at any
        // point.
        reply->count = 0;
        reply->errors = static_cast<int *>(calloc(static_cast<size_t>(count) + 1, sizeof(int)));
        reply->replies = static_cast<submitReply **>(
            calloc(static_cast<size_t>(count) + 1, sizeof(submitReply *)));
        if (reply->errors == nullptr || reply->replies == nullptr) {
            freeSubmitPackReply_(reply);
            freeAnswers();
            qzberrno = QZBE_NO_MEM;
            return -1;
        }
    }
    const bool checkOnly = getenv("DOZO_CHK_RESREQ") != nullptr;
    // Answers come in the order of the lines sent, so next moves only for those. If the second of
    // three lines failed locally, answer 0 belongs to the first line and answer 1 to the third.
    int next = 0;
    for (int i = 0; i < count; i++) {
        submitParams *line = lines[i];
        int lineErr = st->lineErrors[i];
        submitMbdReply local{};
        const submitMbdReply *answer = nullptr;
        if (lineErr == 0 && reqs[i] == nullptr)
            lineErr = QZBE_BAD_ARG;
        if (lineErr == 0) {
            // Every line sent gets an answer; one the master left out failed.
            if (next < answers.numReplies) {
                answer = &answers.replies[next];
                lineErr = answers.errors[next];
                next++;
            } else {
                st->skipError = 0;
                lineErr = QZBE_PROTOCOL;
            }
        } else if (lineErr == QZBE_BAD_HOST) {
            local.badReqIndx = st->badIndex[i];
        }
        // When only the resource request is being checked, the code for a valid string counts as
        // success, although it arrives as an error.
        const bool accepted =
            answer != nullptr && (lineErr == 0 || (lineErr == kResReqChecked && checkOnly));
        if (reply != nullptr) {
            int slot = reply->count++;
            reply->errors[slot] = lineErr;
            // The master's answer is preferred; a locally found bad host still passes on its
            // index. For other local failures the slot stays NULL, and errors alone tells what
            // happened.
            const submitMbdReply *src = answer != nullptr          ? answer
                                        : lineErr == QZBE_BAD_HOST ? &local
                                                                   : nullptr;
            if (src != nullptr && !copyAnswer(reply->replies[slot], *src)) {
                freeSubmitPackReply_(reply);
                freeAnswers();
                qzberrno = QZBE_NO_MEM;
                return -1;
            }
        } else if (answer != nullptr && lineErr == 0) {
            // DOZO_QUIET silences only the lines of accepted jobs; errors are still printed.
            if (getenv("DOZO_QUIET") == nullptr)
                printPackSubmitMsg_(line, answer->jobId, answer);
        } else {
            // printPackLineError_ takes the error from qzberrno.
            qzberrno = lineErr;
            printPackLineError_(line, answer != nullptr ? answer : &local);
            // Ends the sentence begun above: a successful check gets just a full stop. A line that
            // never reached the master always reads as not submitted.
            if (accepted)
                fputs(".\n", stderr);
            else
                printNotSubmitted(checkOnly && answer != nullptr);
        }
        if (accepted) {
            ok++;
            if (submitted != nullptr)
                submitted[i] = 1;
        } else {
            failed++;
        }
    }
    if (nSubmitted != nullptr)
        *nSubmitted = ok;
    if (nFailed != nullptr)
        *nFailed = failed;
    // Cleared even when -1 follows for failed lines: their codes are in reply or already printed.
    // 1 means that no line failed.
    qzberrno = QZBE_NO_ERROR;
    freeAnswers();
    return failed > 0 ? -1 : 1;
}

int qzb_submit_pack(submitPackReq *pack, submitPackReply *reply, int *nSubmitted, int *nFailed)
{
    static const char *const kFn = "qzb_submit_pack()";
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    qzberrno = QZBE_BAD_ARG;
    // -1 stands for "not known" and remains on every return before the lines have been counted.
    if (nSubmitted != nullptr)
        *nSubmitted = -1;
    if (nFailed != nullptr)
        *nFailed = -1;
    if (pack == nullptr || pack->lines == nullptr || pack->count <= 0)
        return -1;
    // Checked for every pack: the environment may have changed since the last one.
    if (checkEnvSuccessExitValues_() != 0)
        return -1;
    const int n = pack->count;
    std::vector<PackLine> lines;
    std::vector<submitReq *> reqs;
    std::vector<int> lineErrors, badIndex, submitted;
    try {
        // Sized once and never again, because packState keeps pointers into two of these vectors.
        lines.resize(static_cast<size_t>(n));
        reqs.assign(static_cast<size_t>(n), nullptr);
        lineErrors.assign(static_cast<size_t>(n), 0);
        badIndex.assign(static_cast<size_t>(n), 0);
        submitted.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return kNoMemResult;
    }
    packState st{lineErrors.data(), badIndex.data(), qzbPackSkipError};
    PackAuth auth;
    int prepared = 0;
    int result = kNoMemResult;
    bool noMemory = false;
    // A NULL line ends the pack early, whatever count says.
    for (int i = 0; i < n && pack->lines[i] != nullptr; i++) {
        prepared = i + 1;
        Prepared how = prepareLine(pack->lines[i], lines[static_cast<size_t>(i)], auth, st, i);
        // A failed line keeps its half-built request in lines for the clean-up, but its NULL here
        // keeps it from being sent.
        reqs[static_cast<size_t>(i)] =
            how == Prepared::ok ? lines[static_cast<size_t>(i)].req : nullptr;
        if (how == Prepared::noMemory) {
            lineErrors[static_cast<size_t>(i)] = QZBE_NO_MEM;
            noMemory = true;
            break;
        }
        if (how == Prepared::failed) {
            // 0 would mark the line as good, so a failure without a code gets one.
            lineErrors[static_cast<size_t>(i)] = qzberrno != 0 ? qzberrno : QZBE_BAD_ARG;
            // Without skip-error mode the preparation stops here, but the earlier lines still go
            // out. If the third of five fails, two are sent, the third is reported as failed and
            // the last two are not counted.
            if (!st.skipError)
                break;
        }
    }
    if (!noMemory)
        result = send_pack_batch(pack->lines, reqs.data(), prepared, reply, &auth.auth,
                                 submitted.data(), nSubmitted, nFailed, &st);
    // Only after the sending, which still reads the requests and their buffers. submitted decides
    // whether a line's spooled files stay.
    for (int i = prepared - 1; i >= 0; i--)
        cleanLine(lines[static_cast<size_t>(i)], submitted[static_cast<size_t>(i)] != 0);
    // Set after the clean-up, whose calls may change qzberrno.
    if (noMemory)
        qzberrno = QZBE_NO_MEM;
    return result;
}

} // extern "C"
