// Resource-map entries of the cluster record: reading a location of value@[hosts] instances
// into entries, the entries' storage, and the default maps of the built-in external resources.
#include "base/conf/resmap.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/conf/clusterfile_internal.h"
#include "base/env/confwords.h"
#include "base/conf/cputime.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

namespace cw = confwords;
using namespace clusterfile;

// Turns a location text such as "5@[a b] 7@[c]" into entries of the cluster record's shareRes
// array. addResourceMap is the guarded way in: it checks the line as a whole, then reads the
// instances from left to right and hands each accepted one to addHostResource or addHostInstance.
// Those two grow heap arrays by one slot and raise the count last, so freeShareRes_, which goes by
// the counts, sees finished slots. Built-in resources take the same path with their default
// locations. Growing shareRes may move it, so an entry is remembered by index and not by pointer.
constexpr const char *kFunc = "addResourceMap";

// The comparison is exact, case included. A name that matches has its value range-checked in
// readInstances before the instance is stored.
bool isProcOverride(const char *name)
{
    return strcmp(name, "setnprocs") == 0 || strcmp(name, "setncores") == 0;
}

// addMap compares the counts of '[' and ']' with this; it tells nothing about their order or
// nesting.
int countOf(const char *text, char c)
{
    int n = 0;
    for (; *text != '\0'; text++)
        n += *text == c;
    return n;
}

// Stores one instance: the first creates the entry (its index kept in *entry), later ones are
// appended to it.
void storeInstance(const char *resName, int *entry, char **hosts, int n, const std::string &value,
                   const std::string &inst, const char *fileName, int lineNo)
{
    // Names the call that failed, and stays null on success, so one message serves both branches.
    const char *call = nullptr;
    // With "1@[a] 2@[b]" the first instance finds -1 and creates the entry, the second is appended
    // to that entry. If creating fails, the index stays negative and the next instance tries to
    // create it again.
    if (*entry < 0) {
        if (ShareRes *created = addHostResource(resName, n, hosts, value.c_str()))
            *entry = static_cast<int>(created - clusterConf_()->shareRes);
        else
            call = "addResource";
    } else if (addHostInstance(&clusterConf_()->shareRes[*entry], n, hosts, value.c_str()) != 0) {
        call = "addHostInstance";
    }
    // inst was cut just before its closing bracket, so the message adds the "]" back.
    if (call != nullptr)
        qz_logMsg(LOG_ERR, "%s: %s(%d): %s() failed; ignoring the instance <%s%s>", kFunc,
                  orEmpty(fileName), lineNo, call, inst.c_str(), "]");
}

// The instances of a location, one by one; see addResourceMap.
int readInstances(const char *resName, const char *location, bool dynamic, const char *fileName,
                  int lineNo)
{
    const char *file = orEmpty(fileName);
    // Negative until the first instance has been stored; storeInstance then keeps the entry's
    // index here for the rest of the location.
    int entry = -1;
    // An empty location never enters the loop: nothing is stored and the result is 0.
    const char *p = location;
    while (*p != '\0') {
        while (cw::isBlank(*p))
            p++;
        if (*p == '\0')
            return -1;
        const char *start = p;
        std::string value;
        bool hasValue = false;
        bool atFollows = false;
        // A '[' here means an instance without a value part, as "[a b]". Otherwise the value runs
        // up to '@' or a space, so "5@[a]" gives "5" and "@[a]" gives an empty value.
        if (*p != '[') {
            const char *v = p;
            while (*p != '\0' && *p != '@' && *p != ' ')
                p++;
            value.assign(v, p);
            hasValue = true;
            // One space may stand between the value and the '@': for "5 @[a]" the scan stops at
            // the space, steps over it and finds the '@'.
            if (*p == ' ')
                p++;
            atFollows = *p == '@';
            if (*p != '\0')
                p++;
        }
        if (cw::isBlank(*p))
            p++;
        // One stray character before the bracket is reported and passed over; in "5@x[a]" the x is
        // dropped and the instance is still read.
        if (*p != '\0' && *p != '[') {
            confFault(LOG_ERR, "%s: %s(%d): Bad character <%c> in instance; ignoring", kFunc, file,
                      lineNo, *p);
            p++;
        }
        if (cw::isBlank(*p))
            p++;
        // Recovery after a missing '[': reading goes on behind the next ']', so one malformed
        // instance does not cost the ones after it. Without a further ']' there is nowhere to
        // resume.
        if (*p != '[') {
            confFault(LOG_ERR, "%s: %s(%d): No <[>  for instance in <%s>; ignoring", kFunc, file,
                      lineNo, location);
            const char *close = strchr(p, ']');
            if (close == nullptr)
                return -1;
            p = close + 1;
            continue;
        }
        // The first ']' closes the instance, so host lists cannot hold brackets of their own.
        const char *close = strchr(p, ']');
        if (close == nullptr) {
            confFault(LOG_ERR, "%s: %s(%d): Bad format for instance <%s>; ignoring the instance",
                      kFunc, file, lineNo, start);
            return -1;
        }
        // inst is the whole instance without its ']', kept for messages; inside is the text
        // between the brackets, which parseHostList splits. For "5@[a b]" they are "5@[a b" and "a
        // b".
        const std::string inst(start, close);
        const std::string inside(p + 1, close);
        // Moved on before the checks below, because each of them leaves with continue; otherwise
        // the same instance would be read again without end.
        p = close + 1;
        if (hasValue && !atFollows) {
            confFault(LOG_ERR, "%s: %s(%d): Bad format for instance <%s>; ignoringthe instance",
                      kFunc, file, lineNo, (inst + "]").c_str());
            continue;
        }
        // A static resource has no other source for its value here, so the instance is dropped,
        // while the loop goes on with the next one.
        if (value.empty() && !dynamic) {
            confFault(LOG_ERR,
                      "%s: %s(%d): Value must be defined for static resource; ignoring resource "
                      "<%s>, instance <%s%s>",
                      kFunc, file, lineNo, resName, inst.c_str(), "]");
            continue;
        }
        // The opposite case is milder: a dynamic resource loses the value but keeps the instance,
        // which is then stored with an empty text.
        if (!value.empty() && dynamic) {
            confFault(LOG_ERR,
                      "%s: %s(%d): Value <%s> ignored for dynamic resource <%s>, instance <%s%s>",
                      kFunc, file, lineNo, value.c_str(), resName, inst.c_str(), "]");
            value.clear();
        }
        // The limits 257 and 0 lie just outside the range 1 to 256 named in the message, and
        // INT_MAX is taken as the parser's refusal.
        if (procOverrideEnabled && isProcOverride(resName) &&
            parseIntBounded_(value.c_str(), 257, 0) == INT_MAX) {
            // Reported as ignored, so the instance really is.
            confFault(LOG_ERR,
                      "%s: %s(%d):The value of %s <%s> is outside the allowed range [1, 256], "
                      "ignoring.",
                      kFunc, file, lineNo, resName, value.c_str());
            continue;
        }
        char **hosts = nullptr;
        // On success the array and its strings belong to this loop, which frees them once
        // storeInstance is done; a result below 1 leaves nothing to free.
        const int n = parseHostList(inside.c_str(), fileName, lineNo, &hosts);
        if (n <= 0) {
            confFault(LOG_ERR, "%s: %s(%d): %s(%s) failed; ignoring the instance <%s%s>", kFunc,
                      file, lineNo, "parseHostList", inside.c_str(), inst.c_str(), "]");
            continue;
        }
        storeInstance(resName, &entry, hosts, n, value, inst, fileName, lineNo);
        // Can be freed even when storing succeeded, since addHostInstance makes its own copies of
        // the names.
        freeStrArray_(hosts, n);
    }
    return 0;
}

// Checks run from the whole line down to its parts, so a refusal here comes before anything has
// been stored.
int addMap(const char *resName, const char *location, const char *fileName, int lineNo)
{
    const char *file = orEmpty(fileName);
    if (resName == nullptr || location == nullptr) {
        confFault(LOG_ERR, "%s: %s(%d): Resource name <%s> location <%s>", kFunc, file, lineNo,
                  resName != nullptr ? resName : "NULL", location != nullptr ? location : "NULL");
        return -1;
    }
    // A location of just "!" is stored as a single host named "!" with an empty value. This
    // happens before the name is looked up, so the resource need not be in the table for it.
    if (strcmp(location, "!") == 0) {
        // A local array will do, because the entry receives copies; it is writable because the
        // host list is an array of char pointers.
        char mark[] = "!";
        char *hosts[] = {mark};
        if (addHostResource(resName, 1, hosts, "") == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d): %s() failed; ignoring the instance <%s>", kFunc, file,
                      lineNo, "addResource", "!");
            return -1;
        }
        return 0;
    }
    const int idx = findResIndex_(resName);
    if (idx < 0) {
        confFault(LOG_ERR, "%s: %s(%d): Resource name <%s> is  not defined; ignoring line", kFunc,
                  file, lineNo, resName);
        return -1;
    }
    // "1@[a 2@[b]" has two '[' and one ']', so the whole line is refused rather than guessing
    // where the first list ends.
    if (countOf(location, '[') != countOf(location, ']')) {
        confFault(LOG_ERR,
                  "%s: %s(%d): number of '[' is not match that of ']' in <%s> for resource <%s>; "
                  "ignoring",
                  kFunc, file, lineNo, location, resName);
        return -1;
    }
    // The flag in the resource table decides whether readInstances demands a value or discards it.
    const bool dynamic = (sharedQzInfo.resTable[idx].flags & RES_DYNAMIC) != 0;
    return readInstances(resName, location, dynamic, fileName, lineNo);
}

// The steady clock never runs backwards, so a change of the system time cannot spoil the measured
// span.
double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// addResourceMap with the timing line when the timing level asks for it.
int timedAddMap(const char *resName, const char *location)
{
    // Below level 2 no clock is read at all; the result is the same either way. "built-in" and 0
    // stand in messages where a file name and line would be.
    if (LogClassBits[1] < 2)
        return addResourceMap(resName, location, "built-in", 0);
    double user0;
    double sys0;
    processCpuMs_(&user0, &sys0);
    const auto start = std::chrono::steady_clock::now();
    const int result = addResourceMap(resName, location, "built-in", 0);
    const double real = msSince(start);
    double user1;
    double sys1;
    processCpuMs_(&user1, &sys1);
    qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 1, "addResourceMap",
              real, user1 - user0, sys1 - sys0);
    return result;
}

} // namespace

extern "C" {

int addResourceMap(const char *resName, const char *location, const char *fileName, int lineNo)
{
    // The string work below may throw, and an exception must not leave a function with C linkage.
    // Instances stored before memory ran out stay in the record.
    try {
        return addMap(resName, location, fileName, lineNo);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFunc, "malloc");
        qzerrno = QZE_NO_MEM;
        return -1;
    }
}

// Any call may move shareRes, so entry pointers obtained earlier must not be used afterwards.
ShareRes *addHostResource(const char *resName, int hostCount, char **hostNames, const char *value)
{
    if (resName == nullptr || hostNames == nullptr)
        return nullptr;
    ClusterConf *conf = clusterConf_();
    if (conf == nullptr)
        return nullptr;
    const size_t size = sizeof(ShareRes) * (static_cast<size_t>(conf->shareResCount) + 1);
    auto *grown = static_cast<ShareRes *>(myrealloc(conf->shareRes, size));
    if (grown == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "addHostResource", "myrealloc");
        return nullptr;
    }
    // Stored at once, because the old block may already have been given up even if a later step
    // fails.
    conf->shareRes = grown;
    ShareRes *entry = &grown[conf->shareResCount];
    // The grown slot holds arbitrary bytes; addHostInstance relies on a null instances pointer and
    // a count of 0.
    memset(entry, 0, sizeof(ShareRes));
    entry->resName = putstr_(resName);
    if (entry->resName == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "addHostResource", "malloc");
        return nullptr;
    }
    if (addHostInstance(entry, hostCount, hostNames, value) != 0) {
        free(entry->resName);
        entry->resName = nullptr;
        return nullptr;
    }
    // Counted only when name and first instance are in place, so a failed entry stays outside the
    // record.
    conf->shareResCount++;
    return entry;
}

// The new instance is built in the slot behind the counted ones. Until instanceCount rises nothing
// else looks at it, so the early returns need not reset its fields.
int addHostInstance(ShareRes *entry, int hostCount, char **hostNames, const char *value)
{
    if (entry == nullptr || hostCount < 1 || hostNames == nullptr)
        return -1;
    const size_t size = sizeof(ResInstance) * (static_cast<size_t>(entry->instanceCount) + 1);
    auto *grown = static_cast<ResInstance *>(myrealloc(entry->instances, size));
    if (grown == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "addHostInstance", "myrealloc");
        return -1;
    }
    entry->instances = grown;
    ResInstance *inst = &grown[entry->instanceCount];
    inst->value = putstr_(value);
    if (inst->value == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "addHostInstance", "putstr_");
        return -1;
    }
    const size_t bytes = sizeof(char *) * static_cast<size_t>(hostCount);
    auto **names = static_cast<char **>(malloc(bytes));
    if (names == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", "addHostInstance", "malloc",
                  static_cast<int>(bytes));
        free(inst->value);
        return -1;
    }
    for (int i = 0; i < hostCount; i++) {
        names[i] = putstr_(hostNames[i]);
        if (names[i] == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "addHostInstance", "putstr_");
            freeStrArray_(names, i);
            free(inst->value);
            return -1;
        }
    }
    inst->hostCount = hostCount;
    inst->hostNames = names;
    // Raised last: freeShareRes_ frees the value and names of each counted instance and would
    // otherwise meet unset pointers.
    entry->instanceCount++;
    return 0;
}

// Works in two passes over the same text with the same word reader, first to size the array and
// then to fill it: "a b  c" counts 3 and then copies 3. *hostNames is written on success alone.
int parseHostList(const char *text, const char *, int, char ***hostNames)
{
    if (text == nullptr || hostNames == nullptr)
        return -1;
    int n = 0;
    cw::Word w;
    for (const char *cursor = text; cw::next(&cursor, &w);)
        n++;
    if (n == 0)
        return -1;
    auto **names = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(n)));
    if (names == nullptr)
        return -1;
    int i = 0;
    for (const char *cursor = text; cw::next(&cursor, &w); i++) {
        names[i] = cw::copy(w.p, w.n);
        if (names[i] == nullptr) {
            freeStrArray_(names, i);
            return -1;
        }
    }
    *hostNames = names;
    return n;
}

void qz_addBuiltInExtResourceMap(void)
{
    // A name missing from the resource table costs just that resource, but a failed mapping ends
    // the pass and leaves the later resources unmapped.
    for (const extResItem &ext : extResources) {
        if (!ext.enabled || ext.defaultLocation == nullptr)
            continue;
        if (findResIndex_(ext.name) < 0) {
            qz_logMsg(LOG_WARNING, "%s: no built-in resource <%s> defined in resource list",
                      "qz_addBuiltInExtResourceMap", ext.name);
            continue;
        }
        if (timedAddMap(ext.name, ext.defaultLocation) != 0) {
            qz_logMsg(LOG_WARNING, "%s: addResourceMap() failed for built-in resource <%s>",
                      "qz_addBuiltInExtResourceMap", ext.name);
            return;
        }
        // Done after the mapping succeeded, so a resource without a stored map keeps its former
        // kind.
        markByLocation(ext.name);
    }
}

void freeStrArray_(char **array, int n)
{
    if (array == nullptr || n < 1)
        return;
    for (int i = 0; i < n; i++)
        free(array[i]);
    free(array);
}

void keyTableFreeMapped_(ConfKeyRow *table)
{
    if (table == nullptr)
        return;
    // A value under a key without a column is left in place, so a caller can keep one it put there
    // itself.
    for (ConfKeyRow *row = table; row->key != nullptr; row++)
        if (row->position != -1) {
            free(row->value);
            row->value = nullptr;
        }
}

void freeShareRes_(ClusterConf *conf)
{
    if (conf == nullptr)
        return;
    // Works from the inside out, since each array holds the pointers that must be freed before it.
    for (int i = 0; i < conf->shareResCount; i++) {
        ShareRes &entry = conf->shareRes[i];
        for (int j = 0; j < entry.instanceCount; j++) {
            free(entry.instances[j].value);
            freeStrArray_(entry.instances[j].hostNames, entry.instances[j].hostCount);
        }
        free(entry.instances);
        free(entry.resName);
    }
    free(conf->shareRes);
    // With pointer and count reset, a second call does nothing and addHostResource can start
    // afresh.
    conf->shareRes = nullptr;
    conf->shareResCount = 0;
}

} // extern "C"
