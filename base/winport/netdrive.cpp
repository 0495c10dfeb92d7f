// Network drives and UNC paths: a path on a mapped drive in its UNC form, a UNC share mapped
// to a free drive letter and back, and the command processor's UNC switch.
#include <windows.h>
#include <winnetwk.h>

#include <cstdio>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/winport/netdrive_seam.h"
#include "base/port/port_netdrive.h"

namespace
{

// Converts between drive paths and share paths through three function pointers that start at the
// system's WNet calls. One direction asks for a path's universal name and keeps the plain path
// when there is none. The other connects the share, takes the drive the system picked and puts it
// before the rest of the path; the cancelling call later needs that rewritten path to drop the
// drive. The pointers are plain globals without a lock, so swapping them must not overlap a call.
constexpr DWORD kLocalNameSize = 1024;
constexpr char kCmdKey[] = "Software\\Microsoft\\Command Processor";

netUseConnectionFn useConnection = WNetUseConnectionA;
netCancelConnectionFn cancelConnection = WNetCancelConnection2A;
netUniversalNameFn universalName = WNetGetUniversalNameA;

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// Leading blanks and control white space (tab to carriage return).
const char *skipSpace(const char *p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    return p;
}

// The UNC form of a path copy; false when the path is on no network drive.
bool uncForm(const char *path, char *out, size_t size)
{
    size_t len = strnlen(path, UNC_PATH_SIZE);
    if (len >= UNC_PATH_SIZE)
        return false;
    // The query runs on a copy with backslashes, which also lets path and out be the same buffer,
    // as in getUNCPath.
    char work[UNC_PATH_SIZE];
    for (size_t i = 0; i <= len; i++)
        work[i] = path[i] == '/' ? '\\' : path[i];
    // The system returns the structure and the string it points to in one buffer, hence the extra
    // bytes; the union gives them the structure's alignment.
    union {
        UNIVERSAL_NAME_INFOA info;
        char bytes[sizeof(UNIVERSAL_NAME_INFOA) + UNC_PATH_SIZE];
    } buf;
    DWORD bufSize = sizeof buf;
    if (universalName(work, UNIVERSAL_NAME_INFO_LEVEL, &buf, &bufSize) != NO_ERROR ||
        buf.info.lpUniversalName == nullptr)
        return false;
    // Written only when it fits whole.
    size_t uncLen = strnlen(buf.info.lpUniversalName, size);
    if (uncLen >= size)
        return false;
    memcpy(out, buf.info.lpUniversalName, uncLen + 1);
    return true;
}

const char *userName(char *buf, DWORD size)
{
    if (!GetUserNameA(buf, &size))
        buf[0] = '\0';
    return buf;
}

} // namespace

extern "C" {

// path needs room for UNC_PATH_SIZE characters whatever its present length, since the UNC form can
// be longer: with M: mapped to \\srv\data, M:\a.txt becomes \\srv\data\a.txt. Any failure leaves
// it unchanged.
char *getUNCPath(char *path)
{
    if (path != nullptr)
        uncForm(path, path, UNC_PATH_SIZE);
    return path;
}

// dest needs room for UNC_CURDIR_SIZE characters. It receives the plain directory when uncForm has
// no answer, and is left untouched when the directory cannot be read or does not fit in cwd.
char *getUNCCurrentDir(char *dest)
{
    char cwd[UNC_CURDIR_SIZE];
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    if (dest == nullptr || n == 0 || n >= sizeof cwd)
        return dest;
    if (!uncForm(cwd, dest, UNC_CURDIR_SIZE))
        memcpy(dest, cwd, n + 1);
    return dest;
}

// Returns 0 with path rewritten, 1 when the input is refused or needs no mapping, else a Windows
// error code. \\srv\share\dir\f.txt connected as Z: becomes Z:\dir\f.txt.
int getNetUseConnection(char *path)
{
    static const char fn[] = "getNetUseConnection";
    if (path == nullptr) {
        qz_logMsg(LOG_ERR, "%s: NULL input", fn);
        return 1;
    }
    const char *p = skipSpace(path);
    if (p[0] != '\\' || p[1] != '\\') {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: Non UNC path, no mapping is reqired", fn);
        return 1;
    }
    const char *serverEnd = mbStrchr_(p + 2, '\\');
    if (serverEnd == nullptr) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: %s Input error, no mapping is performed", fn, path);
        return 1;
    }
    const char *shareEnd = mbStrchr_(serverEnd + 1, '\\');
    size_t shareLen = shareEnd != nullptr ? static_cast<size_t>(shareEnd - p) : strlen(p);
    char share[UNC_PATH_SIZE];
    if (shareLen >= sizeof share)
        return 1;
    memcpy(share, p, shareLen);
    share[shareLen] = '\0';

    NETRESOURCEA resource = {};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = share;
    char local[kLocalNameSize] = "";
    DWORD localSize = sizeof local;
    DWORD result = 0;
    // CONNECT_REDIRECT without a local name in resource makes the system choose the drive letter,
    // which comes back in local.
    DWORD rc = useConnection(nullptr, &resource, nullptr, nullptr, CONNECT_REDIRECT, local,
                             &localSize, &result);
    if (rc != NO_ERROR) {
        SetLastError(rc);
        qz_logMsg(LOG_ERR, "%s: WNetUseConnection failed: %N", fn);
        return static_cast<int>(rc);
    }
    local[sizeof local - 1] = '\0';
    // The drive path never outgrows the UNC path it replaces; a local name that would is
    // left unused rather than overrun the caller's buffer.
    const char *rest = shareEnd != nullptr ? shareEnd + 1 : nullptr;
    // For Z: and dir\f.txt need is 2 + 1 + 9 = 12, against the 21 characters of
    // \\srv\share\dir\f.txt.
    size_t need = strlen(local) + (rest != nullptr ? 1 + strlen(rest) : 0);
    if (need > strlen(path))
        return ERROR_MORE_DATA;
    char rewritten[UNC_PATH_SIZE];
    if (rest != nullptr)
        snprintf(rewritten, sizeof rewritten, "%s\\%s", local, rest);
    else
        snprintf(rewritten, sizeof rewritten, "%s", local);
    memcpy(path, rewritten, strlen(rewritten) + 1);
    return 0;
}

// Only the drive letter of path matters. A path without a colon in second place counts as success
// with nothing done.
int cancelNetUseConnection(const char *path)
{
    static const char fn[] = "cancelNetUseConnection";
    if (path == nullptr) {
        qz_logMsg(LOG_ERR, "%s: NULL Input", fn);
        return 1;
    }
    const char *p = skipSpace(path);
    if (p[0] == '\0' || p[1] != ':') {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: %s local disk resource, no disconnection is performed", fn,
                      path);
        return 0;
    }
    char drive[3] = {p[0], ':', '\0'};
    // TRUE disconnects even with files open on the drive; CONNECT_UPDATE_PROFILE also stops it
    // from being restored at the next logon.
    return static_cast<int>(cancelConnection(drive, CONNECT_UPDATE_PROFILE, TRUE));
}

// Lets the command processor take a UNC path as its current directory. The value is written only
// where none exists, so a user's own setting, 0 included, stays; failures are traced and not
// returned.
void setDisableUNCCheck(void)
{
    char user[256];
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, kCmdKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG,
                      "Failed to create/open command processor key value for user %s, error %ld.",
                      userName(user, sizeof user), rc);
        return;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    rc = RegQueryValueExA(key, "DisableUNCCheck", nullptr, nullptr,
                          reinterpret_cast<BYTE *>(&value), &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
        value = 1;
        rc = RegSetValueExA(key, "DisableUNCCheck", 0, REG_DWORD,
                            reinterpret_cast<const BYTE *>(&value), sizeof value);
        if (rc != ERROR_SUCCESS && traceOn())
            qz_logMsg(LOG_DEBUG, "Failed to set DisableUNCCheck for user %s, error %ld.",
                      userName(user, sizeof user), rc);
    } else if (rc != ERROR_SUCCESS && traceOn()) {
        qz_logMsg(LOG_DEBUG, "Failed to query command processor value for user %s, error %ld",
                  userName(user, sizeof user), rc);
    }
    RegCloseKey(key);
}

void netDriveSetFns_(netUseConnectionFn use, netCancelConnectionFn cancel,
                     netUniversalNameFn universal)
{
    useConnection = use != nullptr ? use : WNetUseConnectionA;
    cancelConnection = cancel != nullptr ? cancel : WNetCancelConnection2A;
    universalName = universal != nullptr ? universal : WNetGetUniversalNameA;
}
}
