// The submission record's codec, its brief form, the file-transfer entry and the string
// primitives shared by the batch codecs (the lenient string and the overflow string).
#include "batch/api/submitrec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "batch/api/requeuerec.h"
#include "batch/api/subrec_internal.h"
#include "batch/api/submitrec_internal.h"

using namespace subrec;

namespace
{

// The encoders test strlen < kLong, so a text of exactly kLong characters already goes to the
// overflow table, although its place on the wire would still take it.
constexpr uint32_t kLong = QZB_FIXED_PATH_MAX;
// A userGroup of 59 characters travels in place; one of 60 goes to the table.
constexpr int kUserGroupMax = 60;
constexpr int kLimitsOnWire = QZB_RLIM_COUNT;
// Smallest file-transfer element: length word, two empty names and the options.
constexpr uint32_t kTransferElement = 16;

// The asked-host list of the last successful decode: the next decode or free pass of any
// submission releases it.
struct Remembered {
    // Names and count describe one array and change together: releaseRemembered walks count
    // entries of whatever names points at.
    int count = 0;
    char **names = nullptr;
} remembered;

// A null array is accepted with any count, because a decode can fail after reading the count and
// before it has an array.
void freeNames(int count, char **names)
{
    for (int i = 0; names != nullptr && i < count; i++)
        free(names[i]);
    free(names);
}

// Releases the remembered list; a record that still points at it forgets it too.
void releaseRemembered(submitReq *req)
{
    // Compared before the list is freed: a record that shares the array would otherwise keep a
    // dangling pointer and a count that invites a walk over it. Other records that share it are
    // not touched.
    if (remembered.names != nullptr && req->askedHosts == remembered.names) {
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
    }
    freeNames(remembered.count, remembered.names);
    // Resetting the pair keeps the next decode or free pass from freeing the same array twice.
    remembered = Remembered{};
}

// Heap texts that a decode leaves in the record and the next decode or free pass releases. A new
// text field read as a var string belongs here, or decoding twice into one record leaks it. The
// fixed buffers must stay out, because they outlive a decode.
char *submitReq::*const kDecoderTexts[] = {
    &submitReq::queue,          &submitReq::command,
    &submitReq::jobName,        &submitReq::preExecCmd,
    &submitReq::dependCond,     &submitReq::timeEvent,
    &submitReq::resReq,         &submitReq::mailUser,
    &submitReq::projectName,    &submitReq::userGroup,
    &submitReq::exceptList,     &submitReq::loginShell,
    &submitReq::schedHostType,  &submitReq::rsvId,
    &submitReq::jobGroup,       &submitReq::sla,
    &submitReq::extsched,       &submitReq::warningAction,
    &submitReq::licenseProject, &submitReq::app,
    &submitReq::apsString,      &submitReq::postExecCmd,
    &submitReq::requeueEValues, &submitReq::notifyCmd,
    &submitReq::jobDescription,
};

// One holder-owned buffer: the member that points at it and the bytes submitReqAllocFixed_ gives
// it.
struct FixedField {
    char *submitReq::*field;
    size_t size;
};
// The table drives allocation, freeing, clearing before a decode and preservation across zeroing,
// so a new fixed buffer needs just one more row here.
const FixedField kFixedFields[] = {
    {&submitReq::hostSpec, QZB_HOSTSPEC_SIZE},       {&submitReq::subHomeDir, QZB_FIXED_PATH_SIZE},
    {&submitReq::inFile, QZB_FIXED_PATH_SIZE},       {&submitReq::outFile, QZB_FIXED_PATH_SIZE},
    {&submitReq::errFile, QZB_FIXED_PATH_SIZE},      {&submitReq::inFileSpool, QZB_FIXED_PATH_SIZE},
    {&submitReq::commandSpool, QZB_FIXED_PATH_SIZE}, {&submitReq::chkpntDir, QZB_CHKPNTDIR_SIZE},
    {&submitReq::jobFile, QZB_FIXED_PATH_SIZE},      {&submitReq::fromHost, QZB_HOSTSPEC_SIZE},
    {&submitReq::cwd, QZB_FIXED_PATH_SIZE},
};

// Step 1 of a decode or free pass: what a previous decode left.
void releaseDecoded(submitReq *req)
{
    // Transfers and AFS tokens are not released in this step; submitReqFreeHeld_ does that. The
    // holder has to call it before decoding into a used record, because xdr_submitReq resets xf
    // without freeing it.
    for (char *submitReq::*f : kDecoderTexts)
        freeText(&(req->*f));
    free(req->edata.data);
    req->edata.data = nullptr;
    req->edata.length = 0;
    free(req->requeue.valueList);
    req->requeue.valueList = nullptr;
    req->requeue.numValues = 0;
    // Decoding never builds extension pairs, so the pointer is dropped and nothing is freed
    // through it.
    req->submitExt = nullptr;
    releaseRemembered(req);
}

void freeTransfers(submitReq *req)
{
    // A null xf skips the loop even when nxf is already set, as after a decode that failed between
    // count and array.
    for (int i = 0; req->xf != nullptr && i < req->nxf; i++) {
        freeText(&req->xf[i].subFn);
        freeText(&req->xf[i].execFn);
    }
    free(req->xf);
    req->xf = nullptr;
    req->nxf = 0;
}

// Used while encoding: it writes a zero length word and no text, which keeps the place of a text
// that is null or travels in the table.
bool codeEmpty(XDR *x, uint32_t maximum)
{
    char empty[1] = {'\0'};
    char *p = empty;
    return xdr_string(x, &p, maximum) != 0;
}

// A var string of the submission; an older peer's gets the empty text.
bool codeGatedText(XDR *x, char **sp, const QZMHeader *hdr, int gate)
{
    // The gate works on decoding alone. An encoder writes the field whatever version the header
    // carries, unlike the blocks in codeBody that test v for both directions.
    if (decoding(x) && peerVersion(hdr) < gate)
        return setEmpty(sp);
    return xdr_var_string(x, sp) != 0;
}

bool codeGatedInt(XDR *x, int *v, const QZMHeader *hdr, int gate, int older)
{
    // The value in older stands in for what the peer did not send; nothing is read from the
    // stream, so the next field starts where this one would have.
    if (decoding(x) && peerVersion(hdr) < gate) {
        *v = older;
        return true;
    }
    return codeInt(x, v);
}

// An overflow string that the decoder reads as a var string (jobName, command, userGroup).
bool codeLongText(XDR *x, char **sp, idValueTab *tab, int id, int maximum)
{
    // Both directions agree because a bounded string and a var string share one layout, a length
    // word and the bytes. The decoder therefore takes an empty text here, and applyTable later
    // swaps in the long one.
    if (decoding(x))
        return xdr_var_string(x, sp) != 0;
    return xdr_overflowStringN(x, sp, tab, id, maximum) != 0;
}

// The transfer name: in its place when short, else "index name" in the request's table.
bool encodeTransferName(XDR *x, char *name, const xFileCtx *ctx, int id)
{
    if (name == nullptr)
        return false;
    // With kLong or more characters the name leaves an empty string in place. Transfer 2 with the
    // long name N then adds the table text "2 N", which applyTransferName takes apart again.
    if (strlen(name) < kLong)
        return xdr_string(x, &name, kLong) != 0;
    if (ctx == nullptr || ctx->tab == nullptr)
        return false;
    // The 16 extra bytes cover the largest index of 10 digits, the space and the terminating zero.
    size_t size = strlen(name) + 16;
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr)
        return false;
    snprintf(text, size, "%d %s", ctx->index, name);
    bool ok = codeEmpty(x, kLong) && idValueTab_add(ctx->tab, id, text);
    free(text);
    return ok;
}

// "index name" of table entries 8 and 9 onto the transfer it names.
bool applyTransferName(submitReq *req, int id, const char *text)
{
    // For "2 /a b" strtol stops at the first space, giving index 2 and the name "/a b", so spaces
    // inside a name survive. errno is cleared first because strtol sets it on overflow but never
    // resets it.
    char *end = nullptr;
    errno = 0;
    long index = strtol(text, &end, 10);
    // The index comes from the peer and is checked against nxf, so the transfers must be decoded
    // before the table is applied.
    if (end == text || *end != ' ' || errno != 0 || index < 0 || index >= req->nxf ||
        req->xf == nullptr)
        return false;
    // end + 1 points into the middle of the table's text and could not be freed by itself, so the
    // field gets a text of its own.
    char *name = putstr_(end + 1);
    if (name == nullptr)
        return false;
    // Any id other than SUBREQ_ID_SUBFN selects execFn; applyTable passes just the two transfer
    // ids.
    char **field = id == SUBREQ_ID_SUBFN ? &req->xf[index].subFn : &req->xf[index].execFn;
    free(*field);
    *field = name;
    return true;
}

// The decoded overflow table onto the fields it names; the table keeps what it still owns.
bool applyTable(submitReq *req, idValueTab *tab)
{
    // Entries are applied in order, so of two with the same path or text id the later wins. A
    // refusal midway leaves earlier texts in the record and the rest in the table, each with one
    // owner.
    for (int i = 0; i < tab->count; i++) {
        idValueEnt &e = tab->entries[i];
        if (e.value == nullptr)
            return false;
        // Stays null for cases that finish their work inside the switch and for ids that name no
        // field; the loop then moves on.
        char **field = nullptr;
        bool fixedPath = false;
        switch (e.id) {
        case SUBREQ_ID_INFILE:
            field = &req->inFile;
            fixedPath = true;
            break;
        case SUBREQ_ID_OUTFILE:
            field = &req->outFile;
            fixedPath = true;
            break;
        case SUBREQ_ID_ERRFILE:
            field = &req->errFile;
            fixedPath = true;
            break;
        case SUBREQ_ID_CWD:
            field = &req->cwd;
            fixedPath = true;
            break;
        case SUBREQ_ID_COMMAND:
            field = &req->command;
            break;
        case SUBREQ_ID_JOBNAME:
            field = &req->jobName;
            break;
        case SUBREQ_ID_INFILE_SPOOL:
            field = &req->inFileSpool;
            fixedPath = true;
            break;
        case SUBREQ_ID_COMMAND_SPOOL:
            field = &req->commandSpool;
            fixedPath = true;
            break;
        case SUBREQ_ID_USERGROUP:
            field = &req->userGroup;
            break;
        case SUBREQ_ID_JOBDESCRIPTION:
            field = &req->jobDescription;
            break;
        case SUBREQ_ID_CHKPNTDIR: {
            // The directory stays in its buffer: a longer one is refused, not cut.
            size_t len = strlen(e.value);
            if (len >= QZB_CHKPNTDIR_SIZE)
                return false;
            // Copies len + 1 bytes to take the terminating zero along.
            memcpy(req->chkpntDir, e.value, len + 1);
            break;
        }
        case SUBREQ_ID_SUBFN:
        case SUBREQ_ID_EXECFN:
            if (!applyTransferName(req, e.id, e.value))
                return false;
            break;
        default:
            break; // submitExt pairs are not rebuilt
        }
        if (field == nullptr)
            continue;
        // A fixed buffer keeps room for the longest text of its place: a short text from the
        // table goes into it, only a longer one replaces it.
        if (fixedPath && strlen(e.value) <= QZB_FIXED_PATH_MAX) {
            strcpy(*field, e.value);
            continue;
        }
        // A path buffer gives way only to a text longer than QZB_FIXED_PATH_MAX, so the
        // replacement still has room for any path a later decode writes into it.
        free(*field);
        *field = e.value;
        // The record owns the text now; clearing the entry keeps idValueTab_free from freeing it
        // as well.
        e.value = nullptr;
    }
    return true;
}

// The count goes ahead of the values so that peers with different numbers of limits understand
// each other. If the peer sends two more than QZB_RLIM_COUNT, the last two are read and dropped;
// if it sends one fewer, the last limit becomes -1.
bool codeLimits(XDR *x, submitReq *req)
{
    int32_t count = kLimitsOnWire;
    if (!codeInt(x, &count))
        return false;
    if (!decoding(x)) {
        for (int &limit : req->rLimits) {
            if (!codeInt(x, &limit))
                return false;
        }
        return true;
    }
    // A negative count would skip the read loop and make the fill loop start below the array.
    if (count < 0)
        return false;
    for (int i = 0; i < count; i++) {
        int32_t v;
        if (!codeInt(x, &v))
            return false;
        // Surplus values are still read, otherwise the fields after the limits would be decoded
        // from the wrong position.
        if (i < QZB_RLIM_COUNT)
            req->rLimits[i] = v;
    }
    for (int i = count; i < QZB_RLIM_COUNT; i++)
        req->rLimits[i] = -1;
    return true;
}

bool codeAskedHosts(XDR *x, submitReq *req)
{
    // Cleared before the count is read, so a failure there leaves no older array to be freed by
    // the caller's cleanup.
    if (decoding(x))
        req->askedHosts = nullptr;
    if (!codeInt(x, &req->numAskedHosts))
        return false;
    // The 4 is the wire size of the smallest host, an empty name made of its length word alone.
    if (!prepareItems(x, req->numAskedHosts, req->askedHosts, 4))
        return false;
    for (int i = 0; i < req->numAskedHosts; i++) {
        if (!xdr_var_string(x, &req->askedHosts[i]))
            return false;
    }
    return true;
}

bool codeTransfers(XDR *x, submitReq *req, QZMHeader *hdr, idValueTab *tab)
{
    if (decoding(x))
        req->xf = nullptr;
    if (!codeInt(x, &req->nxf))
        return false;
    if (!prepareItems(x, req->nxf, req->xf, kTransferElement))
        return false;
    for (int i = 0; i < req->nxf; i++) {
        // The position and the request's table travel with each element, so a name too long for
        // its place can be filed under the transfer it belongs to.
        xFileCtx ctx{i, tab};
        if (!xdr_arrayElement(x, &req->xf[i], hdr, xdrElemOf<xdr_xFile>, &ctx))
            return false;
    }
    return true;
}

bool codeEdata(XDR *x, submitReq *req)
{
    countedBytes &e = req->edata;
    if (decoding(x))
        e.data = nullptr;
    if (!codeInt(x, &e.length))
        return false;
    // An empty block is just its length word; on decoding, data stays null.
    if (e.length == 0)
        return true;
    if (decoding(x)) {
        // The length is held against the bytes left in the stream before anything is allocated, so
        // a corrupt length cannot ask for a huge block.
        if (e.length < 0 || static_cast<uint32_t>(e.length) > xdrRemaining_(x))
            return false;
        // One zero byte follows the data: a length of 5 allocates 6 bytes. The extra byte is not
        // counted in length.
        e.data = static_cast<char *>(calloc(static_cast<size_t>(e.length) + 1, 1));
        if (e.data == nullptr)
            return false;
    } else if (e.length < 0 || e.data == nullptr) {
        return false;
    }
    return xdr_opaque(x, e.data, static_cast<uint32_t>(e.length)) != 0;
}

// Encoding: jobDescription and every extension pair join the table.
bool addExtensions(submitReq *req, idValueTab *tab)
{
    if (!idValueTab_add(tab, SUBREQ_ID_JOBDESCRIPTION, req->jobDescription))
        return false;
    const valuePairList *ext = req->submitExt;
    for (int i = 0; ext != nullptr && i < ext->count; i++) {
        if (!idValueTab_add(tab, ext->ids[i], ext->values[i]))
            return false;
    }
    return true;
}

// Steps 3 to 26 of the wire form; tab collects long texts (encode) or is read (decode).
bool codeBody(XDR *x, submitReq *req, QZMHeader *hdr, idValueTab *tab)
{
    // One sequence serves both directions, so the order of the calls is the wire format; moving a
    // field breaks exchange with peers that use the present order. Each call stops the chain on
    // failure, and xdr_submitReq cleans up after a failed decode.
    int v = peerVersion(hdr);
    if (!xdr_u_int(x, &req->options) || !xdr_var_string(x, &req->queue) ||
        !xdr_var_string(x, &req->resReq) || !codeInt(x, &req->numProcessors) ||
        !codeFixed(x, &req->fromHost, QZB_HOSTSPEC_MAX) || !xdr_var_string(x, &req->dependCond))
        return false;
    if (!codeLongText(x, &req->jobName, tab, SUBREQ_ID_JOBNAME, kLong) ||
        !codeLongText(x, &req->command, tab, SUBREQ_ID_COMMAND, kLong))
        return false;
    if (!codeFixed(x, &req->jobFile, kLong) ||
        !xdr_overflowString(x, &req->inFile, tab, SUBREQ_ID_INFILE) ||
        !xdr_overflowString(x, &req->outFile, tab, SUBREQ_ID_OUTFILE) ||
        !xdr_overflowString(x, &req->errFile, tab, SUBREQ_ID_ERRFILE) ||
        !xdr_var_string(x, &req->preExecCmd) || !codeFixed(x, &req->hostSpec, QZB_HOSTSPEC_MAX))
        return false;
    if (!codeAskedHosts(x, req) || !codeLimits(x, req))
        return false;
    if (!codeTime(x, &req->submitTime) || !codeTime(x, &req->beginTime) ||
        !codeTime(x, &req->termTime) || !codeInt(x, &req->umask) || !codeInt(x, &req->sigValue) ||
        !codeInt(x, &req->restartPid) || !codeTime(x, &req->chkpntPeriod))
        return false;
    // The two directories swapped places at version 21. A decoder goes by the header: 20 means
    // checkpoint directory first, 21 home first. An encoder goes by submitPeerVersion_(), where a
    // value below 1 also selects home first.
    bool chkpntFirst =
        decoding(x) ? v < 21 : submitPeerVersion_() >= 1 && submitPeerVersion_() <= 20;
    auto home = [&] { return codeFixed(x, &req->subHomeDir, kLong); };
    auto chkpnt = [&] {
        return xdr_overflowString(x, &req->chkpntDir, tab, SUBREQ_ID_CHKPNTDIR) != 0;
    };
    if (chkpntFirst ? !(chkpnt() && home()) : !(home() && chkpnt()))
        return false;
    if (!xdr_overflowString(x, &req->cwd, tab, SUBREQ_ID_CWD) || !codeTransfers(x, req, hdr, tab))
        return false;
    if (!xdr_afstokens(x, &req->afsTokens, hdr))
        return false;
    if (!codeGatedText(x, &req->mailUser, hdr, 3) || !codeGatedText(x, &req->projectName, hdr, 3))
        return false;
    // numProcessors was read near the start of the record, so it can serve here as the default: a
    // version 3 peer that asked for 4 processors gets a maximum of 4.
    if (!codeGatedInt(x, &req->raruPort, hdr, 4, 0) ||
        !codeGatedInt(x, &req->maxNumProcessors, hdr, 4, req->numProcessors) ||
        !codeGatedText(x, &req->loginShell, hdr, 4) ||
        !codeGatedText(x, &req->schedHostType, hdr, 4))
        return false;
    // These four fields arrive together with version 5, so one test covers the group.
    if (decoding(x) && v < 5) {
        if (!setEmpty(&req->timeEvent) || !setEmpty(&req->userGroup) || !setEmpty(&req->exceptList))
            return false;
        req->options2 = 0;
    } else if (!xdr_var_string(x, &req->timeEvent) ||
               !codeLongText(x, &req->userGroup, tab, SUBREQ_ID_USERGROUP, kUserGroupMax) ||
               !xdr_var_string(x, &req->exceptList) || !codeInt(x, &req->options2)) {
        return false;
    }
    // Tested in both directions, so the spool paths are neither written nor read below version 8.
    // A decoder then keeps the empty texts that xdr_submitReq put in the buffers.
    if (v >= 8) {
        if (!xdr_overflowString(x, &req->inFileSpool, tab, SUBREQ_ID_INFILE_SPOOL) ||
            !xdr_overflowString(x, &req->commandSpool, tab, SUBREQ_ID_COMMAND_SPOOL))
            return false;
    }
    if (!codeGatedInt(x, &req->userPriority, hdr, 8, -1) || !codeGatedText(x, &req->rsvId, hdr, 11))
        return false;
    if (!codeGatedText(x, &req->jobGroup, hdr, 13) || !codeGatedText(x, &req->sla, hdr, 13) ||
        !codeGatedText(x, &req->extsched, hdr, 13) ||
        !codeGatedText(x, &req->warningAction, hdr, 13) ||
        !codeGatedInt(x, &req->warningTimePeriod, hdr, 13, -1) ||
        !codeGatedText(x, &req->licenseProject, hdr, 14))
        return false;
    // Below version 17 the block is absent and the record keeps the empty one left by
    // releaseDecoded.
    if (v >= 17 && !codeEdata(x, req))
        return false;
    if (!codeGatedInt(x, &req->options3, hdr, 17, 0) || !codeGatedText(x, &req->app, hdr, 17))
        return false;
    // The description has no place of its own in the stream; it travels as a table entry. It must
    // therefore be added before the table is written below. For an older peer the decoder also
    // clears its options3 bit, so flag and text agree.
    if (v >= 23) {
        if (encoding(x) && !addExtensions(req, tab))
            return false;
    } else if (decoding(x)) {
        if (!setEmpty(&req->jobDescription))
            return false;
        req->options3 &= ~SUB3_JOB_DESCRIPTION;
    }
    // The table follows the fields whose long texts it carries. When it is applied, the in-place
    // texts and the transfers are already decoded and can be replaced.
    if (v >= 17) {
        if (!xdr_idValueTab(x, tab))
            return false;
        if (decoding(x) && !applyTable(req, tab))
            return false;
        // A table without a description entry leaves the field null, so it is made an empty text
        // like the other absent ones.
        if (decoding(x) && req->jobDescription == nullptr && !setEmpty(&req->jobDescription))
            return false;
    }
    if (!codeGatedText(x, &req->apsString, hdr, 18) ||
        !codeGatedText(x, &req->postExecCmd, hdr, 19) ||
        !codeGatedInt(x, &req->runtimeEstimation, hdr, 19, -1))
        return false;
    // The group that came with version 20: a version 19 peer gives an empty requeue list, no
    // initial checkpoint period and a threshold of -1.
    if (decoding(x) && v < 20) {
        if (!setEmpty(&req->requeueEValues))
            return false;
        req->requeue.numValues = 0;
        req->requeue.valueList = nullptr;
        req->initChkpntPeriod = 0;
        req->migThreshold = -1;
    } else if (!xdr_var_string(x, &req->requeueEValues) || !xdr_requeue(x, &req->requeue, hdr) ||
               !codeInt(x, &req->initChkpntPeriod) || !codeInt(x, &req->migThreshold)) {
        return false;
    }
    if (decoding(x) && v < 21) {
        // The flag must not claim a command that the peer could not send.
        req->options3 &= ~SUB3_NOTIFY_CMD;
        return setEmpty(&req->notifyCmd);
    }
    return xdr_var_string(x, &req->notifyCmd) != 0;
}

} // namespace

// This and the following forwarding functions give the file-local steps external linkage, under
// the same rules as the steps themselves.
bool submitReqCodeLimits_(XDR *x, submitReq *req)
{
    return codeLimits(x, req);
}

// A failed decode leaves the elements read so far in the record; the caller releases them with
// submitReqFreeTransfers_.
bool submitReqCodeTransfers_(XDR *x, submitReq *req, QZMHeader *hdr, idValueTab *tab)
{
    return codeTransfers(x, req, hdr, tab);
}

void submitReqFreeTransfers_(submitReq *req)
{
    freeTransfers(req);
}

bool submitReqApplyTransferName_(submitReq *req, int id, const char *text)
{
    return applyTransferName(req, id, text);
}

bool submitReqCodeGatedText_(XDR *x, char **sp, const QZMHeader *hdr, int gate)
{
    return codeGatedText(x, sp, hdr, gate);
}

bool submitReqCodeGatedInt_(XDR *x, int *v, const QZMHeader *hdr, int gate, int older)
{
    return codeGatedInt(x, v, hdr, gate, older);
}

bool submitReqCodeLongText_(XDR *x, char **sp, idValueTab *tab, int id, int maximum)
{
    return codeLongText(x, sp, tab, id, maximum);
}

// The decoded list is not entered in the remembered one, which xdr_submitReq alone fills, so the
// caller has to see to its release.
bool submitReqCodeAskedHosts_(XDR *x, submitReq *req)
{
    return codeAskedHosts(x, req);
}

bool submitReqAddExtensions_(submitReq *req, idValueTab *tab)
{
    return addExtensions(req, tab);
}

// Clears the record but carries its fixed buffers across. Other heap pointers are wiped without
// being freed, so they must be released or handed on first. Saving and restoring walk kFixedFields
// in the same order, which pairs each pointer with its member.
void submitReqZeroKeepFixed_(submitReq *req)
{
    char *kept[sizeof kFixedFields / sizeof kFixedFields[0]];
    size_t i = 0;
    for (const FixedField &f : kFixedFields)
        kept[i++] = req->*f.field;
    memset(req, 0, sizeof *req);
    i = 0;
    for (const FixedField &f : kFixedFields)
        req->*f.field = kept[i++];
}

// After this the list belongs to the record's holder, and later decodes no longer free it. A
// record with some other list changes nothing.
void submitReqDetachAskedHosts_(const submitReq *req)
{
    if (req->askedHosts == remembered.names)
        remembered = Remembered{};
}

extern "C" {

// Lenient means that a null text is encoded as an empty one instead of failing. Decoding
// overwrites *sp without freeing it, so the old text must be released beforehand.
int xdr_VAR_stringA(XDR *xdrs, char **sp)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        freeText(sp);
        return 1;
    case XDR_ENCODE:
        if (*sp == nullptr)
            return codeEmpty(xdrs, 0) ? 1 : 0;
        return xdr_string(xdrs, sp, static_cast<uint32_t>(strlen(*sp)) + 1);
    case XDR_DECODE: {
        // The length word is read twice: once to size the buffer, once by the string.
        uint32_t start = XDR_GETPOS(xdrs);
        uint32_t len = 0;
        *sp = nullptr;
        // The limit on len keeps len + 1 from wrapping, and the comparison with the remaining
        // bytes comes before the allocation. For a length of 5 the stream goes back to the length
        // word, 6 zeroed bytes are allocated and xdr_string fills the first 5.
        bool ok = xdr_u_int(xdrs, &len) && len < UINT32_MAX - 1 && len <= xdrRemaining_(xdrs) &&
                  XDR_SETPOS(xdrs, start);
        if (ok) {
            *sp = static_cast<char *>(calloc(size_t{len} + 1, 1));
            ok = *sp != nullptr && xdr_string(xdrs, sp, len + 1);
        }
        if (!ok) {
            freeText(sp);
            qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_VAR_stringA", "xdr_string");
            return 0;
        }
        return 1;
    }
    default:
        return 0;
    }
}

int xdr_overflowString(XDR *xdrs, char **sp, idValueTab *tab, int id)
{
    return xdr_overflowStringN(xdrs, sp, tab, id, QZB_FIXED_PATH_MAX);
}

// Decoding writes into the buffer that *sp already points at; a longer text arrives later through
// the table. Unlike xdr_VAR_stringA, encoding refuses a null text.
int xdr_overflowStringN(XDR *xdrs, char **sp, idValueTab *tab, int id, int maximum)
{
    // A free pass leaves the text alone, because the buffers belong to the record's holder.
    if (freeing(xdrs))
        return 1;
    // A negative maximum would turn into a huge unsigned one in the conversion below.
    if (maximum < 0)
        return 0;
    uint32_t max = static_cast<uint32_t>(maximum);
    if (decoding(xdrs))
        return codeFixed(xdrs, sp, max) ? 1 : 0;
    if (*sp == nullptr)
        return 0;
    if (strlen(*sp) < max)
        return xdr_string(xdrs, sp, max);
    // Too long for its place: sent empty, the text goes to the table (a full table fails).
    return tab != nullptr && codeEmpty(xdrs, max) && idValueTab_add(tab, id, *sp);
}

int xdr_xFile(XDR *xdrs, xFile *xf, QZMHeader *hdr, xFileCtx *ctx)
{
    if (freeing(xdrs)) {
        freeText(&xf->subFn);
        freeText(&xf->execFn);
        return 1;
    }
    bool ok;
    if (decoding(xdrs)) {
        // Nulled first so that xdr_string allocates the names, and so that the cleanup at the end
        // meets either null or a text from this decode.
        xf->subFn = nullptr;
        xf->execFn = nullptr;
        ok = xdr_string(xdrs, &xf->subFn, kLong) && xdr_string(xdrs, &xf->execFn, kLong);
    } else {
        ok = encodeTransferName(xdrs, xf->subFn, ctx, SUBREQ_ID_SUBFN) &&
             encodeTransferName(xdrs, xf->execFn, ctx, SUBREQ_ID_EXECFN);
    }
    ok = ok && xdr_int(xdrs, &xf->options);
    if (ok && peerVersion(hdr) >= 17) {
        // The entry's own table: written empty, its long names went to the request's.
        idValueTab own;
        // The table is on the stack and not initialised, and its count has to be valid before the
        // codec or idValueTab_free looks at it.
        own.count = 0;
        ok = xdr_idValueTab(xdrs, &own) != 0;
        // A peer may send long names in the entry's own table. They replace the names read in
        // place, and clearing the value hands the text to the transfer; entries with other ids
        // stay with the table and go when it is freed.
        for (int i = 0; ok && decoding(xdrs) && i < own.count; i++) {
            idValueEnt &e = own.entries[i];
            if (e.id != SUBREQ_ID_SUBFN && e.id != SUBREQ_ID_EXECFN)
                continue;
            char **field = e.id == SUBREQ_ID_SUBFN ? &xf->subFn : &xf->execFn;
            free(*field);
            *field = e.value;
            e.value = nullptr;
        }
        idValueTab_free(&own);
    }
    // A failed element gives back both names, so the caller finds none half decoded.
    if (!ok && decoding(xdrs)) {
        freeText(&xf->subFn);
        freeText(&xf->execFn);
    }
    return ok ? 1 : 0;
}

// Encoding leaves ownership alone. Decoding first releases the previous result, then fills the
// record and shares its host list with the remembered one. A free pass stops after the release:
// fixed buffers, transfers and tokens stay until submitReqFreeFixed_ and submitReqFreeHeld_.
int xdr_submitReq(XDR *xdrs, submitReq *req, QZMHeader *hdr)
{
    if (!encoding(xdrs))
        releaseDecoded(req);
    if (freeing(xdrs))
        return 1;
    if (decoding(xdrs)) {
        // Decoding needs each fixed buffer in place, normally from submitReqAllocFixed_. They are
        // emptied so that a field an older peer does not send cannot show the previous
        // submission's text.
        for (const FixedField &f : kFixedFields) {
            if (req->*f.field == nullptr)
                return 0;
            (req->*f.field)[0] = '\0';
        }
        // What a failed decode releases is only ever what it decoded itself.
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
        req->xf = nullptr;
        req->nxf = 0;
    }
    idValueTab tab;
    tab.count = 0;
    bool ok = codeBody(xdrs, req, hdr, &tab);
    // Runs on success and failure alike; texts that moved into the record were cleared from the
    // table and are not freed here.
    idValueTab_free(&tab);
    if (!decoding(xdrs))
        return ok ? 1 : 0;
    if (!ok) {
        // The list is not yet remembered at this point, so it has to be freed directly.
        freeNames(req->numAskedHosts, req->askedHosts);
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
        freeTransfers(req);
        return 0;
    }
    // Record and remembered list now point at one array. The holder must not free it without
    // calling submitReqDetachAskedHosts_ first, and must not use it after the next decode or free
    // pass.
    remembered.count = req->numAskedHosts;
    remembered.names = req->askedHosts;
    return 1;
}

int xdr_submitReqBrief(XDR *xdrs, submitReq *req, QZMHeader *hdr)
{
    (void)hdr;
    // The brief form owns just these two heap texts; the host buffer is kept for reuse.
    if (!encoding(xdrs)) {
        freeText(&req->jobName);
        freeText(&req->queue);
    }
    if (freeing(xdrs))
        return 1;
    if (encoding(xdrs)) {
        return xdr_var_string(xdrs, &req->jobName) && xdr_var_string(xdrs, &req->queue) &&
               xdr_var_string(xdrs, &req->fromHost) && xdr_time32(xdrs, &req->submitTime);
    }
    // The host goes into the record's host buffer (made when it has none), as in a full
    // decode, so the buffer never changes hands.
    char *host = nullptr;
    // The length is checked before the copy, so a host longer than QZB_HOSTSPEC_MAX fails the
    // decode and leaves the buffer as it was.
    bool ok = xdr_var_string(xdrs, &req->jobName) && xdr_var_string(xdrs, &req->queue) &&
              xdr_var_string(xdrs, &host) && strlen(host) <= QZB_HOSTSPEC_MAX;
    if (ok && req->fromHost == nullptr) {
        req->fromHost = static_cast<char *>(malloc(QZB_HOSTSPEC_SIZE));
        ok = req->fromHost != nullptr;
    }
    if (ok)
        strcpy(req->fromHost, host);
    // Reached on each decode path, whether or not the host was read; free accepts null.
    free(host);
    return ok && xdr_time32(xdrs, &req->submitTime) ? 1 : 0;
}

int submitReqAllocFixed_(submitReq *req)
{
    for (const FixedField &f : kFixedFields) {
        req->*f.field = static_cast<char *>(calloc(f.size, 1));
        if (req->*f.field == nullptr) {
            // Freeing walks the whole field table, including members not reached yet, so the
            // record must come in with these pointers null.
            submitReqFreeFixed_(req);
            return -1;
        }
    }
    return 0;
}

void submitReqFreeFixed_(submitReq *req)
{
    // Also releases a long text that took a buffer's place during decoding, since both sit in the
    // same member.
    for (const FixedField &f : kFixedFields)
        freeText(&(req->*f.field));
}

// Releases what xdr_submitReq leaves behind on a free pass, apart from the fixed buffers.
void submitReqFreeHeld_(submitReq *req)
{
    freeTransfers(req);
    XDR x;
    // The stream has no memory behind it; it exists to run xdr_afstokens in its free mode, which
    // moves no data.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_afstokens(&x, &req->afsTokens, nullptr);
    req->afsTokens.count = 0;
}
}
