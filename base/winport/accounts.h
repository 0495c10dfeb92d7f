/* Accounts and groups on Windows beyond the port contract: home directories and profiles,
 * local accounts on a host, the password check, the administrator test and a domain's
 * computers. */
#ifndef QZ_WINPORT_ACCOUNTS_H
#define QZ_WINPORT_ACCOUNTS_H

#include <stddef.h>

#include "base/port/port_identity.h"

QZ_BEGIN_DECLS

/* getpwnam with the user's Windows home directory as pw_dir (or, without one, the quoted long
 * form of the temporary directory). */
struct passwd *getpwnamHomeDir(const char *name);
/* Diagnosis: a group on the standard output (an unknown one on the standard error). */
void printGroup(const char *name);

/* 0 with the user's home directory (cached for a day) or profile path in dest, or -1. */
int getUserHomeDir(const char *name, char *dest, size_t len);
int getUserProfilePath(const char *name, char *dest, size_t len);
void printUserHomeDir(const char *name);

/* Local accounts on host through the directory service: 0, or its (negative) status;
 * createLocalAcct gives 1 and removeLocalAcct 8 when memory runs out. */
long createLocalAcct(const char *user, const char *password, const char *host);
long removeLocalAcct(const char *user, const char *host);
long chgUserPasswd(const char *user, const char *oldPassword, const char *newPassword,
                   const char *host);

/* 0 when the password is right, 87 for a NULL password or an unmapped user, else the
 * Windows error of the failed logon. */
int isPasswdValid(const char *name, const char *password);
/* 1 when the user is the local system account or a member, directly or through nested
 * groups, of host's (NULL: this computer's) built-in administrators; 0 when not; -1. */
int isHostAdmMember_(const char *host, const char *name);

/* One computer of a domain. */
typedef struct domainHostEnt {
    char hostName[32]; /* lower case */
    int flag;          /* always 1 */
} domainHostEnt;
/* 1 with the domain's computers (valid until the next call), or 0. */
int domainHostEnum(const char *domain, int *count, domainHostEnt **list);
/* dest (16 bytes) holding this computer's name in lower case. */
char *getCurrentComputer(char *dest);

QZ_END_DECLS

#endif
