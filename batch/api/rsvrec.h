/* Reservation records: what the advance-reservation requests (add 45, remove 46, information
 * 47, policy 48, modify 125) exchange with the master batch daemon, their sizes, and the
 * release routines of the -exec record and the policy entry, which the codecs call. */
#ifndef QZ_BATCH_API_RSVREC_H
#define QZ_BATCH_API_RSVREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/qzbutil.h"

QZ_BEGIN_DECLS

/* Option bits of a reservation. */
#define RSV_OPT_SYSTEM 0x4
#define RSV_OPT_RECURRING 0x8
#define RSV_OPT_NAMED 0x80000

/* The moments of an -exec command. */
enum { RSV_EXEC_PRE = 1, RSV_EXEC_POST = 2 };

typedef struct rsvExecEvent {
    int32_t kind;     /* RSV_EXEC_PRE or RSV_EXEC_POST */
    int32_t hasShift; /* shift points to one int when set */
    int32_t *shift;
} rsvExecEvent;

/* The -exec option of a reservation: a command run before it starts and/or after it ends. */
typedef struct rsvExecCmd {
    char *command;
    int32_t numEvents;
    rsvExecEvent *events;
} rsvExecCmd;

/* Releases every shift, the events, the command and the record, and clears *cmd: 0. A null
 * address or record gives 0. An event with a shift whose kind is neither pre nor post stops the
 * release with -1, that event and the ones after it left in place. */
int freeRsvExecCmd(rsvExecCmd **cmd);

/* The add request (45); also embedded in the modify request. */
typedef struct rsvAddReq {
    uint32_t options;
    char *name; /* owner: a user or group */
    int32_t minNumProcs;
    int32_t maxNumProcs;
    int32_t numAskedHosts;
    char **askedHosts;
    char *resReq; /* sent as "" when null */
    char *timeWindow;
    rsvExecCmd *execCmd; /* never sent with this record */
    char *desc;          /* peers of version 20 on; "" when null */
    char *rsvName;       /* peers of version 20 on; "" when null */
} rsvAddReq;

/* One host of a reservation. */
typedef struct rsvHostEnt {
    char *host;
    int32_t numCPUs;
    int32_t maxSlots;
    int32_t numRsvSlots;
    int32_t numUsedSlots;
    int32_t numJobs;
} rsvHostEnt;

/* One reservation as the information reply (47) reports it. */
typedef struct RsvInfoEnt {
    uint32_t options;
    char *rsvId;
    char *name;
    int32_t numRsvHosts;
    rsvHostEnt *rsvHosts;
    char *timeWindow;
    int32_t numRsvJobs;
    jobId64 *jobIds;
    int32_t *jobStatus;
    char *desc;
    char **disabledDurations; /* ends with a null entry */
    int32_t state;
    char *timeDuration;
    char *windowSpec;
} RsvInfoEnt;

typedef struct rsvInfoReply {
    int32_t numReservations;
    RsvInfoEnt *reservations;
} rsvInfoReply;

/* One reservation policy: four texts. */
typedef struct rsvPolicyEnt {
    char *name;
    char *text1;
    char *text2;
    char *text3;
} rsvPolicyEnt;

/* Releases the entry's four texts and clears them; the entry stays. A null entry is ignored. */
void freeRsvPolicyEnt(rsvPolicyEnt *ent);

/* The policy reply (48): with error 208, badPolicyIndx is the index of the asked policy name
 * that the daemon does not know. */
typedef struct rsvPolicyReply {
    int32_t badPolicyIndx;
    int32_t numPolicies;
    rsvPolicyEnt *policies;
} rsvPolicyReply;

/* The modify request (125): the reservation to change, the new values, a further argument. */
typedef struct rsvModReq {
    char *rsvId;
    rsvAddReq addReq;
    char *modArg;
} rsvModReq;

/* One host's slots in an entry of the reservation planner. */
typedef struct rsvHostSlot {
    char *host;
    int32_t rsvSlots;
    int32_t usedSlots;
    int32_t extraUsedSlots;
} rsvHostSlot;

/* One instance of a recurring reservation in the planner's entry. */
typedef struct rsvInstance {
    int32_t state;
    int64_t start;
} rsvInstance;

/* A period in which the planner's reservation is disabled. */
typedef struct rsvDisabledPeriod {
    int64_t start;
    int64_t end;
    int64_t time3;
    int64_t time4;
} rsvDisabledPeriod;

/* The reservation planner's entry: only its host slots have a codec in this library. */
typedef struct rsvEntry {
    char *rsvId;
    char *name;
    char *timeWindow;
    char *desc;
    int32_t numHostSlots;
    rsvHostSlot *hostSlots;
    int32_t numInstances;
    rsvInstance *instances;
    rsvExecCmd *execCmd; /* null for none */
    int32_t numDisabled;
    rsvDisabledPeriod *disabled;
} rsvEntry;

/* Codecs: 1 or 0; decoding allocates, the free direction releases. */
int xdr_rsvAddReq(XDR *xdrs, rsvAddReq *req, QZMHeader *hdr);
int xdr_rsvId(XDR *xdrs, char **rsvId, QZMHeader *hdr);
int xdr_rsvHostEnt(XDR *xdrs, rsvHostEnt *host, QZMHeader *hdr);
int xdr_RsvInfoEnt(XDR *xdrs, RsvInfoEnt *ent, QZMHeader *hdr);
int xdr_rsvInfoReply(XDR *xdrs, rsvInfoReply *reply, QZMHeader *hdr);
int xdr_rsvPolicyEnt(XDR *xdrs, rsvPolicyEnt *ent, QZMHeader *hdr);
int xdr_rsvPolicyReply(XDR *xdrs, rsvPolicyReply *reply, QZMHeader *hdr);
int xdr_rsvModHead(XDR *xdrs, rsvModReq *req, QZMHeader *hdr);
int xdr_rsvModReq(XDR *xdrs, rsvModReq *req, QZMHeader *hdr);
/* A count of 0 on the wire stands for no record (*cmd null after a decode). */
int xdr_rsvExecCmd(XDR *xdrs, rsvExecCmd **cmd, QZMHeader *hdr);
int xdr_rsvHostSlot(XDR *xdrs, rsvHostSlot *slot, QZMHeader *hdr);

/* Size estimates of the encoded records in bytes. name and timeWindow of an add request must
 * be set. */
int xdrsize_rsvAddReq(const rsvAddReq *req);
int xdrsize_rsvId(const char *rsvId);
int xdrsize_rsvHostEnt(const rsvHostEnt *host);
int xdrsize_RsvInfoEnt(const RsvInfoEnt *ent);
int xdrsize_rsvInfoReply(const rsvInfoReply *reply);
int xdrsize_rsvPolicyEnt(const rsvPolicyEnt *ent);
int xdrsize_rsvPolicyReply(const rsvPolicyReply *reply);
int xdrsize_rsvModReq(const rsvModReq *req);
int xdrsize_rsvExecCmd(const rsvExecCmd *cmd);
int xdrsize_rsvHostSlot(const rsvHostSlot *slot);
/* The planner's entry: its texts, host slots, instances, commands and disabled periods. */
int xdrsize_rsvEntry(const rsvEntry *ent);

QZ_END_DECLS

#endif
