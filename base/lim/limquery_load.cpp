// Load queries: the load of hosts with an optional filter of load indices, the host-count
// adjustment and the one-text request.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/lim/limclient.h"
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Builds load requests for the LIM and returns the host loads from a reply kept in a process-wide
// store. qz_loadinfo works out which hosts and how many are wanted, joins an index filter to the
// resource requirement and passes the request to loadinfo_. That function fills in the requesting
// host, chooses the transport and frees the request's names when it returns. qz_loadadjust and
// limStringRequest_ send requests of their own and return only the result of the call. Loads,
// index names and filter text belong to the store, so a later query can replace them.
constexpr size_t kFilterMax = 512;     // sum of the index names' lengths
constexpr size_t kJoinedMax = 501;     // resource requirement and filter together
constexpr size_t kStringReqMax = 512;  // text of request 11
constexpr int kExactHostsOption = 0x1; // option bit 0: exactly the number of hosts wanted

// The loads and index names returned to callers are pointers into reply; filter is the one text
// that indexFilterText_ allocates and frees.
struct LoadStore {
    loadReply reply{};
    char *filter = nullptr;
};

LoadStore &store()
{
    static LoadStore *s = new LoadStore();
    return *s;
}

// numPrefs must still be the number of slots allocated. The pointer is cleared so that a second
// release does nothing.
void releaseNames(loadReq *req)
{
    for (int i = 0; req->hostNames != nullptr && i < req->numPrefs; i++)
        free(req->hostNames[i]);
    free(req->hostNames);
    req->hostNames = nullptr;
}

// The maximum is inclusive and leaves out the terminating zero; a null text fits.
bool fits(const char *text, size_t maximum)
{
    return text == nullptr || strlen(text) <= maximum;
}

// The listed names into slots 1..listSize of req's names: cluster names unchanged, host names
// as their official names. *anyCluster tells whether a cluster was listed. false with qzerrno.
bool takeListedNames(loadReq *req, char **hostList, int listSize, bool *anyCluster)
{
    for (int i = 0; i < listSize; i++) {
        const char *name = hostList[i];
        if (name == nullptr) {
            qzerrno = QZE_BAD_ARGS;
            return false;
        }
        int known = qz_knowncluster(name);
        if (known < 0)
            return false;
        char official[QZ_HOSTNAME_MAX + 1];
        if (known == 1) {
            *anyCluster = true;
        } else {
            if (!limquery::officialName(name, official)) {
                qzerrno = limquery::kErrBadHost;
                return false;
            }
            name = official;
        }
        // On a later failure the names already copied stay in req, and the caller releases them.
        req->hostNames[i + 1] = putstr_(name);
        if (req->hostNames[i + 1] == nullptr) {
            qzerrno = QZE_NO_MEM;
            return false;
        }
    }
    return true;
}

} // namespace

namespace limquery
{

void resetLoadQueries()
{
    LoadStore &s = store();
    free(s.filter);
    s.filter = nullptr;
}

} // namespace limquery

extern "C" {

// numHosts and indexNames carry values both ways. On entry *numHosts is the number wanted and
// *indexNames a null-terminated filter list or null; on success they receive the reply's host
// count and index names. indexNames itself must not be null.
hostLoad *qz_loadinfo(const char *resReq, int *numHosts, int options, const char *fromHost,
                      char **hostList, int listSize, char ***indexNames)
{
    limquery::traceEntry("qz_loadinfo", LOG_DEBUG);
    if (indexNames == nullptr || listSize < 0) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const bool withList = hostList != nullptr && listSize != 0;
    loadReq req{};
    req.ofWhat = withList ? LOADREQ_LISTED : LOADREQ_ALL;
    strcpy(req.spareName, " ");
    // Without numHosts one host is wanted. A negative number passes through here and is refused by
    // loadinfo_.
    const int wanted = numHosts != nullptr ? *numHosts : 1;
    // Zero means as many as there are: three listed hosts ask for 3, no list asks for
    // LOAD_ALL_HOSTS. The exact option is dropped because no definite number was given.
    if (wanted == 0) {
        options &= ~kExactHostsOption;
        req.numHosts = withList ? listSize : LOAD_ALL_HOSTS;
    } else {
        req.numHosts = wanted;
    }

    // Slot 0 is left for the requesting host.
    req.numPrefs = withList ? listSize + 1 : 1;
    req.hostNames = static_cast<char **>(calloc(static_cast<size_t>(req.numPrefs), sizeof(char *)));
    if (req.hostNames == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    if (withList) {
        bool anyCluster = false;
        if (!takeListedNames(&req, hostList, listSize, &anyCluster)) {
            releaseNames(&req);
            return nullptr;
        }
        // Exactly five hosts cannot come from three listed ones, so that fails before any call.
        // With a cluster in the list the check is skipped, since one cluster name can stand for
        // many hosts.
        if (wanted > listSize && (options & kExactHostsOption) && !anyCluster) {
            qzerrno = QZE_NO_HOST;
            releaseNames(&req);
            return nullptr;
        }
        // The number of listed names is no limit once one of them is a cluster, so the count set
        // above is raised.
        if (anyCluster && wanted == 0) {
            req.numHosts = LOAD_ALL_HOSTS;
            options &= ~kExactHostsOption;
        }
    }
    req.options = options;

    const char *filter = nullptr;
    if (*indexNames != nullptr) {
        filter = indexFilterText_(*indexNames);
        if (filter == nullptr) {
            releaseNames(&req);
            return nullptr;
        }
    }
    // text must live until loadinfo_ returns, because sent points into it.
    std::string text;
    const char *sent = resReq;
    if (filter != nullptr) {
        // The wrapping adds 9 characters to the two lengths, so 501 becomes at most 510. As an
        // example, "type==any" with the indices r1m and ut is sent as "type==any filter[r1m:ut:]".
        if (resReq != nullptr && strlen(resReq) + strlen(filter) > kJoinedMax) {
            qzerrno = QZE_BAD_ARGS;
            releaseNames(&req);
            return nullptr;
        }
        text = resReq != nullptr ? std::string(resReq) + " filter[" + filter + "]"
                                 : std::string("filter[") + filter + "]";
        sent = text.c_str();
    }
    if (LogClassBits[0] & LC_TRACE)
        qz_logMsg(LOG_DEBUG, "%s: loadReq.ofWhat=%d loadReq.numHosts=%d loadReq..numPrefs=%d",
                  "qz_loadinfo", req.ofWhat, req.numHosts, req.numPrefs);
    int localCount = 0;
    // loadinfo_ takes over the names, so they must not be released here afterwards.
    return loadinfo_(sent, &req, fromHost, numHosts != nullptr ? numHosts : &localCount,
                     indexNames);
}

// Sends no index filter, and the index names of the reply are not passed back.
hostLoad *qz_loadinfoSimple(const char *resReq, int *numHosts, int options, const char *fromHost)
{
    char **none = nullptr;
    return qz_loadinfo(resReq, numHosts, options, fromHost, nullptr, 0, &none);
}

hostLoad *qz_loadinfoHosts(const char *resReq, int *numHosts, int options, const char *fromHost,
                           char **hostList, int listSize)
{
    char **none = nullptr;
    return qz_loadinfo(resReq, numHosts, options, fromHost, hostList, listSize, &none);
}

// Takes ownership of request->hostNames, whose slots must come from malloc or be null. They are
// freed on success and failure alike, and the request cannot be sent again without new names.
hostLoad *loadinfo_(const char *resReq, loadReq *request, const char *fromHost, int *numHosts,
                    char ***indexNames)
{
    limquery::traceEntry("loadinfo_", LOG_DEBUG);
    if (request == nullptr)
        return nullptr;
    struct Release {
        loadReq *r;
        ~Release() { releaseNames(r); }
    } release{request};

    // A requirement is refused rather than cut into another one.
    if (request->numHosts <= 0 || request->numPrefs < 1 || request->hostNames == nullptr ||
        !fits(resReq, QZ_RESREQ_MAX - 1)) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const char *from = fromHost != nullptr ? fromHost : qz_getmyhostname2();
    if (from == nullptr)
        return nullptr;
    // The slot may already hold a name from the caller, which would leak if it were just
    // overwritten.
    free(request->hostNames[0]);
    request->hostNames[0] = putstr_(from);
    if (request->hostNames[0] == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    limquery::copyBounded(request->resReq, sizeof request->resReq,
                          resReq != nullptr ? resReq : " ");

    // Exactly the requesting host: its own LIM answers over UDP.
    const bool local = request->ofWhat == LOADREQ_LISTED && request->numPrefs == 2 &&
                       request->numHosts == 1 && request->hostNames[1] != nullptr &&
                       hostNameEqNoDomain_(request->hostNames[1], request->hostNames[0]);
    const bool candidates = local && getMasterCandidatesMode() != 0;
    if (candidates)
        setCandidatesCall_(1);
    LoadStore &s = store();
    int result =
        callLim_(LIM_OP_LOAD, request, xdrCodecOf<xdr_loadReq>, &s.reply, xdrCodecOf<xdr_loadReply>,
                 nullptr, local ? LIM_OPT_PRIMARY : LIM_OPT_TCP, nullptr);
    // Switched off before the result is looked at, so a failed call does not leave the setting on
    // for later calls.
    if (candidates)
        setCandidatesCall_(0);
    if (result != 0)
        return nullptr;
    // The outputs are written only after a successful call; on failure the caller's count and
    // index names keep their values.
    if (numHosts != nullptr)
        *numHosts = s.reply.nHosts;
    if (indexNames != nullptr)
        *indexNames = s.reply.indexNames;
    return s.reply.hostLoads;
}

// Joins the names with a colon after each one, the last included. The text from the previous call
// is freed first, even if this call then fails.
char *indexFilterText_(char **names)
{
    LoadStore &s = store();
    free(s.filter);
    s.filter = nullptr;
    size_t sum = 0;
    size_t count = 0;
    for (; names != nullptr && names[count] != nullptr; count++) {
        sum += strlen(names[count]);
        if (sum > kFilterMax)
            break;
    }
    // A sum of zero covers a null list, an empty list and a list of empty names.
    if (sum == 0 || sum > kFilterMax) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    // One colon for each name and the final zero: r1m and ut have 5 characters and need 8 bytes
    // for "r1m:ut:".
    s.filter = static_cast<char *>(malloc(sum + count + 1));
    if (s.filter == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    char *p = s.filter;
    for (size_t i = 0; i < count; i++) {
        size_t n = strlen(names[i]);
        memcpy(p, names[i], n);
        p += n;
        *p++ = ':';
    }
    *p = '\0';
    return s.filter;
}

int qz_loadadjust(const char *resReq, hostCountEntry *entries, int count)
{
    if (count <= 0 || entries == nullptr || !fits(resReq, QZ_RESREQ_MAX - 1)) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // The caller's entries are changed in place: names become official names and negative counts
    // become 0. If a later name does not resolve, nothing is sent, but the entries before it stay
    // changed.
    for (int i = 0; i < count; i++) {
        char official[QZ_HOSTNAME_MAX + 1];
        if (!limquery::officialName(entries[i].hostName, official)) {
            qzerrno = limquery::kErrBadHost;
            return -1;
        }
        limquery::copyBounded(entries[i].hostName, sizeof entries[i].hostName, official);
        if (entries[i].count < 0)
            entries[i].count = 0;
    }
    loadAdjReq req{};
    req.count = count;
    limquery::copyBounded(req.resReq, sizeof req.resReq, resReq != nullptr ? resReq : "");
    req.entries = entries;
    return callLim_(LIM_OP_LOAD_ADJ, &req, xdrCodecOf<xdr_loadAdjReq>, nullptr, nullptr, nullptr,
                    LIM_OPT_TCP, nullptr);
}

// A null text is sent as a single blank. A text above 512 characters is refused before the call,
// and the same limit is given to the codec.
int limStringRequest_(const char *text)
{
    if (initenv_(nullptr, nullptr) != 0)
        return -1;
    if (!fits(text, kStringReqMax)) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    static char blank[] = " ";
    fixedString fs{text != nullptr ? const_cast<char *>(text) : blank,
                   static_cast<int32_t>(kStringReqMax)};
    return callLim_(LIM_OP_STRING_REQ, &fs, xdrCodecOf<xdr_fixedString>, nullptr, nullptr, nullptr,
                    0, nullptr);
}
}
