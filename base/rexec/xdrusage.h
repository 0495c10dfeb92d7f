/* Codecs of resource usage and file status: a job's usage with its process list, the
 * nineteen-double usage record and the file-status record. */
#ifndef QZ_COMM_XDRUSAGE_H
#define QZ_COMM_XDRUSAGE_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/rexec/rusage.h"
#include "base/port/api.h"
#include "base/port/port_rusage.h"

QZ_BEGIN_DECLS

/* File status as the remote file protocol carries it: 32-bit size, 64-bit times. */
typedef struct qzFileStat {
    uint32_t dev;
    uint16_t ino;
    uint16_t mode;
    int16_t nlink;
    int16_t uid;
    int16_t gid;
    uint32_t rdev;
    int32_t size;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
} qzFileStat;

int xdr_pidInfo(XDR *xdrs, pidInfo *entry);
int xdr_jRusage(XDR *xdrs, jRusage *usage, QZMHeader *hdr);
int xdr_jRusageEx(XDR *xdrs, jRusage *usage, QZMHeader *hdr);
int xdrsize_jRusage(const jRusage *usage);
int xdr_qzmRusage(XDR *xdrs, qzmRusage *usage);
int xdr_stat(XDR *xdrs, qzFileStat *st);

QZ_END_DECLS

#endif
