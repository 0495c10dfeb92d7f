// Size allowance of a submission request for its encoding buffer.
#include "batch/api/submitsize.h"

#include <cstring>

namespace
{

// Estimates the encoding buffer of a submission by adding a fixed part, a rounded term for each
// text and a share for each repeated item. The terms round down to multiples of 4, so a single
// term is no bound for its own field and only the total is meant for use. Nothing is written to
// the request.
constexpr uint32_t kFixedPart = 1948;
constexpr uint32_t kPerRequeueValue = 24;
constexpr uint32_t kPerTransfer = 52;

uint32_t length(const char *text)
{
    // The encoder refuses a missing text; measuring one as empty keeps this side harmless.
    return text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0;
}

uint32_t roundDown4(uint32_t n)
{
    return n & ~3u;
}

// Counts the terminator before rounding: 3 or 4 characters give 4, a missing text gives 0.
uint32_t stringTerm(const char *text)
{
    return roundDown4(length(text) + 1);
}

// Comes to 4 more than stringTerm for the same text, so a missing name still counts 4.
uint32_t nameTerm(const char *text)
{
    return roundDown4(length(text) + 5);
}

} // namespace

extern "C" uint32_t xdrsize_submitReq(const submitReq *req)
{
    if (req == nullptr)
        return 0;
    // The order has no effect on the sum, but a text left out of this list adds nothing to the
    // buffer.
    const char *const strings[] = {
        req->queue,
        req->fromHost,
        req->dependCond,
        req->timeEvent,
        req->jobName,
        req->command,
        req->jobFile,
        req->inFile,
        req->outFile,
        req->errFile,
        req->inFileSpool,
        req->commandSpool,
        req->preExecCmd,
        req->hostSpec,
        req->chkpntDir,
        req->subHomeDir,
        req->cwd,
        req->mailUser,
        req->projectName,
        req->exceptList,
        req->rsvId,
        req->userGroup,
        req->jobGroup,
        req->sla,
        req->extsched,
        req->warningAction,
        req->licenseProject,
        req->loginShell,
        req->schedHostType,
        req->app,
        req->apsString,
        req->postExecCmd,
        req->requeueEValues,
        req->notifyCmd,
        req->jobDescription,
    };
    uint32_t size = kFixedPart;
    for (const char *s : strings)
        size += stringTerm(s);
    size += roundDown4(length(req->resReq));
    // The test keeps a negative count out of the unsigned cast, where -1 would become 4294967295.
    if (req->requeue.numValues > 0)
        size += kPerRequeueValue * static_cast<uint32_t>(req->requeue.numValues);
    for (int i = 0; req->askedHosts != nullptr && i < req->numAskedHosts; ++i)
        size += nameTerm(req->askedHosts[i]) + 4;
    // Names of 2 and 7 characters add 52 + 4 + 12 = 68.
    for (int i = 0; req->xf != nullptr && i < req->nxf; ++i)
        size += kPerTransfer + nameTerm(req->xf[i].subFn) + nameTerm(req->xf[i].execFn);
    if (req->edata.length > 0)
        size += roundDown4(static_cast<uint32_t>(req->edata.length));
    size += static_cast<uint32_t>(xdrsize_valuePairList(req->submitExt));
    return size;
}
