// Heap copies, bounded copies and appends, and small text tests.
#include <cstdlib>
#include <cstring>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"

namespace
{

// dirPartOf_'s result; a directory part that does not fit is refused.
char dirPart[4096];

} // namespace

extern "C" {

// A null text is copied as an empty string, so a null result can only mean that memory ran out.
// The caller frees the copy.
char *putstr_(const char *text)
{
    if (text == nullptr)
        text = "";
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

// On failure the old block stays allocated, so a caller must keep its old pointer until the result
// has been checked.
void *myrealloc(void *ptr, size_t size)
{
    return ptr == nullptr ? malloc(size) : realloc(ptr, size);
}

void *callocOrNull_(size_t count, size_t size)
{
    return count == 0 ? nullptr : calloc(count, size);
}

char *strncpyTerminated_(char *dst, const char *src, size_t n)
{
    if (dst == nullptr || n == 0)
        return dst;
    if (src == nullptr)
        dst[0] = '\0';
    else
        strncpy(dst, src, n);
    // strncpy writes no terminator when the source fills all n bytes: with n 4, "abcdef" ends as
    // "abc".
    dst[n - 1] = '\0';
    return dst;
}

int strcatBounded_(char *buf, size_t size, const char *text)
{
    if (buf == nullptr || text == nullptr || size == 0)
        return -1;
    const size_t used = strnlen(buf, size);
    // No terminator was found within the buffer, so there is no end to append to and nothing is
    // changed.
    if (used == size)
        return -1;
    const size_t room = size - 1 - used;
    const size_t n = strlen(text);
    if (n <= room) {
        memcpy(buf + used, text, n + 1);
        return 0;
    }
    // The part that fits is still appended although -1 is returned: "abcde" in 8 bytes has room
    // for 2, so "xyz" adds "xy".
    memcpy(buf + used, text, room);
    buf[size - 1] = '\0';
    return -1;
}

char *strToLowerInPlace_(char *text)
{
    if (text == nullptr)
        return nullptr;
    // Bytes, not the locale's letters: a Shift-JIS trail byte must stay as it is.
    for (char *p = text; *p != '\0'; p++) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    return text;
}

char *dirPartOf_(const char *path)
{
    if (path == nullptr)
        return nullptr;
    const char *slash = mbStrrchr_(path, '/');
    const char *backslash = mbStrrchr_(path, '\\');
    const char *sep = slash;
    // The later separator wins, so a/b\c gives a/b.
    if (sep == nullptr || (backslash != nullptr && backslash > slash))
        sep = backslash;
    // A separator in first place leaves no directory part, so "/x" gives null.
    if (sep == nullptr || sep == path)
        return nullptr;
    const size_t n = static_cast<size_t>(sep - path);
    if (n >= sizeof dirPart)
        return nullptr;
    memcpy(dirPart, path, n);
    dirPart[n] = '\0';
    return dirPart;
}

int isNotNo_(const char *value)
{
    if (value == nullptr)
        return 1;
    // Only the exact word in either case gives 0; "none" and an empty text give 1. The tests run
    // left to right and stop at the terminator of a short text.
    return (value[0] == 'n' || value[0] == 'N') && (value[1] == 'o' || value[1] == 'O') &&
                   value[2] == '\0'
               ? 0
               : 1;
}
}
