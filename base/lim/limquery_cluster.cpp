// Cluster and master queries: the cluster's name and master, the cluster configuration and its
// flagged resources, the known clusters, cluster information with its conversion, and the name
// and number queries.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/net/sockets.h"
#include "base/wire/framing.h"
#include "base/lim/limclient_internal.h"
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

using limquery::copyBounded;

// Asks the LIM about clusters through callLim_ and keeps the answers in one process-wide
// ClusterStore, whose contents are handed out as direct pointers. The cluster's name and the list
// of known clusters are fetched once, whereas the master, the configuration and the cluster
// information are asked for again on each call and replace the previous answer. qz_clusterinfo
// checks the requested names against the known list, sends the request, and has
// convertClusterInfo_ turn the reply's bit vectors into arrays of names. During start-up the
// known-cluster test is also lent to the socket layer.
constexpr int kFlagsDynamicPerHost = RES_DYNAMIC | RES_PER_HOST;
constexpr int kMaskBits = 32;

// Texts, records and arrays in here belong to the store; callers receive pointers into it and must
// not free them.
struct ClusterStore {
    char clusterName[QZ_NAME_MAX + 1] = "";
    char masterName[QZ_HOSTNAME_MAX + 1] = "";
    clusterNameList known{};
    // A separate flag, so that an empty list still counts as fetched and is not requested again.
    bool knownFetched = false;
    qzInfo conf{};
    // Only the array is owned. Its elements point into the resource table it was built from, which
    // may be the caller's.
    resItemInfo **flagged = nullptr;
    // Its table pointer is set only while qz_clusterinfo is running, because the table lives no
    // longer than that call.
    clusterInfoReply reply{};
    qzClusterInfo *results = nullptr;
    int nResults = 0;
};

// The object is never deleted, so pointers handed out earlier stay usable while other static
// objects are destroyed at exit.
ClusterStore &store()
{
    static ClusterStore *s = new ClusterStore();
    return *s;
}

// Request 4 into buf, which holds maximum + 1 bytes; 0 or -1.
int askClusterName(char *buf, int maximum)
{
    limquery::traceEntry("getname_", LOG_DEBUG);
    fixedString fs{buf, maximum};
    return callLim_(LIM_OP_CLUSTER_NAME, nullptr, nullptr, &fs, xdrCodecOf<xdr_fixedString>,
                    nullptr, LIM_OPT_PRIMARY, nullptr);
}

// The cluster-name list, fetched once; a failed fetch leaves it unfetched.
bool fetchKnownClusters()
{
    ClusterStore &s = store();
    if (s.knownFetched)
        return true;
    // Decoding goes into a local list, so a failed exchange never leaves a partial list in the
    // store. On success the struct copy passes the allocations to the store, which is why the list
    // is not freed here.
    clusterNameList list{};
    if (callLim_(LIM_OP_CLUSTER_LIST, nullptr, nullptr, &list, xdrCodecOf<xdr_clusterNameList>,
                 nullptr, 0, nullptr) != 0) {
        xdr_freeRecord(xdrCodecOf<xdr_clusterNameList>, &list, nullptr);
        return false;
    }
    s.known = list;
    s.knownFetched = true;
    return true;
}

// Needs a name that is not null, which both callers check first. The comparison is exact,
// including case.
bool isKnownCluster(const char *name)
{
    const clusterNameList &list = store().known;
    for (int i = 0; list.names != nullptr && i < list.count; i++)
        if (list.names[i] != nullptr && strcmp(list.names[i], name) == 0)
            return true;
    return false;
}

int askClusterConf()
{
    return callLim_(LIM_OP_CLUSTER_CONF, nullptr, nullptr, &store().conf, xdrCodecOf<xdr_qzInfo>,
                    nullptr, LIM_OPT_TCP, nullptr);
}

bool bitSet(const int32_t *words, int bit)
{
    // Bit 37 is bit 5 of words[1], as 37 / 32 is 1 and 37 % 32 is 5. The unsigned cast keeps the
    // sign bit from being copied down by the shift.
    return (static_cast<uint32_t>(words[bit / kMaskBits]) >> (bit % kMaskBits)) & 1u;
}

// The selected names into an array of exactly their number (NULL when none).
int collectNames(char ***out, int count, char **names, bool (*selected)(const void *, int),
                 const void *bits)
{
    *out = nullptr;
    // The first pass counts and the second fills, so the array has exactly n slots and no
    // terminating null; callers need the returned count to walk it. With nothing selected no
    // memory is allocated and the array stays null.
    int n = 0;
    for (int j = 0; j < count; j++)
        if (selected(bits, j))
            n++;
    if (n == 0)
        return 0;
    char **arr = static_cast<char **>(malloc(static_cast<size_t>(n) * sizeof(char *)));
    if (arr == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int k = 0;
    for (int j = 0; j < count; j++)
        if (selected(bits, j))
            arr[k++] = names[j];
    *out = arr;
    return n;
}

// Also copes with a half-filled record: unfilled slots are null from calloc, and free ignores
// null. Clearing the fields makes a second call harmless.
void releaseManagers(qzClusterInfo *info)
{
    for (int i = 0; info->managerNames != nullptr && i < info->nManagers; i++)
        free(info->managerNames[i]);
    free(info->managerNames);
    free(info->managerIds);
    info->managerNames = nullptr;
    info->managerIds = nullptr;
    info->nManagers = 0;
}

// Frees the three name arrays but not the names in them, which were only borrowed. Manager names
// are the store's own copies and do get freed.
void releaseClusterResults(qzClusterInfo *arr, int count)
{
    for (int i = 0; arr != nullptr && i < count; i++) {
        free(arr[i].resources);
        free(arr[i].hostModels);
        free(arr[i].hostTypes);
        releaseManagers(&arr[i]);
    }
    free(arr);
}

// Names of one bit vector (over at most nNames names), or of the mask when the vector is empty.
int namesOf(char ***out, int nBits, const int32_t *bits, int32_t mask, char **names, int nNames)
{
    // A bit vector takes precedence; the 32-bit mask is looked at only when the vector's length is
    // 0.
    if (nBits != 0)
        return bitsToNames_(out, nBits, bits, names, nNames);
    return maskToNames_(out, mask, names, nNames);
}

// On false the record may be partly filled, and the caller has to release it.
bool convertOne(qzClusterInfo *dst, const clusterInfoRec *src, const shortInfoTable *table)
{
    copyBounded(dst->clusterName, sizeof dst->clusterName, src->clusterName);
    copyBounded(dst->masterName, sizeof dst->masterName, src->masterName);
    copyBounded(dst->auxName0, sizeof dst->auxName0, src->auxName0);
    copyBounded(dst->auxText, sizeof dst->auxText, src->auxText);
    copyBounded(dst->auxName1, sizeof dst->auxName1, src->auxName1);
    copyBounded(dst->auxName2, sizeof dst->auxName2, src->auxName2);
    dst->status = src->status;
    dst->auxValue1 = src->auxValue1;
    dst->numServers = src->numServers;
    dst->numClients = src->numClients;
    dst->auxValue5 = src->auxValue5;
    if (copyClusterManagers_(dst, src) != 0)
        return false;
    // Names come from the reply's table; a bit beyond the table selects nothing.
    char **resNames = table->resNames;
    // Without a name array the count is forced to 0, so no bit can select a missing name.
    int nRes = resNames != nullptr ? table->nRes : 0;
    char **typeNames = const_cast<char **>(table->typeNames);
    char **modelNames = const_cast<char **>(table->modelNames);
    dst->nResources =
        namesOf(&dst->resources, src->nResBits, src->resBits, src->resMask, resNames, nRes);
    dst->nHostTypes = namesOf(&dst->hostTypes, src->nTypeBits, src->typeBits, src->typeMask,
                              typeNames, table->nTypes);
    dst->nHostModels = namesOf(&dst->hostModels, src->nModelBits, src->modelBits, src->modelMask,
                               modelNames, table->nModels);
    // A count of -1 means an allocation failed. All three conversions have run by this point, so
    // each array is either valid or null when the caller cleans up.
    return dst->nResources >= 0 && dst->nHostTypes >= 0 && dst->nHostModels >= 0;
}

} // namespace

namespace limquery
{

// Copies at most size - 1 characters and terminates the result unless size is 0: with size 5,
// "cluster" becomes "clus". A null source gives empty text.
void copyBounded(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

// Memory is released first and the fields are cleared afterwards, since the release calls need the
// old pointers and counts. Pointers to the known list, the flagged array and the cluster results
// are invalid from then on.
void resetClusterQueries()
{
    ClusterStore &s = store();
    xdr_freeRecord(xdrCodecOf<xdr_clusterNameList>, &s.known, nullptr);
    free(s.flagged);
    releaseClusterResults(s.results, s.nResults);
    s.clusterName[0] = '\0';
    s.masterName[0] = '\0';
    s.known = clusterNameList{};
    s.knownFetched = false;
    s.flagged = nullptr;
    s.results = nullptr;
    s.nResults = 0;
}

} // namespace limquery

extern "C" {

char *qz_getclustername(void)
{
    limquery::traceEntry("qz_getclustername", LOG_DEBUG);
    ClusterStore &s = store();
    // Empty text marks a name not yet fetched, so an empty answer from the LIM is asked for again
    // next time.
    if (s.clusterName[0] != '\0')
        return s.clusterName;
    if (initenv_(nullptr, nullptr) != 0)
        return nullptr;
    // Into scratch first: a failed fetch caches nothing.
    char name[QZ_NAME_MAX + 1] = "";
    if (askClusterName(name, QZ_NAME_MAX) != 0)
        return nullptr;
    copyBounded(s.clusterName, sizeof s.clusterName, name);
    return s.clusterName;
}

// The two kinds of request differ in effect: the cluster-name request only fills buffer, while the
// others also update the shared master record and may close channels through limAimMaster_.
int getname_(int opCode, char *buffer, int size)
{
    if (initenv_(nullptr, nullptr) != 0)
        return -1;
    limquery::traceEntry("getname_", LOG_DEBUG);
    if (buffer == nullptr || size <= 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    if (opCode == LIM_OP_CLUSTER_NAME)
        return askClusterName(buffer, size - 1);

    hostAddrRec *where = limMasterLocation_();
    if (callLim_(opCode, nullptr, nullptr, where, xdrCodecOf<xdr_hostAddrRec>, nullptr,
                 LIM_OPT_PRIMARY, nullptr) != 0)
        return -1;
    qzSockAddr addr{};
    // The name has to resolve before the client is re-aimed. If it does not, the old addresses
    // stay in place and buffer is not written.
    if (!limclient::resolveHost(where->hostName, &addr)) {
        qzerrno = QZE_MASTR_UNKNW;
        return -1;
    }
    limAimMaster_(reinterpret_cast<struct sockaddr *>(&addr), where->port, 0);
    copyBounded(buffer, static_cast<size_t>(size), where->hostName);
    return 0;
}

char *qz_getmastername(void)
{
    limquery::traceEntry("qz_getmastername", LOG_DEBUG);
    ClusterStore &s = store();
    const bool candidates = getMasterCandidatesMode() != 0;
    // The candidates flag is raised for this one exchange only, and is lowered again whether or
    // not it succeeds.
    if (candidates)
        setCandidatesCall_(1);
    int result = getname_(LIM_OP_MASTER_INFO, s.masterName, sizeof s.masterName);
    if (candidates)
        setCandidatesCall_(0);
    return result == 0 ? s.masterName : nullptr;
}

// Returns the store's own record, which qz_flaggedResources also refreshes when it is given no
// configuration.
qzInfo *qz_clusterconf(void)
{
    if (initenv_(nullptr, nullptr) != 0 || askClusterConf() != 0)
        return nullptr;
    return &store().conf;
}

resItemInfo **qz_flaggedResources(qzInfo *info)
{
    ClusterStore &s = store();
    if (info == nullptr) {
        if (initenv_(nullptr, nullptr) != 0 || askClusterConf() != 0)
            return nullptr;
        info = &s.conf;
    }
    free(s.flagged);
    // Cleared at once, so a failed allocation below does not leave the store pointing at freed
    // memory.
    s.flagged = nullptr;
    const int nRes = info->resTable != nullptr ? info->nRes : 0;
    int count = 0;
    // Comparing with the whole mask requires both flags; a plain non-zero test would accept a
    // resource with just one. The filling loop must use the same condition, or it would overrun
    // the array.
    for (int i = 0; i < nRes; i++)
        if ((info->resTable[i].flags & kFlagsDynamicPerHost) == kFlagsDynamicPerHost)
            count++;
    // One extra slot holds the terminating null, so having no matches still gives a valid, empty
    // array and a null return means failure.
    s.flagged =
        static_cast<resItemInfo **>(malloc((static_cast<size_t>(count) + 1) * sizeof(void *)));
    if (s.flagged == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    int k = 0;
    for (int i = 0; i < nRes; i++)
        if ((info->resTable[i].flags & kFlagsDynamicPerHost) == kFlagsDynamicPerHost)
            s.flagged[k++] = &info->resTable[i];
    s.flagged[k] = nullptr;
    return s.flagged;
}

// The list is fetched before the name is looked at, so a null name gives -1 when the list cannot
// be had and 0 otherwise.
int qz_knowncluster(const char *name)
{
    if (!fetchKnownClusters())
        return -1;
    return name != nullptr && isKnownCluster(name) ? 1 : 0;
}

qzClusterInfo *qz_clusterinfo(const char *resReq, int *numClusters, char **clusterList,
                              int listSize, int options)
{
    // A null list is acceptable only with size 0, which asks for all clusters.
    if (listSize < 0 || (listSize != 0 && clusterList == nullptr)) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    if (initenv_(nullptr, nullptr) != 0)
        return nullptr;
    // Every listed name is checked before anything is sent, and one unknown name fails the whole
    // call. The fetch costs an exchange only the first time, and a size of 0 skips it altogether.
    for (int i = 0; i < listSize; i++) {
        if (!fetchKnownClusters())
            return nullptr;
        if (clusterList[i] == nullptr || !isKnownCluster(clusterList[i])) {
            qzerrno = QZE_BAD_CLUSTER;
            return nullptr;
        }
    }
    static char empty[1] = "";
    clusterInfoReq req{};
    // A missing requirement is sent as empty text, so the request carries a real string in either
    // case.
    req.resReq = resReq != nullptr ? const_cast<char *>(resReq) : empty;
    req.count = listSize;
    req.clusterNames = clusterList;
    req.options = options;

    ClusterStore &s = store();
    auto table = std::make_unique<shortInfoTable>();
    s.reply.table = table.get();
    int result = callLim_(LIM_OP_CLUSTER_INFO, &req, xdrCodecOf<xdr_clusterInfoReq>, &s.reply,
                          xdrCodecOf<xdr_clusterInfoReply>, nullptr, LIM_OPT_TCP, nullptr);
    // Conversion reads names through the table, so it has to finish before the pointer is cleared
    // and the table is freed at return.
    qzClusterInfo *converted = result == 0 ? convertClusterInfo_(&s.reply) : nullptr;
    s.reply.table = nullptr;
    if (result != 0)
        return nullptr;
    // The count is written only on success; after a failure the caller's variable is unchanged.
    if (numClusters != nullptr && converted != nullptr)
        *numClusters = s.nResults;
    return converted;
}

qzClusterInfo *convertClusterInfo_(clusterInfoReply *reply)
{
    ClusterStore &s = store();
    // The previous results go before the new reply is even checked. Arrays from an earlier
    // qz_clusterinfo are therefore invalid after this call, including when it fails.
    releaseClusterResults(s.results, s.nResults);
    s.results = nullptr;
    s.nResults = 0;
    if (reply == nullptr || reply->table == nullptr || reply->nClusters < 0 ||
        (reply->nClusters > 0 && reply->clusters == nullptr)) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const int n = reply->nClusters;
    // At least one record is allocated, because calloc may return null for zero elements and that
    // would look like a lack of memory. The zero fill also lets a half-converted record be
    // released.
    auto *arr = static_cast<qzClusterInfo *>(
        calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(qzClusterInfo)));
    if (arr == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    for (int i = 0; i < n; i++) {
        if (!convertOne(&arr[i], &reply->clusters[i], reply->table)) {
            // i + 1 includes the record whose conversion just failed, so its finished parts are
            // freed as well.
            releaseClusterResults(arr, i + 1);
            qzerrno = QZE_NO_MEM;
            return nullptr;
        }
    }
    s.results = arr;
    s.nResults = n;
    return arr;
}

int bitsToNames_(char ***out, int count, const int32_t *words, char **names, int nNames)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    // Absent input counts as nothing selected, which is a success with a null array.
    if (count <= 0 || words == nullptr || names == nullptr)
        return 0;
    struct Bits {
        static bool test(const void *w, int j)
        {
            return bitSet(static_cast<const int32_t *>(w), j);
        }
    };
    // The smaller of the two counts limits the scan: 40 bits over 35 names test only the first 35.
    return collectNames(out, count < nNames ? count : nNames, names, Bits::test, words);
}

int maskToNames_(char ***out, int32_t mask, char **names, int nNames)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    if (names == nullptr)
        return 0;
    struct Mask {
        static bool test(const void *m, int j)
        {
            return (static_cast<uint32_t>(*static_cast<const int32_t *>(m)) >> j) & 1u;
        }
    };
    // Stopping at 32 keeps the shift in Mask::test below the width of the word, where it is
    // defined. The address of mask may be passed because it is used only during this call.
    return collectNames(out, nNames < kMaskBits ? nNames : kMaskBits, names, Mask::test, &mask);
}

// The record must hold no managers on entry, since its pointers are overwritten without being
// freed.
int copyClusterManagers_(qzClusterInfo *info, const clusterInfoRec *rec)
{
    if (info == nullptr || rec == nullptr)
        return -1;
    const int n = rec->nManagers;
    // If either the names or the ids are missing, the managers are left out and the call still
    // succeeds.
    if (n <= 0 || rec->managerNames == nullptr || rec->managerIds == nullptr)
        return 0;
    // The count is set before the copying starts, so releaseManagers visits every slot when a copy
    // fails partway.
    info->nManagers = n;
    info->managerIds = static_cast<int32_t *>(calloc(static_cast<size_t>(n), sizeof(int32_t)));
    info->managerNames = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
    bool ok = info->managerIds != nullptr && info->managerNames != nullptr;
    for (int i = 0; ok && i < n; i++) {
        info->managerIds[i] = rec->managerIds[i];
        info->managerNames[i] = putstr_(rec->managerNames[i]);
        ok = info->managerNames[i] != nullptr;
    }
    if (!ok) {
        releaseManagers(info);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

int qz_limNameQuery(nameList *request, nameQueryReply *reply)
{
    return callLim_(LIM_OP_NAME_QUERY, request, xdrCodecOf<xdr_nameList>, reply,
                    xdrCodecOf<xdr_nameQueryReply>, nullptr, LIM_OPT_TCP, nullptr);
}

int qz_limNameQueryUdp(nameList *request, nameQueryReply *reply)
{
    return callLim_(LIM_OP_NAME_QUERY, request, xdrCodecOf<xdr_nameList>, reply,
                    xdrCodecOf<xdr_nameQueryReply>, nullptr, 0, nullptr);
}

intQueryReply *qz_limIntQuery(int *value)
{
    // The zero fill matters for the failure path: fields the decoder never reached are empty when
    // the reply is released.
    auto *reply = static_cast<intQueryReply *>(calloc(1, sizeof(intQueryReply)));
    if (reply == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    // A null value is sent as 0. The local copy gives the codec a 32-bit integer of its own to
    // encode.
    int32_t arg = value != nullptr ? *value : 0;
    if (callLim_(LIM_OP_INT_QUERY, &arg, xdrCodecOf<xdr_intArg>, reply,
                 xdrCodecOf<xdr_intQueryReply>, nullptr, LIM_OPT_TCP, nullptr) != 0) {
        qz_freeLimIntReply(reply);
        return nullptr;
    }
    return reply;
}

// What the decoder allocated inside the record is released first, then the record itself, which
// qz_limIntQuery took from the heap.
void qz_freeLimIntReply(intQueryReply *reply)
{
    if (reply == nullptr)
        return;
    xdr_freeRecord(xdrCodecOf<xdr_intQueryReply>, reply, nullptr);
    free(reply);
}

// The list structure itself stays with the caller. Its pointer and count are reset, so a second
// call finds nothing to free.
void freeStringList_(stringList *list)
{
    if (list == nullptr)
        return;
    for (int i = 0; list->strings != nullptr && i < list->count; i++)
        free(list->strings[i]);
    free(list->strings);
    list->strings = nullptr;
    list->count = 0;
}

// Frees only what the reply contains, unlike qz_freeLimIntReply; the record itself remains the
// caller's.
void freeNameQueryReply_(nameQueryReply *reply)
{
    if (reply != nullptr)
        xdr_freeRecord(xdrCodecOf<xdr_nameQueryReply>, reply, nullptr);
}
}

namespace
{

// Host lists leave the names of known clusters as they are.
const int lentToSockets = [] {
    // Runs during static initialisation, and the constant exists only to trigger it. The lent
    // function may itself send a LIM request the first time it is called, and it answers -1 when
    // the list cannot be fetched.
    sockLendClusterNameTest_(qz_knowncluster);
    return 0;
}();

} // namespace
