/* Rotation of a log file by size, one chain for every logger of the library: the system's own
 * renames, from the oldest end to the live file. Only the first may replace (the oldest, where
 * no generation is missing); every other moves into the name the one before it freed, and finds
 * it taken by another process's rotation where the file there has the live file's owner, or
 * else by another owner's file, which ends the chain before it. */
#ifndef QZ_RUNTIME_LOGROTATE_H
#define QZ_RUNTIME_LOGROTATE_H

#include <stddef.h>

#include <string>
#include <vector>

/* The steps the chain takes: whether a name is there and the system would let it move now
 * (1, 0 when nothing is at the name, -1 with errno), a rename that replaces what is at to and
 * one that never does (0, or -1 with errno: EEXIST where something is at to, EINVAL where the
 * file system cannot rename without replacing), whether a step that failed with errno err
 * failed on something that passes (a held file, an I/O error, a full disk): 1, or 0 where it
 * lasts; whether two names are one file (1, 0, -1 with errno), whether what is at a name
 * has the live file's owner or the caller's (1, 0: another owner's, -1 with errno: ENOENT where
 * one of the two is gone), and whether others than the caller may add names to the live file's
 * folder (1, 0, -1 with errno; NULL: the port's). */
struct logRotateSteps_ {
    int (*mayMove)(const char *path);
    int (*rename)(const char *from, const char *to);
    int (*renameNoReplace)(const char *from, const char *to);
    int (*holdEnds)(int err);
    int (*sameFile)(const char *path, const char *other);
    int (*ownedAlike)(const char *path, const char *live);
    int (*othersAddNames)(const char *live);
};
/* Tests put in steps that fail; NULL gives back the port's. */
void logSetRotateSteps_(const logRotateSteps_ *steps);

/* The size past which a log of sizeMB megabytes turns, in bytes. Tests make the megabyte
 * smaller (bytes; 0 gives back 1048576), so that a log turns often in little time. */
long long logRotateLimit_(int sizeMB);
void logSetRotateMegabyte_(long long bytes);

/* A rename the chain did, by index of its names; replaced: it was the rename that replaces a
 * file at to (the oldest's); a move into a free name never does. */
struct logRotateMove_ {
    size_t from;
    size_t to;
    bool replaced;
};

/* What a rotation met besides turning, and what it moved. */
struct logRotateOutcome_ {
    std::string held; // a failure that passes: the rotation stopped where it was
    int heldErr = 0;
    std::string stop; // a name that can never move: the chain ended before it
    int stopErr = 0;
    size_t stopAt = 0; // its index
    std::vector<logRotateMove_> moves;
};

/* Turns the chain names[0] (the live file), names[1] .. names.back() (the oldest kept): it
 * starts at the first generation that is not there (the gap is filled and nothing goes), or
 * else at the oldest, which the rename over it replaces, and renames each name to the next,
 * down to the live file. Every rename but that one moves into a name that must be free (where
 * the file system cannot, it replaces); one that finds its name taken by a file of this log has
 * met another process's rotation, and this one ends there, as turned. Where others may add
 * names to the folder, only a file with the live file's owner (or the caller's) is this log's;
 * in any other folder every file at a generation's name is. A name found gone when looked at is
 * free: a gap before anything moves, a rename tried again (a few times, then a stop) after.
 * Every name it will move or replace is judged before anything moves. A failure that passes
 * stops it where it is: what moved stays moved and the next rotation fills the gap. A name that
 * can never move or be replaced (another owner's, one that a rename called done leaves where it
 * was, as two names of one file, one whose look fails) ends the chain before it (stopErr EEXIST
 * for the first two): met before anything moved, the chain below it turns; met after, this
 * rotation ends there, so that it never replaces more than the one generation it started at.
 * 0 when the live file moved, is not there, or another rotation met on the way moves it (the
 * caller opens its name afresh); -1 when it stays: out->held is the file a failure that passes
 * met, or out->stop the name the chain ended before. Nothing is set aside, no folder listed, no
 * file removed. */
int logRotateChain_(const std::vector<std::string> &names, logRotateOutcome_ *out);
/* The same, -1 naming in *held the file it waits or stops on (errno why). */
int logRotateChain_(const std::vector<std::string> &names, std::string *held);

/* Whether a rotation (turned: its result) left a live file that can never move, the chain
 * stopped before .1: it keeps its lines and grows past its size, and the logger says the stop in
 * the system log too. */
bool logRotateLiveStays_(const logRotateOutcome_ &out, int turned);

/* What a logger said of its rotation: each held file once until a rotation turns; a stop when
 * it is met and again each time the generation holding its line goes, so that the log's files
 * hold the line once while the stop lasts. */
class logRotateWaits_
{
  public:
    /* The lines of a rotation's outcome that are news, for the rotation of live by program;
     * they go into the live file. */
    std::vector<std::string> news(const logRotateOutcome_ &out, int turned, const char *program,
                                  const std::string &live);
    void reset();

  private:
    std::vector<std::string> said_; // held files, at most the chain's names
    std::string stop_;
    std::string stopLine_;
    long stopIn_ = -1; // the generation holding the stop's line, -1: none
};

/* The one line that says the rotation of live waits on held (errno err, the chain's). */
void logRotateWaitText_(char *buf, size_t size, const char *program, const char *held, int err,
                        const char *live);

#endif
