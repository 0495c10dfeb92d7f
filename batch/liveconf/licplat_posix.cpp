// POSIX file operations of live reconfiguration.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/port/port_acl.h"
#include "batch/liveconf/licplat.h"

namespace
{

void fill(const struct stat &s, LicFileStatus *st)
{
    st->size = static_cast<int64_t>(s.st_size);
    st->mtime = static_cast<int64_t>(s.st_mtime);
    st->atime = static_cast<int64_t>(s.st_atime);
    // Read, write and run bits only: a copy that took another user's set-id bits would run
    // their text as us.
    st->mode = static_cast<unsigned>(s.st_mode & 0777);
    st->regular = S_ISREG(s.st_mode);
    st->group = static_cast<unsigned>(s.st_gid);
}

// The source's facts from fd (open for reading), its mode narrowed by its access list where
// it has one. A list that cannot be read may keep out a group or a user whom the other bits let
// in, and its mode's group bits are only its mask: the owner's bits alone are sure.
int sourceStatusOf(int fd, LicFileStatus *st)
{
    struct stat s;
    if (fstat(fd, &s) != 0)
        return -1;
    fill(s, st);
    portacl::AccessList list;
    if (portacl::portReadAccessList_(fd, &list) == 0)
        st->mode = list.plainMode(st->mode, static_cast<uint32_t>(s.st_uid));
    else
        st->mode &= 0700;
    return 0;
}

// The groups the account database gives user uid; false for a user without an account.
bool groupsOf(uid_t uid, std::vector<gid_t> *groups)
{
    std::vector<char> buf(1024);
    struct passwd pw, *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || found == nullptr)
        return false;
    int n = 32;
    for (int tries = 0; tries < 4; ++tries) {
        groups->resize(static_cast<size_t>(n));
        const int want = n;
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups->data(), &n) >= 0) {
            groups->resize(static_cast<size_t>(n));
            return true;
        }
        if (n <= want) // no bigger size asked: give up
            break;
    }
    groups->assign(1, pw.pw_gid);
    return true;
}

// Whether user uid may read the file fd holds, as the kernel judges it: the owner by the
// owner's bits; a named entry of theirs under the mask; else their groups' entries (one that
// reads lets them, one that matches but does not keeps them out); else the others' bits. A
// user without an account may be in any group: only what every group and the others may do
// is sure for them. A list that cannot be read lets no one.
bool mayRead(int fd, uid_t uid)
{
    struct stat s;
    if (fstat(fd, &s) != 0)
        return false;
    if (uid == 0)
        return true;
    if (uid == s.st_uid)
        return (s.st_mode & 0400) != 0;
    portacl::AccessList list;
    if (portacl::portReadAccessList_(fd, &list) != 0)
        return false;
    const unsigned mode = static_cast<unsigned>(s.st_mode & 0777);
    std::vector<portacl::Entry> byGroup = {
        {portacl::kGroupObj, list.groupBits(mode), static_cast<uint32_t>(s.st_gid)}};
    for (size_t i = 0; i < list.count(); ++i) {
        const portacl::Entry e = list.entry(i);
        if (e.tag == portacl::kUser && e.id == uid)
            return (e.perm & list.mask() & portacl::kRead) != 0;
        if (e.tag == portacl::kGroup)
            byGroup.push_back({e.tag, e.perm & list.mask(), e.id});
    }
    const bool others = (mode & portacl::kRead) != 0;
    std::vector<gid_t> groups;
    if (!groupsOf(uid, &groups))
        return others && std::all_of(byGroup.begin(), byGroup.end(), [](const portacl::Entry &e) {
                   return (e.perm & portacl::kRead) != 0;
               });
    bool member = false;
    for (const portacl::Entry &e : byGroup) {
        if (std::find(groups.begin(), groups.end(), static_cast<gid_t>(e.id)) == groups.end())
            continue;
        if ((e.perm & portacl::kRead) != 0)
            return true;
        member = true;
    }
    return !member && others;
}

} // namespace

int licStat(const char *path, LicFileStatus *st)
{
    struct stat s;
    if (stat(path, &s) != 0)
        return -1;
    fill(s, st);
    return 0;
}

int licStatOpen(FILE *fp, LicFileStatus *st)
{
    struct stat s;
    if (fstat(fileno(fp), &s) != 0)
        return -1;
    fill(s, st);
    return 0;
}

int licSourceStatus(FILE *fp, LicFileStatus *st)
{
    return sourceStatusOf(fileno(fp), st);
}

int licSourceStatusOf(const char *path, LicFileStatus *st)
{
    // The file the name leads to, opened for reading (its list is read through it) without
    // waiting: a FIFO cannot hold the call. Only a regular file is opened so; anything else
    // gives a private file's bits whatever its list says.
    const int held = open(path, O_PATH | O_CLOEXEC);
    if (held < 0)
        return -1;
    struct stat s;
    int rc = fstat(held, &s);
    if (rc == 0 && !S_ISREG(s.st_mode)) {
        fill(s, st);
    } else if (rc == 0) {
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // The name may lead elsewhere by now: only the file first found is judged.
        struct stat again;
        if (fd >= 0 &&
            (fstat(fd, &again) != 0 || again.st_dev != s.st_dev || again.st_ino != s.st_ino)) {
            close(fd);
            fd = -1;
        }
        // Unreadable to the caller (or gone): its list is not known.
        rc = fd >= 0 ? sourceStatusOf(fd, st) : sourceStatusOf(held, st);
        if (fd >= 0)
            close(fd);
    }
    close(held);
    return rc;
}

int licSetOpenFileTimes(FILE *fp, int64_t atime, int64_t mtime)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(atime);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = 0;
    if (fflush(fp) != 0)
        return -1;
    return futimens(fileno(fp), times);
}

void licKeepOwnerOf(FILE *copy, const portReplacedFile &old)
{
    if (old.exists && old.uid != geteuid())
        (void)!fchown(fileno(copy), static_cast<uid_t>(old.uid), static_cast<gid_t>(-1));
}

void licKeepOwnerWhoReads(FILE *copy, FILE *source, const portReplacedFile &old)
{
    if (old.exists && mayRead(fileno(source), static_cast<uid_t>(old.uid)))
        licKeepOwnerOf(copy, old);
}

void licKeepGroupOf(FILE *copy, const portReplacedFile &old)
{
    if (old.exists)
        (void)!fchown(fileno(copy), static_cast<uid_t>(-1), static_cast<gid_t>(old.gid));
}

void licSetOpenFileMode(FILE *fp, unsigned mode)
{
    (void)!fchmod(fileno(fp), static_cast<mode_t>(mode & 07777));
}

void licKeepSourceReaders(FILE *fp, const LicFileStatus &source, bool takeGroup)
{
    const int fd = fileno(fp);
    struct stat s;
    if (fstat(fd, &s) != 0) {
        (void)!fchmod(fd, 0600);
        return;
    }
    const unsigned bits = source.regular ? source.mode : 0600;
    const unsigned group = (bits >> 3) & 7, other = bits & 7;
    // Where the group and everyone may do the same on the source, any group will do.
    bool exact = s.st_gid == static_cast<gid_t>(source.group) || group == other;
    if (!exact && takeGroup)
        exact = fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(source.group)) == 0;
    // Members of the copy's group and of the source's may each fall among the others.
    const unsigned both = group & other;
    const unsigned mode = (bits & 0700) | (exact ? (group << 3) | other : (both << 3) | both);
    if ((s.st_mode & 07777) != mode)
        (void)!fchmod(fd, mode);
}

int licMkdir(const char *path)
{
    return mkdir(path, 0755);
}

void licGiveToGroup0(const char *path)
{
    // Only an administrator may; anyone else keeps their own group. Through the folder itself,
    // and only one of the caller's: a link or another user's folder put in its place since the
    // mkdir is left alone.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat s;
    if (fstat(fd, &s) == 0 && s.st_uid == geteuid())
        (void)!fchown(fd, static_cast<uid_t>(-1), 0);
    close(fd);
}

void licGiveOpenFileToGroup0(FILE *fp)
{
    (void)!fchown(fileno(fp), static_cast<uid_t>(-1), 0);
}

void licSleepMs(unsigned long ms)
{
    struct timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&t, nullptr);
}
