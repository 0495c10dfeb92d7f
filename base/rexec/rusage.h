/* The resource-usage record of the whole system: nineteen doubles, -1 where not available. */
#ifndef QZ_REXEC_RUSAGE_H
#define QZ_REXEC_RUSAGE_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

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

/* Marks every field not available. */
void initQzmRusage_(qzmRusage *usage);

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
