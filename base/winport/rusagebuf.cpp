// The byte form of a job's usage on a control pipe: 32-bit values in host order, the process
// pairs and group ids between the counts. Decoding never reads past what arrived.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/rexec/xdrusage.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/procwait.h"
#include "base/winport/waitcommon.h"

namespace
{

using winport::tracing;

// Turns a jRusage into a flat run of 4-byte values and back. jRusageBufSize_ gives the buffer
// size, setJRusageToBuf fills the buffer and setBufToJRusage decodes it, so the three must agree
// on the layout: mem, swap, utime, stime, the process count and its pairs, the group count and its
// ids, nthreads. The decoder checks both counts against the bytes left before it allocates, and
// writes to the caller's record after decoding has succeeded.
void logRecord(const char *fn, const jRusage *u)
{
    if (!tracing())
        return;
    qz_logMsg(LOG_DEBUG,
              "%s: mem:%d, swap:%d, utime:%d, stime:%d, npids:%d, npgids=%d, pgid[0]=%d "
              "nthreads=%d",
              fn, u->mem, u->swap, u->utime, u->stime, u->npids, u->npgids,
              u->npgids > 0 && u->pgid != nullptr ? u->pgid[0] : 0, u->nthreads);
}

int32_t count(int32_t n)
{
    return n > 0 ? n : 0;
}

// Reads the next value when it is there.
class Reader
{
  public:
    Reader(const char *buf, int len) : p(buf), left(len > 0 ? static_cast<size_t>(len) : 0) {}
    bool next(int32_t *value)
    {
        if (left < sizeof *value)
            return false;
        memcpy(value, p, sizeof *value);
        p += sizeof *value;
        left -= sizeof *value;
        return true;
    }
    // Room for n more values.
    bool holds(int64_t n) const { return static_cast<uint64_t>(n) * 4 <= left; }

  private:
    const char *p;
    size_t left;
};

void put(char *&p, int32_t value)
{
    memcpy(p, &value, sizeof value);
    p += sizeof value;
}

} // namespace

extern "C" {

int jRusageBufSize_(const jRusage *usage)
{
    // Seven single values plus two per process and one per group: 2 processes and 1 group give 4 *
    // (7 + 4 + 1) = 48 bytes.
    return 4 * (7 + 2 * count(usage->npids) + count(usage->npgids));
}

int setJRusageToBuf(const jRusage *usage, char *buf)
{
    static const char fn[] = "setJRusageToBuf";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: entering..", fn);
    char *p = buf;
    put(p, usage->mem);
    put(p, usage->swap);
    put(p, usage->utime);
    put(p, usage->stime);
    // A null array is written as a count of 0, so the reader does not expect entries that were not
    // sent.
    const int32_t npids = usage->pidInfo != nullptr ? count(usage->npids) : 0;
    put(p, npids);
    for (int32_t i = 0; i < npids; i++) {
        put(p, usage->pidInfo[i].pid);
        put(p, usage->pidInfo[i].pgid);
    }
    const int32_t npgids = usage->pgid != nullptr ? count(usage->npgids) : 0;
    put(p, npgids);
    for (int32_t i = 0; i < npgids; i++)
        put(p, usage->pgid[i]);
    put(p, usage->nthreads);
    logRecord(fn, usage);
    return 0;
}

int setBufToJRusage(const char *buf, int len, jRusage *usage)
{
    static const char fn[] = "setBufToJRusage";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: entering..", fn);
    if (buf == nullptr || usage == nullptr)
        return -1;
    Reader in(buf, len);
    jRusage u;
    memset(&u, 0, sizeof u);
    // The 2 stands for the group count and nthreads, which follow the pairs: npids 3 needs 8
    // values, 32 bytes, still unread. With that settled, the reads up to the group count cannot
    // run out.
    if (!in.next(&u.mem) || !in.next(&u.swap) || !in.next(&u.utime) || !in.next(&u.stime) ||
        !in.next(&u.npids) || u.npids < 0 || !in.holds(2 * static_cast<int64_t>(u.npids) + 2))
        return -1;
    if (u.npids > 0) {
        u.pidInfo = static_cast<pidInfo *>(calloc(static_cast<size_t>(u.npids), sizeof(pidInfo)));
        if (u.pidInfo == nullptr) {
            qzerrno = QZE_NO_MEM;
            qz_logMsg(LOG_ERR, "%s: mallc: %M", fn);
            return -1;
        }
        for (int32_t i = 0; i < u.npids; i++) {
            in.next(&u.pidInfo[i].pid);
            in.next(&u.pidInfo[i].pgid);
        }
    }
    in.next(&u.npgids);
    // The 1 is nthreads. pidInfo is freed on this way out because the caller's record has not been
    // given it.
    if (u.npgids < 0 || !in.holds(static_cast<int64_t>(u.npgids) + 1)) {
        free(u.pidInfo);
        return -1;
    }
    if (u.npgids > 0) {
        u.pgid = static_cast<int32_t *>(calloc(static_cast<size_t>(u.npgids), sizeof(int32_t)));
        if (u.pgid == nullptr) {
            free(u.pidInfo);
            qzerrno = QZE_NO_MEM;
            qz_logMsg(LOG_ERR, "%s: malloc: %M", fn);
            return -1;
        }
        for (int32_t i = 0; i < u.npgids; i++)
            in.next(&u.pgid[i]);
    }
    // Both arrays pass to the caller with the copy below; what usage held before is overwritten,
    // not freed.
    in.next(&u.nthreads);
    *usage = u;
    logRecord(fn, usage);
    return 0;
}

} // extern "C"
