// The users' password file "passwd.qzmuser" (fixed 128-byte records: the user name, then the
// password field), read only when the file passes the test of privileged files; and the shared
// credentials block another process of the system maps for a job. Passwords are never logged.
#include "base/winport/winproc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env/confenv.h"
#include "base/runtime/log.h"
#include "base/port/port_identity.h"

namespace
{

constexpr int kRecord = 128;
constexpr int kField = 64;
constexpr int kOpenTries = 11;
constexpr DWORD kOpenRetryMs = 1000;
constexpr DWORD kCredSize = 4096;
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

} // namespace

extern "C" {

int qzmPassLookup_(FILE *file, const char *user, char *password)
{
    unsigned char rec[kRecord];
    int found = 0;
    while (!found && fread(rec, 1, sizeof rec, file) == sizeof rec) {
        char name[kField + 1];
        memcpy(name, rec, kField);
        name[kField] = '\0';
        if (_stricmp(name, user) == 0) {
            memcpy(password, rec + kField, kField);
            password[kField] = '\0';
            found = 1;
        }
    }
    SecureZeroMemory(rec, sizeof rec);
    return ferror(file) ? -1 : found;
}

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
    FILE *file = nullptr;
    for (int attempt = 0; attempt < kOpenTries && file == nullptr; ++attempt) {
        if (attempt > 0)
            Sleep(kOpenRetryMs);
        file = fopen(path, "rb");
    }
    if (file == nullptr) {
        if (errno == ENOENT)
            qz_logMsg(LOG_ERR, "%s: Password file <%s> doesn't exist", fn, path);
        else
            qz_logMsg(LOG_ERR, "%s: Failed to open password file <%s>: %m", fn, path);
        return nullptr;
    }
    // A file others may change could hand out any password for any user.
    if (checkPrivilegedFile_(path) != 0) {
        qz_logMsg(LOG_ERR, "%s: password file <%s> is not protected: %M", fn, path);
        fclose(file);
        return nullptr;
    }
    char *password = static_cast<char *>(calloc(1, kField + 1));
    if (password == nullptr) {
        qz_logMsg(LOG_ERR, "%s: malloc failed", fn);
        fclose(file);
        return nullptr;
    }
    if (qzmPassLookup_(file, user, password) < 0) {
        qz_logMsg(LOG_ERR, "%s: password file <%s> corrupted: %m", fn, path);
        SecureZeroMemory(password, kField + 1);
        free(password);
        password = nullptr;
    }
    fclose(file);
    return password;
}

int getSharedCredential_(const char **user, const char **password)
{
    if (user == nullptr || password == nullptr)
        return -1;
    if (credView == nullptr) {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, QZM_SHARED_CRED_NAME);
        if (mapping == nullptr)
            return -1;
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
