/* Process and thread services of the Windows port layer: the wait on any number of handles,
 * thread start, privileges and priorities, handle inheritance, the resource desktop, a command
 * read as a stream, the users' password file and the shared credentials block, and paths. */
#ifndef QZ_WINPORT_WINPROC_H
#define QZ_WINPORT_WINPROC_H

#if !defined(_WIN32)
#error "base/winport/winproc.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>

#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* Waits until any one of count handles is signalled, for any count: the system's result and
 * last error, object indexes counted over the whole array. No helper thread outlives it. */
DWORD WaitForMultipleObjects_(DWORD count, const HANDLE *handles, DWORD timeoutMs);

/* Thread start through a heap record the thread releases first: the handle, or
 * INVALID_HANDLE_VALUE. */
HANDLE startThread_(thrdFunc_t func, unsigned stackSize, void *arg);
HANDLE startThreadEx_(SECURITY_ATTRIBUTES *security, unsigned stackSize, thrdFunc_t func, void *arg,
                      DWORD creationFlags, DWORD *threadId);

/* Privileges of the process token: 1 or 0; procEnablePriv_ tries four and gives 0. */
int EnablePrivilege(const char *privilege);
int procEnablePriv_(void);
/* The Windows version; 0 or the system error. */
int getVerInfo(int *major, int *minor);
/* 1 on a Windows 6.0 workstation (known once initWinLib ran). */
int isWinVista_(void);

/* Priority classes and thread priorities: 0 or 86. */
int procGetPriority_(int pid, int *value);
int procSetPriority_(int pid, int value);
int procGetPriorityH_(HANDLE process, int *value);
int procSetPriorityH_(HANDLE process, int value);
int thrdGetPriority_(HANDLE thread, int *value);
int thrdSetPriority_(HANDLE thread, int value);

/* Handle inheritance, changed in place: 0, or -1 with qzerrno 86 (the handle then stays). */
int clearHandleInherit(HANDLE *handle);
int dupHandleInherit(HANDLE *handle);
int dupHandleNoInherit(HANDLE *handle);
int dupSocketInherit(SOCKET *sock);
/* 0 when the handle is no socket, else 1. */
int isSocket(HANDLE handle);
void ntInitLock(CRITICAL_SECTION *lock);
void ntLock(CRITICAL_SECTION *lock);
void ntUnlock(CRITICAL_SECTION *lock);

/* An absolute descriptor (one heap block: free) whose access list allows mask to the process's
 * own user, SYSTEM, the administrators and the named users (NULL or empty: none; an unknown
 * name gets no entry); NULL when it cannot be built. */
PSECURITY_DESCRIPTOR makeOwnerSD_(const char *user1, const char *user2, DWORD mask);

/* The name of the resource desktop, made on first use with an access list of the owner,
 * SYSTEM and the administrators; NULL when it cannot be had. */
const char *getResDesktop(void);
/* Opens a window station or desktop to every user who logs on (SYSTEM and the administrators
 * keep all access; others get what starting a process on it needs, never its access list, its
 * owner, hooks or journals): 1, or 0 after logging the call that failed. setWinStaDesktopAllAccess
 * does it for the process's window station and the calling thread's desktop: 1 when both succeed.
 */
int setObjAllAccess(HANDLE obj);
int setWinStaDesktopAllAccess(void);
/* Lets the children of the container's job object leave it silently (0, or -1 with qzerrno
 * 86); nothing to do without AVU_CONTAINER_ID. */
int setJobObjChildBreak(const char *prefix);

/* A stream of the command's standard output and error, or NULL with qzerrno; the caller's own
 * standard handles are not touched. One at a time. */
FILE *pipeProcOpen_(const char *cmdLine);
/* Closes the stream: the command's exit code, -1 when it cannot be read. */
int pipeProcClose_(FILE *stream);
/* "CommandLine: <path of the process's main module>" into buf (at least 276 bytes); buf is
 * left as it is when the path cannot be read. */
void getProcCmdText_(int pid, char *buf);
void logLastError_(const char *func);
void continueDebugEvent_(const DEBUG_EVENT *event);

/* Paths: "/" to "\"; toWinPath_ in a static buffer (1024 bytes, NULL when it does not fit),
 * toWinPathInPlace_ over at most 4096 characters (the number examined). */
const char *toWinPath_(const char *path);
int toWinPathInPlace_(char *path);
/* HOMEDRIVE followed by HOMEPATH (static), NULL when either is unset or they do not fit. */
const char *getHomeDrivePath(void);

/* The user's password from "passwd.qzmuser" (read only when its owner and access list pass
 * the privileged-file test): a new 65-byte text, empty when the user has no record, or NULL. */
char *getQZMUserPass_(const char *user);
/* The search of an open password file: 1 with the user's password field (64 bytes and a NUL)
 * in password, 0 when the user has no record, -1 when the file reports an error. */
int qzmPassLookup_(FILE *file, const char *user, char *password);
/* The name of the shared credentials block. */
#define QZM_SHARED_CRED_NAME "QZMSharedCred01"
/* Points at the user and password of the shared credentials block; 0 or -1. */
int getSharedCredential_(const char **user, const char **password);

QZ_END_DECLS

#endif
