// The shared file, the cluster file (administrators, hosts with their run windows and
// thresholds, the resource map) over any file content: whatever the files hold, the readers
// read them without a crash, an overrun or a leak.
//
// The input is the shared file up to a line "@@cluster", the cluster file after it; without
// that line the whole input is both. Host names resolve through a resolver of the program's own
// that knows a few hosts, so no input reaches the network.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/conf/clusterfile.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/util.h"
#include "tests/fuzz/fuzz_users.h"

namespace
{

void quiet(int, const char *) {}

int resolve(const char *name, struct addrinfo **list)
{
    static const char *const known[] = {"hosta", "hostb", "hostc", "hosta.corp"};
    for (const char *k : known) {
        if (strcmp(name, k) == 0) {
            *list = makeAiStructWithoutAddr(name);
            return *list != nullptr ? 0 : 11001;
        }
    }
    return 11001;
}

std::string writeFile(const char *kind, const std::string &text)
{
    const std::string path = "/tmp/clusterfiles_fuzz." + std::to_string(getpid()) + "." + kind;
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return std::string();
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0x7ff);
        started = true;
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find("@@cluster\n");
    const std::string shared = input.substr(0, cut);
    const std::string cluster = cut == std::string::npos ? input : input.substr(cut + 10);
    const uint8_t flags = size > 0 ? data[0] : 0;

    ns_resetForTests_();
    ns_setResolverFns_(resolve, freeAddrList, nullptr);
    clusterFileResetForTests_();
    extResourcesReset_();
    LogClassBits[0] = (flags & 1) ? LC_TRACE : 0;

    const std::string sharedPath = writeFile("shared", shared);
    const std::string clusterPath = writeFile("cluster", cluster);
    if (!sharedPath.empty() && !clusterPath.empty()) {
        SharedConf *conf = qz_readshared(sharedPath.c_str());
        if (conf != nullptr && conf->info != nullptr)
            qz_readcluster_ex(clusterPath.c_str(), conf->info, (flags >> 1) & 1);
    }
    remove(sharedPath.c_str());
    remove(clusterPath.c_str());
    return 0;
}
