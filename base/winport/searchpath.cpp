// The search path: slash conversion, PATH components, and putting a directory first in PATH.
#include "base/winport/winport.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"

namespace
{

// Treats PATH as a list split at ';' and moves a given directory to its front.
// PrependPathIfNotAlreadyExists builds the new value in one buffer, the directory and a ';'
// followed by the current PATH, looks the directory up with DoesPathComponentExist, cuts an
// earlier entry out in place and stores the buffer back. The change applies to the environment of
// this process, not to the stored system settings.
constexpr DWORD kPathValueRoom = 2048;
const char kFn[] = "PrependPathIfNotAlreadyExists";

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

void replaceAll(char *text, char from, char to)
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; text++)
        if (*text == from)
            *text = to;
}

// Cuts the component at match (length bytes) out of the value that begins at value.
void removeComponent(char *value, char *match, size_t length)
{
    char *end = match + length;
    if (*end == ';') {
        // The ranges overlap, which memmove allows; the + 1 carries the terminator along.
        memmove(match, end + 1, strlen(end + 1) + 1);
    } else if (match > value) {
        // The last component: drop the ';' before it.
        match[-1] = '\0';
    } else {
        *match = '\0';
    }
}

} // namespace

extern "C" {

void toBackslashes(char *path)
{
    replaceAll(path, '/', '\\');
}

void toForwardSlashes(char *path)
{
    replaceAll(path, '\\', '/');
}

const char *nextPathComponent(const char *text, const char **start, int *length)
{
    const char *semi = strchr(text, ';');
    const size_t n = semi != nullptr ? static_cast<size_t>(semi - text) : strlen(text);
    *start = text;
    *length = static_cast<int>(n > 0 && text[n - 1] == '\\' ? n - 1 : n);
    return semi != nullptr ? semi + 1 : nullptr;
}

// Compares without regard to case; length must leave out a trailing backslash of dir, as the
// components' lengths do. The result points into path.
const char *DoesPathComponentExist(const char *dir, int length, const char *path)
{
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Looking for %s in PATH", "DoesPathComponentExist", dir);
    const char *next = path;
    while (next != nullptr) {
        const char *start = nullptr;
        int n = 0;
        next = nextPathComponent(next, &start, &n);
        if (n == length && _strnicmp(start, dir, static_cast<size_t>(length)) == 0)
            return start;
    }
    return nullptr;
}

// Returns 1 when PATH was changed and -1 when dir is null, memory runs out or the longer read
// fails; a dir that already stands first gives 0 and leaves PATH alone.
int PrependPathIfNotAlreadyExists(const char *dir)
{
    if (dir == nullptr)
        return -1;
    size_t n = strlen(dir);
    if (n > 0 && dir[n - 1] == '\\')
        n--;
    size_t room = n + 1 + kPathValueRoom;
    char *buf = static_cast<char *>(malloc(room));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: malloc() failed (%m)", kFn);
        return -1;
    }
    memcpy(buf, dir, n);
    buf[n] = ';';
    char *value = buf + n + 1;
    DWORD got = GetEnvironmentVariableA("PATH", value, kPathValueRoom);
    if (got >= kPathValueRoom) {
        // The value did not fit: got is the room it needs, terminator included.
        room = n + 1 + got;
        char *bigger = static_cast<char *>(realloc(buf, room));
        if (bigger == nullptr) {
            qz_logMsg(LOG_ERR, "%s: realloc() failed (%m)", kFn);
            free(buf);
            return -1;
        }
        buf = bigger;
        // realloc may have moved the block, so the pointer into it is worked out anew.
        value = buf + n + 1;
        const DWORD need = got;
        got = GetEnvironmentVariableA("PATH", value, need);
        // PATH can change between the two calls; a value that has outgrown the buffer ends the
        // call.
        if (got == 0 || got >= need) {
            qz_logMsg(LOG_ERR, "%s: GetEnvironmentVariable() failed (%d)", kFn,
                      static_cast<int>(GetLastError()));
            free(buf);
            return -1;
        }
    } else if (got == 0) {
        value[0] = '\0'; // an unset PATH counts as empty
    }

    const char *found = DoesPathComponentExist(dir, static_cast<int>(n), value);
    if (found == value) {
        free(buf);
        return 0;
    }
    if (found != nullptr) {
        char *match = value + (found - value);
        size_t length = static_cast<size_t>(n);
        // The match left out a trailing backslash, which has to go with the entry. For dir C:\qz
        // and PATH C:\win;C:\qz\;C:\x the result is C:\qz;C:\win;C:\x.
        if (match[length] == '\\')
            length++;
        removeComponent(value, match, length);
    }
    int rc = 0;
    if (SetEnvironmentVariableA("PATH", buf)) {
        if (tracing()) {
            qz_logMsg(LOG_DEBUG, "%s: PATH was updated", kFn);
            qz_logMsg(LOG_DEBUG, "%s: PATH = %s", kFn, buf);
        }
        rc = 1;
    } else {
        qz_logMsg(LOG_ERR, "%s: SetEnvironmentVariable() failed (%d)", kFn,
                  static_cast<int>(GetLastError()));
    }
    free(buf);
    return rc;
}

} // extern "C"
