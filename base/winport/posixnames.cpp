// POSIX calls with fixed or trivial answers on Windows: identity, signal masks, process groups,
// process times, system limits and sleeping.
#include "base/winport/winport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int kUserNameMax = 40;

// An id may be left as it is (-1) or be the caller's own; anything else would be a switch.
bool isOwnOrKept(qz_uid_t uid, qz_uid_t own, bool mayKeep)
{
    if (uid == static_cast<qz_uid_t>(-1))
        return mayKeep;
    return own != static_cast<qz_uid_t>(-1) && uid == own;
}

int refuseSwitch()
{
    errno = EPERM;
    return -1;
}

} // namespace

extern "C" {

unsigned port_sleep(unsigned seconds)
{
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}

int chown(const char *, qz_uid_t, qz_gid_t)
{
    errno = ENOSYS;
    return -1;
}

qz_uid_t getuid(void)
{
    char user[kUserNameMax];
    if (getQZMUser_(user, sizeof user) != 0)
        return -1;
    int uid = -1;
    if (getOSUid_(user, &uid) != 0)
        return -1;
    return uid;
}

qz_gid_t getgid(void)
{
    return 0;
}

int setuid(qz_uid_t uid)
{
    return isOwnOrKept(uid, getuid(), false) ? 0 : refuseSwitch();
}

int seteuid(qz_uid_t uid)
{
    return isOwnOrKept(uid, getuid(), false) ? 0 : refuseSwitch();
}

int setreuid(qz_uid_t ruid, qz_uid_t euid)
{
    const qz_uid_t own = getuid();
    return isOwnOrKept(ruid, own, true) && isOwnOrKept(euid, own, true) ? 0 : refuseSwitch();
}

int sigprocmask(int, const sigset_t *, sigset_t *)
{
    return 0;
}

int sigemptyset(sigset_t *)
{
    return 0;
}

int sigaddset(sigset_t *, int)
{
    return 0;
}

int fork(void)
{
    errno = ENOSYS;
    return -1;
}

int tcgetpgrp(int)
{
    return static_cast<int>(GetCurrentProcessId());
}

int getpgrp(void)
{
    return static_cast<int>(GetCurrentProcessId());
}

int tcgetattr(int, struct termios *)
{
    return 0;
}

clock_t times(struct tms *buf)
{
    if (buf != nullptr)
        memset(buf, 0, sizeof *buf);
    return 0;
}

long sysconf(int name)
{
    switch (name) {
    case _SC_CLK_TCK:
        return 1;
    case _SC_OPEN_MAX:
        return 2048; // the channel table sizes itself by this
    case _SC_JOB_CONTROL:
        return 0;
    default:
        printf("sysconf %d not done.\n", name);
        return 0;
    }
}

} // extern "C"
