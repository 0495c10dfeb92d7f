// IPv6 address texts: recognition, IPv4-mapped forms and writing out "::".
#include <cstring>
#include <string>

#include "base/runtime/util.h"

namespace
{

// expandIPv6Text_'s result; a longer result is cut.
char expanded[2048];

int groupsIn(const std::string &part)
{
    if (part.empty())
        return 0;
    int n = 1;
    for (char c : part)
        n += c == ':';
    return n;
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
    std::string result;
    const char *gap = strstr(text, "::");
    if (gap == nullptr) {
        result = text;
    } else {
        const std::string before(text, static_cast<size_t>(gap - text));
        const std::string after(gap + 2);
        result = before;
        if (!before.empty())
            result += ':';
        for (int i = groupsIn(before) + groupsIn(after); i < 8; i++)
            result += "0:";
        if (after.empty()) {
            if (!result.empty() && result.back() == ':')
                result.pop_back();
        } else {
            result += after;
        }
    }
    const size_t n = result.size() < sizeof expanded ? result.size() : sizeof expanded - 1;
    memcpy(expanded, result.data(), n);
    expanded[n] = '\0';
    return expanded;
}
}
