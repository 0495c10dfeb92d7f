// The job file: the submitter's environment as shell assignments, the command and dari's
// data, built in memory.
#include "batch/submit/jobfile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/rexec/resplat.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/wire/header.h"
#include "batch/submit/suberr.h"
#include "batch/submit/subreq.h"

namespace
{

// Writes the shell script that carries a job: a header, export lines for the environment, and the
// command wrapped so that its exit status survives. createJobInfoFile builds the script in a
// std::string, passing the environment entries through skipped, isIdentifier and shellQuoted. It
// then copies the script into one malloc block sized for the data as well, and appendEdata_ puts
// the count line, a NUL and the data behind it. The code also reads the global acctMapText, which
// it frees and clears, and dariEdata, which must not change between the sizing and the append.
const char *const kSkipExact[] = {
    "QZB_JOBID=",
    "QZB_HOSTS=",
    "QZB_QUEUE=",
    "QZB_JOBNAME=",
    "QZB_TRAPSIGS=",
    "QZB_JOBFILENAME=",
    "QZB_RESTART=",
    "QZB_EXIT_PRE_ABORT=",
    "QZB_EXIT_REQUEUE=",
    "QZ_JOBPID=",
    "QZB_INTERACTIVE=",
    "QZB_ACCT_MAP=",
    "QZB_JOB_STARTER=",
    "QZB_EVENT_ATTRIB=",
    "QZM_VERSION=",
    "QZB_SUB_",
    "QZB_JOBGROUP=",
    "QZB_INTERACTIVE_SSH=",
    "QZB_XJOB_SSH=",
    "QZB_INTERACTIVE_TTY=",
    "HOME=",
    "PWD=",
    "USER=",
};
const char *const kSkipNoCase[] = {
    "COMPUTERNAME=",
    "COMSPEC=",
    "NTRESKIT=",
    "OS2LIBPATH=",
    "PROCESSOR_ARCHITECTURE=",
    "PROCESSOR_IDENTIFIER=",
    "PROCESSOR_LEVEL=",
    "PROCESSOR_REVISION=",
    "SYSTEMDRIVE=",
    "SYSTEMROOT=",
    "TEMP=",
    "TMP=",
};
const char kStartPrefix[] = "start /i ";
// Floor of the first reservation, and the smallest step by which size grows later.
constexpr size_t kMinBuffer = 4096;
char **testEnviron = nullptr;

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

bool startsWithNoCase(const char *text, const char *prefix)
{
    // A text that ends before the prefix does not match: "TEMP" alone fails against "TEMP=".
    for (; *prefix != '\0'; text++, prefix++) {
        if (*text == '\0' || toupper(static_cast<unsigned char>(*text)) !=
                                 toupper(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// With '=' appended the name is compared as the lists hold it.
bool skipped(const std::string &entry, bool interactive)
{
    // A trailing '=' makes the whole name count: "USER=" drops USER=x but keeps USERNAME=x.
    // "QZB_SUB_" has no '=' and so drops every variable whose name begins with it.
    for (const char *p : kSkipExact)
        if (entry.compare(0, strlen(p), p) == 0)
            return true;
    // Windows does not tell case apart in variable names, so SystemRoot= has to go as well as
    // SYSTEMROOT=.
    for (const char *p : kSkipNoCase)
        if (startsWithNoCase(entry.c_str(), p))
            return true;
    // The terminal's description goes along only with an interactive job.
    if (!interactive && (entry.compare(0, 8, "TERMCAP=") == 0 || entry.compare(0, 5, "TERM=") == 0))
        return true;
    return false;
}

// A shell variable name; anything else cannot be exported and would be run as a command.
bool isIdentifier(const std::string &name)
{
    if (name.empty() || !(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    // The casts keep a negative char away from isalnum, where it would be undefined behaviour; the
    // test against 127 turns away letters that only the current locale accepts.
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_') ||
            static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}

// Single-quoted for the shell that reads the file: a quote ends the quoting, is escaped and
// the quoting starts again.
std::string shellQuoted(const std::string &value)
{
    std::string out;
    for (char c : value) {
        // it's becomes it'\''s, and the caller adds the outer quotes. Within single quotes the
        // shell takes $, backquotes and newlines literally, so nothing else needs an escape.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

} // namespace

extern "C" {

int createJobInfoFile(const submitParams *params, jobFileRec *jf)
{
    static const char *const kFn = "createJobInfoFile";
    // Cleared first, so that a failing return leaves a record whose text can still be passed to
    // free.
    jf->len = 0;
    jf->text = nullptr;
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    const char *command = params->command != nullptr ? params->command : "";
    // A command that already begins with "start ", in upper or lower case, does not get the prefix
    // a second time.
    bool startPrefix =
        (params->options2 & QZB_SUB2_START_CMD) != 0 && !startsWithNoCase(command, "start ");
    std::string version = std::to_string(QZM_HDR_VERSION);
    size_t prefixLen = startPrefix ? strlen(kStartPrefix) : 0;
    size_t edataLen = dariEdata.length > 0 ? static_cast<size_t>(dariEdata.length) : 0;
    size_t estimate = strlen(command) + prefixLen + edataLen + 339 + version.size() + 36;
    if (acctMapText != nullptr)
        estimate += strlen(acctMapText) + 38;
    size_t size = estimate > kMinBuffer ? estimate : kMinBuffer;
    std::string text;
    try {
        text.reserve(size);
        text += "#! /bin/sh\n\n";
        if (acctMapText != nullptr) {
            text += "QZB_ACCT_MAP='";
            text += shellQuoted(acctMapText);
            text += "'; export QZB_ACCT_MAP\n";
            // Consumed here, before the rest is built: a later failure does not bring the map
            // back, and the next job file has no QZB_ACCT_MAP line unless the map is set again.
            free(acctMapText);
            acctMapText = nullptr;
        }
        text += "QZM_VERSION='" + version + "'; export QZM_VERSION\n";
        bool interactive = (params->options & QZB_SUB_INTERACTIVE) != 0;
        int written = 0;
        char **env = testEnviron != nullptr ? testEnviron : resEnviron_();
        for (int i = 0; env != nullptr && env[i] != nullptr; i++) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: environment variable <%s>", kFn, env[i]);
            std::string entry = env[i];
            if (entry.compare(0, 8, "DISPLAY=") == 0) {
                char *copy = putstr_(env[i]);
                if (copy == nullptr)
                    throw std::bad_alloc();
                // The result is copied into entry before copy is freed, so it may point into copy.
                entry = fixDisplayEnv_(copy);
                free(copy);
            }
            size_t eq = entry.find('=');
            if (eq == std::string::npos && traceOn())
                qz_logMsg(LOG_DEBUG, "%s: environment variable <%s> doesn't have '='", kFn,
                          entry.c_str());
            if (skipped(entry, interactive))
                continue;
            // Without a '=' eq is npos: the whole entry is the name and the value is empty, so FOO
            // gives FOO=''. An entry such as =C:=C:\dir has an empty name, which isIdentifier
            // turns away.
            std::string name = entry.substr(0, eq);
            std::string value = eq != std::string::npos ? entry.substr(eq + 1) : "";
            if (!isIdentifier(name))
                continue;
            // 13 is the fixed text of a line: 2 for =' and 10 for '; export with its blanks, 1 for
            // the newline. A=b adds 2 + 1 + 13 = 16. From here on the sum only feeds the trace;
            // the string grows by itself.
            estimate += 2 * name.size() + value.size() + (eq == std::string::npos ? 14 : 13);
            if (estimate > size)
                size += std::max(estimate - size, kMinBuffer);
            text += name + "='" + shellQuoted(value) + "'; export " + name + "\n";
            written++;
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s:length=%d, size=%d, jf->len=%d, numEnv=%d", kFn,
                          static_cast<int>(estimate), static_cast<int>(size),
                          static_cast<int>(text.size()), written);
        }
        estimate += strlen(command) + prefixLen + edataLen + 226;
        if (estimate > size)
            size += std::max(estimate - size, kMinBuffer);
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s:length=%d, size=%d, jf->len=%d, numEnv=%d", kFn,
                      static_cast<int>(estimate), static_cast<int>(size),
                      static_cast<int>(text.size()), written);
        // Unquoted, so the shell runs the value of each variable as a command; an unset one
        // expands to nothing.
        text += "$QZB_TRAPSIGS\n$QZB_RCP1\n$QZB_RCP2\n$QZB_RCP3\n";
        text += "# QZBATCH: User input\n";
        if (startPrefix)
            text += kStartPrefix;
        text += command;
        // The status is saved before wait overwrites $?. true then sets $? to 0, and expr 0 "|" 3
        // prints 3, so the script exits with the command's own status after its background
        // children have ended.
        text += "\nExitStat=$?\nwait\n# QZBATCH: End user input\ntrue\n";
        text += "exit `expr $? \"|\" $ExitStat`\n";
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    // Only measured here; appendEdata_ writes the same text itself, so the two formats must stay
    // alike or the buffer becomes too small.
    std::string edataLine = "# QZBATCH: edata\n" + std::to_string(edataLen) + "\n";
    size_t total = text.size() + edataLine.size() + 1 + edataLen;
    jf->text = static_cast<char *>(malloc(total + 1));
    if (jf->text == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    // The NUL is copied too, because appendEdata_ finds the end of the script with strlen.
    memcpy(jf->text, text.c_str(), text.size() + 1);
    jf->len = static_cast<int>(text.size());
    appendEdata_(jf, &dariEdata);
    return 0;
}

int appendEdata_(jobFileRec *jf, const dariOutput *edata)
{
    int n = edata != nullptr && edata->length > 0 ? edata->length : 0;
    size_t at = strlen(jf->text);
    at += static_cast<size_t>(sprintf(jf->text + at, "# QZBATCH: edata\n%d\n", n));
    jf->text[at] = '\0';
    if (n > 0)
        memcpy(jf->text + at + 1, edata->data, static_cast<size_t>(n));
    // With a script of 1000 bytes and 5 bytes of data the count line takes 19, so at is 1019 and
    // the length 1019 + 1 + 5 = 1025. Without data the record ends at the NUL.
    jf->len = static_cast<int>(at) + 1 + n;
    return jf->len;
}

void jobFileSetEnvironForTest_(char **env)
{
    testEnviron = env;
}

} // extern "C"
