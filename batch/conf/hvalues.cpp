// Horizontal "KEY = VALUE" sections of the batch configuration files.
#include "batch/conf/hvalues.h"

#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

namespace
{

constexpr const char *kRoutine = "readHvalues_conf";
constexpr int kConfError = 98;

const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

int lineOf(const int *lineNo)
{
    return lineNo != nullptr ? *lineNo : 0;
}

// The value of a line after its '=': spaces skipped, a parenthesised value without its
// parentheses (up to the last ')' after the '(').
std::string valueAfter(const char *afterEq)
{
    const char *p = afterEq;
    while (*p == ' ')
        p++;
    if (*p != '(')
        return p;
    p++;
    const char *close = mbStrrchr_(p, ')');
    return close != nullptr ? std::string(p, static_cast<size_t>(close - p)) : std::string(p);
}

// Cuts the value after the first HVALUE_MAX_RUN + 1 characters of the first blank-ended run
// that is longer than HVALUE_MAX_RUN; the last run of the value is not tested.
void limitRuns(std::string &value, const char *keyword, const char *fileName, const int *lineNo)
{
    size_t start = 0;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] != ' ' && value[i] != '\t')
            continue;
        if (i - start > HVALUE_MAX_RUN) {
            value.resize(start + HVALUE_MAX_RUN + 1);
            qz_logMsg(LOG_ERR,
                      "%s: %s(%d): the seriate characters of %s is too long, the number of "
                      "seriate characters must be less than or equal to %d",
                      kRoutine, orEmpty(fileName), lineOf(lineNo), keyword, HVALUE_MAX_RUN);
            qzberrno = kConfError;
            return;
        }
        start = i + 1;
    }
}

enum class LineResult { Taken, Refused, NoMemory };

LineResult applyLine(ConfKeyRow *table, const char *line, const char *fileName, const int *lineNo,
                     const char *section)
{
    const std::vector<std::string> w = bconf::words(line);
    std::string keyword = w.empty() ? std::string() : w[0];
    const size_t cut = keyword.find('=');
    if (cut != std::string::npos)
        keyword.resize(cut);
    const char *eq = mbStrchr_(line, '=');
    if (eq == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d): missing '=' after keyword %s, section %s ignoring the line",
                  kRoutine, orEmpty(fileName), lineOf(lineNo), keyword.c_str(), orEmpty(section));
        qzberrno = kConfError;
        return LineResult::Refused;
    }
    const char *rest = eq + 1;
    while (*rest == ' ')
        rest++;
    if (*rest == '\0') {
        qz_logMsg(LOG_ERR, "%s: %s(%d): null value after keyword %s, section %s ignoring the line",
                  kRoutine, orEmpty(fileName), lineOf(lineNo), keyword.c_str(), orEmpty(section));
        qzberrno = kConfError;
        return LineResult::Refused;
    }
    std::string value = valueAfter(rest);
    limitRuns(value, keyword.c_str(), fileName, lineNo);
    const int idx = keyTableFind_(table, keyword.c_str());
    if (idx < 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%d): bad keyword %s in section %s, ignoring the line", kRoutine,
                  orEmpty(fileName), lineOf(lineNo), keyword.c_str(), orEmpty(section));
        qzberrno = kConfError;
        return LineResult::Refused;
    }
    // The rows from the one found on: the key is matched at once instead of scanned for again.
    if (keyTableSetValue_(table + idx, keyword.c_str(), value.c_str()) < 0) {
        bconf::noMemory(kRoutine, "malloc", value.size() + 1);
        return LineResult::NoMemory;
    }
    return LineResult::Taken;
}

// With allRequired, every key must have a value at the section's end.
int checkRequired(ConfKeyRow *table, const char *fileName, const int *lineNo, const char *section)
{
    bool missing = false;
    for (ConfKeyRow *row = table; row->key != nullptr; row++) {
        if (row->value != nullptr)
            continue;
        qz_logMsg(LOG_ERR,
                  "%s: %s(%d): required keyword %s is missing in section %s, ignoring the section",
                  kRoutine, orEmpty(fileName), lineOf(lineNo), row->key, orEmpty(section));
        missing = true;
    }
    if (!missing)
        return 0;
    qzberrno = kConfError;
    keyTableFreeValues_(table);
    return -1;
}

int readSection(ConfKeyRow *table, const char *line, ConfHandle *conf, const char *fileName,
                int *lineNo, int allRequired, const char *section)
{
    // The handle reuses its line buffer: the first line is ours until the next read.
    for (;;) {
        if (applyLine(table, line, fileName, lineNo, section) == LineResult::NoMemory)
            return -1;
        line = confGetNextLine_(conf, lineNo, 1);
        if (line == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", kRoutine,
                      orEmpty(fileName), lineOf(lineNo), orEmpty(section));
            qzberrno = kConfError;
            return -1;
        }
        if (checkSectionEnd_(line, fileName, lineNo, section))
            break;
    }
    return allRequired ? checkRequired(table, fileName, lineNo, section) : 0;
}

} // namespace

extern "C" int readHvalues_conf(ConfKeyRow *table, const char *line, ConfHandle *conf,
                                const char *fileName, int *lineNo, int allRequired,
                                const char *section)
{
    if (table == nullptr || line == nullptr || conf == nullptr || conf->file == nullptr)
        return -1;
    try {
        return readSection(table, line, conf, fileName, lineNo, allRequired, section);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return -1;
    }
}
