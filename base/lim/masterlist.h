/* The master candidates of the master list: built once, looked up by name or place. */
#ifndef QZ_LIM_MASTERLIST_H
#define QZ_LIM_MASTERLIST_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The master candidates: 0, or -1 with qzerrno. */
int buildMasterList_(void);
int masterListCount_(void);
const char *masterListEntry_(int i);
int masterListIndex_(const char *host);
void masterListFreeEntry_(int i);
int isMasterCandidate_(void);
int isFirstMasterCandidate_(const char *host);
/* Forgets the list, as in a new process (tests). */
void masterListReset_(void);

QZ_END_DECLS

#endif
