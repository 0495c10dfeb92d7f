/* Files on other hosts through per-host file servers started as remote tasks: the server
 * list, local descriptors, and open, read, write, seek, close, status, path query, unlink
 * and terminate. */
#ifndef QZ_REXEC_RFILE_H
#define QZ_REXEC_RFILE_H

#include <stdint.h>

#include "base/port/sockcompat.h"
#include "base/rexec/xdrusage.h"
#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

enum rfReqCode {
    rfReqOpen = 0,
    rfReqRead = 1,
    rfReqWrite = 2,
    rfReqClose = 3,
    rfReqStat = 4,
    rfReqPathQuery = 5,
    rfReqSeek = 6,
    rfReqFstat = 7,
    rfReqUnlink = 8,
    rfReqTerminate = 9
};

/* Local open flags as the runtime's _open numbers them. */
enum {
    RF_O_WRONLY = 0x1,
    RF_O_RDWR = 0x2,
    RF_O_APPEND = 0x8,
    RF_O_CREAT = 0x100,
    RF_O_TRUNC = 0x200,
    RF_O_EXCL = 0x400,
    RF_O_0800 = 0x800
};

/* Room of a decoded path. */
#define RF_PATH_BUF 4097

typedef struct rfOpenReq {
    char *path; /* the caller's; a decode needs RF_PATH_BUF bytes there */
    int32_t flags;
    int32_t mode;
} rfOpenReq;

typedef struct rfServer {
    char *host;
    QZ_SOCKET sock;
    int64_t lastUse;
    int openDescs;
    struct rfServer *next;
} rfServer;

int qz_ropen(const char *host, const char *path, int flags, int mode);
int qz_rread(int fd, char *buf, int count);
int qz_rwrite(int fd, const char *buf, int count);
int qz_rseek(int fd, int offset, int origin);
int qz_rclose(int fd);
int qz_rfstat(int fd, qzFileStat *st);
int qz_rstat(const char *host, const char *path, qzFileStat *st);
char *qz_rpathquery(const char *host, const char *path);
int qz_runlink(const char *host, const char *path);
int rfTerminate_(const char *host);
int rfTerminateHost_(const char *host);
int qz_rfsetparam(int param, int value);
rfServer *rfServerForHost_(const char *host);
QZ_SOCKET rfConnect_(int taskId);

int xdr_rfOpenReq(XDR *xdrs, rfOpenReq *req, QZMHeader *hdr);
/* {remote descriptor, origin, offset}. */
int xdr_rfSeekReq(XDR *xdrs, int32_t *req, QZMHeader *hdr);
/* Number of servers running and descriptor-table size (tests). */
int rfServerCount_(void);
int rfDescTableSize_(void);
/* Stops every server and forgets the table (tests). */
void rfReset_(void);

QZ_END_DECLS

#endif
