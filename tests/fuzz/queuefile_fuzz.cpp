// The queue file reader over any file text, without a crash, an overrun or a leak.
//
// The first byte chooses between a whole file and a Queue section around the text, and the
// reader options; the rest is the text.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/conf/condconf.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/conf/queuefile.h"
#include "batch/conf/queuelimits.h"
#include "batch/conf/readerwork.h"

namespace
{

void quiet(int, const char *) {}

void readFile(const std::string &text, int options)
{
    static const std::string path = "/tmp/queuefile_fuzz." + std::to_string(getpid()) + ".conf";
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return;
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    ConfHandle *h = qz_getconf(path.c_str());
    if (h == nullptr)
        return;
    // Two load indices, so that the threshold rows are read too.
    static resItemInfo res[3] = {};
    if (res[0].name[0] == '\0') {
        snprintf(res[0].name, sizeof res[0].name, "%s", "static1");
        snprintf(res[1].name, sizeof res[1].name, "%s", "r1m");
        res[1].flags = 0x2;
        snprintf(res[2].name, sizeof res[2].name, "%s", "mem");
        res[2].flags = 0x2;
        res[2].orderType = 1;
    }
    qzInfo info{};
    info.nRes = 3;
    info.resTable = res;
    info.numIndices = 2;
    readerClusterList clusters{};
    ClusterConf cluster{};
    qzb_readqueue(h, &info, options, &clusters, &cluster);
    confHandleFree_(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0);
        ready = true;
    }
    if (size == 0 || size > 8192)
        return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // Checks against the cluster only when asked: they need the user and host defaults.
    const int options = (flags & 0x40) ? (flags & 0x0b) : 0;
    if (flags & 0x80)
        readFile(text, options);
    else
        readFile("Begin Queue\nQUEUE_NAME = fuzz\n" + text + "\nEnd Queue\n", options);
    releaseQueueWork(1);
    releaseQueueConf(queueConfRecord, 1);
    clearFastestHost();
    return 0;
}
