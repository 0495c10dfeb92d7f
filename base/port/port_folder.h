/* Folders that other users can write (the spool folders) and the process's file-creation mask:
 * a file's own folder is used only when it is the caller's, and files are created through the
 * folder held open, so nothing can be swapped between the check and the write. */
#ifndef QZ_PORT_FOLDER_H
#define QZ_PORT_FOLDER_H

#include "base/port/api.h"
#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* No folder held. */
#define PORT_NO_FOLDER ((procHandle_t)-1)

/* The process's file-creation mask, read without changing it: every thread of the host
 * process shares it, so it is never set, not even for a moment. Linux: the "Umask:" line of
 * /proc/self/status (022 when it cannot be read); Windows has no such mask: 0. */
int portFileMask_(void);

/* Opens the folder dir for files of the caller's own, its upper folder (the text before dir's
 * last separator) shared with other users. The owner of a folder may rename what it holds, so
 * the upper folder must be a real directory (not a link) owned by root or by the caller
 * (Windows: the administrators, SYSTEM or the caller), and sticky when group or other may write
 * it (Windows: nobody else may delete its entries or change its security). With create, a
 * missing one is made open to all and sticky when root makes it (01777), else the caller's only
 * (0700), as everyone else refuses it (Windows: it takes its parent's access). dir must be a
 * real directory owned by the caller that no group or other may write; with create, a missing
 * one is made the caller's only (0700; Windows: an access list of the caller alone). Two levels
 * at most: the folder above the upper one must exist.
 * 0 with *folder held (portFolderClose_); -1 with errno: EEXIST when dir exists but is not the
 * caller's own (another name may do), EPERM when the upper folder may not be used, ENOENT when
 * something is missing (without create), another number when the system refused. */
int portOpenOwnFolder_(const char *dir, int create, procHandle_t *folder);
void portFolderClose_(procHandle_t folder);
/* Creates name (no separator) in the held folder dir for reading and writing: exclusively,
 * never through a link, not inherited, binary, permission bits mode (Linux). A runtime file
 * descriptor (write, close), or -1 with errno (EEXIST when the name is taken). */
int portCreateInFolder_(procHandle_t folder, const char *dir, const char *name, int mode);
/* Removes the caller's own folder path with its files, links and empty folders (what lies
 * deeper stays; a link is removed itself, never followed). The folder is opened once without
 * following a link, judged and emptied through that handle, and removed itself only while its
 * name still names it (Linux: through its parent's descriptor, device and inode compared;
 * Windows: through its own handle). With fileToo, a file or link at path is removed instead.
 * 0, or -1 with errno: EPERM a folder that is not the caller's, ENOTDIR no folder (without
 * fileToo), EBUSY the name came to name something else, ENOTEMPTY something stayed, another
 * number when the system refused. */
int portRemoveFolder_(const char *path, int fileToo);

QZ_END_DECLS

#endif
