// Start-up of daemons and commands: versioned log opens, the command log, the DYN_DBG_*
// debug overrides, "-V" and the plug-in library search.
#include "base/conf/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/sockets.h"
#include "base/env/confenv.h"
#include "base/conf/startup_plat.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "base/port/port.h"

namespace
{

// Rows of the command log's own table.
enum { kDebugCmd, kTimeCmd, kCmdLogDir, kCmdLogMask, kLogMask };

// The commands of the base library that bind privileged ports; only "qzadmin" does so when
// QZM_AUTH is set.
constexpr const char *kPrivilegedWithoutAuth[] = {"qzrun", "qzgrun", "qzmakerm", "ch"};

void freeRows(ConfParamRow *table)
{
    // The row with a null name ends the table. Clearing value after the free makes a second call
    // on the same table harmless.
    for (ConfParamRow *row = table; row->name != nullptr; row++) {
        free(row->value);
        row->value = nullptr;
    }
}

// The command's name after its last "\" and then after its last "/".
const char *commandBaseName(const char *commandName)
{
    const char *name = commandName;
    const char *sep = strrchr(name, '\\');
    // Either separator may come last, so both cuts are made in turn: "C:\tools/qzrun" becomes
    // "tools/qzrun" and then "qzrun". A name without separators comes back unchanged. The result
    // points into commandName and lives as long as that text.
    if (sep != nullptr)
        name = sep + 1;
    sep = strrchr(name, '/');
    return sep != nullptr ? sep + 1 : name;
}

// Reads baseConfParams, so initCmdLog_ calls it only after initenv_ has succeeded. The comparison
// is exact and takes the base name, not a path.
bool isPrivilegedCommand(const char *name)
{
    if (strcmp(name, "qzadmin") == 0)
        return true;
    if (baseConfParams[QZM_AUTH].value != nullptr)
        return false;
    for (const char *known : kPrivilegedWithoutAuth)
        if (strcmp(name, known) == 0)
            return true;
    return false;
}

// The variable's value when it is set and not empty.
const char *envValue(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Text with its leading and trailing blanks cut off, in place.
char *trimBlanks(char *text)
{
    // The casts to unsigned char matter where plain char is signed: a byte above 127 would
    // otherwise arrive as a negative number. The result may point past the start of text, so a
    // caller that owns the buffer must free it through its own pointer.
    while (*text != '\0' && isBlankChar_(static_cast<unsigned char>(*text)))
        text++;
    char *end = text + strlen(text);
    while (end > text && isBlankChar_(static_cast<unsigned char>(end[-1])))
        *--end = '\0';
    return text;
}

bool pathExists(const char *path)
{
    portFileInfo info;
    return portFileInfo_(path, &info) == 0;
}

} // namespace

extern "C" {

void qz_logOpenVersioned(const char *program, const char *logDir, int toStderr,
                         const char *maskName)
{
    // The version text is set before the open, so that the log already has it when it starts.
    setLogVersionText_(QZ_DAEMON_VERSION_TEXT);
    qz_logOpen(program, logDir, toStderr, maskName);
}

void qz_logOpenPerfVersioned(const char *program, const char *logDir, int toStderr,
                             const char *maskName)
{
    setLogVersionText_(QZ_DAEMON_VERSION_TEXT);
    qz_logOpenPerf(program, logDir, toStderr, maskName);
}

int cmdLogOpenVersioned_(const char *commandName)
{
    // The version text stays set even when initCmdLog_ then fails with -1.
    setLogVersionText_(QZ_DAEMON_VERSION_TEXT);
    return initCmdLog_(commandName);
}

int initCmdLog_(const char *commandName)
{
    // The rows must stand in the order of the enum kDebugCmd to kLogMask, which indexes them
    // below, and the null row must stay last because freeRows stops there.
    ConfParamRow table[] = {{"QZM_DEBUG_CMD", nullptr},  {"QZM_TIME_CMD", nullptr},
                            {"QZM_CMD_LOGDIR", nullptr}, {"QZM_CMD_LOG_MASK", nullptr},
                            {"QZM_LOG_MASK", nullptr},   {nullptr, nullptr}};
    if (initenv_(table, nullptr) != 0) {
        freeRows(table);
        return -1;
    }
    // Without a command name the log is called "qzcmd", and the privileged-port switch at the end
    // is passed over.
    const char *name = commandName != nullptr ? commandBaseName(commandName) : "qzcmd";
    const char *logDir = table[kCmdLogDir].value;
    // QZM_CMD_LOG_MASK wins over the general QZM_LOG_MASK; with neither set the mask is null.
    // Without QZM_CMD_LOGDIR the third argument of the open is 1, which sends the log to the
    // standard error stream.
    const char *mask =
        table[kCmdLogMask].value != nullptr ? table[kCmdLogMask].value : table[kLogMask].value;
    qz_logOpen(name, logDir, logDir == nullptr, mask);
    parseLogClasses_(table[kDebugCmd].value, table[kTimeCmd].value);
    // logDir and mask point into the table's values, so the rows are freed only after the last use
    // of both. name does not depend on the table and is still valid below.
    freeRows(table);
    // The flag is only ever raised here; a later call with another command name does not lower it.
    if (commandName != nullptr && isPrivilegedCommand(name))
        privilegedCmdFlag = 1;
    return 0;
}

void logLevelName_(int debugLevel, char **maskName)
{
    static const char *const names[] = {"LOG_DEBUG", "LOG_DEBUG1", "LOG_DEBUG2", "LOG_DEBUG3"};
    if (maskName == nullptr || debugLevel < 0 || debugLevel > 3)
        return;
    // The copy is made before the old name is freed, so *maskName never dangles. *maskName must be
    // null or heap memory, because it goes to free.
    char *copy = strdup(names[debugLevel]);
    if (copy == nullptr)
        return; // the old name stays
    free(*maskName);
    *maskName = copy;
}

void initDynDebugLog_(const char *program, const char *logDir, int toStderr, char **maskName)
{
    const bool isRes = program != nullptr && strcmp(program, "res") == 0;
    // A DYN_DBG_* variable that is unset or empty leaves the matching argument or setting as it
    // was.
    const char *value = envValue("DYN_DBG_LOGCLASS");
    if (value != nullptr)
        LogClassBits[0] = atoi(value);
    value = envValue("DYN_DBG_LOGCLASSARRAY");
    if (value != nullptr)
        parseLogClasses_(value, nullptr);
    value = envValue("DYN_DBG_LOGLEVEL");
    // Text that is not a number reads as 0 and so selects "LOG_DEBUG"; "2" selects "LOG_DEBUG2"
    // and "7" changes nothing.
    if (value != nullptr)
        logLevelName_(atoi(value), maskName);

    // The logger keeps at most 1023 characters of a name.
    char name[1024];
    const char *logName = program;
    value = envValue("DYN_DBG_LOGFILENAME");
    if (value != nullptr) {
        // A program other than "res" gets a "c" after the name, so with the value "dbg" the
        // program "res" logs as "dbg" and others as "dbgc".
        snprintf(name, sizeof name, "%s%s", value, isRes ? "" : "c");
        logName = name;
    }
    const char *dir = envValue("DYN_DBG_LOGDIR");
    // For "res" logging to the standard error stream the mask is "LOG_DEBUG" whatever
    // DYN_DBG_LOGLEVEL chose, though *maskName has still been replaced above.
    const char *mask = toStderr && isRes ? "LOG_DEBUG" : maskName != nullptr ? *maskName : nullptr;
    qz_logOpenVersioned(logName, dir != nullptr ? dir : logDir, toStderr, mask);
}

int handleDaemonVersionOption_(int argc, char **argv, const char *banner)
{
    if (argv == nullptr || argc < 1)
        return 0;
    // QZM_INVOKE_CMD is set on each start that has a program name, before the test for "-V" can
    // return.
    if (argv[0] != nullptr) {
        const char *slash = strrchr(argv[0], '/');
        setEnvVar_("QZM_INVOKE_CMD", slash != nullptr ? slash + 1 : argv[0]);
    }
    // Only the first argument counts; a "-V" further on is left to the caller's own parsing.
    if (argc < 2 || argv[1] == nullptr || strcmp(argv[1], "-V") != 0)
        return 0;
    if (banner != nullptr)
        fputs(banner, stderr);
    return 1;
}

int getPluginLib(const char *pathList, char *dst, int dstLen)
{
    // On this return dst is not touched, since it may be null or have no room even for the
    // terminator.
    if (pathList == nullptr || dst == nullptr || dstLen < 1)
        return -1;
    // The walk writes terminators into the list, so it works on a copy and leaves the caller's
    // text alone.
    char *copy = strdup(pathList);
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "getPluginLib()", "strdup");
        dst[0] = '\0';
        return -1;
    }
    const char sep = pluginPathSeparator_();
    int rc = -1;
    for (char *element = copy; element != nullptr && rc != 0;) {
        // The next separator is looked up before the element is cut and trimmed. With ":" as
        // separator, "/a: /b " is tried as "/a" and then as "/b"; the last element has no
        // separator and ends the loop through a null next.
        char *next = strchr(element, sep);
        if (next != nullptr)
            *next++ = '\0';
        const char *path = trimBlanks(element);
        // Empty elements, as in "/a::/b", are passed over without asking the file system.
        if (*path != '\0' && pathExists(path)) {
            strncpyTerminated_(dst, path, static_cast<size_t>(dstLen));
            rc = 0;
        }
        element = next;
    }
    if (rc != 0)
        dst[0] = '\0';
    free(copy);
    return rc;
}

} // extern "C"
