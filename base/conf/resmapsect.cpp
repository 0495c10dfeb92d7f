// The ResourceMap section of a cluster file and the checks of one map row, with the negative
// form "[all ~host ...]" expanded against the hosts read so far.
#include "base/conf/resmap.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/conf/clusterfile_internal.h"
#include "base/env/confwords.h"
#include "base/conf/hostsection.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

namespace cw = confwords;
using namespace clusterfile;

// Reads the rows of a resourceMap section and passes each one that holds up to addResourceMap.
// doResourceMap matches the header to a two-column key table, then for each row fills the table
// and calls checkAndAddResourceMap, which checks the name and location, maps them and empties the
// table again. A location in the negative form is first rewritten into plain host names from the
// hosts in the cluster record, so hosts must have been read before. A refused row is skipped;
// running out of memory ends the section.
constexpr const char *kSection = "resourceMap";

// Leaves the list empty, so consuming it twice does no harm.
void consume(HostNameList *list)
{
    if (list == nullptr)
        return;
    freeStrArray_(list->names, list->count);
    list->names = nullptr;
    list->count = 0;
}

// The names of the hosts read so far, as a list the negative form may consume; false when
// memory runs out.
bool hostsSoFar(HostNameList *list)
{
    // Set before anything can fail, because checkRow hands in a list with unset fields.
    list->count = 0;
    list->names = nullptr;
    const ClusterConf *conf = clusterConf_();
    // No hosts yet is a success with an empty list; a missing record is reported as failure.
    if (conf == nullptr || conf->hostCount == 0)
        return conf != nullptr;
    list->names = static_cast<char **>(malloc(sizeof(char *) * conf->hostCount));
    if (list->names == nullptr)
        return false;
    for (int i = 0; i < conf->hostCount; i++) {
        list->names[i] = putstr_(conf->hosts[i].hostName);
        if (list->names[i] == nullptr) {
            freeStrArray_(list->names, i);
            list->names = nullptr;
            return false;
        }
        // Follows each copy, so the count never exceeds the number of names really held.
        list->count++;
    }
    return true;
}

// Outcome of the negative form: the new location and the names left out, or a refusal.
struct NegResult {
    // Starts false, so each early return of expandNegative is a refusal without further ado.
    bool ok = false;
    // The whole rewritten location, not just the bracket; set only together with ok.
    std::string location;
    // Hosts that remain, in the order of the record; its size is what convertNegNotation_ returns.
    std::vector<std::string> kept;
    // Names as written behind their '~', whether or not a host of that name exists.
    std::vector<std::string> excluded;
};

// Traced with hosts h1, h2, h3 and "5@[all ~h2]": "all " is found at 3 and '[' at 2, the inside is
// "all ~h2", h2 is left out, and the result is "5@[h1 h3]" with two hosts kept.
NegResult expandNegative(const std::string &original, const HostNameList *hosts)
{
    NegResult r;
    std::string loc = original;
    const size_t all = loc.find("all ");
    // At position 0 no bracket can stand in front, and all - 1 would wrap around to a huge index.
    if (all == std::string::npos || all == 0)
        return r;
    const size_t open = loc.rfind('[', all - 1);
    if (open == std::string::npos)
        return r;
    if (LogClassBits[0] & LC_EXEC)
        qz_logMsg(LOG_DEBUG, "convertNegNotation_: the original string is '%s'", original.c_str());
    // Drops what stands between the bracket and "all", so "[h1 all ~h2]" is handled as "[all
    // ~h2]"; close has to be searched afterwards because the positions have shifted.
    loc.erase(open + 1, all - (open + 1));
    const size_t close = loc.find(']', open);
    if (close == std::string::npos)
        return r;
    const std::string inside = loc.substr(open + 1, close - open - 1);
    cw::Word w;
    const char *cursor = inside.c_str();
    if (!cw::next(&cursor, &w) || std::string(w.p, w.n) != "all")
        return r;
    while (cw::next(&cursor, &w)) {
        // A plain host name next to "all" adds nothing and is passed over.
        if (w.p[0] != '~')
            continue;
        // A lone '~', or one followed by something other than a letter or digit, refuses the whole
        // form. The cast matters because isalnum is undefined for negative char values.
        if (w.n < 2 || !isalnum(static_cast<unsigned char>(w.p[1])))
            return r;
        r.excluded.emplace_back(w.p + 1, w.n - 1);
    }
    std::string joined;
    for (int i = 0; i < hosts->count; i++) {
        bool left = false;
        for (const std::string &ex : r.excluded)
            left = left || hostNameEqNoDomain_(hosts->names[i], ex.c_str());
        if (left)
            continue;
        r.kept.emplace_back(hosts->names[i]);
        joined += (joined.empty() ? "" : " ") + r.kept.back();
    }
    // The tail begins with the ']' itself, so later instances of the location come through
    // unchanged. With no host left the bracket becomes "[]".
    r.location = loc.substr(0, open) + "[" + joined + loc.substr(close);
    r.ok = true;
    return r;
}

// Throws instead of returning null on lack of memory, which leaves null to mean an empty list.
char **heapArray(const std::vector<std::string> &texts)
{
    if (texts.empty())
        return nullptr;
    auto **array = static_cast<char **>(malloc(sizeof(char *) * texts.size()));
    if (array == nullptr)
        throw std::bad_alloc();
    for (size_t i = 0; i < texts.size(); i++) {
        array[i] = putstr_(texts[i].c_str());
        if (array[i] == nullptr) {
            freeStrArray_(array, static_cast<int>(i));
            throw std::bad_alloc();
        }
    }
    return array;
}

// Returns 1 for a row to be skipped and -1 for lack of memory, which doResourceMap treats
// differently. The cheap name checks come before the location is touched.
int checkRow(ConfKeyRow *row, const char *fileName, int *lineNo)
{
    const char *fn = "checkAndAddResourceMap()";
    const char *file = orEmpty(fileName);
    const char *name = orEmpty(row[RESMAP_NAME].value);
    // Has to come before the question on the next line, which asks about the names loaded here.
    loadPredefinedRes_();
    if (isPredefinedExtRes_(name)) {
        confFault(LOG_WARNING,
                  "%s: %s(%d): Resource <%s> is already specified as a predefined external "
                  "resource in qzm.conf or avu.conf with the parameter AVU_PREDEFINED_RESOURCES; "
                  "ignoring resource <%s> as a shared resource",
                  fn, file, lineOf(lineNo), name, name);
        return 1;
    }
    const int idx = findResIndex_(name);
    if (idx < 0) {
        confFault(LOG_ERR, "%s: %s(%d): Resource name <%s> is  not defined; ignoring line", fn,
                  file, lineOf(lineNo), name);
        return 1;
    }
    const int flags = sharedQzInfo.resTable[idx].flags;
    // Built-in resources are closed to the map unless their flags mark them as overridable.
    if ((flags & RES_BUILTIN) && !(flags & RES_OVERRIDABLE)) {
        confFault(LOG_ERR,
                  "%s: %s(%d): Built-in resource %s can't be redefined as shared resource here. "
                  "Ignoring line",
                  fn, file, lineOf(lineNo), name);
        return 1;
    }
    // A reference to the row's own pointer: when the negative form replaces the text, the row
    // holds the new one, and the freeing in checkAndAddResourceMap finds it there.
    char *&location = row[RESMAP_LOCATION].value;
    if (location == nullptr || location[0] == '\0') {
        confFault(LOG_ERR, "%s: %s(%d): No LOCATION specified for resource <%s>; ignoring the line",
                  fn, file, lineOf(lineNo), name);
        return 1;
    }
    // Both marks are needed; "[all]" without a '~' is no negative form and goes on as it is.
    if (strstr(location, "all ") != nullptr && strchr(location, '~') != nullptr) {
        HostNameList hosts;
        if (!hostsSoFar(&hosts)) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "doresourcemap", "malloc");
            return -1;
        }
        // Takes over the hosts whatever the outcome, so they are not freed here. Neither 0 nor -1
        // ends the row: after the warning the location still goes to addResourceMap.
        const int left = convertNegNotation_(&location, &hosts, nullptr, nullptr);
        if (left == 0)
            confFault(LOG_WARNING,
                      "%s: %s(%d): convertNegNotation_: all the hosts are to be excluded %s !", fn,
                      file, lineOf(lineNo), location);
        else if (left < 0)
            confFault(LOG_WARNING, "%s: %s(%d): convertNegNotation_: Wrong syntax '%s'", fn, file,
                      lineOf(lineNo), location);
    }
    if (addResourceMap(name, location, fileName, lineOf(lineNo)) != 0) {
        confFault(LOG_ERR, "%s: %s(%d): addResourceMap() failed for resource <%s>; ignoring line",
                  fn, file, lineOf(lineNo), name);
        return 1;
    }
    // Only a row that was mapped changes how the resource table describes the resource.
    markByLocation(name);
    return 0;
}

} // namespace

extern "C" {

int doResourceMap(FILE *fp, const char *fileName, int *lineNo)
{
    if (fp == nullptr || lineNo == nullptr)
        return -1;
    const char *fn = "doResourceMap";
    const char *file = orEmpty(fileName);
    // Values start null and stay under the control of the key table functions, so no return below
    // has to free them.
    ConfKeyRow keys[] = {
        {"RESOURCENAME", nullptr, -1}, {"LOCATION", nullptr, -1}, {nullptr, nullptr, -1}};
    char *line;
    switch (firstLine(fp, lineNo, fileName, kSection, &line)) {
    case First::Eof:
        prematureEof(fn, fileName, lineNo, kSection);
        return -1;
    case First::End:
        confFault(LOG_WARNING, "%s: %s(%d): Empty resourceMap, no keywords or resources defined.",
                  fn, file, *lineNo);
        return -1;
    case First::Line:
        break;
    }
    if (isHorizontal(line)) {
        horizontalRefused(fn, fileName, lineNo, "resource");
        return -1;
    }
    // Both keywords are required but may come in either order: "LOCATION RESOURCENAME" gives
    // LOCATION column 0 and RESOURCENAME column 1.
    if (!matchKeyColumns_(keys, line, 1)) {
        confFault(LOG_ERR,
                  "%s: %s(%d): keyword line format error for section resource, ignoring section",
                  fn, file, *lineNo);
        // Reads on to the End line, so the caller does not take this section's rows for something
        // else.
        doSkipSection(fp, lineNo, fileName, kSection);
        return -1;
    }
    while ((line = getNextLineNumbered_(fp, lineNo, 1)) != nullptr) {
        if (checkSectionEnd_(line, fileName, lineNo, kSection))
            return 0;
        // A row with too few or too many values costs that row alone; the failed read has already
        // emptied the table.
        if (keyTableReadValues_(keys, line) != 0) {
            confFault(LOG_ERR,
                      "%s: %s(%d): values do not match keys for resourceMap section, ignoring line",
                      fn, file, *lineNo);
            continue;
        }
        // A refusal is 1 and lets the loop go on; only a negative result, memory, stops the
        // section.
        if (checkAndAddResourceMap(keys, fileName, lineNo) < 0)
            return -1;
    }
    // A missing End line is reported, yet the rows mapped so far count and the result is 0.
    prematureEof(fn, fileName, lineNo, kSection);
    return 0;
}

int checkAndAddResourceMap(ConfKeyRow *row, const char *fileName, int *lineNo)
{
    if (row == nullptr)
        return 1;
    int result;
    try {
        result = checkRow(row, fileName, lineNo);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "checkAndAddResourceMap", "malloc");
        qzerrno = QZE_NO_MEM;
        result = -1;
    }
    // Stands behind the try block so that success, refusal and lack of memory all pass through it.
    keyTableFreeValues_(row);
    return result;
}

int convertNegNotation_(char **location, HostNameList *hostList, char ***excluded,
                        int *excludedCount)
{
    // Cleared before any check, so a caller that gets -1 reads null and 0 rather than old values.
    if (excluded != nullptr)
        *excluded = nullptr;
    if (excludedCount != nullptr)
        *excludedCount = 0;
    if (location == nullptr || *location == nullptr || hostList == nullptr) {
        // The list changes hands even when the arguments are refused, so a caller never frees it
        // itself.
        consume(hostList);
        return -1;
    }
    int left = -1;
    try {
        NegResult r = expandNegative(*location, hostList);
        if (r.ok) {
            // An array without its count could not be freed by the caller, so both must be asked
            // for.
            const bool wantExcluded = excluded != nullptr && excludedCount != nullptr;
            char **leftOut = wantExcluded ? heapArray(r.excluded) : nullptr;
            // Everything that can fail is done before *location is replaced; on lack of memory the
            // caller keeps its old text.
            char *rewritten = putstr_(r.location.c_str());
            if (rewritten == nullptr) {
                freeStrArray_(leftOut, static_cast<int>(r.excluded.size()));
                throw std::bad_alloc();
            }
            if (wantExcluded) {
                *excluded = leftOut;
                *excludedCount = static_cast<int>(r.excluded.size());
            }
            free(*location);
            *location = rewritten;
            // May be 0, which means a valid form that left out every host, unlike -1 for a form
            // not understood.
            left = static_cast<int>(r.kept.size());
        }
    } catch (const std::bad_alloc &) {
        qzerrno = QZE_NO_MEM;
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "convertNegNotation_", "malloc");
        left = -1;
    }
    // Safe for the result, since kept holds copies of the names and not pointers into the list.
    consume(hostList);
    return left;
}

} // extern "C"
