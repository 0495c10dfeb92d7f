// The batch parameter file reader over any file text, and the APS_PRIORITY, PROCLIMIT and time
// limit values of a queue, without a crash, an overrun or a leak.
//
// The first byte chooses between a whole file and a Parameters section around the text; the
// rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/conf/condconf.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/conf/absprio.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/queuelimits.h"
#include "batch/conf/readerwork.h"

namespace
{

void quiet(int, const char *) {}

void readFile(const std::string &text)
{
    static const std::string path = "/tmp/paramfile_fuzz." + std::to_string(getpid()) + ".conf";
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return;
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    ConfHandle *h = qz_getconf(path.c_str());
    if (h == nullptr)
        return;
    qzb_readparam(h);
    confHandleFree_(h);
}

void queueValues(const std::string &text, uint8_t flags)
{
    queueInfoEnt q;
    initQueueRecord(&q);
    q.policyFlags = flags & 0x4;
    std::string value = text;
    parseAbsPriority(&q, value.data(), "fuzz", 1, "in section Queue ending");
    parseApsGracePeriod(text.c_str());
    int line = 1;
    parseProcLimit(text.c_str(), &q, "fuzz", &line, "fuzz");
    ConfKeyRow keys[] = {{"CPULIMIT", const_cast<char *>(text.c_str()), -1},
                         {"RUNLIMIT", const_cast<char *>(text.c_str()), -1},
                         {nullptr, nullptr, -1}};
    qzInfo info{};
    parseCpuAndRunLimit(keys, &q, "fuzz", &line, "fuzz", &info, flags & 0xd);
    releaseQueueRecord(&q);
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
    if (flags & 0x80)
        readFile(text);
    else
        readFile("Begin Parameters\n" + text + "\nEnd Parameters\n");
    if (text.find('\0') == std::string::npos)
        queueValues(text, flags);
    paramInfoReset_();
    clearFastestHost();
    return 0;
}
