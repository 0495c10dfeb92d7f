// Loading the site's id plug-in avuid.dll from QZM_SERVERDIR. The file is opened first and
// held so that no one can change, rename or delete it; its security is checked on that
// handle (owned by the administrators, writable by no one else), and the module that loads
// must be that very file.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/log.h"
#include "base/winport/identseam.h"
#include "base/winport/secdesc.h"
#include "base/winport/usermap.h"

namespace
{

constexpr const char *kFn = "initIdLib";
constexpr const char *kLibName = "avuid.dll";
constexpr const char *kSymbols[] = {"getQZMUser_", "getQZMUserByName_", "getQZMUserByUid_",
                                    "getOSUserName_", "getOSUid_"};

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

int refuse(idLibState *state)
{
    state->initFailed = 1;
    state->getQZMUser = nullptr;
    state->getQZMUserByName = nullptr;
    state->getQZMUserByUid = nullptr;
    state->getOSUserName = nullptr;
    state->getOSUid = nullptr;
    return -1;
}

int useDefaults(idLibState *state)
{
    installIdDefaults_(state);
    return 0;
}

// The plug-in's security (a heap descriptor, freed here) must leave it to the administrators.
bool securityAllows(void *sd, const char *path)
{
    if (sd == nullptr) {
        qz_logMsg(LOG_ERR, "getQZSecurityDescriptor failed.");
        return false;
    }
    char owner[512] = "";
    const int verdict = privilegedFileVerdict_(sd, owner, sizeof owner);
    free(sd);
    switch (verdict) {
    case PRIV_FILE_OK:
        return true;
    case PRIV_FILE_NOT_ADMIN:
        qz_logMsg(LOG_WARNING, "%s: Library %s is owned by %s, it must be owned by admin.", kFn,
                  path, owner);
        return false;
    case PRIV_FILE_ALL_ACCESS:
        qz_logMsg(LOG_WARNING, "%s: WARNING: Library %s allow all access.", kFn, path);
        return false;
    default:
        qz_logMsg(LOG_WARNING, "%s: WARNING: others has write permission to Library %s.", kFn,
                  path);
        return false;
    }
}

// True when the loaded module is the file behind the held handle.
bool isSameFile(HMODULE lib, HANDLE held)
{
    static wchar_t modulePath[32768];
    const DWORD n = GetModuleFileNameW(lib, modulePath, sizeof modulePath / sizeof *modulePath);
    if (n == 0 || n >= sizeof modulePath / sizeof *modulePath)
        return false;
    return isHeldFileAt_(modulePath, held) != 0;
}

bool bindEntryPoints(idLibState *state, HMODULE lib, const char *path)
{
    FARPROC entry[5];
    for (int i = 0; i < 5; i++) {
        entry[i] = GetProcAddress(lib, kSymbols[i]);
        if (entry[i] == nullptr) {
            qz_logMsg(LOG_ERR, "%s: Error loading symbol %s from library %s: %k", kFn, kSymbols[i],
                      path);
            return false;
        }
    }
    state->getQZMUser = reinterpret_cast<getQZMUserFn>(reinterpret_cast<void *>(entry[0]));
    state->getQZMUserByName =
        reinterpret_cast<getQZMUserByNameFn>(reinterpret_cast<void *>(entry[1]));
    state->getQZMUserByUid =
        reinterpret_cast<getQZMUserByUidFn>(reinterpret_cast<void *>(entry[2]));
    state->getOSUserName = reinterpret_cast<getOSUserNameFn>(reinterpret_cast<void *>(entry[3]));
    state->getOSUid = reinterpret_cast<getOSUidFn>(reinterpret_cast<void *>(entry[4]));
    return true;
}

int loadPlugin(idLibState *state, const char *path)
{
    // Shared for reading only: while we hold it, nobody writes, renames or deletes the file.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            if (LogClassBits[0] & (LC_EXEC | LC_TRACE)) {
                errno = ENOENT;
                qz_logMsg(LOG_DEBUG, "%s: %s() failed, %m.", kFn, "stat");
            }
        } else {
            // There but not to be read (or being written): nothing is loaded, and its
            // security, read by name, decides between refusal and the defaults.
            void *sd = getObjectSD(path, SD_KIND_FILE,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, kFn);
            if (!securityAllows(sd, path))
                return refuse(state);
        }
        if (trace()) {
            SetLastError(err);
            qz_logMsg(LOG_DEBUG, "%s: No id library loaded (%k), using defaults", kFn);
        }
        return useDefaults(state);
    }

    int rc;
    if (!securityAllows(identSeam_->fileSecurity(file), path)) {
        rc = refuse(state);
    } else {
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s: Loading library from path %s", kFn, path);
        HMODULE lib = LoadLibraryA(path);
        if (lib == nullptr) {
            if (trace())
                qz_logMsg(LOG_DEBUG, "%s: No id library loaded (%k), using defaults", kFn);
            rc = useDefaults(state);
        } else if (!isSameFile(lib, file)) {
            qz_logMsg(LOG_WARNING, "%s: Library %s loaded is not the file checked.", kFn, path);
            FreeLibrary(lib);
            rc = refuse(state);
        } else {
            // A plug-in that lacks an entry point stays loaded but unused.
            state->libHandle = lib;
            rc = bindEntryPoints(state, lib, path) ? 0 : refuse(state);
        }
    }
    CloseHandle(file);
    return rc;
}

} // namespace

extern "C" {

int initIdLib(idLibState *state)
{
    if (state == nullptr)
        return -1;
    state->initTried = 1;
    const char *dir = baseConfParams[QZM_SERVERDIR].value;
    if (dir == nullptr) {
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s: No id library found, using defaults", kFn);
        return useDefaults(state);
    }
    const size_t size = strlen(dir) + strlen(kLibName) + 2;
    auto *path = static_cast<char *>(malloc(size));
    if (path == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "malloc");
        return refuse(state);
    }
    snprintf(path, size, "%s\\%s", dir, kLibName);
    const int rc = loadPlugin(state, path);
    free(path);
    return rc;
}
}
