/* Services computed from the configuration tables and kept for the process: temporary
 * directory, privileged ports, master candidates, LIM port, IPv6 switch, HPC extensions. */
#ifndef QZ_CONF_CONFSVC_H
#define QZ_CONF_CONFSVC_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The temporary directory; never NULL. */
const char *getTempDir_(void);
/* 1 when client sockets bind no privileged port. */
int nonPrivilegedPorts(void);

/* Flags of the HPC extensions. */
enum {
    HPC_SHORT_PIDLIST = 0x1,
    HPC_SHORT_EVENTFILE = 0x2,
    HPC_TV_SGIPAM = 0x4,
    HPC_CUMULATIVE_RUSAGE = 0x8,
    HPC_DISP_RES_USAGE_LIMITS = 0x10,
    HPC_RESERVE_BY_STARTTIME = 0x20,
    HPC_BRUN_WITH_TOPOLOGY = 0x40,
    HPC_QZB_POE_AUTHENTICATION = 0x80,
    HPC_QZB_POE_ALLOCATION = 0x100,
    HPC_TASK_SWAPLIMIT = 0x200,
    HPC_TASK_MEMLIMIT = 0x400,
    HPC_SCH_SERIAL_JOB_SAME = 0x800,
    HPC_QZB_HCLOSE_BY_RES = 0x1000,
    HPC_PAM_REQUEUE_SELECT_TIMEOUT = 0x2000,
    HPC_PAM_RES_PING_ENH = 0x4000,
    HPC_HOST_RUSAGE = 0x8000
};
int parseHpcExtensions_(const char *words);

/* Rejected components of QZM_HOST_NET_FILTER, logged at LOG_WARNING. */
void logBadQzmHostNetFIlters(const char *caller, const char *text);

/* Small settings. */
char *qzUserDomain_(const char *text);
unsigned short getLimPortNetOrder_(void);
void setAVULimPort_(const char *text);
void setStrictChecking_(const char *text);
int isIPv6Enabled_(void);
/* Turns IPv6 on or off for every address look-up and conversion. */
void setIPv6Switch_(int on);
void setIPv6FromText_(const char *text);

/* Forgets every answer kept so far, as in a new process (tests). */
void confSvcReset_(void);

QZ_END_DECLS

#ifdef __cplusplus
#include <string>
#include <vector>
/* The blank-separated words of a text, each whole: none is cut into another. */
std::vector<std::string> confBlankWords_(const char *text);
#endif

#endif
