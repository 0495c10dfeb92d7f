/* The host-entry cache: IPv4 host records in the system's host-record form, a fixed table of
 * 6000 entries with least-recently-used replacement, filled from the hosts file or the system
 * resolver; and the "host:port" helpers of the channels and the LIM client. */
#ifndef QZ_COMM_HOSTENT_H
#define QZ_COMM_HOSTENT_H

#include <time.h>

#include "base/net/sockaddr.h"
#include "base/port/api.h"

/* Slots of the entry table. */
#define HOSTNS_CACHE_SIZE 6000
/* Lifetime of an entry (seconds); 0 for entries without fixed flags in DHCP mode. */
#define HOSTNS_EXPIRE 86400

/* Options of the entry look-ups. */
#define HOSTNS_OPT_HOSTS_ONLY 1 /* the hosts file only, never the system resolver */
#define HOSTNS_OPT_EXPIRE 2     /* in DHCP mode, reload an entry older than its lifetime */
#define HOSTNS_OPT_RELOAD 4     /* reload even a fresh entry */
#define HOSTNS_OPT_CLAIM 8      /* claim a slot without loading anything */

/* Longest name Gethostbyname_ex_ takes, and room of Getmyhostname_'s buffer. */
#define HOSTNS_NAME_SIZE 128

QZ_BEGIN_DECLS

/* One slot of the entry table, in the shape of the system's host record plus three fields.
 * Every text and address is its own heap block owned by the entry; name NULL marks a free
 * slot. */
typedef struct hostNSEntry {
    char *name;       /* official name, unified */
    char **aliases;   /* NULL-terminated */
    short addrType;   /* AF_INET */
    short addrLength; /* 4 */
    char **addrs;     /* NULL-terminated 4-byte addresses; empty for an address-less DHCP host */
    time_t created;
    time_t lastUsed;
    int flags; /* the flags function's answer for the name, 0 without one */
} hostNSEntry;

int initHostNSCache(void);

/* Look-ups; the entry belongs to the table. NULL with qzerrno 3 (NULL argument), 46 (unknown
 * host) or 23 (memory). addr points to 4 bytes in network order. */
hostNSEntry *getHostNSEntByName(const char *name, int options);
hostNSEntry *getHostNSEntByAddr(const char *addr, int options);

/* Wrappers. */
hostNSEntry *Gethostbyname_ex_(const char *name, int options);
hostNSEntry *Gethostbyname_(const char *name);
hostNSEntry *Gethostbyaddr_(const char *addr, int len);
/* The address's entry, its name carrying ":port" unless the port (network order) is the
 * service's (or, without a service record, the address's) own. */
hostNSEntry *Gethostbyport_(const struct sockaddr_in *addr, const struct servent *service,
                            unsigned short port);
int isValidHost_(const char *name);
char *getHostOfficialByName_(const char *name);
char *getHostOfficialByAddr_(const char *addr);
char *getHostFirstAddr_(const char *name);
hostNSEntry *getHostEntryByName_(const char *name);
hostNSEntry *getHostEntryByAddr_(const char *addr);
char *refreshHostAddr_(const char *name);
char *refreshHostName_(const char *addr);
/* Stores an IPv4 record as the entry of its name. */
hostNSEntry *setHostEntry_(const struct hostent *record);
/* The local host's official name; NULL when it has none. */
char *Getmyhostname_(void);

/* Host records from the hosts file (static, overwritten by the next call of the same
 * function) and from the system resolver ordered by the address preferences. */
struct hostent *my_gethostbyname(const char *name);
struct hostent *my_gethostbyaddr(const char *addr);
struct hostent *filteredGetHostByName(const char *name);
/* Preference order of a dotted IPv4 address under QZM_HOST_NET_FILTER (0 best); -1 when no
 * filter matches, the text is empty or the configuration cannot be read. */
int matchAddrWithQzmHostNetFilter(const char *addrText);

/* Fill an entry from the hosts file or the resolver: 0, or -1 with qzerrno 46 or 23. */
int loadHostEntByName(const char *name, int options, hostNSEntry *entry);
int loadHostEntByAddr(const char *addr, int options, hostNSEntry *entry);

/* "address:port" of an IPv4 socket address, in a static buffer. */
char *addrPortText_(const struct sockaddr_in *addr);
/* The port after the first ":" of text plus the service id (0 to 3); -1 without ":". */
int Getportbyhost_(const char *text, int serviceId);

/* Entry operations. */
void hostNSEntryFree_(hostNSEntry *entry);
/* Deep copy of an IPv4 record into a free entry: 0, or -1 with the entry left free. */
int hostNSEntryCopy_(hostNSEntry *entry, const struct hostent *record);
/* Replaces the entry by the record under its unified name: 0, or -1 with the entry as it
 * was. */
int hostNSEntryFill_(const struct hostent *record, hostNSEntry *entry);
int hostNSEntryNoAddr_(const char *name, int flags, hostNSEntry *entry);
/* Moves the entry into the victim (mode 2, old contents freed) or the free slot; the slot. */
hostNSEntry *hostNSEntryPlace_(hostNSEntry *entry, int mode, hostNSEntry *victim,
                               hostNSEntry *freeSlot);
void hostNSRefreshFlags_(void);
int hostNSCallFlagsFn_(const char *name, int lifetime, int arg3, int arg4);
int hostNSGetDhcpMode_(void);
int hostNSGetUnused_(void);
char *cutAtDot_(char *text);

/* The hosts-file hash cache. */
struct hostent *gethashCacheEnt(const char *name);
void freeHashCache_(void);
/* Adds a 4-byte address to a NULL-terminated list of count addresses, in preference order
 * (an address no filter matches is left out while there are filters): 0, or -1 with qzerrno
 * 23. */
int addHashCacheAddr_(char ***list, int *count, const char *addr);

/* The system's resolver, IPv4 only. */
struct hostent *sysGethostbyname_(const char *name);
struct hostent *sysGethostbyaddr_(const char *addr);

QZ_END_DECLS

#endif
