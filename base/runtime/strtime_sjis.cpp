// Shift-JIS-aware character search and the conversion of escaped characters handed in from
// outside ("\u" escapes into UTF-8, "\x" octal escapes into 8-bit bytes).
#include <cstdlib>
#include <cstring>

#include "base/runtime/strtime.h"

namespace
{

// Off until the configuration asks for Shift-JIS input.
int multiByteMode = 0;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The next byte to compare: a trail byte of a two-byte character is never compared.
const char *stepChar(const char *p)
{
    return isSjisCharAt_(p) ? p + 2 : p + 1;
}

// Writes a code point as UTF-8 (0 as the two bytes C0 80); returns the bytes written.
int putUtf8(unsigned cp, char *out)
{
    if (cp >= 1 && cp <= 0x7f) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp <= 0x7ff) {
        out[0] = static_cast<char>(0xc0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3f));
        return 2;
    }
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
}

// Rebuilds one argument word in place; false when the copy cannot be made.
bool unescapeOctalWord(char *word)
{
    char *copy = strdup(word);
    if (copy == nullptr)
        return false;
    char *out = word;
    for (const char *p = copy; *p != '\0';) {
        if (p[0] == '\\' && p[1] == 'x' && (p[2] == '2' || p[2] == '3') && isOctal(p[3]) &&
            isOctal(p[4])) {
            *out++ = static_cast<char>(((p[2] - '0') << 6) | ((p[3] - '0') << 3) | (p[4] - '0'));
            p += 5;
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
    free(copy);
    return true;
}

} // namespace

extern "C" {

void setMultiByteMode_(int on)
{
    multiByteMode = on != 0;
}

int isSjisLeadByte_(int byte)
{
    byte &= 0xff;
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xf5);
}

int isSjisTrailByte_(int byte)
{
    byte &= 0xff;
    return (byte >= 0x40 && byte <= 0x7e) || (byte >= 0x80 && byte <= 0xfc);
}

int isSjisCharAt_(const char *pos)
{
    return multiByteMode && pos != nullptr && isSjisLeadByte_(pos[0]) && isSjisTrailByte_(pos[1]);
}

char *mbStrchr_(const char *text, int ch)
{
    if (text == nullptr)
        return nullptr;
    const char c = static_cast<char>(ch);
    for (const char *p = text;; p = stepChar(p)) {
        if (*p == c)
            return const_cast<char *>(p);
        if (*p == '\0')
            return nullptr;
    }
}

char *mbStrrchr_(const char *text, int ch)
{
    const char c = static_cast<char>(ch);
    if (text == nullptr || c == '\0')
        return nullptr;
    const char *last = nullptr;
    for (const char *p = text; *p != '\0'; p = stepChar(p)) {
        if (*p == c)
            last = p;
    }
    return const_cast<char *>(last);
}

void unescapeUnicode_(char *text)
{
    if (text == nullptr || strstr(text, "\\u") == nullptr)
        return;
    char *copy = strdup(text);
    if (copy == nullptr)
        return;
    // Six input characters give at most three bytes: the text never grows.
    char *out = text;
    for (const char *p = copy; *p != '\0';) {
        if (p[0] == '\\' && p[1] == 'u') {
            unsigned cp = 0;
            int i = 0;
            for (; i < 4 && hexValue(p[2 + i]) >= 0; i++)
                cp = (cp << 4) | static_cast<unsigned>(hexValue(p[2 + i]));
            if (i == 4) {
                out += putUtf8(cp, out);
                p += 6;
            } else {
                *out++ = *p++;
                *out++ = *p++;
            }
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
    free(copy);
}

void unescapeOctalArgs_(int argc, char **argv)
{
    const char *convert = getenv("QZM_CONVERT_8BIT_INPUT");
    if (argv == nullptr || convert == nullptr ||
        (strcmp(convert, "y") != 0 && strcmp(convert, "Y") != 0))
        return;
    for (int i = 0; i < argc; i++) {
        if (argv[i] != nullptr && strstr(argv[i], "\\x") != nullptr && !unescapeOctalWord(argv[i]))
            return;
    }
}
}
