// File size and cutting back a file on Windows.
#include "batch/events/evplat.h"

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace evline
{

int64_t streamFileSize(FILE *file)
{
    struct _stat64 st {
    };
    const int fd = _fileno(file);
    if (fd < 0 || _fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0)
        return -1;
    return st.st_size;
}

int streamCutBack(FILE *file, int64_t size)
{
    // The seek discards the stream's buffer; the cut removes what reached the file.
    const int seekRc = _fseeki64(file, size, SEEK_SET);
    const int64_t now = streamFileSize(file);
    if (now > size && _chsize_s(_fileno(file), size) != 0)
        return -1;
    return seekRc == 0 ? 0 : _fseeki64(file, size, SEEK_SET);
}

int64_t streamTell(FILE *file)
{
    return _ftelli64(file);
}

int streamSeek(FILE *file, int64_t pos)
{
    return _fseeki64(file, pos, SEEK_SET);
}

} // namespace evline
