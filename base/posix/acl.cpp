// The access-list reader on Linux: the attribute read through the descriptor itself
// (fgetxattr), so that no /proc is needed; the descriptor must be one open for reading. A
// descriptor held with O_PATH is read through /proc's name for it.
#include "base/posix/acl.h"

#include <errno.h>
#include <stdio.h>
#include <sys/xattr.h>

namespace
{

const char kAttribute[] = "system.posix_acl_access";

// The list as get (getxattr's answer for a buffer and its size) gives it.
template <class Get> int readWith(portacl::AccessList *list, Get get)
{
    using portacl::AccessList;
    constexpr int kTries = 3; // sizes asked when the list keeps growing between the calls
    list->clear();
    ssize_t n = get(list->room(AccessList::kInPlace), AccessList::kInPlace);
    // Longer than an ordinary list: asked for its size, which may still grow in between.
    for (int tries = 0; n < 0 && errno == ERANGE && tries < kTries; ++tries) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            n = size;
            break;
        }
        n = get(list->room(static_cast<size_t>(size)), static_cast<size_t>(size));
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

} // namespace

int portacl::portReadAccessList_(int fd, AccessList *list)
{
    return readWith(
        list, [fd](void *value, size_t size) { return fgetxattr(fd, kAttribute, value, size); });
}

int posixacl::readThroughProc(int fd, portacl::AccessList *list)
{
    if (fd < 0) {
        list->clear();
        errno = EBADF;
        return -1;
    }
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return readWith(list, [&path](void *value, size_t size) {
        return getxattr(path, kAttribute, value, size);
    });
}
