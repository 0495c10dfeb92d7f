/* The connection table: per remote host the sockets of the remote execution client's
 * connection and its request sequence number, with the way back from a socket to its host;
 * and the file-system shims that let POSIX paths run on Windows. */
#ifndef QZ_COMM_CONNTABLE_H
#define QZ_COMM_CONNTABLE_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "base/net/hostcache.h"
#include "base/port/sockcompat.h"
#include "base/port/api.h"

/* Placeholder host of a socket the table does not know. */
#define CONN_HOST_NULL "QZM_HOST_NULL"
/* Room of a host-name buffer given to connHostBySock_; longer names are never stored. */
#define CONN_HOSTNAME_SIZE (NS_MAXHOSTNAMELEN + 1)
/* Paths of this many bytes or more are refused by the shims. */
#define FS_SHIM_PATH_SIZE 4608

QZ_BEGIN_DECLS

/* One host's connection; -1 (all bits set for the sockets) where nothing has been set. */
typedef struct ConnEntry {
    uint64_t socket;
    uint64_t handle2;
    int seq;
} ConnEntry;

/* A socket and the table's own copy of its host's name (not owned by the record); hostName is
 * NULL once that host has left the table. */
typedef struct HostSock {
    uint64_t socket;
    char *hostName;
    struct HostSock *next;
} HostSock;

/* One row of connListAll_. */
typedef struct ConnListEntry {
    char *hostName;
    uint64_t socket;
    uint64_t handle2;
} ConnListEntry;

void connTableInit_(void);
void connListReset_(void);
/* Creates or updates the entry of an official name: a socket or second handle of -1 and a
 * negative sequence number leave their field as it is; a socket is also indexed. 0, or -1
 * with qzerrno 3 (NULL or over-long name) or 23 (memory). */
int connAddHost_(const char *host, uint64_t socket, uint64_t handle2, int seq);
/* Pushes a record of the socket and name (the caller keeps the name alive): 0 or -1. */
int hostIndex_(char *hostName, uint64_t socket);
int connRemoveSock_(uint64_t socket);
/* The host of the socket into buf (CONN_HOSTNAME_SIZE bytes): 0, or -1 with CONN_HOST_NULL. */
int connHostBySock_(uint64_t socket, char *buf);

/* Look-ups by host name, made official through the host-name cache first. */
ConnEntry *connEntryByHost_(const char *host);
int connSocksByHost_(const char *host, uint64_t socks[2]);
int connSeqByHost_(const char *host);
void connSetSeqByHost_(const char *host, int seq);
int connHasHost_(const char *host);
/* Removes the host's entry: the socket it held, or -1 when it had none. */
uint64_t connRemoveHost_(const char *host);

/* Every entry, in table order: the count and *list a process-wide array rebuilt by each call;
 * the names array ends with NULL. */
int connListAll_(ConnListEntry **list);
char **connHostNames_(void);

/* 1 when the socket is either socket of an entry. */
int connTableOwnsSocket_(QZ_SOCKET s);

/* File-system shims: "/dev/null" names the system's null device, files open in binary mode and
 * close-on-exec (inherited by no child);
 * paths of FS_SHIM_PATH_SIZE bytes or more fail with ENAMETOOLONG. */
FILE *fopenNullMapped_(const char *path, const char *mode);
int myopen_(const char *path, int flags, int mode);
int mymkdir_(const char *path);
int mystat_(const char *path, struct stat *st);
int myunlink_(const char *path);

QZ_END_DECLS

#endif
