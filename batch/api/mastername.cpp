// The master batch host: the cached name, the site's master-name plug-in, else the LIM, asked
// again while it does not answer; and the CPU-factor questions that wait the same way.
#include "batch/api/mastername.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/lim/limquery.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/road_internal.h"

namespace
{

constexpr const char *kPluginEntry = "qzb_get_master_name";
constexpr const char *kLimWaitMsg = "QZM daemon (LIM) not responding ... still trying\n";
constexpr int kPluginPathMax = 4096;

const roadLimFns kBaseLim = {qz_getmastername, qz_getclustername, qz_clusterinfo, qz_hostcpufactor,
                             qz_modelcpufactor};
// Both wait loops call the LIM through this table, so one setRoadLimFns_ call redirects the
// master-name and the CPU-factor questions together.
roadLimFns lim = kBaseLim;

// A heap copy owned here. While it is set, getMasterName returns it without asking the plug-in or
// the LIM; freeing it ends the life of pointers handed out earlier.
char *cachedName = nullptr;
int cachingOn = 0;

// The plug-in goes from enabled to loaded or to disabled, for the rest of the process.
struct MasterNamePlugin {
    int enabled = 1;
    int loaded = 0;
    void *handle = nullptr;
    char *(*entry)(void) = nullptr;
};
MasterNamePlugin plugin;

// These three errors count as passing conditions worth another try; any other qzerrno ends a wait
// loop at once.
bool limNotAnswering(int err)
{
    return err == QZE_TIME_OUT || err == QZE_LIM_DOWN || err == QZE_MASTR_UNKNW;
}

// With caching off the source's own pointer goes back unchanged. With caching on the copy is made
// before the old one is freed, and if the copy fails the name found is still returned, just not
// cached.
char *found(char *name)
{
    if (!cachingOn)
        return name;
    char *copy = putstr_(name);
    if (copy == nullptr)
        return name;
    free(cachedName);
    cachedName = copy;
    return cachedName;
}

// Loads the plug-in on first use; the entry point, or NULL when there is none to call.
char *(*pluginEntry())(void)
{
    static const char *const fn = "getMasterName";
    if (!plugin.enabled)
        return nullptr;
    if (plugin.loaded)
        return plugin.entry;
    // A missing directory parameter settles nothing: enabled stays 1, so a later call can still
    // load the plug-in once the parameter is there. A failed open below, by contrast, disables it.
    if (batchConfParams[BP_QZM_LIBDIR].value == nullptr)
        return nullptr;
    char path[kPluginPathMax + 1] = "";
    void *handle = openMasterNamePlugin_(path, sizeof path);
    if (handle == nullptr) {
        plugin.enabled = 0;
        if (LogClassBits[0] & LC_COMM)
            qz_logMsg(LOG_DEBUG1, "%s: No %s found, default to master lim host.", fn, path);
        return nullptr;
    }
    plugin.handle = handle;
    plugin.entry = reinterpret_cast<char *(*)(void)>(libSym_(handle, kPluginEntry));
    // Set even when the symbol lookup gave NULL, so later calls return that NULL without opening
    // the library again and getMasterName goes on to the LIM.
    plugin.loaded = 1;
    if (LogClassBits[0] & LC_COMM)
        qz_logMsg(LOG_DEBUG1, "%s: Lib %s found", fn, path);
    return plugin.entry;
}

} // namespace

extern "C" {

char *getMasterName(void)
{
    if (cachedName != nullptr)
        return cachedName;
    if (char *(*entry)(void) = pluginEntry()) {
        char *name = entry();
        if (name != nullptr)
            return found(name);
    }
    for (int attempt = 1;; attempt++) {
        char *name = lim.getmastername();
        if (name != nullptr)
            return found(name);
        // The limit is tested after the question, so the LIM is asked at least once; with a limit
        // of 3 there are three questions and two sleeps between them.
        if (attempt >= getQzbNtries_() || !limNotAnswering(qzerrno)) {
            qzberrno = QZBE_QZMLIB;
            return nullptr;
        }
        if (qzbApiVerbose_() == 1)
            fputs(kLimWaitMsg, stderr);
        roadSleepSeconds_(qzbConnTimeout);
    }
}

char *cacheMasterName(void)
{
    cachingOn = 1;
    return getMasterName();
}

void uncacheMasterName(void)
{
    free(cachedName);
    cachedName = nullptr;
}

float *getCpuFactorWait_(const char *name, int kind)
{
    for (int attempt = 1;; attempt++) {
        float *factor = kind == 1 ? lim.hostcpufactor(name) : lim.modelcpufactor(name);
        if (factor != nullptr)
            return factor;
        if (attempt >= roadLimWaitTries_() || !limNotAnswering(qzerrno)) {
            qzberrno = QZBE_QZMLIB;
            return nullptr;
        }
        // Unlike getMasterName, this loop prints the waiting message before each new try whatever
        // the verbosity setting is.
        fputs(kLimWaitMsg, stderr);
        roadSleepSeconds_(qzbConnTimeout);
    }
}

void setRoadLimFns_(const roadLimFns *fns)
{
    lim = fns != nullptr ? *fns : kBaseLim;
}

const roadLimFns *roadLimFns_(void)
{
    return &lim;
}

void masterNameReset_(void)
{
    uncacheMasterName();
    cachingOn = 0;
    // The library must be closed before the record is reset, because the reset discards the only
    // handle to it. The LIM table is left as it was.
    if (plugin.handle != nullptr)
        libClose_(plugin.handle);
    plugin = MasterNamePlugin{};
}
}
