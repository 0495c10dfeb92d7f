// Submit options embedded in a job script: "#DOZO" lines gathered, cut into words, and read by
// the option parser with masks that keep what the record already holds.
#include "batch/submit/scriptopts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/port/port.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/submit/subopts.h"

// parseOptFile_ hands this set to parseSubmitOptions for script text. An option missing here is
// not offered to the parser when it comes from a script.
const char scriptOptionSet[] = "E:T:w:f:k:R:m:J:L:u:i:oo:o:eo:e:n:q:b:t:sp:s:c:W:F:D:S:C:M:P:p:v:"
                               "Ip|Is|I|r|H|x|N|B|h|V|G:X:";

namespace
{

constexpr size_t kWordsGrow = 40;
// The word array lives across calls of parseLine_ and is reused, so the array handed out by one
// call is overwritten by the next. Not meant for two threads at once.
char **words = nullptr;
size_t wordCount = 0;
size_t wordCap = 0;

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *skipWhite(const char *p)
{
    while (isWhite(*p))
        p++;
    return p;
}

// The format must take exactly three strings. Text for *errBuf is cut at SUBOPT_MSG_SIZE bytes, so
// the caller's buffer must be at least that long.
void say(char **errBuf, const char *fmt, const char *a, const char *b, const char *c)
{
    if (errBuf != nullptr && *errBuf != nullptr)
        snprintf(*errBuf, SUBOPT_MSG_SIZE, fmt, a, b, c);
    else
        fprintf(stderr, fmt, a, b, c);
}

void releaseWords()
{
    // Starts at 1 because word 0 is the static program name, not heap memory. The array itself is
    // kept for reuse.
    for (size_t i = 1; i < wordCount; i++)
        free(words[i]);
    wordCount = 0;
}

bool traceOn(int classes)
{
    return (LogClassBits[0] & classes) != 0;
}

} // namespace

extern "C" {

int readOptFile(const char *path, char *buf)
{
    FILE *fp = path != nullptr ? portFopen_(path, "rb") : nullptr;
    if (fp == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", "readOptFile", "fopen",
                  path != nullptr ? path : "");
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> held(fp, fclose);
    // New text is appended to what buf already holds, so buf must be a terminated string on entry.
    size_t used = strlen(buf);
    for (char *line; (line = getNextLine_(fp, 0)) != nullptr;) {
        char *p = const_cast<char *>(skipWhite(line));
        if (*p != '#')
            continue;
        // Cuts at the two characters backslash and n written out in the script, not at a real line
        // feed.
        if (char *cut = strstr(p + 1, "\\n"))
            *cut = '\0';
        const char *q = skipWhite(p + 1);
        if (strncmp(q, "DOZO", 4) != 0)
            continue;
        const char *after = q + 4;
        const char *dash = skipWhite(after);
        if (*dash != '-')
            continue;
        // A later '#' starts a comment, and this cut knows no quotes: a '#' inside a quoted value
        // ends the line too.
        if (char *comment = strchr(const_cast<char *>(dash), '#'))
            *comment = '\0';
        // The first line is kept whole, since parseLine_ wants the "#DOZO" mark once at the start;
        // later lines add just what follows the mark. "#DOZO -q night" and "#DOZO -n 4" become
        // "#DOZO -q night -n 4", the blank after the second mark parting the words.
        const char *piece = used == 0 ? line : after;
        size_t n = strlen(piece);
        // A longer text would lose options at the cut: the script is refused instead.
        if (used + n + 1 > SCRIPT_OPT_TEXT_SIZE) {
            qz_logMsg(LOG_ERR, "%s: option lines of %s exceed %d bytes", "readOptFile", path,
                      SCRIPT_OPT_TEXT_SIZE);
            return -1;
        }
        memcpy(buf + used, piece, n + 1);
        used += n;
    }
    return 0;
}

int parseLine_(const char *text, int *count, char ***out, char **errBuf)
{
    if (words == nullptr) {
        words = static_cast<char **>(calloc(kWordsGrow, sizeof(char *)));
        if (words == nullptr) {
            say(errBuf, "%s: %s() failed, %s.", "parseLine_", "malloc", strerror(errno));
            return -1;
        }
        wordCap = kWordsGrow;
    } else {
        releaseWords();
    }
    static char programName[] = "dozo";
    words[0] = programName;
    wordCount = 1;
    words[1] = nullptr;
    const char *p = skipWhite(text != nullptr ? text : "");
    if (*p != '#')
        return -1;
    p = skipWhite(p + 1);
    if (strncmp(p, "DOZO", 4) != 0)
        return -1;
    p = skipWhite(p + 4);
    if (*p != '-')
        return -1;
    // The words are cut from a private copy, as the cutter moves through writable text and the
    // caller's text is const.
    std::string work = p;
    char *cursor = work.data();
    for (;;) {
        const char *single = strchr(cursor, '\'');
        const char *dbl = strchr(cursor, '"');
        // The quote that comes first in the rest of the text is the one used for the next word. In
        // -J "it's" the double quote precedes the single one, so the apostrophe stays part of the
        // value. Without any quote the double one is passed.
        const char quote = single == nullptr || (dbl != nullptr && dbl <= single) ? '"' : '\'';
        char *w = nextEnclosedValue_(&cursor, quote, quote);
        if (w == nullptr || w[0] == '#')
            break;
        // Room is needed for the new word and the closing NULL. With 40 slots the array grows when
        // 39 words are held, since 39 + 2 exceeds 40.
        if (wordCount + 2 > wordCap) {
            char **grown =
                static_cast<char **>(realloc(words, (wordCap + kWordsGrow) * sizeof(char *)));
            if (grown == nullptr) {
                say(errBuf, "%s: %s() failed, %s.", "parseLine_", "realloc", strerror(errno));
                // After a failed realloc the old array is still valid; it is closed with NULL so
                // that the next call can release its words.
                words[wordCount] = nullptr;
                return -1;
            }
            words = grown;
            wordCap += kWordsGrow;
        }
        char *copy = putstr_(w);
        if (copy == nullptr) {
            say(errBuf, "%s: %s() failed, %s.", "parseLine_", "malloc", strerror(errno));
            words[wordCount] = nullptr;
            return -1;
        }
        words[wordCount++] = copy;
    }
    words[wordCount] = nullptr;
    *count = static_cast<int>(wordCount);
    *out = words;
    return 0;
}

submitParams *parseOptFile_(const char *path, submitParams *params, char **errBuf)
{
    static const char *const kFn = "parseOptFile_";
    if (traceOn(LC_SCHED | LC_EXEC | LC_TRACE))
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    struct stat st {
    };
    if (path == nullptr || params == nullptr || stat(path, &st) != 0) {
        say(errBuf, "%s: %s(%s) failed.", kFn, "access", path != nullptr ? path : "");
        return nullptr;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[SCRIPT_OPT_TEXT_SIZE]);
    if (buf == nullptr)
        return nullptr;
    buf[0] = '\0';
    if (readOptFile(path, buf.get()) != 0)
        return nullptr;
    // A script without option lines is no error: the record goes back unchanged.
    if (buf[0] == '\0')
        return params;
    int count = 0;
    char **argv = nullptr;
    int rc = parseLine_(buf.get(), &count, &argv, errBuf);
    if (rc == 0 && count >= 2) {
        // Parsing starts behind word 0, the program name. The index is a global of the option
        // parser and must be set again before each run.
        optWordIndex_ = 1;
        // The inverted option words serve as masks: a bit already set in the record is 0 in its
        // mask, which is how options given earlier keep precedence over those in the script.
        rc = parseSubmitOptions(count, argv, scriptOptionSet, params, ~params->options,
                                ~params->options2, ~params->options3, errBuf);
    }
    if (rc != 0) {
        if (traceOn(LC_EXEC | LC_TRACE))
            qz_logMsg(LOG_DEBUG, "%s: parent malloc faild!", kFn);
        return nullptr;
    }
    return params;
}

} // extern "C"
