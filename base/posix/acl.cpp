// The access-list reader on Linux: the attribute read through the descriptor itself
// (fgetxattr), so that no /proc is needed; the descriptor must be one open for reading.
#include "base/port/port_acl.h"

#include <errno.h>
#include <sys/xattr.h>

namespace portacl
{

int portReadAccessList_(int fd, AccessList *list)
{
    static const char kAttribute[] = "system.posix_acl_access";
    constexpr int kTries = 3; // sizes asked when the list keeps growing between the calls
    list->clear();
    ssize_t n = fgetxattr(fd, kAttribute, list->room(AccessList::kInPlace), AccessList::kInPlace);
    // Longer than an ordinary list: asked for its size, which may still grow in between.
    for (int tries = 0; n < 0 && errno == ERANGE && tries < kTries; ++tries) {
        const ssize_t size = fgetxattr(fd, kAttribute, nullptr, 0);
        if (size < 0) {
            n = size;
            break;
        }
        n = fgetxattr(fd, kAttribute, list->room(static_cast<size_t>(size)),
                      static_cast<size_t>(size));
    }
    if (n < 0) {
        const int err = errno;
        list->clear();
        if (err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP)
            return 0;
        errno = err; // ERANGE where it kept changing size past the tries
        return -1;
    }
    if (!list->took(static_cast<size_t>(n))) {
        errno = EIO; // bytes that are no list the kernel gives: not judged as none
        return -1;
    }
    return 0;
}

} // namespace portacl
