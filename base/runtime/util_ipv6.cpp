// IPv6 address texts: recognition, IPv4-mapped forms and writing out "::".
#include <cstring>

#include "base/runtime/util.h"

namespace
{

// expandIPv6Text_'s result; a longer result is cut.
char expanded[2048];

// Groups in text[0..n): none when empty, else one more than its colons.
int groupsIn(const char *text, size_t n)
{
    if (n == 0)
        return 0;
    int groups = 1;
    for (size_t i = 0; i < n; i++)
        groups += text[i] == ':';
    return groups;
}

// Appends text[0..n) to the result, cutting at the end of the buffer.
void append(size_t *used, const char *text, size_t n)
{
    const size_t room = sizeof expanded - 1 - *used;
    if (n > room)
        n = room;
    memcpy(expanded + *used, text, n);
    *used += n;
    expanded[*used] = '\0';
}

} // namespace

extern "C" {

int isIPv6Text_(const char *text)
{
    return text != nullptr && strchr(text, ':') != nullptr && strchr(text, '.') == nullptr;
}

int isV4MappedText_(char *text)
{
    static const char prefix[] = "::ffff:";
    if (text == nullptr)
        return 0;
    strToLowerInPlace_(text);
    if (strncmp(text, prefix, sizeof prefix - 1) != 0)
        return 0;
    char *rest = text + sizeof prefix - 1;
    return strchr(rest, '.') != nullptr && !isV4MappedText_(rest);
}

char *expandIPv6Text_(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t used = 0;
    expanded[0] = '\0';
    const char *gap = strstr(text, "::");
    if (gap == nullptr) {
        append(&used, text, strlen(text));
        return expanded;
    }
    const size_t beforeLen = static_cast<size_t>(gap - text);
    const char *after = gap + 2;
    const size_t afterLen = strlen(after);
    append(&used, text, beforeLen);
    if (beforeLen > 0)
        append(&used, ":", 1);
    for (int i = groupsIn(text, beforeLen) + groupsIn(after, afterLen); i < 8; i++)
        append(&used, "0:", 2);
    if (afterLen > 0)
        append(&used, after, afterLen);
    else if (used > 0 && expanded[used - 1] == ':')
        expanded[--used] = '\0';
    return expanded;
}
}
