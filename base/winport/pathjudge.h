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
 * when withLast is set) may be followed; 0 with errno EACCES when one may not. Names that do
 * not exist (yet) end the test. */
int linksAlongMayBeFollowed_(const char *path, int withLast);
/* The length of path's root ("C:\", "\\server\share\", "\"), which no link can replace. */
size_t pathRootLength_(const char *path);

QZ_END_DECLS

#endif
