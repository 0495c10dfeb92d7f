// Shell words of command lines and the splitting of texts into quoted tokens.
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"

namespace
{

// Finds or replaces the first word of a command line and splits texts into heap-allocated tokens.
// replaceShellWord_ locates the word in both of its inputs with nextShellWord_ and joins the
// pieces. parseString2Tokens collects its tokens through appendWord and hands the array and its
// words over to the caller only on success. When it fails, freeWords releases what was collected
// and the caller's outputs stay untouched.
void freeWords(char **words, int count)
{
    for (int i = 0; i < count; i++)
        free(words[i]);
    free(words);
}

// Appends a heap copy of text[0..n) to the word array; false when memory runs out.
bool appendWord(char ***words, int *count, const char *text, size_t n)
{
    char *word = static_cast<char *>(malloc(n + 1));
    if (word == nullptr)
        return false;
    memcpy(word, text, n);
    word[n] = '\0';
    char **grown = static_cast<char **>(myrealloc(*words, (*count + 1) * sizeof(char *)));
    // The old array is still valid and still in *words when growing fails, so only the new word is
    // freed here and the caller can release the rest.
    if (grown == nullptr) {
        free(word);
        return false;
    }
    grown[(*count)++] = word;
    *words = grown;
    return true;
}

} // namespace

extern "C" {

// Returns a pointer into the text, not a copy, and writes no terminator, so the word's end is
// known only through len. A quoted word starts after its opening quote, and without a closing
// quote it runs to the end of the text.
char *nextShellWord_(char *text, int *len)
{
    if (len != nullptr)
        *len = 0;
    if (text == nullptr)
        return nullptr;
    text += strspn(text, " \t\n");
    size_t n;
    if (*text == '"' || *text == '\'') {
        const char quote = *text++;
        const char *close = strchr(text, quote);
        n = close != nullptr ? static_cast<size_t>(close - text) : strlen(text);
    } else {
        n = strcspn(text, " \t\n&;<>|");
    }
    if (len != nullptr)
        *len = static_cast<int>(n);
    return text;
}

int replaceShellWord_(const char *text, const char *replacement, char *dst, size_t dstSize)
{
    if (text == nullptr || replacement == nullptr || dst == nullptr || dstSize == 0)
        return -1;
    int oldLen, newLen;
    const char *oldWord = nextShellWord_(const_cast<char *>(text), &oldLen);
    const char *newWord = nextShellWord_(const_cast<char *>(replacement), &newLen);
    // The head keeps leading blanks and an opening quote, and the tail keeps the closing one. The
    // old word's quotes therefore stay while the replacement's are dropped: replacing in "a b" -x
    // with 'c' gives "c" -x.
    const size_t head = static_cast<size_t>(oldWord - text);
    const char *tail = oldWord + oldLen;
    const size_t tailLen = strlen(tail);
    const size_t total = head + static_cast<size_t>(newLen) + tailLen;
    // The total leaves out the terminator, so a total equal to dstSize does not fit either.
    if (total >= dstSize)
        return -1;
    // Built aside: the destination may be one of the inputs.
    char *result = static_cast<char *>(malloc(total + 1));
    if (result == nullptr)
        return -1;
    memcpy(result, text, head);
    memcpy(result + head, newWord, static_cast<size_t>(newLen));
    memcpy(result + head + newLen, tail, tailLen + 1);
    memcpy(dst, result, total + 1);
    free(result);
    return 0;
}

int parseString2Tokens(const char *text, int extra, char ***words, int *count)
{
    static const char fname[] = "parseString2Tokens()";
    if (text == nullptr || words == nullptr || count == nullptr)
        return -1;
    if (LogClassBits[0] & LC_TRACE) {
        qz_logMsg(LOG_DEBUG, "%s: Entering...", fname);
        qz_logMsg(LOG_DEBUG, "%s: string=%s extra=%d", fname, text, extra);
    }
    char **list = nullptr;
    int n = 0;
    for (const char *p = text;;) {
        while (isBlankChar_(static_cast<unsigned char>(*p)))
            p++;
        if (*p == '\0')
            break;
        size_t len;
        if (*p == '\'') {
            const char *close = strchr(p + 1, '\'');
            if (close == nullptr) {
                if (LogClassBits[0] & LC_TRACE)
                    qz_logMsg(LOG_DEBUG, "%s: Unmatched '", fname);
                freeWords(list, n);
                return -2;
            }
            len = static_cast<size_t>(close - p - 1);
            if (!appendWord(&list, &n, p + 1, len)) {
                freeWords(list, n);
                return -2;
            }
            p = close + 1;
        } else {
            // A quote also ends an unquoted word, so ab'c d' gives two tokens, ab and c d.
            len = strcspn(p, " '");
            if (!appendWord(&list, &n, p, len)) {
                freeWords(list, n);
                return -2;
            }
            p += len;
        }
    }
    // A text of blanks alone ends here with the list still null, so nothing needs freeing. An
    // empty pair of quotes does count as a token, of length zero.
    if (n == 0)
        return -2;
    // The extra slots follow the tokens and are not included in the returned count.
    if (extra > 0) {
        char **grown = static_cast<char **>(
            myrealloc(list, (static_cast<size_t>(n) + extra) * sizeof(char *)));
        if (grown == nullptr) {
            freeWords(list, n);
            return -2;
        }
        list = grown;
        // The caller fills these; cleared so that a forgotten slot is NULL, not garbage.
        memset(list + n, 0, static_cast<size_t>(extra) * sizeof(char *));
    }
    *words = list;
    *count = n;
    return n;
}
}
