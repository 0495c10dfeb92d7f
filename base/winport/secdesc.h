/* Security descriptors, tokens and administrator names on Windows: descriptors with a simple
 * access list for new objects, any object's descriptor read and written, the caller's token,
 * built-in groups by relative id, and the test of files only administrators may change. */
#ifndef QZ_WINPORT_SECDESC_H
#define QZ_WINPORT_SECDESC_H

#include <windows.h>

#include "base/port/port_identity.h"

QZ_BEGIN_DECLS

/* 1 with the process's token (or, when that is denied, the thread's), 0 when neither opens. */
int getMyToken(HANDLE *token);

/* A new absolute descriptor without owner or access list; freeSD frees it. */
PSECURITY_DESCRIPTOR initSD(void);
void freeSD(PSECURITY_DESCRIPTOR sd);
/* grant 0: an empty access list; grant with sid: one entry allowing mask to sid; grant
 * without sid: no access list (everyone). 1 or 0. */
int initSdAcl(PSECURITY_DESCRIPTOR sd, int grant, PSID sid, DWORD mask);
/* Frees the access-list block that initSdAcl set; 1, or 0 when the list cannot be read. */
int freeSdAcl(PSECURITY_DESCRIPTOR sd);

/* The descriptor of a file created new with the permission bits mode: where they leave others
 * out (mode & 077 is 0), a list of the owner, SYSTEM and the administrators that nothing the
 * folder passes on is added to (free); else NULL, the folder's list. 0, or -1 when that list
 * cannot be built. */
int newFileSD_(int mode, PSECURITY_DESCRIPTOR *sd);

/* A heap copy (free) of the parts info of an object's descriptor, or NULL. The object is a
 * path for SD_KIND_FILE, else a handle. */
PSECURITY_DESCRIPTOR getObjectSD(const void *object, int kind, SECURITY_INFORMATION info,
                                 const char *tag);
int setObjectSD(const void *object, int kind, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd);

/* The privileged-file test of an open file (opened with READ_CONTROL): 0, or -1 with qzerrno
 * as checkPrivilegedFile_ sets it. */
int checkPrivilegedHandle_(HANDLE file);

/* A file as it is (a reparse point itself, not what it names), for reading and its security,
 * shared for reading only; INVALID_HANDLE_VALUE with the system's error. */
HANDLE openHeldFile_(const char *path);
/* Nonzero for a disk file that is no directory and no reparse point; info filled. */
int isPlainDiskFile_(HANDLE file, BY_HANDLE_FILE_INFORMATION *info);
/* What the system gives a file as its identity, read through a handle (fileIdentityOf_): its
 * volume's serial number and its file id, 128 bits where the file system keeps them
 * (FileIdInfo; wide set), and the 32-bit serial and 64-bit index that every file system gives
 * (info, with the attributes). remote: on a network file system, whose ids are its server's
 * word. */
typedef struct fileIdentity {
    BY_HANDLE_FILE_INFORMATION info;
    int wide;
    ULONGLONG serial;
    BYTE id[16];
    int remote;
} fileIdentity;
/* 1 with the identity of the file h holds; 0 where its file system gives it none it keeps (an id
 * of 0, as some network file systems give every file); -1 with the system's error. */
int fileIdentityOf_(HANDLE h, fileIdentity *out);
/* Nonzero when two identities are one file: by the 128-bit ids where both have them, else by
 * the serial and the index; one on a network file system is never one with a local one. */
int isSameIdentity_(const fileIdentity *a, const fileIdentity *b);
/* Nonzero when both handles are one file (isSameIdentity_). */
int isSameFile_(HANDLE a, HANDLE b);
/* 1 when the open file is the held one, 0 when another, -1 when that cannot be told (the
 * system's error kept). */
int isHeldFile_(HANDLE file, HANDLE held);
/* Nonzero when path names the held file. */
int isHeldFileAt_(const wchar_t *path, HANDLE held);
/* 1 when path names the held file, 0 when another, -1 when that cannot be told (nothing there
 * included; the system's error kept). */
int heldFileAt_(const wchar_t *path, HANDLE held);
/* 1 when the process runs from the held file, 0 when from another, -1 when that cannot be told
 * (its program file cannot be named or opened; the system's error kept). */
int isProcessImage_(HANDLE process, HANDLE held);

/* The summary of a descriptor in memory (what getQZSecurityDescriptor gives for an object). */
secDescInfo *summarizeSD_(PSECURITY_DESCRIPTOR sd, const char *systemName);

/* Nonzero when the built-in alias rid was named on systemName (NULL: this host); *len is the
 * buffer's length in characters and comes back as the name's. */
int lookupAliasFromRid(const char *systemName, DWORD rid, wchar_t *name, DWORD *len);

/* The user of a token (free), or NULL. */
TOKEN_USER *tokenUser_(HANDLE token);

/* Accounts a secret may go to or come from: nonzero for the system, the administrators group
 * and the caller's own user. The same test of a local process's user (by process id) and of a
 * kernel object's owner (the handle needs READ_CONTROL); 0 also when they cannot be read. */
int isTrustedAccount_(PSID sid);
int isTrustedProcess_(DWORD pid);
int isTrustedOwner_(HANDLE object);

/* 1 when sd lets an account other than the administrators, the local system, me (NULL: the
 * caller) and, with ownerToo, the object's owner have any of rights on the object itself; no
 * access list lets everyone. Denials are not weighed against grants, so a mixed list may read
 * as open when it is not. 0 otherwise. */
int othersAllowed_(PSECURITY_DESCRIPTOR sd, DWORD rights, int ownerToo, PSID me);
/* The folder's verdict: 1 when users other than me (NULL: the caller) and the folder's owner
 * may create files in it, 0 when not. */
int sharedFolderVerdict_(PSECURITY_DESCRIPTOR sd, PSID me);
/* The owner and access list of the folder holding path (LocalFree), or NULL with the system's
 * error. */
PSECURITY_DESCRIPTOR folderSecurity_(const char *path);
/* The same for a path in UTF-16. */
PSECURITY_DESCRIPTOR folderSecurityW_(const wchar_t *path);
/* Nonzero when a link may be followed: it is ours (me) or the administrators', or its folder's
 * owner's, or others cannot create files in its folder. Another user's link in a shared folder
 * may name any file we can write. An unknown owner counts as someone else. */
int mayFollowLink_(PSID linkOwner, PSID folderOwner, PSID me, int folderShared);

/* What a descriptor says of a privileged file. */
enum {
    PRIV_FILE_OK = 0,
    PRIV_FILE_NOT_ADMIN = 1,  /* owned by someone but the administrators or SYSTEM */
    PRIV_FILE_ALL_ACCESS = 2, /* no access list: everyone may do anything */
    PRIV_FILE_OTHERS_WRITE = 3
};
/* The verdict on sd; for PRIV_FILE_NOT_ADMIN the owner's account name goes to owner. */
int privilegedFileVerdict_(PSECURITY_DESCRIPTOR sd, char *owner, size_t ownerSize);

QZ_END_DECLS

#endif
