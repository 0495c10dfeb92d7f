// The access-list reader's second road on Linux, for a file held only with O_PATH (a folder
// the caller may search but not list): /proc's name for the held descriptor.
#ifndef QZ_POSIX_ACL_H
#define QZ_POSIX_ACL_H

#include "base/port/port_acl.h"

namespace posixacl
{

// As portacl::portReadAccessList_, for any descriptor (O_PATH too), through
// "/proc/self/fd/<fd>": 0 with *list (none where the file has none); -1 with errno where it
// cannot be read, ENOENT among them where /proc is not there.
int readThroughProc(int fd, portacl::AccessList *list);

} // namespace posixacl

#endif
