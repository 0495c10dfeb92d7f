// Registry values: the system's keys written and deleted, values read (one at a time or a whole
// key for the configuration environment), the product key's local-account switch; and whether a
// failed open failed for an unreachable network location.
#include "base/winport/winport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/env/confenv.h"
#include "base/runtime/log.h"

// Wraps the Windows registry in two styles: the portReg calls hand out a heap handle that holds
// one open key until portRegClose_, while the HKEY calls open, use and close the key within one
// call and return the Windows error code. The local-account switch is built on top: useLocalNT
// takes the cluster id from portClusterId_, which first passes the two configuration rows to
// syncStrValue_, and then queries a subkey of the product key.
struct portRegKey {
    HKEY key;
};

namespace
{

const char kProductKey[] = "SOFTWARE\\Kelvatro\\QZM";
constexpr DWORD kSwitchRoom = 511;

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// The default asks for the narrowest right, reading values but not listing subkeys; the 32-bit
// choice selects the 32-bit registry view on 64-bit Windows.
REGSAM accessMask(int access)
{
    switch (access) {
    case PORT_REG_READ:
        return KEY_READ;
    case PORT_REG_READ32:
        return KEY_READ | KEY_WOW64_32KEY;
    default:
        return KEY_QUERY_VALUE;
    }
}

// Registry data need not end with a zero; keep one byte for it.
void terminate(char *buf, size_t size, DWORD got)
{
    // With size 16, a value of 5 bytes gets its zero at index 5; a got of 16 or more is pulled
    // back to index 15, the last one in the buffer.
    size_t end = got < size ? got : size - 1;
    buf[end] = '\0';
}

// One value of an open key; the more-data error leaves the needed size in *size.
LONG readValue(HKEY key, const char *name, DWORD *type, void *buffer, DWORD *size)
{
    return RegQueryValueExA(key, name, nullptr, type, static_cast<BYTE *>(buffer), size);
}

// queryRegKeyValue with its messages naming the caller.
LONG queryValueFor(const char *caller, HKEY root, const char *subKey, const char *valueName,
                   DWORD *type, void *buffer, DWORD *size)
{
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, subKey, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: RegOpenKeyEx failed, error %ld", caller,
                      static_cast<long>(rc));
        return rc;
    }
    // A null valueName stops after the open, so the call then tests whether the key exists and can
    // be read.
    if (valueName != nullptr) {
        rc = readValue(key, valueName, type, buffer, size);
        if (rc != ERROR_SUCCESS && tracing())
            qz_logMsg(LOG_DEBUG, "%s: RegQueryValueEx 2 failed, error %ld", caller,
                      static_cast<long>(rc));
    }
    RegCloseKey(key);
    return rc;
}

} // namespace

extern "C" {

portRegKey *portRegOpen_(int root, const char *subKey, int access)
{
    if (subKey == nullptr)
        return nullptr;
    HKEY top = root == PORT_REG_CURRENT_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    if (RegOpenKeyExA(top, subKey, 0, accessMask(access), &key) != ERROR_SUCCESS)
        return nullptr;
    // The nothrow form gives null when memory is short, and the key just opened must then be
    // closed here, since no handle will carry it.
    auto *handle = new (std::nothrow) portRegKey{key};
    if (handle == nullptr)
        RegCloseKey(key);
    return handle;
}

// Returns the byte count the registry reports, which includes a stored terminator: "abc" saved
// with its zero gives 4, not 3. A value that does not fit in size - 1 bytes fails with -1 and an
// empty buf, not a cut text.
int portRegQueryText_(portRegKey *key, const char *name, char *buf, size_t size)
{
    if (key == nullptr || name == nullptr || buf == nullptr || size < 2)
        return -1;
    DWORD type = 0;
    DWORD got = static_cast<DWORD>(size - 1);
    if (readValue(key->key, name, &type, buf, &got) != ERROR_SUCCESS) {
        buf[0] = '\0';
        return -1;
    }
    terminate(buf, size, got);
    return static_cast<int>(got);
}

// Meant to be called with index 0, 1, 2 and so on: 1 is an entry, 0 the end of the list, -1 a
// failure, which includes a name or value too long for its buffer.
int portRegEnumValue_(portRegKey *key, unsigned index, char *name, size_t nameSize, char *data,
                      size_t dataSize, int *isText)
{
    if (key == nullptr || name == nullptr || data == nullptr || nameSize < 2 || dataSize < 2)
        return -1;
    DWORD nameLen = static_cast<DWORD>(nameSize - 1);
    DWORD dataLen = static_cast<DWORD>(dataSize - 1);
    DWORD type = 0;
    LONG rc = RegEnumValueA(key->key, index, name, &nameLen, nullptr, &type,
                            reinterpret_cast<BYTE *>(data), &dataLen);
    if (rc == ERROR_NO_MORE_ITEMS)
        return 0;
    if (rc != ERROR_SUCCESS)
        return -1;
    terminate(name, nameSize, nameLen);
    terminate(data, dataSize, dataLen);
    if (isText != nullptr)
        *isText = type == REG_SZ || type == REG_EXPAND_SZ;
    return 1;
}

void portRegClose_(portRegKey *key)
{
    if (key == nullptr)
        return;
    RegCloseKey(key->key);
    delete key;
}

LONG qzmSetKeyValue(HKEY root, const char *subKey, const char *valueName, int set, DWORD type,
                    const void *data, DWORD size)
{
    static const char fn[] = "qzmSetKeyValue";
    HKEY key = nullptr;
    DWORD disposition = 0;
    char noClass[] = "";
    // Opens the key, or creates it when it is missing, before either a set or a delete.
    LONG rc = RegCreateKeyExA(root, subKey, 0, noClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) {
        qz_logMsg(LOG_ERR, "%s: RegCreateKeyEx failed, error %ld", fn, static_cast<long>(rc));
        return rc;
    }
    if (set) {
        rc = RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE *>(data), size);
        if (rc != ERROR_SUCCESS)
            qz_logMsg(LOG_ERR, "%s: RegSetValueEx failed, error %ld", fn, static_cast<long>(rc));
    } else {
        rc = RegDeleteValueA(key, valueName);
        if (rc != ERROR_SUCCESS)
            qz_logMsg(LOG_ERR, "%s: RegDeleteValue failed, error %ld", fn, static_cast<long>(rc));
    }
    RegCloseKey(key);
    return rc;
}

LONG queryRegKeyValue(HKEY root, const char *subKey, const char *valueName, DWORD *type,
                      void *buffer, DWORD *size)
{
    return queryValueFor("queryRegKeyValue", root, subKey, valueName, type, buffer, size);
}

// avuEnabled swaps the argument order of the sync; the AVU row's value is what is returned in both
// cases.
const char *portClusterId_(void)
{
    ConfParamRow &qzm = baseConfParams[QZM_CLUSTER_ID];
    ConfParamRow &avu = baseConfParams[AVU_CLUSTER_ID];
    if (avuEnabled)
        syncStrValue_(&qzm.value, &avu.value);
    else
        syncStrValue_(&avu.value, &qzm.value);
    return avu.value;
}

int useLocalNT(void)
{
    char subKey[1024];
    const char *cluster = portClusterId_();
    int n = cluster != nullptr ? snprintf(subKey, sizeof subKey, "%s\\%s", kProductKey, cluster)
                               : snprintf(subKey, sizeof subKey, "%s", kProductKey);
    // A cut subkey could name a different key, so a cluster id too long for the buffer counts as
    // the switch being off.
    if (n < 0 || static_cast<size_t>(n) >= sizeof subKey)
        return 0;
    char value[kSwitchRoom + 1] = {};
    DWORD type = 0;
    DWORD size = kSwitchRoom;
    if (queryValueFor("useLocalNT", HKEY_LOCAL_MACHINE, subKey, "QZM_USE_LOCAL_NT", &type, value,
                      &size) != ERROR_SUCCESS)
        return 0;
    // Just the first letter counts: "yes" and "Y" turn the switch on, "no" or an empty value
    // leaves it off.
    return value[0] == 'y' || value[0] == 'Y' ? 1 : 0;
}

int portOpenUnreachable_(int)
{
    // The C runtime's open leaves the system's own reason behind.
    DWORD err = GetLastError();
    return err == ERROR_NETWORK_UNREACHABLE || err == ERROR_HOST_UNREACHABLE ||
           err == ERROR_BAD_NETPATH;
}

} // extern "C"
