// The road's choice of server and its retries: the job broker loop, the master batch daemon
// with its master lookup, port choice, one silent retry after error 34 and the waiting
// messages; the retry counts and the handshake policy.
#include "batch/api/callmaster.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/net/chandeadline.h"
#include "base/net/channel.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/road_internal.h"

namespace
{

// Stands for no limit on tries while still working in the ordinary comparisons.
constexpr int kNoLimit = INT_MAX;
// Unknown cluster name or cluster master.
constexpr int kUnknownCluster = 83;

// Negative means not yet worked out; getQzbNtries_ fills it on first use.
int ntries = -1;
// Zero in either guest setting means that no guest bound applies.
int guestTries = 0;
int guestRecvTimeout = 0;

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// The request code from the header at the front of an encoded request.
bool requestCode(const char *fn, char *request, int reqLen, int *code)
{
    QZMHeader hdr{};
    XDR xdrs;
    bool ok = request != nullptr && reqLen > 0;
    if (ok) {
        // The stream reads the already encoded request in place, which spares the callers from
        // passing the request code separately.
        xdrmem_create(&xdrs, request, static_cast<uint32_t>(reqLen), XDR_DECODE);
        ok = xdr_QZMHeader(&xdrs, &hdr) != 0;
    }
    if (!ok) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "xdr_QZMHeader");
        // A failure must not read as "No error" to the caller.
        qzberrno = QZBE_XDR;
        return false;
    }
    *code = hdr.opCode;
    return true;
}

// Requests that may go to the query port. callmbd uses this only when the request stays in the
// local cluster.
bool queryPortCode(int code)
{
    return code == QZBR_JOB_INFO || code == QZBR_JOB_INFO_FIELDS || code == QZBR_QUERY_132;
}

// A waiting message: the parameter's value, nothing when it is empty, else the built-in text.
void printWaitMsg(int row, const char *builtIn)
{
    const char *text = batchConfParams[row].value;
    if (text == nullptr)
        text = builtIn;
    if (text[0] == '\0')
        return;
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

void printJb(const char *text)
{
    fputs(text, stderr);
    fflush(stderr);
}

// The master host of the request and whether it goes to another cluster; false with qzberrno.
bool masterOf(const char *fn, const char *clusterName, std::string *master, bool *remote)
{
    *remote = false;
    // Without a cluster name the master is the local one and remote stays false. With a name, the
    // cluster information supplies the host.
    if (clusterName == nullptr) {
        char *name = getMasterName();
        if (name == nullptr) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG1, "%s: getMasterName() failed", fn);
            return false;
        }
        *master = name;
    } else {
        int count = 0;
        char *names[] = {const_cast<char *>(clusterName)};
        qzClusterInfo *info = roadLimFns_()->clusterinfo(nullptr, &count, names, 1, 0);
        if (info == nullptr || count < 1) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG1, "%s: qz_clusterinfo() failed", fn);
            qzberrno = kUnknownCluster;
            return false;
        }
        // Bit 0 of the status must be set for the cluster to be used; otherwise it is reported
        // like an unknown one.
        if ((info->status & 1) == 0) {
            qzberrno = kUnknownCluster;
            if (traceOn())
                qz_logMsg(LOG_DEBUG1, "%s: Remote cluster not OK", fn);
            return false;
        }
        *master = info->masterName;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: masterHost=%s", fn, master->c_str());
    // The named cluster may be the local one, so the names are compared; a match keeps the query
    // port available to the request.
    if (clusterName != nullptr) {
        char *local = roadLimFns_()->getclustername();
        if (local == nullptr) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG1, "%s: qz_getclustername() failed", fn);
            qzberrno = QZBE_QZMLIB;
            return false;
        }
        *remote = strcmp(clusterName, local) != 0;
    }
    return true;
}

// Inside a guest (the JVM) its bound caps whatever the environment says: a count above it,
// or none at all, would let a call to a silent daemon go on for ever.
int guestCapped(int tries)
{
    // With a guest bound of 3, a count of 5 or no limit becomes 3 and a count of 2 stays. With a
    // bound of 0 the count passes unchanged.
    return guestTries > 0 && tries > guestTries ? guestTries : tries;
}

// The job broker's tries: JB_NTRIES when a whole number from 0 to 2147483646.
int jbTries()
{
    return guestCapped(parseIntBounded_(getenv("JB_NTRIES"), kNoLimit, -1));
}

// Storing -1 marks the descriptor as closed, so that a second call does not close a number that
// may since belong to another channel.
void closeKept(int *chfd)
{
    if (chfd != nullptr && *chfd >= 0) {
        chanClose_(*chfd);
        *chfd = -1;
    }
}

} // namespace

extern "C" {

int roadSecondsToMs_(int seconds)
{
    return chanSecondsToMs_(seconds);
}

void roadSleepSeconds_(int seconds)
{
    if (seconds > 0)
        sleepMs_(roadSecondsToMs_(seconds));
}

int getQzbNtries_(void)
{
    if (ntries < 0) {
        const char *text = getenv("QZB_NTRIES");
        // Text that is not a number reads as 0, with which callmbd still makes one attempt.
        // QZB_NTRIES of 5 under a guest bound of 3 is stored as 3.
        ntries = guestCapped(text != nullptr ? atoi(text) : kNoLimit);
    }
    return ntries;
}

void qzbSetGuestLimits_(int tries, int recvTimeout)
{
    guestTries = tries > 0 ? tries : 0;
    guestRecvTimeout = recvTimeout > 0 ? recvTimeout : 0;
    // Drops the remembered count, since it was capped with the old bound; the next getQzbNtries_
    // reads the environment again.
    ntries = -1;
}

int roadRecvTimeout_(void)
{
    // A positive configured timeout wins over the guest's, even when it is longer. With neither
    // set the result is 0.
    return qzbRecvTimeout > 0 ? qzbRecvTimeout : guestRecvTimeout;
}

int roadLimWaitTries_(void)
{
    // Outside a guest QZB_NTRIES has no effect here; inside one the capped count applies.
    return guestTries > 0 ? getQzbNtries_() : kNoLimit;
}

int qzbApiVerbose_(void)
{
    const char *v = batchConfParams[BP_QZB_API_VERBOSE].value;
    // Only the exact one-letter value n or N turns messages off; "no", an empty value or a missing
    // one leaves them on.
    return v != nullptr && (v[0] == 'n' || v[0] == 'N') && v[1] == '\0' ? 0 : 1;
}

// Gives the options word for call_server. A submit skips the handshake unless the parameter is
// exactly y or Y, while other requests keep it except for the one code that asks for none.
int handShakePolicy_(int opCode)
{
    if (opCode == QZBR_SUBMIT) {
        const char *v = batchConfParams[BP_QZB_ENABLE_SUB_HANDSHAKE].value;
        bool on = v != nullptr && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
        return on ? 0 : CALL_SERVER_NO_HANDSHAKE;
    }
    return opCode == QZBR_NO_HANDSHAKE ? CALL_SERVER_NO_HANDSHAKE : 0;
}

void printMbdDownMsg_(void)
{
    printWaitMsg(BP_QZB_MBD_DOWN_MSG, "QZM is down. Please wait ...");
}

void printMbdBusyMsg_(void)
{
    printWaitMsg(BP_QZB_MBD_BUSY_MSG, "QZM is processing your request. Please wait ...");
}

void printMbdConnectFailMsg_(void)
{
    printWaitMsg(BP_QZB_MBD_CONNECT_FAIL_MSG, "Cannot connect to QZM. Please wait ...");
}

// Makes a single attempt and leaves retrying to callmaster. Failures found before the call return
// -1, which ends that loop, while the result of call_server is passed on unchanged.
int calljb(char *request, int reqLen, char **reply, QZMHeader *hdr, int *chfd, int extraFlag,
           lenData *extra)
{
    static const char fn[] = "calljb";
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: Entering this routine...", fn);
    const char *host = getJbHost();
    if (host == nullptr) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG1, "%s: getJbHost() failed", fn);
        return -1;
    }
    std::string jbHost = host;
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: jbHost=%s", fn, jbHost.c_str());
    unsigned short port = getJbPort();
    if (port == 0) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG1, "%s: getJbPort() failed", fn);
        qzberrno = QZBE_SERVICE;
        return -1;
    }
    int code = 0;
    // The code is read before connecting because the handshake policy depends on it.
    if (!requestCode(fn, request, reqLen, &code))
        return -1;
    int options = handShakePolicy_(code);
    // The port is held in network byte order and is converted only for the log.
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: jbPort=%d", fn, ntohs(port));
    int rc = call_server(jbHost.c_str(), port, request, reqLen, reply, hdr, qzbConnTimeout,
                         roadRecvTimeout_(), chfd, extraFlag, extra, options);
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "%s: rc=%d qzberrno=%d qzerrno=%d", fn, rc, qzberrno, qzerrno);
    return rc;
}

int callmaster(const char *clusterName, char *request, int reqLen, char **reply, QZMHeader *hdr,
               int *chfd, int extraFlag, lenData *extra)
{
    static const char fn[] = "callmaster";
    if (traceOn())
        qz_logMsg(LOG_DEBUG1, "%s: Entering this routine...", fn);
    // The broker is used only for requests without a cluster name and when it has a port; the rest
    // go straight to the master batch daemon.
    if (clusterName != nullptr || getJbPort() == 0)
        return callmbd(clusterName, request, reqLen, reply, hdr, chfd, extraFlag, extra);
    int tries = jbTries();
    // Zero tries turns the broker off rather than failing the request.
    if (tries == 0)
        return callmbd(clusterName, request, reqLen, reply, hdr, chfd, extraFlag, extra);
    bool noMbd = false;
    for (int i = 1; i <= tries; i++) {
        int rc = calljb(request, reqLen, reply, hdr, chfd, extraFlag, extra);
        // The exchange itself worked, but the broker's reply says that it could not reach the
        // daemon, so this counts as a failed attempt.
        noMbd = rc == 0 && hdr->opCode == QZBE_JB_MBD;
        // Only -2 and the broker's no-daemon reply go on to a retry. A real answer, or a final
        // failure such as -1, goes back to the caller at once.
        if ((rc != -2 && rc != 0) || (rc == 0 && !noMbd))
            return rc;
        if (noMbd) {
            // The broker's answer kept no connection worth keeping: a retry opens its own.
            closeKept(chfd);
            // The reply of this attempt is dropped before the next one stores its own in the same
            // pointer, which would otherwise leak it.
            free(*reply);
            *reply = nullptr;
        }
        // After the last try there is nothing to wait for: with 3 tries, messages and pauses can
        // follow only the first and second.
        if (i < tries) {
            if (noMbd) {
                printJb("jobbroker could not reach the mbatchd ... still trying\n");
                // This case and a refused connection pause before the next try, because neither
                // has used up a timeout. The timeout cases have already waited and go on at once.
                roadSleepSeconds_(qzbConnTimeout);
            } else if (qzberrno == QZBE_CONN_TIMEOUT) {
                printJb("Cannot connect to jobbroker. Please wait ...\n");
            } else if (qzberrno == QZBE_CONN_REFUSED) {
                printJb("jobbroker is down. Please wait ...\n");
                roadSleepSeconds_(qzbConnTimeout);
            } else if (qzberrno == QZBE_QZMLIB && qzerrno == QZE_TIME_OUT) {
                printJb("jobbroker is processing your request. Please wait ...\n");
            } else if (qzberrno == QZBE_QZMLIB) {
                // Reached only for library errors other than a timeout, so the timeout test has to
                // come before it.
                printJb("Cannot connect to jobbroker. Please wait ...\n");
            } else {
                if (traceOn())
                    qz_logMsg(LOG_DEBUG, "%s: callJb() failed: %s", fn, qzb_sysmsg());
                return -1;
            }
        }
        // The next lookup has to find the master afresh, as it may have moved to another host in
        // the meantime.
        uncacheMasterName();
    }
    // A last answer of 381 is the failure to report, not "No error".
    if (noMbd)
        qzberrno = QZBE_JB_MBD;
    return -1;
}

// The loop ends only through a return. Each pass looks up the master and port again, so that a
// retry can follow a master that has moved.
int callmbd(const char *clusterName, char *request, int reqLen, char **reply, QZMHeader *hdr,
            int *chfd, int extraFlag, lenData *extra)
{
    static const char fn[] = "callmbd";
    if (LogClassBits[0] & (LC_TRACE | LC_PERFM))
        qz_logMsg(LOG_DEBUG1, "%s: Entering this routine...", fn);
    int once34 = 1;
    for (int attempt = 1;; attempt++) {
        std::string master;
        bool remote = false;
        if (!masterOf(fn, clusterName, &master, &remote))
            return -1;
        int code = 0;
        if (!requestCode(fn, request, reqLen, &code))
            return -1;
        // The query port serves only the local cluster; a request to a remote one goes to the main
        // port even if it is a query.
        unsigned short port = !remote && queryPortCode(code) ? getQueryPort_() : getMbdPort_();
        if (port == 0)
            return -1;
        int options = handShakePolicy_(code);
        if (traceOn())
            qz_logMsg(LOG_DEBUG1, "%s: mbd_port=%d", fn, ntohs(port));
        int cc = call_server(master.c_str(), port, request, reqLen, reply, hdr, qzbConnTimeout,
                             roadRecvTimeout_(), chfd, extraFlag, extra, options);
        if (traceOn())
            qz_logMsg(LOG_DEBUG3, "call_server: cc=%d qzberrno=%d qzerrno=%d", cc, qzberrno,
                      qzerrno);
        if (cc >= 0)
            return cc;
        // -1 is final, and other negative results may be retried. With a limit of 3 the third
        // failure returns here, before any message is printed.
        if (cc == -1 || attempt >= getQzbNtries_())
            return -1;
        // The cached master name may be out of date, so the first such error just drops it and
        // tries again without a message or a pause. The pass still counts as an attempt, and a
        // second such error ends the call below.
        if (qzberrno == QZBE_NON_QZM_HOST && once34) {
            once34 = 0;
            uncacheMasterName();
            continue;
        }
        // The timeout is tested before the general library error, which would otherwise hide it
        // and print the wrong message.
        if (qzberrno == QZBE_QZMLIB && qzerrno == QZE_TIME_OUT) {
            printMbdBusyMsg_();
        } else if (qzberrno == QZBE_QZMLIB || qzberrno == QZBE_CONN_TIMEOUT) {
            printMbdConnectFailMsg_();
        } else if (qzberrno == QZBE_CONN_REFUSED) {
            printMbdDownMsg_();
            // A refusal comes back quickly, so without this pause the loop would hammer a daemon
            // that is down.
            roadSleepSeconds_(qzbConnTimeout);
        } else {
            // An error outside the cases above is not expected to pass with waiting, so it ends
            // the call even when tries remain.
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: call_server() failed: %s", fn, qzb_sysmsg());
            return -1;
        }
        if (traceOn())
            qz_logMsg(LOG_DEBUG1, "%s: callmbd() failed: %M", fn);
        // Makes the lookup at the top of the next pass ask again instead of reusing the host that
        // just failed.
        uncacheMasterName();
    }
}

// Puts the retry state back to its starting values, then does the same for the ports and for
// call_server, so that the next call reads its settings anew.
void callmasterReset_(void)
{
    ntries = -1;
    guestTries = 0;
    guestRecvTimeout = 0;
    callmasterPortsReset_();
    callServerReset_();
}
}
