/* Address-range patterns with which hosts are filtered by IPv4 or IPv6 address: fields that
 * are numbers, "*" or ranges, separated by "." or ":". */
#ifndef QZ_RUNTIME_ADDRRANGE_H
#define QZ_RUNTIME_ADDRRANGE_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Address families by their system numbers. */
#define ADDR_FAMILY_INET 2
#define ADDR_FAMILY_INET6 23

/* Field kinds: decimal 0..255 and hexadecimal 0..0xffff. */
#define ADDR_FIELD_IPV4 1
#define ADDR_FIELD_IPV6 2

int compareAddrValues(const char *field, const char *value, int kind);
int validateAddrField_(const char *field, int kind);
int validateAddrRange(const char *patterns);
int matchAddrRangeList_(const char *patterns, const char *address);
int addrListHasFamily_(const char *addresses, int family);
/* Lower-cases text in place; 1 for an IPv4 text that is not of the "::ffff:" mapped form. */
int isIPv4Text_(char *text);

QZ_END_DECLS

#endif
