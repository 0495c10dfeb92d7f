// Requeue exit values: the check that rewrites a list in its clean form with the messages of
// each place the list comes from, and the parse into a submission's entries.
#include "batch/submit/requeue.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"

namespace
{

// Checks lists of exit values and turns them into entries. requeueEValuesCheck makes two passes,
// each over its own copy of the text: findAll first learns which part holds "all", because that
// decides which words checkWords may then keep in the Rewrite. parseRequeueEValues separately
// builds an array that addRequeueEValue keeps closed with an end entry. Check and parse take their
// words from getNextWordParen, which moves a cursor through the text. The two parse functions
// share entryRoom, so one parse must finish before another begins.
const char kFn[] = "requeueEValuesCheck";

// Batch errors of the lists.
constexpr int kErrConf = 98;
constexpr int kErrNotInt = 299;
constexpr int kErrRepeated = 300;
constexpr int kErrWithAll = 301;
constexpr int kErrWithoutAll = 302;
constexpr int kErrNoValid = 303;
constexpr int kErrParen = 333;

// Kept values and the rewritten text have fixed room: a word beyond it counts as repeated.
constexpr size_t kMaxKept = 400;
constexpr size_t kMaxText = 4095;
constexpr int kFirstRoom = 16;

// The order gives the index into both row tables of report, so a new problem needs an entry in
// each of them and in submitError.
enum Problem { NOT_INT, REPEATED, NO_VALID, WITH_ALL, WITHOUT_ALL };

// Messages in the order Q1, A1, Q2, A2, Q5, A5, Q3, A3, Q4, A4, P1, P2, P3, P4.
const char *const messages[] = {
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> is "
    "not an integer between 0-255; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> of application profile <%s> in qzb.applications is not an "
    "integer between 0-255; ignoring",
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> is "
    "repeated; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> of application profile <%s> in qzb.applications is repeated; "
    "ignoring",
    "%s: File %s in section Queue ending at line %d: No valid requeue exit values <%s> for queue "
    "<%s>; ignoring",
    "%s: No valid requeue exit values <%s> for application profile <%s> in qzb.applications; "
    "ignoring",
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> with "
    "\"all\"; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> for application profile <%s> in qzb.applications with "
    "\"all\"; ignoring",
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> "
    "without \"all\"; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> for application profile <%s> in qzb.applications without "
    "\"all\"; ignoring",
    "%s: File %s in the Parameters section ending at line %d: An exit value <%s> in "
    "PREEXEC_EXCLUDE_EXIT_VALUES/PREEXEC_EXCLUDE_HOST_EXIT_VALUES is specified more than once; "
    "ignoring redundant values",
    "%s: File %s in the Parameters section ending at line %d: Requeue exit value <%s> must be an "
    "integer between 1-98 or 100-255; ignoring",
    "%s: File %s in the Parameters section ending at line %d: The value \"all\" overrides the "
    "specific exit value <%s>; ignoring the specific value",
    "%s: File %s in the Parameters section ending at line %d: The value <%s> can only be "
    "specified when using the keyword \"all\"; ignoring the value"};

int submitError(Problem p)
{
    switch (p) {
    case NOT_INT:
        return kErrNotInt;
    case REPEATED:
        return kErrRepeated;
    case WITH_ALL:
        return kErrWithAll;
    case WITHOUT_ALL:
        return kErrWithoutAll;
    default:
        return kErrNoValid;
    }
}

struct Place {
    const char *file;
    const char *name;
    int line;
    int mode;
};

// Reports a problem with word in the place's style. False in submission mode: the check ends.
bool report(const Place &at, Problem p, const char *word)
{
    const char *file = at.file != nullptr ? at.file : "";
    const char *name = at.name != nullptr ? at.name : "";
    // Queue messages stand at even indexes with the application one right behind, so WITH_ALL
    // gives 6 for a queue and 7 for an application. Parameters have their own four texts, and -1
    // marks NO_VALID, which has none there.
    static const int queueRow[] = {0, 2, 4, 6, 8};
    static const int paramsRow[] = {11, 10, -1, 12, 13};
    switch (at.mode) {
    case REQUEUE_MODE_QUEUE:
        qz_logMsg(LOG_ERR, messages[queueRow[p]], kFn, file, at.line, word, name);
        return true;
    case REQUEUE_MODE_APP:
        qz_logMsg(LOG_ERR, messages[queueRow[p] + 1], kFn, word, name);
        return true;
    case REQUEUE_MODE_SUBMIT:
        fprintf(stderr, "%s: ", word);
        qzberrno = submitError(p);
        return false;
    default:
        if (paramsRow[p] >= 0)
            qz_logMsg(LOG_ERR, messages[paramsRow[p]], kFn, file, at.line, word);
        return true;
    }
}

// The prefix must be in capitals, since only the word is converted. A shorter word stops at its
// terminator, which differs from the prefix letter, so nothing behind it is read.
bool startsNoCase(const char *word, const char *prefix)
{
    for (; *prefix != '\0'; ++word, ++prefix)
        if (toupper(static_cast<unsigned char>(*word)) != *prefix)
            return false;
    return true;
}

// The value of a whole integer word from 0 to 255, or -1.
int exitValue(const char *word)
{
    if (!isIntString_(word))
        return -1;
    const int v = parseIntBounded_(word, 256, -1);
    return v == INT_MAX ? -1 : v;
}

// The main list and EXCLUDE(...) are judged apart: "all ~5 EXCLUDE(7)" gives MAIN_PART, so ~5 is
// allowed in the main list and the plain 7 in the exclude part.
enum AllPart { NO_ALL, MAIN_PART, EXCLUDE_PART };

// The first pass: where "all" stands. False when a repeat ends the check.
bool findAll(const std::string &text, const Place &at, AllPart &all, int &result)
{
    std::string copy = text;
    char *cursor = copy.data();
    bool inExclude = false;
    all = NO_ALL;
    while (const char *w = getNextWordParen(&cursor)) {
        if (startsNoCase(w, "EXCLUDE(")) {
            inExclude = true;
        } else if (w[0] == ')' && inExclude) {
            inExclude = false;
        } else if (strcmp(w, "all") == 0) {
            if (all == NO_ALL) {
                all = inExclude ? EXCLUDE_PART : MAIN_PART;
                continue;
            }
            if (!report(at, REPEATED, "all"))
                return false;
            // The first "all" settles the part, so the scan can stop after reporting the repeat;
            // the -1 is carried into checkWords as its starting result.
            result = -1;
            break;
        }
    }
    return true;
}

// The clean list being built. Exclusions are in kept as negative numbers, and kept has no note of
// the part, so "5 EXCLUDE(5)" counts the second 5 as a repeat.
struct Rewrite {
    std::string text;
    std::vector<int> kept;
    bool allWritten = false;

    bool room(const char *word) const
    {
        return kept.size() < kMaxKept && text.size() + strlen(word) + 1 <= kMaxText;
    }
    bool has(int v) const
    {
        for (int k : kept)
            if (k == v)
                return true;
        return false;
    }
    void append(const std::string &word) { text += word + " "; }
};

// Rejects a plain value where "all" applies, a repeat, or (parameters) 0 and 99.
int checkWords(const std::string &textIn, const Place &at, AllPart all, Rewrite &rw, int result)
{
    std::string copy = textIn;
    char *cursor = copy.data();
    bool inExclude = false;
    const bool params = at.mode == REQUEUE_MODE_PARAMS;
    while (const char *w = getNextWordParen(&cursor)) {
        const AllPart part = inExclude ? EXCLUDE_PART : MAIN_PART;
        Problem problem = NOT_INT;
        bool refused = false;
        const int v = exitValue(w);
        if (v >= 0) {
            if (params && (v == 0 || v == 99)) {
                refused = true;
            } else if (all == part) {
                refused = true;
                problem = WITH_ALL;
            } else if ((v > 0 && rw.has(v)) || !rw.room(w)) {
                refused = true;
                problem = REPEATED;
            } else {
                rw.kept.push_back(v);
                rw.append(w);
            }
        } else if (strcmp(w, "all") == 0) {
            if (!rw.allWritten) {
                rw.allWritten = true;
                rw.append(w);
            }
        } else if (w[0] == '~') {
            const int n = exitValue(w + 1);
            if (n < 0 || (params && (n == 0 || n == 99))) {
                refused = true;
            } else if (all == NO_ALL || all != part) {
                refused = true;
                problem = WITHOUT_ALL;
            } else if ((n > 0 && rw.has(-n)) || !rw.room(w)) {
                refused = true;
                problem = REPEATED;
            } else {
                // A kept ~5 is stored as -5, apart from a plain 5. Negating 0 would give the plain
                // 0 again, so ~0 is stored as INT_MIN.
                rw.kept.push_back(n > 0 ? -n : INT_MIN);
                rw.append(w);
            }
        } else if (startsNoCase(w, "EXCLUDE")) {
            // Seven letters have matched by now, so w[7] is at worst the terminator and can be
            // read.
            if (at.mode == REQUEUE_MODE_SUBMIT && w[7] != '(') {
                fprintf(stderr, "%s: ", w);
                qzberrno = kErrParen;
                return -2;
            }
            if (params) {
                refused = true;
            } else {
                rw.append(w);
                inExclude = true;
            }
        } else if (w[0] == ')' && inExclude) {
            if (params) {
                refused = true;
            } else {
                rw.append(w);
                inExclude = false;
            }
        } else {
            refused = true;
        }
        if (refused) {
            if (!report(at, problem, w))
                return -2;
            result = -1;
        }
    }
    return result;
}

// Room of the entry array of the parse under way.
int entryRoom = kFirstRoom;

} // namespace

extern "C" {

// Cuts at the first parenthesis and sets the cursor back to the rest: "EXCLUDE(5)" gives
// "EXCLUDE(", then "5", then ")". The cuts are made in the word buffer, so a word must be used
// before the next call.
char *getNextWordParen(char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    char *word = nextWord_(cursor);
    if (word == nullptr)
        return nullptr;
    // This relies on nextWord_ leaving the cursor right behind the word: going back by its length
    // finds the word's start in the text.
    char *start = *cursor - strlen(word);
    if (char *open = strchr(word, '(')) {
        const size_t k = static_cast<size_t>(open - word);
        open[1] = '\0';
        *cursor = start + k + 1;
    } else if (char *close = strchr(word + 1, ')')) {
        // The search began at the second character. With a leading ")" it would otherwise cut an
        // empty word and leave the cursor where it was, and the callers' loops would never end.
        const size_t k = static_cast<size_t>(close - word);
        *close = '\0';
        *cursor = start + k;
    }
    return word;
}

int requeueEValuesCheck(char **out, const char *text, const char *file, const char *name, int line,
                        int mode)
{
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr || text == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    const Place at{file, name, line, mode};
    try {
        int result = 0;
        AllPart all = NO_ALL;
        if (!findAll(text, at, all, result))
            return -1;
        Rewrite rw;
        result = checkWords(text, at, all, rw, result);
        if (result == -2)
            return -1;
        // "all" counts as something kept; a list such as "EXCLUDE()" has neither a value nor "all"
        // and fails here.
        if (rw.kept.empty() && !rw.allWritten) {
            if (mode == REQUEUE_MODE_QUEUE || mode == REQUEUE_MODE_APP) {
                report(at, NO_VALID, text);
            } else if (mode == REQUEUE_MODE_SUBMIT) {
                // The error that report sets must stand, so submission returns before kErrConf
                // would replace it.
                report(at, NO_VALID, text);
                return -1;
            }
            qzberrno = kErrConf;
            return -1;
        }
        if (!rw.text.empty())
            rw.text.pop_back();
        *out = putstr_(rw.text.c_str());
        if (*out == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kFn, "malloc",
                      static_cast<int>(rw.text.size() + 1));
            qzberrno = QZBE_NO_MEM;
            return -1;
        }
        // Only the modes other than submission get here with -1: they hand out the cleaned text
        // and still signal that something was dropped.
        if (result != 0)
            qzberrno = kErrConf;
        return result;
    } catch (...) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kFn, "malloc", static_cast<int>(kMaxText));
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
}

// count leaves out the end entry, and the array must really have entryRoom entries, as it does
// while parseRequeueEValues fills it. Values are compared without their kind, so a 5 already
// listed also bars an excluded 5.
int addRequeueEValue(requeueExitValue **entries, int count, int value, int kind)
{
    if (entries == nullptr || *entries == nullptr || count < 0)
        return -1;
    for (int i = 0; i < count; ++i)
        if ((*entries)[i].exitValue == value)
            return -1;
    // Two slots are needed, one for the entry and one for the new end: with room 16, count 14
    // still fits in slots 14 and 15, and count 15 doubles the room to 32.
    if (count + 2 > entryRoom) {
        auto *grown = static_cast<requeueExitValue *>(
            realloc(*entries, sizeof(requeueExitValue) * static_cast<size_t>(entryRoom) * 2));
        if (grown == nullptr)
            return -1;
        *entries = grown;
        entryRoom *= 2;
    }
    requeueExitValue &e = (*entries)[count];
    e.exclude = static_cast<unsigned char>(kind);
    e.exitValue = value;
    e.mark = 1;
    (*entries)[count + 1] = requeueExitValue{REQUEUE_KIND_END, 0, 0};
    return 0;
}

// Special meanings are coded in the value: 5 is itself, ~5 is -5, "all" is INT_MAX and ~0 is
// INT_MAX - 1, since -0 could not be told from 0. *error is set but not cleared, so the caller
// must set it to 0 first.
int parseRequeueEValues(requeueExitValue **entries, const char *text, int *error, int mode)
{
    if (entries == nullptr || text == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    *entries = nullptr;
    // An earlier parse may have doubled the room; without this reset addRequeueEValue would write
    // past the 16 entries allocated below.
    entryRoom = kFirstRoom;
    auto *list = static_cast<requeueExitValue *>(calloc(kFirstRoom, sizeof(requeueExitValue)));
    if (list == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    // An empty list is thereby already closed and returns 1.
    list[0].exclude = REQUEUE_KIND_END;
    const bool submit = mode == REQUEUE_MODE_SUBMIT;
    int count = 0;
    bool inExclude = false;
    std::string copy = text;
    char *cursor = copy.data();
    while (const char *w = getNextWordParen(&cursor)) {
        bool valid = true;
        int value = 0;
        if (isIntString_(w)) {
            value = exitValue(w);
            valid = value >= 0;
        } else if (w[0] == '~') {
            const int n = exitValue(w + 1);
            valid = n >= 0;
            value = n == 0 ? INT_MAX - 1 : -n;
        } else if (strncmp(w, "all", 3) == 0) {
            value = INT_MAX;
        } else {
            if (startsNoCase(w, "EXCLUDE("))
                inExclude = true;
            else if (w[0] == ')')
                inExclude = false;
            continue;
        }
        if (!valid) {
            if (submit) {
                free(list);
                qzberrno = kErrNotInt;
                return -1;
            }
            if (error != nullptr)
                *error = 1;
            continue;
        }
        const int room = entryRoom;
        // In parameters mode the whole list is an exclusion list, with or without EXCLUDE(...).
        const int kind =
            mode == REQUEUE_MODE_PARAMS || inExclude ? REQUEUE_KIND_EXCLUDE : REQUEUE_KIND_VALUE;
        if (addRequeueEValue(&list, count, value, kind) == 0) {
            ++count;
            continue;
        }
        // A growth that failed leaves the room as it was.
        const bool noMemory = count + 2 > room && entryRoom == room;
        if (submit || noMemory) {
            free(list);
            qzberrno = noMemory ? QZBE_NO_MEM : kErrRepeated;
            return -1;
        }
        if (error != nullptr)
            *error = 1;
    }
    // The array is cut to the entries in use plus the end entry: "all ~5" gives 3.
    auto *shrunk = static_cast<requeueExitValue *>(
        realloc(list, sizeof(requeueExitValue) * static_cast<size_t>(count + 1)));
    if (shrunk == nullptr) {
        free(list);
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    *entries = shrunk;
    return count + 1;
}

} // extern "C"
