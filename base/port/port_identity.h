/* The port contract for users and files: cluster user names and ids, account and group
 * records, the cached user look-up, security summaries of files and the owner test of
 * privileged files. base/winport implements it from Windows accounts, base/posix from the
 * C library's account database. */
#ifndef QZ_WINPORT_PORT_IDENTITY_H
#define QZ_WINPORT_PORT_IDENTITY_H

#include <stddef.h>

#include "base/port/api.h"

#if defined(_WIN32)
/* Account records in the POSIX shape, each one static record rebuilt by every look-up. */
struct passwd {
    char *pw_name;
    char *pw_passwd;
    int pw_uid;
    int pw_gid;
    char *pw_comment;
    char *pw_gecos;
    char *pw_dir;
    char *pw_shell;
};
struct group {
    char *gr_name;
    int gr_gid;
    char **gr_mem;
};
#else
#include <grp.h>
#include <pwd.h>
#endif

QZ_BEGIN_DECLS

/* User-name mapping between cluster user names and the system's accounts. Each gives 0, or
 * -1 with qzerrno (3: a buffer is too small or an argument is missing; 29: unknown user;
 * 83: the id plug-in was refused). */
int getQZMUser_(char *buf, int len);
int getQZMUserByName_(const char *osName, const char *domain, char *buf, int len);
int getQZMUserByUid_(int uid, char *buf, int len);
int getOSUserName_(const char *qzmName, char *osName, int osNameLen, char *domain, int domainLen);
/* Stores -1 in *uid first. */
int getOSUid_(const char *qzmName, int *uid);

/* 1 when cluster user names keep their "DOMAIN\" part; the previous value, or 3 (nothing
 * changed) for a value other than 0 or 1. */
int setKeepDomain4BaseCmd(int value);
/* The part after the first '\' when the name's domain is one of QZM_USER_DOMAIN, else the
 * name itself. */
const char *stripUserDomain(const char *name);

#if defined(_WIN32)
/* The system's records; the C runtime has none. */
struct passwd *getpwnam(const char *name);
struct group *getgrnam(const char *name);
#endif
/* getpwnam tried twice; NULL with qzerrno 29. */
struct passwd *getpwnamRetry(const char *name);
/* The record with the user's home directory as pw_dir; NULL with qzerrno 29. */
struct passwd *getpwnamHome(const char *name);
/* getgrnam tried twice. */
struct group *getgrnamRetry(const char *name);
/* The account record through the user cache (on Windows: found users for a day, unknown
 * users for a minute); NULL with qzerrno 29 for an unknown user. */
struct passwd *getpwqzmuserEnh(const char *name);

/* An object's security as account names. */
typedef struct secAceInfo {
    char account[512]; /* "UNKNOWN!" when the identifier has no account */
    unsigned char aceType;
    unsigned int accessMask;
} secAceInfo;
typedef struct secDescInfo {
    char owner[512];
    char group[512];
    short aceCount; /* -1: no access list at all, everyone has full access */
    secAceInfo *entries;
} secDescInfo;
/* Object kinds. */
enum { SD_KIND_FILE = 1, SD_KIND_SERVICE = 2, SD_KIND_KERNEL = 3, SD_KIND_USER_OBJECT = 4 };
/* The summary of an object's security (a file path for SD_KIND_FILE, else a handle), account
 * names looked up on systemName (NULL: this host); NULL on failure. Linux knows files only:
 * their owner, group and the owner, group and other mode bits as up to three entries, the
 * last named "Everyone". */
secDescInfo *getQZSecurityDescriptor(const char *systemName, const void *object, int kind);
void freeSecurityDescInfo(secDescInfo *info);

/* The local name of the administrators group (Windows: the built-in group of relative id 544;
 * Linux: group 0) into dest (40 bytes); nonzero when found, else dest is empty. */
int getBuiltinAdmGroup(char *dest);

/* The owner test of privileged files (qzm.sudoers), as portOpenPrivileged_ makes it on the
 * file opened and then let go: 0 when it passes; -1 with qzerrno 93 when it does not open or
 * its security cannot be read, 94 when it fails the test. */
int checkPrivilegedFile_(const char *path);

QZ_END_DECLS

#endif
