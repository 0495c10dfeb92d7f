// CPU, run and processor limits of a queue: time limits read in minutes and normalised by the
// CPU factor of their reference host, processor counts, and the load-threshold test.
#include "batch/conf/queuelimits.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/readerwork.h"

namespace
{

constexpr int kConfError = 98;
constexpr int kCpu = 0;
constexpr int kRun = 9;

// The fastest host of the host configuration, found once per queue file read.
float fastestFactor = 0.0f;
// Heap text owned by this file: findFastest() replaces it, clearFastestHost() frees it, and
// parseCpuAndRunLimit() takes its own copy.
char *fastestName = nullptr;

// A format passed here must open with %s, %s and %d for caller, file and line, followed by
// conversions that fit args; texts go in as C strings. Setting qzberrno lets the reader's caller
// see the refusal although parsing goes on.
template <typename... A>
void report(const char *fmt, const char *caller, const char *file, const int *lineNo, A... args)
{
    qz_logMsg(LOG_ERR, fmt, caller, file, lineNo != nullptr ? *lineNo : 0, args...);
    qzberrno = kConfError;
}

// Moves the pointer together with its ownership: the first host named wins, and spec is cleared so
// that a later free(spec) cannot free the chosen host. When a host is already chosen, spec stays
// with the caller.
void setChosen(char **chosen, char **spec)
{
    if (*chosen == nullptr && *spec != nullptr) {
        *chosen = *spec;
        *spec = nullptr;
    }
}

struct LimitKey {
    const char *key;
    int index;
    const char *extra;
    const char *defaultTooBig;
};

// The order matters: CPULIMIT is read first, so its host_spec becomes the chosen one, and a
// different host in RUNLIMIT is reported and dropped. In defaultTooBig the two numbers are the
// default, then the maximum.
const LimitKey kLimitKeys[] = {
    {"CPULIMIT", kCpu,
     "%s: File %s in section Queue ending at line %d: CPULIMIT for queue has extra parameters: "
     "%s; These parameters will be ignored.",
     "%s: File %s in section Queue at line %d: The default CPULIMIT %d should not be greater "
     "than the max CPULIMIT %d; ignoring the default CPULIMIT and using max CPULIMIT also as "
     "default CPULIMIT"},
    {"RUNLIMIT", kRun,
     "%s: File %s in section Queue ending at line %d: RUNLIMIT for queue has extra parameters: "
     "%s; These parameters will be ignored.",
     "%s: File %s in section Queue at line %d: The default RUNLIMIT %d should not be greater "
     "than the max RUNLIMIT %d; ignoring the default RUNLIMIT and using max RUNLIMIT also as "
     "default RUNLIMIT"},
};

// Reads "[default] maximum". "10 1:30/hostA" gives defLimits 600 and limits 5400 seconds and
// chooses hostA; a single word sets the maximum and leaves defLimits alone.
void readLimit(const LimitKey &k, const char *value, queueInfoEnt *q, char **chosen,
               const char *file, int *lineNo, const char *caller)
{
    const std::vector<std::string> w = bconf::words(value);
    if (w.empty())
        return;
    char *spec = nullptr;
    int seconds = -1;
    if (w.size() >= 2) {
        parseTimeLimit(w[0].c_str(), &seconds, &spec, *chosen, k.key, q, file, lineNo, caller);
        // A refused word leaves -1 here, and the queue keeps the limit it had. parseTimeLimit()
        // resets seconds on entry, so the default's value cannot slip into the maximum.
        if (seconds >= 0)
            q->defLimits[k.index] = seconds;
        setChosen(chosen, &spec);
    }
    parseTimeLimit(w[w.size() >= 2 ? 1 : 0].c_str(), &seconds, &spec, *chosen, k.key, q, file,
                   lineNo, caller);
    if (seconds >= 0)
        q->limits[k.index] = seconds;
    setChosen(chosen, &spec);
    // Still set when the word named the host already chosen: setChosen() then leaves this second
    // copy behind.
    free(spec);
    if (w.size() > 2) {
        std::string rest;
        for (size_t i = 2; i < w.size(); i++)
            rest += (i > 2 ? " " : "") + w[i];
        report(k.extra, caller, file, lineNo, rest.c_str());
    }
    // INT_MAX means no limit, so the two are compared when both are real limits. Both are still in
    // seconds as read; one shared factor is applied later, so the order set here holds. A default
    // of 7200 with a maximum of 3600 becomes 3600.
    if (q->defLimits[k.index] != INT_MAX && q->limits[k.index] != INT_MAX &&
        q->defLimits[k.index] > q->limits[k.index]) {
        report(k.defaultTooBig, caller, file, lineNo, q->defLimits[k.index], q->limits[k.index]);
        q->defLimits[k.index] = q->limits[k.index];
    }
}

// The fastest host: the first with the largest CPU factor.
void findFastest()
{
    // A name or a factor already found ends the search until clearFastestHost() resets both.
    // Without a host configuration nothing is remembered, so a later call tries again. The factor
    // starts at 0, so a host with a factor of 0 or less is not chosen.
    if (fastestName != nullptr || fastestFactor > 0.0f || hostConfRecord == nullptr)
        return;
    for (int i = 0; i < hostConfRecord->numHosts; i++) {
        const hostConfEnt &h = hostConfRecord->hosts[i];
        if (h.hostName != nullptr && h.cpuFactor > fastestFactor) {
            fastestFactor = h.cpuFactor;
            free(fastestName);
            fastestName = putstr_(h.hostName);
        }
    }
}

// A limit times the factor, rounded, in 64 bits; false when it would not fit below INT_MAX
// (INT_MAX itself means no limit).
bool normalise(int32_t *limit, float factor)
{
    if (*limit <= 0 || *limit == INT_MAX)
        return true;
    const double product = static_cast<double>(*limit) * static_cast<double>(factor);
    // Keeps a short limit from rounding down to 0: 60 seconds times 0.01 is about 0.6 and becomes
    // 1. Larger products round half up, so 60 times 0.125, which is 7.5, becomes 8.
    if (product < 1.0) {
        *limit = 1;
        return true;
    }
    const double rounded = std::floor(product + 0.5);
    // Tested while still a double, because converting a value that int32_t cannot hold is
    // undefined. On refusal *limit is left unchanged and the caller decides what becomes of it.
    if (rounded >= static_cast<double>(INT_MAX)) {
        return false;
    }
    *limit = static_cast<int32_t>(rounded);
    return true;
}

} // namespace

extern "C" {

void clearFastestHost(void)
{
    fastestFactor = 0.0f;
    free(fastestName);
    fastestName = nullptr;
}

int parseTimeLimit(const char *word, int *seconds, char **spec, const char *chosen, const char *key,
                   queueInfoEnt *, const char *fileName, int *lineNo, const char *caller)
{
    *seconds = -1;
    // *spec must come in as null or as heap text, since the host left by the previous word is
    // freed here.
    free(*spec);
    *spec = nullptr;
    if (word == nullptr)
        return -1;
    std::string text = word;
    // The host is cut off first and the time split at the colon afterwards: "2:15/hostA" gives (2
    // * 60 + 15) * 60 = 8100 seconds and the host hostA.
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::string own = text.substr(slash + 1);
        text.resize(slash);
        // A differing host costs just the host; the time in the same word is still read and used.
        if (chosen != nullptr && own != chosen)
            report("%s: File %s in section Queue at line %d: host_spec for %s is multiply "
                   "defined; ignoring <%s> and retaining last host_spec <%s>",
                   caller, fileName, lineNo, key, own.c_str(), chosen);
        else
            *spec = putstr_(own.c_str());
    }
    static const char *const kBad = "%s: File %s in section Queue at line %d: Value <%s> of %s "
                                    "is not an integer between 0 and %d; ignored.";
    const size_t colon = text.find(':');
    const std::string first = text.substr(0, colon);
    // The bounds themselves are outside the range, so 0 to QZB_LIMIT_MINUTES_MAX is accepted, and
    // INT_MAX comes back for a refusal. The function then still returns 0: readLimit() goes by
    // *seconds, which is -1.
    const int a = parseIntBounded_(first.c_str(), QZB_LIMIT_MINUTES_MAX + 1, -1);
    if (a == INT_MAX) {
        report(kBad, caller, fileName, lineNo, first.c_str(), key, QZB_LIMIT_MINUTES_MAX);
        return 0;
    }
    // A lone number is minutes. The product cannot overflow: the largest, 35791394 * 60 =
    // 2147483640, stays below INT_MAX and so cannot be mistaken for no limit.
    if (colon == std::string::npos) {
        *seconds = a * 60;
        return 0;
    }
    const std::string second = text.substr(colon + 1);
    const int b = parseIntBounded_(second.c_str(), QZB_LIMIT_MINUTES_MAX + 1, -1);
    if (b == INT_MAX) {
        report(kBad, caller, fileName, lineNo, second.c_str(), key, QZB_LIMIT_MINUTES_MAX);
        return 0;
    }
    // Hours and minutes that make more seconds than a limit holds are refused, not wrapped.
    const int64_t total = (static_cast<int64_t>(a) * 60 + b) * 60;
    // 600000:0 makes 2160000000 seconds and is refused. A total equal to INT_MAX is refused too,
    // because it would read as no limit. Minutes after the colon may pass 59: 1:90 is 9000
    // seconds.
    if (total >= INT_MAX) {
        report(kBad, caller, fileName, lineNo, word, key, QZB_LIMIT_MINUTES_MAX);
        return 0;
    }
    *seconds = static_cast<int>(total);
    return 0;
}

float *getModelFactor(const char *name, const qzInfo *info)
{
    // The returned pointer leads to this one static, so the next call overwrites the value;
    // resolveHostSpec() copies it at once.
    static float factor;
    if (name == nullptr || info == nullptr)
        return nullptr;
    for (int i = 0; i < info->nModels && i < QZ_MAXMODELS; i++)
        if (strcmp(info->hostModels[i], name) == 0) {
            factor = info->cpuFactors[i];
            return &factor;
        }
    return nullptr;
}

float *getHostFactor(const char *name)
{
    static float factor;
    if (name == nullptr || hostConfRecord == nullptr || hostConfRecord->numHosts <= 0)
        return nullptr;
    char official[QZ_HOSTNAME_MAX + 1];
    // The name is resolved first and then compared without its domain, so an alias finds its host.
    // A name that does not resolve gives null even if the host configuration lists it.
    if (ns_getHostNameByName_(name, official, sizeof official) == nullptr)
        return nullptr;
    for (int i = 0; i < hostConfRecord->numHosts; i++)
        if (hostConfRecord->hosts[i].hostName != nullptr &&
            hostNameEqNoDomain_(hostConfRecord->hosts[i].hostName, official)) {
            factor = hostConfRecord->hosts[i].cpuFactor;
            return &factor;
        }
    return nullptr;
}

void resolveHostSpec(char **spec, float *factor, int paramsDefault, const char *fileName,
                     int *lineNo, const char *caller, const qzInfo *info, int options)
{
    // A factor already found is kept. With options 0 the host is not looked up, so an unknown name
    // stays in the queue as written.
    if (spec == nullptr || *spec == nullptr || *factor > 0.0f || options == 0)
        return;
    // Models go before hosts: a name that is both takes the factor of the model.
    const float *f = getModelFactor(*spec, info);
    if (f == nullptr)
        f = getHostFactor(*spec);
    if (f != nullptr) {
        *factor = *f;
        return;
    }
    if (paramsDefault) {
        report("%s: File %s in section Queue end at line %d: Invalid DEFAULT_HOST_SPEC <%s>; "
               "ignored",
               caller, fileName, lineNo, *spec);
        // The default is cleared at its source, so a bad DEFAULT_HOST_SPEC is reported once and
        // not again for the queues read after this one.
        if (parameterInfo *p = lastParamInfo()) {
            free(p->DEFAULT_HOST_SPEC);
            p->DEFAULT_HOST_SPEC = nullptr;
        }
    } else {
        report("%s: File %s in section Queue end at line %d: Invalid host_spec <%s>; ignored",
               caller, fileName, lineNo, *spec);
    }
    // The caller tries its next fall-back only while spec is null, so a name that led nowhere has
    // to be cleared.
    free(*spec);
    *spec = nullptr;
}

// Picks one reference host for both limits: the host_spec in the keys, then, with
// LIMITOPT_NORMALISE, the queue's default, the parameters' default and, if asked for, the fastest
// host. Bad values are reported and dropped, and the result is 1 in every case.
int parseCpuAndRunLimit(ConfKeyRow *keys, queueInfoEnt *q, const char *fileName, int *lineNo,
                        const char *caller, const qzInfo *info, int options)
{
    if (keys == nullptr || q == nullptr)
        return 1;
    char *spec = nullptr;
    for (const LimitKey &k : kLimitKeys) {
        const int row = keyTableFind_(keys, k.key);
        if (row >= 0 && keys[row].value != nullptr && keys[row].value[0] != '\0')
            readLimit(k, keys[row].value, q, &spec, fileName, lineNo, caller);
    }
    float factor = 0.0f;
    resolveHostSpec(&spec, &factor, 0, fileName, lineNo, caller, info, options);
    if (options & LIMITOPT_NORMALISE) {
        // The later sources are tried while there is neither factor nor host. A copy is handed
        // over because resolveHostSpec() frees a name it cannot resolve, and the queue's own text
        // must survive that.
        if (factor <= 0.0f && spec == nullptr && q->defaultHostSpecification != nullptr) {
            spec = putstr_(q->defaultHostSpecification);
            resolveHostSpec(&spec, &factor, 0, fileName, lineNo, caller, info, options);
        }
        parameterInfo *params = lastParamInfo();
        if (factor <= 0.0f && spec == nullptr && params != nullptr &&
            params->DEFAULT_HOST_SPEC != nullptr) {
            spec = putstr_(params->DEFAULT_HOST_SPEC);
            resolveHostSpec(&spec, &factor, 1, fileName, lineNo, caller, info, options);
        }
        if (factor <= 0.0f && spec == nullptr && (options & LIMITOPT_FASTEST_HOST)) {
            findFastest();
            if (fastestName != nullptr) {
                spec = putstr_(fastestName);
                factor = fastestFactor;
            }
        }
    }
    // Ownership passes to the queue. If no host was found, the queue keeps the hostSpecification
    // it had.
    if (spec != nullptr) {
        free(q->hostSpecification);
        q->hostSpecification = spec;
    }
    // Read as written (no options) or asked to keep them: the limits stay as read.
    if (options == 0 || (options & LIMITOPT_AS_READ))
        return 1;
    static const struct {
        int index;
        bool isDefault;
        const char *tooBig;
    } kNorm[] = {
        {kCpu, false,
         "%s: File %s in section Queue at line %d: The max CPULIMIT(%d) multiplied by "
         "CPUFACTOR(%.1f) cannot exceed %d; ignored"},
        {kCpu, true,
         "%s: File %s in section Queue at line %d: The default CPULIMIT(%d) multiplied by "
         "CPUFACTOR(%.1f) cannot exceed %d; ignored"},
        {kRun, false,
         "%s: File %s in section Queue at line %d: The max RUNLIMIT(%d) multiplied by "
         "CPUFACTOR(%.1f) cannot exceed %d; ignored"},
        {kRun, true,
         "%s: File %s in section Queue at line %d: The default RUNLIMIT(%d) multiplied by "
         "CPUFACTOR(%.1f) cannot exceed %d; ignored"},
    };
    for (const auto &n : kNorm) {
        int32_t *limit = n.isDefault ? &q->defLimits[n.index] : &q->limits[n.index];
        // Without a usable factor the limit is dropped to INT_MAX, no limit, even when
        // LIMITOPT_NORMALISE is not set. This also covers a host that was found but has a factor
        // of 0.
        if (factor <= 0.0f) {
            *limit = INT_MAX;
            continue;
        }
        if (!(options & LIMITOPT_NORMALISE))
            continue;
        const int32_t minutes = *limit / 60;
        if (!normalise(limit, factor)) {
            report(n.tooBig, caller, fileName, lineNo, minutes, static_cast<double>(factor),
                   QZB_LIMIT_MINUTES_MAX);
            *limit = INT_MAX;
        }
    }
    return 1;
}

int parseProcLimit(const char *value, queueInfoEnt *q, const char *fileName, int *lineNo,
                   const char *caller)
{
    if (value == nullptr)
        return -1;
    std::string text = value;
    // Drops a trailing remark: "4 8 # note" leaves the words 4 and 8. Without a '#', find gives
    // npos, which is larger than the size, and the text stays whole.
    text.resize(std::min(text.size(), text.find('#')));
    const std::vector<std::string> w = bconf::words(text.c_str());
    // Unlike report(), a refusal here puts qzberrno back to what it was on entry, so the caller
    // learns of it from the 0 returned.
    const int saved = qzberrno;
    auto say = [&](const char *fmt, auto... args) {
        qz_logMsg(LOG_ERR, fmt, caller, fileName, lineNo != nullptr ? *lineNo : 0, args...);
        qzberrno = saved;
        return 0;
    };
    int n[3] = {0, 0, 0};
    for (size_t i = 0; i < w.size(); i++) {
        if (i == 3)
            return say("%s: File %s in section Queue ending at line %d: PROCLIMIT has too many "
                       "parameters; ignored. PROCLIMIT=[minimum [default]] maximum");
        n[i] = parseIntBounded_(w[i].c_str(), INT_MAX, 0);
        if (n[i] == INT_MAX)
            return say("%s: File %s in section Queue ending at line %d: PROCLIMIT value <%s> is "
                       "not a positive integer; ignored",
                       w[i].c_str());
    }
    // Reached after all words have passed, so a refused value changes nothing in the queue. "8"
    // gives minimum 1, default 1, maximum 8; "2 8" gives 2, 2, 8; "2 4 8" gives 2, 4, 8. No words
    // at all leave the queue alone and count as accepted.
    switch (w.size()) {
    case 1:
        q->processorsLimit = n[0];
        q->minProcessorsLimit = 1;
        q->defaultProcessorsLimit = 1;
        break;
    case 2:
        if (n[1] < n[0])
            return say("%s: File %s in section Queue ending at line %d: PROCLIMIT values <%d %d> "
                       "are not valid; ignored. PROCLIMIT values must satisfy the following "
                       "condition: 1 <= minimum <= maximum",
                       n[0], n[1]);
        q->minProcessorsLimit = n[0];
        q->defaultProcessorsLimit = n[0];
        q->processorsLimit = n[1];
        break;
    case 3:
        if (n[0] > n[1] || n[1] > n[2])
            return say("%s: File %s in section Queue ending at line %d: PROCLIMIT value <%d %d "
                       "%d> is not valid; ignored. PROCLIMIT values must satisfy the following "
                       "condition: 1 <= minimum <= default <= maximum",
                       n[0], n[1], n[2]);
        q->minProcessorsLimit = n[0];
        q->defaultProcessorsLimit = n[1];
        q->processorsLimit = n[2];
        break;
    default:
        break;
    }
    return 1;
}

int hasLoadThresholds(const qzInfo *info, const float *sched, const float *stop)
{
    if (info == nullptr || sched == nullptr || stop == nullptr)
        return 0;
    for (int i = 0; i < info->numIndices && i < info->nRes; i++) {
        // The mark for an unset threshold depends on the direction of the index: plus 2147483648
        // where orderType is 0, minus 2147483648 otherwise. An increasing index with sched 0.7 is
        // therefore set. Without a resource table an index is taken as not increasing.
        const bool increasing = info->resTable != nullptr && info->resTable[i].orderType == 0;
        if (increasing ? (sched[i] < 2147483648.0f || stop[i] < 2147483648.0f)
                       : (sched[i] > -2147483648.0f || stop[i] > -2147483648.0f))
            return 1;
    }
    return 0;
}

} // extern "C"
