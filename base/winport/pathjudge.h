/* Reparse points judged at every level of a path on Windows, not only at its end: the owner
 * rule for links in shared folders applied to each folder on the way as the system names it. */
#ifndef QZ_WINPORT_PATHJUDGE_H
#define QZ_WINPORT_PATHJUDGE_H

#include <windows.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Nonzero when the reparse point at path may be followed: its owner, and the owner and access
 * list of the folder that holds it, pass mayFollowLink_. */
int mayFollowLinkAt_(const char *path);
/* Nonzero when every reparse point met on the way to path's last name (and at that name too
 * when withLast is set) may be followed; 0 with errno EACCES when one may not, or when a name
 * cannot be judged (its attributes cannot be read for any reason but that it is not there).
 * A name that is not there is no link; the names after it are judged as well. */
int linksAlongMayBeFollowed_(const char *path, int withLast);
/* The length of path's root, which no link can replace: "C:\", "C:", "\", "\\server\share\",
 * and after "\\?\", "\\.\" or "\??\" a drive, "UNC\server\share\" or a device's name. */
size_t pathRootLength_(const char *path);

/* The two questions the judge asks of the system, replaceable by its tests: a name's attributes
 * (INVALID_FILE_ATTRIBUTES with the last error set, as GetFileAttributesA answers) and the
 * owner rule at a reparse point (mayFollowLinkAt_). */
typedef struct pathJudgeQueries {
    DWORD (*attributes)(const char *path);
    int (*mayFollow)(const char *path);
} pathJudgeQueries;
extern pathJudgeQueries pathJudgeQueries_;

QZ_END_DECLS

#endif
