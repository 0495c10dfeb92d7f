// The Host section of a cluster file: one line per host into the hosts of the cluster record,
// its resource values into the resource map; and the load-index columns of the host tables.
#include "base/conf/hostsection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/net/hostcache.h"
#include "base/conf/clusterfile_internal.h"
#include "base/env/confwords.h"
#include "base/conf/sharedres.h"
#include "base/conf/resmap.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/conf/timewindow.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

namespace cw = confwords;
using namespace clusterfile;

// Reads host lines into the cluster record. do_Hosts calls readHosts, which builds a key table,
// matches the keyword line to its columns and passes each data line to readHostLine. That fills a
// HostConf, gives it to addHost, which takes over its heap parts, and lets storeResources finish
// the stored copy. The Line result says whether to read on, refuse the section or stop with what
// was read. keyTable and hostIndex outlive a call and have no lock, so reads must run one at a
// time.
constexpr const char *kFunc = "do_Hosts";
// Buffer of an official host name.
constexpr int kOfficialSize = 1025;
// Leaves one byte for the terminating null that readHostLine copies along with the name.
constexpr size_t kHostNameMax = QZ_CLUSTER_HOST_SIZE - 1;

// The fixed columns after the load indices, in table order.
enum Fixed { HOSTNAME, MODEL, TYPE, ND, RESOURCES, RUNWINDOW, REXPRI, SERVER, R, S, FIXED_COUNT };
// Must stay in the order of Fixed: hostKeyTable puts kFixedKeys[k] into row indexCount + k, and
// the readers find that row by its enum value.
constexpr const char *kFixedKeys[FIXED_COUNT] = {"HOSTNAME",  "MODEL",  "TYPE",   "ND", "RESOURCES",
                                                 "RUNWINDOW", "REXPRI", "SERVER", "R",  "S"};

// What became of one data line.
enum class Line { Next, Abandon, EndAsRead };

// The key table of the last section read.
ConfKeyRow *keyTable = nullptr;

// The leading integer of text (0 when none), held to the int range.
int leadingInt(const char *text)
{
    if (text == nullptr)
        return 0;
    // strtoll stops at the limits of long long, so the clamps also hold for longer digit strings;
    // "3000000000" gives INT_MAX.
    const long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    return v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Chooses the "no limit" value by position. Indices 0 to 6 get the positive one and 7 to 10 the
// negative one, matching the built-in order in which it, tmp, swp and mem come last. User indices
// follow their orderType: with numUserIndices 2, indices 11 and 12 are looked up in resTable, and
// 13 falls through to the positive value.
float defaultThreshold(int index, const qzInfo *info)
{
    if (index <= 6)
        return QZ_INFINIT_LOAD;
    if (index <= 10)
        return -QZ_INFINIT_LOAD;
    if (index <= 10 + info->numUserIndices && index < info->nRes)
        return info->resTable[index].orderType != ORDER_INCREASING ? -QZ_INFINIT_LOAD
                                                                   : QZ_INFINIT_LOAD;
    return QZ_INFINIT_LOAD;
}

void skipToEnd(FILE *fp, int *lineNo, const char *fileName)
{
    doSkipSection(fp, lineNo, fileName, "host");
}

// Returns Abandon so that a line reader can log, set qzerrno and leave in one statement; readHosts
// and do_Hosts use it for the log and the error number alone.
Line noMemory(const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFunc, call);
    qzerrno = QZE_NO_MEM;
    return Line::Abandon;
}

// The hosts added so far, for addHost: the array grows by doubling, and a new name is checked
// against an index instead of every earlier host. It follows the array it was built for; any
// other array (the hosts freed or read anew) is indexed afresh.
struct HostIndex {
    // Compared together with count by followHosts to see whether the index still fits the cluster
    // record; null forces a rebuild.
    const HostConf *hosts = nullptr;
    int count = 0;
    int capacity = 0;
    // Names in lower case, and every part of them before a dot: two names are the same host
    // when one of them is the other, or the other's part before a dot.
    std::unordered_set<std::string> names;
    // For "a.b.c" this holds "a" and "a.b", so either short form is later recognised as the same
    // host.
    std::unordered_set<std::string> heads;
};
HostIndex hostIndex;

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lowerName(const char *name)
{
    std::string s(name);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Looks in both directions. With "n1.dom" stored, "n1" is found in heads; with "n1" stored,
// "n1.dom" is found because its own part "n1" is in names. "n1.a" and "n1.b" share only a head and
// stay different hosts.
bool indexedHost(const std::string &name)
{
    if (hostIndex.names.count(name) != 0 || hostIndex.heads.count(name) != 0)
        return true;
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
        if (hostIndex.names.count(name.substr(0, dot)) != 0)
            return true;
    return false;
}

// Expects a name already passed through lowerName, since the sets compare byte by byte.
void indexHost(const std::string &name)
{
    hostIndex.names.insert(name);
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
        hostIndex.heads.insert(name.substr(0, dot));
}

// Has to run before indexedHost and before capacity is used, because both are meaningful only for
// the array now in the cluster record. A matching pointer and count mean that nothing changed
// since the last append.
void followHosts(const ClusterConf *conf)
{
    if (hostIndex.hosts == conf->hosts && hostIndex.count == conf->hostCount &&
        conf->hosts != nullptr)
        return;
    hostIndex.names.clear();
    hostIndex.heads.clear();
    for (int i = 0; i < conf->hostCount; i++)
        indexHost(lowerName(conf->hosts[i].hostName));
    hostIndex.hosts = conf->hosts;
    // The spare room of an array allocated elsewhere is unknown, so capacity is taken as the count
    // and the next append allocates a new array.
    hostIndex.count = hostIndex.capacity = conf->hostCount;
}

// The host's name as stored: as written for a vnode host, else its official name; false when
// it cannot be stored (logged).
bool hostNameOf(const char *written, bool vnode, char *official, const char *fileName,
                const int *lineNo)
{
    // Comes before the strcpy below, which has no bound of its own.
    if (strlen(written) > kHostNameMax) {
        confFault(LOG_ERR, "%s: %s(%d): too long host name, ignored.", kFunc, orEmpty(fileName),
                  lineOf(lineNo));
        return false;
    }
    if (vnode) {
        strcpy(official, written);
        return true;
    }
    if (ns_getHostNameByName_(written, official, kOfficialSize) == nullptr) {
        confFault(LOG_ERR, "%s: %s(%d): Invalid hostname %s in section host. Ignoring host", kFunc,
                  orEmpty(fileName), lineOf(lineNo), written);
        return false;
    }
    // The official name can be longer than the one written, so it is measured again.
    if (strlen(official) > kHostNameMax) {
        confFault(LOG_ERR, "%s: %s(%d): too long host name, ignored.", kFunc, orEmpty(fileName),
                  lineOf(lineNo));
        return false;
    }
    return true;
}

// The RESOURCES words of the line, each kept once.
std::vector<std::string> resourceWords(const char *text, const char *host, const char *fileName,
                                       const int *lineNo)
{
    std::vector<std::string> words;
    words.reserve(64);
    cw::Word w;
    for (const char *cursor = orEmpty(text); cw::next(&cursor, &w);) {
        std::string word(w.p, w.n);
        bool seen = false;
        // Whole words are compared, value included: a second "lic=4" is dropped, while "lic=4" and
        // "lic=5" are both kept.
        for (const std::string &earlier : words)
            seen = seen || earlier == word;
        if (seen) {
            confFault(LOG_ERR,
                      "%s: %s(%d): Resource <%s> multiply specified for host %s in section host. "
                      "Ignored.",
                      kFunc, orEmpty(fileName), lineOf(lineNo), word.c_str(), host);
            continue;
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Returns false only when the allocation fails, and leaves freeing the record to the caller.
bool fillThresholds(HostConf *host, const ConfKeyRow *keys, int indexCount, const qzInfo *info,
                    const char *fileName, const int *lineNo)
{
    if (indexCount == 0)
        return true;
    host->thresholds = static_cast<float *>(malloc(sizeof(float) * indexCount));
    if (host->thresholds == nullptr)
        return false;
    // Set before the loop because setThreshold_ ignores an index at or above thresholdCount.
    host->thresholdCount = indexCount;
    for (int i = 0; i < indexCount; i++) {
        setThreshold_(i, host, keys[i].position, keys[i].value, defaultThreshold(i, info));
        float &t = host->thresholds[i];
        // A ut threshold above 1 is taken as a percentage, so 90 becomes 0.9. The upper bound
        // keeps the default QZ_INFINIT_LOAD from being divided too.
        if (strcmp(keys[i].key, "ut") == 0 && t > 1.0f && t < QZ_INFINIT_LOAD) {
            qz_logMsg(LOG_INFO,
                      "%s: %s(%d): value for threshold ut <%2.2f> is greater than 1, assumming "
                      "<%5.1f%%>",
                      kFunc, orEmpty(fileName), lineOf(lineNo), static_cast<double>(t),
                      static_cast<double>(t));
            t /= 100.0f;
        }
    }
    return true;
}

// A resource word with a value or naming a resource that is not Boolean, as a map row for
// this host; -1 when memory runs out.
int mapHostResource(const std::string &name, const std::string &value, const char *host,
                    const char *fileName, int *lineNo)
{
    // Appended in order: "[" + text inserts at the front, which g++ 12 at -O3 takes for an
    // overlapping copy (-Wrestrict).
    std::string location = value;
    // The result is value@[host], or just [host] without a value: "4" on hostA gives "4@[hostA]".
    if (!location.empty())
        location += '@';
    location += '[';
    location += host;
    location += ']';
    // The row with the null key ends the table for keyTableFreeValues_, which releases the one
    // text that was copied when the other putstr_ failed.
    ConfKeyRow row[3] = {{"RESOURCENAME", putstr_(name.c_str()), RESMAP_NAME},
                         {"LOCATION", putstr_(location.c_str()), RESMAP_LOCATION},
                         {nullptr, nullptr, -1}};
    if (row[0].value == nullptr || row[1].value == nullptr) {
        keyTableFreeValues_(row);
        qz_logMsg(LOG_ERR, "%s: %s() failed.", orEmpty(fileName), "malloc");
        return -1;
    }
    return checkAndAddResourceMap(row, fileName, lineNo) < 0 ? -1 : 0;
}

// Step through the stored host's resource words: Boolean names join the host, the others go
// to the resource map.
Line storeResources(HostConf *stored, const std::vector<std::string> &words, const char *fileName,
                    int *lineNo)
{
    if (words.empty())
        return Line::Next;
    // The word count is an upper bound, since only Boolean names are stored here; nRes counts the
    // slots in use.
    stored->resources = static_cast<char **>(malloc(sizeof(char *) * words.size()));
    if (stored->resources == nullptr)
        return noMemory("malloc");
    for (const std::string &word : words) {
        const size_t eq = word.find('=');
        // Without "=" the position is npos and substr returns the whole word; "lic=4" splits into
        // "lic" and "4".
        const std::string name = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        // mapHostResource builds its location text from these very characters, so a value
        // containing one would blur where the value ends and the host begins.
        if (value.find_first_of("@[]") != std::string::npos) {
            confFault(LOG_ERR,
                      "%s: %s(%d): character \"@\", \"[\", and \"]\" are not allowed in <%s> of "
                      "resource <%s>; ignoring the resource",
                      kFunc, orEmpty(fileName), lineOf(lineNo), value.c_str(), name.c_str());
            continue;
        }
        // The leading "!" is skipped for the lookup only; the name stored or mapped keeps it.
        const char *bare = name.c_str() + (name[0] == '!' ? 1 : 0);
        const int idx = findResIndex_(bare);
        if (idx >= 0 && sharedQzInfo.resTable[idx].valueType == RES_BOOLEAN) {
            if (eq != std::string::npos)
                confFault(LOG_ERR,
                          "%s: %s(%d): boolean resource <%s> cannot have value <%s>; ignoring the "
                          "value",
                          kFunc, orEmpty(fileName), lineOf(lineNo), name.c_str(), value.c_str());
            char *copy = putstr_(name.c_str());
            // The host already belongs to the cluster record, so it is not freed here; it stays
            // with the names copied so far.
            if (copy == nullptr)
                return noMemory("malloc");
            stored->resources[stored->nRes++] = copy;
            continue;
        }
        if (mapHostResource(name, value, stored->hostName, fileName, lineNo) < 0)
            return Line::EndAsRead;
    }
    return Line::Next;
}

// Builds one record and hands it to addHost. Once the record is set up, each exit before that call
// must free it here; after the call addHost has either stored its heap parts or freed them, so the
// local copy must not be freed again.
Line readHostLine(const ConfKeyRow *keys, int indexCount, const qzInfo *info, bool useR,
                  const char *fileName, int *lineNo)
{
    const ConfKeyRow *fixed = keys + indexCount;
    const char *written = orEmpty(fixed[HOSTNAME].value);
    std::vector<std::string> words;
    bool vnode = false;
    {
        cw::Word w;
        // Whether the host is a vnode decides if its name gets resolved, so the words are scanned
        // once before resourceWords, whose messages need the final name.
        for (const char *cursor = orEmpty(fixed[RESOURCES].value); cw::next(&cursor, &w);)
            vnode = vnode || (w.n == 5 && memcmp(w.p, "vnode", 5) == 0);
    }
    char official[kOfficialSize];
    if (!hostNameOf(written, vnode, official, fileName, lineNo))
        return Line::Next;

    HostConf host;
    // The zeroed pointers let freeHostConf_ run at any later exit, however little has been filled
    // in.
    clearHostConf_(&host);
    memcpy(host.hostName, official, strlen(official) + 1);
    host.hostModel = putstr_(fixed[MODEL].value);
    host.hostType = putstr_(fixed[TYPE].value);
    if (host.hostModel == nullptr || host.hostType == nullptr) {
        freeHostConf_(&host);
        return noMemory("malloc");
    }
    // A missing ND column means INT_MAX, while a column whose text has no leading number means 0.
    host.nDisks = fixed[ND].position >= 0 ? leadingInt(fixed[ND].value) : INT_MAX;
    if (!fillThresholds(&host, keys, indexCount, info, fileName, lineNo)) {
        freeHostConf_(&host);
        return noMemory("malloc");
    }
    // Caught here and not left to do_Hosts, because the record is a plain struct whose heap parts
    // would be lost on the way out.
    try {
        words = resourceWords(fixed[RESOURCES].value, host.hostName, fileName, lineNo);
    } catch (const std::bad_alloc &) {
        freeHostConf_(&host);
        return noMemory("calloc");
    }
    host.rexPriority = fixed[REXPRI].position >= 0 ? leadingInt(fixed[REXPRI].value) : 0;
    // A host is a server unless a column says otherwise. SERVER is applied last, and useR is
    // already false when the keyword line has both columns.
    host.isServer = 1;
    if (useR && fixed[R].position >= 0)
        host.isServer = static_cast<char>(leadingInt(fixed[R].value));
    if (fixed[SERVER].position >= 0)
        host.isServer = static_cast<char>(leadingInt(fixed[SERVER].value));

    if (fixed[RUNWINDOW].position >= 0 && fixed[RUNWINDOW].value[0] != '\0') {
        // validWindow reports through qzerrno, so the variable is cleared first to tell a new
        // error from an older one; the older value returns when no new one was set.
        const int before = qzerrno;
        qzerrno = QZE_NO_ERR;
        host.windows = validWindow(fixed[RUNWINDOW].value, fileName, lineNo, "Host");
        const int found = qzerrno;
        if (found == QZE_NO_ERR)
            qzerrno = before;
        if (host.windows == nullptr && found == QZE_NO_MEM) {
            freeHostConf_(&host);
            return noMemory("malloc");
        }
        if (host.windows == nullptr) {
            // Every window was bad (each one logged): the section is refused, as the cluster's
            // daemons refuse it, rather than show the host open around the clock.
            qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", kFunc, "validWindow");
            qzerrno = QZE_NO_MEM;
            freeHostConf_(&host);
            return Line::Abandon;
        }
    }

    // addHost returns 0 both for a duplicate and for lack of memory. Clearing qzerrno first
    // separates them: a duplicate only skips the line, while QZE_NO_MEM gives up the section.
    const int before = qzerrno;
    qzerrno = QZE_NO_ERR;
    const bool added = addHost(&host, fileName, lineNo) != 0;
    if (!added && qzerrno == QZE_NO_MEM)
        return Line::Abandon;
    if (qzerrno == QZE_NO_ERR)
        qzerrno = before;
    if (!added)
        return Line::Next;
    ClusterConf *conf = clusterConf_();
    // addHost may have moved the array, so the stored record is reached through the last slot of
    // the current one.
    return storeResources(&conf->hosts[conf->hostCount - 1], words, fileName, lineNo);
}

int readHosts(FILE *fp, const char *fileName, int *lineNo, const qzInfo *info)
{
    const int indexCount = loadIndexCount(info);
    // do_Hosts frees only the values when it finishes, so the previous call's table itself is
    // released here.
    if (keyTable != nullptr) {
        keyTableFreeValues_(keyTable);
        free(keyTable);
    }
    keyTable = hostKeyTable(info, indexCount);
    if (keyTable == nullptr) {
        noMemory("malloc");
        return 0;
    }
    ConfKeyRow *fixed = keyTable + indexCount;

    char *line;
    // Neither of the first two cases skips ahead; the refusals further down do, because the rest
    // of the section is still unread.
    switch (firstLine(fp, lineNo, fileName, "host", &line)) {
    case First::Eof:
        prematureEof(kFunc, fileName, lineNo, "host");
        return 0;
    case First::End:
        confFault(LOG_ERR, "%s: %s(%d): empty host section", kFunc, orEmpty(fileName),
                  lineOf(lineNo));
        return 0;
    case First::Line:
        break;
    }
    if (isHorizontal(line)) {
        horizontalRefused(kFunc, fileName, lineNo, "host");
        skipToEnd(fp, lineNo, fileName);
        return 0;
    }
    if (!matchKeyColumns_(keyTable, line, 0)) {
        confFault(LOG_ERR,
                  "%s: %s(%d): keyword line format error for section host, ignoring section", kFunc,
                  orEmpty(fileName), lineOf(lineNo));
        skipToEnd(fp, lineNo, fileName);
        return 0;
    }
    // Only these four columns are required. An absent one still has the position -1 set by
    // hostKeyTable; the other columns fall back on defaults.
    for (int k : {HOSTNAME, MODEL, TYPE, RESOURCES}) {
        if (fixed[k].position >= 0)
            continue;
        confFault(LOG_ERR,
                  "%s: %s(%d): keyword line: key %s is missing in section host, ignoring section",
                  kFunc, orEmpty(fileName), lineOf(lineNo), fixed[k].key);
        skipToEnd(fp, lineNo, fileName);
        return 0;
    }
    bool useR = fixed[R].position >= 0;
    if (useR && fixed[SERVER].position >= 0) {
        confFault(LOG_WARNING,
                  "%s: %s(%d): keyword line: conflicting keyword definition: you cannot define "
                  "both 'R' and 'SERVER'. 'R' ignored",
                  kFunc, orEmpty(fileName), lineOf(lineNo));
        useR = false;
    }

    for (;;) {
        // Releases the previous line's values before the same rows are filled again, also after a
        // line that was ignored. The column positions stay, since they hold for the whole section.
        keyTableFreeValues_(keyTable);
        line = getNextLineNumbered_(fp, lineNo, 1);
        if (line == nullptr) {
            prematureEof(kFunc, fileName, lineNo, "host");
            return 1;
        }
        if (checkSectionEnd_(line, fileName, lineNo, "host"))
            return 1;
        if (keyTableReadValues_(keyTable, line) != 0) {
            confFault(LOG_ERR,
                      "%s: %s(%d): values do not match keys for section host, ignoring line", kFunc,
                      orEmpty(fileName), lineOf(lineNo));
            continue;
        }
        switch (readHostLine(keyTable, indexCount, info, useR, fileName, lineNo)) {
        case Line::Next:
            break;
        case Line::Abandon: {
            // Reading on to the end line resets qzerrno; the refusal's number is kept.
            const int err = qzerrno;
            keyTableFreeValues_(keyTable);
            skipToEnd(fp, lineNo, fileName);
            qzerrno = err;
            return 0;
        }
        case Line::EndAsRead:
            keyTableFreeValues_(keyTable);
            return 1;
        }
    }
}

} // namespace

// Lays out the load-index rows, the fixed rows and a closing row with a null key. With 11 indices
// that makes 11 + 10 + 1 = 22 rows, and HOSTNAME is row 11. The caller owns the table; null means
// no memory.
ConfKeyRow *clusterfile::hostKeyTable(const qzInfo *info, int indexCount)
{
    const size_t rows = static_cast<size_t>(indexCount) + FIXED_COUNT + 1;
    auto *table = static_cast<ConfKeyRow *>(calloc(rows, sizeof(ConfKeyRow)));
    if (table == nullptr)
        return nullptr;
    initLoadIndexKeys_(table, indexCount, indexCount + FIXED_COUNT, info);
    // The position must be set explicitly: the zero left by calloc would pass the "position >= 0"
    // tests as a present column.
    for (int k = 0; k < FIXED_COUNT; k++)
        table[indexCount + k] = ConfKeyRow{kFixedKeys[k], nullptr, -1};
    table[indexCount + FIXED_COUNT] = ConfKeyRow{nullptr, nullptr, -1};
    return table;
}

extern "C" {

int do_Hosts(FILE *fp, const char *fileName, int *lineNo, const qzInfo *info)
{
    if (fp == nullptr || lineNo == nullptr || info == nullptr)
        return 0;
    // The strings and sets used below can throw std::bad_alloc, which is turned into a 0 result
    // here so that it does not reach callers of this C interface.
    try {
        const int read = readHosts(fp, fileName, lineNo, info);
        keyTableFreeValues_(keyTable);
        return read;
    } catch (const std::bad_alloc &) {
        keyTableFreeValues_(keyTable);
        noMemory("malloc");
        skipToEnd(fp, lineNo, fileName);
        return 0;
    }
}

// Takes over the heap parts of host, so the caller must neither free nor use them afterwards. All
// steps that can fail come before the record is stored, which keeps hostCount unchanged on
// failure.
int addHost(HostConf *host, const char *fileName, int *lineNo)
{
    if (host == nullptr)
        return 0;
    ClusterConf *conf = clusterConf_();
    if (conf == nullptr) {
        freeHostConf_(host);
        qzerrno = QZE_NO_MEM;
        return 0;
    }
    // Declared outside the try so that the handler can log the size asked for; it stays 0 when the
    // failure came before an array was requested.
    size_t bytes = 0;
    try {
        followHosts(conf);
        const std::string name = lowerName(host->hostName);
        if (indexedHost(name)) {
            confFault(LOG_WARNING, "%s: %s(%d): host <%s> redefined, using previous definition",
                      "addHost", orEmpty(fileName), lineOf(lineNo), host->hostName);
            freeHostConf_(host);
            return 0;
        }
        if (conf->hostCount == hostIndex.capacity) {
            // Keeps the doubling below from overflowing int.
            if (hostIndex.capacity > INT_MAX / 2)
                throw std::bad_alloc();
            // Capacity runs 16, 32, 64 and so on; a freshly indexed array of 20 hosts goes to 40.
            const int capacity = hostIndex.capacity < 16 ? 16 : hostIndex.capacity * 2;
            bytes = sizeof(HostConf) * static_cast<size_t>(capacity);
            auto *hosts = static_cast<HostConf *>(malloc(bytes));
            if (hosts == nullptr)
                throw std::bad_alloc();
            if (conf->hostCount > 0)
                memcpy(hosts, conf->hosts, sizeof(HostConf) * conf->hostCount);
            // The old array goes only after the copy, so a failed allocation leaves the earlier
            // hosts in place.
            free(conf->hosts);
            conf->hosts = hosts;
            hostIndex.capacity = capacity;
        }
        // May throw with only part of the name entered; the handler then resets hostIndex.hosts,
        // and the rebuild drops such leftovers.
        indexHost(name);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", "addHost", "malloc", static_cast<int>(bytes));
        qzerrno = QZE_NO_MEM;
        freeHostConf_(host);
        // Indexed afresh on the next call.
        hostIndex.hosts = nullptr;
        return 0;
    }
    // A shallow copy: from here the stored record owns the pointers.
    conf->hosts[conf->hostCount++] = *host;
    // Pointer and count are updated with each append so that followHosts recognises the array next
    // time and keeps its spare capacity.
    hostIndex.hosts = conf->hosts;
    hostIndex.count = conf->hostCount;
    return 1;
}

void setThreshold_(int index, HostConf *host, int column, const char *text, float def)
{
    if (host == nullptr || host->thresholds == nullptr || index < 0 ||
        index >= host->thresholdCount)
        return;
    // Text that does not start with a number gives 0 from strtof, not def.
    if (column != -1 && text != nullptr && text[0] != '\0')
        host->thresholds[index] = strtof(text, nullptr);
    else
        host->thresholds[index] = def;
}

void initLoadIndexKeys_(ConfKeyRow *table, int indexCount, int rowCount, const qzInfo *info)
{
    if (table == nullptr)
        return;
    for (int i = 0; i < rowCount; i++) {
        table[i].value = nullptr;
        table[i].position = -1;
    }
    // Rows that find no resource keep an empty key instead of a null one, because a null key would
    // end the table early and hide the fixed rows behind them.
    for (int i = 0; i < indexCount; i++)
        table[i].key = "";
    const resItemInfo *rows = info != nullptr ? info->resTable : nullptr;
    int n = info != nullptr ? info->nRes : 0;
    if (info == nullptr)
        rows = builtInResTable_(&n);
    int named = 0;
    // named advances only on a match, so resources without RES_DYNAMIC leave no gaps. The key
    // texts are borrowed from the resource table and must stay valid while the key table is in
    // use.
    for (int i = 0; rows != nullptr && i < n && named < indexCount; i++)
        if (rows[i].flags & RES_DYNAMIC)
            table[named++].key = rows[i].name;
}

void freeHostConf_(HostConf *host)
{
    if (host == nullptr)
        return;
    free(host->hostModel);
    free(host->hostType);
    for (int i = 0; host->resources != nullptr && i < host->nRes; i++)
        free(host->resources[i]);
    free(host->resources);
    free(host->windows);
    free(host->thresholds);
    // Clearing the pointers and counts makes a second call on the same record harmless; the name
    // and the plain values are left alone.
    host->hostModel = host->hostType = host->windows = nullptr;
    host->resources = nullptr;
    host->thresholds = nullptr;
    host->nRes = host->thresholdCount = 0;
}

void clearHostConf_(HostConf *host)
{
    if (host != nullptr)
        memset(host, 0, sizeof(HostConf));
}

} // extern "C"
