/* Files that no child inherits and files replaced whole: the port's side of the rules that a
 * library living inside a JVM follows for every file it opens or rewrites. */
#ifndef QZ_PORT_FILE_H
#define QZ_PORT_FILE_H

#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* fopen whose descriptor no child inherits (close-on-exec; not inheritable on Windows): another
 * thread of the JVM may start a child at any moment. mode as fopen's. On Linux only a regular
 * file (or the null device) is opened, and a FIFO at the name is refused at once, not waited
 * on: EISDIR for a directory, EINVAL for anything else; a link at the name or at a folder on
 * the way that the kernel's rule for shared directories would not let us follow (see
 * portReplaceBegin_) gets EACCES, as does a file with more than one link in a directory others
 * may write. On Linux the file judged is the file opened, a missing one created exclusively. */
FILE *portFopen_(const char *path, const char *mode);

/* Creates path for writing in binary mode: exclusively (EEXIST when the name exists, a link
 * included, which is never followed), not inherited, permission bits `mode` less the umask
 * (Linux; on Windows the folder's inherited access, or for an owner-only mode a list of the
 * owner, SYSTEM and the administrators). NULL with errno. */
FILE *portCreateNew_(const char *path, int mode);

/* Replacement of a whole file: the new contents go to a temporary beside the file, which is
 * renamed over it only when every write, the flush and the sync succeeded. */
typedef struct portReplaceFile {
    FILE *fp;       /* write the new contents here */
    char *tmpPath;  /* the temporary, beside destPath */
    char *destPath; /* the file renamed over: where path is a link, the file it names */
    void *held;     /* the port's own: what was judged (Linux: the folders, held open) */
} portReplaceFile;

/* Starts replacing path. A link at path, or at any folder on the way, is followed (the file it
 * names replaced, the link kept), but only where the kernel's rule for links in shared
 * directories lets the caller follow it: the link is the caller's or its directory owner's, or
 * others cannot write that directory; else EACCES, links and targets left alone. A file with
 * more than one link in a directory others may write is refused (EACCES). On Linux the
 * temporary is made in, and renamed into, the directory that was judged, held open. The temporary
 * is tmpName when given, else
 * "<destPath>.<random letters>.tmp" (on Linux the name cut short where the whole would pass a
 * name's bytes), created exclusively and without following links, and given
 * the old file's mode and owner (newMode when there is no old file; the owner is kept where the
 * process may give it, on Linux; on Windows owner and access list). A dangling link or a path
 * that is not a regular file is refused. 0, or -1 with errno and nothing left behind. */
int portReplaceBegin_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf);

/* The file a replacement replaces, as it was judged. */
typedef struct portReplacedFile {
    int exists;   /* 0 when there was none; the rest is then 0 */
    unsigned uid; /* its owner, group and mode bits (07777) on Linux; 0 on Windows */
    unsigned gid;
    unsigned mode;
} portReplacedFile;
/* portReplaceBegin_ for a copy whose owner and bits the caller decides: on Linux the temporary
 * stays the caller's, with the group any new file there gets and mode 0600 (less the umask),
 * until the caller settles owner, group and mode through rf->fp; nobody else can open it
 * before. newMode is unused there. On Windows as portReplaceBegin_ (the old file's owner and
 * access list, newMode's when new). *old tells the file replaced. */
int portReplaceBeginOwn_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf,
                         portReplacedFile *old);
/* The file that portReplaceBegin_ judged, opened for reading in binary mode: the same file,
 * not a second look-up by name (Linux; Windows judges the name again). NULL with errno: ENOENT
 * when there was none, EAGAIN when another file has taken its name since. */
FILE *portReplaceOld_(const portReplaceFile *rf);
/* Checks the stream for write errors, flushes, syncs, closes and renames over destPath. 0, or -1
 * with errno: the temporary is removed and the old file left as it was. Frees rf's fields. */
int portReplaceCommit_(portReplaceFile *rf);
/* Removes the temporary and frees rf's fields; a cleared or finished rf is left alone. */
void portReplaceAbort_(portReplaceFile *rf);

QZ_END_DECLS

#endif
