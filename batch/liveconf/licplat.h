/* The few file operations of live reconfiguration that differ between Windows and POSIX. */
#ifndef QZ_BATCH_LIVECONF_LICPLAT_H
#define QZ_BATCH_LIVECONF_LICPLAT_H

#include <stdint.h>
#include <stdio.h>

#include <string>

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
/* A folder of the caller's alone beside the file a copy replaces, where the copy is made and
 * from where it is renamed over that file. The replacement gives its temporary the old file's
 * owner and bits at once, before the copy's are settled: a descriptor another user opened on it
 * then would read all that is written later. Here nobody else reaches it. Removed when this
 * ends; tmpName is empty where the system needs no such folder. */
class LicPrivateFolder
{
  public:
    LicPrivateFolder() = default;
    LicPrivateFolder(const LicPrivateFolder &) = delete;
    LicPrivateFolder &operator=(const LicPrivateFolder &) = delete;
    ~LicPrivateFolder();

    /* Makes the folder for a copy to `to`; false with errno. */
    bool open(const char *to);
    /* The path to give the replacement as its temporary. */
    const char *tmpName() const { return tmpName_.empty() ? nullptr : tmpName_.c_str(); }
    /* Whether the replacement's temporary, open as copy, is the one in this folder. */
    bool holds(FILE *copy) const;
    /* open, then portReplaceBegin_ with the temporary in here: 0, or -1 with errno and *call
     * naming the call that failed. */
    int beginReplace(const char *path, unsigned newMode, portReplaceFile *rf, const char **call);

  private:
    std::string tmpName_, name_, base_;
    int parent_ = -1, self_ = -1;
};
/* A copy that replaces another user's file is given that user (as a file rewritten in place
 * is); it stays theirs only where they may read the source, judged as the system judges it,
 * else it becomes the caller's. Before anything is written to the copy. false when it could
 * not be made the caller's. */
bool licKeepOwnerWhoReads(FILE *copy, FILE *source);
/* Sets an open file's times, after what it holds of the stream is written. */
int licSetOpenFileTimes(FILE *fp, int64_t atime, int64_t mtime);
/* Gives an open file these permission bits where the system has them. */
void licSetOpenFileMode(FILE *fp, unsigned mode);
int licMkdir(const char *path);
/* Once the open copy's group is settled (the file replaced kept its own, a setgid folder gave
 * its, group 0 was taken): its group and other bits become what they may do on the source
 * (licSourceStatus). Of the source's group, the copy gets the source's bits. Another group keeps
 * the copy where it would get nothing beyond what the source lets everyone; else the copy is
 * given the source's group when takeGroup and the caller may, or the group and others keep
 * only what both may do on the source. Only a regular source's bits say that; anything else
 * gives a private file's. */
void licKeepSourceReaders(FILE *fp, const LicFileStatus &source, bool takeGroup);
/* Hands a directory of the caller's to group 0 where the system has such groups; never through
 * a link. */
void licGiveToGroup0(const char *path);
/* The same for an open file, whose owner stays. */
void licGiveOpenFileToGroup0(FILE *fp);
void licSleepMs(unsigned long ms);

#endif
