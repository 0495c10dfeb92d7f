// The FAIRSHARE bracket check and the cut to the share list.
#include "batch/conf/liveconfshares.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "batch/conf/confutil.h"
#include "batch/conf/liveconfmsg.h"

namespace
{

constexpr size_t kKeywordLength = 11; // USER_SHARES

// 1, or the negative reason of the check.
int bracketCode(const char *text)
{
    // strnlen stops at the end of a text shorter than the keyword, so p never passes the
    // terminator. The word itself is not compared.
    const char *p = text + strnlen(text, kKeywordLength);
    while (bconf::isBlank(*p))
        p++;
    if (*p != '[')
        return -1;
    // For "USER_SHARES[[a,1] [b,2]]" the depth runs 1, 2, 1, 2, 1, 0 and the result is 1. A single
    // level such as "[a,1]" is accepted too.
    int depth = 0;
    char last = '\0';   // the bracket seen last
    bool words = false; // non-blank text since it
    for (; *p != '\0'; p++) {
        if (*p == '[') {
            if (words && last != '\0')
                return -3;
            depth++;
        } else if (*p == ']') {
            // Text before a "]" is a share's content if the last bracket was "[", but stray if it
            // was "]", as in "[[a,1] x]".
            if (words && last == ']')
                return -3;
            if (--depth == 0) {
                for (p++; *p != '\0'; p++)
                    if (!bconf::isBlank(*p))
                        return -2;
                return 1;
            }
        } else {
            if (!bconf::isBlank(*p))
                words = true;
            // Skips the reset below, so last and words survive until the next bracket.
            continue;
        }
        last = *p;
        words = false;
    }
    return -4;
}

} // namespace

extern "C" {

int LiC_checkQueueFairShare(const char *text, char *errBuf, int *code)
{
    if (text == nullptr)
        return 1;
    const int r = bracketCode(text);
    if (errBuf == nullptr) {
        if (code != nullptr)
            *code = r;
    } else if (r != 1) {
        LiC_appendErrMsg(LOG_ERR, "LiC_checkQueueFairShare", errBuf,
                         r == -4 ? " <%s> in FAIRSHARE has missing or mismatched square brackets"
                                 : "<%s> in FAIRSHARE has missing or mismatched square brackets",
                         text);
    }
    return r == 1 ? 1 : 0;
}

int LiC_stripUserShares(char **text)
{
    if (text == nullptr || *text == nullptr)
        return 1;
    char *s = *text;
    char *open = strchr(s, '[');
    char *close = strrchr(s, ']');
    if (open == nullptr || close == nullptr) {
        free(s);
        *text = nullptr;
        return 0;
    }
    // The + 1 wipes the bracket itself as well: "USER_SHARES[[a,1] [b,2]]" becomes "[a,1] [b,2]".
    memset(s, ' ', static_cast<size_t>(open - s) + 1);
    *close = ' ';
    char *start = s;
    while (bconf::isBlank(*start))
        start++;
    size_t n = strlen(start);
    while (n > 0 && bconf::isBlank(start[n - 1]))
        n--;
    // The ranges can overlap, hence memmove. Shifting the text keeps *text at the start of its
    // allocation, so it can still be freed.
    memmove(s, start, n);
    s[n] = '\0';
    return 1;
}

} // extern "C"
