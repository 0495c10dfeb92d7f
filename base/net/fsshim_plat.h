// What the file-system shims take from the platform: the null device, the binary open flag
// and directory creation.
#ifndef QZ_COMM_FSSHIM_PLAT_H
#define QZ_COMM_FSSHIM_PLAT_H

namespace fsshim
{

// The system's name for what POSIX paths call "/dev/null".
const char *nullDevice();
// The open flags every open adds: no translation of line ends, no inheritance by children.
int openFlags();
int makeDir(const char *path);

} // namespace fsshim

#endif
