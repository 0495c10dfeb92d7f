// The reader of qzm.shared: the file loop over its sections, the Cluster, HostType and
// HostModel sections, and the static result it hands out.
#include "base/conf/sharedfile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confwords.h"
#include "base/conf/sections.h"
#include "base/conf/sharedres.h"
#include "base/conf/sharedsect.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"

// Turns one configuration file into a process-wide record and a static list of clusters.
// qz_readshared empties both, then loops over "Begin" lines; readSection hands the stream to the
// reader of the named section, and the cluster, host type and host model readers pass
// sharedsect::readVertical a key table and a callback for its rows. The callbacks check values and
// append through addCluster, addHostType and addHostModel, where the counts in the record bound
// the filled part of each array. A section reader's result becomes a bit in a mask, from which the
// missing sections are reported at the end. Because the storage is shared and rebuilt in place, a
// new read invalidates the texts and the table of the previous one.
qzInfo sharedQzInfo;

namespace
{

namespace cw = confwords;
using sharedsect::confFault;
using sharedsect::Spec;

// The result record: allocated on the first read and reused.
SharedConf *sharedConf = nullptr;

// Leaves the record as calloc first made it, with null arrays and a zero count, so addCluster can
// grow it again from nothing. The record itself stays allocated, and a pointer returned earlier
// still points to it.
void freeClusters(SharedConf *conf)
{
    for (int i = 0; i < conf->clusterCount; i++) {
        free(conf->clusterNames[i]);
        free(conf->servers[i]);
    }
    free(conf->clusterNames);
    free(conf->servers);
    conf->clusterNames = nullptr;
    conf->servers = nullptr;
    conf->clusterCount = 0;
}

// Only the resource table is heap memory here. The host type and model arrays keep their old
// bytes, so the counts alone decide which rows are valid; code that reads them must stop at nTypes
// or nModels.
void resetInfo(qzInfo *info)
{
    free(info->resTable);
    info->resTable = nullptr;
    info->nRes = 0;
    info->nTypes = 0;
    info->nModels = 0;
    info->numIndices = 0;
    info->numUserIndices = 0;
}

// ---- Cluster section ----

const Spec kClusterSpec = {
    "do_Clusters",
    "cluster",
    "cluster",
    "cluster",
    "%s: %s(%d): keyword line format error for section cluster; ignoring section",
    "%s: %s(%d): values do not match keys for section cluster, ignoring line",
    nullptr,
    false,
    false,
};

// The comparison is case-sensitive, so "east" and "East" are two clusters, although section names
// are matched in any case.
bool clusterKnown(const SharedConf *conf, const char *name)
{
    for (int i = 0; i < conf->clusterCount; i++)
        if (strcmp(conf->clusterNames[i], name) == 0)
            return true;
    return false;
}

// Returns false so that addCluster can log and fail in one statement. "%m" prints the current
// errno, so nothing that may change errno should come between the failed call and this one.
bool clusterNoMemory(const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "do_Clusters", call);
    return false;
}

// Appends one cluster; false when memory runs out (what was stored stays).
bool addCluster(SharedConf *conf, const char *name, const char *servers)
{
    // Both arrays grow by one slot per cluster: with two stored, n is 3 and the new entry goes to
    // index 2.
    const size_t n = static_cast<size_t>(conf->clusterCount) + 1;
    auto *names = static_cast<char **>(myrealloc(conf->clusterNames, n * sizeof(char *)));
    if (names == nullptr)
        return clusterNoMemory("myrealloc");
    // Stored at once, before the second array is grown, because the old block may have moved. If
    // growing servers then fails, clusterNames merely has an unused slot, and clusterCount still
    // describes both arrays correctly.
    conf->clusterNames = names;
    auto *servs = static_cast<char **>(myrealloc(conf->servers, n * sizeof(char *)));
    if (servs == nullptr)
        return clusterNoMemory("myrealloc");
    conf->servers = servs;
    char *nameCopy = putstr_(name);
    char *serversCopy = putstr_(servers);
    // Either copy may have failed alone; free accepts null, so both are released without asking
    // which one it was.
    if (nameCopy == nullptr || serversCopy == nullptr) {
        free(nameCopy);
        free(serversCopy);
        return clusterNoMemory("malloc");
    }
    conf->clusterNames[conf->clusterCount] = nameCopy;
    conf->servers[conf->clusterCount] = serversCopy;
    // Raised only when both slots are filled, so freeClusters and clusterKnown never meet a
    // half-stored cluster.
    conf->clusterCount++;
    return true;
}

// ---- HostType section ----

const Spec kHostTypeSpec = {
    "do_HostTypes",
    "hostType",
    "hostType",
    "HostType",
    "%s: %s(%d): keyword line format error for section HostType, ignoring section",
    "%s: %s(%d): values do not match keys for section HostType, ignoring line",
    nullptr,
    true,
    true,
};

bool typeStored(const qzInfo *info, const char *name)
{
    for (int i = 0; i < info->nTypes; i++)
        if (strcmp(info->hostTypes[i], name) == 0)
            return true;
    return false;
}

// ---- HostModel section ----

const Spec kHostModelSpec = {
    "do_HostModels",
    "hostModel",
    "HostModel",
    "HostModel",
    "%s: %s(%d): keyword line format error for section hostmodel, ignoring section",
    "%s: %s(%d): values do not match keys for section hostmodel, ignoring line",
    nullptr,
    false,
    true,
};

bool archStored(const qzInfo *info, const char *arch)
{
    for (int i = 0; i < info->nModels; i++)
        if (strcmp(info->hostArchs[i], arch) == 0)
            return true;
    return false;
}

bool cpuFactorOk(const char *text)
{
    // strtod alone would take the leading number of a text such as "2.5x", so isFloatString_
    // judges the text first. Zero and negative factors are refused too: "0" and "-1" both fail the
    // last test.
    return text != nullptr && isFloatString_(text) && strtod(text, nullptr) > 0.0;
}

// One data line of the HostModel section.
void hostModelRow(const ConfKeyRow *table, const char *fileName, int lineNo)
{
    const char *func = kHostModelSpec.func;
    const char *name = sharedsect::valueOf(table, "MODELNAME");
    // Tested before the other columns because every later message prints the name.
    if (name == nullptr) {
        confFault(LOG_ERR, "%s: %s(%d): No MODELNAME specified in section hostmodel, ignoring line",
                  func, fileName, lineNo);
        return;
    }
    const char *factorText = sharedsect::valueOf(table, "CPUFACTOR");
    if (!cpuFactorOk(factorText)) {
        confFault(LOG_ERR, "%s: %s(%d): Bad cpuFactor for host model %s, ignoring line", func,
                  fileName, lineNo, name);
        return;
    }
    if (sharedsect::hasForbiddenChar(name)) {
        confFault(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring model %s", func,
                  fileName, lineNo, sharedsect::kForbiddenChars, name);
        return;
    }
    if (strlen(name) > QZ_SHARED_NAME_MAX) {
        confFault(LOG_ERR, "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring model",
                  func, fileName, lineNo, name, QZ_SHARED_NAME_MAX);
        return;
    }
    const auto factor = static_cast<float>(strtod(factorText, nullptr));
    const char *archs = sharedsect::valueOf(table, "ARCHITECTURE");
    // Without an architecture the model still takes one row, whose architecture is stored as the
    // empty text.
    if (!sharedsect::hasValue(archs)) {
        if (!addHostModel(name, nullptr, factor))
            sharedsect::markConfWarning();
        return;
    }
    cw::Word w;
    // Each architecture word becomes a row of its own with the same name and factor. With nModels
    // at 4 and the words "a b", rows 4 and 5 are filled; if "a" is already stored, only "b" is
    // added, in row 4.
    for (const char *cursor = archs; cw::next(&cursor, &w);) {
        if (w.n > QZ_SHARED_ARCH_MAX) {
            confFault(LOG_ERR,
                      "%s: %s(%d): Architecture of host model %s is too long (maximum is %d "
                      "chars); ignoring it",
                      func, fileName, lineNo, name, QZ_SHARED_ARCH_MAX);
            // Drops this word only; the remaining architectures of the line are still tried.
            continue;
        }
        // The word is a pointer and a length within the longer value, so it is copied to get the
        // terminated text addHostModel needs.
        const std::string arch(w.p, w.n);
        if (!addHostModel(name, arch.c_str(), factor))
            sharedsect::markConfWarning();
    }
}

// ---- The file loop ----

enum SectionSeen { kSeenHostType = 1, kSeenHostModel = 2, kSeenResource = 4, kSeenCluster = 8 };

// Reads the section named by the text after "Begin"; the bit it marks as seen.
int readSection(FILE *fp, int *lineNo, const char *fileName, const char *afterBegin)
{
    const char *func = "qz_readshared";
    cw::Word w;
    // With no name to compare, the section is skipped under the name "unknown", which keeps its
    // lines from being searched for the next "Begin".
    if (!cw::next(&afterBegin, &w)) {
        confFault(LOG_ERR, "%s: %s(%d): Section name expected after Begin; ignoring section", func,
                  fileName, *lineNo);
        doSkipSection(fp, lineNo, fileName, "unknown");
        return 0;
    }
    const std::string name(w.p, w.n);
    const char *s = name.c_str();
    // The body is not skipped here: the stream stays just after the "Begin" line, and the
    // fileGetBeginLine_ call in the main loop passes over the lines up to the next "Begin".
    if (cw::equalsNoCase(s, "host")) {
        qz_logMsg(LOG_INFO, "%s: %s(%d): section %s no longer needed in this version, ignored",
                  func, fileName, *lineNo, s);
        return 0;
    }
    if (cw::equalsNoCase(s, "hosttype"))
        return do_HostTypes(fp, lineNo, fileName) ? kSeenHostType : 0;
    if (cw::equalsNoCase(s, "hostmodel"))
        return do_HostModels(fp, lineNo, fileName) ? kSeenHostModel : 0;
    if (cw::equalsNoCase(s, "resource"))
        return do_Resources(fp, lineNo, fileName) ? kSeenResource : 0;
    if (cw::equalsNoCase(s, "cluster"))
        return do_Clusters(fp, lineNo, fileName) ? kSeenCluster : 0;
    // Sets no bit, as reportMissing does not ask for this section.
    if (cw::equalsNoCase(s, "newindex")) {
        do_Index(fp, lineNo, fileName);
        return 0;
    }
    confFault(LOG_ERR, "%s: %s(%d): Invalid section name %s; ignoring section", func, fileName,
              *lineNo, s);
    doSkipSection(fp, lineNo, fileName, s);
    return 0;
}

void reportMissing(int seen, const char *path)
{
    if (!(seen & kSeenHostModel))
        confFault(LOG_ERR, "%s: HostModel section missing or invalid", path);
    if (!(seen & kSeenResource))
        confFault(LOG_ERR, "%s: Resource section missing or invalid", path);
    if (!(seen & kSeenHostType))
        confFault(LOG_ERR, "%s: HostType section missing or invalid", path);
    if (!(seen & kSeenCluster))
        confFault(LOG_ERR, "%s: Cluster section missing or invalid", path);
}

} // namespace

extern "C" {

SharedConf *qz_readshared(const char *path)
{
    const char *func = "qz_readshared";
    // Cleared first, so that a value left by an earlier call is not taken for a failure of this
    // one.
    qzerrno = QZE_NO_ERR;
    if (path == nullptr) {
        qz_logMsg(LOG_ERR, "%s: filename is NULL", func);
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    // From here on the previous result is gone, even when the file then cannot be opened. A null
    // path returns earlier and leaves that result as it was.
    resetInfo(&sharedQzInfo);
    if (sharedConf != nullptr) {
        freeClusters(sharedConf);
    } else {
        sharedConf = static_cast<SharedConf *>(calloc(1, sizeof *sharedConf));
        if (sharedConf == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", func, "malloc");
            qzerrno = QZE_NO_MEM;
            return nullptr;
        }
    }
    sharedConf->info = &sharedQzInfo;
    // Must follow resetInfo, which frees the old table, and come before the sections are read.
    if (initResTable() < 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", func, "malloc");
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    FILE *fp = portFopen_(path, "r");
    if (fp == nullptr) {
        qz_logMsg(LOG_ERR, "%s: Can't open configuration file <%s>.", func, path);
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    int lineNo = 0;
    int seen = 0;
    for (char *rest; (rest = fileGetBeginLine_(fp, &lineNo)) != nullptr;)
        seen |= readSection(fp, &lineNo, path, rest);
    fclose(fp);
    reportMissing(seen, path);
    qz_addBuiltInExtRes();
    return sharedConf;
}

// Only logs its refusals and does not mark the configuration warning, so do_HostTypes does that
// when it gets 0. The length and table checks come before the copy, which writes at index nTypes.
int addHostType(const char *name)
{
    const char *func = "addHostType";
    if (name == nullptr)
        return 0;
    qzInfo *info = &sharedQzInfo;
    if (strlen(name) > QZ_SHARED_NAME_MAX) {
        qz_logMsg(LOG_ERR, "%s: Name %s is too long (maximum is %d chars); ignoring type", func,
                  name, QZ_SHARED_NAME_MAX);
        return 0;
    }
    if (info->nTypes >= QZ_MAXTYPES) {
        qz_logMsg(LOG_ERR,
                  "%s: Too many host types defined in section HostType. You can only define up "
                  "to %d host types; host type %s ignored",
                  func, QZ_MAXTYPES, name);
        return 0;
    }
    if (typeStored(info, name)) {
        qz_logMsg(LOG_ERR, "%s: host type %s multiply defined", func, name);
        return 0;
    }
    strncpyTerminated_(info->hostTypes[info->nTypes], name, sizeof info->hostTypes[0]);
    info->nTypes++;
    return 1;
}

// A model is refused for a repeated architecture, not for a repeated name, which is what lets
// hostModelRow store one model several times. A null arch skips the duplicate test, so any number
// of models without one can be stored while there is room.
int addHostModel(const char *name, const char *arch, float cpuFactor)
{
    const char *func = "addHostModel";
    if (name == nullptr)
        return 0;
    qzInfo *info = &sharedQzInfo;
    if (strlen(name) > QZ_SHARED_NAME_MAX ||
        (arch != nullptr && strlen(arch) > QZ_SHARED_ARCH_MAX)) {
        qz_logMsg(LOG_ERR, "%s: Name %s or its architecture is too long; ignoring model", func,
                  name);
        return 0;
    }
    if (info->nModels >= QZ_MAXMODELS) {
        qz_logMsg(LOG_ERR,
                  "%s: Too many host models defined in section HostModel. You can only define "
                  "up to %d host models; host model %s ignored",
                  func, QZ_MAXMODELS - 2, name);
        return 0;
    }
    if (arch != nullptr && archStored(info, arch)) {
        qz_logMsg(LOG_ERR,
                  "%s: Duplicate host architecture type found in section HostModel. "
                  "Architecture type must be unique; host model %s ignored",
                  func, name);
        return 0;
    }
    const int i = info->nModels;
    strncpyTerminated_(info->hostModels[i], name, sizeof info->hostModels[0]);
    // A null arch becomes the empty text, so archStored can pass every stored row to strcmp.
    strncpyTerminated_(info->hostArchs[i], arch != nullptr ? arch : "", sizeof info->hostArchs[0]);
    info->cpuFactors[i] = cpuFactor;
    info->nModels++;
    return 1;
}

char *confGetNextLineUncounted_(ConfHandle *handle, int confFormat)
{
    // Starts at 0 on every call and is dropped afterwards, so this suits callers that report no
    // line numbers.
    int lineNo = 0;
    return confGetNextLine_(handle, &lineNo, confFormat);
}

int do_Clusters(FILE *fp, int *lineNo, const char *fileName)
{
    const Spec &spec = kClusterSpec;
    // Unlike the host type and model readers, this one needs the record that qz_readshared
    // allocates, and returns 0 before that exists.
    if (fp == nullptr || lineNo == nullptr || sharedConf == nullptr)
        return 0;
    ConfKeyRow keys[] = {{"CLUSTERNAME", nullptr, -1}, {"SERVERS", nullptr, -1}, {}};
    // CLUSTERNAME is required while SERVERS may be left out. A position still at -1 means the
    // header line did not name the key; the section is then skipped here, before false is
    // returned.
    const auto hasName = [&] {
        if (keys[0].position >= 0)
            return true;
        confFault(LOG_ERR,
                  "%s: %s(%d): keyword line: key %s is missing in section cluster; ignoring "
                  "section",
                  spec.func, fileName, *lineNo, keys[0].key);
        doSkipSection(fp, lineNo, fileName, spec.name);
        return false;
    };
    // A duplicate is logged but returns true, as it spoils only its own line and the first
    // definition stays. False comes only from addCluster, when memory runs out.
    const auto onRow = [&](ConfKeyRow *t, int) {
        const char *name = t[0].value;
        if (clusterKnown(sharedConf, name)) {
            confFault(LOG_ERR, "%s: Ignoring duplicate cluster %s", spec.func, name);
            return true;
        }
        return addCluster(sharedConf, name, t[1].value);
    };
    return sharedsect::readVertical(keys, fp, lineNo, fileName, spec, onRow, hasName);
}

int do_HostTypes(FILE *fp, int *lineNo, const char *fileName)
{
    const Spec &spec = kHostTypeSpec;
    if (fp == nullptr || lineNo == nullptr)
        return 0;
    ConfKeyRow keys[] = {{"TYPENAME", nullptr, -1}, {}};
    // The name is checked here, although addHostType tests the length again, because only this
    // place knows the file and row for the message. A refused type returns true like a stored one,
    // so a bad name costs only its own row.
    return sharedsect::readVertical(keys, fp, lineNo, fileName, spec, [&](ConfKeyRow *t, int row) {
        const char *name = t[0].value;
        if (sharedsect::hasForbiddenChar(name))
            confFault(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring type %s",
                      spec.func, fileName, row, sharedsect::kForbiddenChars, name);
        else if (strlen(name) > QZ_SHARED_NAME_MAX)
            confFault(LOG_ERR,
                      "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring type",
                      spec.func, fileName, row, name, QZ_SHARED_NAME_MAX);
        else if (!addHostType(name))
            sharedsect::markConfWarning();
        return true;
    });
}

int do_HostModels(FILE *fp, int *lineNo, const char *fileName)
{
    if (fp == nullptr || lineNo == nullptr)
        return 0;
    ConfKeyRow keys[] = {
        {"MODELNAME", nullptr, -1}, {"CPUFACTOR", nullptr, -1}, {"ARCHITECTURE", nullptr, -1}, {}};
    return sharedsect::readVertical(keys, fp, lineNo, fileName, kHostModelSpec,
                                    [&](ConfKeyRow *t, int row) {
                                        hostModelRow(t, fileName, row);
                                        return true;
                                    });
}

} // extern "C"
