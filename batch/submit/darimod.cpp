// The dari modification files: zavoz's changes to a submission, read line by line through the
// dari key table, and the environment it asks for.
#include "batch/submit/darimod.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port.h"
#include "base/net/sockets.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/submit/dariwork.h"

namespace
{

// The names put first in the log messages, so that a message tells which step refused the setting.
const char kModify[] = "modifyJobInformation";
const char kTransfer[] = "processXFRequest";

// The messages with a value take the function, the value and the key in this order; kEmpty,
// kBadName and kRefusedEnv take only the function and the name, and kBadPercent has a number in
// place of the text.
const char kBadValue[] = "%s: Bad value(%s) read from $QZB_SUB_MODIFY_FILE for parameter %s, the "
                         "setting will be ignored.";
const char kEmpty[] = "%s: The value of parameter %s is empty, the setting will be ignored.";
const char kBadNumber[] = "%s: Bad value(%s) read from $QZB_SUB_MODIFY_FILE for parameter %s, the "
                          "setting will be ignored. The value of this parameter can only be "
                          "SUB_RESET or an integer.";
const char kBadFlag[] = "%s: Bad value(%s) read from $QZB_SUB_MODIFY_FILE for parameter %s, the "
                        "setting will be ignored. The value of this parameter can only be "
                        "SUB_RESET or 'Y'.";
const char kBadRerun[] = "%s: Bad value(%s) read from $QZB_SUB_MODIFY_FILE for parameter %s, the "
                         "setting will be ignored. The value of this parameter can only be "
                         "SUB_RESET, 'Y' or 'N'.";
const char kBadName[] = "%s: Bad parameter variable name(%s) read from $QZB_SUB_MODIFY_FILE, the "
                        "setting will be ignored.";
const char kBadPercent[] = "%s: Value(%d) read from $QZB_SUB_MODIFY_FILE for parameter %s must be "
                           "greater than 0 and less than or equal to 100. The setting will be "
                           "ignored.";
const char kNoTransferMem[] = "%s: Memory allocate failed for file transfer request.";
const char kNoMem[] = "No enough memory.\n";
const char kBadOperator[] =
    "%s: unknown file transfer operator %s, this transfer request will be ignored.";
const char kNotOwned[] = "%s: %s is not a file of the submitting user; it is ignored.";
const char kRefusedEnv[] = "%s: Variable %s read from $QZB_SUB_MODIFY_ENVFILE cannot be changed "
                           "by dari, the setting will be ignored.";
const char kBadEnvLine[] =
    "%s: Bad line(%s) read from $QZB_SUB_MODIFY_ENVFILE, the setting will be ignored.";

const char kReset[] = "SUB_RESET";
// Characters that cannot be part of a key. Leading ones are skipped and the first one after the
// key ends it, so blanks around the '=' do no harm.
const char kKeyDelims[] = " \t=!@#$%^&*()";
const char kTransferKey[] = "QZB_SUB_OTHER_FILES";
const char kExtschedKey[] = "QZB_SUB_EXTSCHED_PARAM";
const char kCommandKey[] = "QZB_SUB_COMMAND_LINE";
// The length without the terminating null, 19, used to compare the prefix and to find the index
// behind it.
constexpr size_t kTransferKeyLen = sizeof kTransferKey - 1;
// An index is cut to this many digits. That can still be more than a long long holds, so
// transferEntry checks for ERANGE as well.
constexpr size_t kIndexMax = 30;
// More transfers than any submission carries: a count beyond is refused, not allocated.
constexpr long long kMaxTransfers = 65536;

// Variables that decide what later programs of this process load and run, and the dari
// run's own; the program may not change them.
const char *const refusedEnv[] = {"PATH",
                                  "PATHEXT",
                                  "COMSPEC",
                                  "SYSTEMROOT",
                                  "WINDIR",
                                  "LD_PRELOAD",
                                  "LD_LIBRARY_PATH",
                                  "LD_AUDIT",
                                  "QZB_SUB_PARM_FILE",
                                  "QZB_SUB_ABORT_VALUE",
                                  "QZB_SUB_MODIFY_FILE",
                                  "QZB_SUB_MODIFY_ENVFILE"};

// The backslash quotes the here-document's delimiter, so the shell copies the script without
// expanding it, and the closing word is then written without the backslash. commandName and
// scriptToCommandLine search for parts of this text, so all three must change together.
const char kScriptHead[] = "(cat <<_USER_\\SCRIPT_\n";
// The exit status is saved before the temporary script is removed, because rm would replace it;
// the last subshell then hands it on as the job's own.
const char kScriptTrailer[] = "\n_USER_SCRIPT_\n) > $QZB_CHKFILENAME.shell\nchmod u+x "
                              "$QZB_CHKFILENAME.shell\n$QZB_JOBFILENAME.shell\nsaveExit=$?\n/bin/"
                              "rm -f $QZB_JOBFILENAME.shell\n(exit $saveExit)\n";

// Results of wrapJobScript, getQuotedValue and stripOuterQuotes, one buffer each. A returned
// pointer holds only until the next call of the same function, so whatever goes into the record is
// copied first.
std::string wrapped;
std::string quotedValue;
std::string outerValue;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *skipSpace(const char *p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

// True for an empty text too, which the callers use to accept a value with nothing behind it.
bool onlySpace(const char *p)
{
    return *skipSpace(p) == '\0';
}

// Folds only the ASCII letters, whatever the locale. Both texts must end together: "Path" equals
// "PATH", but "PATH" does not equal "PATHEXT".
bool sameNoCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// key=value: the key is the first run of characters outside the delimiters, the value what
// follows the first '=' after it, blanks skipped. Without '=' the value is empty and the result
// false.
bool splitLine(const char *line, std::string &key, const char **value)
{
    // The line QZB_SUB_QUEUE = "night" gives the key QZB_SUB_QUEUE and a value starting at the
    // quote. The value points into the line, which must therefore outlive it.
    const char *p = line + strspn(line, kKeyDelims);
    const size_t n = strcspn(p, kKeyDelims);
    key.assign(p, n);
    const char *eq = strchr(p + n, '=');
    *value = eq != nullptr ? skipSpace(eq + 1) : p + n + strlen(p + n);
    return eq != nullptr;
}

// A decimal value of the modification file within [0, max]; false otherwise.
bool decimal(const char *value, long long max, long long *out)
{
    // Signs and leading zeros are refused here, so the number can never be negative and no lower
    // bound needs a test. " 42 " is taken; "-1" and "007" are not.
    if (!isDecimalValue(value))
        return false;
    // strtoll sets errno only on overflow, so an old value has to be cleared first. On any failure
    // out is left as it was.
    errno = 0;
    const long long v = strtoll(skipSpace(value), nullptr, 10);
    if (errno == ERANGE || v > max)
        return false;
    *out = v;
    return true;
}

// Gives direct access to the member at a row's offset. T must be the member's own type, or a store
// through the result overwrites what lies beside it.
template <typename T> T &fieldRef(submitParams *p, int offset)
{
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(p) + offset);
}

// Each kind fixes which option word its bit belongs to. The kinds not named here, the plain
// string, flag, rerun and checkpoint period among them, use the first word.
unsigned *optionWordOf(submitParams *p, int kind)
{
    switch (kind) {
    case DARI_KIND_STR_OPT2:
    case DARI_KIND_INT_OPT2:
    case DARI_KIND_FLAG_OPT2:
        return &p->options2;
    case DARI_KIND_STR_OPT3:
    case DARI_KIND_INT_OPT3:
    case DARI_KIND_FLAG_OPT3:
        return &p->options3;
    default:
        return &p->options;
    }
}

// Found from the option word, so the grouping of the kinds is kept in one place and the two words
// cannot drift apart.
unsigned *resetWordOf(submitParams *p, int kind)
{
    unsigned *word = optionWordOf(p, kind);
    return word == &p->options2   ? &p->resetOptions2
           : word == &p->options3 ? &p->resetOptions3
                                  : &p->resetOptions;
}

// Sets the option and takes back a reset of the same bit, so that a later line for a key undoes an
// earlier one.
void setBit(submitParams *p, int kind, unsigned bit)
{
    *optionWordOf(p, kind) |= bit;
    *resetWordOf(p, kind) &= ~bit;
}

// The opposite of setBit. The field itself keeps its old value; the cleared option bit is what
// says that it no longer counts.
void resetBit(submitParams *p, int kind, unsigned bit)
{
    *optionWordOf(p, kind) &= ~bit;
    *resetWordOf(p, kind) |= bit;
}

// The record's host list now ends; what the record kept of it is freed with the record.
void dropHosts(submitParams *p)
{
    p->askedHosts = nullptr;
    p->numAskedHosts = 0;
}

// The record's own copy of the split host list (the splitter's array is replaced by its next
// call).
bool installHosts(submitParams *p, char **names, int count)
{
    // One entry more than the names, left null, so the list has an end mark and the size is never
    // zero.
    auto **copy = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (subParamsKeep_(p, copy) == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
        if ((copy[i] = subParamsStrdup_(p, names[i])) == nullptr)
            return false;
    // Put in place only when all names are copied; after a failure the record still holds its
    // former list.
    p->askedHosts = copy;
    p->numAskedHosts = count;
    return true;
}

void applyHosts(submitParams *p, const char *key, const char *value)
{
    // The order matters: an empty value is told apart before the keyword, and the keyword stands
    // without quotes, so it has to be tried before the quoted form.
    if (isBlankText(value)) {
        qz_logMsg(LOG_WARNING, kEmpty, kModify, key);
    } else if (matchKeyword(value, kReset)) {
        dropHosts(p);
        p->options &= ~QZB_SUB_HOSTS;
    } else if (const char *text = getQuotedValue(value)) {
        char **names = nullptr;
        int count = 0;
        int firstUnknown = -1;
        bool split = splitHostList_(text, &names, &count, &firstUnknown, 0) == 0;
        if (split && !installHosts(p, names, count)) {
            // Set so that the message logged below names this cause and not an older error.
            qzerrno = QZE_NO_MEM;
            split = false;
        }
        if (split) {
            p->options |= QZB_SUB_HOSTS;
        } else {
            // A list that cannot be used switches the host request off altogether; it does not
            // fall back to the hosts asked for before.
            p->options &= ~QZB_SUB_HOSTS;
            qz_logMsg(LOG_WARNING, "%s", qz_sysmsg());
        }
    } else {
        qz_logMsg(LOG_WARNING, kBadValue, kModify, value, key);
    }
}

void applyString(submitParams *p, const dariKeyRow &row, const char *value)
{
    const unsigned bit = static_cast<unsigned>(row.bit);
    const bool command = strcmp(row.key, kCommandKey) == 0;
    if (isBlankText(value)) {
        qz_logMsg(LOG_WARNING, kEmpty, kModify, row.key);
        return;
    }
    // A restarted job keeps its command, so a change of it is passed over without a message.
    if (command && (p->options & QZB_SUB_RESTART) != 0)
        return;
    if (matchKeyword(value, kReset)) {
        resetBit(p, row.kind, bit);
        return;
    }
    // A command may hold double quotes of its own, so only the outermost pair is taken off: "echo
    // "hi"" gives echo "hi". For the other strings a quote inside makes the value bad.
    const char *text = command ? stripOuterQuotes(value) : getQuotedValue(value);
    if (text == nullptr) {
        qz_logMsg(LOG_WARNING, kBadValue, kModify, value, row.key);
        return;
    }
    // The text lies in a shared buffer, so the record gets a copy of its own. A command of several
    // lines is wrapped into a script first.
    char *copy = subParamsStrdup_(p, command ? wrapJobScript(text) : text);
    if (copy == nullptr)
        return;
    fieldRef<char *>(p, row.field) = copy;
    setBit(p, row.kind, bit);
    // When a job is being modified, the new command is also handed over in a field and bit of its
    // own. Both fields point to the same copy, which belongs to the record.
    if (command && (p->options & QZB_SUB_MODIFY) != 0) {
        p->newCommand = copy;
        p->options2 |= QZB_SUB2_NEW_COMMAND;
    }
    // A group named by the program is no longer the default one, so that mark is removed.
    if (row.kind == DARI_KIND_STR_OPT2 && bit == QZB_SUB2_JOB_GROUP)
        p->options3 &= ~QZB_SUB3_JOB_GROUP_DEFAULT;
}

// Only a capital Y or SUB_RESET is taken, as matchKeyword compares case. A flag cannot be refused
// with N here; just the rerun key knows it.
void applyFlag(submitParams *p, const dariKeyRow &row, const char *value)
{
    const unsigned bit = static_cast<unsigned>(row.bit);
    if (matchKeyword(value, "Y"))
        setBit(p, row.kind, bit);
    else if (matchKeyword(value, kReset))
        resetBit(p, row.kind, bit);
    else
        qz_logMsg(LOG_WARNING, kBadFlag, kModify, value, row.key);
}

void applyRerun(submitParams *p, const dariKeyRow &row, const char *value)
{
    // Three states are spread over two words. Y and N each clear the other's bit, so the record
    // never says both, and a reset clears both and marks the key as reset.
    if (matchKeyword(value, "Y")) {
        setBit(p, row.kind, QZB_SUB_RERUNNABLE);
        p->options3 &= ~QZB_SUB3_NO_RERUN;
    } else if (matchKeyword(value, kReset)) {
        resetBit(p, row.kind, QZB_SUB_RERUNNABLE);
        p->options3 &= ~QZB_SUB3_NO_RERUN;
    } else if (matchKeyword(value, "N")) {
        p->options3 |= QZB_SUB3_NO_RERUN;
        p->options &= ~QZB_SUB_RERUNNABLE;
    } else {
        qz_logMsg(LOG_WARNING, kBadRerun, kModify, value, row.key);
    }
}

// The numeric kinds. True when a number (not a reset) was stored.
bool applyNumber(submitParams *p, const dariKeyRow &row, const char *value)
{
    const unsigned bit = static_cast<unsigned>(row.bit);
    // These two kinds are stored in 64 bits. The rest is limited to INT_MAX, so the casts to int
    // below lose nothing: 2147483648 is refused for them, not wrapped.
    const bool wide = row.kind == DARI_KIND_TIME || row.kind == DARI_KIND_INT_OPT;
    const bool reset = matchKeyword(value, kReset);
    long long number = 0;
    if (!reset && !decimal(value, wide ? LLONG_MAX : INT_MAX, &number)) {
        qz_logMsg(LOG_WARNING, kBadNumber, kModify, value, row.key);
        return false;
    }
    switch (row.kind) {
    case DARI_KIND_INT_OPT: // the checkpoint period, 64 bits
        if (reset) {
            resetBit(p, row.kind, bit);
            return false;
        }
        fieldRef<int64_t>(p, row.field) = number;
        setBit(p, row.kind, bit);
        return true;
    // For this kind the row's bit is no flag but the value that stands for a reset, stored
    // straight into the field; the time kind below does the same.
    case DARI_KIND_INT_RESET:
        fieldRef<int>(p, row.field) = reset ? static_cast<int>(row.bit) : static_cast<int>(number);
        return !reset;
    // Here the row's field is an index into rLimits, not an offset. The -2 is the value that
    // writeDariParams_ writes as a reset.
    case DARI_KIND_LIMIT:
        p->rLimits[row.field] = reset ? -2 : static_cast<int>(number);
        return !reset;
    case DARI_KIND_TIME:
        fieldRef<int64_t>(p, row.field) = reset ? row.bit : number;
        return !reset;
    default: // 32-bit fields guarded by an options2 or options3 bit
        if (reset) {
            resetBit(p, row.kind, bit);
            return false;
        }
        fieldRef<int>(p, row.field) = static_cast<int>(number);
        setBit(p, row.kind, bit);
        return true;
    }
}

// A completion percentage read from the file is kept as its integer part in the top byte.
void checkPercent(submitParams *p)
{
    // The limits also keep the shift within an int: 50 becomes 838860800, and 100 becomes
    // 1677721600. It must run once for each number read, since a shifted value would fail this
    // test.
    if (p->runtimeEstimation < 1 || p->runtimeEstimation > 100) {
        qz_logMsg(LOG_WARNING, kBadPercent, kModify, p->runtimeEstimation,
                  "QZB_SUB3_RUNTIME_ESTIMATION_PERC");
        // The number was stored and its bits set before this check, so both the percentage and the
        // general estimation bit are taken back here.
        p->options3 &= ~(QZB_SUB3_RUNTIME_ESTIMATION_PERC | QZB_SUB3_RUNTIME_ESTIMATION);
        p->runtimeEstimation = -1;
        return;
    }
    p->runtimeEstimation <<= 24;
}

// Sends a row to the handler of its kind; the handlers log a bad value themselves and leave the
// other settings alone.
void applyRow(submitParams *p, const dariKeyRow &row, const char *value)
{
    switch (row.kind) {
    case DARI_KIND_STR_OPT:
    case DARI_KIND_STR_OPT2:
    case DARI_KIND_STR_OPT3:
        applyString(p, row, value);
        break;
    case DARI_KIND_FLAG_OPT:
    case DARI_KIND_FLAG_OPT2:
    case DARI_KIND_FLAG_OPT3:
        applyFlag(p, row, value);
        break;
    case DARI_KIND_RERUN:
        applyRerun(p, row, value);
        break;
    case DARI_KIND_HOSTS:
        applyHosts(p, row.key, value);
        break;
    case DARI_KIND_INT_OPT:
    case DARI_KIND_INT_RESET:
    case DARI_KIND_INT_OPT2:
    case DARI_KIND_LIMIT:
    case DARI_KIND_INT_OPT3:
    case DARI_KIND_TIME:
        // applyNumber has to stand first, since it does the storing for all these kinds. The
        // percentage is checked only after a real number, because a reset leaves the old estimate
        // in the field.
        if (applyNumber(p, row, value) && row.kind == DARI_KIND_INT_OPT3 &&
            (row.bit & QZB_SUB3_RUNTIME_ESTIMATION_PERC) != 0)
            checkPercent(p);
        break;
    default:
        qz_logMsg(LOG_WARNING, kBadName, kModify, row.key);
    }
}

void applyExtsched(submitParams *p, const char *key, const char *value)
{
    const char *text = value;
    // Quotes are optional for this key. Without them the rest of the line is taken as it is; with
    // them the closing quote must be there and nothing but blanks may follow it.
    if (*value == '"' && (text = getQuotedValue(value)) == nullptr) {
        qz_logMsg(LOG_WARNING, kBadValue, kModify, value, key);
        return;
    }
    if (char *copy = subParamsStrdup_(p, text)) {
        p->extschedParam = copy;
        p->options2 |= QZB_SUB_EXTSCHED_PARAM;
    }
}

void applyLine(submitParams *p, const char *line)
{
    std::string key;
    const char *value;
    // The result is ignored: a line without '=' has an empty value, and the handler of its key
    // reports that.
    splitLine(line, key, &value);
    // Only the beginning is compared, so that the count key and the numbered entry keys both come
    // here. This is done before the table search, which handles whole keys.
    if (key.compare(0, kTransferKeyLen, kTransferKey) == 0) {
        processXFRequest(key.c_str(), value, p);
        return;
    }
    if (key.compare(0, sizeof kExtschedKey - 1, kExtschedKey) == 0) {
        applyExtsched(p, key.c_str(), value);
        return;
    }
    const dariKeyRow *row = dariKeyFind_(key.c_str());
    if (row != nullptr)
        applyRow(p, *row, value);
    // Looked at after every line that gets this far, whatever its key, so the bit follows also
    // when the estimate was in the record before the file was read.
    if (p->options3 & QZB_SUB3_RUNTIME_ESTIMATION)
        p->options2 |= QZB_SUB2_MOD_RUNNING;
    if (row == nullptr)
        qz_logMsg(LOG_WARNING, kBadName, kModify, key.c_str());
}

// Opens a file of the work directory for reading when it is there and the submitting user's
// own; NULL otherwise.
FILE *openOwned(const char *path)
{
    // A missing path or file is no error and is not logged, as the program need not ask for
    // changes. The caller closes the stream it gets.
    if (path == nullptr)
        return nullptr;
    FILE *f = portFopen_(path, "rb");
    if (f == nullptr)
        return nullptr;
    if (!dariOwnedFile_(path)) {
        qz_logMsg(LOG_WARNING, kNotOwned, kModify, path);
        fclose(f);
        return nullptr;
    }
    return f;
}

void applyModifyFile(submitParams *p, const char *path)
{
    FILE *f = openOwned(path);
    if (f == nullptr)
        return;
    int lineNum = 0;
    // The lines are applied in file order, so the last one for a key wins, and a bad line does not
    // stop those after it.
    while (const char *line = getNextLineNumbered_(f, &lineNum, 1)) {
        // Each line is applied from a copy: the reader's buffer serves the next line.
        const std::string copy = line;
        applyLine(p, copy.c_str());
    }
    fclose(f);
    // Done after the last line, because the two counts may come in either order. With 8 processors
    // and a maximum of 4, the maximum is raised to 8.
    if (p->maxNumProcessors < p->numProcessors)
        p->maxNumProcessors = p->numProcessors;
}

bool refusedName(const std::string &name)
{
    // Compared without regard to case, since Windows treats Path and PATH as one variable.
    for (const char *r : refusedEnv)
        if (sameNoCase(r, name.c_str()))
            return true;
    return false;
}

// Changes the environment of this very process, one variable for each line, so that whatever is
// started later sees it.
void applyEnvFile(const char *path)
{
    FILE *f = openOwned(path);
    if (f == nullptr)
        return;
    int lineNum = 0;
    while (const char *line = getNextLineNumbered_(f, &lineNum, 1)) {
        const std::string copy = line;
        std::string name;
        const char *value;
        // Stricter than the modification file: both the '=' and a name must be there, or the line
        // is logged and skipped.
        if (!splitLine(copy.c_str(), name, &value) || name.empty()) {
            qz_logMsg(LOG_WARNING, kBadEnvLine, kModify, copy.c_str());
            continue;
        }
        if (refusedName(name)) {
            qz_logMsg(LOG_WARNING, kRefusedEnv, kModify, name.c_str());
            continue;
        }
        char *cursor = const_cast<char *>(value);
        const char *text = nextEnclosedValue_(&cursor, '"', '"');
        // A line whose value gives no text sets the variable to an empty one.
        setEnvVar_(name.c_str(), text != nullptr ? text : "");
    }
    fclose(f);
}

// Makes the record's transfer list its own before an entry is changed: the entries and names
// it held belong to the caller.
bool ownTransfers(submitParams *p)
{
    // Once the list is the record's own, later entries change it directly, so the copying happens
    // at most once per list.
    if (subParamsOwns_(p, p->fileTransfers))
        return true;
    // The count must be above zero here; transferEntry makes sure by checking its index against it
    // first.
    const size_t n = static_cast<size_t>(p->numFileTransfers);
    auto *copy = static_cast<xFileEnt *>(calloc(n, sizeof(xFileEnt)));
    if (subParamsKeep_(p, copy) == nullptr)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const xFileEnt &from = p->fileTransfers[i];
        copy[i].options = from.options;
        // Null names stay null, so only a copy that was really needed can fail.
        if ((from.subFn != nullptr &&
             (copy[i].subFn = subParamsStrdup_(p, from.subFn)) == nullptr) ||
            (from.execFn != nullptr &&
             (copy[i].execFn = subParamsStrdup_(p, from.execFn)) == nullptr))
            return false;
    }
    // Exchanged only when everything is copied; until then the record shows the caller's list
    // unchanged.
    p->fileTransfers = copy;
    return true;
}

// Handles the key without an index. It replaces the whole list, so its line has to come before the
// numbered entries it makes room for.
int transferCount(const char *key, const char *value, submitParams *p)
{
    if (matchKeyword(value, kReset)) {
        p->fileTransfers = nullptr;
        p->numFileTransfers = 0;
        p->options &= ~QZB_SUB_OTHER_FILES;
        p->resetOptions |= QZB_SUB_OTHER_FILES;
        return 0;
    }
    long long n = 0;
    if (!decimal(value, kMaxTransfers, &n)) {
        qz_logMsg(LOG_WARNING, kBadNumber, kTransfer, value, key);
        return -1;
    }
    // At least one entry is allocated, so a count of 0 gives a real list. All entries start
    // zeroed, and one that no later line fills keeps the operation 0 and is dropped by
    // compactFileTransfers.
    auto *entries =
        static_cast<xFileEnt *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(xFileEnt)));
    if (subParamsKeep_(p, entries) == nullptr) {
        qz_logMsg(LOG_ERR, kNoTransferMem, kTransfer);
        return -1;
    }
    p->fileTransfers = entries;
    p->numFileTransfers = static_cast<int>(n);
    p->options |= QZB_SUB_OTHER_FILES;
    p->resetOptions &= ~QZB_SUB_OTHER_FILES;
    return 0;
}

// The result is a set of bits: "<<" is 8 with 2, ">>" is 4 with 1, and the two-way forms are 1
// with 2. Zero means unknown and is also the mark of an entry to drop.
int transferOperation(const std::string &op)
{
    if (op == "<")
        return 2;
    if (op == "<<")
        return 10;
    if (op == "<>" || op == "><")
        return 3;
    if (op == ">")
        return 1;
    if (op == ">>")
        return 5;
    return 0;
}

int transferEntry(const char *key, const char *value, submitParams *p)
{
    // The index follows "QZB_SUB_OTHER_FILES_".
    const std::string index = strlen(key) > kTransferKeyLen + 1
                                  ? std::string(key + kTransferKeyLen + 1).substr(0, kIndexMax)
                                  : std::string();
    // Only digits pass, so the index cannot be negative and the test below needs just the upper
    // bound.
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
        qz_logMsg(LOG_WARNING, kBadName, kTransfer, key);
        return -1;
    }
    errno = 0;
    const long long at = strtoll(index.c_str(), nullptr, 10);
    // An index beyond the list is logged and skipped but still returns 0, unlike a badly formed
    // key.
    if (errno == ERANGE || at >= p->numFileTransfers || p->fileTransfers == nullptr) {
        qz_logMsg(LOG_WARNING, kBadValue, kTransfer, value, key);
        return 0;
    }
    if (!ownTransfers(p)) {
        qz_logMsg(LOG_ERR, kNoMem);
        return -1;
    }
    xFileEnt &entry = p->fileTransfers[at];
    // Cleared before the value is read, so that an entry whose line turns out bad is dropped later
    // and does not keep its old operation.
    entry.options = 0;
    const char *text = getQuotedValue(value);
    if (text == nullptr) {
        qz_logMsg(LOG_WARNING, kBadValue, kTransfer, value, key);
        return -1;
    }
    const char *c = skipSpace(text);
    // The local name ends at a blank or at the operator. In "a >> b" it is "a", then the operator
    // ">>" is taken, and the rest, "b", is the remote name.
    const size_t nameLen = strcspn(c, " \t<>");
    if (nameLen == 0) {
        qz_logMsg(LOG_WARNING, kBadValue, kTransfer, value, key);
        return -1;
    }
    const std::string local(c, nameLen);
    c = skipSpace(c + nameLen);
    std::string op;
    if (*c != '\0') {
        op += *c++;
        // The next character that is not blank counts as the second one of the operator, so an
        // operator of one character needs a blank behind it.
        if (*c != '\0' && !isSpace(*c))
            op += *c++;
    }
    c = skipSpace(c);
    char *subFn = subParamsStrdup_(p, local.c_str());
    // Tried only when the first copy succeeded, so one null test covers both, and the entry is not
    // given half a pair of names.
    char *execFn = subFn != nullptr ? subParamsStrdup_(p, c) : nullptr;
    if (execFn == nullptr) {
        qz_logMsg(LOG_ERR, kNoMem);
        return -1;
    }
    entry.subFn = subFn;
    entry.execFn = execFn;
    const int operation = transferOperation(op);
    // The names are stored but the operation stays 0, so the entry is removed when the list is
    // compacted.
    if (operation == 0) {
        qz_logMsg(LOG_WARNING, kBadOperator, kTransfer, op.c_str());
        return 0;
    }
    entry.options = operation;
    return 0;
}

} // namespace

extern "C" {

void setDariModifyFiles(void)
{
    // Fresh names each time: a stale change of an earlier run is never applied.
    if (dariWorkBegin_(1) != 0) {
        // Emptied rather than left alone, so that the program does not write to files named by an
        // earlier run.
        setEnvVar_("QZB_SUB_MODIFY_FILE", "");
        setEnvVar_("QZB_SUB_MODIFY_ENVFILE", "");
        return;
    }
    setEnvVar_("QZB_SUB_MODIFY_FILE", dariWorkModFile_());
    setEnvVar_("QZB_SUB_MODIFY_ENVFILE", dariWorkEnvFile_());
}

void modifyJobInformation(submitParams *params)
{
    if (params == nullptr)
        return;
    try {
        applyModifyFile(params, dariWorkModFile_());
        // Only after the whole file is read, because the numbered keys count positions in the full
        // list and removing entries earlier would shift them.
        compactFileTransfers(params);
        applyEnvFile(dariWorkEnvFile_());
    } catch (...) {
        // Changes applied before memory ran out stay in the record; the rest of both files is
        // skipped.
        qz_logMsg(LOG_ERR, kNoMem);
    }
    // Reached after a failure too, so the dari work is ended in either case.
    dariWorkEnd_();
}

int processXFRequest(const char *key, const char *value, submitParams *params)
{
    if (key == nullptr || value == nullptr || params == nullptr)
        return -1;
    try {
        // The exact key carries the count or a reset; anything longer is taken as the key of a
        // single entry.
        if (strcmp(key, kTransferKey) == 0)
            return transferCount(key, value, params);
        return transferEntry(key, value, params);
    } catch (...) {
        qz_logMsg(LOG_ERR, kNoMem);
        return -1;
    }
}

char *wrapJobScript(const char *text)
{
    if (text == nullptr)
        return nullptr;
    try {
        // A text of one line needs no script and is returned as it is. Several lines are put
        // between head and trailer, so that the job runs them as one script file.
        wrapped = strchr(text, '\n') == nullptr
                      ? std::string(text)
                      : std::string(kScriptHead) + text + "\n" + kScriptTrailer;
    } catch (...) {
        return nullptr;
    }
    return wrapped.data();
}

submitParams *compactFileTransfers(submitParams *params)
{
    if (params == nullptr || params->fileTransfers == nullptr)
        return params;
    int kept = 0;
    // Works in place and keeps the order: kept never runs ahead of i, so no entry is overwritten
    // before it is read. Operations 1, 0, 2 leave two entries, the third moved to the second
    // place.
    for (int i = 0; i < params->numFileTransfers; ++i)
        if (params->fileTransfers[i].options != 0)
            params->fileTransfers[kept++] = params->fileTransfers[i];
    params->numFileTransfers = kept;
    return params;
}

int isBlankText(const char *text)
{
    return text == nullptr || onlySpace(text) ? 1 : 0;
}

int matchKeyword(const char *value, const char *word)
{
    if (value == nullptr || word == nullptr)
        return 0;
    const char *p = skipSpace(value);
    const size_t n = strlen(word);
    // The word must be the whole value apart from blanks: " SUB_RESET " matches, "SUB_RESETS" does
    // not. The rest is looked at only after the prefix matched, so the pointer stays within the
    // text.
    return strncmp(p, word, n) == 0 && onlySpace(p + n) ? 1 : 0;
}

int isDecimalValue(const char *value)
{
    if (value == nullptr)
        return 0;
    const char *p = skipSpace(value);
    // A zero is allowed only on its own, which rules out leading zeros: "0 " is a number, "012" is
    // not.
    if (*p == '0')
        return onlySpace(p + 1) ? 1 : 0;
    if (*p < '1' || *p > '9')
        return 0;
    while (*p >= '0' && *p <= '9')
        ++p;
    return onlySpace(p) ? 1 : 0;
}

char *getQuotedValue(const char *value)
{
    if (value == nullptr)
        return nullptr;
    const char *p = skipSpace(value);
    if (*p != '"')
        return nullptr;
    // The first quote after the opening one ends the value, so a value with a quote inside fails
    // the next test. Two quotes with nothing between them give an empty text, not null.
    const char *end = strchr(p + 1, '"');
    if (end == nullptr || !onlySpace(end + 1))
        return nullptr;
    try {
        quotedValue.assign(p + 1, static_cast<size_t>(end - p - 1));
    } catch (...) {
        return nullptr;
    }
    return quotedValue.data();
}

char *stripOuterQuotes(const char *value)
{
    if (value == nullptr || *value == '\0')
        return nullptr;
    const char *p = skipSpace(value);
    if (*p != '"' || p[1] == '\0')
        return nullptr;
    // Searches from the end for the closing quote, so quotes inside the text are kept as they are.
    const char *last = p + strlen(p) - 1;
    while (last > p && isSpace(*last))
        --last;
    // Empty quotes are refused here, unlike in getQuotedValue, so a command can never become an
    // empty text.
    if (*last != '"' || last <= p + 1)
        return nullptr;
    try {
        outerValue.assign(p + 1, static_cast<size_t>(last - p - 1));
    } catch (...) {
        return nullptr;
    }
    return outerValue.data();
}

void stripBlanks(char *text)
{
    if (text == nullptr || *text == '\0')
        return;
    const size_t lead = strspn(text, " \t\n\v\f\r");
    size_t n = strlen(text + lead);
    // Moves the terminating null along with the text, and the two areas may overlap. For "  ab "
    // three characters move to the front, and the loop below then cuts the last blank.
    memmove(text, text + lead, n + 1);
    while (n > 0 && isSpace(text[n - 1]))
        text[--n] = '\0';
}

} // extern "C"
