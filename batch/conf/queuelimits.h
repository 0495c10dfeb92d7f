/* CPULIMIT and RUNLIMIT of a queue (a default and a maximum, each in [hours:]minutes, tied to
 * a host or host model) normalised by that host's CPU factor, PROCLIMIT, and the test whether
 * a queue sets any load threshold. */
#ifndef QZ_BATCH_CONF_QUEUELIMITS_H
#define QZ_BATCH_CONF_QUEUELIMITS_H

#include "base/conf/sections.h"
#include "base/lim/limrec.h"
#include "base/port/api.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Options of the limit parser: the fastest host as the last resort for the
 * reference host; the fall-backs to the default reference hosts and the normalisation;
 * the limits kept as read. */
#define LIMITOPT_FASTEST_HOST 0x1
#define LIMITOPT_NORMALISE 0x4
#define LIMITOPT_AS_READ 0x8

/* The largest minutes (or hours) a time limit takes. */
#define QZB_LIMIT_MINUTES_MAX 35791394

/* CPULIMIT and RUNLIMIT of the section's key table into the queue: 1. */
int parseCpuAndRunLimit(ConfKeyRow *keys, queueInfoEnt *queue, const char *fileName, int *lineNo,
                        const char *caller, const qzInfo *info, int options);
/* One [hours:]minutes[/host_spec] word: *seconds (-1 when refused) and *spec (a heap copy of the
 * word's reference host, NULL when none or dropped for differing from chosen). 0, or -1
 * for a NULL word. */
int parseTimeLimit(const char *word, int *seconds, char **spec, const char *chosen, const char *key,
                   queueInfoEnt *queue, const char *fileName, int *lineNo, const char *caller);
/* *factor from a host model or host named by *spec; a spec that names neither is reported,
 * freed and cleared (and with paramsDefault, the parameters' DEFAULT_HOST_SPEC too). */
void resolveHostSpec(char **spec, float *factor, int paramsDefault, const char *fileName,
                     int *lineNo, const char *caller, const qzInfo *info, int options);
/* The CPU factor of the model of that exact name, or NULL; a static copy. */
float *getModelFactor(const char *name, const qzInfo *info);
/* The CPU factor of the host in the host configuration, or NULL; a static copy. */
float *getHostFactor(const char *name);
/* 1 accepted (or empty), 0 refused, -1 for a NULL value. */
int parseProcLimit(const char *value, queueInfoEnt *queue, const char *fileName, int *lineNo,
                   const char *caller);
/* 1 when any load index of info has a scheduling or stopping threshold set. */
int hasLoadThresholds(const qzInfo *info, const float *sched, const float *stop);
/* Forgets the fastest host of the host configuration (each queue file read). */
void clearFastestHost(void);

QZ_END_DECLS

#endif
