// The accounting archive request (code 50, with the caller's authentication) and the exit
// reason texts.
#include "batch/events/acctreq.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/runtime/log.h"
#include "base/wire/framing.h"
#include "base/wire/header.h"
#include "base/wire/xdrauth.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/roadauth.h"

namespace
{

// A null name marks a code that has no text.
struct ExitReason {
    const char *name;
    const char *text;
};

// Indexed by code; codes without a row (0, 4, 23) are unknown.
constexpr ExitReason kReasons[] = {
    {nullptr, nullptr},
    {"TERM_PREEMPT", "job killed after preemption"},
    {"TERM_WINDOW", "job killed after queue run window is closed"},
    {"TERM_LOAD", "job killed after load exceeds threshold"},
    {nullptr, nullptr},
    {"TERM_RUNLIMIT", "job killed after reaching QZM run time limit"},
    {"TERM_DEADLINE", "job killed after deadline expires"},
    {"TERM_PROCESSLIMIT", "job killed after reaching QZM process limit"},
    {"TERM_FORCE_OWNER", "job killed by owner without time for cleanup"},
    {"TERM_FORCE_ADMIN", "job killed by root or QZM administrator without time for cleanup"},
    {"TERM_REQUEUE_OWNER", "job killed and requeued by owner"},
    {"TERM_REQUEUE_ADMIN", "job killed and requeued by root or QZM administrator"},
    {"TERM_CPULIMIT", "job killed after reaching QZM CPU usage limit"},
    {"TERM_CHKPNT", "job killed after checkpointing"},
    {"TERM_OWNER", "job killed by owner"},
    {"TERM_ADMIN", "job killed by root or an administrator"},
    {"TERM_MEMLIMIT", "job killed after reaching QZM memory usage limit"},
    {"TERM_EXTERNAL_SIGNAL", "job killed by a signal external to QZM"},
    {"TERM_RMS", "job terminated abnormally in RMS"},
    {"TERM_ZOMBIE", "job killed when QZM is not available"},
    {"TERM_SWAP", "job killed after reaching QZM swap usage limit"},
    {"TERM_THREADLIMIT", "job killed after reaching QZM thread limit"},
    {"TERM_SLURM", "job terminated abnormally in SLURM"},
    {nullptr, nullptr},
    {"TERM_CTRL_PID", "job terminated after control PID died"},
    {"TERM_CWD_NOTEXIST",
     "Current working directory is not accessible or does not exist on the execution host"},
};

// In XDR_FREE mode the routine walks the record and frees what it points to, so the stream needs
// no buffer. The record itself stays with the caller.
void releaseAuth(authRecord *auth)
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_authRecord(&x, auth, nullptr);
}

} // namespace

extern "C" {

// Gets the caller's authentication, encodes it with the header into one buffer, sends that to the
// master daemon and turns the code in the reply header into the result.
int qzb_archiveAcct(void)
{
    static const char fn[] = "qzb_archiveAcct";
    if (LogClassBits[0] & (LC_EXEC | LC_TRACE))
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", fn);
    authRecord auth{};
    if (authTicketTokens_(&auth, nullptr, nullptr) != 0)
        return -1;
    // Room for the encoded authentication and the header, with 100 bytes to spare. Encoding fails
    // rather than writes past this size.
    const int size = xdrsize_authRecord(&auth) + getHdrSize_() + 100;
    char *buf = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
    if (buf == nullptr) {
        releaseAuth(&auth);
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.opCode = QZBR_ARCHIVE_ACCT;
    resetQZMHeader_(&hdr);
    const bool encoded = xdr_encodeMsg(&xdrs, nullptr, &hdr, nullptr, 0, &auth) != 0;
    // The message now holds its own encoded copy, so the record can go before the result is
    // checked, which covers success and failure with one call.
    releaseAuth(&auth);
    if (!encoded) {
        free(buf);
        qzberrno = QZBE_XDR;
        return -1;
    }
    char *reply = nullptr;
    QZMHeader replyHdr{};
    // The length sent is the encoded position, not the larger size of the buffer.
    const int rc = callmaster(nullptr, buf, static_cast<int>(XDR_GETPOS(&xdrs)), &reply, &replyHdr,
                              nullptr, 0, nullptr);
    free(buf);
    // The answer is in the reply header, so the body is dropped unread; it may still be null.
    free(reply);
    // There is no reply code in this case, and qzberrno stays as callmaster left it.
    if (rc < 0)
        return -1;
    // The daemon's code is stored on success as well, so qzberrno then holds QZBE_NO_ERROR.
    qzberrno = replyHdr.opCode;
    return qzberrno == QZBE_NO_ERROR ? 0 : -1;
}

// The buffer is shared by all callers, so a text that must outlast the next call has to be copied,
// and threads must not call this at the same time.
const char *qzb_exitReasonText(int reason)
{
    static char text[160];
    // The range is tested before the table is read. Code 5 gives "TERM_RUNLIMIT: job killed after
    // reaching QZM run time limit", while 23, 26 and negative codes give TERM_UNKNOWN.
    const bool known = reason > 0 && reason < static_cast<int>(std::size(kReasons)) &&
                       kReasons[reason].name != nullptr;
    // The conditional yields a temporary copy, which the const reference keeps alive until the
    // function returns.
    const ExitReason &r =
        known ? kReasons[reason] : ExitReason{"TERM_UNKNOWN", "job exited, reason unknown"};
    snprintf(text, sizeof text, "%s: %s", r.name, r.text);
    return text;
}

} // extern "C"
