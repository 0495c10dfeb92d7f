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

// The bits of a copy, fd, whose group is settled, from its source (LicCopyPlan's rule).
unsigned readersMode(int fd, const LicFileStatus &source, bool takeGroup)
{
    struct stat s;
    if (fstat(fd, &s) != 0)
        return 0600;
    const unsigned bits = source.regular ? source.mode : 0600;
    const unsigned group = (bits >> 3) & 7, other = bits & 7;
    // Where the group and everyone may do the same on the source, any group will do.
    bool exact = s.st_gid == static_cast<gid_t>(source.group) || group == other;
    if (!exact && takeGroup)
        exact = fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(source.group)) == 0;
    // Members of the copy's group and of the source's may each fall among the others.
    const unsigned both = group & other;
    return (bits & 0700) | (exact ? (group << 3) | other : (both << 3) | both);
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

LicSource::~LicSource()
{
    if (owned_ && fd_ >= 0)
        close(fd_);
}

int LicSource::openFrom(FILE *fp)
{
    if (fp == nullptr || sourceStatusOf(fileno(fp), &status_) != 0)
        return -1;
    fd_ = fileno(fp);
    owned_ = false;
    return 0;
}

int LicSource::open(const char *path)
{
    // The file the name leads to, opened for reading (its list is read through it) without
    // waiting: a FIFO cannot hold the call. Only a regular file is opened so; anything else
    // gives a private file's bits whatever its list says.
    const int held = ::open(path, O_PATH | O_CLOEXEC);
    if (held < 0)
        return -1;
    struct stat s;
    if (fstat(held, &s) != 0) {
        close(held);
        return -1;
    }
    int fd = -1;
    if (S_ISREG(s.st_mode)) {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // The name may lead elsewhere by now: only the file first found is judged.
        struct stat again;
        if (fd >= 0 &&
            (fstat(fd, &again) != 0 || again.st_dev != s.st_dev || again.st_ino != s.st_ino)) {
            close(fd);
            fd = -1;
        }
    }
    // Unreadable to the caller (or gone), or no regular file: its list is not known.
    int rc = 0;
    if (fd >= 0) {
        close(held);
        rc = sourceStatusOf(fd, &status_);
    } else {
        fd = held;
        if (S_ISREG(s.st_mode))
            rc = sourceStatusOf(fd, &status_);
        else
            fill(s, &status_);
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    fd_ = fd;
    owned_ = true;
    return 0;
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

void licSettleOpenCopy(FILE *copy, const LicCopyPlan &plan, LicCopySettled *out)
{
    *out = LicCopySettled{};
    const int fd = fileno(copy);
    const portReplacedFile &old = *plan.old;
    auto refused = [out](const char *what, unsigned wanted) {
        if (out->refused != nullptr)
            return;
        out->refused = what;
        out->wanted = wanted;
        out->err = errno;
    };
    // Owner first: a change of owner clears set-id bits that the mode then sets. With a source,
    // only an owner who may read it keeps the file.
    const uid_t owner = static_cast<uid_t>(old.uid);
    if (old.exists && owner != geteuid() &&
        (plan.source == nullptr || mayRead(plan.source->handle(), owner)) &&
        fchown(fd, owner, static_cast<gid_t>(-1)) != 0)
        refused("owner", old.uid);
    if (old.exists && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.gid)) != 0)
        refused("group", old.gid);
    if (plan.group0)
        (void)!fchown(fd, static_cast<uid_t>(-1), 0); // where the caller may
    unsigned mode = old.exists ? old.mode : plan.newMode;
    if (plan.source != nullptr) {
        const unsigned readers = readersMode(fd, plan.source->status(), plan.takeGroup);
        mode = old.exists && plan.noWiderThanOld ? readers & old.mode : readers;
    }
    mode &= 07777;
    struct stat s;
    if ((fstat(fd, &s) != 0 || (s.st_mode & 07777) != mode) && fchmod(fd, mode) != 0)
        refused("mode", mode);
    // Read back: a file system may decide modes itself.
    out->asked = mode;
    if (fstat(fd, &s) != 0) {
        out->readBack = false;
        out->err = errno;
        out->wider = true;
        return;
    }
    out->uid = static_cast<unsigned>(s.st_uid);
    out->gid = static_cast<unsigned>(s.st_gid);
    out->mode = static_cast<unsigned>(s.st_mode & 07777);
    out->wider = (out->mode & ~mode & 07077) != 0;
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

void licSleepMs(unsigned long ms)
{
    struct timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&t, nullptr);
}
