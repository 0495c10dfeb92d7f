/* The system calls of the Windows identity code that are slow, need a domain, or that wine
 * implements only in part: the directory service (WinNT:// objects), the logon, the
 * security of an opened file and the clock of the caches. The identity code calls them
 * through one table; tests put a table of their own in place. */
#ifndef QZ_WINPORT_IDENTSEAM_H
#define QZ_WINPORT_IDENTSEAM_H

#include <stddef.h>
#include <time.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Interfaces a directory object is opened as. */
enum { DIR_USER = 1, DIR_GROUP = 2, DIR_COMPUTER = 3, DIR_CONTAINER = 4 };
/* User properties. */
enum { DIR_HOME_DIRECTORY = 1, DIR_PROFILE = 2 };

/* Called for each member or computer with its class, name and path (texts in the local code
 * page); a nonzero result ends the walk. */
typedef int (*dirVisitFn)(void *ctx, const char *objClass, const char *name, const char *path);

/* Statuses are the directory service's: 0 for success, else negative. */
typedef struct identSeam {
    /* Opens the object at path (texts in the local code page) as the given interface. fn names
     * the caller for messages. */
    long (*open)(const char *fn, const char *path, int kind, void **object);
    void (*release)(void *object);
    long (*userProperty)(void *user, int property, char *buf, size_t size);
    long (*groupMembers)(void *group, dirVisitFn visit, void *ctx);
    long (*groupIsMember)(void *group, const char *memberPath, int *isMember);
    long (*computerParent)(void *computer, char *buf, size_t size);
    /* A new user object in a container, its password, and the commit of both. */
    long (*createUser)(void *container, const char *user, void **newUser);
    long (*setPassword)(void *user, const char *password);
    long (*commit)(void *user);
    long (*deleteUser)(void *container, const char *user);
    long (*changePassword)(void *user, const char *oldPassword, const char *newPassword);
    /* The computers of a container; on failure *step names the call that failed. */
    long (*computers)(void *container, dirVisitFn visit, void *ctx, const char **step);
    /* A logon with the default provider (interactive or batch): 1, or 0 with the Windows
     * error in *error. The token is closed at once. */
    int (*logon)(const char *user, const char *domain, const char *password, int interactive,
                 unsigned *error);
    /* A heap copy (free) of the owner, group and access list of an open file handle, or NULL
     * with the last error set. */
    void *(*fileSecurity)(void *fileHandle);
    time_t (*now)(void);
} identSeam;

/* The table in use, never NULL; identSeamSystem_ is the system's. */
extern const identSeam *identSeam_;
extern const identSeam identSeamSystem_;

QZ_END_DECLS

#endif
