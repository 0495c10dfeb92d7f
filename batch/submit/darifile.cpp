// The dari parameter file: every attribute of a submission as a name=value line for zavoz, and
// the run that shows the file to the program and reads back whether it aborts the submission.
#include "batch/submit/darifile.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/submit/dariwork.h"
#include "base/runtime/pathjoin.h"

namespace
{

// The longest path runBatchDari will open for the parameter file; a longer one is refused with
// ENAMETOOLONG before any file is made.
constexpr size_t kParamPathMax = 255;

// How a row of the general rule writes its value.
enum class Form { Str, Num, Flag, No };
// The size of the member behind a Num row. It picks the type that fieldAt copies out, so it must
// match the member's declared type; rows of the other forms carry None.
enum class Width { None, I32, I64 };

// One row of the general rule: the key is written when the bit is on in its option word, or as a
// reset when the bit is on in the matching reset word. Several rows may share a key or a field.
struct ParamRow {
    const char *key;
    Form form;
    int word; // 1, 2 or 3: options, options2, options3
    unsigned bit;
    int field; // offset in submitParams, -1 for none
    Width width;
};

// The member named here must be a char pointer, since writeGeneralRow reads it back through its
// offset as one, with no type check by the compiler.
#define STR(key, word, bit, name)                                                                  \
    {                                                                                              \
        key, Form::Str, word, bit, static_cast<int>(offsetof(submitParams, name)), Width::None     \
    }
// The last argument must agree with the member: I64 copies eight bytes from the offset and I32
// four, so a wrong width reads a neighbour or half a value.
#define NUM(key, word, bit, name, w)                                                               \
    {                                                                                              \
        key, Form::Num, word, bit, static_cast<int>(offsetof(submitParams, name)), Width::w        \
    }
#define FLAG(key, word, bit)                                                                       \
    {                                                                                              \
        key, Form::Flag, word, bit, -1, Width::None                                                \
    }

// The rows are written in this order. QZB_SUB_RERUNNABLE stands twice because its yes and its no
// are kept in different option words, and one field may serve several keys, as inFile and
// runtimeEstimation do, with the option bit telling which key applies.
const ParamRow paramRows[] = {
    STR("QZB_SUB_JOB_NAME", 1, QZB_SUB_JOB_NAME, jobName),
    STR("QZB_SUB_QUEUE", 1, QZB_SUB_QUEUE, queue),
    STR("QZB_SUB_IN_FILE", 1, QZB_SUB_IN_FILE, inFile),
    STR("QZB_SUB_OUT_FILE", 1, QZB_SUB_OUT_FILE, outFile),
    STR("QZB_SUB_ERR_FILE", 1, QZB_SUB_ERR_FILE, errFile),
    FLAG("QZB_SUB_EXCLUSIVE", 1, QZB_SUB_EXCLUSIVE),
    FLAG("QZB_SUB_NOTIFY_END", 1, QZB_SUB_NOTIFY_END),
    FLAG("QZB_SUB_NOTIFY_BEGIN", 1, QZB_SUB_NOTIFY_BEGIN),
    STR("QZB_SUB_USER_GROUP", 1, QZB_SUB_USER_GROUP, userGroup),
    NUM("QZB_SUB_CHKPNT_PERIOD", 1, QZB_SUB_CHKPNT_PERIOD, chkpntPeriod, I64),
    STR("QZB_SUB_CHKPNT_DIR", 1, QZB_SUB_CHKPNT_DIR, chkpntDir),
    FLAG("QZB_SUB_RESTART_FORCE", 1, QZB_SUB_RESTART_FORCE),
    FLAG("QZB_SUB_RESTART", 1, QZB_SUB_RESTART),
    FLAG("QZB_SUB_RERUNNABLE", 1, QZB_SUB_RERUNNABLE),
    {"QZB_SUB_RERUNNABLE", Form::No, 3, QZB_SUB3_NO_RERUN, -1, Width::None},
    FLAG("QZB_SUB_WINDOW_SIG", 1, QZB_SUB_WINDOW_SIG),
    STR("QZB_SUB_HOST_SPEC", 1, QZB_SUB_HOST_SPEC, hostSpec),
    STR("QZB_SUB_DEPEND_COND", 1, QZB_SUB_DEPEND_COND, dependCond),
    STR("QZB_SUB_RES_REQ", 1, QZB_SUB_RES_REQ, resReq),
    STR("QZB_SUB_PRE_EXEC", 1, QZB_SUB_PRE_EXEC, preExecCmd),
    STR("QZB_SUB_LOGIN_SHELL", 1, QZB_SUB_LOGIN_SHELL, loginShell),
    STR("QZB_SUB_MAIL_USER", 1, QZB_SUB_MAIL_USER, mailUser),
    FLAG("QZB_SUB_MODIFY", 1, QZB_SUB_MODIFY),
    FLAG("QZB_SUB_MODIFY_ONCE", 1, QZB_SUB_MODIFY_ONCE),
    STR("QZB_SUB_PROJECT_NAME", 1, QZB_SUB_PROJECT_NAME, projectName),
    FLAG("QZB_SUB_INTERACTIVE", 1, QZB_SUB_INTERACTIVE),
    FLAG("QZB_SUB_PTY", 1, QZB_SUB_PTY),
    FLAG("QZB_SUB_PTY_SHELL", 1, QZB_SUB_PTY_SHELL),
    STR("QZB_SUB_TIME_EVENT", 1, QZB_SUB_TIME_EVENT, timeEvent),
    STR("QZB_SUB_EXCEPTION", 1, QZB_SUB_EXCEPTION, exceptionList),
    FLAG("QZB_SUB_HOLD", 2, QZB_SUB_HOLD),
    NUM("QZB_SUB2_JOB_PRIORITY", 2, QZB_SUB2_JOB_PRIORITY, jobPriority, I32),
    STR("QZB_SUB2_IN_FILE_SPOOL", 2, QZB_SUB2_SPOOL_IN_FILE, inFile),
    FLAG("QZB_SUB2_JOB_CMD_SPOOL", 2, QZB_SUB2_SPOOL_COMMAND),
    STR("QZB_SUB2_USE_RSV", 2, QZB_SUB2_USE_RSV, reservationId),
    STR("QZB_SUB2_JOB_GROUP", 2, QZB_SUB2_JOB_GROUP, jobGroup),
    STR("QZB_SUB2_SLA", 2, QZB_SUB2_SLA, sla),
    STR("QZB_SUB_JOB_WARNING_ACTION", 2, QZB_SUB_JOB_WARNING_ACTION, warningAction),
    NUM("QZB_SUB_JOB_ACTION_WARNING_TIME", 2, QZB_SUB_JOB_ACTION_WARNING_TIME, warningTime, I32),
    STR("QZB_SUB2_LICENSE_PROJECT", 2, QZB_SUB2_LICENSE_PROJECT, licenseProject),
    STR("QZB_SUB3_APP", 3, QZB_SUB3_APP, app),
    STR("QZB_SUB3_ABSOLUTE_PRIORITY", 3, QZB_SUB3_ABSOLUTE_PRIORITY, absolutePriority),
    STR("QZB_SUB3_POST_EXEC", 3, QZB_SUB3_POST_EXEC, postExecCmd),
    FLAG("QZB_SUB3_USER_SHELL_LIMITS", 3, QZB_SUB3_USER_SHELL_LIMITS),
    STR("QZB_SUB3_CWD", 3, QZB_SUB3_CWD, cwd),
    NUM("QZB_SUB3_RUNTIME_ESTIMATION", 3, QZB_SUB3_RUNTIME_ESTIMATION, runtimeEstimation, I32),
    STR("QZB_SUB3_JOB_REQUEUE", 3, QZB_SUB3_JOB_REQUEUE, requeueExitValues),
    NUM("QZB_SUB3_INIT_CHKPNT_PERIOD", 3, QZB_SUB3_INIT_CHKPNT_PERIOD, initChkpntPeriod, I32),
    NUM("QZB_SUB3_MIG", 3, QZB_SUB3_MIG, migThreshold, I32),
    NUM("QZB_SUB3_RUNTIME_ESTIMATION_ACC", 3, QZB_SUB3_RUNTIME_ESTIMATION_ACC, runtimeEstimation,
        I32),
    NUM("QZB_SUB3_RUNTIME_ESTIMATION_PERC", 3, QZB_SUB3_RUNTIME_ESTIMATION_PERC, runtimeEstimation,
        I32),
    FLAG("QZB_SUB3_INTERACTIVE_SSH", 3, QZB_SUB3_INTERACTIVE_SSH),
    FLAG("QZB_SUB3_XJOB_SSH", 3, QZB_SUB3_XJOB_SSH),
    FLAG("QZB_SUB3_AUTO_RESIZABLE", 3, QZB_SUB3_AUTO_RESIZABLE),
    STR("QZB_SUB3_RESIZE_NOTIFY_CMD", 3, QZB_SUB3_RESIZE_NOTIFY_CMD, resizeNotifyCmd),
    FLAG("QZB_SUB3_INTERACTIVE_TTY", 3, QZB_SUB3_INTERACTIVE_TTY),
    FLAG("QZB_SUB3_XFJOB", 3, QZB_SUB3_XFJOB),
    FLAG("QZB_SUB3_XFJOB_EXCLUSIVE", 3, QZB_SUB3_XFJOB_EXCLUSIVE),
    STR("QZB_SUB_JOB_DESCRIPTION", 3, QZB_SUB_JOB_DESCRIPTION, jobDescription),
};

#undef STR
#undef NUM
#undef FLAG

// Indexed by the same number as rLimits, so the order here decides which limit is written under
// which key; a new limit needs its key at the same position.
const char *const limitKeys[QZB_RLIM_COUNT] = {
    "QZB_SUB_RLIMIT_CPU",    "QZB_SUB_RLIMIT_FSIZE",    "QZB_SUB_RLIMIT_DATA",
    "QZB_SUB_RLIMIT_STACK",  "QZB_SUB_RLIMIT_CORE",     "QZB_SUB_RLIMIT_RSS",
    "QZB_SUB_RLIMIT_NOFILE", "QZB_SUB_RLIMIT_OPEN_MAX", "QZB_SUB_RLIMIT_SWAP",
    "QZB_SUB_RLIMIT_RUN",    "QZB_SUB_RLIMIT_PROCESS",  "QZB_SUB_RLIMIT_THREAD"};

// Copies the member's bytes out of the record at an offset taken from the table. T must be the
// member's type, and the offset -1 of a flag row must not come here, which holds because only the
// Str and Num forms call it.
template <typename T> T fieldAt(const submitParams *p, int offset)
{
    T value;
    memcpy(&value, reinterpret_cast<const char *>(p) + offset, sizeof value);
    return value;
}

// A word number other than 1 or 2 gives options3. resetWord must keep the same numbering, as one
// row's number is used for both.
unsigned optionWord(const submitParams *p, int word)
{
    return word == 1 ? p->options : word == 2 ? p->options2 : p->options3;
}

unsigned resetWord(const submitParams *p, int word)
{
    return word == 1 ? p->resetOptions : word == 2 ? p->resetOptions2 : p->resetOptions3;
}

// A string value between double quotes, a backslash before each double quote inside it;
// nothing else is escaped (a Windows path reaches the program as the user wrote it).
std::string quoted(const char *text)
{
    std::string out = "\"";
    // A null text is treated as an empty one and yields just the two quotes. The text a"b comes
    // out as "a\"b".
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c == '"')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

// A value written between double quotes as it is.
std::string plainQuoted(const std::string &text)
{
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// The single way into the file for every row. Trouble is remembered instead of reported at once,
// so the row writers need no error handling and writeDariParams_ asks failed() and badKey() once
// at the end.
class ParamWriter
{
  public:
    explicit ParamWriter(FILE *f) : f_(f) {}
    // A value holding a line end would end its line early or start one of its own: the file
    // has no escape for it, so the first such key is kept and nothing of it written.
    void line(const char *key, const std::string &value)
    {
        if (value.find_first_of("\r\n") != std::string::npos) {
            if (badKey_.empty())
                badKey_ = key;
            // Later rows are still written after this; the remembered key makes the whole result
            // -2 in the end.
            return;
        }
        // A negative result catches only what the stream notices now. Buffered text may fail
        // later, which is why runBatchDari also checks fclose.
        if (fprintf(f_, "%s=%s\n", key, value.c_str()) < 0)
            failed_ = true;
    }
    // The value passes through uint32_t, so just its low 32 bits are kept and read as signed: -2
    // stays -2, while 4294967297 is written as 1.
    void number(const char *key, int64_t value)
    {
        // The format carries 32 bits.
        line(key, std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))));
    }
    // The word stands without quotes, unlike a string value, so a string that happens to read
    // SUB_RESET can be told from a real reset.
    void reset(const char *key) { line(key, "SUB_RESET"); }
    bool failed() const { return failed_; }
    const std::string &badKey() const { return badKey_; }

  private:
    // Borrowed: the writer neither flushes nor closes it.
    FILE *f_;
    bool failed_ = false;
    std::string badKey_;
};

// A set option wins over a reset of the same bit, because the reset word is looked at only when no
// value was written.
void writeGeneralRow(ParamWriter &w, const submitParams *p, const ParamRow &row)
{
    if ((optionWord(p, row.word) & row.bit) != 0) {
        switch (row.form) {
        case Form::Str: {
            const char *value = fieldAt<const char *>(p, row.field);
            if (value != nullptr) {
                w.line(row.key, quoted(value));
                return;
            }
            // An option bit whose string is null counts as not given, so control goes on to the
            // reset test below instead of writing empty quotes.
            break;
        }
        case Form::Num:
            w.number(row.key, row.width == Width::I64 ? fieldAt<int64_t>(p, row.field)
                                                      : fieldAt<int32_t>(p, row.field));
            return;
        case Form::Flag:
            w.line(row.key, "Y");
            return;
        case Form::No:
            w.line(row.key, "N");
            return;
        }
    }
    // The No row is left out because the Flag row of the same key already writes the reset.
    if (row.form != Form::No && (resetWord(p, row.word) & row.bit) != 0)
        w.reset(row.key);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The program a command runs: its first word, or, for a wrapped script, the first word of its
// first line that is no comment.
std::string commandName(const char *command)
{
    const char *p = command;
    // The backslash occurs only in the opening word of the here-document that wrapJobScript puts
    // around a script; the closing word is without it. Finding it therefore tells a wrapped script
    // from a plain command.
    if (strstr(command, "_USER_\\SCRIPT_") != nullptr) {
        const char *nl = strchr(p, '\n');
        p = nl != nullptr ? nl + 1 : p + strlen(p);
        // Blanks and comment lines are skipped in turn until a pass moves nothing. With
        // "#!/bin/sh", an empty line and "sleep 10", the first pass takes the comment, the second
        // the line ends, and the third stops at "sleep".
        for (bool moved = true; moved;) {
            moved = false;
            while (isBlank(*p)) {
                ++p;
                moved = true;
            }
            if (*p == '#') {
                while (*p != '\0' && *p != '\n')
                    ++p;
                moved = true;
            }
        }
        // When the closing word is on the line reached, the script held nothing but blanks and
        // comments, and the name is empty instead of being taken from the wrapper.
        const char *end = strstr(p, "_USER_SCRIPT_");
        const char *lineEnd = strchr(p, '\n');
        if (lineEnd == nullptr)
            lineEnd = p + strlen(p);
        if (end != nullptr && end < lineEnd)
            return std::string();
    }
    std::string name;
    for (; *p != '\0' && !isBlank(*p); ++p) {
        // These three are escaped here because the caller puts the name between quotes without
        // further escaping: C:\bin\run.exe becomes C:\\bin\\run.exe.
        if (*p == '"' || *p == '`' || *p == '\\')
            name += '\\';
        name += *p;
    }
    return name;
}

// Writes the program name and the one-line command, but only when the configuration holds a
// QZB_SUB_COMMANDNAME entry.
void writeCommandRows(ParamWriter &w, const submitParams *p)
{
    // The row with the null name ends the table handed to the reader.
    ConfParamRow probe[2] = {{"QZB_SUB_COMMANDNAME", nullptr}, {nullptr, nullptr}};
    readEnableAVUParam_(probe, nullptr);
    // Only the presence of a value counts, not its text, so the answer is taken before the value
    // is freed.
    const bool wanted = probe[0].value != nullptr;
    free(probe[0].value);
    if (!wanted)
        return;
    const char *command = p->command != nullptr ? p->command : "";
    // Each text put between its quotes by appending: "\"" + text inserts at the front, which
    // g++ 12 at -O3 takes for an overlapping copy (-Wrestrict).
    std::string name = "\"";
    name += commandName(command);
    name += '"';
    w.line("QZB_SUB_COMMANDNAME", name);
    // The result lies in a buffer that the next scriptToCommandLine call frees, so it is used up
    // at once; addBackSlashs only reads it, which makes the cast below harmless to the text.
    const char *oneLine = scriptToCommandLine(command);
    char *escaped = oneLine != nullptr ? addBackSlashs(const_cast<char *>(oneLine)) : nullptr;
    if (escaped == nullptr) {
        // The name row is already written at this point; the command line is left out and the
        // remaining rows still follow.
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "runBatchDari", "addBackSlashs()");
        return;
    }
    // The text is escaped already, so it goes through plainQuoted; quoted would put a second
    // backslash before each double quote. A command of several lines without the script wrapper
    // keeps its line feeds and is refused by line().
    w.line("QZB_SUB_COMMAND_LINE", plainQuoted(escaped));
}

void writeHosts(ParamWriter &w, const submitParams *p)
{
    if ((p->options & QZB_SUB_HOSTS) == 0) {
        if ((p->resetOptions & QZB_SUB_HOSTS) != 0)
            w.reset("QZB_SUB_HOSTS");
        return;
    }
    // The first name decides whether there is a list at all. With the option set but no usable
    // name, neither a value nor a reset is written.
    if (p->numAskedHosts <= 0 || p->askedHosts == nullptr || p->askedHosts[0] == nullptr ||
        p->askedHosts[0][0] == '\0')
        return;
    std::string names;
    for (int i = 0; i < p->numAskedHosts; ++i) {
        if (i > 0)
            names += ' ';
        // A null name further on counts as empty and leaves two blanks side by side; it does not
        // end the list.
        names += p->askedHosts[i] != nullptr ? p->askedHosts[i] : "";
    }
    w.line("QZB_SUB_HOSTS", plainQuoted(names));
}

// A reset is sent as SUB_RESET, a value unless it is the field's "not set".
void writeSentinelRow(ParamWriter &w, const char *key, int64_t value, int64_t reset, int64_t unset)
{
    // The reset value is tested first. For a resource limit, with -2 as reset and -1 as unset, -2
    // gives SUB_RESET, -1 gives no line and 3600 gives the number.
    if (value == reset)
        w.reset(key);
    else if (value != unset)
        w.number(key, value);
}

// Gives "local operator remote" with one blank on each side of the operator, the form that
// transferEntry reads back.
std::string transferText(const xFileEnt &x)
{
    std::string text = x.subFn != nullptr ? x.subFn : "";
    text += ' ';
    if (x.options & 1)
        text += '>';
    else if (x.options & 4)
        text += ">>";
    // Bit 8 is tested before bit 2 because "<<" is stored as 10, which holds both. The value 3
    // passes the first group as '>' and this one as '<', so it reads "><".
    if (x.options & 8)
        text += "<<";
    else if (x.options & 2)
        text += '<';
    text += ' ';
    text += x.execFn != nullptr ? x.execFn : "";
    return text;
}

void writeTransfers(ParamWriter &w, const submitParams *p)
{
    // A reset wins over a set option here, the other way round from the general rows.
    if ((p->resetOptions & QZB_SUB_OTHER_FILES) != 0) {
        w.reset("QZB_SUB_OTHER_FILES");
        return;
    }
    if ((p->options & QZB_SUB_OTHER_FILES) == 0)
        return;
    // The count comes first, then one line per entry numbered from 0: two transfers give the count
    // 2 and the keys ending in _0 and _1. A null list still has its count written.
    w.number("QZB_SUB_OTHER_FILES", p->numFileTransfers);
    for (int i = 0; p->fileTransfers != nullptr && i < p->numFileTransfers; ++i) {
        const std::string key = "QZB_SUB_OTHER_FILES_" + std::to_string(i);
        w.line(key.c_str(), plainQuoted(transferText(p->fileTransfers[i])));
    }
}

// Inside a job pack the text belongs to the single submission and comes from its extension list;
// otherwise the process-wide one is used. Null means that no line is written.
const char *additionalText(const submitParams *p)
{
    if (inJobPack)
        return valuePairList_get(p->extensionList, QZB_EXT_SUB_ADDITIONAL);
    return subAdditionalText;
}

bool fileExists(const std::string &path)
{
    portFileInfo info;
    return portFileInfo_(path.c_str(), &info) == 0;
}

// Process, second, microsecond and user together keep the names of concurrent submissions apart.
// With 32-bit numbers the tail needs at most 58 bytes with its end, so 96 cannot cut it.
std::string paramFileName(const char *dir)
{
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    char tail[96];
    snprintf(tail, sizeof tail, "/.qzbsubparm.%d.%u.%u.%u", dariPid_(),
             static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_usec),
             static_cast<unsigned>(getuid()));
    return std::string(dir) + tail;
}

// Owned result buffers of the two text functions: each call frees the previous one.
char *lastOneLine = nullptr;
// Both buffers are shared by the whole process and have no lock, so the two functions must not run
// in several threads at once.
char *lastEscaped = nullptr;

} // namespace

extern "C" {

int writeDariParams_(FILE *file, const submitParams *p)
{
    if (file == nullptr || p == nullptr)
        return -1;
    ParamWriter w(file);
    // Building the strings may throw, and no exception may leave a function with C linkage; it is
    // turned into the result for a failed write.
    try {
        for (const ParamRow &row : paramRows)
            writeGeneralRow(w, p, row);
        writeCommandRows(w, p);
        writeHosts(w, p);
        for (int i = 0; i < QZB_RLIM_COUNT; ++i)
            writeSentinelRow(w, limitKeys[i], p->rLimits[i], -2, -1);
        // A count of 0 is mapped to the "not set" value first, so it writes nothing, as does that
        // value itself. Only QZB_PROCS_RESET gives SUB_RESET.
        for (const auto &[key, count] :
             {std::pair{"QZB_SUB_NUM_PROCESSORS", p->numProcessors},
              std::pair{"QZB_SUB_MAX_NUM_PROCESSORS", p->maxNumProcessors}})
            writeSentinelRow(w, key, count == 0 ? QZB_PROCS_DARI_RESET : count, QZB_PROCS_RESET,
                             QZB_PROCS_DARI_RESET);
        // For the two times -2 asks for a reset and 0 means that none was given.
        writeSentinelRow(w, "QZB_SUB_BEGIN_TIME", p->beginTime, -2, 0);
        writeSentinelRow(w, "QZB_SUB_TERM_TIME", p->termTime, -2, 0);
        writeTransfers(w, p);
        if ((p->options2 & QZB_SUB_EXTSCHED_PARAM) != 0 && p->extschedParam != nullptr)
            w.line("QZB_SUB_EXTSCHED_PARAM", plainQuoted(p->extschedParam));
        if (const char *extra = additionalText(p))
            w.line("QZB_SUB_ADDITIONAL", plainQuoted(extra));
    } catch (...) {
        return -1;
    }
    // Tested before the write state, so a refused value is reported as -2 even if a write failed
    // as well.
    if (!w.badKey().empty()) {
        fprintf(stderr,
                "%s: A value holding a line end cannot be given to the submission program\n",
                w.badKey().c_str());
        qz_logMsg(LOG_ERR, "%s: the value of %s holds a line end", "writeDariParams_",
                  w.badKey().c_str());
        return -2;
    }
    return w.failed() ? -1 : 0;
}

int runBatchDari(dariOutput *out, const submitParams *params)
{
    static const char fn[] = "runBatchDari";
    const char *serverDir = batchConfParams[BP_QZM_SERVERDIR].value;
    std::string zavoz;
    // Without a server directory or the program in it, the submission goes on at once; this comes
    // before the argument check, so even null arguments give 0 then.
    if (serverDir == nullptr || !qzJoinPath_(serverDir, "zavoz.exe", &zavoz) || !fileExists(zavoz))
        return 0;
    if (out == nullptr || params == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    std::string path;
    FILE *file = nullptr;
    // If the work directory cannot be had, path stays empty and file null, and the common failure
    // branch below deals with it.
    if (dariWorkEnsure_() == 0) {
        path = paramFileName(dariWorkDir_());
        if (path.size() <= kParamPathMax)
            file = dariCreateFile_(path.c_str());
        else
            errno = ENAMETOOLONG;
    }
    if (file == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fopen", path.c_str());
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    const int written = writeDariParams_(file, params);
    // Kept apart from the write failures because the cause is the user's value: the caller gets a
    // bad-argument error, not a system one.
    if (written == -2) {
        fclose(file);
        remove(path.c_str());
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // fclose stands first so that the file is closed whatever was written, and because the last
    // buffered text may fail only here.
    if (fclose(file) != 0 || written != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fprintf", path.c_str());
        remove(path.c_str());
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    // The program learns the exit value that aborts, and the path of the parameter file, from its
    // environment, so both are set before it is started.
    setEnvVar_("QZB_SUB_ABORT_VALUE", DARI_ABORT_VALUE);
    setEnvVar_("QZB_SUB_PARM_FILE", path.c_str());
    const int rc = runZAvoz_(out, nullptr);
    // A failed run other than an abort does not stop the submission; it is logged only when
    // tracing is on.
    if (rc < 0 && (LogClassBits[0] & LC_TRACE) != 0)
        qz_logMsg(LOG_DEBUG, "%s: runDari_() failed %d: %M", fn, rc);
    remove(path.c_str());
    // Only an abort ends the dari work here. After any other result it is left in place, since
    // modifyJobInformation still reads the modification files and ends the work itself.
    if (rc == -2) {
        dariWorkEnd_();
        qzberrno = QZBE_DARI_ABORT;
        return -1;
    }
    return 0;
}

char *scriptToCommandLine(const char *command)
{
    // Copied before the previous result is freed, so the command may itself be that result, and a
    // failed copy leaves the earlier one valid.
    char *copy = putstr_(command);
    if (copy == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    free(lastOneLine);
    lastOneLine = copy;
    static const char marker[] = "SCRIPT_\n";
    char *first = strstr(lastOneLine, marker);
    if (first == nullptr)
        return lastOneLine;
    // The result may point into the middle of the buffer, so a caller must never free it.
    char *text = first + sizeof marker - 1;
    char *second = strstr(text, marker);
    if (second == nullptr)
        return text;
    // Goes back from the second marker to the start of its line, so that the whole closing line is
    // cut off and not just its end.
    char *cut = second;
    while (cut > text && cut[-1] != '\n')
        --cut;
    *cut = '\0';
    // Each line feed becomes a blank; the one before a line that holds more than blanks
    // becomes the ';' that joins it to the line before.
    char *previous = nullptr;
    // Tells whether the line being read holds more than blanks. What a line feed becomes is known
    // only once the next line has ended, hence the pointer to the previous one: "a\nb\n\n" turns
    // into "a;b" followed by two blanks.
    bool nonBlank = false;
    for (char *c = text; *c != '\0'; ++c) {
        if (*c != '\n') {
            if (!isBlank(*c))
                nonBlank = true;
            continue;
        }
        if (previous != nullptr)
            *previous = nonBlank ? ';' : ' ';
        *c = ' ';
        previous = c;
        nonBlank = false;
    }
    return text;
}

char *addBackSlashs(char *text)
{
    if (text == nullptr)
        return nullptr;
    // Here the caller's own pointer comes back, not the owned buffer, so the result is not always
    // a copy.
    if (*text == '\0')
        return text;
    // Room for the worst case, a backslash before every character, and the end: a"b gets 7 bytes
    // and uses 5.
    char *copy = static_cast<char *>(malloc(2 * strlen(text) + 1));
    if (copy == nullptr)
        return nullptr;
    char *o = copy;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '`' || *c == '\\' || *c == '$')
            *o++ = '\\';
        *o++ = *c;
    }
    *o = '\0';
    // Freed only now: the text may be the previous result.
    free(lastEscaped);
    lastEscaped = copy;
    return copy;
}

} // extern "C"
