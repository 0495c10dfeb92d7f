/* The kernel daemon's signal numbering (the wire numbers) and its conversions to and from the
 * local signal numbers of the port layer's signal set. */
#ifndef QZ_ORCH_VEMSIGNAL_H
#define QZ_ORCH_VEMSIGNAL_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct sigTableEnt {
    int localSignal;
    const char *name;
    const char *shortName;
} sigTableEnt;

#define VEM_NSIG_WIRE 33

QZ_API int sigToWireNum(int local);
QZ_API int wireToSigNum(int wire);
/* A short or full name, or a decimal number; -1 when unknown. */
QZ_API int sigNameToNum(const char *text);
QZ_API const char *wireSigName(int wire);

QZ_END_DECLS

#endif
