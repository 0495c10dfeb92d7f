// Trimming, quote removal, replacement and the number test of the high-availability methods.
#include "bridge/hatext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

// Edits C texts in place, builds replaced strings and tests or copies text for fixed fields. The
// right-hand trimmers shorten the buffer by writing terminators, while the left-hand ones only
// move the pointer, so a result may point inside the caller's buffer. Such a buffer must be
// writable and be freed through its original pointer.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

char *trim_right(char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    while (n > 0 && isBlank(text[n - 1]))
        text[--n] = '\0';
    return text;
}

char *trim_left(char *text)
{
    if (text == nullptr)
        return nullptr;
    while (isBlank(*text))
        text++;
    return text;
}

char *trim(char *text)
{
    return trim_left(trim_right(text));
}

char *unquote_right(char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == '"')
        text[--n] = '\0';
    return text;
}

char *unquote_left(char *text)
{
    if (text == nullptr)
        return nullptr;
    while (*text == '"')
        text++;
    return text;
}

char *unquote(char *text)
{
    return unquote_left(unquote_right(text));
}

std::string replace_first(const std::string &text, const std::string &pattern,
                          const std::string &replacement)
{
    const size_t at = pattern.empty() ? std::string::npos : text.find(pattern);
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + replacement + text.substr(at + pattern.size());
}

std::string replace_all(const std::string &text, const std::string &pattern,
                        const std::string &replacement)
{
    // An empty pattern matches without advancing, so the loop below would never end.
    if (pattern.empty())
        return text;
    std::string out;
    size_t from = 0;
    // The search resumes after each match and never rescans replacements: "aaa" with "aa" to "b"
    // gives "ba".
    for (size_t at; (at = text.find(pattern, from)) != std::string::npos;
         from = at + pattern.size())
        out.append(text, from, at - from).append(replacement);
    return out.append(text, from, std::string::npos);
}

int is_number(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    char *end = nullptr;
    errno = 0;
    (void)strtol(text, &end, 10);
    // A whole number too large for long falls through to strtod, which can still accept it;
    // "1e999" overflows there and gives 0.
    if (*end == '\0' && errno != ERANGE)
        return 1;
    if (end == text && *text != '.' && *text != '-' && *text != '+')
        return 0;
    errno = 0;
    (void)strtod(text, &end);
    // Whatever it consumed, only a range error makes it no number.
    return errno == ERANGE ? 0 : 1;
}

void copy_field(char *field, size_t size, const char *text)
{
    if (size == 0)
        return;
    // One byte is kept for the terminator: size 4 cuts "abcdef" to "abc". A null text gives an
    // empty field.
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        memcpy(field, text, n);
    field[n] = '\0';
}
