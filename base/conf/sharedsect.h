// What the section readers of the shared file have in common: the first line after "Begin",
// the refused horizontal form, the keyword header, the data lines up to "End", and the
// configuration-fault report that marks QZM_CONF_WARNING.
#ifndef QZ_CONF_SHAREDSECT_H
#define QZ_CONF_SHAREDSECT_H

#include <cstdio>
#include <functional>

#include "base/conf/sections.h"
#include "base/runtime/log.h"

namespace sharedsect
{

// Characters no type, model, resource or index name may hold, in the order messages print
// them.
extern const char kForbiddenChars[];
bool hasForbiddenChar(const char *name);

void markConfWarning();
// Logs a fault of the file's content and sets QZM_CONF_WARNING to "y".
template <class... Args> void confFault(int level, const char *fmt, Args... args)
{
    qz_logMsg(level, fmt, args...);
    markConfWarning();
}

// Names and message formats of one section. The formats take the reader's name, the file
// name and the line number.
struct Spec {
    const char *func;       // the reader, first in its messages
    const char *eofFirst;   // section named when the file ends right after "Begin"
    const char *eofLater;   // section named when it ends further on
    const char *name;       // for the "End" check, skipping and the horizontal refusal
    const char *badHeader;  // "keyword line format error" format
    const char *badValues;  // "values do not match keys" format
    const char *headerEcho; // format that logs a bad header line after the report, or NULL
    bool allRequired;       // the header must name every keyword
    bool trueAtEof;         // what a section cut off by the end of the file counts as
};

enum class First { Line, Eof, End };

// The first line after "Begin" into *line; at the end of the file the "Premature EOF" message.
First firstLine(FILE *fp, int *lineNo, const char *fileName, const Spec &spec, char **line);
bool isHorizontal(const char *line);
// Reports the horizontal form and skips the section; 0.
int refuseHorizontal(FILE *fp, int *lineNo, const char *fileName, const Spec &spec);
// Matches the header to the table; a bad header is reported and the section skipped.
bool readHeader(ConfKeyRow *table, const char *line, FILE *fp, int *lineNo, const char *fileName,
                const Spec &spec);

// Called with the values of each data line that fits the header; false ends the section with
// 0 at once (memory ran out).
using RowFn = std::function<bool(ConfKeyRow *table, int lineNo)>;
// Reads data lines through the "End" line (1); lines that do not fit are reported and passed
// over; the end of the file reports "Premature EOF" and gives spec.trueAtEof.
int readRows(ConfKeyRow *table, FILE *fp, int *lineNo, const char *fileName, const Spec &spec,
             const RowFn &onRow);
// A whole vertical section after "Begin": the first line, the refused horizontal form, the
// header (then headerOk, when given, which reports and skips what it refuses) and the rows.
// The table's values are freed on the way out.
int readVertical(ConfKeyRow *table, FILE *fp, int *lineNo, const char *fileName, const Spec &spec,
                 const RowFn &onRow, const std::function<bool()> &headerOk = nullptr);

// The value of keyword in the table, NULL when its column is absent.
const char *valueOf(const ConfKeyRow *table, const char *keyword);
// Present and not empty ("-" reads as the empty text).
bool hasValue(const char *value);

// Frees the table's values when it goes out of scope.
class KeyValues
{
  public:
    explicit KeyValues(ConfKeyRow *table) : table_(table) {}
    ~KeyValues() { keyTableFreeValues_(table_); }
    KeyValues(const KeyValues &) = delete;
    KeyValues &operator=(const KeyValues &) = delete;

  private:
    ConfKeyRow *table_;
};

} // namespace sharedsect

#endif
