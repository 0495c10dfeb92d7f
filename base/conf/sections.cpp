// Section readers of the sectioned configuration files: "Begin" and "End" lines, skipped
// sections, key tables filled from vertical rows and horizontal "KEY = VALUE" lines, and the
// user lists of administrator sections.
#include "base/conf/sections.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/env/confwords.h"
#include "base/port/port.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"

namespace
{

namespace cw = confwords;

// The longest word the word readers hand out whole; a longer one would come back cut in two.
constexpr size_t kMaxWord = 4095;

// Lets optional texts go straight into "%s", strlen and the word readers, none of which should be
// handed a null here.
const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

int lineOf(const int *lineNo)
{
    return lineNo != nullptr ? *lineNo : 0;
}

// Tells the program afterwards that its configuration had warnings.
void confWarning()
{
    setEnvVar_("QZM_CONF_WARNING", "y");
}

// A word as a terminated heap text for messages.
class WordText
{
  public:
    // Owns the copy for the length of a scope. The copy can be null when memory runs out: str()
    // then gives an empty text for messages, while get() shows the null, which applyHLine tests.
    explicit WordText(cw::Word w) : s_(cw::copy(w.p, w.n)) {}
    ~WordText() { free(s_); }
    // Two objects holding the same pointer would free it twice.
    WordText(const WordText &) = delete;
    WordText &operator=(const WordText &) = delete;
    char *get() { return s_; }
    const char *str() const { return orEmpty(s_); }

  private:
    char *s_;
};

// Lines of a stream or of a configuration handle, comments cut and lines of blanks passed
// over.
struct LineSource {
    // One of the two is set and the other null; next() reads from the stream whenever there is
    // one.
    FILE *fp;
    ConfHandle *handle;

    char *next(int *lineNo) const
    {
        if (fp != nullptr)
            return getNextLineNumbered_(fp, lineNo, 1);
        return confGetNextLine_(handle, lineNo, 1);
    }
};

// What beginLine does with a non-blank line that is not "Begin": pass it over, log a warning
// unless it starts with '#', or log it as an error with its text.
enum class Passed { Silently, Warned, Refused };

// Returns the text behind the word "Begin", a pointer into the line and not a copy, or null when
// the input ends first. "begin" matches in any case.
char *beginLine(const LineSource &src, int *lineNo, const char *fileName, Passed how)
{
    for (char *line; (line = src.next(lineNo)) != nullptr;) {
        cw::Word w;
        const char *rest;
        if (!cw::first(line, &w, &rest))
            continue;
        if (cw::equalsNoCase(w, "begin"))
            return const_cast<char *>(rest);
        // Lines starting with '#' pass without a word in this mode; the Refused branch makes no
        // such exception.
        if (how == Passed::Warned && w.p[0] != '#') {
            qz_logMsg(LOG_WARNING, "%s: line %d at file %s: section begin expected, ignore line.",
                      "getBeginLineWarning", lineOf(lineNo), orEmpty(fileName));
            confWarning();
        } else if (how == Passed::Refused) {
            WordText word(w);
            qz_logMsg(LOG_ERR,
                      "Line %d file %s <%s%s> is incorrect, expect 'Begin' keyword, ignored.",
                      lineOf(lineNo), orEmpty(fileName), word.str(), rest);
            confWarning();
        }
    }
    return nullptr;
}

// The first line starting with "End" ends the skip, whatever name follows; a missing or wrong name
// is reported but does not make it read on. caller serves only the message at the end of the
// input.
void skipSection(const LineSource &src, int *lineNo, const char *fileName, const char *section,
                 const char *caller)
{
    for (char *line; (line = src.next(lineNo)) != nullptr;) {
        cw::Word w;
        const char *rest;
        if (!cw::first(line, &w, &rest) || !cw::equalsNoCase(w, "end"))
            continue;
        cw::Word name;
        if (!cw::next(&rest, &name)) {
            qz_logMsg(LOG_ERR, "%s(%d): Section ended without section name, ignored",
                      orEmpty(fileName), lineOf(lineNo));
            confWarning();
        } else if (!cw::equalsNoCase(name, orEmpty(section))) {
            WordText word(name);
            qz_logMsg(LOG_ERR, "%s(%d): Section %s ended with wrong section name: %s, ignored",
                      orEmpty(fileName), lineOf(lineNo), orEmpty(section), word.str());
            confWarning();
        }
        return;
    }
    qz_logMsg(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", caller, orEmpty(fileName),
              lineOf(lineNo), orEmpty(section));
    confWarning();
}

// Null means the row holds more values than the header had columns, which readValues takes as an
// error.
ConfKeyRow *rowAtPosition(ConfKeyRow *table, int position)
{
    for (ConfKeyRow *row = table; row->key != nullptr; row++)
        if (row->position == position)
            return row;
    return nullptr;
}

// Stores a copy of n bytes of p as the row's value, "-" as the empty text; false when memory
// runs out (the old value then stays).
bool storeValue(ConfKeyRow *row, const char *p, size_t n)
{
    // "-" marks a column left empty on purpose. It becomes an empty text and not null, so it still
    // counts as a given value in checkRequired.
    if (n == 1 && p[0] == '-')
        n = 0;
    char *copy = cw::copy(p, n);
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return false;
    }
    // Freed after the copy exists, which is what lets the old value survive a failure.
    free(row->value);
    row->value = copy;
    return true;
}

// A row with a word the word readers would cut in two is refused whole.
bool hasOverlongWord(const char *row)
{
    cw::Word w;
    for (const char *cursor = row; cw::next(&cursor, &w);)
        if (w.n > kMaxWord)
            return true;
    return false;
}

int readValues(ConfKeyRow *table, const char *row)
{
    // Counts the keys that the header gave a column; the row must bring exactly as many values.
    int expected = 0;
    for (ConfKeyRow *r = table; r->key != nullptr; r++)
        if (r->position != -1)
            expected++;
    // No row at all is acceptable only to a table without columns.
    if (row == nullptr)
        return expected == 0 ? 0 : -1;
    if (hasOverlongWord(row)) {
        qz_logMsg(LOG_ERR, "%s: value longer than %d characters; row ignored.",
                  "keyTableReadValues_", static_cast<int>(kMaxWord));
        confWarning();
        return -1;
    }
    char *cursor = const_cast<char *>(row);
    int count = 0;
    // With columns RESOURCENAME and LOCATION, "lic (5@[a b])" gives value 0 and value 1, because
    // the parentheses hold the blank together; that makes 2 of 2. A third value finds no row and
    // fails.
    for (char *v; (v = nextEnclosedValue_(&cursor, '(', ')')) != nullptr; count++) {
        ConfKeyRow *target = rowAtPosition(table, count);
        if (target == nullptr || !storeValue(target, v, strlen(v)))
            return -1;
    }
    // qzerrno: a parenthesis left open, or no memory.
    return qzerrno == QZE_NO_ERR && count == expected ? 0 : -1;
}

// The value of a horizontal line after its "=": a value in parentheses runs to the last
// closing parenthesis of the line.
cw::Word hValue(const char *afterEq)
{
    const char *p = cw::skipBlanks(afterEq);
    // Without an opening parenthesis the whole rest of the line is the value, blanks inside it
    // included.
    if (*p != '(')
        return cw::Word{p, strlen(p)};
    p++;
    // Searching from the right keeps inner pairs: "(a (b) c) d" gives "a (b) c". If nothing closes
    // it, the value runs to the end of the line.
    const char *close = mbStrrchr_(p, ')');
    return cw::Word{p, close != nullptr ? static_cast<size_t>(close - p) : strlen(p)};
}

// Applies one "KEY = VALUE" line; false only when memory runs out.
bool applyHLine(ConfKeyRow *table, const char *line, const char *fileName, const int *lineNo,
                const char *section)
{
    cw::Word w;
    cw::first(line, &w, nullptr);
    // A copy, because the keyword is cut at '=' below and the line itself must stay whole for
    // finding the value.
    WordText keyword(w);
    if (keyword.get() == nullptr)
        return false;
    // Needed when no blank precedes the '=': the first word of "KEY=5" is all of it, and the cut
    // leaves "KEY".
    if (char *eq = mbStrchr_(keyword.get(), '='))
        *eq = '\0';
    const char *eq = mbStrchr_(line, '=');
    if (eq == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d): missing '=' after keyword %s, section %s ignoring the line",
                  "readHvalues", orEmpty(fileName), lineOf(lineNo), keyword.str(),
                  orEmpty(section));
        confWarning();
        // A faulty line is reported and dropped, but the result is true so that the section goes
        // on; false is kept for lack of memory.
        return true;
    }
    // Nothing but blanks behind the '=' is refused, and an earlier value of the keyword stays.
    if (*cw::skipBlanks(eq + 1) == '\0') {
        qz_logMsg(LOG_ERR, "%s: %s(%d): null value after keyword %s, section %s ignoring the line",
                  "readHvalues", orEmpty(fileName), lineOf(lineNo), keyword.str(),
                  orEmpty(section));
        confWarning();
        return true;
    }
    const int idx = keyTableFind_(table, keyword.str());
    if (idx < 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%d): bad keyword %s in section %s, ignoring the line",
                  "readHvalues", orEmpty(fileName), lineOf(lineNo), keyword.str(),
                  orEmpty(section));
        confWarning();
        return true;
    }
    const cw::Word value = hValue(eq + 1);
    // A keyword given twice keeps its last value, as storeValue replaces the former one.
    return storeValue(&table[idx], value.p, value.n);
}

// With allRequired, every keyword must have a value at the section's end.
int checkRequired(ConfKeyRow *table, const char *fileName, const int *lineNo, const char *section)
{
    // The loop does not stop at the first gap, so one run names each missing keyword.
    bool missing = false;
    for (ConfKeyRow *row = table; row->key != nullptr; row++) {
        // Goes by the value and not by the column, since horizontal lines never set a position.
        if (row->value != nullptr)
            continue;
        qz_logMsg(LOG_ERR,
                  "%s: %s(%d): required keyword %s is missing in section %s, ignoring the section",
                  "readHvalues", orEmpty(fileName), lineOf(lineNo), row->key, orEmpty(section));
        missing = true;
    }
    if (!missing)
        return 0;
    confWarning();
    // On -1 the table is handed back without values, so a half-filled section cannot be used by
    // mistake.
    keyTableFreeValues_(table);
    return -1;
}

// The capacity belongs to the caller and is not reset here; putInLists therefore also checks for a
// null names array before it trusts the capacity.
void freeUserList(UserList *list)
{
    for (int i = 0; i < list->count; i++)
        free(list->names[i]);
    free(list->uids);
    free(list->gids);
    free(list->names);
    list->uids = list->gids = nullptr;
    list->names = nullptr;
    list->count = 0;
}

// Gives the three arrays room for size entries; false when memory runs out.
bool growUserList(UserList *list, int size)
{
    const size_t n = static_cast<size_t>(size);
    // Each pointer is stored as soon as its realloc succeeds, because the old block is gone by
    // then. If a later one fails, the arrays differ in size but can all still be freed; the caller
    // raises its capacity only after all three have grown.
    auto *uids = static_cast<int *>(realloc(list->uids, n * sizeof(int)));
    if (uids == nullptr)
        return false;
    list->uids = uids;
    auto *gids = static_cast<int *>(realloc(list->gids, n * sizeof(int)));
    if (gids == nullptr)
        return false;
    list->gids = gids;
    auto *names = static_cast<char **>(realloc(list->names, n * sizeof(char *)));
    if (names == nullptr)
        return false;
    list->names = names;
    return true;
}

// Gives up the whole list, including the names gathered before. qzerrno is set last, after the
// calls that log and free.
int userListNoMemory(UserList *list)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "putInLists", "realloc");
    freeUserList(list);
    qzerrno = QZE_NO_MEM;
    return -1;
}

// The doubled capacity, at least room for count + 1 entries; 0 when that does not fit an int.
int doubled(int capacity, int count)
{
    // The upper limit leaves room for count + 1 below INT_MAX; a negative count is refused in the
    // same way.
    if (count < 0 || count >= INT_MAX - 1)
        return 0;
    // Computed in long long so that doubling cannot overflow. Capacity 0 with count 0 gives 1, 4
    // with 4 gives 8, and 2 with 5 gives 6, since doubling to 4 would not hold the next entry.
    long long room = capacity > 0 ? 2LL * capacity : 1;
    if (room < count + 1LL)
        room = count + 1LL;
    // Past half of the int range, doubling is capped at INT_MAX instead of failing.
    return room > INT_MAX ? INT_MAX : static_cast<int>(room);
}

} // namespace

extern "C" {

char *fileGetBeginLine_(FILE *fp, int *lineNo)
{
    if (fp == nullptr)
        return nullptr;
    // No file name is passed, as this mode logs nothing.
    return beginLine(LineSource{fp, nullptr}, lineNo, nullptr, Passed::Silently);
}

char *getBeginLineWarning(FILE *fp, int *lineNo, const char *fileName)
{
    if (fp == nullptr)
        return nullptr;
    return beginLine(LineSource{fp, nullptr}, lineNo, fileName, Passed::Warned);
}

char *confGetBeginLine_(ConfHandle *handle, int *lineNo)
{
    // The file part is checked too, because its name is read for the messages.
    if (handle == nullptr || handle->file == nullptr)
        return nullptr;
    return beginLine(LineSource{nullptr, handle}, lineNo, handle->file->fileName, Passed::Refused);
}

void doSkipSection(FILE *fp, int *lineNo, const char *fileName, const char *section)
{
    if (fp == nullptr)
        return;
    skipSection(LineSource{fp, nullptr}, lineNo, fileName, section, "doSkipSection");
}

void doSkipSection_conf(ConfHandle *handle, int *lineNo, const char *fileName, const char *section)
{
    if (handle == nullptr || handle->file == nullptr)
        return;
    skipSection(LineSource{nullptr, handle}, lineNo, fileName, section, "doSkipSection_conf");
}

// Returns 1 for a line starting with "End" even if the section name is missing or wrong, so
// callers stop there and keep what they have read. The name affects only the logging and the
// warning mark.
int checkSectionEnd_(const char *line, const char *fileName, int *lineNo, const char *section)
{
    if (line == nullptr)
        return 0;
    cw::Word w;
    const char *rest;
    // The first word is compared whole, so a row whose first value merely begins with "end" is not
    // taken for the end.
    if (!cw::first(line, &w, &rest) || !cw::equalsNoCase(w, "end"))
        return 0;
    const char *sec = orEmpty(section);
    cw::Word name;
    if (!cw::next(&rest, &name)) {
        qz_logMsg(LOG_ERR,
                  "%s(%d): section %s ended without section name. Section should end with "
                  "'End %s'. Missing section name ignored, creating %s",
                  orEmpty(fileName), lineOf(lineNo), sec, sec, sec);
        confWarning();
    } else if (!cw::equalsNoCase(name, sec)) {
        WordText word(name);
        qz_logMsg(LOG_ERR,
                  "%s(%d): section %s ended with wrong section name, %s. Section should end "
                  "with 'End %s'. Incorrect section name ignored, creating %s.",
                  orEmpty(fileName), lineOf(lineNo), sec, word.str(), sec, sec);
        confWarning();
    }
    return 1;
}

void keyTableFreeValues_(ConfKeyRow *table)
{
    if (table == nullptr)
        return;
    // Keys and column positions stay, so the same table can take the next row under the same
    // header.
    for (ConfKeyRow *row = table; row->key != nullptr; row++) {
        free(row->value);
        row->value = nullptr;
    }
}

int matchKeyColumns_(ConfKeyRow *table, const char *header, int allRequired)
{
    if (table == nullptr)
        return 0;
    // Clears the columns of an earlier header; the check for repeated keywords below depends on
    // this.
    for (ConfKeyRow *row = table; row->key != nullptr; row++)
        row->position = -1;
    cw::Word w;
    int column = 0;
    // Each header word gives its key the number of the word: for "LOCATION RESOURCENAME", LOCATION
    // gets 0 and RESOURCENAME gets 1. Case does not matter.
    for (const char *cursor = orEmpty(header); cw::next(&cursor, &w); column++) {
        ConfKeyRow *row = table;
        while (row->key != nullptr && !cw::equalsNoCase(w, row->key))
            row++;
        // Refuses a word that is no key of the table and a keyword that appears twice. Positions
        // set before the refusal remain, so the table should not be used for rows after a 0.
        if (row->key == nullptr || row->position != -1 || column == INT_MAX)
            return 0;
        row->position = column;
    }
    if (allRequired)
        for (ConfKeyRow *row = table; row->key != nullptr; row++)
            if (row->position == -1)
                return 0;
    return 1;
}

int keyTableReadValues_(ConfKeyRow *table, const char *row)
{
    if (table == nullptr)
        return -1;
    // Starts from an empty table, so no value of the previous row can show through in this one.
    keyTableFreeValues_(table);
    if (readValues(table, row) == 0)
        return 0;
    // readValues may have stored some columns before it failed; a refused row leaves none of them
    // behind.
    keyTableFreeValues_(table);
    return -1;
}

int keyTableFind_(const ConfKeyRow *table, const char *keyword)
{
    if (table == nullptr || keyword == nullptr)
        return -1;
    // Compares without regard to case; the index returned also serves directly for table[idx].
    for (int i = 0; table[i].key != nullptr; i++)
        if (cw::equalsNoCase(table[i].key, keyword))
            return i;
    return -1;
}

int keyTableSetValue_(ConfKeyRow *table, const char *keyword, const char *value)
{
    const int idx = keyTableFind_(table, keyword);
    if (idx < 0)
        return -1;
    // A null value is stored as an empty text, and "-" ends up as one too, through storeValue.
    value = orEmpty(value);
    return storeValue(&table[idx], value, strlen(value)) ? 0 : -1;
}

int readHvalues(ConfKeyRow *table, const char *line, FILE *fp, const char *fileName, int *lineNo,
                int allRequired, const char *section)
{
    if (table == nullptr || line == nullptr || fp == nullptr)
        return -1;
    // line is the first content line, already read by the caller. It is applied before the next
    // one is fetched, and the test for "End" covers just the lines fetched here, so the caller
    // must have ruled that out for the first.
    for (;;) {
        if (!applyHLine(table, line, fileName, lineNo, section)) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "readHvalues", "malloc");
            return -1;
        }
        line = getNextLineNumbered_(fp, lineNo, 1);
        if (line == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", "readHvalues",
                      orEmpty(fileName), lineOf(lineNo), orEmpty(section));
            confWarning();
            // Unlike a missing keyword, this return leaves the values stored so far in the table
            // for the caller to free.
            return -1;
        }
        if (checkSectionEnd_(line, fileName, lineNo, section))
            break;
    }
    // Without allRequired, gaps are fine: keywords that did not appear keep whatever value they
    // had.
    if (!allRequired || table[0].key == nullptr)
        return 0;
    return checkRequired(table, fileName, lineNo, section);
}

int putInLists(const char *name, UserList *list, int *capacity, const char *context)
{
    if (name == nullptr || list == nullptr || capacity == nullptr)
        return -1;
    // A name unknown on this host is still listed, with -1 for both ids.
    int uid = -1;
    int gid = -1;
    // The look-up may set qzerrno; only a memory failure of the list itself reports 23.
    const int savedErrno = qzerrno;
    const struct passwd *pw = getpwnamRetry(name);
    qzerrno = savedErrno;
    if (pw != nullptr) {
        uid = static_cast<int>(pw->pw_uid);
        gid = static_cast<int>(pw->pw_gid);
    } else {
        if (LogClassBits[0] & LC_TRACE)
            qz_logMsg(LOG_DEBUG, "%s: <%s> is not a valid user on this host", "putInLists", name);
    }
    // A duplicate counts as success and changes nothing but the log; names are compared with case.
    if (list->count > 0 && strInArray_(list->names, name, list->count)) {
        qz_logMsg(LOG_WARNING, "%s: Duplicate user name <%s> %s; ignored", "putInLists", name,
                  orEmpty(context));
        return 0;
    }
    // A list handed in full (or without arrays) gets room first rather than being overrun.
    if (list->count < 0 || list->count >= *capacity || list->names == nullptr) {
        const int room = doubled(*capacity, list->count);
        if (room == 0 || !growUserList(list, room))
            return userListNoMemory(list);
        *capacity = room;
    }
    // Copied before any array is written, so the entry is complete when the count rises.
    char *copy = putstr_(name);
    if (copy == nullptr)
        return userListNoMemory(list);
    // The three arrays run in parallel: one index describes one user in all of them.
    list->uids[list->count] = uid;
    list->gids[list->count] = gid;
    list->names[list->count] = copy;
    list->count++;
    // Keeps at least one free slot after each name added: with capacity 1 the first name fills the
    // list, and the room becomes 2. A failure here also frees the entire list, including the name
    // just added.
    if (list->count >= *capacity) {
        const int room = doubled(*capacity, list->count);
        if (room == 0 || !growUserList(list, room))
            return userListNoMemory(list);
        *capacity = room;
    }
    return 0;
}

int strInArray_(char **array, const char *text, int count)
{
    if (array == nullptr || text == nullptr)
        return 0;
    // Null elements are passed over, and a count of 0 or less finds nothing.
    for (int i = 0; i < count; i++)
        if (array[i] != nullptr && strcmp(array[i], text) == 0)
            return 1;
    return 0;
}

char *nextParenValue_(char **cursor)
{
    return nextEnclosedValue_(cursor, '(', ')');
}

} // extern "C"
