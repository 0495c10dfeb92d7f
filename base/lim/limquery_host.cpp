// Host queries: static host information converted into qzHostInfo records, and the host type,
// model and CPU factor derived from it or asked by model.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/lim/limclient.h"
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Queries the LIM for static host records and turns the wire reply into qzHostInfo records kept in
// one process-wide store. qz_gethostinfo checks the arguments, builds the name list, makes the
// call and hands the reply to convertHostInfo_, which swaps the new array into the store. The
// getters for type, model and CPU factor run that same query through oneHost and copy one value
// out of the first record. Each successful host query therefore frees the array returned by the
// one before it, including when the query came from a getter.
constexpr int kMaskBits = 32;
constexpr int kServerFlag = 0x1;
constexpr int kStatusBadFlag = 0x2;
constexpr int kServerFlag2 = 0x8;
char kUnknown[] = "unknown";

// Storage behind the pointers handed to callers, who must not free them. nResults has to match
// results, because the release walks that many records to free their inner arrays.
struct HostStore {
    qzHostInfo *results = nullptr;
    int nResults = 0;
    hostInfoReply reply{};
    char hostType[QZ_NAME_MAX + 1] = "";
    char hostModel[QZ_NAME_MAX + 1] = "";
    float hostFactor = 0.0f;
    float modelFactor = 0.0f;
};

// Allocated on first use and never deleted, so pointers into it stay valid while static objects
// are destroyed at exit.
HostStore &store()
{
    static HostStore *s = new HostStore();
    return *s;
}

// Owns the request's name list, so every early return of qz_gethostinfo frees it. Slots not yet
// filled are null, which free ignores.
struct NameArray {
    char **names = nullptr;
    int count = 0;
    ~NameArray()
    {
        for (int i = 0; names != nullptr && i < count; i++)
            free(names[i]);
        free(names);
    }
};

// Frees the two name arrays of each record and then the records. The type and model texts are not
// freed, since they point into the table's names or to kUnknown.
void releaseHostResults(qzHostInfo *arr, int count)
{
    for (int i = 0; arr != nullptr && i < count; i++) {
        free(arr[i].resources);
        free(arr[i].resources2);
    }
    free(arr);
}

// The names of the table's resources whose bit is set, looking at no more bits than the host
// has words for.
int resourceNames(char ***out, const int32_t *bits, int nWords, const shortInfoTable *table)
{
    int nRes = table->resNames != nullptr ? table->nRes : 0;
    // Two words give room for 64 bits: a table of 70 names is read up to 64, one of 40 names up to
    // 40.
    int room = nWords * kMaskBits;
    return bitsToNames_(out, nRes < room ? nRes : room, bits, table->resNames, nRes);
}

bool convertOne(qzHostInfo *dst, const shortHInfo *src, const shortInfoTable *table)
{
    limquery::copyBounded(dst->hostName, sizeof dst->hostName, src->hostName);
    dst->addrText[0] = '\0';
    // A failed conversion may leave anything in the buffer, so the text is made empty again.
    if (sockaddr_ntop(reinterpret_cast<const struct sockaddr *>(&src->addr), dst->addrText,
                      sizeof dst->addrText, 0) == nullptr)
        dst->addrText[0] = '\0';
    dst->runWindow = src->runWindow;
    memcpy(dst->staticValues, src->staticValues, sizeof dst->staticValues);
    // kServerFlag wins when both server bits are set: flags 0x9 give 1, 0x8 gives 2 and 0x2 gives
    // 0.
    dst->isServer = (src->hostFlags & kServerFlag) ? 1 : (src->hostFlags & kServerFlag2) ? 2 : 0;
    dst->statusOk = (src->hostFlags & kStatusBadFlag) ? 0 : 1;
    dst->auxValue1 = src->auxValue1;
    dst->auxValue2 = src->auxValue2;
    dst->auxValue3 = src->auxValue3;
    dst->auxValue4 = src->auxValue4;
    dst->auxValue5 = src->auxValue5;
    dst->auxValue6 = src->auxValue6;
    dst->auxValue7 = src->auxValue7;
    dst->loadThresholds = src->loadThresholds;

    // An index outside the table's names is an unknown type or model.
    const int type = src->hostType;
    dst->hostType =
        type >= 0 && type < table->nTypes && type < QZ_MAXTYPES && table->typeNames[type] != nullptr
            ? table->typeNames[type]
            : kUnknown;
    const int model = src->hostModel;
    if (model >= 0 && model < table->nModels && model < QZ_MAXMODELS &&
        table->modelNames[model] != nullptr) {
        dst->hostModel = table->modelNames[model];
        dst->cpuFactor = table->cpuFactors[model];
    } else {
        dst->hostModel = kUnknown;
        // A factor of 1 leaves values scaled by it unchanged.
        dst->cpuFactor = 1.0f;
    }

    // A host with resource words has two bit arrays of the same length. One without words has just
    // the single mask, and its second list stays empty and null so that the release still works.
    if (src->nResWords != 0) {
        dst->nRes = resourceNames(&dst->resources, src->resBits, src->nResWords, table);
        dst->nRes2 = resourceNames(&dst->resources2, src->resBits2, src->nResWords, table);
    } else {
        int nRes = table->resNames != nullptr ? table->nRes : 0;
        dst->nRes = maskToNames_(&dst->resources, src->resourceMask, table->resNames, nRes);
        dst->nRes2 = 0;
        dst->resources2 = nullptr;
    }
    // A negative count is a failed name list; convertHostInfo_ then discards the whole array.
    return dst->nRes >= 0 && dst->nRes2 >= 0;
}

// The first record of one host's information (NULL: the local host), or NULL with qzerrno.
qzHostInfo *oneHost(const char *host)
{
    char local[QZ_HOSTNAME_MAX + 1];
    if (host == nullptr) {
        const char *mine = qz_getmyhostname2();
        if (mine == nullptr)
            return nullptr;
        limquery::copyBounded(local, sizeof local, mine);
        host = local;
    }
    char *list[1] = {const_cast<char *>(host)};
    int n = 0;
    qzHostInfo *info = qz_gethostinfo("-", &n, list, 1, 0);
    if (info == nullptr)
        return nullptr;
    // A query that matches no host still returns a non-null array, so the count must be tested
    // before the first record is read.
    if (n < 1) {
        qzerrno = QZE_UNKWN_HOST;
        return nullptr;
    }
    return info;
}

} // namespace

namespace limquery
{

void traceEntry(const char *name, int level)
{
    if (LogClassBits[0] & LC_TRACE)
        qz_logMsg(level, "%s: Entering this routine...", name);
}

bool officialName(const char *host, char *buf)
{
    return host != nullptr && ns_getHostNameByName_(host, buf, QZ_HOSTNAME_MAX + 1) != nullptr;
}

void resetHostQueries()
{
    HostStore &s = store();
    releaseHostResults(s.results, s.nResults);
    s.results = nullptr;
    s.nResults = 0;
    s.hostType[0] = s.hostModel[0] = '\0';
}

} // namespace limquery

extern "C" {

// A listSize of 0 asks for all hosts. The returned array belongs to the store and lasts until the
// next host query or reset; *numHosts is written only on success.
qzHostInfo *qz_gethostinfo(const char *resReq, int *numHosts, char **hostList, int listSize,
                           int options)
{
    limquery::traceEntry("qz_gethostinfo", LOG_DEBUG1);
    // A requirement that does not fit is refused here, because copyBounded would silently cut it.
    if ((resReq != nullptr && strlen(resReq) >= QZ_RESREQ_MAX) || listSize < 0 ||
        (listSize != 0 && hostList == nullptr)) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const char *local = qz_getmyhostname2();
    if (local == nullptr)
        return nullptr;

    NameArray names;
    // Slot 0 is the local host and the listed names follow it: two listed names make three slots,
    // and numPrefs is 3. The extra slot also keeps the size above zero when nothing is listed.
    names.names = static_cast<char **>(calloc(static_cast<size_t>(listSize) + 1, sizeof(char *)));
    if (names.names == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    names.count = listSize + 1;
    names.names[0] = putstr_(local);
    if (names.names[0] == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    for (int i = 0; i < listSize; i++) {
        const char *name = hostList[i];
        if (name == nullptr) {
            qzerrno = QZE_BAD_ARGS;
            return nullptr;
        }
        char official[QZ_HOSTNAME_MAX + 1];
        int known = qz_knowncluster(name);
        if (known < 0)
            return nullptr;
        // A known cluster name is sent as given; any other name must resolve to an official host
        // name.
        if (known == 0) {
            if (!limquery::officialName(name, official)) {
                qzerrno = limquery::kErrBadHost;
                return nullptr;
            }
            name = official;
        }
        names.names[i + 1] = putstr_(name);
        if (names.names[i + 1] == nullptr) {
            qzerrno = QZE_NO_MEM;
            return nullptr;
        }
    }

    loadReq req{};
    req.ofWhat = listSize != 0 ? LOADREQ_LISTED : LOADREQ_ALL;
    req.options = options;
    strcpy(req.spareName, " ");
    req.numHosts = 0;
    limquery::copyBounded(req.resReq, sizeof req.resReq, resReq != nullptr ? resReq : " ");
    req.numPrefs = listSize + 1;
    req.hostNames = names.names;

    HostStore &s = store();
    // The table is needed only while the reply is decoded and converted. It is attached before the
    // call, and detached after the conversion so that the stored reply keeps no pointer to freed
    // memory.
    auto table = std::make_unique<shortInfoTable>();
    s.reply.table = table.get();
    int result = callLim_(LIM_OP_HOST_INFO, &req, xdrCodecOf<xdr_loadReq>, &s.reply,
                          xdrCodecOf<xdr_hostInfoReply>, nullptr, LIM_OPT_TCP, nullptr);
    qzHostInfo *converted = result == 0 ? convertHostInfo_(&s.reply) : nullptr;
    s.reply.table = nullptr;
    if (converted == nullptr)
        return nullptr;
    if (numHosts != nullptr)
        *numHosts = s.nResults;
    return converted;
}

// The new array is completed before the store is touched, so a failure leaves the previous results
// valid.
qzHostInfo *convertHostInfo_(hostInfoReply *reply)
{
    if (reply == nullptr || reply->table == nullptr || reply->nHosts < 0 ||
        (reply->nHosts > 0 && reply->hosts == nullptr)) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const int n = reply->nHosts;
    // At least one record is allocated, so zero hosts give a non-null result and null means
    // failure.
    auto *arr =
        static_cast<qzHostInfo *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(qzHostInfo)));
    if (arr == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    for (int i = 0; i < n; i++) {
        if (!convertOne(&arr[i], &reply->hosts[i], reply->table)) {
            // The count is i + 1 because the failing record may already own its first name array:
            // a failure at index 2 releases three records.
            releaseHostResults(arr, i + 1);
            qzerrno = QZE_NO_MEM;
            return nullptr;
        }
        arr[i].nIndices = reply->nIndices;
    }
    HostStore &s = store();
    releaseHostResults(s.results, s.nResults);
    s.results = arr;
    s.nResults = n;
    return arr;
}

// The type is copied into its own buffer, so it outlives later host queries but is overwritten by
// the next successful call of this function.
char *qz_gethosttype(const char *host)
{
    qzHostInfo *info = oneHost(host);
    if (info == nullptr)
        return nullptr;
    HostStore &s = store();
    limquery::copyBounded(s.hostType, sizeof s.hostType, info->hostType);
    return s.hostType;
}

char *qz_gethostmodel(const char *host)
{
    qzHostInfo *info = oneHost(host);
    if (info == nullptr)
        return nullptr;
    HostStore &s = store();
    limquery::copyBounded(s.hostModel, sizeof s.hostModel, info->hostModel);
    return s.hostModel;
}

float *qz_hostcpufactor(const char *host)
{
    qzHostInfo *info = oneHost(host);
    if (info == nullptr)
        return nullptr;
    HostStore &s = store();
    s.hostFactor = info->cpuFactor;
    return &s.hostFactor;
}

// A null model gives the local host's factor, returned from hostFactor; a named model is asked of
// the LIM and answered in modelFactor. The two results therefore do not overwrite each other.
float *qz_modelcpufactor(const char *model)
{
    if (model == nullptr)
        return qz_hostcpufactor(nullptr);
    if (initenv_(nullptr, nullptr) != 0)
        return nullptr;
    HostStore &s = store();
    fixedString fs{const_cast<char *>(model), QZ_NAME_MAX};
    if (callLim_(LIM_OP_MODEL_FACTOR, &fs, xdrCodecOf<xdr_fixedString>, &s.modelFactor,
                 xdrCodecOf<xdr_float>, nullptr, 0, nullptr) != 0)
        return nullptr;
    return &s.modelFactor;
}

// After this call, host arrays returned earlier point to freed memory, and the stored type and
// model texts are empty.
void limQueryReset_(void)
{
    limquery::resetClusterQueries();
    limquery::resetCrossSystem();
    limquery::resetHostQueries();
    limquery::resetLoadQueries();
    limquery::resetSharedQueries();
}
}
