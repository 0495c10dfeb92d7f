// Name lists: "N*name" texts, grouping of repeated names, and their text forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"

namespace
{

constexpr size_t kNameBufSize = 2048;
constexpr size_t kPrintStart = 512;
// Added on top of what an append needs, so that a run of short appends does not reallocate each
// time.
constexpr size_t kPrintSlack = 512;

// Holds the latest result of qzb_splitName. qzb_parseShortStr calls that function for texts of the
// "N*name" form, so a parse also overwrites a name the caller still points to.
char splitBuf[kNameBufSize];
char *printBuf = nullptr;

// One record per function that hands one out; its next call rebuilds it.
nameCountList compressed;
nameCountList compressed2;
nameCountList longParsed;
nameCountList shortParsed;

// Works on a zeroed record and on a half-built one, because names are stored without gaps and
// count covers just those stored. The reset pointers make a second call harmless.
void clearList(nameCountList *list)
{
    for (int i = 0; i < list->count; ++i)
        free(list->names[i]);
    free(list->names);
    free(list->counts);
    list->count = 0;
    list->names = nullptr;
    list->counts = nullptr;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next blank-separated word at *cursor, which moves past it; false at the end.
bool nextWord(const char **cursor, const char **word, size_t *len)
{
    // The word is a slice of the caller's text, not a copy, and has no terminator of its own. From
    // "  a bb" the calls give "a" with length 1, then "bb" with length 2, then false.
    const char *p = *cursor;
    while (isBlank(*p))
        ++p;
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    *word = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    *len = static_cast<size_t>(p - *word);
    *cursor = p;
    return true;
}

char *copyWord(const char *word, size_t len)
{
    auto *c = static_cast<char *>(malloc(len + 1));
    if (c != nullptr) {
        memcpy(c, word, len);
        c[len] = '\0';
    }
    return c;
}

// The record must be cleared before this, or its earlier arrays would be lost. If just one of the
// two blocks is obtained, clearList releases it.
bool allocArrays(nameCountList *list, int capacity, const char *caller)
{
    list->names = static_cast<char **>(calloc(static_cast<size_t>(capacity), sizeof(char *)));
    list->counts = static_cast<int *>(calloc(static_cast<size_t>(capacity), sizeof(int)));
    if (list->names == nullptr || list->counts == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", caller, "calloc");
        clearList(list);
        return false;
    }
    return true;
}

// Groups equal texts; searching from the newest name or the oldest finds the same one.
nameCountList *compress(nameCountList *list, char **texts, int count, bool fromLast,
                        const char *caller)
{
    // Releases the previous result first, so texts must not point at names from the same record. A
    // count of zero or less then gives the empty list even with null texts; null texts fail only
    // with a positive count.
    clearList(list);
    if (count <= 0)
        return list;
    if (texts == nullptr)
        return nullptr;
    // Sized for the case that no text repeats, so the loop below needs no bounds check.
    if (!allocArrays(list, count, caller))
        return nullptr;
    // Entries stand in the order of first appearance, wherever the repeats are: a, a, b, a gives a
    // with 3 and b with 1. Null texts are skipped and not counted.
    for (int i = 0; i < count; ++i) {
        if (texts[i] == nullptr)
            continue;
        int found = -1;
        for (int k = 0; k < list->count && found < 0; ++k) {
            // Turns the step into an index: with three names, the search from the last looks at 2,
            // 1, 0. That finds a text equal to the newest name at the first comparison.
            const int j = fromLast ? list->count - 1 - k : k;
            if (strcmp(list->names[j], texts[i]) == 0)
                found = j;
        }
        if (found >= 0) {
            ++list->counts[found];
            continue;
        }
        char *copy = putstr_(texts[i]);
        if (copy == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", caller, "calloc");
            clearList(list);
            return nullptr;
        }
        list->names[list->count] = copy;
        list->counts[list->count++] = 1;
    }
    return list;
}

// Cuts the arrays down to the entries used.
void shrink(nameCountList *list, const char *caller)
{
    // An empty list may have no arrays at all, and a realloc to size zero could free the block
    // while the record still points to it.
    if (list->count == 0)
        return;
    const auto n = static_cast<size_t>(list->count);
    auto *names = static_cast<char **>(realloc(list->names, n * sizeof(char *)));
    if (names != nullptr)
        list->names = names;
    auto *counts = static_cast<int *>(realloc(list->counts, n * sizeof(int)));
    if (counts != nullptr)
        list->counts = counts;
    // Only logged: a failed realloc leaves the old, larger block valid, so the list is still
    // complete and is returned.
    if (names == nullptr || counts == nullptr)
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", caller, "realloc");
}

// State shared by the parse helpers: the record being built, the function name for log messages
// and the number of entries the arrays can take.
struct Parse {
    nameCountList *list;
    const char *caller;
    int capacity;
};

// Starts a parse: NULL input fails, blank input gives the empty list (*done set).
bool beginParse(Parse *ps, const char *text, bool *done)
{
    clearList(ps->list);
    *done = false;
    // An empty text fails like a null one, whereas a text of blanks alone is accepted below as an
    // empty list.
    if (text == nullptr || *text == '\0') {
        qz_logMsg(LOG_ERR, "%s: bad input", ps->caller);
        return false;
    }
    const char *cursor = text;
    const char *word;
    size_t len;
    if (!nextWord(&cursor, &word, &len)) {
        qz_logMsg(LOG_ERR, "%s: blank input\n", ps->caller);
        *done = true;
        return true;
    }
    // Each word needs at least one character and a blank before the next, so this bounds the
    // number of words. "a b c" has 5 characters, and 5 / 2 + 1 gives room for its 3 words.
    ps->capacity = static_cast<int>(strlen(text) / 2 + 1);
    return allocArrays(ps->list, ps->capacity, ps->caller);
}

// Adds one entry that owns name; false (list released) when the capacity is exceeded.
bool addEntry(Parse *ps, char *name, int count)
{
    // A null name means that the caller's copy failed. Testing it here lets callers pass the
    // result of a copy straight in.
    if (name == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", ps->caller, "calloc");
        clearList(ps->list);
        return false;
    }
    if (ps->list->count >= ps->capacity) {
        // The entry owns name from the moment of the call, so it must be freed here as well; the
        // caller does not do it.
        free(name);
        qz_logMsg(LOG_ERR, "%s: list exceeded allocated memory (shouldn't happen)\n", ps->caller);
        clearList(ps->list);
        return false;
    }
    ps->list->names[ps->list->count] = name;
    ps->list->counts[ps->list->count++] = count;
    return true;
}

// Runs body over a text once the common checks have passed; the list, or NULL.
template <typename Body>
nameCountList *parseList(nameCountList *list, const char *caller, const char *text, Body body)
{
    Parse ps{list, caller, 0};
    bool done;
    if (!beginParse(&ps, text, &done))
        return nullptr;
    // A body that returns false has already released the list, through addEntry or by itself, so
    // nothing is left to clear here.
    if (!done && !body(&ps))
        return nullptr;
    shrink(ps.list, ps.caller);
    return ps.list;
}

bool appendText(char **buf, size_t *cap, size_t *len, const char *text)
{
    const size_t n = strlen(text);
    // len does not count the terminator, hence the 1. With 510 of 512 bytes used, a text of 5
    // needs 516, so the buffer grows to 1028.
    if (*len + n + 1 > *cap) {
        const size_t cap2 = *len + n + 1 + kPrintSlack;
        auto *grown = static_cast<char *>(realloc(*buf, cap2));
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "qzb_printNameList", "realloc");
            return false;
        }
        *buf = grown;
        *cap = cap2;
    }
    // Copies the terminator too, so the buffer is a complete string after every append.
    memcpy(*buf + *len, text, n + 1);
    *len += n;
    return true;
}

bool appendEntry(char **buf, size_t *cap, size_t *len, const char *name, int count, int form)
{
    char number[16];
    snprintf(number, sizeof number, "%d", count);
    // For hostA with count 3 the star form gives "3*hostA ", the pair form "hostA 3 ", and any
    // other value repeats the name three times. Each form ends with a blank, so the finished text
    // does as well.
    switch (form) {
    case NAMELIST_FORM_STAR:
        return appendText(buf, cap, len, number) && appendText(buf, cap, len, "*") &&
               appendText(buf, cap, len, name) && appendText(buf, cap, len, " ");
    case NAMELIST_FORM_PAIR:
        return appendText(buf, cap, len, name) && appendText(buf, cap, len, " ") &&
               appendText(buf, cap, len, number) && appendText(buf, cap, len, " ");
    default:
        for (int i = 0; i < count; ++i)
            if (!appendText(buf, cap, len, name) || !appendText(buf, cap, len, " "))
                return false;
        return true;
    }
}

} // namespace

extern "C" {

char *qzb_splitName(const char *text, int *count)
{
    if (text == nullptr || count == nullptr) {
        qz_logMsg(LOG_ERR, "%s: bad input.\n", "qzb_splitName");
        return nullptr;
    }
    // The name is what follows the last star, and the count is what stands between that star and
    // the one before it: "2*3*hostA" gives hostA and 3.
    const char *star = strrchr(text, '*');
    if (star == nullptr) {
        strncpyTerminated_(splitBuf, text, sizeof splitBuf);
        *count = 1;
        return splitBuf;
    }
    const char *start = text;
    for (const char *p = text; p < star; ++p)
        if (*p == '*')
            start = p + 1;
    char number[32];
    const auto n = static_cast<size_t>(star - start);
    // The size passed includes the terminator: for "12*hostA" n is 2 and the size 3. A longer
    // count text is cut to what number can hold.
    strncpyTerminated_(number, start, n < sizeof number ? n + 1 : sizeof number);
    // Leading digits are enough, so "4x*hostA" gives 4. "*hostA", "x*hostA" and "0*hostA" are
    // logged and count as 1.
    int value = 0;
    // Text that does not start with a number counts as a bad format too.
    if (sscanf(number, "%d", &value) != 1 || value < 1) {
        qz_logMsg(LOG_ERR, "%s: bad input format.  Assuming 1 host.\n", "qzb_splitName");
        value = 1;
    }
    // With nothing after the star, as in "3*", the name is empty and the count is set to 1
    // whatever number was given.
    strncpyTerminated_(splitBuf, star + 1, sizeof splitBuf);
    *count = splitBuf[0] == '\0' ? 1 : value;
    return splitBuf;
}

nameCountList *qzb_compressStrList(char **texts, int count)
{
    return compress(&compressed, texts, count, false, "qzb_compressStrList");
}

// Gives the same entries as qzb_compressStrList but in a record of its own, so one result of each
// can be in use at the same time.
nameCountList *qzb_compressStrList2(char **texts, int count)
{
    return compress(&compressed2, texts, count, true, "qzb_compressStrList2");
}

char *qzb_printNameList(const nameCountList *list, int form)
{
    // Freed before the argument is checked, so the earlier text is gone even when this call
    // returns null.
    free(printBuf);
    printBuf = nullptr;
    if (list == nullptr) {
        qz_logMsg(LOG_ERR, "%s: NULL input.\n", "qzb_printNameList");
        return nullptr;
    }
    size_t cap = kPrintStart;
    size_t len = 0;
    // Zeroed, so a list without entries yields an empty string rather than unset bytes.
    char *buf = static_cast<char *>(calloc(cap, 1));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "qzb_printNameList", "calloc");
        return nullptr;
    }
    for (int i = 0; i < list->count; ++i) {
        const char *name = list->names[i] != nullptr ? list->names[i] : "";
        if (!appendEntry(&buf, &cap, &len, name, list->counts[i], form)) {
            free(buf);
            return nullptr;
        }
    }
    // Handed over only when complete. After a failure printBuf stays null, and the next call has
    // nothing to free.
    printBuf = buf;
    return printBuf;
}

// Merges only neighbouring repeats, unlike the compress functions: "a a b a" gives a with 2, b
// with 1 and a with 1, which keeps the order of the text.
nameCountList *qzb_parseLongStr(const char *text)
{
    return parseList(&longParsed, "qzb_parseLongStr", text, [text](Parse *ps) {
        const char *cursor = text;
        const char *word;
        size_t len;
        const char *runWord = nullptr;
        size_t runLen = 0;
        int run = 0;
        for (;;) {
            const bool more = nextWord(&cursor, &word, &len);
            // Closes the current run when the word changes or the text ends. At the end word and
            // len are left from the previous step, so more is tested first. Comparing the lengths
            // before the bytes keeps "ab" and "abc" apart.
            if (run > 0 && (!more || len != runLen || memcmp(word, runWord, len) != 0)) {
                if (!addEntry(ps, copyWord(runWord, runLen), run))
                    return false;
                run = 0;
            }
            if (!more)
                return true;
            // Runs after the flush above, so a changed word starts its own run in the same pass.
            // The run is remembered as a slice and copied once, when it closes.
            if (run == 0) {
                runWord = word;
                runLen = len;
            }
            ++run;
        }
    });
}

// In the pair form "hostA 2 hostB 3" gives hostA with 2 and hostB with 3. In any other form each
// word goes through qzb_splitName, so "2*hostA hostB" gives 2 and 1.
nameCountList *qzb_parseShortStr(const char *text, int form)
{
    return parseList(&shortParsed, "qzb_parseShortStr", text, [text, form](Parse *ps) {
        const char *cursor = text;
        const char *word;
        size_t len;
        while (nextWord(&cursor, &word, &len)) {
            // qzb_splitName needs a terminated text, and the slice runs on into the rest of the
            // input. If the copy fails, both branches are passed over and addEntry reports it.
            char *name = copyWord(word, len);
            int count = 1;
            if (name != nullptr && form == NAMELIST_FORM_PAIR) {
                const char *numWord;
                size_t numLen;
                // A last name without its number rejects the whole text. The name is not in the
                // list yet, so it is freed separately.
                if (!nextWord(&cursor, &numWord, &numLen)) {
                    free(name);
                    qz_logMsg(LOG_ERR, "%s: QZB_MCPU_HOSTS format error\n", ps->caller);
                    clearList(ps->list);
                    return false;
                }
                char number[32];
                strncpyTerminated_(number, numWord,
                                   numLen < sizeof number ? numLen + 1 : sizeof number);
                count = atoi(number);
            } else if (name != nullptr) {
                // The split name lies in a static buffer that the next word overwrites, so the
                // entry gets a heap copy of its own. The original word can then be freed.
                char *plain = putstr_(qzb_splitName(name, &count));
                free(name);
                name = plain;
            }
            if (!addEntry(ps, name, count))
                return false;
        }
        return true;
    });
}

} // extern "C"
