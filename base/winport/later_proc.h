/* Services of the process-wait and job-tracking units that process start and the control
 * pipes call. Until those units land, later_proc.cpp holds stand-ins that answer "not
 * available"; each goes when its real one exists (its declaration moves to that unit's
 * header). */
#ifndef QZ_WINPORT_LATER_PROC_H
#define QZ_WINPORT_LATER_PROC_H

#if !defined(_WIN32)
#error "base/winport/later_proc.h is Windows only"
#endif

#include <windows.h>

#include "base/runtime/api.h"

struct jRusage;
struct qzmRusage;

QZ_BEGIN_DECLS

/* Body of a job's job-control thread; arg is the jobStartRec, which it releases
 * (jobStartRelease_) after setting the job-created event. */
DWORD jobCntlThrd(void *arg);
/* Handles the job's events for up to timeoutMs; *done 1 when the job has no process left. */
void debugSleep(DWORD timeoutMs, int *done);
/* The status word and usage of an ended (or running) process, each optional; 0 or -1. */
int getExitProcInfo(HANDLE process, int *status, struct qzmRusage *usage);
/* The usage buffer of a control pipe: encode (0) into buf, which holds
 * 4 * (7 + 2 * npids + npgids) bytes; decode from len bytes, allocating the arrays (0 or
 * -1; never reads past len). */
int setJRusageToBuf(const struct jRusage *usage, char *buf);
int setBufToJRusage(const char *buf, int len, struct jRusage *usage);

QZ_END_DECLS

#endif
