// The users' password file "passwd.qzmuser" (fixed 128-byte records: the user name, then the
// password field), opened once and tested through that handle before a byte is read; and the
// shared credentials block another process of the system maps for a job. Passwords are never
// logged, and the bytes read are wiped before they are freed.
#include "base/winport/winproc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env/confenv.h"
#include "base/env/passrec.h"
#include "base/runtime/log.h"
#include "base/port/port_identity.h"
#include "base/winport/secdesc.h"

namespace
{

constexpr int kOpenTries = 11;
constexpr DWORD kOpenRetryMs = 1000;
constexpr DWORD kCredSize = 4096;
// Far beyond any site's users at 128 bytes each; a larger file is not a password file.
constexpr LONGLONG kMaxPassFile = 64LL << 20;
constexpr const char *kPassFile = "passwd.qzmuser";

HANDLE credMapping = nullptr;
const char *credView = nullptr;

const char *passDir()
{
    for (int key : {QZM_PASSWD_DIR, AVU_QZM_CONFDIR, QZM_CONFDIR})
        if (baseConfParams[key].value != nullptr)
            return baseConfParams[key].value;
    return nullptr;
}

// The whole file into a new buffer of *len bytes; NULL on a read error or an oversized file.
unsigned char *readAll(HANDLE file, size_t *len)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > kMaxPassFile)
        return nullptr;
    const size_t want = static_cast<size_t>(size.QuadPart);
    unsigned char *data = static_cast<unsigned char *>(malloc(want > 0 ? want : 1));
    if (data == nullptr)
        return nullptr;
    size_t got = 0;
    while (got < want) {
        DWORD n = 0;
        if (!ReadFile(file, data + got, static_cast<DWORD>(want - got), &n, nullptr)) {
            SecureZeroMemory(data, got);
            free(data);
            return nullptr;
        }
        if (n == 0)
            break; // shorter than it was a moment ago: the records read so far count
        got += n;
    }
    *len = got;
    return data;
}

} // namespace

extern "C" {

char *getQZMUserPass_(const char *user)
{
    const char *fn = "getQZMUserPass_";
    const char *dir = passDir();
    if (user == nullptr || dir == nullptr)
        return nullptr;
    const char *winDir = toWinPath_(dir);
    char path[1200];
    if (winDir == nullptr ||
        snprintf(path, sizeof path, "%s\\%s", winDir, kPassFile) >= static_cast<int>(sizeof path))
        return nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kOpenTries && file == INVALID_HANDLE_VALUE; ++attempt) {
        if (attempt > 0)
            Sleep(kOpenRetryMs);
        file = openHeldFile_(path);
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            qz_logMsg(LOG_ERR, "%s: Password file <%s> doesn't exist", fn, path);
        else
            qz_logMsg(LOG_ERR, "%s: Failed to open password file <%s>: %M", fn, path);
        return nullptr;
    }
    // A file others may change could hand out any password for any user; the test is made on
    // the file that is then read.
    BY_HANDLE_FILE_INFORMATION info;
    if (!isPlainDiskFile_(file, &info) || checkPrivilegedHandle_(file) != 0) {
        qz_logMsg(LOG_ERR, "%s: password file <%s> is not protected: %M", fn, path);
        CloseHandle(file);
        return nullptr;
    }
    size_t len = 0;
    unsigned char *data = readAll(file, &len);
    CloseHandle(file);
    if (data == nullptr) {
        qz_logMsg(LOG_ERR, "%s: password file <%s> corrupted: %M", fn, path);
        return nullptr;
    }
    char *password = static_cast<char *>(calloc(1, QZM_PASS_FIELD + 1));
    if (password == nullptr)
        qz_logMsg(LOG_ERR, "%s: malloc failed", fn);
    else
        qzmPassRecordFind_(data, len, user, password);
    SecureZeroMemory(data, len);
    free(data);
    return password;
}

int getSharedCredential_(const char **user, const char **password)
{
    if (user == nullptr || password == nullptr)
        return -1;
    if (credView == nullptr) {
        HANDLE mapping =
            OpenFileMappingA(FILE_MAP_READ | READ_CONTROL, FALSE, QZM_SHARED_CRED_NAME);
        if (mapping == nullptr)
            return -1;
        // Anyone may create a mapping of that name first: only one made by the system, the
        // administrators or the caller's own account is read.
        if (!isTrustedOwner_(mapping)) {
            qz_logMsg(LOG_ERR, "%s: the credentials block is not the system's; not read",
                      "getSharedCredential_");
            CloseHandle(mapping);
            return -1;
        }
        void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kCredSize);
        if (view == nullptr) {
            CloseHandle(mapping);
            return -1;
        }
        credMapping = mapping;
        credView = static_cast<const char *>(view);
    }
    // The two texts must end inside the block.
    const char *end = credView + kCredSize;
    const char *userEnd = static_cast<const char *>(memchr(credView, '\0', kCredSize));
    if (userEnd == nullptr || memchr(userEnd + 1, '\0', end - userEnd - 1) == nullptr)
        return -1;
    *user = credView;
    *password = userEnd + 1;
    return 0;
}

} // extern "C"
