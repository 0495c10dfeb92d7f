/* Accounts by security identifier on Windows: the caller's token and user, the identifier of
 * an account or a domain, and the computer's name. Results are heap blocks that the freeing
 * functions below release; failures set qzerrno. */
#ifndef QZ_WINPORT_SIDS_H
#define QZ_WINPORT_SIDS_H

#include <windows.h>

#include <stddef.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The process's token for reading, or the thread's when the process's is denied; NULL with
 * qzerrno 86. */
HANDLE getProcOrThreadToken(void);
/* The token's user (its first field is the user's identifier); NULL with qzerrno 86 or 23. */
TOKEN_USER *getTokenUser(HANDLE token);
void freeTokenUser(TOKEN_USER *user);

/* The identifier of "DOMAIN\name" or "name"; NULL with qzerrno 29 (lookup failed), 23, 86
 * (the size query failed otherwise) or 83 (it unexpectedly succeeded). */
PSID getSidByAccountName(const char *account);
/* The identifier of domain\name, "." standing for this computer; NULL with qzerrno. */
PSID GetSIDUser(const char *name, const char *domain);
/* A domain's own identifier ("." for this computer); NULL with qzerrno 83 when the name is
 * no domain, 29 when it is unknown, else 86 or 23. */
PSID getDomainSid(const char *domain);
void freeSid(PSID sid);

/* The account name and domain of an identifier into buffers of the given sizes; 1 or 0. */
int accountOfSid_(PSID sid, char *name, DWORD nameSize, char *domain, DWORD domainSize);
/* This computer's name (at most 15 characters) into buf; 0, or -1. */
int getComputerName_(char *buf, size_t size);

QZ_END_DECLS

#endif
