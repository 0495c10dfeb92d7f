/* Start-up services of the cluster's daemons and commands: versioned logs, the command log,
 * debug settings from the environment, "-V", the service's window station and desktop,
 * plug-in library paths, virtual-cluster instances, host resource-usage records and the
 * "vnode" test. */
#ifndef QZ_CONF_STARTUP_H
#define QZ_CONF_STARTUP_H

#include "base/env/confenv.h"
#include "base/lim/limrec.h"
#include "base/wire/xdrtext.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The version text that the opens below give log lines. */
#define QZ_DAEMON_VERSION_TEXT "8.3"

/* The log, the performance log and the command log (0 or -1) opened with that version text. */
QZ_API void qz_logOpenVersioned(const char *program, const char *logDir, int toStderr,
                                const char *maskName);
QZ_API void qz_logOpenPerfVersioned(const char *program, const char *logDir, int toStderr,
                                    const char *maskName);
int cmdLogOpenVersioned_(const char *commandName);

/* The command log of a command-line tool (QZM_CMD_LOGDIR, QZM_CMD_LOG_MASK, QZM_DEBUG_CMD,
 * QZM_TIME_CMD); switches privileged-port mode on for the base library's own commands.
 * 0, or -1 with qzerrno from the configuration environment. */
int initCmdLog_(const char *commandName);

/* Opens the log with the DYN_DBG_* overrides of classes, level, file name and directory;
 * *maskName may be replaced by a new heap text. */
void initDynDebugLog_(const char *program, const char *logDir, int toStderr, char **maskName);
/* Debug level 0 to 3: *maskName (freed) becomes a heap copy of "LOG_DEBUG" to "LOG_DEBUG3";
 * other levels change nothing. */
void logLevelName_(int debugLevel, char **maskName);

/* Sets QZM_INVOKE_CMD to the program's base name; with "-V" as the first argument writes
 * banner to the standard error stream and returns 1 (the caller decides how to end), else 0. */
int handleDaemonVersionOption_(int argc, char **argv, const char *banner);

/* With QZM_LOGON_DESKTOP set, gives the interactive window station and the chosen desktop
 * ("__qzm__" or "Default") an explicit access list. Nothing to do where the system has no
 * window stations. */
void setWinStatDesktopAccess(void);
#if defined(_WIN32)
/* Gives a window station or desktop (a HANDLE) an access list of the process's own user,
 * SYSTEM and the administrators, with all access: 1, or 0 after logging why. */
int setUserObjectAllAccess(void *object);
#endif

/* The first element of pathList (";"-separated on Windows, ":" elsewhere; blanks around an
 * element dropped) that names an existing file or directory, cut to dstLen - 1 characters:
 * 0, or -1 with dst empty. */
int getPluginLib(const char *pathList, char *dst, int dstLen);

/* Virtual cluster: 1 once this process found itself in the host map, and this instance's
 * name "host:port". */

/* Starts the further instances of daemonName that the host map of the configuration
 * directory gives this host, each with argv and "-m host:port". */
void startVirtualClusterDaemons(const char *daemonName, char **argv, int argc, int debugLevel);

/* One host's resource usage; an array of them belongs to its receiver. */
typedef struct HostRusage {
    char *host;
    int mem;
    int swap;
    int utime;
    int stime;
    PKVPList ext;
} HostRusage;

/* Frees every record's host and extended list, then the array; *array becomes NULL. Nothing
 * for a count below 1 or no array. */
void freeHostRusageArray_(int count, HostRusage **array);
/* Writes the records at LOG_DEBUG. */
void dumpHostRusage(int count, HostRusage *array, const char *caller);

/* 1 when one of the host's resources is "vnode", else 0 (also for NULL). */
int hostHasVnode_(const qzHostInfo *host);

QZ_END_DECLS

#endif
