// The option-word reader of the commands, colon-separated tokens and integer pairs, and the
// version option.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"

int optWordIndex_ = 1;
char *optWordArg_ = nullptr;

namespace
{

// Option names are returned in this buffer; longer names are cut to 15 characters.
char optName[16];
char optError[] = ":";
// Room left in a message for the program name and for the option.
constexpr int kMsgPartMax = 100;

// Tokens of nextColonToken_ and parseIntPair_; a longer token is refused.
char token[512];

// The message goes to the caller's buffer when one is given, else to the standard error.
void reportOption(char **msgBuf, const char *fmt, const char *prog, const char *what,
                  size_t whatLen)
{
    char p[kMsgPartMax + 1];
    char w[kMsgPartMax + 1];
    snprintf(p, sizeof p, "%s", prog);
    snprintf(w, sizeof w, "%.*s", static_cast<int>(whatLen < sizeof w ? whatLen : sizeof w - 1),
             what);
    if (msgBuf != nullptr && *msgBuf != nullptr)
        snprintf(*msgBuf, OPT_WORD_MSG_SIZE, fmt, p, w);
    else
        fprintf(stderr, fmt, p, w);
}

char *returnName(const char *name, size_t n)
{
    if (n >= sizeof optName)
        n = sizeof optName - 1;
    memcpy(optName, name, n);
    optName[n] = '\0';
    return optName;
}

enum class Token { none, ok, tooLong };

// Skips one leading " ", ":" or "=" and copies the text up to the next ":" or "=" into the
// token buffer, advancing the cursor over both.
Token takeToken(char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return Token::none;
    char *p = *cursor;
    if (*p == ' ' || *p == ':' || *p == '=')
        p++;
    if (*p == '\0')
        return Token::none;
    const size_t n = strcspn(p, ":=");
    if (n >= sizeof token)
        return Token::tooLong;
    memcpy(token, p, n);
    token[n] = '\0';
    *cursor = p + n;
    return Token::ok;
}

} // namespace

extern "C" {

char *getOptWord_(int argc, char **argv, const char *optString, char **msgBuf)
{
    if (argv == nullptr || optWordIndex_ < 0 || optWordIndex_ >= argc)
        return nullptr;
    const char *word = argv[optWordIndex_];
    if (word == nullptr || word[0] != '-')
        return nullptr;
    if (word[1] == '-') {
        optWordIndex_++;
        return nullptr;
    }
    if (optString == nullptr)
        return nullptr;
    optWordArg_ = nullptr;
    const char *prog = argv[0] != nullptr ? argv[0] : "";
    const char *opt = word[1] != '\0' ? word + 1 : word;
    const size_t optLen = strlen(opt);

    // Every error moves past the word, so a caller that carries on cannot loop on it.
    optWordIndex_++;
    for (const char *p = optString; *p != '\0';) {
        const char *name = p;
        const size_t n = strcspn(p, "|:");
        if (p[n] == '\0')
            return optError;
        const bool takesArg = p[n] == ':';
        p += n + 1;
        if (strncmp(opt, name, n) != 0 || optLen < n)
            continue;
        if (optLen == n) {
            if (!takesArg)
                return returnName(name, n);
            if (optWordIndex_ >= argc || argv[optWordIndex_] == nullptr) {
                reportOption(msgBuf, "%s: option requires an argument -- %s\n", prog, name, n);
                return optError;
            }
            optWordArg_ = argv[optWordIndex_++];
            return returnName(name, n);
        }
        if (!takesArg) {
            reportOption(msgBuf, "%s: option cannot have an argument -- %s\n", prog, name, n);
            return optError;
        }
        optWordArg_ = const_cast<char *>(opt + n);
        return returnName(name, n);
    }
    reportOption(msgBuf, "%s: illegal option -- %s\n", prog, opt, optLen);
    return optError;
}

char *nextColonToken_(char **cursor)
{
    return takeToken(cursor) == Token::ok ? token : nullptr;
}

int parseIntPair_(char **cursor, int *first, int *second)
{
    if (first == nullptr || second == nullptr)
        return -1;
    *first = 2147483647;
    *second = 2147483647;
    const Token got = takeToken(cursor);
    if (got == Token::none || (got == Token::ok && token[0] == '\0'))
        return 0;
    if (got == Token::tooLong)
        return -1;

    // "3,4", "3/4", ",4", "3," or a lone "3".
    const char *before = token;
    const char *after = nullptr;
    char *sep = token + strcspn(token, ",/");
    if (*sep != '\0') {
        *sep = '\0';
        if (sep == token)
            before = nullptr;
        if (sep[1] != '\0')
            after = sep + 1;
    }
    if (before == nullptr && after == nullptr)
        return -1;
    if ((before != nullptr && !isIntString_(before)) || (after != nullptr && !isIntString_(after)))
        return -1;
    if (before != nullptr)
        *first = atoi(before);
    if (after != nullptr)
        *second = atoi(after);
    return 0;
}

int handleVersionOption_(int argc, char **argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr)
        return 0;
    const char *slash = strrchr(argv[0], '/');
    setEnvVar_("QZM_INVOKE_CMD", slash != nullptr ? slash + 1 : argv[0]);
    if (argc < 2 || argv[1] == nullptr || strcmp(argv[1], "-V") != 0)
        return 0;
    fputs("QZM 8.3\n", stderr);
    return 1;
}
}
