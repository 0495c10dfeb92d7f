/* The few file operations of live reconfiguration that differ between Windows and POSIX. */
#ifndef QZ_BATCH_LIVECONF_LICPLAT_H
#define QZ_BATCH_LIVECONF_LICPLAT_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/port_file.h"

struct LicFileStatus {
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
    unsigned mode = 0; /* permission bits */
    bool regular = false;
    unsigned group = 0; /* the owning group where the system has one */
};

int licStat(const char *path, LicFileStatus *st);
/* The same through an open file: the facts of the file read, whatever its name holds now. */
int licStatOpen(FILE *fp, LicFileStatus *st);
/* The facts of the source of a copy, through the open file or by name: mode holds the bits a
 * copy without an access list may have, so that it lets no one do what the source's list keeps
 * from them (the group bits are what the owning group's own entry gives under the mask, never
 * the mask itself; named entries are not carried over). Where the list cannot be read, only
 * the owner's bits. */
int licSourceStatus(FILE *fp, LicFileStatus *st);
int licSourceStatusOf(const char *path, LicFileStatus *st);
/* A copy or working copy is begun with portReplaceBeginOwn_: the caller's, 0600, until these
 * settle it through the open file, in this order: owner, group, bits. Where the system keeps
 * owners, the owner of the file replaced (old), where the process may give it; with
 * licKeepOwnerWhoReads only where that owner may read source, judged as the system judges it,
 * else the copy stays the caller's. */
void licKeepOwnerOf(FILE *copy, const portReplacedFile &old);
void licKeepOwnerWhoReads(FILE *copy, FILE *source, const portReplacedFile &old);
/* The group of the file replaced, where the process may give it. */
void licKeepGroupOf(FILE *copy, const portReplacedFile &old);
/* Sets an open file's times, after what it holds of the stream is written. */
int licSetOpenFileTimes(FILE *fp, int64_t atime, int64_t mtime);
/* Gives an open file these permission bits (set-id bits included) where the system has them. */
void licSetOpenFileMode(FILE *fp, unsigned mode);
int licMkdir(const char *path);
/* Once the open copy's group is settled (the file replaced kept its own, a setgid folder gave
 * its, group 0 was taken): its bits become the source's owner's, and for its group and others
 * what they may do on the source (licSourceStatus). Of the source's group, the copy gets the
 * source's bits. Another group keeps the copy where it would get nothing beyond what the source
 * lets everyone; else the copy is given the source's group when takeGroup and the caller may, or
 * the group and others keep only what both may do on the source. Only a regular source's bits say
 * that; anything else gives a private file's. */
void licKeepSourceReaders(FILE *fp, const LicFileStatus &source, bool takeGroup);
/* Hands a directory of the caller's to group 0 where the system has such groups; never through
 * a link. */
void licGiveToGroup0(const char *path);
/* The same for an open file, whose owner stays. */
void licGiveOpenFileToGroup0(FILE *fp);
void licSleepMs(unsigned long ms);

#endif
