// The user and host file readers over any file text: whole qzb.users and qzb.hosts reads,
// with and without checks, and the requeue, job-control, RESRSV_LIMIT and ENV_VARS values,
// without a crash, an overrun or a leak.
//
// The first byte chooses the options; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/conf/condconf.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/conf/envlists.h"
#include "batch/conf/filereaders.h"
#include "batch/conf/hostdefaults.h"
#include "batch/conf/jobcontrol.h"
#include "batch/conf/requeue.h"
#include "batch/conf/resrsvlimit.h"

namespace
{

// Takes the place of the syslog output, so messages about malformed lines go nowhere.
void quiet(int, const char *) {}

// These tables are filled once by prepare and then handed to the readers for every input, so a
// reader that changed them would affect later inputs.
resItemInfo resources[3];
qzInfo info;
HostConf hosts[2];
ClusterConf cluster;

// Describes a small cluster for names in the input to match. It relies on static storage starting
// as zero: whatever is not set here stays 0 or null.
void prepare()
{
    snprintf(resources[0].name, sizeof resources[0].name, "r1m");
    resources[0].flags = 0x2;
    snprintf(resources[1].name, sizeof resources[1].name, "mem");
    resources[1].flags = 0x2;
    resources[1].orderType = 1;
    snprintf(resources[2].name, sizeof resources[2].name, "static1");
    // Must equal the number of entries filled in resources, since readers are given only the
    // pointer and this count.
    info.nRes = 3;
    info.resTable = resources;
    info.numIndices = 2;
    info.nTypes = 1;
    snprintf(info.hostTypes[0], sizeof info.hostTypes[0], "LINUX");
    info.nModels = 1;
    snprintf(info.hostModels[0], sizeof info.hostModels[0], "M1");
    info.cpuFactors[0] = 2.0f;
    snprintf(hosts[0].hostName, sizeof hosts[0].hostName, "hosta");
    // The type and model strings are literals behind a const_cast, so nothing may write to them or
    // free them.
    hosts[0].hostType = const_cast<char *>("LINUX");
    hosts[0].hostModel = const_cast<char *>("M1");
    hosts[0].isServer = 1;
    // hostb gets no hostModel, so the readers also meet a host whose model is null.
    snprintf(hosts[1].hostName, sizeof hosts[1].hostName, "hostb");
    hosts[1].hostType = const_cast<char *>("LINUX");
    hosts[1].isServer = 1;
    cluster.hostCount = 2;
    cluster.hosts = hosts;
}

// Writes text to a file because qz_getconf takes a path. Returns null when the file cannot be
// written; otherwise the caller releases the handle with confHandleFree_.
ConfHandle *open(const std::string &text)
{
    // Built once per process; the process id keeps parallel runs apart.
    static std::string path = "/tmp/qz-batchfiles-fuzz-" + std::to_string(getpid());
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return nullptr;
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    return qz_getconf(path.c_str());
}

void values(const std::string &text, uint8_t flags)
{
    char *out = nullptr;
    // The low two bits, 0 to 3, go unchanged to both requeue parsers, so they are tried with the
    // same setting.
    requeueEValuesCheck(&out, text.c_str(), "fuzz", "q", 1, flags & 0x3);
    free(out);
    requeueExitValue *entries = nullptr;
    int error = 0;
    // The array is freed only for a positive count.
    if (parseRequeueEValues(&entries, text.c_str(), &error, flags & 0x3) > 0)
        free(entries);
    queueInfoEnt q;
    // q is declared without an initializer, so this must come before the three parsers that store
    // into it; releaseQueueRecord then ends its use.
    initQueueRecord(&q);
    std::string copy = text;
    const int line = 1;
    parseSigActCmd(&q, copy.data(), "fuzz", &line, "in section Queue ending");
    // Copied afresh, because parseSigActCmd had a writable buffer and may have left it altered.
    copy = text;
    parseWarnPeriod(&q, copy.data(), "fuzz", &line);
    parseTerminateWhen(&q, text.c_str(), "fuzz", &line, "in section Queue ending");
    releaseQueueRecord(&q);
    char *limit = nullptr;
    parseResRsvLimit(text.c_str(), "fuzz", &line, &info, &limit);
    free(limit);
    copy = text;
    char *env = nullptr;
    checkEnvVars(copy.data(), "p", &env);
    free(env);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Setup runs on the first call only; prepare's tables then serve the whole process.
    static bool ready = false;
    if (!ready) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0);
        prepare();
        ready = true;
    }
    if (size == 0 || size > 8192)
        return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // A NUL would cut the text short for the value parsers, which take C strings, though the file
    // would still hold all of it.
    if (text.find('\0') != std::string::npos)
        return 0;
    // Bit 0x40 wins over 0x20: flags 0x60 gives READOPT_VALIDATE, 0x20 gives READOPT_AS_WRITTEN,
    // and neither bit gives 0.
    const int options = flags & 0x40 ? READOPT_VALIDATE : (flags & 0x20 ? READOPT_AS_WRITTEN : 0);
    if (ConfHandle *h = open(text)) {
        // READOPT_VALIDATE is masked out for the user reader, so with bit 0x40 it runs with
        // options 0 while the host reader validates. One handle serves both.
        qzb_readuser(h, options & ~READOPT_VALIDATE, &cluster);
        qzb_readhost(h, &info, options, &cluster);
        confHandleFree_(h);
    }
    // The readers keep results outside the handle, so these calls drop them before the next input.
    // They also run when the file could not be opened.
    handleHostMem();
    handleUserMem();
    assignHostDefaultValue(nullptr, 1);
    predefinedThresholdTypeModel(nullptr, TM_CLEAR, nullptr, nullptr);
    handlePredefinedPtile(nullptr, PTILE_CLEAR, PTILE_TYPE | PTILE_MODEL);
    values(text, flags);
    return 0;
}
