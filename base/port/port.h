/* The port contract: what the library calls of the platform. base/winport implements it on
 * Windows, base/posix on Linux; nothing else knows which one is linked. */
#ifndef QZ_WINPORT_PORT_H
#define QZ_WINPORT_PORT_H

#include <stddef.h>
#include <stdio.h>

#include "base/port/api.h"
#include "base/port/port_file.h"
#include "base/port/port_identity.h"
#include "base/port/port_posix.h"
#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* The last system error: GetLastError on Windows; a per-thread slot on Linux, where the
 * socket layer keeps Windows socket numbers in it. */
unsigned portGetLastError_(void);
void portSetLastError_(unsigned code);

/* Current thread's id as written in log lines. */
int portThreadId_(void);

/* The system's message for an error code below 10000 (FormatMessage on Windows, strerror on
 * Linux) into buf; NULL when the system has none. */
const char *portSystemMessage_(unsigned code, char *buf, size_t size);

/* The system's name for this host into buf; 0, or -1 when it has none. */
int portHostName_(char *buf, size_t size);

/* The same directory as getSysRootDir (its older name). */
const char *portSystemDir_(void);

/* Puts "name=value" into the process environment; an empty value removes the variable. The
 * environment may keep the string itself, so the caller keeps it alive until the name is set
 * again; a removal keeps nothing. 0, or the runtime's error. */
int portPutEnv_(char *entry);

/* The length of path's folder part as written: the folder that holds its last name, up to the
 * separators before that name. A root keeps its separator ("/"; on Windows "C:\", "\\?\C:\",
 * "\\server\share\", "\\?\UNC\server\share\"): without it a root names another thing. 0 for
 * a bare name. */
size_t portFolderPartLength_(const char *path);

/* File facts, asked as the opens take names (the wide call on Windows, so a "\\?\" path past
 * 260 characters is taken; there a name ending in separators is the folder before them, as on
 * Linux): 0 and the fields on success, -1 with errno otherwise. */
typedef struct portFileInfo {
    int isRegular;
    int nLinks;
    long long size;
    qz_uid_t uid;
    qz_gid_t gid;
    long long mtime;
    long long atime;
    unsigned mode; /* permission bits */
} portFileInfo;
int portFileInfo_(const char *path, portFileInfo *info);
/* Whether a name road of this thread that just failed with errno err (portFileInfo_,
 * portOpenPlainAppend_) failed only because the name, or a folder on its way, is not there: 1;
 * else 0, with why the system's own reason where errno does not say it ("" where it does).
 * Windows folds a file in a folder's place, an unreachable share and an invalid name into
 * ENOENT for the roads' callers; it keeps its own error beside errno for this question. */
int portNotThere_(int err, char *why, size_t size);
/* The system error behind errno err of a name road of this thread that just failed, in the
 * numbering portSystemMessage_ reads (for qzFailSys_): err itself on Linux; on Windows the
 * system's own error the road kept, else the one err stands for. */
unsigned portSystemErrorOf_(int err);
/* remove and rename as the opens take names (the wide calls on Windows, so a "\\?\" path past
 * 260 characters is taken); rename replaces a file at to. 0, or -1 with errno (on Windows
 * ETXTBSY where a file at to is open in another program, even sharing its deletion: it is
 * replaced only once let go). */
int portRemove_(const char *path);
int portRename_(const char *from, const char *to);
/* rename into a name that must be free: nothing at to is ever replaced. 0, or -1 with errno
 * (EEXIST: something is at to; EINVAL: the file system cannot rename without replacing, as
 * some network file systems, or the rename is invalid in itself). */
int portRenameNoReplace_(const char *from, const char *to);
/* Whether path and other are two names of one file (links themselves, never followed), as a
 * rename between them, called done, leaves both: 1; 0 where they are not or one is not there;
 * -1 with errno where one cannot be examined. */
int portSameFile_(const char *path, const char *other);
/* Whether what is at path (a link itself, never followed) has the owner of the file at live or
 * the caller's (Windows: the caller or the administrators), as a log's generations have: 1; 0
 * where another owner's; -1 with errno where either cannot be examined. */
int portOwnedAlike_(const char *path, const char *live);
/* Whether users other than the caller (root and, on Windows, the administrators aside) may add
 * names to the folder holding path, by the same judge as portInSharedDir_ (Linux: its mode,
 * group and access list, and an owner that is neither; Windows: its access list): 1, 0, or -1
 * with errno where the folder cannot be examined. A log's rotation takes another owner's file at
 * a generation's name for someone else's only in such a folder. */
int portOthersAddNames_(const char *path);
/* Whether something is at path (a link itself counts) and the system would let it be renamed
 * or replaced now, without doing either: on Windows no one holds the file without sharing its
 * deletion, and it is no folder and not read-only (which can never be removed or replaced). 1,
 * 0 when nothing is at the name, or -1 with errno (EBUSY: another program holds it; EISDIR,
 * EACCES, ENAMETOOLONG). */
int portMayMove_(const char *path);
/* Whether a move that failed with errno err failed on something that passes (on Windows a handle
 * that does not share deletion, or a file open where the move must replace it; an I/O error, a full
 * disk or quota, memory, an interruption): 1; 0 where the name cannot be moved as things are
 * (another user's file in a sticky folder, a folder where a file must go, a read-only file, a name
 * too long). */
int portHoldEnds_(int err);
/* Why path could not be moved or replaced (errno err), in words an administrator acts on: a
 * folder, another user's file in a folder where only its owner may move it, read-only, a name
 * too long; else the system's own text. */
void portMoveRefusal_(const char *path, int err, char *why, size_t size);
/* mkdir in the same way, with these permission bits (Linux). 0, or -1 with errno. */
int portMkdir_(const char *path, int mode);
/* The last character of text in the system's code page, as a Unicode code point, with its
 * length in bytes in *bytes; 0 when text is empty or no valid text. */
unsigned long portLastCharOf_(const char *text, size_t *bytes);

/* Writes the n bytes of data at the end of fp's file (after what fp holds) in one write of the
 * system's own append, so that no other process's write lands inside them; on Windows a
 * stream that is no disk file (a console, a pipe) takes them through the C library. 0, or -1
 * with errno. note (noteSize bytes, where given) gets what this append leaves to say in fp's
 * log, once, else "": where appends to one file take turns between programs (under wine), that
 * this line went without its turn, another program having held it past its wait. */
int portAppendWhole_(FILE *fp, const char *data, size_t n, char *note = nullptr,
                     size_t noteSize = 0);
/* Opens path for appending without following a link: a missing file is created (exclusively,
 * mode 0644) when create is set; an existing one must be a regular file with one link, as the
 * open file shows. mode >= 0 is then set on the open file. 0 with *fp (and *created), 1 when
 * the name is refused (a link or not a plain file; EPERM: another user's file in a shared
 * folder), -1 with errno when it does not open. */
int portOpenPlainAppend_(const char *path, int create, int mode, FILE **fp, int *created);
/* 1 when users other than its owner may create files in the directory holding path (a shared
 * folder, as the temporary directory is), 0 when not, -1 with errno when it cannot be examined.
 * portOpenPlainAppend_ refuses (1, errno EPERM) another user's file in such a folder. */
int portInSharedDir_(const char *path);
/* Gives the open file this owner (Linux); -1 where ownership cannot change. */
int portFileGiveOwner_(FILE *fp, qz_uid_t uid, qz_gid_t gid);

/* Privileged files (qzm.sudoers, the site's programs) are tested on the very file that is then
 * read or run, never looked up by name twice. portOpenHeld_ opens path for reading as it is: a
 * link (Windows: a reparse point) is refused, not followed, and on Windows the file is shared
 * for reading only, so no one writes, renames or deletes it while it is held. 0 with *file;
 * -1 with qzerrno 93 when it does not open (errno, or the system's last error, says why) or
 * 94 when it is a link or no regular file with exactly one link. */
int portOpenHeld_(const char *path, procHandle_t *file);
/* The owner test on a held file: owned by the administrators (Linux: root; Windows: the
 * administrators group or SYSTEM) and writable by no one else; on Linux also every directory
 * from it up to the root owned by root and writable by no group or other. path is the name it
 * was opened by. 0, or -1 with qzerrno 93 (its security cannot be read) or 94. */
int portCheckHeld_(procHandle_t file, const char *path);
/* Both at once: 0 with *file held, or -1 with qzerrno and nothing held. */
int portOpenPrivileged_(const char *path, procHandle_t *file);
/* A stream reading the held file from its start, which then owns it (fclose releases it); NULL
 * when none can be made, the file let go all the same. */
FILE *portHeldStream_(procHandle_t file);
void portHeldClose_(procHandle_t file);

/* Plug-in libraries loaded at run time: the handle, the entry point, or NULL. */
void *libOpen_(const char *path);
void *libSym_(void *handle, const char *name);
void libClose_(void *handle);

/* The system's temporary directory in GetTempPathA's manner: the length written into buf, or
 * the size needed (terminator included) when buf is too small; 0 on failure. */
size_t portTempPath_(char *buf, size_t size);

/* Registry values (Windows). On Linux no key ever opens, so every value reads as not set. */
enum { PORT_REG_LOCAL_MACHINE = 0, PORT_REG_CURRENT_USER = 1 };
/* Access: query values; read; read in the 32-bit view. */
enum { PORT_REG_QUERY = 0, PORT_REG_READ = 1, PORT_REG_READ32 = 2 };
typedef struct portRegKey portRegKey;
/* The opened key, or NULL when it does not open. */
portRegKey *portRegOpen_(int root, const char *subKey, int access);
/* Reads the value into buf (always terminated); the number of bytes the system returned, or
 * -1 when the query fails or the value does not fit. */
int portRegQueryText_(portRegKey *key, const char *name, char *buf, size_t size);
/* Value number index: 1 with its name and data (both terminated; isText set for text
 * values), 0 when there are no more items, -1 when this one could not be read. */
int portRegEnumValue_(portRegKey *key, unsigned index, char *name, size_t nameSize, char *data,
                      size_t dataSize, int *isText);
void portRegClose_(portRegKey *key);

/* The type of the drive whose root is given ("C:\\"): the system's drive-type numbers (2
 * removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk; 0 unknown, 1 no such root). Linux has no
 * drive letters: every root counts as fixed. */
int portDriveType_(const char *root);
/* Changes the process's working directory; 0, or -1 with errno. */
int portChdir_(const char *path);

/* 1 when a file open that failed with err (errno) failed because its network location
 * (network, host or network path) could not be reached. */
int portOpenUnreachable_(int err);

/* Reverse name resolution with Windows socket error numbering on both builds: 0 for success,
 * else 11001 host not found, 11002 try again, 11003 no recovery, 11004 no data, or another
 * socket error. Flags are the system's NI_* values. */
struct sockaddr;
/* Starts the socket library (Windows sockets 2.2); 0 or its error. */
int portSocketStartup_(void);
int portGetNameInfo_(const struct sockaddr *addr, int addrLen, char *host, size_t hostSize,
                     char *serv, size_t servSize, int flags);
/* The name of an IPv4 address (four bytes, network order) by the older reverse call. */
int portHostByAddr4_(const unsigned char *addr4, char *name, size_t size);
/* The system's text for a resolver code (the numbering above, or the C library's resolver
 * codes on Linux); NULL when it has none. */
const char *portResolverMessage_(int code, char *buf, size_t size);

QZ_END_DECLS

#endif
