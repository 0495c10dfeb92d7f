/* Rotation of a log file by size, one chain for every logger of the library: the live file
 * becomes generation 1, each generation the next, and the oldest goes, but only when every
 * step can be done. */
#ifndef QZ_RUNTIME_LOGROTATE_H
#define QZ_RUNTIME_LOGROTATE_H

#include <stddef.h>

#include <string>
#include <vector>

/* The steps the chain takes, each 0 or -1 with errno: whether the system would let the file
 * be moved now (on Windows no one holds it without sharing its deletion; a file that is not
 * there may be), a rename to a name that is free, and a remove; and whether a step that
 * failed with errno err failed on a hold that ends (else the name can never be moved). */
struct logRotateSteps_ {
    int (*mayMove)(const char *path);
    int (*rename)(const char *from, const char *to);
    int (*remove)(const char *path);
    int (*holdEnds)(int err);
};
/* Tests put in steps that fail; NULL gives back the port's. */
void logSetRotateSteps_(const logRotateSteps_ *steps);

/* What a rotation met besides turning. */
struct logRotateOutcome_ {
    std::string held; // a file held for now: nothing moved, the rotation waits
    int heldErr = 0;
    std::string stop; // a name that can never be moved: the chain ended before it
    int stopErr = 0;
    std::string left; // a file of the caller's set aside by an ended rotation, still there
    int leftErr = 0;
};

/* Turns the chain names[0] (the live file), names[1] .. names.back() (the oldest kept). Files
 * set aside by a rotation that ended between its steps are removed first (the caller's own
 * only). The oldest is first set aside under a name of its own and removed only once the live
 * file has moved; a file that is not there leaves a gap that moves along. A name that can
 * never be moved ends the chain before it (the one before it is then the oldest that goes).
 * 0 when the chain turned (out->stop may name where it ended); -1 when the live file stays:
 * out->held is a held file (nothing replaced a file that did not move and the files that had
 * moved went back to their names, as far as the system let them), or out->stop is names[1]
 * or the live file itself, which can never move. */
int logRotateChain_(const std::vector<std::string> &names, logRotateOutcome_ *out);
/* The same, -1 naming in *held the file it waits or stops on (errno why). */
int logRotateChain_(const std::vector<std::string> &names, std::string *held);

/* What a logger said of its rotation: each held file once until a rotation turns, a stop once
 * until it goes away and comes back, a file left aside once. */
class logRotateWaits_
{
  public:
    /* The lines of a rotation's outcome that are news, for the rotation of live by program. */
    std::vector<std::string> news(const logRotateOutcome_ &out, int turned, const char *program,
                                  const std::string &live);
    void reset();

  private:
    std::vector<std::string> said_; // held files, at most the chain's names
    std::string stop_;
    std::string left_;
};

/* The one line that says the rotation of live waits on held (errno err, the chain's). */
void logRotateWaitText_(char *buf, size_t size, const char *program, const char *held, int err,
                        const char *live);

#endif
