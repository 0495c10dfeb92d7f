// The resource desktop on which processes started for remote execution run, made on first
// use with an explicit access list; and the breakaway setting of the container's job object.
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

} // namespace

extern "C" {

const char *getResDesktop(void)
{
    if (resDesktopName != nullptr)
        return resDesktopName;
    HDESK desk = OpenDesktopA(kResDesktop, 0, TRUE, MAXIMUM_ALLOWED);
    if (desk == nullptr) {
        PSECURITY_DESCRIPTOR sd = makeOwnerSD_(nullptr, nullptr, GENERIC_ALL);
        if (sd != nullptr) {
            SECURITY_ATTRIBUTES sa{sizeof sa, sd, TRUE};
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
