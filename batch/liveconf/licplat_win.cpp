// Windows file operations of live reconfiguration.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <cstdio>

#include "base/port/port.h"
#include "batch/liveconf/licplat.h"

namespace
{

void fill(const struct _stat64 &s, LicFileStatus *st)
{
    st->size = static_cast<int64_t>(s.st_size);
    st->mtime = static_cast<int64_t>(s.st_mtime);
    st->atime = static_cast<int64_t>(s.st_atime);
    st->mode = static_cast<unsigned>(s.st_mode & 0777);
    st->regular = (s.st_mode & _S_IFMT) == _S_IFREG;
}

} // namespace

// As the opens take names: a "\\?\" folder, one past 260 characters, one written with its
// separator at its end.
int licStat(const char *path, LicFileStatus *st)
{
    portFileInfo info;
    if (portFileInfo_(path, &info) != 0)
        return -1;
    st->size = info.size;
    st->mtime = info.mtime;
    st->atime = info.atime;
    st->mode = info.mode;
    st->regular = info.isRegular != 0;
    return 0;
}

int licStatOpen(FILE *fp, LicFileStatus *st)
{
    struct _stat64 s;
    if (_fstat64(_fileno(fp), &s) != 0)
        return -1;
    fill(s, st);
    return 0;
}

// No lists of that kind here: the mode is all there is, and nothing is held to judge readers by.
LicSource::~LicSource() = default;

int LicSource::openFrom(FILE *fp)
{
    return fp != nullptr ? licStatOpen(fp, &status_) : -1;
}

int LicSource::open(const char *path)
{
    return licStat(path, &status_);
}

int licSetOpenFileTimes(FILE *fp, int64_t atime, int64_t mtime)
{
    struct __utimbuf64 t;
    t.actime = static_cast<__time64_t>(atime);
    t.modtime = static_cast<__time64_t>(mtime);
    if (fflush(fp) != 0)
        return -1;
    return _futime64(_fileno(fp), &t);
}

// The replacement here gives the new file the old one's owner and access list itself, and only
// the read-only bit is a mode.
void licSettleOpenCopy(FILE *, const LicCopyPlan &, LicCopySettled *out)
{
    *out = LicCopySettled{};
}

int licMkdir(const char *path)
{
    return portMkdir_(path, 0755);
}

void licGiveToGroup0(const char *) {}

void licSleepMs(unsigned long ms)
{
    Sleep(static_cast<DWORD>(ms));
}
