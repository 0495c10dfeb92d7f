/* The resource-usage record of the whole system: nineteen doubles, -1 where not available;
 * its integer form, accumulation, one-line text form, and the job-usage remnant. */
#ifndef QZ_REXEC_RUSAGE_H
#define QZ_REXEC_RUSAGE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "base/port/port_rusage.h"

QZ_BEGIN_DECLS

/* The operating system's integer form: no room for ismrss, ioch and exutime. */
typedef struct osRusage {
    int32_t utimeSec;
    int32_t utimeUsec;
    int32_t stimeSec;
    int32_t stimeUsec;
    int32_t maxrss;
    int32_t ixrss;
    int32_t idrss;
    int32_t isrss;
    int32_t minflt;
    int32_t majflt;
    int32_t nswap;
    int32_t inblock;
    int32_t oublock;
    int32_t msgsnd;
    int32_t msgrcv;
    int32_t nsignals;
    int32_t nvcsw;
    int32_t nivcsw;
} osRusage;

/* Marks every field not available. */
void initQzmRusage_(qzmRusage *usage);
void initOsRusage_(osRusage *usage);
void osRusageToQzm_(const osRusage *src, qzmRusage *dst);
void qzmRusageToOs_(const qzmRusage *src, osRusage *dst);
/* Field by field: a value not available (negative) never spoils an available one. */
void addQzmRusage_(qzmRusage *acc, const qzmRusage *add);
/* A job's usage from its job-control pipe (heap record, freeJInfo_), or NULL. */
struct jRusage *getJInfo_(int unused, int *pid);
void freeJInfo_(struct jRusage *usage);

/* The text form of the logs: each value after a blank, the CPU times "%1.6f", the others
 * "%1.0f", no line end. format writes it into buf (at most size bytes with the NUL) and gives
 * its length, negative when it does not fit; print writes it to a stream and gives the
 * characters written, negative on failure. */
int formatQzmRusage_(char *buf, size_t size, const qzmRusage *usage);
int printQzmRusage_(FILE *stream, const qzmRusage *usage);
/* Reads the nineteen values: the number converted (19 on success, when *consumed gets the
 * characters read), fewer or negative otherwise. */
int scanQzmRusage_(const char *text, qzmRusage *usage, int *consumed);

QZ_END_DECLS

#ifdef __cplusplus
/* The fields in record order, for code that walks all nineteen. */
inline constexpr double qzmRusage::*qzmRusageFields[19] = {
    &qzmRusage::utime,  &qzmRusage::stime,  &qzmRusage::maxrss,  &qzmRusage::ixrss,
    &qzmRusage::ismrss, &qzmRusage::idrss,  &qzmRusage::isrss,   &qzmRusage::minflt,
    &qzmRusage::majflt, &qzmRusage::nswap,  &qzmRusage::inblock, &qzmRusage::oublock,
    &qzmRusage::ioch,   &qzmRusage::msgsnd, &qzmRusage::msgrcv,  &qzmRusage::nsignals,
    &qzmRusage::nvcsw,  &qzmRusage::nivcsw, &qzmRusage::exutime};
#endif

#endif
