// Line classification and the value tokenizer of the configuration file model.
#include "batch/liveconf/lictoken.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licwrite.h"

namespace
{

// Sorts configuration lines into kinds and breaks their text into typed entries. LiC_classifyLine
// needs the lines in file order, because gAfterBegin carries a Begin over to the next title or
// item line. LiC_fillListWithOneItem runs a Tokenizer, which cuts the text with classify, appends
// an entry per token and calls LiC_fillListWithOneItem again for each bracket group. section->kind
// decides what a token means: a 'V' row is matched to the section's titles, so
// LiC_createSectionTitleList must have run first. LiC_createItemInfoFromKeyList builds the same
// kind of entries from key rows.
constexpr char kSelf[] = "LiC_fillListWithOneItem";

// Set by a Begin line, cleared by the next line that is not a comment, empty, Begin or End.
int gAfterBegin = 0;

bool isSpaceLike(char c)
{
    return c == ' ' || c == '\t' || c == '\b' || c == '\f';
}

// A carriage return counts with the line end: files written on Windows classify alike.
bool isLeadChar(char c)
{
    return isSpaceLike(c) || c == '\n' || c == '\r' || c == '\\';
}

bool endsWord(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only the text is lowered, so word must be given in lower case. A short text ends the loop at its
// terminating zero, and white space must follow the word, so "beginning" does not match "begin".
bool startsWordNoCase(const char *p, const char *word)
{
    const size_t n = strlen(word);
    for (size_t i = 0; i < n; i++)
        if (tolower(static_cast<unsigned char>(p[i])) != word[i])
            return false;
    return endsWord(p[n]);
}

bool quietLog()
{
    return LiC_getPersistCheckMode() != 0;
}

bool traceOn()
{
    return !quietLog() && LiC_debugOn();
}

// The length of the line end at p: a newline, or a carriage return before a newline or at the
// end of the text (files written on Windows); 0 when none starts there.
size_t lineEndAt(const char *p)
{
    if (p[0] == '\n')
        return 1;
    if (p[0] == '\r')
        return p[1] == '\n' ? 2 : p[1] == '\0' ? 1 : 0;
    return 0;
}

// The class and length of the token that starts at p; class 0 for an error.
int classify(const char *p, size_t *len)
{
    *len = 1;
    if (const size_t end = lineEndAt(p)) {
        *len = end;
        return LIC_TOK_NEWLINE;
    }
    switch (*p) {
    case ' ':
        return LIC_TOK_BLANK;
    case '\t':
        return LIC_TOK_TAB;
    case '=':
        return LIC_TOK_EQUALS;
    case '\\':
        // A backslash continues the line only before blanks, a line end or the end of the text;
        // elsewhere it is part of a word.
        if (p[1] == '\0' || isSpaceLike(p[1]) || lineEndAt(p + 1) != 0)
            return LIC_TOK_CONT;
        return LIC_TOK_WORD;
    case '#': {
        // To the line's end, which holds the carriage return of a CRLF line.
        const char *stop = p;
        while (*stop != '\0' && lineEndAt(stop) == 0)
            stop++;
        if (*stop == '\0')
            return 0;
        *len = static_cast<size_t>(stop - p);
        return LIC_TOK_COMMENT;
    }
    case '(':
    case '[': {
        const char open = *p;
        const char close = open == '(' ? ')' : ']';
        // Only brackets of the opening kind are counted: "(a (b) c)" is one token of 9 characters,
        // and a square bracket inside it has no effect. A group that does not close gives 0.
        int depth = 0;
        for (const char *q = p; *q != '\0'; q++) {
            if (*q == open)
                depth++;
            else if (*q == close && --depth == 0) {
                *len = static_cast<size_t>(q - p) + 1;
                return LIC_TOK_BRACKET;
            }
        }
        return 0;
    }
    // Words come back one character at a time; run joins them.
    default:
        return LIC_TOK_WORD;
    }
}

std::string upper(const char *text)
{
    std::string out(text != nullptr ? text : "");
    for (char &c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// The tokenizer's walk over one text.
class Tokenizer
{
  public:
    Tokenizer(ListHead *target, LiCSection *section, int nested, char *nameBuf)
        : target_(target), section_(section), nested_(nested != 0), nameBuf_(nameBuf)
    {
    }

    int run(char *text);

  private:
    int token(int cls, const char *p, size_t len, bool groupFollows);
    int typeFlat(LiCItemInfo *e, int cls, const std::string &text);
    int takeName(const std::string &text);
    int formatError(const char *text);
    LiCItemInfo *append(int kind, const char *text);

    ListHead *target_;
    LiCSection *section_;
    bool nested_;
    char *nameBuf_;
    const char *whole_ = "";
    // Values finished so far, and so also the index of the title for the next one.
    int values_ = 0;
    bool keyNext_ = true;
    bool continued_ = false;
    bool nameAfterKey_ = false;
};

LiCItemInfo *Tokenizer::append(int kind, const char *text)
{
    LiCItemInfo *e = LiC_putTempItemEntry(kind, text, target_);
    if (e == nullptr && !quietLog())
        qz_logMsg(LOG_ERR, "%s: %s() failed.", kSelf, "calloc");
    return e;
}

// The 1 tells a format error from the -1 of an internal failure.
int Tokenizer::formatError(const char *text)
{
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: format error: <%s>", kSelf, text);
    return 1;
}

// nameBuf_ must hold LIC_NAME_SIZE bytes: all are cleared, so a name of at most LIC_NAME_SIZE - 1
// keeps a terminating zero. A longer one fails and is not cut. A value with nothing left after
// trimming leaves the buffer empty, so a later NAME field can still fill it.
int Tokenizer::takeName(const std::string &text)
{
    int len = 0;
    const char *start = LiC_trimValue(text.c_str(), &len);
    memset(nameBuf_, 0, LIC_NAME_SIZE);
    if (start == nullptr)
        return 0;
    if (len >= LIC_NAME_SIZE) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: name<%.*s> max than <%d>", kSelf, len, start, LIC_NAME_SIZE);
        LiC_setPersistFailFlag(LIC_PERSIST_INTERNAL, nullptr);
        return -1;
    }
    memcpy(nameBuf_, start, static_cast<size_t>(len));
    return 0;
}

int Tokenizer::run(char *text)
{
    const char *close = nullptr;
    // The outer brackets become entries of their own and are cut out of text in place: "(a b)" has
    // n = 5, three characters move to the front and text[3] ends the string. Without the cut the
    // group would be found again as one token and the recursion would not end.
    if (nested_) {
        const char *open = text[0] == '(' ? "(" : text[0] == '[' ? "[" : nullptr;
        close = open != nullptr && open[0] == '[' ? "]" : ")";
        if (append(LIC_TOK_BRACKET, open) == nullptr)
            return -1;
        const size_t n = strlen(text);
        if (n >= 2) {
            memmove(text, text + 1, n - 2);
            text[n - 2] = '\0';
        } else {
            text[0] = '\0';
        }
    }
    whole_ = text;
    for (const char *p = text; *p != '\0';) {
        size_t len;
        const int cls = classify(p, &len);
        if (cls == 0) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: Unless isLastChar is 1, curCharType cannot be 0.", kSelf);
            return -1;
        }
        // Runs of one class are one token; every bracket group stands alone.
        size_t total = len;
        if (cls != LIC_TOK_BRACKET && cls != LIC_TOK_COMMENT) {
            size_t more;
            while (p[total] != '\0' && classify(p + total, &more) == cls)
                total += more;
        }
        const char *next = p + total;
        size_t nlen;
        // A bracket directly after a word, as in "8(4)", belongs to the same value, and token
        // counts the pair once.
        const bool groupFollows = *next != '\0' && classify(next, &nlen) == LIC_TOK_BRACKET;
        const int r = token(cls, p, total, groupFollows);
        if (r != 0)
            return r;
        p = next;
    }
    if (nested_)
        return append(LIC_TOK_BRACKET, close) != nullptr ? 0 : -1;
    // Catches a row with too few values; a surplus value has already failed in typeFlat for lack
    // of a title.
    if (section_ != nullptr && section_->kind == 'V' && values_ != section_->titleCount)
        return formatError(text);
    return 0;
}

// Without a section, or with a kind other than 'V' and 'H', the entry keeps the class it was cut
// with.
int Tokenizer::typeFlat(LiCItemInfo *e, int cls, const std::string &text)
{
    const bool valueLike = cls == LIC_TOK_WORD || cls == LIC_TOK_BRACKET;
    const char kind = section_ != nullptr ? section_->kind : 'T';
    if (kind == 'V') {
        if (!valueLike)
            return 0;
        // values_ is raised only after this call, so it is the column index. In the row "q1 8(4)
        // x" both the 8 and the (4) take title 1, and x takes title 2.
        const char *title = section_->titleList != nullptr
                                ? LiC_getTitleByIndex(section_->titleList, values_)
                                : nullptr;
        if (title == nullptr || title[0] == '\0')
            return formatError(whole_);
        if ((e->title = putstr_(title)) == nullptr) {
            if (!quietLog())
                qz_logMsg(LOG_ERR, "%s: %s() failed.", kSelf, "calloc");
            return -1;
        }
        e->type = LIC_TOK_VALUE;
        if (nameBuf_ != nullptr && nameBuf_[0] == '\0' &&
            upper(title).find("NAME") != std::string::npos)
            return takeName(text);
        return 0;
    }
    if (kind == 'H') {
        // Take the lines "A = b \", " c" and "D = e". The line end after the backslash only clears
        // continued_, so c is another value of A; the next one sets keyNext_, and D becomes a key.
        if (cls == LIC_TOK_CONT) {
            continued_ = true;
        } else if (cls == LIC_TOK_NEWLINE) {
            if (continued_)
                continued_ = false;
            else
                keyNext_ = true;
        } else if (valueLike) {
            if (keyNext_) {
                e->type = LIC_TOK_KEY;
                keyNext_ = false;
                nameAfterKey_ = nameBuf_ != nullptr && nameBuf_[0] == '\0' &&
                                upper(text.c_str()).find("NAME") != std::string::npos;
            } else {
                e->type = LIC_TOK_VALUE;
                if (nameAfterKey_) {
                    nameAfterKey_ = false;
                    return takeName(text);
                }
            }
        }
    }
    return 0;
}

int Tokenizer::token(int cls, const char *p, size_t len, bool groupFollows)
{
    const std::string text(p, len);
    LiCItemInfo *e = nullptr;
    if (cls == LIC_TOK_BRACKET) {
        ListHead *sub = listCreate("multiValueList");
        if (sub == nullptr) {
            if (!quietLog())
                qz_logMsg(LOG_ERR, "%s: %s() failed.", kSelf, "listCreate");
            return -1;
        }
        std::string inner(text);
        // The group gets a tokenizer of its own and no name buffer, so a name is taken only from
        // the top level. Until sub is stored in e->data, each failure has to free it here.
        if (LiC_fillListWithOneItem(inner.data(), sub, section_, 1, nullptr) != 0) {
            if (!quietLog())
                qz_logMsg(LOG_ERR, "%s: %s() failed.", kSelf, kSelf);
            LiC_freeItemInfoList(sub);
            return -1;
        }
        // In a nested list LIC_TOK_BRACKET marks the opening and closing entries, so an inner
        // group is stored as a word to keep it apart from them.
        if ((e = append(nested_ ? LIC_TOK_WORD : LIC_TOK_BRACKET, nullptr)) == nullptr) {
            LiC_freeItemInfoList(sub);
            return -1;
        }
        e->data = sub;
        e->isList = 1;
    } else if ((e = append(cls, text.c_str())) == nullptr) {
        return -1;
    }
    if (!nested_) {
        const int r = typeFlat(e, cls, text);
        if (r != 0) {
            listRemoveEntry(target_, reinterpret_cast<ListEntry *>(e));
            LiC_freeItemInfoEntry(e);
            return r;
        }
    }
    if ((cls == LIC_TOK_WORD && !groupFollows) || cls == LIC_TOK_BRACKET)
        values_++;
    return 0;
}

} // namespace

extern "C" {

// Comments and empty lines after a Begin leave the flag set, so the titles may follow them.
// Backslashes are skipped as leading filler, so a line holding nothing else is empty.
int LiC_classifyLine(char *text)
{
    if (text == nullptr)
        return LIC_LINE_EMPTY;
    if (text[0] == '#')
        return LIC_LINE_COMMENT;
    const char *p = text;
    while (*p != '\0' && isLeadChar(*p))
        p++;
    if (*p == '#')
        return LIC_LINE_COMMENT;
    if (*p == '\0')
        return LIC_LINE_EMPTY;
    if (startsWordNoCase(p, "begin")) {
        gAfterBegin = 1;
        return LIC_LINE_BEGIN;
    }
    if (startsWordNoCase(p, "end"))
        return LIC_LINE_END;
    if (!gAfterBegin)
        return LIC_LINE_ITEM;
    // This line uses the flag up whichever way it turns out. An '=' outside comments makes it an
    // item: "A = 1" is an item, "NAME PRIO # a=b" a title line. The text may hold several physical
    // lines, so each is cut at its own '#'.
    gAfterBegin = 0;
    std::string copy(text);
    size_t start = 0;
    while (start <= copy.size()) {
        size_t stop = copy.find('\n', start);
        if (stop == std::string::npos)
            stop = copy.size();
        std::string piece = copy.substr(start, stop - start);
        const size_t hash = piece.find('#');
        if (hash != std::string::npos)
            piece.resize(hash);
        if (piece.find('=') != std::string::npos)
            return LIC_LINE_ITEM;
        start = stop + 1;
    }
    return LIC_LINE_TITLE;
}

// Needed before another file is read: a Begin left over from the last one could turn an item line
// into a title line.
void LiC_resetClassifier(void)
{
    gAfterBegin = 0;
}

// Returns the address of the backslash inside line, or null. The text must come without its
// newline, since a '\n' after the backslash gives null, and a '#' anywhere rules out a
// continuation.
char *LiC_isContinuedLine(const char *line)
{
    if (line == nullptr || line[0] == '\0' || strchr(line, '#') != nullptr)
        return nullptr;
    const char *slash = strrchr(line, '\\');
    if (slash == nullptr)
        return nullptr;
    // The carriage return of a CRLF line end belongs to the line end.
    for (const char *p = slash + 1; *p != '\0'; p++)
        if (!isSpaceLike(*p) && !(*p == '\r' && p[1] == '\0'))
            return nullptr;
    return const_cast<char *>(slash);
}

// Returns 0, 1 for a format error or -1. With nested set, text is shortened in place, so it must
// be writable and start with its bracket.
int LiC_fillListWithOneItem(char *text, ListHead *target, LiCSection *section, int nested,
                            char *nameBuf)
{
    if (text == nullptr || target == nullptr)
        return -1;
    // What this call adds is taken off again when it fails: no half-read line stays behind.
    ListEntry *mark = target->back;
    Tokenizer t(target, section, nested, nameBuf);
    const int rc = t.run(text);
    if (rc != 0) {
        while (target->back != mark) {
            auto *gone = reinterpret_cast<LiCItemInfo *>(target->back);
            listRemoveEntry(target, target->back);
            LiC_freeItemInfoEntry(gone);
        }
    }
    return rc;
}

// The result points into text and has no terminating zero of its own, so *len must be used. Blanks
// and round brackets are stripped in any mix: "( (q1) )" gives q1 and 2. When nothing is left it
// returns null and does not set *len.
const char *LiC_trimValue(const char *text, int *len)
{
    if (text == nullptr || len == nullptr || text[0] == '\0')
        return nullptr;
    const char *b = text;
    while (*b != '\0' && (isSpaceLike(*b) || *b == '('))
        b++;
    const char *e = text + strlen(text);
    while (e > b && (isSpaceLike(e[-1]) || e[-1] == ')'))
        e--;
    if (e <= b)
        return nullptr;
    *len = static_cast<int>(e - b);
    return b;
}

// The return value is a status; the count goes into titleCount. Only words count, the same rule by
// which LiC_getTitleByIndex finds a title.
int LiC_countTitles(LiCSection *section)
{
    if (section == nullptr)
        return -1;
    if (section->titleList == nullptr)
        return 0;
    int n = 0;
    for (auto *e = LIC_FIRST(LiCItemInfo, section->titleList);
         e != LIC_END(LiCItemInfo, section->titleList); e = e->forw)
        if (e->type == LIC_TOK_WORD)
            n++;
    section->titleCount = n;
    return 0;
}

int LiC_createSectionTitleList(char *text, LiCSection *section)
{
    if (text == nullptr || section == nullptr)
        return -1;
    ListHead *list = listCreate("titleList");
    if (list == nullptr)
        return -1;
    LiC_freeItemInfoList(section->titleList);
    section->titleList = list;
    const char kind = section->kind;
    // Under 'V' the title words would themselves be matched to titles, in the very list being
    // filled; 'T' keeps them plain words. The count is taken even after a failure, when the list
    // is empty again.
    section->kind = 'T';
    const int rc = LiC_fillListWithOneItem(text, list, section, 0, nullptr);
    section->kind = kind;
    LiC_countTitles(section);
    return rc;
}

const char *LiC_getTitleByIndex(ListHead *list, int index)
{
    if (list == nullptr || index < 0)
        return nullptr;
    for (auto *e = LIC_FIRST(LiCItemInfo, list); e != LIC_END(LiCItemInfo, list); e = e->forw)
        if (e->type == LIC_TOK_WORD && index-- == 0)
            return e->isList ? nullptr : static_cast<const char *>(e->data);
    return nullptr;
}

// The added brackets satisfy nested mode, which takes them off again: "a b" becomes "(a b)" and
// yields the entries (, a, blank, b and ). The caller frees the list.
ListHead *LiC_createBracketValue(LiCSection *section, char *text)
{
    static const char self[] = "LiC_createBracketValue";
    if (text == nullptr)
        return nullptr;
    char *start = LiC_trim(text);
    std::string bracketed = std::string("(") + start + ")";
    ListHead *list = listCreate("valueList");
    if (list == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "calloc");
        return nullptr;
    }
    if (LiC_fillListWithOneItem(bracketed.data(), list, section, 1, nullptr) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_fillListWithOneItem");
        LiC_freeItemInfoList(list);
        return nullptr;
    }
    return list;
}

// Rows end at the first null key, and those with a null or empty value are skipped. The caller
// owns the returned list. For kind 'V' the section's title list is replaced by one holding just
// the keys used, and *titleOut receives its text.
ListHead *LiC_createItemInfoFromKeyList(const LiCKeyRow *rows, LiCSection *section, char **titleOut)
{
    static const char self[] = "LiC_createItemInfoFromKeyList";
    if (rows == nullptr || section == nullptr || titleOut == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null input", self);
        return nullptr;
    }
    ListHead *list = listCreate("itemInfoList");
    if (list == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "listCreate");
        return nullptr;
    }
    *titleOut = nullptr;
    auto fail = [&](const char *call) -> ListHead * {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, call);
        LiC_freeItemInfoList(list);
        return nullptr;
    };
    if (section->kind == 'H') {
        for (const LiCKeyRow *r = rows; r->key != nullptr; r++) {
            if (r->value == nullptr || r->value[0] == '\0')
                continue;
            // Each row is read as a line of its own with a fresh tokenizer, so its first word is
            // typed as the key.
            std::string line = std::string(r->key) + "=" + r->value + licLineEnd();
            if (LiC_fillListWithOneItem(line.data(), list, section, 0, nullptr) != 0)
                return fail("LiC_fillListWithOneItem");
        }
        return list;
    }
    if (section->kind != 'V')
        return list;
    std::string title;
    bool any = false;
    for (const LiCKeyRow *r = rows; r->key != nullptr; r++) {
        if (r->value == nullptr || r->value[0] == '\0')
            continue;
        // Titles and values grow in step: rows A with 1, B empty and C with 3 give the titles A,
        // tab, C and the entries 1, tab, 3, tab, line end.
        title = any ? title + "\t" + r->key : std::string(r->key);
        any = true;
        LiCItemInfo *value = LiC_putTempItemEntry(LIC_TOK_VALUE, nullptr, list);
        if (value == nullptr || (value->title = putstr_(r->key)) == nullptr)
            return fail("LiC_putTempItemEntry");
        std::string text(r->value);
        ListHead *parsed = LiC_createBracketValue(section, text.data());
        if (parsed == nullptr)
            return fail("LiC_fillListWithOneItem");
        // A non-zero answer takes one value out of parsed, which is then freed. Otherwise the
        // entry takes over parsed itself, so it must not be freed here.
        if (LiC_isMultiValueText(r->value) != 0) {
            if (LiC_getFirstValidValue(value, parsed) != 0) {
                LiC_freeItemInfoList(parsed);
                return fail("LiC_getFirstValidValue");
            }
            LiC_freeItemInfoList(parsed);
        } else {
            value->data = parsed;
            value->isList = 1;
        }
        if (LiC_putTempItemEntry(LIC_TOK_BLANK, "\t", list) == nullptr)
            return fail("LiC_putTempItemEntry");
    }
    // A 'V' request without a single value fails, whereas kind 'H' above returns an empty list.
    if (!any) {
        qz_logMsg(LOG_ERR, "%s: not key info", self);
        LiC_freeItemInfoList(list);
        return nullptr;
    }
    title += licLineEnd();
    if (LiC_putTempItemEntry(LIC_TOK_NEWLINE, licLineEnd(), list) == nullptr)
        return fail("LiC_putTempItemEntry");
    std::string titleText(title);
    section->kind = 'V';
    if (LiC_createSectionTitleList(titleText.data(), section) != 0)
        return fail("LiC_fillListWithOneItem");
    section->kind = 'V';
    if ((*titleOut = putstr_(title.c_str())) == nullptr)
        return fail("calloc");
    return list;
}

} // extern "C"
