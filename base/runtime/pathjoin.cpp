// The join of a configured folder and a name: the loggers', the configuration readers', the
// site programs' and every other folder setting's. It allocates nothing: the loggers join
// while they log.
#include "base/runtime/pathjoin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/runtime/refusal.h"
#include "base/port/port.h"

namespace
{

constexpr char kSep = QZ_PATH_SEP[0];

// Whether text is no valid text in the system's code page, as the port's opens convert it.
// Valid text leaves the caller's refusal note as it was.
bool notText(const char *text)
{
    char note[1024];
    snprintf(note, sizeof note, "%s", qzLastRefusal_());
    portFileInfo info;
    errno = 0;
    const bool bad = portFileInfo_(text, &info) != 0 && errno == EILSEQ;
    if (!bad)
        qzNoteRefusal_("%s", note);
    return bad;
}

bool prefixed(const char *dir)
{
    return kSep == '\\' && strncmp(dir, "\\\\?\\", 4) == 0;
}

bool highByte(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

// The length of dir that is kept: after "\\?\" the system parts names at '\' alone, so the
// '/' meant as the folder's end is left for the separator.
size_t keptLength(const char *dir)
{
    size_t n = strlen(dir);
    if (prefixed(dir))
        while (n > 4 && dir[n - 1] == '/')
            n--;
    return n;
}

} // namespace

int qzJoinPath_(char *buf, size_t size, const char *dir, const char *name)
{
    if (dir == nullptr)
        dir = "";
    if (name == nullptr)
        name = "";
    const size_t n = keptLength(dir);
    const size_t m = strlen(name);
    if (size == 0 || n + 1 + m >= size) {
        if (size > 0)
            buf[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    // buf holds the folder while it is judged.
    memcpy(buf, dir, n);
    buf[n] = '\0';
    bool sep = true;
    bool completes = false;
    if (n > 0 && buf[n - 1] == '/') {
        sep = prefixed(buf);
    } else if (n > 0 && buf[n - 1] == kSep) {
        // In a double-byte code page the 0x5C may end a character: the folder without it is
        // then no text, and it is no separator.
        buf[n - 1] = '\0';
        sep = n >= 2 && highByte(buf[n - 2]) && notText(buf);
        buf[n - 1] = kSep;
    } else if (n > 0 && highByte(buf[n - 1])) {
        completes = notText(buf);
    }
    size_t at = n;
    if (sep)
        buf[at++] = kSep;
    memcpy(buf + at, name, m + 1);
    if (completes) {
        errno = EILSEQ;
        return -1;
    }
    return 0;
}

bool qzJoinPath_(const char *dir, const char *name, std::string *out)
{
    const size_t room =
        keptLength(dir != nullptr ? dir : "") + strlen(name != nullptr ? name : "") + 2;
    out->assign(room, '\0');
    const int rc = qzJoinPath_(out->data(), room, dir, name);
    const int err = errno;
    out->resize(strlen(out->c_str()));
    errno = err;
    return rc == 0;
}
