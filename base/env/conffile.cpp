// Reading KEY=VALUE configuration files (qzm.conf, avu.conf, qzm.sudoers) into the
// parameter tables, and finding qzm.conf and avu.conf along their search orders.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/env/confsvc.h"
#include "base/port/port_process.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "base/port/port.h"
#include "base/port/port_identity.h"
#include "base/runtime/pathjoin.h"

namespace
{

constexpr size_t kLineMax = 4095; // a line this long or longer is bad
constexpr size_t kPathMax = 255;
constexpr int kNetUnreachable = 108; // the network location cannot be reached

char keyBuf[kLineMax + 1];
char valueBuf[kLineMax + 1];

char *qzmConfPath = nullptr;
char *avuConfPath = nullptr;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bounded copy of n characters into a buffer of kLineMax + 1.
void copyInto(char *dst, const char *src, size_t n)
{
    if (n > kLineMax)
        n = kLineMax;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool hasSeparator(const char *path)
{
    return strpbrk(path, "/\\") != nullptr;
}

bool fileExists(const std::string &path)
{
    portFileInfo info;
    return portFileInfo_(path.c_str(), &info) == 0;
}

// dir's file of that name when it fits the path limit; an over-long path names another file
// once cut, and a folder that is no text would name another folder, so neither is a candidate.
bool joinPath(const char *dir, const char *name, std::string *out)
{
    return qzJoinPath_(dir, name, out) && out->size() <= kPathMax;
}

// The system directory: SYSTEMROOT, else the platform's own.
const char *sysRootDir()
{
    return getSysRootDir();
}

int rememberPath(char **slot, const std::string &path, char **out)
{
    char *copy = putstr_(path.c_str());
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    *slot = copy;
    *out = copy;
    return 0;
}

// Candidates from environment variables or directories, each taken when its file exists;
// then the system directory without a test.
int findConf(char **slot, const char *name, const char *const *candidates, size_t count,
             char **path)
{
    if (path == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    if (*slot != nullptr) {
        *path = *slot;
        return 0;
    }
    std::string file;
    for (size_t i = 0; i < count; i++) {
        if (candidates[i] == nullptr || *candidates[i] == '\0')
            continue;
        if (joinPath(candidates[i], name, &file) && fileExists(file))
            return rememberPath(slot, file, path);
    }
    if (!joinPath(sysRootDir(), name, &file)) {
        qzerrno = QZE_NO_CONF_FILE;
        return -1;
    }
    return rememberPath(slot, file, path);
}

void logBadLine(const char *path, int lineNo, int err)
{
    // Only where and why: a line of qzm.sudoers may hold a key or a password.
    qz_logMsg(LOG_ERR, "%s: %s(%d): %s; line ignored.", "readfileconfenv", path, lineNo,
              err == QZE_BAD_ENV ? "line too long" : "syntax error");
}

// qzm.sudoers is read from the file its owner test was made on: NULL with qzerrno 94 when it
// fails the test, else with errno (or the system's error) telling why it did not open.
FILE *openSudoers(const char *path)
{
    procHandle_t held;
    if (portOpenPrivileged_(path, &held) != 0)
        return nullptr;
    FILE *fp = portHeldStream_(held);
    if (fp == nullptr)
        qzerrno = QZE_SUDOERS_CONF;
    return fp;
}

bool hasPrefix(const char *text, const char *prefix)
{
    return prefix != nullptr && *prefix != '\0' && strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

extern "C" {

int splitKeyValueLine_(const char *line, char **key, char **value)
{
    if (line == nullptr || key == nullptr || value == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    size_t len = strlen(line);
    if (len >= kLineMax) {
        qzerrno = QZE_BAD_ENV;
        return -1;
    }
    char text[kLineMax + 1];
    copyInto(text, line, len);

    char *cursor = text;
    char *word = nextWord_(&cursor);
    const char *eq = word != nullptr ? strchr(word, '=') : nullptr;
    if (eq == nullptr) {
        qzerrno = QZE_CONF_SYNTAX;
        return -1;
    }
    copyInto(keyBuf, word, static_cast<size_t>(eq - word));

    // The value starts right after the line's first "=", which is in the first word.
    char *rest = strchr(text, '=') + 1;
    if (*rest == '\0') {
        valueBuf[0] = '\0';
    } else {
        if (isBlank(*rest)) {
            qzerrno = QZE_CONF_SYNTAX;
            return -1;
        }
        qzerrno = 0;
        char *val = nextEnclosedValue_(&rest, '"', '"');
        if (val == nullptr) {
            if (qzerrno == 0)
                qzerrno = QZE_CONF_SYNTAX;
            return -1;
        }
        copyInto(valueBuf, val, strlen(val));
        if (nextWord_(&rest) != nullptr) {
            qzerrno = QZE_CONF_SYNTAX;
            return -1;
        }
    }
    *key = keyBuf;
    *value = valueBuf;
    return 0;
}

int readfileconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *path,
                    const char *skipPrefix)
{
    if (path == nullptr)
        return -1;
    const bool sudoers = hasSeparator(path) && strcmp(confLastComponent_(path), "qzm.sudoers") == 0;
    errno = 0;
    FILE *fp = sudoers ? openSudoers(path) : portFopen_(path, "r");
    if (fp == nullptr && sudoers && qzerrno == QZE_SUDOERS_ROOT)
        return -1;
    if (fp == nullptr) {
        if (portOpenUnreachable_(errno)) {
            qz_logMsg(LOG_ERR,
                      sudoers ? "%s: The network location cannot be reached: %s"
                              : "%s: The network location cannot be reached. <%s>",
                      "readfileconfenv", path);
            qzerrno = kNetUnreachable;
        } else {
            qzerrno = sudoers ? QZE_SUDOERS_CONF : QZE_NO_CONF_FILE;
        }
        return -1;
    }

    setConfErrorLine_(0);
    int firstError = 0;
    int lineNo = 0;
    char *line;
    while ((line = getNextLineNumbered_(fp, &lineNo, 1)) != nullptr) {
        char *key = nullptr;
        char *value = nullptr;
        int bad = 0;
        if (splitKeyValueLine_(line, &key, &value) != 0)
            bad = qzerrno;
        else if (!hasPrefix(key, skipPrefix) && confSetInTables_(key, value, tableA, tableB) != 0)
            bad = QZE_NO_MEM;
        if (bad == 0)
            continue;
        if (bad != QZE_NO_MEM)
            logBadLine(path, lineNo, bad);
        if (getConfErrorLine_() == 0) {
            setConfErrorLine_(lineNo);
            firstError = bad;
        }
    }
    // The reader ends on memory exhaustion too; what was read stays.
    int readError = qzerrno == QZE_NO_MEM ? QZE_NO_MEM : 0;
    fclose(fp);

    if (firstError != 0) {
        qzerrno = firstError;
        return -1;
    }
    if (readError != 0) {
        qzerrno = readError;
        return -1;
    }
    return 0;
}

int findQZMConf_(const char *dir, char **path)
{
    const char *candidates[] = {getenv("QZM_ENVDIR"), dir};
    return findConf(&qzmConfPath, "qzm.conf", candidates, 2, path);
}

int findAVUConf_(const char *dir, char **path)
{
    const char *candidates[] = {getenv("AVU_ENVDIR"), getenv("AVU_CONFDIR"),
                                baseConfParams[QZM_AVU_ENVDIR].value, dir};
    return findConf(&avuConfPath, "avu.conf", candidates, 4, path);
}

void confForgetPaths_(void)
{
    free(qzmConfPath);
    free(avuConfPath);
    qzmConfPath = nullptr;
    avuConfPath = nullptr;
}

} // extern "C"
