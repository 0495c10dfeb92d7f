// Environment setting that keeps its strings alive, and the DISPLAY rewrite for remote hosts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/runtime/lent.h"
#include "base/runtime/util.h"
#include "base/port/port.h"

namespace
{

// The strings handed to the environment by setEnvVar_, one per name; when full, a new name is
// set but its string is no longer recorded (and never freed).
constexpr int kEnvSlots = 1024;
char **envTable = nullptr;
// Held over each change and its record: two threads replacing one name would otherwise free
// the same string twice, or free the one the environment still holds. The runtime's own copy
// of the environment (Windows) is rebuilt on every change and is no safer.
std::mutex envLock;

// Length of the name part of "name=value".
size_t nameLength(const char *entry)
{
    return strcspn(entry, "=");
}

void recordEnvString(char *entry)
{
    if (envTable == nullptr)
        return;
    const size_t n = nameLength(entry);
    char **freeSlot = nullptr;
    for (int i = 0; i < kEnvSlots; i++) {
        char *old = envTable[i];
        if (old == nullptr) {
            if (freeSlot == nullptr)
                freeSlot = &envTable[i];
        } else if (nameLength(old) == n && strncmp(old, entry, n) == 0) {
            envTable[i] = entry;
            free(old);
            return;
        }
    }
    if (freeSlot != nullptr)
        *freeSlot = entry;
}

// The DISPLAY entry rewritten for other hosts.
char displayEntry[80];

// ":N" or ":N.S"
bool isDisplayNumber(const char *text)
{
    if (*text++ != ':' || *text < '0' || *text > '9')
        return false;
    text += strspn(text, "0123456789");
    if (*text == '.') {
        text++;
        if (*text < '0' || *text > '9')
            return false;
        text += strspn(text, "0123456789");
    }
    return *text == '\0';
}

} // namespace

extern "C" {

int setEnvVar_(const char *name, const char *value)
{
    if (name == nullptr || *name == '\0')
        return 0;
    if (value == nullptr)
        value = "";
    std::lock_guard<std::mutex> lock(envLock);
    if (envTable == nullptr) {
        envTable = static_cast<char **>(calloc(kEnvSlots, sizeof(char *)));
        if (envTable == nullptr)
            return -1;
    }
    const size_t size = strlen(name) + strlen(value) + 2;
    char *entry = static_cast<char *>(malloc(size));
    if (entry == nullptr)
        return -1;
    snprintf(entry, size, "%s=%s", name, value);
    const int rc = portPutEnv_(entry);
    if (rc != 0) {
        free(entry);
        return rc;
    }
    recordEnvString(entry);
    return 0;
}

int putEnvCopy_(const char *text)
{
    if (text == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(envLock);
    // A removal keeps nothing of its text.
    const char *eq = strchr(text, '=');
    if (eq != nullptr && eq[1] == '\0') {
        char *removal = putstr_(text);
        if (removal == nullptr)
            return -1;
        const int rc = portPutEnv_(removal);
        free(removal);
        return rc;
    }
    // The environment may keep this string for the life of the process.
    char *copy = putstr_(text);
    if (copy == nullptr)
        return -1;
    const int rc = portPutEnv_(copy);
    if (rc != 0)
        free(copy);
    return rc;
}

char *fixDisplayEnv_(char *entry)
{
    static const char prefix[] = "DISPLAY=";
    if (entry == nullptr || strncmp(entry, prefix, sizeof prefix - 1) != 0)
        return entry;
    const char *value = entry + sizeof prefix - 1;
    const char *display = nullptr;
    if (strncmp(value, "unix:", 5) == 0)
        display = value + 4;
    else if (strncmp(value, "localhost:", 10) == 0)
        display = value + 9;
    else if (value[0] == ':')
        display = value;
    if (display == nullptr || !isDisplayNumber(display))
        return entry;
    const char *host = qzLocalHostName_();
    if (host == nullptr)
        return entry;
    // A name too long for the buffer leaves the entry as it was.
    const int n = snprintf(displayEntry, sizeof displayEntry, "%s=%s%s", "DISPLAY", host, display);
    if (n < 0 || static_cast<size_t>(n) >= sizeof displayEntry)
        return entry;
    return displayEntry;
}
}
