// Layouts where root's log file is refused: another user's file or link in a folder others may
// write (all users, a group by name, or a user its access list lets). The loggers' tests plant
// each and read the one line that says the refusal. Linux, as root only.
#ifndef QZ_TESTS_REFUSEDLAYOUTS_H
#define QZ_TESTS_REFUSEDLAYOUTS_H

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "posixacl.h"
#include "spareuser.h"

namespace qztest
{

struct RefusedLayout {
    const char *what;
    gid_t group;
    mode_t mode;
    bool viaList; // an access-list entry lets the spare user write
    bool link;    // their link to a file of root's, else their file
    const char
        *writers; // who else may write the folder, as the line names it; NULL: the spare user
};

inline constexpr RefusedLayout kRefusedLayouts[] = {
    {"their file in a folder open to all", 0, 0777, false, false, "others"},
    {"their link in a sticky folder open to all", 0, 01777, false, true, "others"},
    {"their file in a folder of group adm", 4, 0775, false, false, "group adm"},
    {"their link in a folder of group adm", 4, 0775, false, true, "group adm"},
    {"their file in a folder their list lets write", 0, 0755, true, false, nullptr},
};

inline std::string spareUserText()
{
    return "user " + std::to_string(kSpareUid);
}

inline std::string writersOf(const RefusedLayout &l)
{
    return l.writers != nullptr ? l.writers : spareUserText();
}

enum class Planted { kDone, kNoLists, kFailed };

// Gives dir the layout's owner, group, mode and list, and puts the spare user's file or link
// (to target) at path; made for them, as the spare user is no member of adm.
inline Planted plantRefused(const RefusedLayout &l, const std::string &dir, const std::string &path,
                            const std::string &target)
{
    unlink(path.c_str());
    removexattr(dir.c_str(), "system.posix_acl_access");
    if (chown(dir.c_str(), 0, l.group) != 0 || chmod(dir.c_str(), l.mode) != 0)
        return Planted::kFailed;
    if (l.viaList) {
        const int rc = shareThroughList(dir, kAclUser, kSpareUid);
        if (rc == EOPNOTSUPP || rc == ENOTSUP)
            return Planted::kNoLists;
        if (rc != 0)
            return Planted::kFailed;
    }
    if (l.link ? symlink(target.c_str(), path.c_str()) != 0
               : !std::ofstream(path, std::ios::binary).good())
        return Planted::kFailed;
    return lchown(path.c_str(), kSpareUid, kSpareGid) == 0 ? Planted::kDone : Planted::kFailed;
}

} // namespace qztest
#endif

#endif
