// The name of a test's scratch folder, its process's own: CTest runs groups of one test program
// side by side, and each group counts its fixtures from zero.
#pragma once
#include <cstdint>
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

// The same for a fixture named by its address: another process's fixture (a group of the same
// program, a second run beside this one) may sit at the same address.
inline std::string scratchName(const char *stem, const void *self)
{
    return scratchName(stem, 0) + "_" + std::to_string(reinterpret_cast<uintptr_t>(self));
}

} // namespace qztest
