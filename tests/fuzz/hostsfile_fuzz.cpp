// The hosts file of the configuration directory over any content, through both of its readers:
// the host-name cache's (loaded whole, and searched by name and by address) and the host-entry
// cache's (the hash cache built once, and the line-by-line search by name and by address).
// Host-name ranges such as node[1-16] are expanded on the way. Whatever the file holds, no
// crash, overrun, leak or hang.
//
// The first line of the input is the name looked up (and, when it is a dotted address, the
// address); the rest is the file. The system resolvers are replaced by ones that know nothing,
// so no input reaches the network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/hostent.h"
#include "base/net/hostent_internal.h"
#include "base/net/hostent_seam.h"
#include "base/net/hostsfile.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"

namespace
{

void quiet(int, const char *) {}

int noName(const char *, struct addrinfo **)
{
    return 11001;
}

int noAddr(const struct sockaddr *, int, char *, size_t, char *, size_t, int)
{
    return 11001;
}

struct hostent *noEntryByName(const char *)
{
    return nullptr;
}

struct hostent *noEntryByAddr(const char *)
{
    return nullptr;
}

const std::string &dir()
{
    static const std::string path = [] {
        std::string d = "/tmp/hostsfile_fuzz." + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return path;
}

void setDirRow(int row)
{
    free(baseConfParams[row].value);
    baseConfParams[row].value = strdup(dir().c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0x7ff);
        setDirRow(QZM_CONFDIR);
        setDirRow(AVU_CONFDIR);
        hostNSSetResolverFns_(noEntryByName, noEntryByAddr);
        started = true;
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t eol = input.find('\n');
    std::string name = input.substr(0, eol);
    name = name.substr(0, name.find('\0'));
    const std::string file = eol == std::string::npos ? std::string() : input.substr(eol + 1);
    const uint8_t flags = size > 0 ? data[size - 1] : 0;
    LogClassBits[0] = (flags & 1) ? LC_TRACE : 0;

    const std::string path = dir() + "/hosts";
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return 0;
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);

    struct in_addr v4;
    const bool isAddr = inet_pton(AF_INET, name.c_str(), &v4) == 1;
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr = v4;

    // The host-name cache's reader.
    ns_resetForTests_();
    ns_setResolverFns_(noName, freeAddrList, noAddr);
    nsCacheConfig config = {};
    config.hostsDir = dir().c_str();
    config.logFn = nullptr;
    ns_initConfig_(&config);
    makeNameCacheFromQZMHostFile();
    freeAddrList(getAiFromQZMHostFileByName(name.c_str()));
    if (isAddr) {
        char buf[256];
        getNiFromQZMHostFileBySockaddr(reinterpret_cast<struct sockaddr *>(&sin), buf, sizeof buf);
    }
    ns_resetForTests_();

    // The host-entry cache's reader.
    nsent::resetHostsFile();
    my_gethostbyname(name.c_str());
    gethashCacheEnt(name.c_str());
    if (isAddr)
        my_gethostbyaddr(reinterpret_cast<const char *>(&v4));
    nsent::resetHostsFile();
    remove(path.c_str());
    return 0;
}
