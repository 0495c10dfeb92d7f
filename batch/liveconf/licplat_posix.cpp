// POSIX file operations of live reconfiguration.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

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

// The source's facts from fd, its mode narrowed by its access list where it has one; a list
// that cannot be read leaves the mode's bits, its mask taken for the group's.
int sourceStatusOf(int fd, LicFileStatus *st)
{
    struct stat s;
    if (fstat(fd, &s) != 0)
        return -1;
    fill(s, st);
    portacl::AccessList list;
    if (portacl::portReadAccessList_(fd, &list) == 0)
        st->mode = list.plainMode(st->mode, static_cast<uint32_t>(s.st_uid));
    return 0;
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
    // The file the name leads to, held without opening it: a FIFO cannot hold the call.
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int rc = sourceStatusOf(fd, st);
    close(fd);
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

void licSetOpenFileMode(FILE *fp, unsigned mode)
{
    (void)!fchmod(fileno(fp), static_cast<mode_t>(mode & 0777));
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
    const unsigned mode = (s.st_mode & 0700) | (exact ? (group << 3) | other : (both << 3) | both);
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
