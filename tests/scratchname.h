// The name of a test's scratch folder, its process's own: CTest runs groups of one test program
// side by side, and each group counts its fixtures from zero.
#pragma once
#include <string>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qztest
{

inline std::string scratchName(const char *stem, int serial)
{
#if defined(_WIN32)
    const long pid = _getpid();
#else
    const long pid = static_cast<long>(getpid());
#endif
    return std::string(stem) + std::to_string(pid) + "_" + std::to_string(serial);
}

} // namespace qztest
