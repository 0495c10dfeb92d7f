/* Why a job pends or is suspended, as text for people. */
#ifndef QZ_BATCH_API_REASONS_H
#define QZ_BATCH_API_REASONS_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

struct jobInfoHead;

/* Names of the cluster's load indices in index order; the texts of external indices (11 and
 * above) name them. */
typedef struct loadIndexNames {
    int nIdx;
    char **names;
} loadIndexNames;
/* The bridge's name for the same table. */
typedef loadIndexNames loadIndexLog;

/* One line per distinct reason code of the reason words (code in bits 0 to 15, 1-based host
 * index into head's hosts in bits 16 to 31), with the hosts it applies to: their names when
 * head has hosts, else their count. clusterId below 0 names the local cluster's hosts, 0 or
 * more the hosts of head's cluster of that number. The text belongs to the library and stays
 * valid until the next call; never NULL (empty with qzberrno 35 for no reasons, 55 when out
 * of memory). The caller's words are left alone. */
QZ_API char *qzb_pendreason(int numReasons, const int *reasons, struct jobInfoHead *head,
                            loadIndexNames *indexNames, int clusterId);

/* One line for the suspension bits, with subreasons refining some of them. The text belongs to
 * the library and stays valid until the next call; never NULL. */
QZ_API char *qzb_suspreason(int reasons, int subreasons, loadIndexNames *indexNames);

QZ_END_DECLS

#endif
