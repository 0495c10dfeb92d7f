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

namespace qztest
{

enum AclTag : uint16_t {
    kAclUserObj = 0x01,
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclGroup = 0x08,
    kAclMask = 0x10,
    kAclOther = 0x20,
};

struct AclEntry {
    uint16_t tag;
    uint16_t perm; // 4 read, 2 write, 1 search
    uint32_t id;   // the user or group of a named entry
};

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

// root:root 0755 plus a named entry granting rwx (mask rwx): the mode then reads 0775 group 0.
inline int shareThroughList(const std::string &path, uint16_t tag, uint32_t id, uint16_t mask = 7)
{
    // The kernel wants the entries in the order of their tags.
    std::vector<AclEntry> entries = {{kAclUserObj, 7, 0}, {kAclGroupObj, 5, 0}};
    entries.insert(tag == kAclUser ? entries.begin() + 1 : entries.end(), {tag, 7, id});
    entries.push_back({kAclMask, mask, 0});
    entries.push_back({kAclOther, 5, 0});
    return setAccessList(path, entries);
}

} // namespace qztest
#endif

#endif
