// Bounded string copies and formatting, and small texts built on them.
#include "base/runtime/boundstr.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/runtime/lent.h"

namespace
{

// Length of text within its first size bytes, or -1 when no terminator is there.
long terminatedLength(const char *text, size_t size)
{
    // The search never goes past size bytes, so text need not be terminated.
    const void *end = memchr(text, '\0', size);
    return end == nullptr ? -1 : static_cast<const char *>(end) - text;
}

bool isYes(const char *value)
{
    if (value == nullptr)
        return false;
    char a = static_cast<char>(tolower(static_cast<unsigned char>(value[0])));
    if (a != 'y')
        return false;
    if (value[1] == '\0')
        return true;
    // Each test runs only when the one before it held, so "y" or "ye" ends the check at its
    // terminator without a read beyond it.
    return tolower(static_cast<unsigned char>(value[1])) == 'e' &&
           tolower(static_cast<unsigned char>(value[2])) == 's' && value[3] == '\0';
}

} // namespace

extern "C" {

int strncpyChecked_(char *dst, const char *src, size_t size)
{
    if (dst == nullptr || src == nullptr || size == 0)
        return -1;
    // strncpy pads with NULs up to size, so the last byte is NUL exactly when src fitted. With
    // size 4, "abc" passes, while "abcd" leaves 'd' there and fails.
    strncpy(dst, src, size);
    if (dst[size - 1] != '\0') {
        dst[0] = '\0';
        return -1;
    }
    return 0;
}

int snprintfChecked_(char *buf, int size, const char *fmt, ...)
{
    if (buf == nullptr || size <= 0)
        return -1;
    if (fmt == nullptr) {
        buf[0] = '\0';
        return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, static_cast<size_t>(size), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have, without its NUL, so n equal to size
    // is already one too many.
    if (n < 0 || n >= size) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int strlenBounded_(const char *text, int bound)
{
    if (text == nullptr || bound <= 0)
        return -1;
    return static_cast<int>(terminatedLength(text, static_cast<size_t>(bound)));
}

int strcatPrintf_(char *buf, int size, const char *fmt, ...)
{
    if (buf == nullptr || fmt == nullptr || size <= 0)
        return -1;
    long used = terminatedLength(buf, static_cast<size_t>(size));
    if (used < 0)
        return -1;
    // Room includes the terminator: "abc" in a buffer of 8 leaves 5, enough for four more
    // characters.
    size_t room = static_cast<size_t>(size - used);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + used, room, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= room) {
        buf[used] = '\0'; // the old text stays as it was
        return -1;
    }
    return 0;
}

void strToUpperCopy_(const char *src, char *dst, size_t dstSize)
{
    if (src == nullptr || dst == nullptr || dstSize == 0)
        return;
    size_t i = 0;
    for (; src[i] != '\0' && i < dstSize - 1; i++)
        dst[i] = static_cast<char>(toupper(static_cast<unsigned char>(src[i])));
    dst[i] = '\0';
}

int isInStringList_(const char *text, const char *const *list, int count)
{
    if (text == nullptr || list == nullptr)
        return 0;
    // The list ends at count or at its first null entry, whichever comes first. The comparison is
    // case-sensitive.
    for (int i = 0; i < count && list[i] != nullptr; i++) {
        if (strcmp(text, list[i]) == 0)
            return 1;
    }
    return 0;
}

int upperCaseDomainPart_(char *userName)
{
    if (userName == nullptr || !isYes(qzUppercaseDomainParam_()))
        return 0;
    char *sep = strchr(userName, '\\');
    if (sep == nullptr)
        return 0;
    // Changes the caller's text in place up to the first backslash: "corp\ann" becomes "CORP\ann".
    // Names without a backslash stay as they are, and the result is 0 on every path.
    for (char *p = userName; p < sep; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return 0;
}

int isInt64String_(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    uint64_t value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return 0;
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Asks whether value * 10 + digit would pass INT64_MAX without computing it. At
        // 922337203685477580 a final 7 is still accepted and a final 8 is not. Signs and blanks
        // fail the digit test above.
        if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return 1;
}

char *waitStatusText_(int status)
{
    // Shared by all calls: the next one overwrites the text, so a caller that keeps it must copy
    // it.
    static char text[128];
    int low = status & 0xff;
    int high = (status >> 8) & 0xff;
    // The order of the tests matters. 0x0300 is exit code 3; 0x8B has an empty high byte and gives
    // signal 11 once the 0x80 bit is masked off; 0x137F is a stop by signal 19. The core dump
    // branch is therefore reached only with a high byte that is not zero.
    if (low == 0)
        snprintf(text, sizeof text, "Exited with code %d", high);
    else if ((status & 0xff00) == 0)
        snprintf(text, sizeof text, "Terminated by signal %d", status & 0x7f);
    else if (low == 127)
        snprintf(text, sizeof text, "Stopped by signal %d", high);
    else if (status & 0x80)
        snprintf(text, sizeof text, "Core dump");
    else
        snprintf(text, sizeof text, "Invalid status %d", status);
    return text;
}

} // extern "C"
