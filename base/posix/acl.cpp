// The access-list reader on Linux: the attribute read through /proc, so that the walk's O_PATH
// descriptors serve as well as open files.
#include "base/port/port_acl.h"

#include <errno.h>
#include <stdio.h>
#include <sys/xattr.h>

namespace portacl
{

int portReadAccessList_(int fd, AccessList *list)
{
    static const char kAttribute[] = "system.posix_acl_access";
    list->clear();
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = getxattr(path, kAttribute, list->room(AccessList::kInPlace), AccessList::kInPlace);
    // Longer than an ordinary list: asked for its size, which may still grow in between.
    for (int tries = 0; n < 0 && errno == ERANGE && tries < 3; ++tries) {
        const ssize_t size = getxattr(path, kAttribute, nullptr, 0);
        if (size <= 0) {
            n = size;
            break;
        }
        n = getxattr(path, kAttribute, list->room(static_cast<size_t>(size)),
                     static_cast<size_t>(size));
    }
    if (n < 0) {
        list->clear();
        return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : -1;
    }
    list->took(static_cast<size_t>(n));
    return 0;
}

} // namespace portacl
