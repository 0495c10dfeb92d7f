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
 * there may be), a rename to a name that is free, and a remove. */
struct logRotateSteps_ {
    int (*mayMove)(const char *path);
    int (*rename)(const char *from, const char *to);
    int (*remove)(const char *path);
};
/* Tests put in steps that fail; NULL gives back the port's. */
void logSetRotateSteps_(const logRotateSteps_ *steps);

/* Turns the chain names[0] (the live file), names[1] .. names.back() (the oldest kept). The
 * oldest is first set aside under a name of its own and removed only once the live file has
 * moved; a file that is not there leaves a gap that moves along. 0 when the chain turned; -1
 * when a step could not be done: *held is the file it could not move (errno why), nothing
 * replaced a file that did not move and the files that had moved went back to their names
 * (as far as the system let them: where one cannot go back, those before it stay where they
 * are, never over it). */
int logRotateChain_(const std::vector<std::string> &names, std::string *held);

/* Which held files a logger said its rotation waits on, each once until a rotation turns. */
class logRotateWaits_
{
  public:
    /* Whether that the rotation waits on held is news: not said since the last turn. */
    bool news(const std::string &held);
    void turned() { said_.clear(); }

  private:
    std::vector<std::string> said_; // at most the chain's names
};

/* The one line that says the rotation of live waits on held (errno err, the chain's). */
void logRotateWaitText_(char *buf, size_t size, const char *program, const char *held, int err,
                        const char *live);

#endif
