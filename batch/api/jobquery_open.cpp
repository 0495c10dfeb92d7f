// Opening the job-information stream: the request built from the caller's arguments (the host
// argument expanded, redirected to a cluster or resolved to official names), sent to mbatchd's
// query port, and the head of the answer decoded.
#include "batch/api/jobquery_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/wire/framing.h"
#include "base/net/hostcache.h"
#include "base/lim/limquery.h"
#include "base/runtime/words.h"
#include "base/port/port_identity.h"
#include "batch/api/callmaster.h"
#include "batch/api/hostrange.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"

namespace
{

// Batch error numbers of the request's arguments.
constexpr int kErrUserName = 16;
constexpr int kErrJobName = 42;
constexpr int kErrApp = 255;
constexpr int kErrDescription = 410;
// Host-info option of the official-name check.
constexpr int kHostInfoOption = 0x20;
constexpr int kOfficialSize = 1025;
// An unresolvable name this long cannot be a host name.
constexpr size_t kUnresolvedMax = 62;
constexpr int kQuietOptions = 0x80 | 0x100 | 0x200 | 0x2000;

// The request of the last open; its fixed buffers live for the process.
jobInfoReq request;
bool haveBuffers = false;

// What the caller asked for.
struct OpenArgs {
    int options;
    const char *userName;
    jobId64 jobId;
    const char *jobName;
    const char *queue;
    const char *host;
    const char *app;
    const char *jobDescription;
    const valuePairList *submitExt;
};

bool fail(int err)
{
    qzberrno = err;
    return false;
}

bool allocBuffers()
{
    if (haveBuffers)
        return true;
    request.userName = static_cast<char *>(calloc(JOBQ_USER_SIZE, 1));
    request.jobName = static_cast<char *>(calloc(JOBQ_JOBNAME_SIZE, 1));
    request.queue = static_cast<char *>(calloc(JOBQ_QUEUE_SIZE, 1));
    request.app = static_cast<char *>(calloc(JOBQ_APP_SIZE, 1));
    request.jobDescription = static_cast<char *>(calloc(JOBQ_DESC_SIZE, 1));
    haveBuffers = request.userName != nullptr && request.jobName != nullptr &&
                  request.queue != nullptr && request.app != nullptr &&
                  request.jobDescription != nullptr;
    if (!haveBuffers) {
        XDR x;
        xdrmem_create(&x, nullptr, 0, XDR_FREE);
        xdr_jobInfoReq(&x, &request, nullptr);
    }
    return haveBuffers;
}

// A text into its fixed buffer: none gives the empty text; maxLen characters or more fail.
bool copyText(char *buf, const char *text, size_t maxLen, int err)
{
    if (text == nullptr) {
        buf[0] = '\0';
        return true;
    }
    size_t len = strlen(text);
    if (len >= maxLen)
        return fail(err);
    memcpy(buf, text, len + 1);
    return true;
}

void freeNames(std::vector<char *> &names)
{
    for (char *n : names)
        free(n);
    names.clear();
}

// Every word of the host argument expanded, in order, into one list.
bool expandHosts(const char *host, std::vector<char *> *out)
{
    std::string text = host;
    char *cursor = text.data();
    char **list = nullptr;
    int count = 0;
    int err = 0;
    const char *word;
    while ((word = nextBracketWord_(&cursor)) != nullptr) {
        int before = count;
        char **grown = expandHostRange(word, &count, qzbMaxAskedHosts, &err);
        if (grown == nullptr) {
            // Out of memory the expansion has released the list itself.
            for (int i = 0; err != QZBE_NO_MEM && list != nullptr && i < before; i++)
                free(list[i]);
            if (err != QZBE_NO_MEM)
                free(list);
            return fail(err);
        }
        list = grown;
    }
    out->assign(list, list + count);
    free(list);
    return true;
}

// One host name as the daemon knows it: unchanged with an at sign, when unresolved, or when
// the load manager does not know it; its official name otherwise.
bool officialName(char **name)
{
    if (strchr(*name, '@') != nullptr)
        return true;
    char official[kOfficialSize];
    char *resolved;
    {
        jobq::StepTimer timer(0, "ns_getHostNameByName_");
        resolved = ns_getHostNameByName_(*name, official, sizeof official);
    }
    if (resolved == nullptr)
        return strlen(*name) <= kUnresolvedMax || fail(QZBE_BAD_HOST);
    char *list[] = {official};
    int count = 0;
    if (qz_gethostinfo("-", &count, list, 1, kHostInfoOption) == nullptr || count < 1)
        return true;
    char *copy = strdup(official);
    if (copy == nullptr)
        return fail(QZBE_SYS_CALL);
    free(*name);
    *name = copy;
    return true;
}

// The host argument as the request's host list, or the cluster the request goes to.
bool hostListOf(const char *host, int *options, std::string *cluster)
{
    request.hostList[0] = '\0';
    if (host == nullptr)
        return true;
    std::vector<char *> names;
    if (!expandHosts(host, &names))
        return false;
    for (char *name : names) {
        if (qz_knowncluster(name) == 1) {
            *cluster = name;
            freeNames(names);
            return true;
        }
    }
    *options &= ~JOBQ_OPT_HOST_CLEAR;
    std::string list;
    for (char *&name : names) {
        if (!officialName(&name)) {
            freeNames(names);
            return false;
        }
        list += name;
        list += ' ';
    }
    freeNames(names);
    char *grown = static_cast<char *>(realloc(request.hostList, list.size() + 1));
    if (grown == nullptr)
        return fail(QZBE_SYS_CALL);
    request.hostList = grown;
    memcpy(request.hostList, list.c_str(), list.size() + 1);
    return true;
}

bool userNameOf(const char *userName)
{
    if (userName != nullptr)
        return copyText(request.userName, userName, JOBQ_USER_SIZE, kErrUserName);
    int rc;
    {
        jobq::StepTimer timer(0, "getQZMUser_");
        rc = getQZMUser_(request.userName, JOBQ_USER_SIZE);
    }
    // The caller must not read a failure as "No error".
    return rc == 0 || fail(QZBE_QZMLIB);
}

// The options sent: 0x10 when only display bits are asked for; the keep bit survives.
int optionsSent(int options)
{
    int o = options & ~JOBQ_OPT_KEEP;
    int sent = (o & ~kQuietOptions) == 0 ? JOBQ_OPT_SELECTED : options;
    return sent | (options & JOBQ_OPT_KEEP);
}

// The request's fields from the arguments, in the order their checks apply.
bool buildRequest(const OpenArgs &a, int *options, std::string *cluster)
{
    if (!allocBuffers())
        return fail(QZBE_SYS_CALL);
    valuePairList_free(&request.submitExt);
    if (a.submitExt != nullptr) {
        request.submitExt = valuePairList_copy(a.submitExt);
        if (request.submitExt == nullptr)
            return fail(QZBE_NO_MEM);
    }
    if (!copyText(request.jobDescription, a.jobDescription, JOBQ_DESC_SIZE - 1, kErrDescription) ||
        !copyText(request.app, a.app, JOBQ_APP_SIZE, kErrApp))
        return false;
    {
        jobq::StepTimer timer(1, "strcpy");
        if (!copyText(request.queue, a.queue, JOBQ_QUEUE_SIZE - 1, QZBE_BAD_QUEUE))
            return false;
    }
    if (request.hostList == nullptr) {
        request.hostList = static_cast<char *>(calloc(1, 1));
        if (request.hostList == nullptr)
            return fail(QZBE_SYS_CALL);
    }
    if (!hostListOf(a.host, options, cluster) ||
        !copyText(request.jobName, a.jobName, JOBQ_JOBNAME_SIZE - 1, kErrJobName) ||
        !userNameOf(a.userName))
        return false;
    request.options = optionsSent(*options);
    if (a.jobId < 0)
        return fail(QZBE_BAD_ARG);
    request.jobId = a.jobId;
    return true;
}

// The encoded request in a heap buffer; false with qzberrno.
bool encodeRequest(std::vector<char> *buf, int *length)
{
    int size = xdrsize_jobInfoReq(&request);
    try {
        buf->assign(static_cast<size_t>(size), '\0');
    } catch (...) {
        return fail(QZBE_SYS_CALL);
    }
    XDR xdrs;
    xdrmem_create(&xdrs, buf->data(), static_cast<uint32_t>(size), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.opCode = QZBR_JOB_INFO;
    resetQZMHeader_(&hdr);
    int ok;
    {
        jobq::StepTimer timer(1, "xdr_encodeMsg");
        ok = xdr_encodeMsg(&xdrs, &request, &hdr, xdrCodecOf<xdr_jobInfoReq>, 0, nullptr);
    }
    if (!ok)
        return fail(QZBE_XDR);
    *length = static_cast<int>(XDR_GETPOS(&xdrs));
    return true;
}

// The head of the answer into the process-wide record.
bool decodeHead(char *reply, int length, QZMHeader *hdr)
{
    jobq::clearHead();
    XDR xdrs;
    xdrmem_create(&xdrs, reply, static_cast<uint32_t>(length), XDR_DECODE);
    if (reply == nullptr || !xdr_jobInfoHead(&xdrs, &jobq::state().head, hdr)) {
        jobq::clearHead();
        return fail(QZBE_XDR);
    }
    return true;
}

int openJobInfo(const OpenArgs &a)
{
    int options = a.options;
    if (options & JOBQ_OPT_ADD_LAST)
        options |= JOBQ_OPT_LAST;
    std::string cluster;
    std::vector<char> buf;
    int length = 0;
    if (!buildRequest(a, &options, &cluster) || !encodeRequest(&buf, &length)) {
        jobq::closeChan();
        return -1;
    }
    char *reply = nullptr;
    QZMHeader hdr{};
    int rc = jobq::sendQuery(cluster.empty() ? nullptr : cluster.c_str(), buf.data(), length,
                             &reply, &hdr);
    bool ok = rc >= 0;
    if (ok) {
        qzberrno = hdr.opCode;
        ok = qzberrno == 0 && decodeHead(reply, rc, &hdr);
    }
    free(reply);
    if (!ok) {
        jobq::closeChan();
        return -1;
    }
    return jobq::state().head.numJobs;
}

} // namespace

extern "C" {

int qzb_openjobinfo(jobId64 jobId, const char *jobName, const char *userName, const char *queue,
                    const char *host, int options)
{
    OpenArgs a{};
    a.options = options & ~JOBQ_OPT_GROUPS;
    a.userName = userName;
    a.jobId = jobId;
    a.jobName = jobName;
    a.queue = queue;
    a.host = host;
    try {
        return openJobInfo(a);
    } catch (...) {
        jobq::closeChan();
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
}

void jobQueryReset_(void)
{
    jobq::State &s = jobq::state();
    jobq::closeChan();
    jobq::clearHead();
    jobq::releaseSlot(s.stream);
    jobq::releaseSlot(s.fields);
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_jobInfoReq(&x, &request, nullptr);
    request = jobInfoReq{};
    haveBuffers = false;
}
}
