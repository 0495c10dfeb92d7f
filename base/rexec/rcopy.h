/* One file copied between the local host and another host, or within the local host, with
 * the directory helpers of the copy. */
#ifndef QZ_REXEC_RCOPY_H
#define QZ_REXEC_RCOPY_H

#include "base/port/api.h"
#include "base/port/port_process.h"

QZ_BEGIN_DECLS

struct addrinfo;
typedef struct qzFileStat qzFileStat;

typedef struct xferFileReq {
    char *srcArg;
    char *dstArg;
    char *srcUser;
    char *dstUser;
    char *srcHost;
    char *dstHost;
    int fileCount;
    char *srcPath;
    char *dstPath;
    struct addrinfo *srcAddr;
    struct addrinfo *dstAddr;
    int options; /* XFER_APPEND */
} xferFileReq;

enum { XFER_APPEND = 0x8 };
/* Copy option of the spool copy: a remote destination is created exclusively. */
enum { XFER_COPY_SPOOL = 0x1 };
#define XFER_BLOCK 0x100000

int parseXferArg(const char *arg, char **user, char **host, char **path);
int initXferFileReq(xferFileReq *req);
int freeXferFileReq(xferFileReq *req);
int equivalentXferFile(xferFileReq *req, const char *p1, const char *p2, const qzFileStat *s1,
                       const qzFileStat *s2);
/* buf holds XFER_BLOCK bytes. */
int copyFile(xferFileReq *req, char *buf, int copyOptions);
int doXferRcp(xferFileReq *req, int copyOptions);
/* The file's folder and its upper folder as the spool needs them (portOpenOwnFolder_): an
 * existing folder is used only when it is the caller's own. 0, or -1 with errno (EEXIST: the
 * folder is someone else's or a link). */
int makeParentDirs(const char *path);
/* makeParentDirs keeping the file's folder held for creating the file in it: 0 with *folder
 * (PORT_NO_FOLDER when the path names no folder), or -1 with errno. */
int makeParentDirsHeld_(const char *path, procHandle_t *folder);
int removeDir(const char *dir);
int isFileExist(const char *path);

QZ_END_DECLS

#endif
