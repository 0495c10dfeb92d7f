// What the file-system shims take from the platform: the null device, the binary open flag
// and directory creation.
#ifndef QZ_COMM_FSSHIM_PLAT_H
#define QZ_COMM_FSSHIM_PLAT_H

namespace fsshim
{

// The system's name for what POSIX paths call "/dev/null".
const char *nullDevice();
// The open flag that keeps the runtime from translating line ends (0 where it never does).
int binaryFlag();
int makeDir(const char *path);

} // namespace fsshim

#endif
