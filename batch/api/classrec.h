/* Counter-group and class reply readers: whole reply bodies decoded into process-wide storage,
 * the class records with their attachments and the pool figures merged into them. */
#ifndef QZ_BATCH_API_CLASSREC_H
#define QZ_BATCH_API_CLASSREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/poolrec.h"

QZ_BEGIN_DECLS

/* The job counters of both records: 0 to 7 from every peer, 8 to 13 from version 19. */
#define CLASS_COUNTERS 14

typedef struct counterGroupEnt {
    char *groupText;
    char *groupName;
    char *groupText3; /* version 19 */
    char *groupText2; /* version 17; empty before */
    int32_t counters[CLASS_COUNTERS];
    int32_t limitValue; /* version 19; 2147483647 before */
} counterGroupEnt;

/* A typed term; kinds 1 and 2 carry value5 (from version 15). */
typedef struct classTerm {
    char *termText;
    int32_t kind;
    int32_t value1;
    int32_t value2;
    int32_t value3;
    int32_t value4;
    int32_t value5;
} classTerm;

typedef struct classAttachment {
    char *attachName;
    char *attachText;
    int32_t attachInt1;
    int32_t attachInt2;
    int32_t attachInt3;
    char *attachExtra;
} classAttachment;

struct classInfoEnt {
    char *name;
    float value1;
    int32_t numTerms;
    classTerm *terms;
    char *text1;
    char *text2;
    char *text3;
    float value2;
    int32_t counters[CLASS_COUNTERS];
    char *attachText; /* the attachment's own text, not a copy; null without one */
    classAttachment *attachment;
    int32_t *attachPair; /* two ints, version 18 */
    char *text4;         /* version 24 */
    int32_t value3;      /* version 24 */
    int32_t numPoolFigures;
    poolFigure *poolFigures;
};

/* Both readers take a decoding stream on the reply body and return the first record, valid
 * until their next call. Null with qzberrno 0 is an empty reply, with 55 or 61 a failure (the
 * storage is left empty); a count that cannot be read leaves qzberrno alone. */
counterGroupEnt *readCounterGroupReply(XDR *xdrs, int *count, QZMHeader *hdr);
classInfoEnt *readClassReply(XDR *xdrs, int *count, QZMHeader *hdr);

/* The attachment part of the class reply: 0, or -1 (qzberrno 55 when memory ran out). An item
 * whose name matches no record is read whole and dropped, so the stream stays in step. */
int xdr_classAttachments(XDR *xdrs, int numRecs, classInfoEnt *recs, QZMHeader *hdr);
/* Two ints from version 18; nothing before. */
int xdr_classAttachPair(XDR *xdrs, int32_t *pair, QZMHeader *hdr);

QZ_END_DECLS

#endif
