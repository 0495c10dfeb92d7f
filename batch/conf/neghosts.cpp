// Host lists with "~" exclusions, the small host-list tests of the readers, and the host
// section's default values.
#include "batch/conf/neghosts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/readertables.h"
#include "batch/conf/wordlist.h"

namespace
{

// Turns a host list with "~" exclusions into a plain list and answers small questions about host
// lists. resolveBatchNegHosts splits the text into words, and include() turns positive words into
// cells while exclude() gathers names and patterns to take away. After the last word the patterns
// are matched against the cells, the excluded cells are removed and the rest is written out as
// text. The "allremote" tests walk nested host groups on their own. The defaults of the host
// section live in one static record that its setters and getters share.
constexpr const char *kRoutine = "resolveBatchNegHosts";
// These three are return values. They are negative so that they cannot be mistaken for a count of
// removed hosts, which starts at 0.
constexpr int kNoMemory = -1;
constexpr int kSyntax = -2;
constexpr int kNoHostLeft = -3;
// Goes into qzberrno, not into a return value: resolution carries on after it is set.
constexpr int kConfError = 98;
constexpr int kNameSize = 1025;

// set records that a job limit was given; the exit rate has no such mark and reads as its initial
// value until it is set.
struct DefaultHost {
    int set = 0;
    int jobLimit = INT_MAX;
    float exitRate = 2147483648.0f;
};
DefaultHost defaultHost;

// Adds one cell, doubling the room when it is full: 16, 32, 64 and so on. On failure the count and
// the existing cells stay as they were, so the list can still be freed normally.
bool appendCell(hostCellList *list, const char *name, const char *level)
{
    if (list->count == list->capacity) {
        const int capacity = list->capacity == 0 ? 16 : list->capacity * 2;
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated, and list->cells must keep pointing to it.
        auto *grown = static_cast<hostCell *>(
            realloc(list->cells, static_cast<size_t>(capacity) * sizeof(hostCell)));
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "fillCell()", "malloc");
            qzerrno = QZE_NO_MEM;
            return false;
        }
        list->cells = grown;
        list->capacity = capacity;
    }
    const int bytes = fillCell(&list->cells[list->count], name, level);
    if (bytes == 0)
        return false;
    list->count++;
    list->sizeSum += bytes;
    return true;
}

// Closes the gap by moving later cells down one place, so order is kept and the next cell now sits
// at index i.
void removeCell(hostCellList *list, int i)
{
    hostCell &cell = list->cells[i];
    list->sizeSum -= static_cast<int>(strlen(cell.name)) + 1;
    // The level lies in the same block as the name, so this one free releases both.
    free(cell.name);
    for (int j = i + 1; j < list->count; j++)
        list->cells[j - 1] = list->cells[j];
    list->count--;
}

// Owns the cells for one resolution and frees them on early returns and exceptions alike. Copying
// is barred because two owners would free the same blocks.
class Cells
{
  public:
    Cells() = default;
    ~Cells() { freeHostCells(&list_); }
    Cells(const Cells &) = delete;
    Cells &operator=(const Cells &) = delete;
    hostCellList *get() { return &list_; }

  private:
    hostCellList list_{};
};

// What the words have yielded so far. Exclusions and patterns wait here until all words are read,
// which makes the position of a "~" word irrelevant.
struct Resolution {
    Cells cells;
    std::vector<std::string> exclusions;
    std::string patterns;
    bool patternsExist = false;
};

// Words that may legitimately expand to themselves; exclude() uses this to tell them from unknown
// names.
bool isSpecialWord(const std::string &w)
{
    return w == "all" || w == "others" || w == "none" || w == "allremote";
}

// expandGrp with its failure told apart from an empty group.
char **expandHostGroup(const char *name, int *count, bool *noMemory)
{
    // qzberrno is cleared first so that an out-of-memory code found afterwards must come from this
    // call. In the other cases the caller's earlier value is put back.
    const int saved = qzberrno;
    qzberrno = 0;
    *count = 0;
    char **names = expandGrp(name, count, GRP_KIND_HOST);
    *noMemory = names == nullptr && qzberrno == QZBE_NO_MEM;
    if (!*noMemory)
        qzberrno = saved;
    return names;
}

// Releases an expanded name array when the scope ends, whichever return is taken.
class NameArray
{
  public:
    NameArray(char **names, int count) : names_(names), count_(count) {}
    ~NameArray() { releaseTextArray(names_, count_); }
    NameArray(const NameArray &) = delete;
    NameArray &operator=(const NameArray &) = delete;

  private:
    char **names_;
    int count_;
};

// Handles one "~" word and returns 0 to go on or a negative code to stop. The word is tried as a
// pattern, then as a host, then as a group.
int exclude(const std::string &word, Resolution &r, char **callerCopy)
{
    const std::string rest = word.substr(1);
    if (rest.empty())
        return kSyntax;
    if (isRegExpName(rest.c_str())) {
        r.patternsExist = true;
        const size_t commas = static_cast<size_t>(std::count(rest.begin(), rest.end(), ','));
        // Commas separate alternatives, so their number plus one is passed as the item count:
        // "h[1,3,5]" has two commas and gives 3. If no expansion comes back, the pattern is used
        // as written.
        char *expanded =
            commas > 0 ? expandBracketList(rest.c_str(), static_cast<int>(commas) + 1) : nullptr;
        r.patterns += expanded != nullptr ? std::string(expanded) : " " + rest;
        free(expanded);
        return 0;
    }
    if (isHostName(rest.c_str())) {
        r.exclusions.push_back(rest);
        return 0;
    }
    int n = 0;
    bool noMemory = false;
    char **names = expandHostGroup(rest.c_str(), &n, &noMemory);
    NameArray hold(names, n);
    if (names == nullptr) {
        if (noMemory)
            return kNoMemory;
        qz_logMsg(LOG_DEBUG, "The member list of group '%s' is empty and just ignore it",
                  rest.c_str());
        return 0;
    }
    // A name that expands to just itself is neither a known host nor a group with members. It is
    // dropped with an error, but the rest of the list is still resolved.
    const bool itself = n == 1 && rest == names[0];
    if (itself && !isSpecialWord(rest)) {
        if (callerCopy != nullptr)
            removeListWord(callerCopy, word.c_str(), 0);
        qz_logMsg(LOG_ERR, "%s: host/group name \"%s\" is ignored.", "resolveBatchNegHosts()",
                  word.c_str());
        qzberrno = kConfError;
        return 0;
    }
    for (int i = 0; i < n; i++) {
        // Excluding "all" leaves nothing whatever the other words say, so the work can stop here.
        if (strcmp(names[i], "all") == 0)
            return kNoHostLeft;
        char official[kNameSize];
        if (ns_getHostNameByName_(names[i], official, sizeof official) != nullptr) {
            r.exclusions.emplace_back(official);
        } else {
            // A member without an official name is still excluded, under the name the group gives
            // it.
            qz_logMsg(LOG_WARNING, "%s:Failed to official name for %s. Bad host", kRoutine,
                      names[i]);
            r.exclusions.emplace_back(names[i]);
        }
    }
    return 0;
}

// Adds the cells for one positive word. Duplicates are kept: with "hostA hostA hostB ~hostA" both
// hostA cells go and the result counts 2.
int include(const std::string &word, int mode, Resolution &r)
{
    std::string name = word;
    std::string level;
    if (mode == 1) {
        const size_t plus = name.find('+');
        if (plus != std::string::npos) {
            // "hostA+3" gives name "hostA" and level "3". "hostA+" gives an empty level, treated
            // as no level, and "hostA+x" is a syntax error.
            level = name.substr(plus + 1);
            if (!level.empty() && !isdigit(static_cast<unsigned char>(level[0])))
                return kSyntax;
            name.resize(plus);
        }
    }
    const char *lvl = level.empty() ? nullptr : level.c_str();
    hostCellList *cells = r.cells.get();
    if (name == "all" || name == "*")
        return fillAllHostCells(cells, lvl) ? 0 : kNoMemory;
    if (isHostName(name.c_str()))
        return appendCell(cells, name.c_str(), lvl) ? 0 : kNoMemory;
    int n = 0;
    bool noMemory = false;
    char **names = expandHostGroup(name.c_str(), &n, &noMemory);
    NameArray hold(names, n);
    if (names == nullptr) {
        if (noMemory)
            return kNoMemory;
        qz_logMsg(LOG_DEBUG, "The member list of group '%s' is empty and just ignore it",
                  name.c_str());
        return 0;
    }
    // A group whose first member is "all" stands for the whole host table. The level written on
    // the group word is given to each host it yields.
    if (strcmp(names[0], "all") == 0)
        return fillAllHostCells(cells, lvl) ? 0 : kNoMemory;
    for (int i = 0; i < n; i++)
        if (!appendCell(cells, names[i], lvl))
            return kNoMemory;
    return 0;
}

// Adds every cell that the exclusion patterns match to the exclusions.
int matchPatterns(Resolution &r)
{
    // Without both hooks no pattern can be matched, so the patterns remove nothing and this is not
    // an error.
    if (!r.patternsExist || regExpCompileHook == nullptr || regExpMatchHook == nullptr)
        return 0;
    char *compiled = convertToRegExp(r.patterns.c_str());
    if (compiled == nullptr)
        return kNoMemory;
    const hostCellList *cells = r.cells.get();
    try {
        // Matches are added to the exclusions instead of being removed here, so that resolve()
        // does the removal and counting in one place.
        for (int i = 0; i < cells->count; i++)
            if (matchRegExp(compiled, cells->cells[i].name) >= 1)
                r.exclusions.emplace_back(cells->cells[i].name);
    } catch (const std::bad_alloc &) {
        free(compiled);
        throw;
    }
    free(compiled);
    return 0;
}

// Compares names without regard to domain. A cell such as "hostA!" that has no level and is not
// itself a host name is also compared without its "!", so "~hostA" removes it.
bool excludedBy(const std::string &exclusion, const hostCell &cell)
{
    if (hostNameEqNoDomain_(exclusion.c_str(), cell.name))
        return true;
    const size_t len = strlen(cell.name);
    if (len < 2 || cell.name[len - 1] != '!' || cell.level != nullptr || isHostName(cell.name))
        return false;
    const std::string bare(cell.name, len - 1);
    return hostNameEqNoDomain_(exclusion.c_str(), bare.c_str()) != 0;
}

int resolve(const char *list, char **out, int mode, char **callerCopy)
{
    Resolution r;
    const std::vector<std::string> words = bconf::words(list);
    for (const std::string &w : words) {
        const int rc = w[0] == '~' ? exclude(w, r, callerCopy) : include(w, mode, r);
        if (rc != 0)
            return rc;
    }
    // Has to follow the word loop, because a pattern must also see hosts named by words after it.
    if (const int rc = matchPatterns(r); rc != 0)
        return rc;
    hostCellList *cells = r.cells.get();
    int removed = 0;
    for (const std::string &e : r.exclusions)
        for (int i = 0; i < cells->count;) {
            if (excludedBy(e, cells->cells[i])) {
                removeCell(cells, i);
                removed++;
            } else {
                i++;
            }
        }
    // A list that yielded no cells at all ends here too, for example one with no words.
    if (cells->sizeSum < 1)
        return kNoHostLeft;
    std::string text;
    // When nothing was removed and there was no pattern, the words are kept as written, so groups
    // stay unexpanded: "grp1 ~hostZ", with hostZ not in grp1, gives "grp1". Otherwise the
    // remaining cells are written out with their levels.
    if (removed > 0 || r.patternsExist) {
        for (int i = 0; i < cells->count; i++) {
            if (!text.empty())
                text += " ";
            text += cells->cells[i].name;
            if (cells->cells[i].level != nullptr)
                text += std::string("+") + cells->cells[i].level;
        }
    } else {
        for (const std::string &w : words) {
            if (w[0] == '~')
                continue;
            if (!text.empty())
                text += " ";
            text += w;
        }
    }
    char *result = bconf::heapCopy(text);
    if (result == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "resolveBatchNegHosts()", "malloc");
        return kNoMemory;
    }
    *out = result;
    return removed;
}

// Searches depth first through nested groups. With countOwnWords false, an "allremote" in the list
// itself is passed over and only those inside groups count.
bool allRemoteIn(const char *list, bool countOwnWords, std::set<const void *> &path)
{
    for (const std::string &w : bconf::words(list)) {
        if (countOwnWords && w == "allremote")
            return true;
        // path holds the groups now being opened. A group already on it is skipped, which ends
        // cycles such as grpA naming grpB and grpB naming grpA.
        const groupConfEnt *g = findHostGroup(w.c_str());
        if (g == nullptr || !path.insert(g).second)
            continue;
        const bool found = allRemoteIn(g->memberList, true, path);
        // Taken off again so that the same group can be opened through another branch.
        path.erase(g);
        if (found)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int resolveBatchNegHosts(const char *list, char **out, int mode, char **callerCopy)
{
    if (list == nullptr || out == nullptr)
        return kSyntax;
    // Stops allocation exceptions here, since callers use C linkage and expect a code.
    try {
        return resolve(list, out, mode, callerCopy);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "resolveBatchNegHosts()", "malloc");
        return kNoMemory;
    }
}

// Puts name and level into one block: "hostA" with level "12" takes 6 + 3 = 9 bytes. The level
// points into that block, so it must not be freed by itself.
int fillCell(hostCell *cell, const char *name, const char *level)
{
    if (cell == nullptr || name == nullptr)
        return 0;
    const size_t nameLen = strlen(name);
    const size_t levelLen = level != nullptr ? strlen(level) : 0;
    const size_t bytes = nameLen + 1 + (level != nullptr ? levelLen + 1 : 0);
    auto *text = static_cast<char *>(malloc(bytes));
    if (text == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "fillCell()", "malloc");
        qzerrno = QZE_NO_MEM;
        return 0;
    }
    memcpy(text, name, nameLen + 1);
    cell->name = text;
    cell->level = nullptr;
    if (level != nullptr) {
        cell->level = text + nameLen + 1;
        memcpy(cell->level, level, levelLen + 1);
    }
    return static_cast<int>(bytes);
}

// A failure partway leaves the cells added so far in the list, for its owner to free.
int fillAllHostCells(hostCellList *list, const char *level)
{
    if (list == nullptr)
        return 0;
    if (numHosts > 0) {
        for (int i = 0; i < numHosts; i++)
            if (hostTable[i] != nullptr && hostTable[i]->hostName != nullptr &&
                !appendCell(list, hostTable[i]->hostName, level))
                return 0;
        return 1;
    }
    for (int i = 0; i < clusterConfCopy.hostCount && clusterConfCopy.hosts != nullptr; i++)
        if (!appendCell(list, clusterConfCopy.hosts[i].hostName, level))
            return 0;
    return 1;
}

// Leaves an empty list behind, so it can be filled again or freed a second time.
void freeHostCells(hostCellList *list)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < list->count; i++)
        free(list->cells[i].name);
    free(list->cells);
    list->cells = nullptr;
    list->count = list->capacity = list->sizeSum = 0;
}

// The hosts array is shared with conf, not duplicated, so it must outlive its use in
// fillAllHostCells(). With NULL the present copy is returned unchanged.
ClusterConf *setReaderClusterConf(const ClusterConf *conf)
{
    if (conf != nullptr)
        clusterConfCopy = *conf;
    return &clusterConfCopy;
}

int hasAllRemoteWord(const char *list)
{
    return bconf::hasWord(list, "allremote") ? 1 : 0;
}

// Running out of memory during the search is answered like "not found".
int groupsHaveAllRemote(const char *list)
{
    try {
        std::set<const void *> path;
        return allRemoteIn(list, false, path) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int listHasAllRemote(const char *list, int kind)
{
    if (kind != GRP_KIND_HOST)
        return 0;
    try {
        std::set<const void *> path;
        return allRemoteIn(list, true, path) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Checks the digits before cutting, so a refused name such as "hostA+3x" stays whole. "hostA+"
// counts as valid and becomes "hostA".
int stripPlusLevel(char *name)
{
    if (name == nullptr)
        return 1;
    char *plus = strchr(name, '+');
    if (plus == nullptr)
        return 1;
    for (const char *p = plus + 1; *p != '\0'; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return 0;
    *plus = '\0';
    return 1;
}

// Ends the value at the first "ms" and drops the blanks before it: "500 ms" becomes "500".
int stripMsSuffix(char *value)
{
    if (value == nullptr)
        return -1;
    char *ms = strstr(value, "ms");
    if (ms == nullptr)
        return 2;
    while (ms > value && bconf::isBlank(ms[-1]))
        ms--;
    *ms = '\0';
    return 1;
}

void resetHostDefaults(void)
{
    defaultHost = DefaultHost{};
}

void setDefaultHostJobLimit(int value)
{
    defaultHost.set = 1;
    defaultHost.jobLimit = value;
}

// An unset limit reads as -1, not as the INT_MAX stored in the record.
int getDefaultHostJobLimit(void)
{
    return defaultHost.set ? defaultHost.jobLimit : -1;
}

int hostDefaultsSet(void)
{
    return defaultHost.set;
}

void setDefaultHostExitRate(float value)
{
    defaultHost.exitRate = value;
}

float getDefaultHostExitRate(void)
{
    return defaultHost.exitRate;
}

int getNumUserGroups(void)
{
    return numUserGroups;
}

} // extern "C"
