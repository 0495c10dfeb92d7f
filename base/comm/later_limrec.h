/* Services that the LIM record codecs call but that belong to modules not built yet: the
 * external authentication. Each stand-in goes when its module lands. */
#ifndef QZ_COMM_LATER_LIMREC_H
#define QZ_COMM_LATER_LIMREC_H

#include "base/runtime/api.h"
#include "base/winport/port_identity.h"

QZ_BEGIN_DECLS

struct authRecord;

/* External authentication: fills the record for the calling user towards host; 0 or -1. */
int getAuth(struct authRecord *auth, const char *host);
/* External authentication: the client and server roles handed to zadaz. */
void setZadazClient_(const char *value);
void setZadazServer_(const char *value);

QZ_END_DECLS

#endif
