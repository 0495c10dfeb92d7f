// Text comparisons that ignore the case of ASCII letters, whatever the locale.
#include "orch/foundation/vemstring.h"

namespace
{

// Folds only A to Z, byte by byte, and builds both comparisons on that folding, so bytes above 127
// match only themselves and a null argument makes either comparison answer 0.
int lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

} // namespace

extern "C" {

int vemStrEqualNoCase(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (lowerAscii(static_cast<unsigned char>(*a)) !=
            lowerAscii(static_cast<unsigned char>(*b)))
            return 0;
    }
    // At least one text has ended here: "vem" against "VEMKD" leaves '\0' against 'K', so the
    // result is 0.
    return *a == *b ? 1 : 0;
}

int vemStrPrefixNoCase(const char *text, const char *prefix, size_t n)
{
    if (text == nullptr || prefix == nullptr)
        return 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\0' || prefix[i] == '\0' ||
            lowerAscii(static_cast<unsigned char>(text[i])) !=
                lowerAscii(static_cast<unsigned char>(prefix[i])))
            return 0;
    }
    return 1;
}
}
