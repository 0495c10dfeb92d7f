// Resource-requirement sections: one requirement cut into its seven sections, and the
// requirements of one submission combined section by section (select parts joined by "&&",
// order and same by ":", usage alternatives multiplied out).
#include "batch/submit/ressect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/submit/darimod.h"

namespace
{

// Cuts requirement texts into sections and joins the sections of several texts into one
// requirement. The path for one submission is initSectionAcc_, then sortBySections once per text,
// which calls splitSections and merges into the accumulator, then mergeSections. The work buffer
// and the usage alternatives live outside the accumulator, so one submission must be finished
// before another starts. The keywords stand in the order of the RES_SECT_ indexes, which the
// section arrays share.
const char *const keywords[RES_SECT_COUNT] = {"select", "order", "rusage", "filter",
                                              "span",   "same",  "cu"};

// The split's work buffer and the usage alternatives of the parse under way.
std::vector<char> workBuf;
char blankText[RES_SECT_COUNT][2];
std::vector<std::string> alternatives;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool blank(const std::string &s)
{
    for (char c : s)
        if (!isSpace(c))
            return false;
    return true;
}

std::string stripped(const std::string &s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The "||" alternatives of a usage text multiplied into the list.
void combine(const std::string &text, std::vector<std::string> &list)
{
    size_t n = 1;
    for (size_t at = text.find("||"); at != std::string::npos; at = text.find("||", at + 2))
        ++n;
    if (!list.empty() && n == 1) {
        for (std::string &alt : list) {
            // A single text joins every alternative: "swp=3" turns "mem=1" and "mem=2" into
            // "mem=1,swp=3" and "mem=2,swp=3". The comma is written even beside a blank side.
            alt = blank(alt) ? "," : alt + ",";
            if (!blank(text))
                alt += text;
        }
        return;
    }
    std::vector<std::string> pieces;
    if (n == 1) {
        pieces.push_back(text);
    } else {
        size_t at = 0;
        while (pieces.size() < n && at <= text.size()) {
            const size_t bar = text.find('|', at);
            pieces.push_back(
                text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos)
                break;
            at = text.find_first_not_of('|', bar);
            if (at == std::string::npos)
                break;
        }
    }
    for (std::string &p : pieces)
        p = stripped(p);
    // A run of bars is skipped as one, and nothing may follow the last, so "a||" yields one piece;
    // a blank fills the list up to n.
    pieces.resize(n, " ");
    for (std::string &p : pieces)
        if (p.empty())
            p = ' '; // a character, not a text: g++ 12 -O3 misreads the text's copy (-Wrestrict)
    if (list.empty()) {
        list = pieces;
        return;
    }
    const size_t old = list.size();
    // Each new piece goes through all old alternatives in turn: "a" and "b" with "c||d" give
    // "a,c", "b,c", "a,d", "b,d".
    std::vector<std::string> next(old * n);
    for (size_t j = 0; j < n; ++j)
        for (size_t k = 0; k < old; ++k) {
            const bool oldBlank = blank(list[k]);
            const bool pieceBlank = blank(pieces[j]);
            std::string &e = next[j * old + k];
            if (oldBlank && pieceBlank)
                e = ',';
            else if (oldBlank) {
                e = ',';
                e += pieces[j];
            } else if (pieceBlank)
                e = list[k] + ",";
            else
                e = list[k] + "," + pieces[j];
        }
    list.swap(next);
}

std::string joined(const std::vector<std::string> &list)
{
    std::string all;
    for (size_t i = 0; i < list.size(); ++i)
        all += (i > 0 ? "||" : "") + list[i];
    return all;
}

// True for the state that initSectionAcc_ leaves, before a section has been stored.
bool freshAccumulator(char **texts, const int *single)
{
    for (int i = 0; i < RES_SECT_COUNT; ++i)
        if (texts[i] != nullptr || single[i] != -1)
            return false;
    return true;
}

} // namespace

extern "C" {

void initSectionAcc_(sectionAcc *acc)
{
    if (acc == nullptr)
        return;
    for (int i = 0; i < RES_SECT_COUNT; ++i) {
        acc->texts[i] = nullptr;
        // -1 means no text yet, 1 one text as it was given, 0 texts already combined.
        acc->single[i] = -1;
        acc->counts[i] = 0;
    }
    alternatives.clear();
}

// Only the texts go; single and counts keep their values, so initSectionAcc_ must run before the
// accumulator is used for a new parse.
void freeSectionAcc_(sectionAcc *acc)
{
    if (acc == nullptr)
        return;
    for (char *&t : acc->texts) {
        free(t);
        t = nullptr;
    }
}

// The section pointers lead into the shared work buffer and hold until the next call. counts is
// added to, not set, and only after every section was found well formed, so a failed split leaves
// it as it was.
int splitSections(const char *text, char **sections, int *counts)
{
    if (text == nullptr || sections == nullptr || counts == nullptr)
        return -1;
    const size_t n = strlen(text);
    try {
        if (workBuf.size() < n + 1)
            workBuf.resize(n + 1);
    } catch (...) {
        return -5;
    }
    char *buf = workBuf.data();
    memcpy(buf, text, n + 1);
    char *found[RES_SECT_COUNT];
    for (int i = 0; i < RES_SECT_COUNT; ++i) {
        const size_t len = strlen(keywords[i]);
        found[i] = nullptr;
        // A keyword counts only with "[" right behind it, so the same word used elsewhere in the
        // text is passed over.
        for (char *p = strstr(buf, keywords[i]); p != nullptr; p = strstr(p + 1, keywords[i]))
            if (p[len] == '[') {
                found[i] = p;
                break;
            }
    }
    for (int i = 0; i < RES_SECT_COUNT; ++i) {
        if (found[i] == nullptr) {
            // Without "select[" the text from the start is the selection, ended by the NUL put at
            // the next keyword: "mem>5 rusage[swp=1]" gives "mem>5". Other missing sections point
            // at the terminator and are empty.
            sections[i] = i == RES_SECT_SELECT ? buf : buf + n;
            continue;
        }
        const size_t len = strlen(keywords[i]);
        *found[i] = '\0';
        if (found[i][len] != '[')
            return -1;
        char *start = found[i] + len + 1;
        // The NUL put at another keyword also stops this search, so in "rusage[a select[b]" the
        // unclosed first section is refused.
        char *end = strchr(start, ']');
        if (end == nullptr)
            return -1;
        *end = '\0';
        sections[i] = start;
    }
    for (int i = 0; i < RES_SECT_COUNT; ++i) {
        size_t len = strlen(sections[i]);
        while (len > 0 && sections[i][len - 1] == ' ')
            sections[i][--len] = '\0';
        if (found[i] == nullptr)
            continue;
        if (len == 0) {
            // A section given empty is told apart from a missing one.
            blankText[i][0] = ' ';
            blankText[i][1] = '\0';
            sections[i] = blankText[i];
        }
        ++counts[i];
    }
    return 0;
}

// The new list is complete before the old one is freed, so on -1 the caller's list and count are
// unchanged. *list must be heap memory or NULL, even with a count of 0, because it is freed.
int combineRusageAlternatives(char *text, char ***list, int *count)
{
    if (text == nullptr || list == nullptr || count == nullptr || *count < 0)
        return -1;
    try {
        std::vector<std::string> current;
        for (int i = 0; i < *count; ++i)
            current.emplace_back((*list)[i] != nullptr ? (*list)[i] : "");
        combine(text, current);
        auto **fresh = static_cast<char **>(calloc(current.size() + 1, sizeof(char *)));
        if (fresh == nullptr)
            return -1;
        for (size_t i = 0; i < current.size(); ++i)
            if ((fresh[i] = putstr_(current[i].c_str())) == nullptr) {
                for (size_t j = 0; j < i; ++j)
                    free(fresh[j]);
                free(fresh);
                return -1;
            }
        for (int i = 0; i < *count; ++i)
            free((*list)[i]);
        free(*list);
        *list = fresh;
        *count = static_cast<int>(current.size());
    } catch (...) {
        return -1;
    }
    return 0;
}

// Works on copies and stores them only when everything has succeeded, so texts and single stay as
// they were on failure; counts may already include this text.
int sortBySections(const char *text, char **texts, int *single, int *counts)
{
    static const char fn[] = "sortBySections()";
    if (texts == nullptr || single == nullptr || counts == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // A fresh accumulator starts a new parse: the alternatives of an earlier one go.
    if (freshAccumulator(texts, single))
        alternatives.clear();
    char *sections[RES_SECT_COUNT];
    const int rc = splitSections(text, sections, counts);
    if (rc != 0) {
        qzberrno = QZBE_BAD_RESREQ;
        return rc;
    }
    try {
        std::string work[RES_SECT_COUNT];
        bool present[RES_SECT_COUNT];
        int flags[RES_SECT_COUNT];
        std::vector<std::string> alts = alternatives;
        for (int i = 0; i < RES_SECT_COUNT; ++i) {
            present[i] = texts[i] != nullptr;
            work[i] = present[i] ? texts[i] : "";
            flags[i] = single[i];
            if (counts[i] > 1 && work[i].empty()) {
                work[i] = ' ';
                present[i] = true;
            }
        }
        for (int i = 0; i < RES_SECT_COUNT; ++i) {
            const std::string next = sections[i];
            // Empty here means that the section was missing; one given empty arrives as a single
            // blank and goes on.
            if (next.empty())
                continue;
            if (!present[i]) {
                flags[i] = 1;
                work[i] = next;
                present[i] = true;
                continue;
            }
            // This stands before the blank test, so even an empty second "span[]" is refused.
            if (i == RES_SECT_FILTER || i == RES_SECT_SPAN || i == RES_SECT_CU) {
                fprintf(stderr,
                        "Syntax Error: Multiple -R resource requirement strings are not "
                        "supported on \"span\" and \"cu\" sections. Specify multiple -R resource "
                        "requirement strings only on order, same, rusage, and select sections.\n");
                qzberrno = QZBE_BAD_RESREQ;
                return -1;
            }
            if (blank(next))
                continue;
            if (blank(work[i])) {
                work[i] = next;
                continue;
            }
            // The first text was stored as given. Only when a second one comes does it get its
            // parentheses or go into the alternatives, so a lone text stays unchanged. Three
            // selections a, b, c become "(a)&&(b)&&(c)".
            if (flags[i] == 1) {
                if (i == RES_SECT_SELECT)
                    work[i] = "(" + work[i] + ")";
                else if (i == RES_SECT_RUSAGE)
                    combine(work[i], alts);
                flags[i] = 0;
            }
            if (i == RES_SECT_SELECT) {
                work[i] += "&&(" + next + ")";
            } else if (i == RES_SECT_RUSAGE) {
                // With "mem=1||mem=2" already listed, "swp=3" gives "mem=1,swp=3||mem=2,swp=3";
                // the text is rebuilt from the list each time, as an addition must reach each
                // alternative.
                combine(next, alts);
                work[i] = joined(alts);
            } else {
                work[i] += ":" + next;
            }
        }
        char *made[RES_SECT_COUNT] = {};
        for (int i = 0; i < RES_SECT_COUNT; ++i) {
            if (!present[i])
                continue;
            if ((made[i] = putstr_(stripped(work[i]).c_str())) == nullptr) {
                qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fn, "putstr_");
                for (char *m : made)
                    free(m);
                qzberrno = QZBE_NO_MEM;
                return -1;
            }
        }
        // Nothing from here on can fail, so texts, flags and alternatives change together.
        for (int i = 0; i < RES_SECT_COUNT; ++i) {
            if (present[i]) {
                free(texts[i]);
                texts[i] = made[i];
            }
            single[i] = flags[i];
        }
        alternatives.swap(alts);
    } catch (...) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    return 0;
}

// Each section starts with a blank, the first one too: " select[mem>5] rusage[swp=1]". A section
// that was given but is empty is written as "order[]", which counts makes known.
char *mergeSections(char **texts, const int *counts)
{
    if (texts == nullptr || counts == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    std::string all;
    try {
        for (int i = 0; i < RES_SECT_COUNT; ++i) {
            const bool hasText = texts[i] != nullptr && texts[i][0] != '\0';
            if (hasText)
                all += std::string(" ") + keywords[i] + "[" + texts[i] + "]";
            else if (counts[i] != 0)
                all += std::string(" ") + keywords[i] + "[]";
        }
    } catch (...) {
        all.clear();
    }
    char *result = putstr_(all.c_str());
    if (result == nullptr) {
        if (LogClassBits[0] & LC_EXEC)
            qz_logMsg(LOG_DEBUG, "%s: reqSect realloc (%d) failed: %m", "mergeSections()",
                      static_cast<int>(all.size() + 1));
        qzberrno = QZBE_NO_MEM;
    }
    return result;
}

// Tests only that both braces occur, in whatever order.
int hasCompoundResReq(const char *text)
{
    return text != nullptr && strchr(text, '{') != nullptr && strchr(text, '}') != nullptr ? 1 : 0;
}

int hasMultiPhaseRusage(const char *text)
{
    if (text == nullptr)
        return 0;
    const char *r = strstr(text, "rusage");
    if (r == nullptr)
        return 0;
    // The parenthesis must stand before the "]" that closes the first usage section:
    // "rusage[mem=(5 3)]" gives 1, "rusage[mem=5] select[(a)]" gives 0.
    const char *end = strchr(r, ']');
    const char *paren = strchr(r, '(');
    return paren != nullptr && (end == nullptr || paren < end) ? 1 : 0;
}

// 1 when the combination is allowed, else 0 with the message in *msgBuf, which must hold
// OPT_WORD_MSG_SIZE bytes, or on stderr when there is no buffer. Compound is tested first and so
// names the conflict when both apply.
int checkMultiResReq(int multiple, int compound, int multiPhase, char **msgBuf)
{
    const char *message = nullptr;
    if (multiple && compound)
        message = "Compound resource requirement cannot work with multiple -R options";
    else if (multiple && multiPhase)
        message = "Multi-phase resource requirement cannot work with multiple -R options";
    if (message == nullptr)
        return 1;
    if (msgBuf != nullptr && *msgBuf != nullptr)
        snprintf(*msgBuf, OPT_WORD_MSG_SIZE, "%s", message);
    else
        fputs(message, stderr);
    return 0;
}

int isAllBlank(const char *text)
{
    return isBlankText(text);
}

} // extern "C"
