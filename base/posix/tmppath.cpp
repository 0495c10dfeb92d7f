// The system's temporary directory on Linux: TMPDIR, else /tmp, with a closing separator as
// Windows writes it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port.h"

extern "C" {

size_t portTempPath_(char *buf, size_t size)
{
    const char *env = getenv("TMPDIR");
    std::string path = env != nullptr && *env != '\0' ? env : "/tmp";
    if (path.back() != '/')
        path += '/';
    if (buf == nullptr || path.size() + 1 > size)
        return path.size() + 1;
    memcpy(buf, path.c_str(), path.size() + 1);
    return path.size();
}
}
