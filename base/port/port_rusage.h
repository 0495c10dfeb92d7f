/* The usage records the port layer fills: a process's resource usage (nineteen doubles, -1
 * where not available) and a job's live usage with its processes. They live on the bottom rung
 * because the process contract hands them out; remote execution carries them on the wire. */
#ifndef QZ_PORT_RUSAGE_H
#define QZ_PORT_RUSAGE_H

#include <stdint.h>

/* Field order is part of the wire and text forms. */
typedef struct qzmRusage {
    double utime; /* user CPU seconds, microseconds in the fraction */
    double stime; /* system CPU seconds */
    double maxrss;
    double ixrss;
    double ismrss;
    double idrss;
    double isrss;
    double minflt;
    double majflt;
    double nswap;
    double inblock;
    double oublock;
    double ioch;
    double msgsnd;
    double msgrcv;
    double nsignals;
    double nvcsw;
    double nivcsw;
    double exutime; /* wall-clock seconds */
} qzmRusage;

typedef struct pidInfo {
    int32_t pid;
    int32_t ppid;
    int32_t pgid;
    int32_t jobid;
} pidInfo;

typedef struct jRusage {
    int32_t mem;
    int32_t swap;
    int32_t utime;
    int32_t stime;
    int32_t npids;
    struct pidInfo *pidInfo;
    int32_t npgids;
    int32_t *pgid;
    int32_t nthreads; /* carried only by xdr_jRusageEx */
} jRusage;

#endif
