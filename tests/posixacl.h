// Gives a folder a POSIX access list by writing the "system.posix_acl_access" attribute as the
// kernel stores it, for tests of folders shared through their list. Linux only.
#ifndef QZ_TESTS_POSIXACL_H
#define QZ_TESTS_POSIXACL_H

#if !defined(_WIN32)
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/port/port_acl.h"

namespace qztest
{

// The kernel's tags, as the library reads them; the kernel refuses a list it cannot take.
constexpr unsigned kAclUserObj = portacl::kUserObj, kAclUser = portacl::kUser,
                   kAclGroupObj = portacl::kGroupObj, kAclGroup = portacl::kGroup,
                   kAclMask = portacl::kMask, kAclOther = portacl::kOther;

using AclEntry = portacl::Entry; // perm: 4 read, 2 write, 1 search

// 0 when set; else the errno (EOPNOTSUPP where the file system keeps no lists).
inline int setAccessList(const std::string &path, const std::vector<AclEntry> &entries)
{
    std::string blob;
    auto put = [&blob](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(2, 4); // the list's version
    for (const AclEntry &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.tag == kAclUser || e.tag == kAclGroup ? e.id : 0xffffffffu, 4);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0
               ? 0
               : errno;
}

// A folder's list: rwx for its owner, groupPerm for its group, r-x for others, and the named
// entries (each kind in the order given, by rising id) under mask.
inline std::vector<AclEntry> folderList(const std::vector<AclEntry> &named, unsigned mask = 7,
                                        unsigned groupPerm = 5)
{
    // The kernel wants the entries in the order of their tags.
    std::vector<AclEntry> entries = {{kAclUserObj, 7, 0}};
    for (const AclEntry &e : named)
        if (e.tag == kAclUser)
            entries.push_back(e);
    entries.push_back({kAclGroupObj, groupPerm, 0});
    for (const AclEntry &e : named)
        if (e.tag == kAclGroup)
            entries.push_back(e);
    entries.push_back({kAclMask, mask, 0});
    entries.push_back({kAclOther, 5, 0});
    return entries;
}

// root:root 0755 plus a named entry granting rwx (mask rwx): the mode then reads 0775 group 0.
inline int shareThroughList(const std::string &path, unsigned tag, uint32_t id, unsigned mask = 7)
{
    return setAccessList(path, folderList({{tag, 7, id}}, mask));
}

} // namespace qztest
#endif

#endif
