// getHostListC: the cluster's hosts as QZMHost objects of the web-services model. Client-only
// hosts come first with their static resources; every batch host follows with slots, job
// counters, statuses, static resources and loads.
#include "bridge/wshost.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/lim/limquery.h"
#include "base/runtime/errors.h"
#include "batch/api/infoquery.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "bridge/hoststatus.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/libcall.h"
#include "bridge/textcache.h"
#include "bridge/wsconv.h"
#include "bridge/wslist.h"
#include "bridge/nativeguard.h"

namespace
{

// Answers a host query in one library session. getHostListC checks its arguments and resolves the
// Java members first, then enters the library and fetches the LIM's hosts, the batch hosts and the
// cluster configuration. HostListBuilder turns each record into a Java object and appends it once
// filled, sharing one text cache and one running count across both passes. The functions returning
// WsHostValue lists work out names, values and flags without JNI; the setters then pass them to
// Java one by one.
constexpr const char *kHostClass = "com/kelvatro/wun/model/host/QZMHost";
constexpr int kLoadNameTableSize = 268;
constexpr int kBadHostName = 23;
constexpr int kGroupNoMember = 251;
constexpr int kNoneExported = 201;
constexpr int kNoHostsExported = 193;

// The members of QZMHost the bridge fills; looked up on every call.
struct HostClass {
    // Must be set before lookUp. The struct does not own the reference; getHostListC holds it in a
    // LocalRef that outlives the builder.
    jclass cls = nullptr;
    jmethodID init = nullptr;
    jfieldID hostName = nullptr, serverType = nullptr, baseStatus = nullptr, batchStatus = nullptr,
             jlPerUser = nullptr, dispatchWindows = nullptr, runWindows = nullptr,
             adminActionComment = nullptr, hostClosedReason = nullptr;
    jmethodID setStaticResources = nullptr, setTotalLoad = nullptr, setReserveLoad = nullptr,
              setRealload = nullptr, setLoadSched = nullptr, setLoadStop = nullptr,
              setNumSlots = nullptr, setNumJobs = nullptr, setNumRun = nullptr,
              setNumSsusp = nullptr, setNumUsusp = nullptr, setNumReserved = nullptr,
              setMaxAvail = nullptr, setNumindex = nullptr, setMigrationThreshold = nullptr;

    void lookUp(JNIEnv *env)
    {
        const char *text = "Ljava/lang/String;";
        // Name, value, builtin flag: the five load setters share this shape, which is what lets
        // setHostLoadValues take any of them as its setter.
        const char *load = "(Ljava/lang/String;Ljava/lang/String;I)V";
        init = env->GetMethodID(cls, "<init>", "()V");
        hostName = env->GetFieldID(cls, "hostName", text);
        serverType = env->GetFieldID(cls, "serverType", "I");
        baseStatus = env->GetFieldID(cls, "baseStatus", text);
        batchStatus = env->GetFieldID(cls, "batchStatus", text);
        jlPerUser = env->GetFieldID(cls, "jlPerUser", text);
        dispatchWindows = env->GetFieldID(cls, "dispatchWindows", text);
        runWindows = env->GetFieldID(cls, "runWindows", text);
        adminActionComment = env->GetFieldID(cls, "adminActionComment", text);
        hostClosedReason = env->GetFieldID(cls, "hostClosedReason", text);
        // The order is name, type, value, flag. The first three are all strings, so a swap at the
        // call would raise no error and only store wrong data.
        setStaticResources =
            env->GetMethodID(cls, "setStaticResources",
                             "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V");
        setTotalLoad = env->GetMethodID(cls, "setTotalCurrentLoadUsedForScheduling", load);
        setReserveLoad = env->GetMethodID(cls, "setReserveCurrentLoadUsedForScheduling", load);
        setRealload = env->GetMethodID(cls, "setRealloadList", load);
        setLoadSched = env->GetMethodID(cls, "setLoadSchedUsedForScheduling", load);
        setLoadStop = env->GetMethodID(cls, "setLoadStopUsedForScheduling", load);
        setNumSlots = env->GetMethodID(cls, "setNumSlots", "(I)V");
        setNumJobs = env->GetMethodID(cls, "setNumJobs", "(I)V");
        setNumRun = env->GetMethodID(cls, "setNumRun", "(I)V");
        setNumSsusp = env->GetMethodID(cls, "setNumSsusp", "(I)V");
        setNumUsusp = env->GetMethodID(cls, "setNumUsusp", "(I)V");
        setNumReserved = env->GetMethodID(cls, "setNumReserved", "(I)V");
        setMaxAvail = env->GetMethodID(cls, "setMaxAvail", "(F)V");
        setNumindex = env->GetMethodID(cls, "setNumindex", "(I)V");
        setMigrationThreshold = env->GetMethodID(cls, "setMigrationThreshold", "(I)V");
    }
};

WsHostValue entry(const char *name, const char *type, const char *value, int builtin)
{
    // One null part blanks all three texts, as a string cannot be built from null. The missing
    // flag keeps the case distinct from a text that is really empty.
    const bool missing = name == nullptr || type == nullptr || value == nullptr;
    return {missing ? "" : name, missing ? "" : type, missing ? "" : value, builtin, missing};
}

// A failed batch query that means "no batch host" rather than an error.
bool noBatchHosts(int err, bool namesGiven, bool resReqGiven)
{
    // A null answer without an error code is simply empty. The other codes count as empty only
    // when the matching filter was given: 23 with a name list is an empty answer, 23 without one
    // is an error.
    if (err == 0)
        return true;
    if ((err == kBadHostName || err == kGroupNoMember) && namesGiven)
        return true;
    return (err == kNoneExported || err == kNoHostsExported) && resReqGiven;
}

// The index names the load queries start from: the per-host dynamic resources.
std::vector<char *> flaggedIndexNames(qzInfo *info)
{
    std::vector<char *> names;
    resItemInfo **items = qz_flaggedResources(info);
    // The names are borrowed from the resource items, not copied, so the list is usable only as
    // long as those items are.
    for (int i = 0; items != nullptr && items[i] != nullptr; i++)
        names.push_back(items[i]->name);
    // Added even when no resource is flagged, so the result is a valid terminated list and data()
    // points at a real element.
    names.push_back(nullptr);
    return names;
}

int countNames(char *const *names)
{
    int n = 0;
    while (names != nullptr && names[n] != nullptr)
        n++;
    return n;
}

class HostListBuilder
{
  public:
    // Keeps references to the call, the member table and the list, so all three must outlive the
    // builder.
    HostListBuilder(JNIEnv *env, jobject self, LibraryCall &call, const HostClass &c,
                    JavaList &list, int maxCount)
        : env_(env), self_(self), call_(call), c_(c), list_(list), maxCount_(maxCount), texts_(env)
    {
    }

    bool full() const { return hostListFull(added_, maxCount_); }

    jobject newHost()
    {
        jobject host = newEmptyObject(env_, c_.cls, c_.init);
        if (host == nullptr || env_->ExceptionCheck()) {
            // The library is left before the log call. The null result tells clientHost and
            // batchHost to give up, which ends the whole query.
            call_.leave();
            log_message(env_, self_, "ERROR: JNI QZMService: Fail to allocate host java object.\n",
                        0);
            return nullptr;
        }
        return host;
    }

    bool add(jobject host)
    {
        // A host whose filling left a Java error pending is not appended. The count rises only
        // after a successful append, since full() relies on it.
        if (env_->ExceptionCheck() || !list_.add(host))
            return false;
        added_++;
        return true;
    }

    bool clientHost(const qzHostInfo &h, const qzInfo *info)
    {
        LocalRef host(env_, newHost());
        if (host.get() == nullptr)
            return false;
        setText(host.get(), c_.runWindows, "Not applicable for client-only host");
        setText(host.get(), c_.hostName, h.hostName);
        env_->SetIntField(host.get(), c_.serverType, h.isServer);
        setHostStaticResources(env_, texts_, host.get(), c_.setStaticResources, &h, info);
        return add(host.get());
    }

    // false with a Java error pending (or the failure logged) ends the call.
    bool batchHost(const hostInfoEnt &b, const qzInfo *info, char ***indexNames,
                   const char *dispatchText);

  private:
    void setText(jobject host, jfieldID field, const char *text)
    {
        setStringField(env_, texts_, host, field, text);
    }

    void callInt(jobject host, jmethodID m, int value)
    {
        // Does nothing while a Java error is pending, as setText does, so a run of setters needs a
        // single check at its end.
        if (!env_->ExceptionCheck())
            env_->CallVoidMethod(host, m, value);
    }

    JNIEnv *env_;
    jobject self_;
    LibraryCall &call_;
    const HostClass &c_;
    JavaList &list_;
    int maxCount_;
    int added_ = 0;
    TextCache texts_; // names, types and values repeat from host to host
};

// Combines three sources for one host: the batch record b, the LIM's load record and the LIM's
// host record. A failed LIM query ends the call with an exception, but a host query that succeeds
// with no record only leaves the fields it would fill unset.
bool HostListBuilder::batchHost(const hostInfoEnt &b, const qzInfo *info, char ***indexNames,
                                const char *dispatchText)
{
    LocalRef host(env_, newHost());
    if (host.get() == nullptr)
        return false;
    jobject h = host.get();
    setText(h, c_.hostName, b.hostName);

    char *oneHost[] = {b.hostName};
    // Goes in as the number of hosts wanted and comes back as the number of records found, hence
    // the test for zero below.
    int one = 1;
    // indexNames is passed by address because the query may replace the list. The names read back
    // through it afterwards label the values, and the next host's query starts from whatever this
    // one left there.
    hostLoad *load = qz_loadinfo(nullptr, &one, 0, nullptr, oneHost, 1, indexNames);
    if (load == nullptr || one <= 0) { // no record of the host is no load either
        char line[1100];
        // The name is cut to 1023 characters so that the line fits: 74 characters of fixed text,
        // 1023 of name and the terminator make 1098 of 1100 bytes.
        snprintf(line, sizeof line,
                 "ERROR: JNI QZMService: Fail to get host %.1023s load information by "
                 "qz_loadinfo.\n",
                 b.hostName != nullptr ? b.hostName : "");
        // Taken before the library is left and the line logged, because the exception thrown last
        // still needs the text.
        const LibraryError error = call_.baseError();
        call_.leave();
        log_message(env_, self_, line, 0);
        throwQZMException(env_, error.text.c_str());
        return false;
    }
    setText(h, c_.baseStatus, hostBaseStatusText(load->status));
    setText(h, c_.batchStatus, hostBatchStatusText(b.status));
    callInt(h, c_.setNumSlots, b.numSlots);
    char buf[WS_TEXT_SIZE];
    // The field is a string, so an unlimited 2147483647 is shown as "-1".
    limitText(buf, b.jlPerUser);
    setText(h, c_.jlPerUser, buf);
    callInt(h, c_.setNumJobs, b.numJobs);
    callInt(h, c_.setNumRun, b.numRun);
    callInt(h, c_.setNumSsusp, b.numSsusp);
    callInt(h, c_.setNumUsusp, b.numUsusp);
    callInt(h, c_.setNumReserved, b.numReserved);
    setText(h, c_.dispatchWindows, dispatchText);
    if (b.adminActionComment != nullptr && b.adminActionComment[0] != '\0')
        setText(h, c_.adminActionComment, b.adminActionComment);
    // A negative maximum is not passed on; the Java object keeps the value its constructor gave
    // it.
    if (b.maxAvail >= 0.0f && !env_->ExceptionCheck())
        env_->CallVoidMethod(h, c_.setMaxAvail, static_cast<jfloat>(b.maxAvail));
    // INT_MAX is likewise not passed on, so the Java object's own initial value stands.
    if (b.migrationThreshold < INT_MAX)
        callInt(h, c_.setMigrationThreshold, b.migrationThreshold);
    if (b.status & WS_HOST_CLOSED_BITS)
        setText(h, c_.hostClosedReason, hostClosedReasonText(b.status));
    callInt(h, c_.setNumindex, b.nIdx);
    // This check must come before the resource setters: they clear any pending Java error, so one
    // raised above would be lost and a half-filled host returned.
    if (env_->ExceptionCheck())
        return false;

    // The load record's values are the LIM's; keep them before the next LIM question.
    const int nLoad = countNames(*indexNames);
    // Takes one value per name in *indexNames, so li must hold at least that many. A null li gives
    // an empty vector.
    const std::vector<float> realLoad =
        load->li != nullptr ? std::vector<float>(load->li, load->li + nLoad) : std::vector<float>();

    int numInfo = 0;
    qzHostInfo *hinfo = qz_gethostinfo(nullptr, &numInfo, oneHost, 1, 0);
    if (hinfo == nullptr) {
        throwQZMException(env_, qz_sysmsg());
        return false;
    }
    // Null here means the query worked but found no record. The host is still listed, without
    // server type, static resources or run windows.
    const qzHostInfo *record = numInfo > 0 ? hinfo : nullptr;
    if (record != nullptr)
        env_->SetIntField(h, c_.serverType, record->isServer);
    // With a null record this only writes a message to stderr and returns.
    setHostStaticResources(env_, texts_, h, c_.setStaticResources, record, info);
    if (record != nullptr && record->runWindow != nullptr)
        setText(h, c_.runWindows,
                strcmp(record->runWindow, "-") == 0 ? "always open" : record->runWindow);
    // Needed again before the load setters, which also clear Java errors: a failure to set the run
    // windows would otherwise vanish.
    if (env_->ExceptionCheck())
        return false;

    char *const *names = *indexNames;
    // Batch values and LIM values are labelled by the same name list, so position i must mean the
    // same index in both. A null value array costs the host that one set of loads, not its place
    // in the list.
    setHostLoadValues(env_, texts_, h, c_.setTotalLoad, b.loadUsed, b.nIdx, info, names);
    if (b.nIdx > 0 && b.loadUsed != nullptr && b.realLoad != nullptr) {
        const std::vector<float> reserved = reservedLoads(b.loadUsed, b.realLoad, b.nIdx);
        setHostLoadValues(env_, texts_, h, c_.setReserveLoad, reserved.data(), b.nIdx, info, names);
    }
    // An empty copy is passed as null, so the setter reports it instead of silently setting
    // nothing.
    setHostLoadValues(env_, texts_, h, c_.setRealload, realLoad.empty() ? nullptr : realLoad.data(),
                      nLoad, info, names);
    setHostLoadValues(env_, texts_, h, c_.setLoadSched, b.loadSched, b.nIdx, info, names);
    setHostLoadValues(env_, texts_, h, c_.setLoadStop, b.loadStop, b.nIdx, info, names);
    return add(h);
}

} // namespace

std::vector<WsHostValue> hostStaticResourceList(const qzHostInfo *h, const qzInfo *info)
{
    std::vector<WsHostValue> out;
    if (h == nullptr || info == nullptr)
        return out;
    // The names are the keys Java receives. The array positions do not follow the listing: nDisks
    // is element 4, while maxMem, maxSwap and maxTmp are 1 to 3.
    const std::pair<const char *, int> ints[] = {
        {"nCpus", h->staticValues[0]},  {"nDisks", h->staticValues[4]},
        {"maxMem", h->staticValues[1]}, {"maxSwap", h->staticValues[2]},
        {"maxTmp", h->staticValues[3]}, {"rexPriority", h->auxValue1},
        {"nprocs", h->auxValue5},       {"ncores", h->auxValue4},
        {"nthreads", h->auxValue7},
    };
    out.push_back(entry("hostType", "string", h->hostType, 1));
    out.push_back(entry("hostModel", "string", h->hostModel, 1));
    // The temporary text lives until the end of the statement, by which time entry has copied it.
    // A factor of 2.5 becomes "2.500000".
    out.push_back(entry("cpuFactor", "float", floatText(h->cpuFactor).c_str(), 1));
    for (const auto &[name, value] : ints)
        out.push_back(entry(name, "int", intText(value).c_str(), 1));
    for (int i = 0; h->resources != nullptr && i < h->nRes; i++) {
        // A resource the cluster table does not know is dropped, as is a null name, since both
        // give -1. For the rest the lowest flag bit is the builtin mark: flags 5 gives 1, flags 4
        // gives 0.
        const int k = findResourceIndex(h->resources[i], info);
        if (k >= 0)
            out.push_back(entry(h->resources[i], "boolean", "yes", info->resTable[k].flags & 0x1));
    }
    return out;
}

std::vector<WsHostValue> hostLoadValueList(const float *values, int count, const qzInfo *info,
                                           char *const *names)
{
    std::vector<WsHostValue> out;
    // Stops at the terminator of names or at count, whichever comes first, so the two lengths may
    // differ.
    for (int i = 0; values != nullptr && names != nullptr && names[i] != nullptr && i < count;
         i++) {
        const int k = findResourceIndex(names[i], info);
        // Only table rows below numIndices can be builtin here. An unknown name is still listed,
        // with 0, and a null info is not read because the look-up has then returned -1.
        const int builtin = (k >= 0 && k < info->numIndices) ? (info->resTable[k].flags & 0x1) : 0;
        out.push_back({names[i], "", floatText(values[i]), builtin, false});
    }
    return out;
}

// A maximum of 5 stops after 4 hosts and 1 allows none. 0 sets no limit, nor does a negative
// value, because added + 1 is at least 1.
bool hostListFull(int added, int maxCount)
{
    // added + 1, not maxCount - 1: the count is small, the maximum may be Integer.MIN_VALUE.
    return maxCount != 0 && added + 1 == maxCount;
}

std::vector<float> reservedLoads(const float *load, const float *real, int count)
{
    std::vector<float> out;
    // The size of the gap in either direction: load 3 with real 1.5 gives 1.5, and load 3 with
    // real 4 gives 1. A negative real value gives 0, keeping the positions aligned with the index
    // names.
    for (int i = 0; load != nullptr && real != nullptr && i < count; i++)
        out.push_back(real[i] < 0.0f ? 0.0f : std::fabs(load[i] - real[i]));
    return out;
}

extern "C" {

int findResourceIndex(const char *name, const qzInfo *info)
{
    if (name == nullptr || info == nullptr || info->resTable == nullptr)
        return -1;
    // Exact, case-sensitive match, and the first row wins. Every row scanned must have a name, as
    // strcmp does not accept null.
    for (int i = 0; i < info->nRes; i++)
        if (strcmp(info->resTable[i].name, name) == 0)
            return i;
    return -1;
}

char **loadIndexNameTable(const qzInfo *info, int *count)
{
    // One table serves all calls: the next call overwrites it, and its entries point into info
    // rather than being copies.
    static char *table[kLoadNameTableSize];
    if (info == nullptr)
        return nullptr;
    if (count != nullptr)
        *count = info->numIndices;
    const int n = info->resTable != nullptr ? info->numIndices : 0;
    for (int i = 0; i < n && i < info->nRes && i < kLoadNameTableSize; i++)
        table[i] = const_cast<char *>(info->resTable[i].name);
    return table;
}

void setStaticResource(JNIEnv *env, jobject host, jmethodID method, const char *name,
                       const char *value, const char *type, int builtin)
{
    // Zero slots turns caching off, so each text is converted afresh; this form is for callers
    // that hold no cache of their own.
    TextCache single(env, 0);
    setStaticResource(env, single, host, method, name, value, type, builtin);
}

void setHostStaticResources(JNIEnv *env, jobject host, jmethodID method, const qzHostInfo *hinfo,
                            const qzInfo *info)
{
    TextCache single(env, 0);
    setHostStaticResources(env, single, host, method, hinfo, info);
}

void setHostLoadValues(JNIEnv *env, jobject host, jmethodID setter, const float *values, int count,
                       const qzInfo *info, char *const *names)
{
    TextCache single(env, 0);
    setHostLoadValues(env, single, host, setter, values, count, info, names);
}

JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostListC(
    JNIEnv *env, jobject self, jobjectArray hosts, jint numHosts, jstring resReq, jint options,
    jint maxCount)
{
    return guarded(env, [&]() -> jobject {
        (void)numHosts; // the array's own length counts
        // A name or requirement that cannot be had refuses the call: without it the query would
        // answer more.
        const JavaNames names(env, hosts);
        if (names.failure() != nullptr) {
            throwQZMException(env, names.failure());
            return nullptr;
        }
        const JavaText req(env, resReq);
        if (refuseLostTexts(env, {&req}))
            return nullptr;

        JavaList list(env);
        if (!list.ok()) {
            log_message(env, self,
                        "ERROR: JNI QZMService: Fail to allocate host array list java object.\n",
                        0);
            return nullptr;
        }
        HostClass c;
        c.cls = env->FindClass(kHostClass);
        if (c.cls == nullptr || env->ExceptionCheck()) {
            log_message(env, self,
                        "ERROR: JNI QZMService: Fail to Find host class file in "
                        "com/kelvatro/wun/model/host/.\n",
                        0);
            return nullptr;
        }
        // Releases the class reference on every way out. It is declared before the builder that
        // uses it and so is destroyed after it.
        LocalRef clsRef(env, c.cls);
        c.lookUp(env);
        if (env->ExceptionCheck())
            return nullptr;

        // Entered only once the arguments, list and Java members are ready, so the failures above
        // have no library session to leave.
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        int numAll = 0;
        // Asked without names, so the client-only pass covers every host returned and is not
        // narrowed by the caller's name list or requirement.
        qzHostInfo *all = qz_gethostinfo(nullptr, &numAll, nullptr, 0, 0);
        if (all == nullptr)
            return leaveWithBaseError(env, call);
        // Carries the number of names into the query and the number of records out of it.
        int numBatch = names.count();
        hostInfoEnt *batch = qzb_hostinfo(names.get(), &numBatch, req.get(), options);
        if (batch == nullptr) {
            if (!noBatchHosts(qzberrno, names.count() > 0, req.get() != nullptr))
                return leaveWithBatchError(env, call);
            // May still hold the number of names asked for; left so, the batch loop would index a
            // null array.
            numBatch = 0;
        }
        qzInfo *info = qz_clusterconf();
        if (info == nullptr)
            return leaveWithBaseError(env, call);

        HostListBuilder builder(env, self, call, c, list, maxCount);
        for (int i = 0; i < numAll; i++) {
            if (builder.full())
                return list.release();
            // Servers are skipped here because they are listed from the batch records in the
            // second pass.
            if (all[i].isServer != 0)
                continue;
            if (!builder.clientHost(all[i], info))
                return nullptr;
        }
        // Holds the array indexNames first points at, so it must stay alive, and unchanged,
        // through the batch loop.
        std::vector<char *> flagged = flaggedIndexNames(info);
        char **indexNames = flagged.data();
        const char *dispatchText = (qzbMode & 0x1) ? "DISPATCH_WINDOW" : "NO DISPATCH_WINDOW";
        for (int i = 0; i < numBatch; i++) {
            if (builder.full())
                break;
            // A failed host gives up the whole list, whereas reaching the maximum returns what has
            // been gathered.
            if (!builder.batchHost(batch[i], info, &indexNames, dispatchText))
                return nullptr;
        }
        return list.release();
    });
}

} // extern "C"

void setStaticResource(JNIEnv *env, TextCache &texts, jobject host, jmethodID method,
                       const char *name, const char *value, const char *type, int builtin)
{
    if (name == nullptr || value == nullptr || type == nullptr) {
        fputs("ERROR: JNI QZMService: There is null string in resource name, value or type.\n",
              stderr);
        return;
    }
    // All three strings are made before one check. They stay in scope across the Java call because
    // each may own the local reference being passed.
    const CachedString jname = cachedStringChecked(env, texts, name);
    const CachedString jtype = cachedStringChecked(env, texts, type);
    const CachedString jvalue = cachedStringChecked(env, texts, value);
    if (!env->ExceptionCheck())
        env->CallVoidMethod(host, method, jname.get(), jtype.get(), jvalue.get(), builtin);
    if (env->ExceptionCheck()) {
        // Cleared so that one bad resource costs only itself: the host keeps its other resources
        // and the query goes on.
        env->ExceptionClear();
        fputs("ERROR: JNI QZMService: Fail to set resource name, value, type and builtin flag.\n",
              stderr);
    }
}

void setHostStaticResources(JNIEnv *env, TextCache &texts, jobject host, jmethodID method,
                            const qzHostInfo *hinfo, const qzInfo *info)
{
    if (hinfo == nullptr || info == nullptr) {
        fputs("ERROR: JNI QZMService: Fail to set static resource information with null pointer "
              "reason.\n",
              stderr);
        return;
    }
    // A missing entry is passed as nulls on purpose, so that setStaticResource reports and skips
    // it instead of storing blank texts.
    for (const WsHostValue &v : hostStaticResourceList(hinfo, info))
        setStaticResource(env, texts, host, method, v.missing ? nullptr : v.name.c_str(),
                          v.missing ? nullptr : v.value.c_str(), v.type.c_str(), v.builtin);
}

void setHostLoadValues(JNIEnv *env, TextCache &texts, jobject host, jmethodID setter,
                       const float *values, int count, const qzInfo *info, char *const *names)
{
    if (values == nullptr || names == nullptr) {
        fputs("ERROR: JNI QZMService: Fail to set load information.\n", stderr);
        return;
    }
    for (const WsHostValue &v : hostLoadValueList(values, count, info, names)) {
        const CachedString jname = cachedStringChecked(env, texts, v.name.c_str());
        const CachedString jvalue = cachedStringChecked(env, texts, v.value.c_str());
        if (!env->ExceptionCheck())
            env->CallVoidMethod(host, setter, jname.get(), jvalue.get(), v.builtin);
        if (env->ExceptionCheck()) {
            // Also cleared, but the rest of this load set is dropped, unlike static resources,
            // where the loop carries on with the next one.
            env->ExceptionClear();
            fputs("ERROR: JNI QZMService: Fail to set load information.\n", stderr);
            return;
        }
    }
}
