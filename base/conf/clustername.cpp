// The search for the local host's cluster: the first of a list of clusters whose cluster file
// names the local host in its Host section.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/conf/clusterfile.h"
#include "base/conf/clusterfile_internal.h"
#include "base/env/confenv.h"
#include "base/env/confwords.h"
#include "base/conf/hostsection.h"
#include "base/port/port.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/pathjoin.h"

namespace
{

namespace cw = confwords;
using namespace clusterfile;

constexpr const char *kFunc = "getmyclustername";
constexpr int kOfficialSize = 1025;

// The Host key table of the last search.
ConfKeyRow *keyTable = nullptr;

// Rebuilds the table for each search, because its load-index columns come from info. The values
// have to be freed before the table that points to them.
bool buildKeyTable(const qzInfo *info)
{
    if (keyTable != nullptr) {
        keyTableFreeValues_(keyTable);
        free(keyTable);
    }
    keyTable = hostKeyTable(info, loadIndexCount(info));
    return keyTable != nullptr;
}

// The orchestrator's configuration directory as a one-row table reads it; a heap text or NULL.
bool orchestratorDir(char **dir)
{
    ConfParamRow table[] = {{"AVU_CONFDIR", nullptr}, {nullptr, nullptr}};
    const char *from = nullptr;
    if (avuEnabled) {
        const char *envDir = getenv("AVU_ENVDIR");
        const char *confDir = getenv("AVU_CONFDIR");
        // Takes the first that is set and not empty: AVU_ENVDIR, then AVU_CONFDIR, else
        // getSysRootDir(). With avuEnabled off, from stays NULL.
        from = envDir != nullptr && *envDir != '\0'     ? envDir
               : confDir != nullptr && *confDir != '\0' ? confDir
                                                        : getSysRootDir();
    }
    // On failure the row may already hold a value, so it is freed before giving up.
    if (initenv_(table, from) != 0) {
        free(table[0].value);
        return false;
    }
    if (!avuEnabled)
        syncStrValue_(&table[0].value, &baseConfParams[QZM_AVU_ENVDIR].value);
    *dir = table[0].value;
    return true;
}

// dir's file "prefixname" when it fits the path limit; else "" (with the refusal logged where
// it is too long; a folder that is no text names no file).
std::string clusterPath(const char *dir, const char *prefix, const char *name)
{
    std::string path;
    if (!qzJoinPath_(orEmpty(dir), (std::string(prefix) + name).c_str(), &path))
        return std::string();
    // A path of exactly 1023 characters still passes; 1024 is refused.
    if (path.size() <= kMaxPath)
        return path;
    confFault(LOG_ERR, "%s: path of the cluster file of <%.64s...> is too long; ignored.", kFunc,
              name);
    return std::string();
}

// Tries the avu.cluster. file first and falls back to qzm.cluster. when that has no usable path or
// does not open. *path is left as the last one tried, which is the name findCluster puts in its
// messages; empty means there was no name to open.
FILE *openClusterFile(const char *avuDir, const char *name, std::string *path)
{
    if (avuDir != nullptr) {
        *path = clusterPath(avuDir, "avu.cluster.", name);
        if (FILE *fp = path->empty() ? nullptr : portFopen_(path->c_str(), "r"))
            return fp;
    }
    *path = clusterPath(baseConfParams[QZM_CONFDIR].value, "qzm.cluster.", name);
    return path->empty() ? nullptr : portFopen_(path->c_str(), "r");
}

// What the search knows while it walks one file.
struct Search {
    const char *localHost;
    const char *cluster;
    // Equals cluster once a Host section has matched; until then NULL, which also lets fault()
    // report.
    const char *matched = nullptr;
};

// Logs a fault of the file while nothing has matched.
template <class... Args> void fault(const Search &s, const char *fmt, Args... args)
{
    if (s.matched == nullptr)
        confFault(LOG_ERR, fmt, args...);
}

// Reads one Host section; false when the file ended inside it.
bool searchHostSection(FILE *fp, const char *path, int *lineNo, Search *s)
{
    char *line;
    switch (firstLine(fp, lineNo, path, "host", &line)) {
    case First::Eof:
        fault(*s, "%s: %s(%d): Premature EOF in section %s", kFunc, path, *lineNo, "host");
        return false;
    case First::End:
        return true;
    case First::Line:
        break;
    }
    // The section-level faults from here on return true: the file can still be searched, as
    // searchFile skips ahead to the next Begin.
    if (isHorizontal(line)) {
        fault(*s,
              "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
              "format; section ignored",
              kFunc, path, *lineNo, "host");
        return true;
    }
    if (!matchKeyColumns_(keyTable, line, 0)) {
        fault(*s, "%s: %s(%d): keyword line format error for section Host, section ignored", kFunc,
              path, *lineNo);
        return true;
    }
    // hostKeyTable puts a HOSTNAME row in the table whatever info holds, so the index is used
    // without a check; a negative position means the key line lacks the column.
    const int hostCol = keyTableFind_(keyTable, "HOSTNAME");
    if (keyTable[hostCol].position < 0) {
        fault(*s, "%s: %s(%d): key HOSTNAME is missing in section host, section ignored", kFunc,
              path, *lineNo);
        return true;
    }
    while ((line = getNextLineNumbered_(fp, lineNo, 1)) != nullptr) {
        if (checkSectionEnd_(line, path, lineNo, "host"))
            return true;
        // A line that does not fit its keys ends the section, whereas a host name that cannot be
        // resolved costs just its own line.
        if (keyTableReadValues_(keyTable, line) != 0) {
            fault(*s, "%s: %s(%d): values do not match keys for section Host, section ignored",
                  kFunc, path, *lineNo);
            return true;
        }
        const char *written = keyTable[hostCol].value;
        char official[kOfficialSize];
        // The name as written may be an alias. Comparing the official name instead lets a file
        // that lists an alias of the local host still match, case ignored.
        if (ns_getHostNameByName_(written, official, kOfficialSize) == nullptr) {
            fault(*s, "%s: %s(%d): Invalid hostname %s in section host, host ignored", kFunc, path,
                  *lineNo, written);
            continue;
        }
        if (!cw::equalsNoCase(official, s->localHost))
            continue;
        // Met when an earlier Host section of the same file has matched: the first match returns
        // below, and findCluster starts a fresh Search for each file.
        if (s->matched != nullptr) {
            confFault(LOG_ERR,
                      "%s: %s(%d): local host %s defined in more than one cluster file. Previous "
                      "definition was in qzm.cluster.%s, ignoring current definition",
                      kFunc, path, *lineNo, s->localHost, s->matched);
            continue;
        }
        s->matched = s->cluster;
        if (LogClassBits[0] & LC_EXEC)
            qz_logMsg(LOG_DEBUG, "%s: local host %s belongs to cluster %s", kFunc, s->localHost,
                      s->cluster);
        // The rest of the section is left unread; searchFile goes on with later Begin lines, so
        // another Host section is still looked at.
        return true;
    }
    return false;
}

void searchFile(FILE *fp, const char *path, Search *s)
{
    int lineNo = 0;
    for (char *rest; (rest = fileGetBeginLine_(fp, &lineNo)) != nullptr;) {
        cw::Word w;
        if (!cw::first(rest, &w, nullptr)) {
            fault(*s, "%s: %s(%d): Section name expected after Begin; section ignored.", kFunc,
                  path, lineNo);
            continue;
        }
        if (!cw::equalsNoCase(w, "host"))
            continue;
        if (!searchHostSection(fp, path, &lineNo, s))
            return;
        keyTableFreeValues_(keyTable);
    }
}

// Searches the clusters in list order and stops at the first match, so with the host in both the
// second and the third file, the second name is returned. Files that cannot be opened are reported
// and passed over.
char *findCluster(char **clusterNames, int clusterCount, const qzInfo *info)
{
    if (!buildKeyTable(info))
        return nullptr;
    char *avuDir = nullptr;
    if (!orchestratorDir(&avuDir))
        return nullptr;
    const char *localHost = qz_getmyhostname2();
    if (localHost == nullptr) {
        free(avuDir);
        return nullptr;
    }
    char *found = nullptr;
    for (int i = 0; i < clusterCount && found == nullptr; i++) {
        if (clusterNames[i] == nullptr)
            continue;
        if (LogClassBits[0] & LC_EXEC)
            qz_logMsg(LOG_DEBUG, "getmyclustername: searching cluster files ...");
        std::string path;
        FILE *fp = openClusterFile(avuDir, clusterNames[i], &path);
        if (fp == nullptr) {
            // An empty path was already dealt with in clusterPath, so there is no file name to
            // report.
            if (!path.empty())
                confFault(LOG_ERR, "%s: Can't open file <%s>, ignored.", kFunc, path.c_str());
            qzerrno = QZE_NO_FILE;
            continue;
        }
        Search s{localHost, clusterNames[i]};
        searchFile(fp, path.c_str(), &s);
        fclose(fp);
        keyTableFreeValues_(keyTable);
        // The result is the caller's own element of clusterNames, not a copy, so it must not be
        // freed separately.
        if (s.matched != nullptr)
            found = clusterNames[i];
        else if (LogClassBits[0] & LC_EXEC)
            qz_logMsg(LOG_DEBUG, "getmyclustername: Local host %s not defined in cluster file %s",
                      localHost, path.c_str());
    }
    free(avuDir);
    if (found == nullptr)
        qz_logMsg(LOG_ERR, "%s: unable to find the cluster file containing local host %s", kFunc,
                  localHost);
    return found;
}

} // namespace

extern "C" char *getmyclustername(char **clusterNames, int clusterCount, const qzInfo *info)
{
    // A count of 0 is accepted: the search then has no file to look at and the result is NULL.
    if (clusterNames == nullptr || clusterCount < 0 || info == nullptr)
        return nullptr;
    try {
        // A bad_alloc from the string work must not cross the C interface, so it becomes NULL with
        // QZE_NO_MEM.
        return findCluster(clusterNames, clusterCount, info);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFunc, "malloc");
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
}
