/* Which address of a host the libraries use: preferred-address masks and subnet filters
 * move a matching address to the front, then the family preference orders the rest. */
#ifndef QZ_COMM_ADDRPREF_H
#define QZ_COMM_ADDRPREF_H

#include <stdint.h>

#include "base/net/sockaddr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One parsed mask: the subnet's address (IPv4 from the parser) and its bit count. */
typedef struct netFilterEntry {
    qzSockAddr addr;
    uint8_t bits;
} netFilterEntry;

/* Parsed masks in the order of their text. */
typedef struct netFilterList {
    int count;
    netFilterEntry *entries;
} netFilterList;

/* Longest mask item; a longer one ends the list. */
#define NET_MASK_ITEM_MAX 65

/* Results of the filter and host-record reorderings. */
enum {
    ADDRPREF_NO_MATCH = 0,
    ADDRPREF_MATCHED = 1,
    ADDRPREF_SINGLE_NO_MATCH = 2,
    ADDRPREF_NO_MASKS = 3
};

/* Reordering in place; the caller keeps the list. */
int sortAddrinfoByMask_(struct addrinfo **list, const char *masks);
int sortAddrinfoByFamily_(struct addrinfo **list, int prefer);
int sortAddrinfoByFilter_(struct addrinfo **list, const netFilterList *filter);
int sortHostentByMask_(struct hostent *host, const char *masks);
int sortHostentByFilter_(struct hostent *host, const netFilterList *filter);

/* Resolver wrappers that apply the rules. */
int getaddrinfoByMask_(const char *host, const char *service, const struct addrinfo *hints,
                       struct addrinfo **result, const char *masks, int prefer);
int getaddrinfoByFilter_(const char *host, const char *service, const struct addrinfo *hints,
                         struct addrinfo **result, const netFilterList *filter, int prefer);
struct hostent *gethostbynamePrefer_(const char *name, const char *masks);
struct hostent *gethostbyaddrPrefer_(const char *addr, int len, int type, const char *masks);
struct hostent *gethostbynameFilter_(const char *name, const netFilterList *filter);
struct hostent *gethostbyaddrFilter_(const char *addr, int len, int type,
                                     const netFilterList *filter);
/* Copies of the system's record into the caller's record and buffer: 0, or -1 with *err the
 * socket error (11003 for bad arguments or a short buffer). */
int gethostbynameCopy_(const char *name, struct hostent *host, char *buf, int bufSize,
                       struct hostent **result, int *err);
int gethostbynamePreferCopy_(const char *name, struct hostent *host, char *buf, int bufSize,
                             struct hostent **result, int *err, const char *masks);
int gethostbynameFilterCopy_(const char *name, struct hostent *host, char *buf, int bufSize,
                             struct hostent **result, int *err, const netFilterList *filter);

/* Parsing and checks. */
int checkIpMaskList_(const char *masks);
int parseNetFilterList_(const char *text, netFilterList **list);
int parseNetFilterEntry_(char *item, netFilterEntry *entry);
int splitMaskBits_(char *item, uint8_t *bits);
int freeNetFilterList_(netFilterList *list);
int hasFourDottedFields_(char *text);
/* 1 when every character is a decimal digit, an empty text included; 0 otherwise. */
int isDigitsOrEmpty_(const char *text);
char *nextBlankToken_(const char *text, char *buf, int size);

/* Address matching and list surgery. */
int ipv4PrefixMatch_(const struct in_addr *a, const struct in_addr *b, int bits);
int ipv6PrefixMatch_(const unsigned char *a, const unsigned char *b, int bits);
int addrinfoPrefixMatch_(const struct addrinfo *a, const struct addrinfo *b, int bits);
void moveAddrinfoToFront_(struct addrinfo *node, struct addrinfo **list);

/* Host-record copies. */
int copyHostent_(struct hostent *dst, char *buf, int bufSize, const struct hostent *src);
char *copyStrAdvance_(char *buf, const char *text, int *remaining);
void freeSysAddrinfo_(struct addrinfo *list);

/* Address text without port, and back. */
char *addrToText_(int family, const struct sockaddr *addr, char *buf, int size);
int textToAddr_(int family, const char *text, struct sockaddr *addr);

QZ_END_DECLS

#endif
