// The cluster file reader: the section loop of qz_readcluster, the administrator sections
// with their merge of cluster managers and administrators, and the Parameters section.
#include "base/conf/clusterfile.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/conf/clusterfile_internal.h"
#include "base/env/confwords.h"
#include "base/conf/hostsection.h"
#include "base/conf/resmap.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "base/port/port.h"

namespace
{

namespace cw = confwords;
using namespace clusterfile;

constexpr const char *kManager = "clustermanager";
constexpr const char *kAdmins = "clusteradmins";

// The one record that reads fill and return. Its address stays the same from read to read while
// its contents are replaced.
ClusterConf *conf = nullptr;
ClusterInfo clusterInfo;
UserList users;
// Allocated slots in users. It starts as the word count, but groups can bring in more names than
// there are words, so putInLists is given its address.
int usersCapacity = 0;
// The administrator section applied last; decides the order of a merge.
char lastAdmSection[32] = "";

void setLastAdmSection(const char *name)
{
    strncpyTerminated_(lastAdmSection, name, sizeof lastAdmSection);
}

void freeHosts(ClusterConf *c)
{
    for (int i = 0; i < c->hostCount; i++)
        freeHostConf_(&c->hosts[i]);
    free(c->hosts);
    c->hosts = nullptr;
    c->hostCount = 0;
}

void emptyUsers()
{
    for (int i = 0; i < users.count; i++)
        free(users.names[i]);
    free(users.uids);
    free(users.gids);
    free(users.names);
    users = UserList{0, nullptr, nullptr, nullptr};
    usersCapacity = 0;
}

void freeStrList(int *count, char ***list)
{
    freeStrArray_(*list, *count);
    // An array can exist with a count of 0, since setAdmUsers_ allocates at least one slot; it is
    // freed here in that case.
    if (*count < 1)
        free(*list);
    *list = nullptr;
    *count = 0;
}

bool userAccount(const char *name)
{
    // The lookup may change qzerrno; restoring it keeps a name that is merely a group from looking
    // like an error of the read.
    const int saved = qzerrno;
    const bool found = getpwnamRetry(name) != nullptr;
    qzerrno = saved;
    return found;
}

// The members of a group that is not a user account; false when name is a user or no group.
bool groupMembers(const char *name, std::vector<std::string> *members)
{
    // A name that is both a user and a group counts as the user, so its group is not expanded.
    if (userAccount(name))
        return false;
    const struct group *grp = getgrnam(name);
    if (grp == nullptr)
        return false;
    // The names are copied at once because getgrnam returns storage that a later group lookup may
    // overwrite.
    for (char **m = grp->gr_mem; m != nullptr && *m != nullptr; m++)
        members->emplace_back(*m);
    return true;
}

// Offers the names to putInLists in text order, a group's members in the place of the group: with
// ops holding carol and dave, "alice ops bob" offers alice, carol, dave, bob. A nonzero answer
// ends the whole fill and leaves the names stored so far.
void fillUsers(const char *text, int expandGroups)
{
    cw::Word w;
    for (const char *cursor = text; cw::next(&cursor, &w);) {
        const std::string word(w.p, w.n);
        std::vector<std::string> members;
        if (expandGroups && groupMembers(word.c_str(), &members)) {
            for (const std::string &m : members)
                if (putInLists(m.c_str(), &users, &usersCapacity, "for QZM administrator") != 0)
                    return;
            continue;
        }
        if (putInLists(word.c_str(), &users, &usersCapacity, "for QZM administrator") != 0)
            return;
    }
}

// The administrators in the order of mode; false when memory runs out.
bool mergeAdmins(const UserList *list, int mode, int *ids, char **names, int *n)
{
    auto add = [&](int id, const char *name) {
        // A missing or repeated name is skipped as a success, so false stands for lack of memory
        // alone. The first occurrence decides both position and id.
        if (name == nullptr || strInArray_(names, name, *n))
            return true;
        char *copy = putstr_(name);
        if (copy == nullptr)
            return false;
        ids[*n] = id;
        names[(*n)++] = copy;
        return true;
    };
    auto addCurrent = [&]() {
        for (int i = 0; i < clusterInfo.adminCount; i++)
            if (!add(clusterInfo.adminIds[i], clusterInfo.adminNames[i]))
                return false;
        return true;
    };
    auto addList = [&]() {
        for (int i = 0; i < list->count; i++)
            if (!add(list->uids[i], list->names[i]))
                return false;
        return true;
    };
    // With a, b as the current names and b, c in list, mode 1 gives a, b, c, mode 2 gives b, c, a,
    // and any other mode gives b, c.
    if (mode == 1)
        return addCurrent() && addList();
    if (mode == 2)
        return addList() && addCurrent();
    return addList();
}

// Hands out the record without hosts or resource map, allocating it on the first call. Pointers
// that callers took from the previous result into those parts are dangling afterwards.
ClusterConf *emptyConf()
{
    if (conf != nullptr) {
        freeHosts(conf);
        freeShareRes_(conf);
        return conf;
    }
    conf = static_cast<ClusterConf *>(calloc(1, sizeof(ClusterConf)));
    return conf;
}

// Which sections of one read were met and how they went.
struct ReadState {
    // Set when a section's failure counts against the whole read; readCluster then returns NULL if
    // the file has hosts.
    bool failed = false;
    // Once one administrator section has worked, a failure of the other no longer sets failed.
    bool adminOk = false;
    bool seenManager = false;
    bool seenAdmins = false;
};

void readAdminSection(FILE *fp, const char *path, int *lineNo, const std::string &written,
                      bool manager, int expandGroups, ReadState *st)
{
    bool &seen = manager ? st->seenManager : st->seenAdmins;
    if (seen) {
        confFault(LOG_ERR, "%s: %s(%d): More than one %s section defined; ignored.",
                  "qz_readcluster", path, *lineNo, written.c_str());
        doSkipSection(fp, lineNo, path, written.c_str());
        return;
    }
    seen = true;
    // The constant is passed rather than the name as written: do_Manager and getClusAdmUsers_
    // compare with strcmp, and the file may say ClusterManager.
    if (do_Manager(fp, path, lineNo, manager ? kManager : kAdmins, expandGroups))
        st->adminOk = true;
    else if (!st->adminOk)
        st->failed = true;
}

void readSections(FILE *fp, const char *path, int *lineNo, const qzInfo *info, int expandGroups,
                  ReadState *st)
{
    for (char *rest; (rest = fileGetBeginLine_(fp, lineNo)) != nullptr;) {
        cw::Word w;
        if (!cw::first(rest, &w, nullptr)) {
            confFault(LOG_ERR, "%s: %s(%d): Keyword expected after Begin. Ignoring section",
                      "qz_readclusterfname", path, *lineNo);
            doSkipSection(fp, lineNo, path, "unknown");
            continue;
        }
        // The word points into the line and carries only a length; the copy gives a terminated
        // name that stays valid while further lines of the section are read.
        const std::string name(w.p, w.n);
        const char *n = name.c_str();
        if (cw::equalsNoCase(n, kManager) || cw::equalsNoCase(n, kAdmins)) {
            readAdminSection(fp, path, lineNo, name, cw::equalsNoCase(n, kManager), expandGroups,
                             st);
        } else if (cw::equalsNoCase(n, "parameters")) {
            if (!do_Clparams(fp, path, lineNo))
                st->failed = true;
        } else if (cw::equalsNoCase(n, "remoteclusters")) {
            doSkipSection(fp, lineNo, path, n);
        } else if (cw::equalsNoCase(n, "host")) {
            if (!do_Hosts(fp, path, lineNo, info))
                st->failed = true;
        } else if (cw::equalsNoCase(n, "resourcemap")) {
            if (doResourceMap(fp, path, lineNo) < 0)
                st->failed = true;
        } else {
            confFault(LOG_ERR, "%s %s(%d): Invalid section name %s, ignoring section",
                      "qz_readcluster", path, *lineNo, n);
            doSkipSection(fp, lineNo, path, n);
        }
    }
}

// Empties the old result first, then opens and reads. A read that fails early has therefore
// already discarded the previous cluster data.
ClusterConf *readCluster(const char *path, const qzInfo *info, int expandGroups)
{
    const char *fn = "qz_readcluster";
    if (emptyConf() == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    // The administrator list has to be empty before sections are read, because setAdmUsers_ may
    // merge with what it finds there.
    freeClusterInfo_(&clusterInfo);
    conf->info = &clusterInfo;

    qzInfo *copy = copyInfoDynamicFirst(info);
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    FILE *fp = portFopen_(path, "r");
    if (fp == nullptr) {
        if (LogClassBits[0] & LC_EXEC)
            qz_logMsg(LOG_DEBUG, "%s: %s(%s) failed.", fn, "fopen", path);
        freeInfoCopy(copy);
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    int lineNo = 0;
    ReadState st;
    // Reading sections builds std::string and vector objects. Catching here keeps bad_alloc from
    // leaving through the extern "C" entry points and lets the file and the copy be released
    // below.
    try {
        readSections(fp, path, &lineNo, copy, expandGroups, &st);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        qzerrno = QZE_NO_MEM;
        st.failed = true;
    }
    fclose(fp);
    freeInfoCopy(copy);

    // Tested before failed: a file without hosts gives back the record, with the warning set, even
    // when a section went wrong.
    if (conf->hostCount == 0) {
        confFault(LOG_ERR, "%s: %s(%d): No hosts configured.", fn, path, lineNo);
        return conf;
    }
    if (st.failed)
        return nullptr;
    qz_addBuiltInExtResourceMap();
    return conf;
}

} // namespace

extern "C" {

ClusterConf *qz_readcluster(const char *path, const qzInfo *info)
{
    return qz_readcluster_ex(path, info, 1);
}

ClusterConf *qz_readcluster_ex(const char *path, const qzInfo *info, int expandGroups)
{
    qzerrno = QZE_NO_ERR;
    if (path == nullptr) {
        qz_logMsg(LOG_ERR, "%s: filename is NULL", "qz_readcluster");
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    if (info == nullptr) {
        qz_logMsg(LOG_ERR, "%s: QZM information is NULL", "qz_readcluster");
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    return readCluster(path, info, expandGroups);
}

int do_Manager(FILE *fp, const char *fileName, int *lineNo, const char *sectionName,
               int expandGroups)
{
    if (fp == nullptr || lineNo == nullptr || sectionName == nullptr)
        return 0;
    const char *fn = "do_Manager";
    const char *file = orEmpty(fileName);
    ConfKeyRow keys[] = {
        {strcmp(sectionName, kManager) == 0 ? "MANAGER" : "ADMINISTRATORS", nullptr, -1},
        {nullptr, nullptr, -1}};
    char *line;
    switch (firstLine(fp, lineNo, fileName, sectionName, &line)) {
    case First::Eof:
        prematureEof(fn, fileName, lineNo, sectionName);
        return 0;
    case First::End:
        return 0;
    case First::Line:
        break;
    }
    // A "=" in the first line selects the KEY = VALUE form; otherwise that line names the column
    // and the next one holds the values.
    if (isHorizontal(line)) {
        if (readHvalues(keys, line, fp, fileName, lineNo, 1, sectionName) != 0) {
            keyTableFreeValues_(keys);
            return 0;
        }
    } else {
        if (!matchKeyColumns_(keys, line, 1)) {
            confFault(LOG_ERR,
                      "%s: %s(%d): keyword line format error for section %s, ignoring section", fn,
                      file, *lineNo, sectionName);
            doSkipSection(fp, lineNo, fileName, sectionName);
            return 0;
        }
        line = getNextLineNumbered_(fp, lineNo, 1);
        if (line == nullptr)
            return 1;
        if (checkSectionEnd_(line, fileName, lineNo, sectionName))
            return 0;
        // One value line is read. Lines after it are left to readSections, whose search for the
        // next Begin passes over them.
        if (keyTableReadValues_(keys, line) != 0) {
            confFault(LOG_ERR,
                      "%s: %s(%d): values do not match keys for section %s, ignoring section", fn,
                      file, *lineNo, sectionName);
            doSkipSection(fp, lineNo, fileName, sectionName);
            return 0;
        }
    }
    const int ok =
        getClusAdmUsers_(keys[0].value, fileName, lineNo, sectionName, expandGroups) == 0;
    keyTableFreeValues_(keys);
    return ok;
}

int getClusAdmUsers_(const char *text, const char *fileName, int *lineNo, const char *sectionName,
                     int expandGroups)
{
    const char *section = orEmpty(sectionName);
    const UserList *list = getAdmUsers_(orEmpty(text), expandGroups);
    if (list->count == 0) {
        confFault(LOG_ERR, "%s: %s(%d): No valid user for section %s: %s", "getClusAdmUsers_",
                  orEmpty(fileName), lineOf(lineNo), section, orEmpty(text));
        return -1;
    }
    // The manager goes ahead of the administrators whichever section comes first. For
    // clusteradmins "bob alice" and then clustermanager "alice", mode 2 gives alice, bob; for the
    // reverse order mode 1 gives alice, bob too. Without a preceding section of the other kind,
    // mode 3 replaces the list.
    int mode = 3;
    // lastAdmSection survives from one read to the next. A pairing with a section of the earlier
    // read meets the emptied list, where mode 2 gives the same names as mode 3.
    if (strcmp(section, kManager) == 0 && strcmp(lastAdmSection, kAdmins) == 0) {
        mode = 2;
        lastAdmSection[0] = '\0';
    } else if (strcmp(section, kAdmins) == 0 && strcmp(lastAdmSection, kManager) == 0) {
        mode = 1;
        lastAdmSection[0] = '\0';
    }
    if (setAdmUsers_(list, mode) != 0)
        return -1;
    setLastAdmSection(section);
    return 0;
}

// Works in two passes: the first counts the words to size the arrays, the second fills them. The
// previous list is freed on entry, so text must not point into it.
UserList *getAdmUsers_(const char *text, int expandGroups)
{
    emptyUsers();
    int n = 0;
    cw::Word w;
    for (const char *cursor = orEmpty(text); cw::next(&cursor, &w);)
        n++;
    if (n == 0)
        return &users;
    users.uids = static_cast<int *>(malloc(sizeof(int) * n));
    users.gids = static_cast<int *>(malloc(sizeof(int) * n));
    users.names = static_cast<char **>(malloc(sizeof(char *) * n));
    if (users.uids == nullptr || users.gids == nullptr || users.names == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getAdmUsers_", "malloc");
        emptyUsers();
        qzerrno = QZE_NO_MEM;
        return &users;
    }
    usersCapacity = n;
    // Running out of memory here keeps the users stored so far and reports through qzerrno.
    try {
        fillUsers(text, expandGroups);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getAdmUsers_", "malloc");
        qzerrno = QZE_NO_MEM;
    }
    return &users;
}

// Builds the merged list in new arrays and swaps it in at the end, so a failure leaves the current
// administrators untouched.
int setAdmUsers_(const UserList *list, int mode)
{
    if (list == nullptr || list->count < 0)
        return -1;
    // Enough for a merge without duplicates; the extra one keeps the size above zero. Two current
    // names and three new ones give 6.
    const size_t room = static_cast<size_t>(clusterInfo.adminCount) + list->count + 1;
    auto *ids = static_cast<int *>(malloc(sizeof(int) * room));
    auto **names = static_cast<char **>(malloc(sizeof(char *) * room));
    int n = 0;
    if (ids == nullptr || names == nullptr || !mergeAdmins(list, mode, ids, names, &n)) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "setAdmUsers_", "malloc");
        for (int i = 0; names != nullptr && i < n; i++)
            free(names[i]);
        free(ids);
        free(names);
        return -1;
    }
    // The merged list holds its own copies of the names, so the old ones can go even where they
    // were carried over.
    for (int i = 0; i < clusterInfo.adminCount; i++)
        free(clusterInfo.adminNames[i]);
    free(clusterInfo.adminNames);
    free(clusterInfo.adminIds);
    clusterInfo.adminIds = ids;
    clusterInfo.adminNames = names;
    clusterInfo.adminCount = n;
    return 0;
}

int do_Clparams(FILE *fp, const char *fileName, int *lineNo)
{
    if (fp == nullptr || lineNo == nullptr)
        return 0;
    const char *fn = "do_Clparams";
    ConfKeyRow keys[] = {{"EXINTERVAL", nullptr, -1},
                         {"ELIMARGS", nullptr, -1},
                         {"PROBE_TIMEOUT", nullptr, -1},
                         {"ELIM_POLL_INTERVAL", nullptr, -1},
                         {"HOST_INACTIVITY_LIMIT", nullptr, -1},
                         {"MASTER_INACTIVITY_LIMIT", nullptr, -1},
                         {"RETRY_LIMIT", nullptr, -1},
                         {"ADJUST_DURATION", nullptr, -1},
                         {"CLUSTER_CACHE_INTERVAL", nullptr, -1},
                         {"QZM_ELIM_DEBUG", nullptr, -1},
                         {"QZM_ELIM_BLOCKTIME", nullptr, -1},
                         {"QZM_ELIM_RESTARTS", nullptr, -1},
                         {"QZM_HOST_ADDR_RANGE", nullptr, -1},
                         {"ELIM_REPEAT_INTERVAL", nullptr, -1},
                         {"AVU_ELIM_DEBUG", nullptr, -1},
                         {"AVU_ELIM_BLOCKTIME", nullptr, -1},
                         {"AVU_ELIM_RESTARTS", nullptr, -1},
                         {"AVU_HOST_ADDR_RANGE", nullptr, -1},
                         {nullptr, nullptr, -1}};
    char *line;
    switch (firstLine(fp, lineNo, fileName, "parameters", &line)) {
    case First::Eof:
        prematureEof(fn, fileName, lineNo, "parameters");
        return 0;
    case First::End:
        return 1;
    case First::Line:
        break;
    }
    if (!isHorizontal(line)) {
        confFault(LOG_ERR, "%s: %s(%d): vertical section not supported, ignoring section", fn,
                  orEmpty(fileName), *lineNo);
        doSkipSection(fp, lineNo, fileName, "parameters");
        return 0;
    }
    // The values are freed right after reading and stored nowhere here; the caller learns just
    // whether the section could be read.
    const int ok = readHvalues(keys, line, fp, fileName, lineNo, 0, "parameters") == 0;
    keyTableFreeValues_(keys);
    return ok;
}

// Overwrites the pointers without freeing them, so it suits a new record or, as in
// freeClusterInfo_, one whose contents were just freed.
void initClusterInfo_(ClusterInfo *info)
{
    if (info != nullptr)
        memset(info, 0, sizeof(ClusterInfo));
}

// Frees what the record holds, not the record itself, which may be static as clusterInfo is. The
// final clearing allows the function to be called again on the same record.
void freeClusterInfo_(ClusterInfo *info)
{
    if (info == nullptr)
        return;
    freeStrList(&info->resCount, &info->resources);
    freeStrList(&info->typeCount, &info->hostTypes);
    freeStrList(&info->modelCount, &info->hostModels);
    freeStrList(&info->adminCount, &info->adminNames);
    free(info->adminIds);
    initClusterInfo_(info);
}

// Creates a zeroed record when none exists yet, so section readers can store into it without a
// prior read; info stays NULL in that case. NULL is returned when calloc fails.
ClusterConf *clusterConf_(void)
{
    if (conf == nullptr)
        conf = static_cast<ClusterConf *>(calloc(1, sizeof(ClusterConf)));
    return conf;
}

void clusterFileResetForTests_(void)
{
    lastAdmSection[0] = '\0';
}

} // extern "C"
