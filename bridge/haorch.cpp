// Texts shared by the high-availability methods: the configuration file, formatted results and
// the orchestrator client's error texts; and whether the controller holds a service.
#include "bridge/haorch.h"
#include "base/runtime/pathjoin.h"

#include <cstdarg>
#include <cstdio>

std::string haConfFile(const char *dir)
{
    std::string path;
    return qzJoinPath_(dir != nullptr ? dir : "", "avu.conf", &path) ? path : std::string();
}

std::string haFormat(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out = small;
    } else if (n >= 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string haScError()
{
    return avusc_strerror(avuscerrno);
}

std::string haVemError()
{
    return vem_strerror(vemerrno);
}

int ha_service_exists(const char *name)
{
    ServiceList s;
    if (s.query(name) != 0)
        return avuscerrno == AVUSCE_NO_SERVICE ? 0 : -1;
    return s.list.count > 0 ? 1 : 0;
}
