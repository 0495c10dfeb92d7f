// Virtual cluster: further instances of a daemon on one host, as the host map of the
// configuration directory asks, each on its own LIM port.
#include "base/conf/startup.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/net/hostrev.h"
#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/conf/startup_plat.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/words.h"
#include "base/port/port.h"
#include "base/runtime/pathjoin.h"

extern "C" {
}

namespace
{

constexpr const char *kFn = "startVirtualClusterDaemons()";
constexpr size_t kMapPathMax = 1023;
constexpr int kPortStep = 10;
constexpr int kStartPauseMs = 1000;

const char *param(int pos)
{
    return baseConfParams[pos].value;
}

// The log of an instance: the orchestrator daemon's directory and mask or the workload
// manager's; debug level 2 or more logs everything, to the standard error stream if allowed.
void openInstanceLog(const char *daemonName, int debugLevel, bool stderrAllowed)
{
    const bool avu = isAVUDaemonMode_() != 0;
    const char *dir = param(avu ? AVU_LOGDIR : QZM_LOGDIR);
    if (debugLevel >= 2)
        qz_logOpenVersioned(daemonName, dir, stderrAllowed ? 1 : 0, "LOG_DEBUG");
    else
        qz_logOpenVersioned(daemonName, dir, 0, param(avu ? AVU_LOG_MASK : QZM_LOG_MASK));
    qz_logMsg(LOG_DEBUG, "%s: VIRTUAL <%s> on virtualHost=<%s> running in virtualCluster", kFn,
              daemonName, virtualHostName);
}

// "hostmap" of the configuration directory; NULL with errno when it cannot be opened.
FILE *openHostMap()
{
    const char *dir = param(avuEnabled ? AVU_CONFDIR : QZM_CONFDIR);
    if (dir == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    char path[kMapPathMax + 1];
    if (qzJoinPath_(path, sizeof path, dir, "hostmap") != 0)
        return nullptr;
    return portFopen_(path, "r");
}

// The base port of the instances: the orchestrator's LIM port, once the pair agrees (the
// LIM port look-up reconciles it, the orchestrator's value winning while it is enabled).
int instanceBasePort()
{
    getLimPortNetOrder_();
    const char *port = param(AVU_LIM_PORT);
    return port != nullptr ? atoi(port) : 0;
}

// Reads up to the host map line whose first word is this host's name; *rest points at the
// words after it until the next read. False at the end of the file.
bool findOwnLine(FILE *map, const char *myName, char **rest)
{
    if (myName == nullptr)
        return false;
    char *line;
    while ((line = getNextLine_(map, 1)) != nullptr) {
        char word[VIRTUAL_HOST_NAME_SIZE];
        char *cursor = line;
        if (nextWordInto_(&cursor, word, sizeof word) != nullptr && strcmp(word, myName) == 0) {
            *rest = cursor;
            return true;
        }
    }
    return false;
}

// Starts one instance: program with the caller's arguments after the first, "-m" and its
// address; pauses a second either way so that instances come up one after the other.
void startInstance(const std::string &program, char **argv, int argc, const char *address)
{
    const int slots = (argc > 1 ? argc : 1) + 3;
    const size_t size = static_cast<size_t>(slots) * sizeof(char *);
    auto **args = static_cast<char **>(malloc(size));
    char *addressCopy = args != nullptr ? strdup(address) : nullptr;
    if (addressCopy == nullptr) {
        qz_logMsg(LOG_ERR, "%s: VIRTUAL malloc failed for <%d> bytes", kFn, static_cast<int>(size));
        free(args);
        return;
    }
    // The system's process start takes the program as the first argument.
    int n = 0;
    args[n++] = const_cast<char *>(program.c_str());
    for (int i = 1; i < argc; i++)
        args[n++] = argv[i];
    args[n++] = const_cast<char *>("-m");
    args[n++] = addressCopy;
    args[n] = nullptr;
    procInfo info;
    if (procStart_(args, nullptr, PROC_UNMANAGED, nullptr, &info) != 0)
        qz_logMsg(LOG_DEBUG, "%s: Failed to exec child, %m", kFn);
    else
        releaseStartedChild_(&info);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPauseMs));
    free(addressCopy);
    free(args);
}

void startFromMap(FILE *map, const char *daemonName, char **argv, int argc, int debugLevel)
{
    const int basePort = instanceBasePort();
    const char *serverDir = param(isAVUDaemonMode_() ? AVU_SERVERDIR : QZM_SERVERDIR);
    std::string program;
    if (!qzJoinPath_(serverDir != nullptr ? serverDir : "", daemonName, &program))
        return; // a server folder that is no text names no program

    // The name is copied: the host map's reads may not disturb it, nor it them.
    const char *found = qz_getmyhostname2();
    const std::string myName = found != nullptr ? found : "";
    char *rest = nullptr;
    if (!findOwnLine(map, found != nullptr ? myName.c_str() : nullptr, &rest))
        return;
    char count[32];
    if (nextWordInto_(&rest, count, sizeof count) == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: VIRTUAL Found myself in hostmap file but no daemons to start up",
                  kFn);
        return;
    }
    const int instances = atoi(count);
    virtualClusterMode = 1;
    snprintf(virtualHostName, sizeof virtualHostName, "%s%s%d", myName.c_str(), ":", basePort);
    openInstanceLog(daemonName, debugLevel, false);

    for (int i = 1; i <= instances; i++) {
        char address[VIRTUAL_HOST_NAME_SIZE];
        snprintf(address, sizeof address, "%s%s%d", myName.c_str(), ":", basePort + kPortStep * i);
        startInstance(program, argv, argc, address);
    }
}

} // namespace

extern "C" {

void startVirtualClusterDaemons(const char *daemonName, char **argv, int argc, int debugLevel)
{
    if (daemonName == nullptr || (argc > 0 && argv == nullptr))
        return;
    if (virtualClusterMode == 1) {
        openInstanceLog(daemonName, debugLevel, true);
        return;
    }
    FILE *map = openHostMap();
    if (map == nullptr) {
        qz_logMsg(LOG_DEBUG,
                  "%s VIRTUAL daemon running in virtualCluster but hostmap file not found %m", kFn);
        return;
    }
    try {
        startFromMap(map, daemonName, argv, argc, debugLevel);
    } catch (...) {
        // Nothing started past the failed allocation; the daemon runs as one instance.
    }
    fclose(map);
}

} // extern "C"
