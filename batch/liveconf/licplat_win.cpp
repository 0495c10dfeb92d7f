// Windows file operations of live reconfiguration.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <atomic>
#include <cstdio>
#include <direct.h>

#include "batch/liveconf/licplat.h"

int licStat(const char *path, LicFileStatus *st)
{
    struct _stat64 s;
    if (_stat64(path, &s) != 0)
        return -1;
    st->size = static_cast<int64_t>(s.st_size);
    st->mtime = static_cast<int64_t>(s.st_mtime);
    st->atime = static_cast<int64_t>(s.st_atime);
    st->mode = static_cast<unsigned>(s.st_mode & 0777);
    return 0;
}

int licSetTimes(const char *path, int64_t atime, int64_t mtime)
{
    struct __utimbuf64 t;
    t.actime = static_cast<__time64_t>(atime);
    t.modtime = static_cast<__time64_t>(mtime);
    return _utime64(path, &t);
}

int licSetMode(const char *path, unsigned mode)
{
    // Only the read-only bit exists here.
    return _chmod(path, static_cast<int>(mode & (_S_IREAD | _S_IWRITE)));
}

int licFlushToDisk(FILE *fp)
{
    if (fflush(fp) != 0)
        return -1;
    return _commit(_fileno(fp));
}

int licReplaceFile(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

int licMkdir(const char *path)
{
    return _mkdir(path);
}

void licGiveToGroup0(const char *) {}

void licSleepMs(unsigned long ms)
{
    Sleep(static_cast<DWORD>(ms));
}

std::string licTempPathFor(const char *target)
{
    static std::atomic<unsigned> counter{0};
    char tail[64];
    snprintf(tail, sizeof tail, ".%lu.%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
             counter++);
    return std::string(target) + tail;
}
