// Registry values and file reachability for the configuration environment: keys opened in
// either view, text values read into bounded buffers, a key's values enumerated.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/winport/port.h"

struct portRegKey {
    HKEY key;
};

namespace
{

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
    size_t end = got < size ? got : size - 1;
    buf[end] = '\0';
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
    auto *handle = new (std::nothrow) portRegKey{key};
    if (handle == nullptr)
        RegCloseKey(key);
    return handle;
}

int portRegQueryText_(portRegKey *key, const char *name, char *buf, size_t size)
{
    if (key == nullptr || name == nullptr || buf == nullptr || size < 2)
        return -1;
    DWORD type = 0;
    DWORD got = static_cast<DWORD>(size - 1);
    LONG rc = RegQueryValueExA(key->key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &got);
    if (rc != ERROR_SUCCESS) {
        buf[0] = '\0';
        return -1;
    }
    terminate(buf, size, got);
    return static_cast<int>(got);
}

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

int portOpenUnreachable_(int)
{
    // The C runtime's open leaves the system's own reason behind.
    DWORD err = GetLastError();
    return err == ERROR_NETWORK_UNREACHABLE || err == ERROR_HOST_UNREACHABLE ||
           err == ERROR_BAD_NETPATH;
}
}
