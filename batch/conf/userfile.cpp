// The qzb.users reader: the section loop, the user section with its per-user job limits and
// the usermap section with the user mappings between clusters.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/conf/cputime.h"
#include "base/conf/sections.h"
#include "base/port/port_identity.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/filereaders.h"
#include "batch/conf/groupmember.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/queueattrs.h"

namespace
{

constexpr const char *kRoutine = "qzb_readuser";
// Put in qzberrno by report() for each rejected line or section. It does not stop the read, so it
// can still be there next to a usable result.
constexpr int kConfError = 98;
// Put in qzberrno when the whole read ends with a null result, by failRead() and by the early
// checks of qzb_readuser_ex.
constexpr int kNoResult = 97;
constexpr size_t kMaxUserName = 511;
// 2 to the power 31, which a float holds exactly. It is both the default for an absent limit and
// the value by which a rejected figure is recognised.
constexpr float kNoLimitF = 2147483648.0f;

// The number is set after logging, so nothing the logger does to qzberrno can replace it. Formats
// that need fewer texts than a and b simply leave the surplus arguments unused.
void report(int level, const char *fmt, const char *routine, const char *file, int line,
            const char *a = nullptr, const char *b = nullptr)
{
    qz_logMsg(level, fmt, routine, file, line, a, b);
    qzberrno = kConfError;
}

// The header line of a vertical section; false (reported, section skipped where the rules
// say so) when the section cannot be read.
bool readHeader(ConfHandle *conf, const char *file, int *lineNo, ConfKeyRow *keys,
                const char *routine, const char *section, int horizontalLevel,
                const char *formatError, bool allRequired)
{
    const char *line = confGetNextLine_(conf, lineNo, 1);
    if (line == nullptr) {
        report(LOG_ERR, "%s: File %s at line %d, premature EOF", routine, file, *lineNo);
        return false;
    }
    // An empty section also gives false, but its end line is already consumed, so there is nothing
    // left to skip.
    if (checkSectionEnd_(line, file, lineNo, section)) {
        report(LOG_WARNING, "%s: File %s at line %d: Empty %s section", routine, file, *lineNo,
               section);
        return false;
    }
    // This test has to come before the column match, because a "KEY = value" line is no row of
    // column names and would be reported as a format error instead.
    if (strchr(line, '=') != nullptr) {
        report(horizontalLevel,
               "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
               "format; section ignored",
               routine, file, *lineNo, section);
        doSkipSection_conf(conf, lineNo, file, section);
        return false;
    }
    // The user section passes false and checks its one required column itself; the usermap section
    // passes true, so that all three of its columns must be there.
    if (!matchKeyColumns_(keys, line, allRequired ? 1 : 0)) {
        report(LOG_ERR, formatError, routine, file, *lineNo, section);
        doSkipSection_conf(conf, lineNo, file, section);
        return false;
    }
    return true;
}

// Frees the row values on every way out of a section reader. The row loops free them at the top of
// each pass as well, so the last row may be released twice in a row and the call has to be
// repeatable.
struct KeyValues {
    ConfKeyRow *keys;
    ~KeyValues() { keyTableFreeValues_(keys); }
};

// Lives for one user section. read() takes the rows, oneLine() checks a name and its limits, and
// the result goes to addUser either directly or through expand(). As do_Users makes a new object
// each time, the duplicate check does not reach across two user sections.
class UserSection
{
  public:
    UserSection(ConfHandle *conf, const char *file, int *lineNo, int options)
        : conf_(conf), file_(file), lineNo_(lineNo), options_(options)
    {
    }

    // Gives 1 only when the end line of the section is reached. A 0 stops the whole read only if
    // qzberrno is QZBE_NO_MEM at that moment; otherwise the section loop goes on with the next
    // Begin line.
    int read()
    {
        KeyValues guard{keys_};
        if (!readHeader(conf_, file_, lineNo_, keys_, kUsers, "user", LOG_ERR,
                        "%s: File %s at line %d: Keyword line format error for User section; "
                        "ignoring section",
                        false))
            return 0;
        // A position still at its initial -1 means that the header has no USER_NAME column. The
        // limit columns may be missing, and their limits then stay open.
        if (keys_[NAME].position < 0) {
            report(LOG_ERR,
                   "%s: File %s at line %d: User name required for User section; ignoring "
                   "section",
                   kUsers, file_, *lineNo_);
            doSkipSection_conf(conf_, lineNo_, file_, "user");
            return 0;
        }
        for (;;) {
            // Done at the top and not at the end of the pass, so that the rows left by continue
            // are released too.
            keyTableFreeValues_(keys_);
            const char *line = confGetNextLine_(conf_, lineNo_, 1);
            if (line == nullptr) {
                report(LOG_ERR, "%s: File %s at line %d, premature EOF", kUsers, file_, *lineNo_);
                return 0;
            }
            if (checkSectionEnd_(line, file_, lineNo_, "user"))
                return 1;
            if (keyTableReadValues_(keys_, line) != 0) {
                report(LOG_ERR,
                       "%s: File %s at line %d: Values do not match keys in User section; "
                       "ignoring line",
                       kUsers, file_, *lineNo_);
                continue;
            }
            if (!oneLine())
                return 0;
        }
    }

  private:
    static constexpr const char *kUsers = "do_Users";
    // These indexes must follow the order of the rows in keys_. KEYS counts the real columns and
    // leaves room for the closing null row.
    enum { NAME, MAX_JOBS, JLP, MAX_PEND, KEYS };

    // False ends the section (memory, or a failed expansion).
    bool oneLine()
    {
        std::string name = keys_[NAME].value != nullptr ? keys_[NAME].value : "";
        // "staff@" gives the bare name "staff" with groupWide set. A lone "@" is too short for
        // this and stays an ordinary name, so stripping the sign cannot produce an empty text.
        const bool groupWide = name.size() > 1 && name.back() == '@';
        std::string bare = groupWide ? name.substr(0, name.size() - 1) : name;
        // The sign at the end is not counted: 511 characters plus "@" pass, 512 without it are
        // refused. This comes before the duplicate check, so a refused name is not remembered.
        if (bare.size() > kMaxUserName) {
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: The user name <%s> cannot be longer than %d "
                      "characters. Ignoring line.",
                      kUsers, file_, *lineNo_, name.c_str(), static_cast<int>(kMaxUserName));
            qzberrno = kConfError;
            return true;
        }
        // The name is compared with its "@", so "staff" and "staff@" may both appear. The first
        // line wins, and it blocks later ones even if a check further down rejects it.
        if (!seen_.insert(name).second) {
            report(LOG_ERR,
                   "%s: File %s at line %d: User name <%s> cannot be specified more than once; "
                   "ignoring line.",
                   kUsers, file_, *lineNo_, name.c_str());
            return true;
        }
        // Must come before the next check, because back() on an empty string is undefined.
        if (bare.empty()) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Values do not match keys in User section; "
                   "ignoring line",
                   kUsers, file_, *lineNo_);
            return true;
        }
        // With no options set, names are taken as they come. Otherwise a name that is no
        // configured user group is looked up as an operating-system group if it ends in "/", or if
        // it is neither "default" nor a known user. For "dev/" the lookup uses "dev", while the
        // messages and addUnixGrp get "dev/".
        if (options_ != 0 && findUserGroup(bare.c_str()) == nullptr &&
            (bare.back() == '/' || (bare != "default" && !bconf::knownUser(bare.c_str())))) {
            std::string osName = bare;
            if (!osName.empty() && osName.back() == '/')
                osName.pop_back();
            const struct group *grp = getUnixGrp(osName.c_str());
            // An unknown name costs only a warning. The line goes on to its limits and is handled
            // like the others.
            if (grp == nullptr) {
                report(LOG_WARNING,
                       "%s: File %s at line %d: Unknown user <%s>; Maybe a windows user or of "
                       "another domain.",
                       kUsers, file_, *lineNo_, bare.c_str());
            } else if (options_ & (READOPT_VALIDATE | READOPT_EXPAND | READOPT_AS_WRITTEN)) {
                if (addUnixGrp(grp, bare.c_str(), file_, *lineNo_, " in User section", 0) ==
                    nullptr) {
                    // Only lack of memory ends the section here; a group without valid users just
                    // loses its line.
                    if (qzberrno == QZBE_NO_MEM)
                        return false;
                    report(LOG_WARNING,
                           "%s: File %s at line %d: No valid users defined in Unix group <%s>; "
                           "ignored",
                           kUsers, file_, *lineNo_, bare.c_str());
                    return true;
                }
            }
        }
        const bool keepAt = !(options_ & (READOPT_EXPAND | READOPT_AS_WRITTEN));
        // A known group written with "@" is expanded to its members even when no option asks for
        // expansion.
        const bool groupLine = groupWide && findUserGroup(bare.c_str()) != nullptr;
        const int maxJobs = intLimit(MAX_JOBS, "%s: File %s at line %d: Invalid value <%s> for "
                                               "key <%s>; ignored.");
        // Starts at the no-limit value, which is also what a rejected figure yields, so a bad
        // entry is reported and leaves the user without this limit.
        float jlp = kNoLimitF;
        if (const char *v = keys_[JLP].value; v != nullptr && v[0] != '\0') {
            jlp = parseFloatBounded_(v, kNoLimitF, -1.0f);
            if (jlp == kNoLimitF)
                report(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key %s; ignored.",
                       kUsers, file_, *lineNo_, v, keys_[JLP].key);
        }
        const int maxPend = intLimit(MAX_PEND, "%s: File %s at line %d: Invalid value <%s> for "
                                               "key %s; ignored.");
        // From here on one row can become many users, each with the same three limits.
        if (groupLine || (options_ & (READOPT_EXPAND | READOPT_AS_WRITTEN)))
            return expand(bare, groupWide, maxJobs, jlp, maxPend);
        // Neither expansion option is set at this point, so keepAt holds and "staff@" with no such
        // group is stored with its sign.
        const std::string stored = groupWide && keepAt ? name : bare;
        // Remembered so that a group expanded further down does not apply its limits to this name.
        // After a line for ann with 5 jobs, a line "staff@" with 2 jobs gives 2 to the other
        // members and leaves ann at 5. Only lines above the group line count.
        direct_.insert(stored);
        // Any other failure of addUser drops this user and lets the section go on.
        if (!addUser(stored.c_str(), maxJobs, jlp, maxPend, file_, 1) && qzberrno == QZBE_NO_MEM)
            return false;
        return true;
    }

    // An absent, empty or rejected value gives INT_MAX, meaning no limit; only the rejected one is
    // reported. The caller passes the format because the messages differ in how they quote the
    // key.
    int intLimit(int key, const char *fmt)
    {
        const char *v = keys_[key].value;
        if (v == nullptr || v[0] == '\0')
            return INT_MAX;
        const int n = parseIntBounded_(v, INT_MAX, -1);
        if (n == INT_MAX)
            report(LOG_ERR, fmt, kUsers, file_, *lineNo_, v, keys_[key].key);
        return n;
    }

    // Gives false only when the section has to end: the group could not be expanded, or memory ran
    // out while adding a user.
    bool expand(const std::string &bare, bool groupWide, int maxJobs, float jlp, int maxPend)
    {
        int count = 0;
        char **names = expandGrp(bare.c_str(), &count, GRP_KIND_USER);
        // qzberrno is left as expandGrp set it, since the section loop reads it to decide whether
        // the whole read must stop.
        if (names == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", file_, "expandGrp");
            return false;
        }
        // The array and its texts belong to this method. The guard releases them on each return
        // and also when a string operation below throws bad_alloc.
        struct Names {
            char **n;
            int c;
            ~Names()
            {
                for (int i = 0; i < c; i++)
                    free(n[i]);
                free(n);
            }
        } guard{names, count};
        // A first name of "all" is taken as the sign of a group without members. Going on would
        // give the limits meant for a few people to everybody.
        if (count > 0 && strcmp(names[0], "all") == 0) {
            report(LOG_ERR, "%s: File %s at line %d: user group <%s> with no members is ignored",
                   kUsers, file_, *lineNo_, bare.c_str());
            return true;
        }
        // Here the expansion served only to catch failing and empty groups; one entry with the
        // name as written is stored. This option is tested first, so it wins when READOPT_EXPAND
        // is set as well.
        if (options_ & READOPT_AS_WRITTEN) {
            const std::string asWritten = groupWide ? bare + "@" : bare;
            return addUser(asWritten.c_str(), maxJobs, jlp, maxPend, file_, 1) ||
                   qzberrno != QZBE_NO_MEM;
        }
        for (int i = 0; i < count; i++) {
            // A user with a line of his own above keeps the limits from that line.
            if (direct_.count(names[i]) != 0)
                continue;
            if (!addUser(names[i], maxJobs, jlp, maxPend, file_, 1) && qzberrno == QZBE_NO_MEM)
                return false;
        }
        return true;
    }

    ConfHandle *conf_;
    const char *file_;
    int *lineNo_;
    int options_;
    // One row per column in the order of the enum. The row with the null key ends the table for
    // the functions that walk it.
    ConfKeyRow keys_[KEYS + 1] = {{"USER_NAME", nullptr, -1},
                                  {"MAX_JOBS", nullptr, -1},
                                  {"JL/P", nullptr, -1},
                                  {"MAX_PEND_JOBS", nullptr, -1},
                                  {nullptr, nullptr, -1}};
    // Names as written, with any "@", for the duplicate check.
    std::unordered_set<std::string> seen_;
    // Names stored without expansion, which expand() passes over.
    std::unordered_set<std::string> direct_;
};

// The common way out once reading has begun. It gives up the work tables and the partly filled
// result, and callers see 97 instead of the memory error that led here.
userConf *failRead()
{
    qzberrno = kNoResult;
    releaseUserWork(1);
    releaseUserConf(userConfRecord, 0);
    // The index is already gone when a copy at the end of the read fails. Setting it to null makes
    // the next read allocate a new one instead of using freed memory.
    if (userGroupIndex != nullptr) {
        h_destroyTabKeepData_(userGroupIndex);
        free(userGroupIndex);
        userGroupIndex = nullptr;
    }
    return nullptr;
}

} // namespace

extern "C" {

int do_Users(ConfHandle *conf, const char *fileName, int *lineNo, int options)
{
    if (conf == nullptr || lineNo == nullptr)
        return 0;
    // The strings and sets of the section can throw, and an exception must not leave a function
    // with C linkage. It becomes a 0 with the memory error reported.
    try {
        UserSection section(conf, fileName != nullptr ? fileName : "", lineNo, options);
        return section.read();
    } catch (const std::bad_alloc &) {
        bconf::noMemory("do_Users", "malloc", 0);
        return 0;
    }
}

// Rewrites the list so that only acceptable words remain. Dropped words are reported and still
// give 0, even if none is left and the list becomes an empty text; -1 means lack of memory, with
// the list untouched. The list must be heap text, because it is freed and replaced.
int checkUMapUserEntry(char **list, const char *fileName, const int *lineNo, int checkLocalNames,
                       int allowAll, int needCluster)
{
    if (list == nullptr || *list == nullptr)
        return 0;
    const char *file = fileName != nullptr ? fileName : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    // Each kept word is followed by one blank, so the result can be one character longer than the
    // input, plus the terminator. "a b" has 3 characters and becomes "a b " with 4, which needs 5
    // bytes.
    const size_t size = strlen(*list) + 2;
    auto *kept = static_cast<char *>(calloc(size, 1));
    if (kept == nullptr) {
        bconf::noMemory("checkUMapUserEntry", "malloc", size);
        return -1;
    }
    size_t used = 0;
    for (const std::string &word : bconf::words(*list)) {
        std::string user = word;
        if (needCluster) {
            const size_t at = word.find('@');
            // Refuses a word without "@" and one that ends with its first "@", such as "ann@".
            if (at == std::string::npos || at + 1 >= word.size()) {
                report(LOG_WARNING, "%s: File %s at line %d: invalid entry: %s",
                       "checkUMapUserEntry", file, line, word.c_str());
                continue;
            }
            if (findCluster(word.c_str() + at + 1) == nullptr) {
                report(LOG_ERR,
                       "%s: File %s UserMap at line %d: %s is not a recognizable cluster name",
                       "checkUMapUserEntry", file, line, word.c_str() + at + 1);
                continue;
            }
            // Only the name check uses the shortened form. For "ann@east" it looks at "ann".
            user = word.substr(0, at);
        }
        if (checkLocalNames && findUser(user.c_str()) == nullptr &&
            findUserGroup(user.c_str()) == nullptr && !(allowAll && user == "all") &&
            !bconf::knownUser(user.c_str())) {
            report(LOG_WARNING,
                   "%s: File %s at line %d: invalid user or user group name: %s; ignoring entry",
                   "checkUMapUserEntry", file, line, user.c_str());
            continue;
        }
        // The whole word is copied, not user, so the cluster part stays in the list. The
        // terminator is already there from calloc.
        memcpy(kept + used, word.data(), word.size());
        used += word.size();
        kept[used++] = ' ';
    }
    free(*list);
    *list = kept;
    return 0;
}

// Null has three causes: a blank list, a full table or no memory. Only the last one reports a
// memory error, and do_UserMapping tells them apart by qzberrno.
userMapEntry *addUserMapping(const char *localUsers, const char *remoteUsers, const char *direction)
{
    auto blank = [](const char *s) { return s == nullptr || bconf::words(s).empty(); };
    if (blank(localUsers) || blank(remoteUsers))
        return nullptr;
    if (numUserMaps >= MAX_USER_MAPS)
        return nullptr;
    auto *entry = static_cast<userMapEntry *>(malloc(sizeof(userMapEntry)));
    if (entry == nullptr) {
        bconf::noMemory("addUserMapping", "malloc", sizeof(userMapEntry));
        return nullptr;
    }
    entry->localUsers = putstr_(localUsers);
    entry->remoteUsers = putstr_(remoteUsers);
    entry->direction = putstr_(direction);
    // All three pointers are assigned before this test, so the release below does not meet
    // uninitialised fields of the malloc block.
    if (entry->localUsers == nullptr || entry->remoteUsers == nullptr ||
        entry->direction == nullptr) {
        releaseUserMapTexts(entry);
        free(entry);
        bconf::noMemory("addUserMapping", "malloc", sizeof(userMapEntry));
        return nullptr;
    }
    // The entry is counted only once it is complete, so the table holds no half-built mappings.
    userMapTable[numUserMaps++] = entry;
    return entry;
}

// Unlike the user section, a file that ends inside this section still gives 1, and the mappings
// read so far are kept.
int do_UserMapping(ConfHandle *conf, const char *fileName, int *lineNo, int)
{
    if (conf == nullptr || lineNo == nullptr)
        return 0;
    const char *file = fileName != nullptr ? fileName : "";
    constexpr const char *kMap = "do_UserMapping";
    ConfKeyRow keys[] = {{"LOCAL", nullptr, -1},
                         {"REMOTE", nullptr, -1},
                         {"DIRECTION", nullptr, -1},
                         {nullptr, nullptr, -1}};
    KeyValues guard{keys};
    if (!readHeader(conf, file, lineNo, keys, kMap, "usermap", LOG_WARNING,
                    "%s: File %s at line %d: Keyword line format error for section <%s>; "
                    "ignoring section",
                    true))
        return 0;
    for (;;) {
        keyTableFreeValues_(keys);
        const char *line = confGetNextLine_(conf, lineNo, 1);
        if (line == nullptr) {
            report(LOG_WARNING, "%s: File %s at line %d, premature EOF", kMap, file, *lineNo);
            return 1;
        }
        if (checkSectionEnd_(line, file, lineNo, "usermap"))
            return 1;
        if (keyTableReadValues_(keys, line) != 0) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Values do not match keys in %s section; ignoring "
                   "line",
                   kMap, file, *lineNo, "usermap");
            continue;
        }
        // The remaining rows are still read up to the end line, each with its own message, so that
        // the section loop finds the file at the right place.
        if (numUserMaps >= MAX_USER_MAPS) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: the number of configured UserMapping reaches the "
                      "limit <%d>; ignoring the rest defined",
                      kMap, file, *lineNo, MAX_USER_MAPS);
            qzberrno = kConfError;
            continue;
        }
        // Local names must be known here, with "all" allowed. Remote entries need the form
        // user@cluster with a known cluster, but their user part is not looked up. A nonzero
        // result means lack of memory.
        if (checkUMapUserEntry(&keys[0].value, file, lineNo, 1, 1, 0) != 0 ||
            checkUMapUserEntry(&keys[1].value, file, lineNo, 0, 0, 1) != 0)
            return 0;
        const char *dir = keys[2].value != nullptr ? keys[2].value : "";
        // The comparison is exact, so "Export" is refused, as is an empty value.
        if (strcmp(dir, "export") != 0 && strcmp(dir, "import") != 0) {
            report(LOG_ERR,
                   "%s: File %s at line %d: %s is an unknown direction specifier, should "
                   "either be import or export",
                   kMap, file, *lineNo, dir);
            continue;
        }
        // A row whose names were all dropped arrives here with a blank list and is left out
        // without ending the section.
        if (addUserMapping(keys[0].value, keys[1].value, dir) == nullptr && qzberrno == QZBE_NO_MEM)
            return 0;
    }
}

userConf *qzb_readuser(ConfHandle *conf, int options, const ClusterConf *clusterConf)
{
    return qzb_readuser_ex(conf, options, clusterConf, nullptr);
}

// Prepares the shared tables, reads the sections in file order and then copies the tables into the
// record behind userConfRecord, which is what the caller gets. A result that is not null may come
// with qzberrno 98 if lines were rejected on the way.
userConf *qzb_readuser_ex(ConfHandle *conf, int options, const ClusterConf *clusterConf,
                          const readerClusterList *clusters)
{
    // Needed because the section results are judged by qzberrno; an old memory error would end
    // this read at the first section that returns 0.
    qzberrno = 0;
    if (conf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kRoutine, "conf");
        qzberrno = kNoResult;
        return nullptr;
    }
    if (clusters != nullptr)
        clusterList = *clusters;
    if (conf->file == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kRoutine, "confhandle");
        qzberrno = kNoResult;
        return nullptr;
    }
    if (handleUserMem() != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", kRoutine, "handleUserMem");
        return nullptr;
    }
    // Starts again at the top, so a handle that was read before can be read once more.
    conf->file->cur = conf->file->root;
    conf->file->lineIdx = 0;
    int lineNo = 0;
    // An index left by an earlier read is emptied and its block used again. A new block from
    // malloc holds no valid table and must not be passed to the destroy call.
    if (userGroupIndex != nullptr) {
        h_destroyTabKeepData_(userGroupIndex);
    } else {
        userGroupIndex = static_cast<HashTable *>(malloc(sizeof(HashTable)));
        if (userGroupIndex == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kRoutine, "malloc",
                      static_cast<int>(sizeof(HashTable)));
            qzberrno = kNoResult;
            return nullptr;
        }
    }
    h_initTab(userGroupIndex, MAX_GROUPS);
    // A null argument clears the copy, so that no settings of an earlier read remain in force.
    clusterConfCopy = clusterConf != nullptr ? *clusterConf : ClusterConf{};
    const char *file = conf->file->fileName != nullptr ? conf->file->fileName : "";
    for (;;) {
        const char *begin = confGetBeginLine_(conf, &lineNo);
        if (begin == nullptr)
            break;
        const std::vector<std::string> w = bconf::words(begin);
        const std::string name = w.empty() ? std::string() : w[0];
        int taken = 1;
        if (name.empty()) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Section name expected after Begin; ignoring section",
                   kRoutine, file, lineNo);
            doSkipSection_conf(conf, &lineNo, file, "unknown");
            continue;
        }
        // Section names are compared without regard to case. A user section is checked against
        // what has been read up to then, so the order of sections in the file matters.
        if (bconf::equalsNoCase(name.c_str(), "user")) {
            taken = do_Users(conf, file, &lineNo, options);
        } else if (bconf::equalsNoCase(name.c_str(), "usergroup")) {
            const auto start = std::chrono::steady_clock::now();
            double u0 = 0, s0 = 0;
            processCpuMs_(&u0, &s0);
            taken = do_Groups(userGroupTable, conf, file, &lineNo, &numUserGroups, options);
            // The start times are taken for each section, but the end times and the message only
            // at this log level.
            if (LogClassBits[1] > 1) {
                double u1 = 0, s1 = 0;
                processCpuMs_(&u1, &s1);
                qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 1,
                          "qzb_readuser_ex/do_Groups",
                          std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count(),
                          u1 - u0, s1 - s0);
            }
        } else if (bconf::equalsNoCase(name.c_str(), "usermap")) {
            taken = do_UserMapping(conf, file, &lineNo, options);
        } else {
            report(LOG_ERR, "%s: File %s at line %d: Invalid section name %s; ignoring section",
                   kRoutine, file, lineNo, name.c_str());
            doSkipSection_conf(conf, &lineNo, file, name.c_str());
            continue;
        }
        // A 0 alone is not fatal, because sections with errors in them return it too.
        if (!taken && qzberrno == QZBE_NO_MEM)
            return failRead();
    }
    userConf *out = userConfRecord;
    // Groups made from operating-system groups during the read are superseded by the table.
    for (int i = 0; i < out->numGroups; i++)
        freeGroupEntry(&out->groups[i]);
    h_destroyTabKeepData_(userGroupIndex);
    free(userGroupIndex);
    userGroupIndex = nullptr;
    // The index these marks refer to has just been destroyed, so they are cleared before the
    // groups are copied into the result.
    for (int i = 0; i < numUserGroups; i++)
        userGroupTable[i]->groupFlags &= ~static_cast<uint32_t>(GRP_INDEXED | GRP_INDEXED_AUX);
    if (!bconf::copyEntries(&out->groups, &out->numGroups, userGroupTable, numUserGroups, kRoutine))
        return failRead();
    if (!bconf::copyEntries(&out->users, &out->numUsers, userTable, numUsers, kRoutine) ||
        !bconf::copyEntries(&out->userMaps, &out->numUserMaps, userMapTable, numUserMaps, kRoutine))
        return failRead();
    // Pointer and count are reset together, so that the reused record does not show entries of an
    // earlier read.
    free(out->extra);
    out->extra = nullptr;
    out->numExtra = 0;
    return out;
}

} // extern "C"
