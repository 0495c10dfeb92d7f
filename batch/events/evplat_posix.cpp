// File size and cutting back a file on POSIX systems.
#include "batch/events/evplat.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace evline
{

int64_t streamFileSize(FILE *file)
{
    struct stat st {
    };
    const int fd = fileno(file);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int streamCutBack(FILE *file, int64_t size)
{
    // The seek discards the stream's buffer; the cut removes what reached the file.
    const int seekRc = fseeko(file, static_cast<off_t>(size), SEEK_SET);
    const int64_t now = streamFileSize(file);
    if (now > size && ftruncate(fileno(file), static_cast<off_t>(size)) != 0)
        return -1;
    return seekRc == 0 ? 0 : fseeko(file, static_cast<off_t>(size), SEEK_SET);
}

int64_t streamTell(FILE *file)
{
    return static_cast<int64_t>(ftello(file));
}

int streamSeek(FILE *file, int64_t pos)
{
    return fseeko(file, static_cast<off_t>(pos), SEEK_SET);
}

} // namespace evline
