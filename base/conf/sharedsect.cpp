// What the section readers of the shared file have in common: the first line after "Begin",
// the refused horizontal form, the keyword header and the data lines up to "End".
#include "base/conf/sharedsect.h"

#include <cstring>

#include "base/runtime/lines.h"
#include "base/runtime/strtime.h"
#include "base/runtime/util.h"

namespace sharedsect
{

// Reads a section of the shared file in its vertical form and hands each data line to a callback.
// readVertical runs the steps in order: fetch the first line, refuse the horizontal form, match
// the keyword header, then loop over rows. A reader that accepts both forms calls the steps
// itself. The Spec supplies names and message formats, and the caller's line counter advances
// throughout.
const char kForbiddenChars[] = ".!-=+*/[]@:&|{}'`\"";

bool hasForbiddenChar(const char *name)
{
    return name != nullptr && strpbrk(name, kForbiddenChars) != nullptr;
}

void markConfWarning()
{
    setEnvVar_("QZM_CONF_WARNING", "y");
}

First firstLine(FILE *fp, int *lineNo, const char *fileName, const Spec &spec, char **line)
{
    *line = getNextLineNumbered_(fp, lineNo, 1);
    // *line is null in this case, so callers must check the result before using it.
    if (*line == nullptr) {
        confFault(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", spec.func, fileName, *lineNo,
                  spec.eofFirst);
        return First::Eof;
    }
    if (checkSectionEnd_(*line, fileName, lineNo, spec.name))
        return First::End;
    return First::Line;
}

// An equals sign anywhere in the first line decides the form.
bool isHorizontal(const char *line)
{
    return mbStrchr_(line, '=') != nullptr;
}

int refuseHorizontal(FILE *fp, int *lineNo, const char *fileName, const Spec &spec)
{
    confFault(LOG_ERR,
              "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
              "format; section ignored",
              spec.func, fileName, *lineNo, spec.name);
    // Reads past the rest of the section so that its lines are not taken for the start of another.
    doSkipSection(fp, lineNo, fileName, spec.name);
    return 0;
}

bool readHeader(ConfKeyRow *table, const char *line, FILE *fp, int *lineNo, const char *fileName,
                const Spec &spec)
{
    if (matchKeyColumns_(table, line, spec.allRequired ? 1 : 0))
        return true;
    // The format comes from the Spec and must take function, file name and line number in that
    // order.
    confFault(LOG_ERR, spec.badHeader, spec.func, fileName, *lineNo);
    if (spec.headerEcho != nullptr)
        qz_logMsg(LOG_ERR, spec.headerEcho, line);
    doSkipSection(fp, lineNo, fileName, spec.name);
    return false;
}

int readRows(ConfKeyRow *table, FILE *fp, int *lineNo, const char *fileName, const Spec &spec,
             const RowFn &onRow)
{
    for (;;) {
        char *line = getNextLineNumbered_(fp, lineNo, 1);
        if (line == nullptr) {
            confFault(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", spec.func, fileName,
                      *lineNo, spec.eofLater);
            return spec.trueAtEof ? 1 : 0;
        }
        if (checkSectionEnd_(line, fileName, lineNo, spec.name))
            return 1;
        if (keyTableReadValues_(table, line) < 0) {
            // A bad line is dropped and reading goes on; a false from onRow ends the section with
            // 0.
            confFault(LOG_ERR, spec.badValues, spec.func, fileName, *lineNo);
            continue;
        }
        if (!onRow(table, *lineNo))
            return 0;
    }
}

int readVertical(ConfKeyRow *table, FILE *fp, int *lineNo, const char *fileName, const Spec &spec,
                 const RowFn &onRow, const std::function<bool()> &headerOk)
{
    // Created before the first read so that it covers every return below.
    KeyValues guard(table);
    char *line;
    if (firstLine(fp, lineNo, fileName, spec, &line) != First::Line)
        return 0;
    if (isHorizontal(line))
        return refuseHorizontal(fp, lineNo, fileName, spec);
    if (!readHeader(table, line, fp, lineNo, fileName, spec))
        return 0;
    if (headerOk && !headerOk())
        return 0;
    return readRows(table, fp, lineNo, fileName, spec, onRow);
}

const char *valueOf(const ConfKeyRow *table, const char *keyword)
{
    const int idx = keyTableFind_(table, keyword);
    // Null means either an unknown keyword or a column without a value.
    return idx < 0 ? nullptr : table[idx].value;
}

bool hasValue(const char *value)
{
    return value != nullptr && value[0] != '\0';
}

} // namespace sharedsect
