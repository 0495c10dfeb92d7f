/* The POSIX names of the port contract. On Linux the C library's own serve. On Windows the
 * port layer defines the ones the C runtime lacks (declared here); where the runtime has its
 * own (sleep, gettimeofday, opendir and kin) the runtime's serve the callers, and the port
 * layer's Windows versions carry the prefix port_ (base/winport/winport.h). */
#ifndef QZ_WINPORT_PORT_POSIX_H
#define QZ_WINPORT_PORT_POSIX_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "base/port/api.h"

#if defined(_WIN32)
#include <time.h>
typedef int qz_uid_t;
typedef int qz_gid_t;
/* The runtime names the type only for _POSIX builds. */
typedef _sigset_t sigset_t;

#ifndef LOG_PID
#define LOG_PID 0x01
#define LOG_CONS 0x02
#define LOG_NDELAY 0x08
#define LOG_DAEMON (3 << 3)
#define LOG_MASK(pri) (1 << (pri))
#define LOG_UPTO(pri) ((1 << ((pri) + 1)) - 1)
#endif

/* The names sysconf knows. */
#define _SC_CLK_TCK 3
#define _SC_OPEN_MAX 5
#define _SC_JOB_CONTROL 6

/* Process times: all zero on Windows. */
struct tms {
    clock_t tms_utime;
    clock_t tms_stime;
    clock_t tms_cutime;
    clock_t tms_cstime;
};
/* Terminal attributes: never read or written on Windows. */
struct termios;
#else
#include <sys/times.h>
#include <syslog.h>
#include <unistd.h>
typedef uid_t qz_uid_t;
typedef gid_t qz_gid_t;
#endif

QZ_BEGIN_DECLS

#if defined(_WIN32)
/* The system log: the Windows event log, for the cluster's own daemons only. */
void openlog(const char *ident, int option, int facility);
void syslog(int priority, const char *fmt, ...) QZ_PRINTF(2, 3);
void closelog(void);
int setlogmask(int mask);

/* Ownership cannot be changed through this call on Windows: always -1. */
int chown(const char *path, qz_uid_t owner, qz_gid_t group);

/* The calling user's id (the last sub-authority of the account's identifier), -1 when it
 * cannot be found; the group id is always 0. */
qz_uid_t getuid(void);
qz_gid_t getgid(void);
/* Identity cannot be switched on Windows: these succeed only when the requested ids are the
 * caller's own (-1 leaves an id as it is), else -1 with errno EPERM. */
int setuid(qz_uid_t uid);
int seteuid(qz_uid_t uid);
int setreuid(qz_uid_t ruid, qz_uid_t euid);

/* Signal masks do not exist on Windows: 0, nothing touched. */
int sigprocmask(int how, const sigset_t *set, sigset_t *oldSet);
int sigemptyset(sigset_t *set);
int sigaddset(sigset_t *set, int sig);

/* There is no fork: -1. The process is always its terminal's foreground group. */
int fork(void);
int tcgetpgrp(int fd);
int getpgrp(void);
int tcgetattr(int fd, struct termios *attr);
clock_t times(struct tms *buf);
long sysconf(int name);

/* Two connected stream sockets over loopback (out[0] the accepted end, out[1] the connecting
 * end); the domain is ignored and only SOCK_STREAM is accepted. 0, or -1. */
int socketpair(int domain, int type, int protocol, uintptr_t out[2]);
#endif

/* The system root directory: SYSTEMROOT when set and not empty, else "c:\" on Windows and
 * "/etc" on Linux; the last-resort directory of the configuration and log readers. Never
 * NULL. */
const char *getSysRootDir(void);

/* Room that getBinaryPathByPid fills. */
#define PORT_BINARY_PATH_MAX 1024
/* The full path of the process's executable into dest (PORT_BINARY_PATH_MAX bytes): 1, or 0
 * (on Windows after logging why). */
int getBinaryPathByPid(int pid, char *dest);

QZ_END_DECLS

#endif
