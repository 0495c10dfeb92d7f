/* User-name mapping on Windows: the id library (the site's plug-in avuid.dll, or the built-in
 * defaults), its five entry points, the domain rules of cluster user names, and the user
 * cache. */
#ifndef QZ_WINPORT_USERMAP_H
#define QZ_WINPORT_USERMAP_H

#include <time.h>

#include "base/runtime/hash.h"
#include "base/port/port_identity.h"

QZ_BEGIN_DECLS

/* The entry points, as the plug-in exports them; each gives 0 or an error number. */
typedef int (*getQZMUserFn)(char *buf, int len);
typedef int (*getQZMUserByNameFn)(const char *osName, const char *domain, char *buf, int len);
typedef int (*getQZMUserByUidFn)(int uid, char *buf, int len);
typedef int (*getOSUserNameFn)(const char *qzmName, char *osName, int osNameLen, char *domain,
                               int domainLen);
typedef int (*getOSUidFn)(const char *qzmName, int *uid);

typedef struct idLibState {
    int initTried;
    int initFailed; /* a present plug-in was refused or incomplete: every mapping fails */
    void *libHandle;
    getQZMUserFn getQZMUser;
    getQZMUserByNameFn getQZMUserByName;
    getQZMUserByUidFn getQZMUserByUid;
    getOSUserNameFn getOSUserName;
    getOSUidFn getOSUid;
} idLibState;

/* The process's id library, set up by the first mapping call. */
extern idLibState idLib;
/* 1: cluster user names always carry their domain. */
extern int keepDomain4BaseCmd;

/* Loads the plug-in from QZM_SERVERDIR when it is there and only the administrators may
 * change it, else installs the defaults; 0, or -1 when a present plug-in was refused. */
int initIdLib(idLibState *state);
/* 1 when the mapping can be used, else 0 with qzerrno 83. */
int idLibUsable(void);

/* The built-in mapping. */
int defGetQZMUser(char *buf, int len);
int defGetQZMUserByName(const char *osName, const char *domain, char *buf, int len);
int defGetQZMUserByUid(int uid, char *buf, int len);
int defGetOSUserName(const char *qzmName, char *osName, int osNameLen, char *domain, int domainLen);
int defGetOSUid(const char *qzmName, int *uid);
void installIdDefaults_(idLibState *state);

/* The cluster user name of the calling account as the system names it (name, domain): the
 * computer's own domain becomes ".", QZM_EXECUTE_DOMAIN is set to the domain, and
 * QZM_ACCOUNT_MAP "lower..." lower-cases the name; 0 or an error number. */
int qzmUserOfCaller_(const char *name, const char *domain, char *buf, int len);
/* 1 when domain is one of the QZM_USER_DOMAIN domains (':' or ' ' between them), letter case
 * ignored. */
int isUserDomain_(const char *domain);

/* One user of the user cache: pw is the cache's own copy (name, uid and gid only), NULL for
 * an unknown user. */
typedef struct userCacheEntry {
    time_t updated;
    struct passwd *pw;
} userCacheEntry;
/* Stores what a look-up found (record) or that it found nothing (NULL), stamped now; 0, 3 for
 * no entry, 98 when memory runs out. */
int updateUserCacheEntry(userCacheEntry *entry, const struct passwd *record);

QZ_END_DECLS

#endif
