// The port contract on Windows: last error, thread ids, system messages, the system root
// directory and file facts.
#include "base/port/port.h"

#include <windows.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

unsigned portGetLastError_(void)
{
    return GetLastError();
}

void portSetLastError_(unsigned code)
{
    SetLastError(code);
}

int portThreadId_(void)
{
    return static_cast<int>(GetCurrentThreadId());
}

const char *portSystemMessage_(unsigned code, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return nullptr;
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0 || text == nullptr)
        return nullptr;
    // The system ends its messages with CR LF.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        text[--n] = '\0';
    snprintf(buf, size, "%s", text);
    LocalFree(text);
    return buf;
}

int portHostName_(char *buf, size_t size)
{
    DWORD n = static_cast<DWORD>(size);
    if (buf == nullptr || size == 0 || !GetComputerNameExA(ComputerNameDnsHostname, buf, &n))
        return -1;
    return 0;
}

const char *getSysRootDir(void)
{
    const char *root = getenv("SYSTEMROOT");
    // An empty value names no directory.
    return root != nullptr && *root != '\0' ? root : "c:\\";
}

const char *portSystemDir_(void)
{
    return getSysRootDir();
}

int portPutEnv_(char *entry)
{
    if (entry == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The runtime copies the text and removes the variable for "NAME=".
    return _putenv(entry);
}

int portFileInfo_(const char *path, portFileInfo *info)
{
    struct _stat64 st;
    if (path == nullptr || info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (_stat64(path, &st) != 0)
        return -1;
    info->isRegular = (st.st_mode & _S_IFMT) == _S_IFREG ? 1 : 0;
    info->nLinks = st.st_nlink;
    info->size = st.st_size;
    info->uid = 0;
    info->gid = 0;
    return 0;
}
}
