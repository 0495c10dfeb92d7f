/* Assembly of orchestrator messages from a byte stream: the 28-byte header first, then exactly
 * the body it announces, into one buffer that grows with the bytes that arrived (a header alone
 * never sets the memory a connection holds). Also the header-only and joined-chunk messages
 * that the engine sends. */
#ifndef QZ_ORCH_ENGINE_CHANMSG_H
#define QZ_ORCH_ENGINE_CHANMSG_H

#include "base/port/api.h"
#include "orch/foundation/dlist.h"
#include "orch/foundation/vemcodec.h"

QZ_BEGIN_DECLS

typedef struct chanMsgAssembly {
    char header[VEM_HEADER_SIZE];
    char *buf; /* the message being assembled, null while the header is read */
    int total; /* bytes expected: 28, then 28 + body length */
    int done;  /* bytes in */
    int room;  /* bytes buf holds: it grows as the body arrives, up to total */
} chanMsgAssembly;

/* Starts over with the header area; a message half read is freed. */
void chanMsgReset_(chanMsgAssembly *a);
/* Where the next bytes go and how many fit there now (never more than are still missing). */
char *chanMsgTarget_(chanMsgAssembly *a, int *room);
/* n bytes arrived at the target. 1 on, with *msg and *len set when a message is complete (the
 * buffer passes to the caller and the assembly starts over), or -1 for a header that does not
 * decode, a body length below 0 or above maxBody, more bytes than were missing, or no memory. */
int chanMsgAdd_(chanMsgAssembly *a, int n, int maxBody, char **msg, int *len);

/* A header-only message of the code and error; null when out of memory. */
char *chanMsgHeaderOnly_(int code, int error, int *len);
/* One message: a header of the code with the chunks' summed length, then each chunk's bytes
 * from its offset in order. Null when out of memory or when the sum does not fit a message. */
char *chanMsgJoin_(int code, dlist *chunks, int *len);

QZ_END_DECLS

#endif
