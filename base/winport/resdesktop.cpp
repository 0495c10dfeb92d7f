// The resource desktop on which processes started for remote execution run, made on first
// use with an explicit access list; the access lists that open the process's window station
// and desktop to the users it runs processes for; and the breakaway setting of the
// container's job object.
#include "base/winport/winproc.h"

#include <cstdio>
#include <cstdlib>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

constexpr const char *kResDesktop = "QZMRESDESKTOP";
const char *resDesktopName = nullptr;
HDESK resDesktop = nullptr; // kept open: the desktop lives while a handle does

// What every user who logs on needs to start a process on a shared window station or desktop:
// a station's desktops listed and opened, its attributes and global atoms read; on a desktop,
// windows and menus made, read and written, its windows listed. Not the rest (reading the screen
// or the clipboard, logging the station off, making desktops, hooks, journal recording and
// playback, switching desktops): with those any user could reach the windows of a privileged
// service. Neither its access list, its owner nor its deletion.
constexpr DWORD kStationUse = WINSTA_ENUMDESKTOPS | WINSTA_READATTRIBUTES |
                              WINSTA_ACCESSGLOBALATOMS | WINSTA_ENUMERATE | READ_CONTROL |
                              SYNCHRONIZE;
constexpr DWORD kDesktopUse = DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU |
                              DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS | READ_CONTROL | SYNCHRONIZE;

// The rights of use of obj by its kind; 0 when it is neither a station nor a desktop.
DWORD useRightsOf(HANDLE obj)
{
    char kind[64] = "";
    DWORD n = 0;
    if (obj == nullptr || !GetUserObjectInformationA(obj, UOI_TYPE, kind, sizeof kind - 1, &n))
        return 0;
    if (lstrcmpiA(kind, "WindowStation") == 0)
        return kStationUse;
    if (lstrcmpiA(kind, "Desktop") == 0)
        return kDesktopUse;
    return 0;
}

} // namespace

extern "C" {

int setObjAllAccess(HANDLE obj)
{
    // A null access list would let any process rewrite the station's security and take it
    // over: the list names SYSTEM and the administrators with all access and every user who
    // logs on with the rights of use.
    const DWORD use = useRightsOf(obj);
    if (use == 0) {
        qz_logMsg(LOG_ERR, "setObjAllAccess: GetUserObjectInformation failed");
        return 0;
    }
    BYTE sids[3][SECURITY_MAX_SID_SIZE];
    const WELL_KNOWN_SID_TYPE kinds[3] = {WinLocalSystemSid, WinBuiltinAdministratorsSid,
                                          WinAuthenticatedUserSid};
    const DWORD masks[3] = {GENERIC_ALL, GENERIC_ALL, use};
    DWORD aclSize = sizeof(ACL);
    for (int i = 0; i < 3; i++) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(kinds[i], nullptr, sids[i], &size)) {
            qz_logMsg(LOG_ERR, "setObjAllAccess: CreateWellKnownSid failed");
            return 0;
        }
        aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sids[i]);
    }
    auto *block = static_cast<BYTE *>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH + aclSize));
    if (block == nullptr) {
        qz_logMsg(LOG_ERR, "setObjAllAccess: LocalAlloc failed");
        return 0;
    }
    auto sd = static_cast<PSECURITY_DESCRIPTOR>(block);
    auto *acl = reinterpret_cast<PACL>(block + SECURITY_DESCRIPTOR_MIN_LENGTH);
    const char *failed = nullptr;
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION))
        failed = "InitializeSecurityDescriptor";
    else if (!InitializeAcl(acl, aclSize, ACL_REVISION))
        failed = "InitializeAcl";
    for (int i = 0; failed == nullptr && i < 3; i++)
        if (!AddAccessAllowedAce(acl, ACL_REVISION, masks[i], sids[i]))
            failed = "AddAccessAllowedAce";
    if (failed == nullptr && !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE))
        failed = "SetSecurityDescriptorDacl";
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    if (failed == nullptr && !SetUserObjectSecurity(obj, &info, sd))
        failed = "SetUserObjectSecurity";
    LocalFree(block);
    if (failed != nullptr) {
        qz_logMsg(LOG_ERR, "setObjAllAccess: %s failed", failed);
        return 0;
    }
    return 1;
}

int setWinStaDesktopAllAccess(void)
{
    const int station = setObjAllAccess(GetProcessWindowStation());
    const int desktop = setObjAllAccess(GetThreadDesktop(GetCurrentThreadId()));
    return station && desktop ? 1 : 0;
}

const char *getResDesktop(void)
{
    if (resDesktopName != nullptr)
        return resDesktopName;
    // Children are given the desktop by name: the handle stays out of every start's inheritance.
    HDESK desk = OpenDesktopA(kResDesktop, 0, FALSE, MAXIMUM_ALLOWED);
    if (desk == nullptr) {
        PSECURITY_DESCRIPTOR sd = makeOwnerSD_(nullptr, nullptr, GENERIC_ALL);
        if (sd != nullptr) {
            SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
            desk = CreateDesktopA(kResDesktop, nullptr, nullptr, 0, MAXIMUM_ALLOWED, &sa);
            free(sd);
        }
        if (desk == nullptr) {
            qz_logMsg(LOG_ERR, "getResDesktop: CreateDesktop() fail. error: %ld",
                      static_cast<long>(GetLastError()));
            return nullptr;
        }
    }
    resDesktop = desk;
    resDesktopName = kResDesktop;
    return resDesktopName;
}

int setJobObjChildBreak(const char *prefix)
{
    const char *fn = "setJobObjChildBreak";
    const char *container = getenv("AVU_CONTAINER_ID");
    if (container == nullptr || prefix == nullptr)
        return 0;
    char name[100];
    snprintf(name, sizeof name, "Global\\%.40s_%.40s", prefix, container);
    HANDLE job = OpenJobObjectA(JOB_OBJECT_SET_ATTRIBUTES, FALSE, name);
    if (job == nullptr) {
        qzerrno = QZE_MISC_SYS;
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", fn, "OpenJobObject", name);
        return -1;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    const BOOL ok =
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    CloseHandle(job);
    if (!ok) {
        qzerrno = QZE_MISC_SYS;
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", fn, "SetInformationJobObject", name);
        return -1;
    }
    return 0;
}

} // extern "C"
