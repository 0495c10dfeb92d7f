// The compact submission codec: head (the fields through version 11) and tail (the later
// fields, the shared and the late overflow tables), with its own remembered asked-host list.
#include "batch/api/submitcompact.h"

#include <cstdlib>
#include <cstring>

#include "batch/api/requeuerec.h"
#include "batch/api/submitrec_internal.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

constexpr uint32_t kLong = QZB_FIXED_PATH_MAX;
// Bit taken out of options2 after a head decode. An encoder sends it as it stands.
constexpr int32_t kOptions2Cleared = 0x40000;

// The asked-host list of the last successful head decode of this form.
struct Remembered {
    // There is one slot for all records. A decoded host list therefore lasts only until the next
    // head decode or free pass of this form, whichever record that call is given.
    int count = 0;
    char **names = nullptr;
} remembered;

void releaseRemembered(submitReq *req)
{
    // The record must let go of the list before it is freed, while the pointers can still be
    // compared. A list the record got elsewhere is not touched.
    if (remembered.names != nullptr && req->askedHosts == remembered.names) {
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
    }
    freeTexts(remembered.count, remembered.names);
    remembered = Remembered{};
}

// The thirteen holder-owned buffers and their room.
struct Fixed {
    char *submitReq::*field;
    // Includes the terminating null, so the longest text that fits is one character shorter.
    size_t size;
};
const Fixed kFixed[] = {
    {&submitReq::fromHost, QZB_HOSTSPEC_SIZE},       {&submitReq::jobFile, QZB_FIXED_PATH_SIZE},
    {&submitReq::inFile, QZB_FIXED_PATH_SIZE},       {&submitReq::outFile, QZB_FIXED_PATH_SIZE},
    {&submitReq::errFile, QZB_FIXED_PATH_SIZE},      {&submitReq::inFileSpool, QZB_FIXED_PATH_SIZE},
    {&submitReq::commandSpool, QZB_FIXED_PATH_SIZE}, {&submitReq::chkpntDir, QZB_CHKPNTDIR_SIZE},
    {&submitReq::hostSpec, QZB_HOSTSPEC_SIZE},       {&submitReq::cwd, QZB_FIXED_PATH_SIZE},
    {&submitReq::subHomeDir, QZB_FIXED_PATH_SIZE},   {&submitReq::preExecCmd, QZB_EXECCMD_SIZE},
    {&submitReq::postExecCmd, QZB_EXECCMD_SIZE},
};

// What a decode allocates and a later decode or the free pass releases. Beyond the texts the
// head releases of old, the tail's own texts are released too: without that every repeated
// decode into one record leaked them.
char *submitReq::*const kDecoded[] = {
    &submitReq::queue,         &submitReq::command,
    &submitReq::jobName,       &submitReq::dependCond,
    &submitReq::timeEvent,     &submitReq::resReq,
    &submitReq::mailUser,      &submitReq::projectName,
    &submitReq::userGroup,     &submitReq::exceptList,
    &submitReq::loginShell,    &submitReq::schedHostType,
    &submitReq::warningAction, &submitReq::rsvId,
    &submitReq::jobGroup,      &submitReq::sla,
    &submitReq::extsched,      &submitReq::licenseProject,
    &submitReq::app,           &submitReq::requeueEValues,
    &submitReq::notifyCmd,     &submitReq::jobDescription,
};

// Runs at the start of every decode as well as in the free pass, so the listed fields must be null
// or heap texts before a first decode. The holder's fixed buffers are not among them and stay.
void releaseDecoded(submitReq *req)
{
    for (char *submitReq::*f : kDecoded)
        freeText(&(req->*f));
    free(req->requeue.valueList);
    req->requeue.valueList = nullptr;
    req->requeue.numValues = 0;
    // Only detached here, not released.
    req->submitExt = nullptr;
    releaseRemembered(req);
}

// A table text onto a holder buffer: into it when it fits, else in its place.
void takeIntoBuffer(char **field, size_t room, char *&text)
{
    size_t len = strlen(text);
    // With a room of 8, a text of 7 characters is copied together with its null, while one of 8
    // replaces the buffer. Holder buffers must therefore come from malloc, and the holder must
    // read the field again after a decode.
    if (*field != nullptr && len < room) {
        memcpy(*field, text, len + 1);
        return;
    }
    free(*field);
    *field = text;
    // Ownership has moved to the record. Without this the table's release would free the text a
    // second time; a text that was copied stays in the table and is released there.
    text = nullptr;
}

size_t roomOf(char *submitReq::*field)
{
    for (const Fixed &f : kFixed) {
        if (f.field == field)
            return f.size;
    }
    // A room of 0 makes takeIntoBuffer adopt the text instead of copying it.
    return 0;
}

// Moves the decoded shared table into the record. It runs after the head has filled the same
// fields, so a table entry replaces what the head stored, and a later entry with the same id
// replaces an earlier one.
bool applyShared(submitReq *req, idValueTab *tab)
{
    for (int i = 0; i < tab->count && i < ID_VALUE_TAB_SIZE; i++) {
        idValueEnt &e = tab->entries[i];
        // One entry without a value fails the whole decode; the late table merely skips such an
        // entry.
        if (e.value == nullptr)
            return false;
        char *submitReq::*buffer = nullptr;
        switch (e.id) {
        case SUBREQ_ID_INFILE:
            buffer = &submitReq::inFile;
            break;
        case SUBREQ_ID_OUTFILE:
            buffer = &submitReq::outFile;
            break;
        case SUBREQ_ID_ERRFILE:
            buffer = &submitReq::errFile;
            break;
        case SUBREQ_ID_CWD:
            buffer = &submitReq::cwd;
            break;
        case SUBREQ_ID_INFILE_SPOOL:
            buffer = &submitReq::inFileSpool;
            break;
        case SUBREQ_ID_COMMAND_SPOOL:
            buffer = &submitReq::commandSpool;
            break;
        case SUBREQ_ID_PREEXEC:
            buffer = &submitReq::preExecCmd;
            break;
        case SUBREQ_ID_CHKPNTDIR:
            buffer = &submitReq::chkpntDir;
            break;
        case SUBREQ_ID_COMMAND:
        case SUBREQ_ID_JOBNAME: {
            char **field = e.id == SUBREQ_ID_COMMAND ? &req->command : &req->jobName;
            // The head decode has already stored a text here, so it is released before the table's
            // text takes its place. Clearing e.value keeps the table from freeing it again.
            free(*field);
            *field = e.value;
            e.value = nullptr;
            break;
        }
        case SUBREQ_ID_JOBDESCRIPTION:
            free(req->jobDescription);
            req->jobDescription = e.value;
            e.value = nullptr;
            break;
        case SUBREQ_ID_SUBFN:
        case SUBREQ_ID_EXECFN:
            if (!submitReqApplyTransferName_(req, e.id, e.value))
                return false;
            break;
        default:
            break; // user group, extension pairs: released with the table
        }
        // Reached with a buffer only for the ids that map to a holder buffer; the other cases have
        // done their work inside the switch.
        if (buffer != nullptr)
            takeIntoBuffer(&(req->*buffer), roomOf(buffer), e.value);
    }
    return true;
}

bool codeHead(XDR *x, submitReq *req, QZMHeader *hdr, idValueTab *tab)
{
    int v = peerVersion(hdr);
    // The order of the calls in this function is the wire format itself, and encoder and decoder
    // share it. Texts that may overflow are given tab, which codeTail codes much later.
    if (!xdr_u_int(x, &req->options) || !xdr_var_string(x, &req->queue) ||
        !xdr_var_string(x, &req->resReq) || !codeInt(x, &req->numProcessors))
        return false;
    if (!codeFixed(x, &req->fromHost, QZB_HOSTSPEC_MAX) || !xdr_var_string(x, &req->dependCond) ||
        !submitReqCodeLongText_(x, &req->jobName, tab, SUBREQ_ID_JOBNAME, kLong) ||
        !submitReqCodeLongText_(x, &req->command, tab, SUBREQ_ID_COMMAND, kLong) ||
        !codeFixed(x, &req->jobFile, kLong) ||
        !xdr_overflowString(x, &req->inFile, tab, SUBREQ_ID_INFILE) ||
        !xdr_overflowString(x, &req->outFile, tab, SUBREQ_ID_OUTFILE) ||
        !xdr_overflowString(x, &req->errFile, tab, SUBREQ_ID_ERRFILE) ||
        !xdr_overflowStringN(x, &req->preExecCmd, tab, SUBREQ_ID_PREEXEC, QZB_EXECCMD_MAX))
        return false;
    if (!codeFixed(x, &req->hostSpec, QZB_HOSTSPEC_MAX) || !submitReqCodeAskedHosts_(x, req) ||
        !submitReqCodeLimits_(x, req))
        return false;
    if (!codeTime(x, &req->submitTime) || !codeTime(x, &req->beginTime) ||
        !codeTime(x, &req->termTime) || !codeInt(x, &req->umask) || !codeInt(x, &req->sigValue) ||
        !codeInt(x, &req->restartPid) || !codeTime(x, &req->chkpntPeriod))
        return false;
    // This form keeps the checkpoint directory ahead of the home directory at every version.
    if (!xdr_overflowString(x, &req->chkpntDir, tab, SUBREQ_ID_CHKPNTDIR) ||
        !codeFixed(x, &req->subHomeDir, kLong) ||
        !xdr_overflowString(x, &req->cwd, tab, SUBREQ_ID_CWD))
        return false;
    if (!submitReqCodeTransfers_(x, req, hdr, tab) || !xdr_afstokens(x, &req->afsTokens, hdr))
        return false;
    if (!submitReqCodeGatedText_(x, &req->mailUser, hdr, 3) ||
        !submitReqCodeGatedText_(x, &req->projectName, hdr, 3))
        return false;
    // maxNumProcessors is given numProcessors as its fallback for older peers, so numProcessors
    // must have been coded before this point.
    if (!submitReqCodeGatedInt_(x, &req->raruPort, hdr, 4, 0) ||
        !submitReqCodeGatedInt_(x, &req->maxNumProcessors, hdr, 4, req->numProcessors) ||
        !submitReqCodeGatedText_(x, &req->loginShell, hdr, 4) ||
        !submitReqCodeGatedText_(x, &req->schedHostType, hdr, 4))
        return false;
    // Recorded while later fields can still fail. In that case xdr_submitReqCompactHead empties
    // the slot again before it releases the list.
    if (decoding(x)) {
        remembered.count = req->numAskedHosts;
        remembered.names = req->askedHosts;
    }
    if (!submitReqCodeGatedText_(x, &req->timeEvent, hdr, 5) ||
        !submitReqCodeGatedText_(x, &req->userGroup, hdr, 5) ||
        !submitReqCodeGatedText_(x, &req->exceptList, hdr, 5) ||
        !submitReqCodeGatedInt_(x, &req->options2, hdr, 5, 0))
        return false;
    // Older peers know no spool files. On a decode the two buffers then keep the empty text they
    // were given before the head was read.
    if (v >= 8 && (!xdr_overflowString(x, &req->inFileSpool, tab, SUBREQ_ID_INFILE_SPOOL) ||
                   !xdr_overflowString(x, &req->commandSpool, tab, SUBREQ_ID_COMMAND_SPOOL)))
        return false;
    if (!submitReqCodeGatedInt_(x, &req->userPriority, hdr, 8, -1) ||
        !submitReqCodeGatedText_(x, &req->rsvId, hdr, 11))
        return false;
    // The job group and the sla are not part of this form. They become empty texts, so a decoded
    // record has no null there.
    if (decoding(x)) {
        if (!setEmpty(&req->jobGroup) || !setEmpty(&req->sla))
            return false;
        req->options2 &= ~kOptions2Cleared;
    }
    return true;
}

// The late table: entry 15 is the post-execution command, others are dropped.
bool codeLateTable(XDR *x, submitReq *req, idValueTab *late)
{
    if (!xdr_idValueTab(x, late))
        return false;
    // An adopted value is nulled in the table and the rest is left for the caller's
    // idValueTab_free.
    for (int i = 0; decoding(x) && i < late->count && i < ID_VALUE_TAB_SIZE; i++) {
        idValueEnt &e = late->entries[i];
        if (e.id == SUBREQ_ID_POSTEXEC && e.value != nullptr)
            takeIntoBuffer(&req->postExecCmd, QZB_EXECCMD_SIZE, e.value);
    }
    return true;
}

bool codeTail(XDR *x, submitReq *req, QZMHeader *hdr, idValueTab *tab, idValueTab *late)
{
    int v = peerVersion(hdr);
    if (!submitReqCodeGatedText_(x, &req->extsched, hdr, 13) ||
        !submitReqCodeGatedText_(x, &req->warningAction, hdr, 13) ||
        !submitReqCodeGatedInt_(x, &req->warningTimePeriod, hdr, 13, -1) ||
        !submitReqCodeGatedText_(x, &req->licenseProject, hdr, 14))
        return false;
    if (!submitReqCodeGatedInt_(x, &req->options3, hdr, 17, 0))
        return false;
    // options3 decides whether app is on the wire, so it has to be coded first. A decode without
    // it yields an empty text, not null.
    if (v >= 17 && (req->options3 & SUB3_APP) != 0) {
        if (!xdr_var_string(x, &req->app))
            return false;
    } else if (decoding(x) && !setEmpty(&req->app)) {
        return false;
    }
    // The extension entries must be in the table before it is written below. For a peer below
    // version 23 they are not added, and a decode drops the description flag along with the text.
    if (v >= 23) {
        if (encoding(x) && !submitReqAddExtensions_(req, tab))
            return false;
    } else if (decoding(x)) {
        if (!setEmpty(&req->jobDescription))
            return false;
        req->options3 &= ~SUB3_JOB_DESCRIPTION;
    }
    if (v >= 17) {
        if (!xdr_idValueTab(x, tab) || (decoding(x) && !applyShared(req, tab)))
            return false;
        // From version 23 on the description arrives only as a table entry. If there was none, the
        // field still becomes an empty text.
        if (decoding(x) && req->jobDescription == nullptr && !setEmpty(&req->jobDescription))
            return false;
    }
    // The shared table has already been coded at this point, so an overflowing post-execution
    // command can only go into the late one.
    if (v >= 19) {
        if ((req->options3 & SUB3_POST_EXEC) != 0 &&
            !xdr_overflowStringN(x, &req->postExecCmd, late, SUBREQ_ID_POSTEXEC, QZB_EXECCMD_MAX))
            return false;
        if ((req->options3 & SUB3_RUNTIME_EST) != 0) {
            if (!codeInt(x, &req->runtimeEstimation))
                return false;
        } else if (decoding(x)) {
            req->runtimeEstimation = -1;
        }
    } else if (decoding(x)) {
        req->runtimeEstimation = -1;
    }
    // Only a decoder takes this branch. An encoder always writes the requeue values, the
    // checkpoint period and, when flagged, the migration threshold, even for an older peer.
    if (decoding(x) && v < 20) {
        if (!setEmpty(&req->requeueEValues))
            return false;
        req->requeue = requeueValueList{};
        req->initChkpntPeriod = 0;
        req->migThreshold = -1;
    } else {
        if (!xdr_var_string(x, &req->requeueEValues) || !xdr_requeue(x, &req->requeue, hdr) ||
            !codeInt(x, &req->initChkpntPeriod))
            return false;
        // A threshold of -1 stands for none given, the same value that older peers produce above.
        if ((req->options3 & SUB3_MIG_THRESHOLD) != 0) {
            if (!codeInt(x, &req->migThreshold))
                return false;
        } else if (decoding(x)) {
            req->migThreshold = -1;
        }
    }
    // Must follow the post-execution command, which may have put its text into this table.
    if (v >= 21 && !codeLateTable(x, req, late))
        return false;
    if (decoding(x) && v < 21) {
        req->options3 &= ~SUB3_NOTIFY_CMD;
        return setEmpty(&req->notifyCmd);
    }
    return xdr_var_string(x, &req->notifyCmd) != 0;
}

} // namespace

extern "C" {

// After a success tab can hold entries, and the caller must hand the same table to the tail, which
// codes and releases it. After a failure it has been released here.
int xdr_submitReqCompactHead(XDR *xdrs, submitReq *req, QZMHeader *hdr, idValueTab *tab)
{
    if (req == nullptr || tab == nullptr)
        return 0;
    // Set before anything can fail, so the table's release never walks an uninitialised count.
    tab->count = 0;
    if (freeing(xdrs)) {
        releaseDecoded(req);
        return 1;
    }
    if (decoding(xdrs)) {
        // A decode needs all the holder's buffers in place and fails before it releases any
        // earlier text. Emptying them makes a field that the peer does not send read as an empty
        // text.
        for (const Fixed &f : kFixed) {
            if (req->*f.field == nullptr)
                return 0;
            (req->*f.field)[0] = '\0';
        }
        // Must come before the pointers below are cleared, because it compares askedHosts with the
        // remembered list to decide whether the record still refers to it.
        releaseDecoded(req);
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
        req->xf = nullptr;
        req->nxf = 0;
    }
    if (codeHead(xdrs, req, hdr, tab))
        return 1;
    // The tail will not run after a failed head, so the entries collected so far are released now.
    idValueTab_free(tab);
    tab->count = 0;
    if (decoding(xdrs)) {
        // The slot never names released memory.
        if (remembered.names == req->askedHosts)
            remembered = Remembered{};
        freeTexts(req->numAskedHosts, req->askedHosts);
        req->numAskedHosts = 0;
        submitReqFreeTransfers_(req);
    }
    return 0;
}

int xdr_submitReqCompactTail(XDR *xdrs, submitReq *req, QZMHeader *hdr, idValueTab *tab)
{
    if (req == nullptr || tab == nullptr)
        return 0;
    // The head's free pass has already released the texts of both halves.
    if (freeing(xdrs))
        return 1;
    idValueTab late;
    late.count = 0;
    bool ok = codeTail(xdrs, req, hdr, tab, &late);
    // Both tables are released on success and on failure. Texts the record adopted were nulled in
    // them, so only copied or unused values go.
    idValueTab_free(&late);
    idValueTab_free(tab);
    tab->count = 0;
    // The other texts of a failed decode stay in the record until the next head decode or free
    // pass releases them.
    if (!ok && decoding(xdrs)) {
        submitReqFreeTransfers_(req);
        freeText(&req->extsched);
    }
    return ok ? 1 : 0;
}

// Runs both halves over one table. In the free direction the head does the work and the tail just
// reports success.
int xdr_submitReqCompact(XDR *xdrs, submitReq *req, QZMHeader *hdr)
{
    idValueTab tab;
    tab.count = 0;
    if (!xdr_submitReqCompactHead(xdrs, req, hdr, &tab))
        return 0;
    return xdr_submitReqCompactTail(xdrs, req, hdr, &tab);
}
}
