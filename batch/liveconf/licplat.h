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
/* The source of a copy: its facts, and the file they were read from, on which who may read it
 * is judged. status().mode holds the bits a copy without an access list may have, so that it
 * lets no one do what the source's list keeps from them (the group bits are what the owning
 * group's own entry gives under the mask, never the mask itself; named entries are not carried
 * over). Where the list cannot be read, only the owner's bits. */
class LicSource
{
  public:
    LicSource() = default;
    ~LicSource();
    LicSource(const LicSource &) = delete;
    LicSource &operator=(const LicSource &) = delete;
    /* The file first found at path, held until destroyed: opened for reading where it is a
     * regular file the caller may read (its list is read through it), else held unread. */
    int open(const char *path);
    /* The file fp reads (fp stays the caller's). 0, or -1 for either. */
    int openFrom(FILE *fp);
    const LicFileStatus &status() const { return status_; }
    int handle() const { return fd_; } /* -1 where the system has nothing to judge by */

  private:
    LicFileStatus status_;
    int fd_ = -1;
    bool owned_ = false;
};

/* How a copy begun with portReplaceBeginOwn_ (the caller's, 0600) is settled through the open
 * file, in this order: owner, group, bits. */
struct LicCopyPlan {
    const portReplacedFile *old = nullptr; /* the file replaced */
    /* Known: the replaced file's owner is kept only where they may read the source, judged as the
     * system judges it; the bits are its owner's, and for the copy's group and others what they
     * may do on the source. Of the source's group, the copy gets the source's bits. Another
     * group keeps the copy where it would get nothing beyond what the source lets everyone; else
     * the copy is given the source's group when takeGroup and the caller may, or the group and
     * others keep only what both may do on the source. Only a regular source's bits say that;
     * anything else gives a private file's. Unknown: the replaced file's owner and bits, else
     * newMode. */
    const LicSource *source = nullptr;
    bool takeGroup = false;
    bool noWiderThanOld = false; /* with a source: never more bits than the file replaced had */
    bool group0 = false;         /* given to group 0 after the replaced file's group, where the
                                    caller may */
    unsigned newMode = 0600;
};
/* What settling did: the first change the system refused (the rest is still tried), and the
 * copy as it reads back. Where the system has no owners or modes, nothing. */
struct LicCopySettled {
    const char *refused = nullptr; /* "owner", "group" or "mode" */
    unsigned wanted = 0;           /* the owner, group or bits refused */
    int err = 0;                   /* the system's reason */
    bool readBack = true;          /* false: its facts could not be read */
    unsigned uid = 0, gid = 0, mode = 0;
    unsigned asked = 0; /* the bits asked */
    bool wider = false; /* a group, others or a set-id bit the copy was not to have */
};
void licSettleOpenCopy(FILE *copy, const LicCopyPlan &plan, LicCopySettled *out);
/* licSettleOpenCopy, and one line in the library's log of who: what the system refused of path's
 * copy, what the copy became and why; or, where its bits read back wider than asked (or could
 * not be read), that path is kept as it was (noted as a refusal too). false then: the caller
 * abandons the copy. (The line writer's; common to both systems.) */
bool licSettleCopy(const char *who, FILE *copy, const char *path, const LicCopyPlan &plan);

/* Sets an open file's times, after what it holds of the stream is written. */
int licSetOpenFileTimes(FILE *fp, int64_t atime, int64_t mtime);
int licMkdir(const char *path);
/* Hands a directory of the caller's to group 0 where the system has such groups; never through
 * a link. */
void licGiveToGroup0(const char *path);
void licSleepMs(unsigned long ms);

#endif
