// Why a job pends or is suspended: the pending-reason lines with their hosts, and the
// suspension line.
#include <cstddef>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "batch/api/jobrec.h"
#include "batch/api/qzberr.h"
#include "batch/api/reasons.h"
#include "batch/api/reasons_internal.h"

namespace
{

// Turns the packed reason words of a pending job and the reason bits of a suspended one into lines
// of text. qzb_pendreason hands its words to pendReasonLines, which walks them in order and leaves
// those with a host index to appendHostLine, where later words of the same code join one line.
// qzb_suspreason takes the first matching row of suspRows, and one kind of row goes through
// pendReasonLines as well. Each entry point keeps its text in its own static string, so neither
// overwrites the result of the other.
constexpr const char *pendName = "qzb_pendreason";
constexpr const char *suspName = "qzb_suspreason";

// The results live until the next call of the same function.
std::string pendResult;
std::string suspResult;
// Returned on failure; being static it needs no allocation, so it is there even when memory has
// run out.
char emptyText[1];

bool tracing()
{
    return (LogClassBits[0] & (LC_SCHED | LC_EXEC | LC_TRACE)) != 0;
}

// The low 16 bits are the code, the high 16 the host: 197909 = 3 * 65536 + 1301 is code 1301 on
// host 3.
int reasonCode(int word)
{
    return word & 0xffff;
}

int hostIndex(int word)
{
    // The shift is done unsigned, so a word with its top bit set gives an index from 32768 to
    // 65535 and not a negative one.
    return static_cast<int>(static_cast<unsigned>(word) >> 16);
}

std::string textOrEmpty(const char *text)
{
    return text == nullptr ? std::string() : std::string(text);
}

// Decides between naming hosts and merely counting them.
bool hasHosts(const jobInfoHead *head)
{
    return head != nullptr && head->numHosts > 0 && head->hostNames != nullptr;
}

// Host h (1-based) of the local cluster's hosts of the head; h is in range.
std::string localHost(const jobInfoHead *head, int h)
{
    return textOrEmpty(head->hostNames[h - 1]);
}

// Host h of the head's cluster clusterId as "host@cluster", "remoteHost" standing for a host
// the head does not list; "unknown cluster" for a cluster it does not have.
std::string clusterHost(const jobInfoHead *head, int clusterId, int h)
{
    // Only the upper bound is tested here; the callers come this way only with clusterId 0 or
    // more.
    if (clusterId >= head->numClusters)
        return "unknown cluster";
    std::string host = "remoteHost";
    // h is at least 1, because pendReasonLines sends only words with a nonzero host index this
    // way, so h - 1 is a valid start.
    if (head->numClusterHosts != nullptr && head->clusterHosts != nullptr &&
        head->clusterHosts[clusterId] != nullptr && h <= head->numClusterHosts[clusterId])
        host = textOrEmpty(head->clusterHosts[clusterId][h - 1]);
    const char *cluster = head->clusterNames == nullptr ? nullptr : head->clusterNames[clusterId];
    return host + "@" + textOrEmpty(cluster);
}

// The line of the reason at words[i] and of every later word with its code, which it
// consumes. False when the word names a host the head does not have.
bool appendHostLine(std::string &out, std::vector<int> &words, std::size_t i,
                    const jobInfoHead *head, const loadIndexNames *indexNames, int clusterId)
{
    const int code = reasonCode(words[i]);
    const int h = hostIndex(words[i]);
    std::string hosts;
    int numHosts = 1;
    if (hasHosts(head) && clusterId < 0) {
        // Leaves before any later word is cleared. With two hosts listed, a word for host 5 gives
        // no line, and a following word of the same code for host 1 then starts its own.
        if (h > head->numHosts)
            return false;
        hosts = localHost(head, h);
    } else if (hasHosts(head)) {
        hosts = clusterHost(head, clusterId, h);
    }

    for (std::size_t j = i + 1; j < words.size(); j++) {
        if (words[j] == 0 || reasonCode(words[j]) != code)
            continue;
        const int hj = hostIndex(words[j]);
        if (tracing()) {
            qz_logMsg(LOG_DEBUG2, "%s: reasonJ=%d reasonTb[j]=%d", pendName, code, words[j]);
            qz_logMsg(LOG_DEBUG2, "%s: j=%d, hostIdJ=%d", pendName, static_cast<int>(j), hj);
        }
        // A cleared word is skipped when the loop in pendReasonLines reaches it, which keeps its
        // host from being reported twice.
        words[j] = 0;
        if (hasHosts(head) && clusterId < 0 && hj >= 1 && hj <= head->numHosts) {
            hosts += ", ";
            hosts += localHost(head, hj);
            continue;
        }
        // Counts the words that did not add a local name. For a cluster the text is rebuilt with
        // the new count and the first word's host, so three words can read "3 n2@east".
        numHosts++;
        if (head != nullptr && clusterId >= 0)
            hosts = std::to_string(numHosts) + " " + clusterHost(head, clusterId, h);
    }

    std::string text = qzbreason::pendCodeText(code, indexNames).text;
    // Some codes in a generated range have no wording: 3202 is index 1 of the user limits, for
    // which pendCodeText returns an empty text.
    if (text.empty())
        text = "Unknown suspending reason code <" + std::to_string(code) + ">";
    out += ' ';
    out += text;
    if (hasHosts(head))
        out += ": " + hosts + ";\n";
    else if (numHosts == 1)
        out += ": 1 host;\n";
    else
        out += ": " + std::to_string(numHosts) + " hosts;\n";
    return true;
}

// One bit of a mask and the complete line it stands for, newline included.
struct BitText {
    int bit;
    const char *text;
};

// Limit line: the first set bit in this order decides.
constexpr BitText limitTexts[] = {
    {0x1, " RUNLIMIT was reached;\n"},     {0x2, " DEADLINE was reached;\n"},
    {0x4, " PROCESSLIMIT was reached;\n"}, {0x20, " THREADLIMIT was reached;\n"},
    {0x8, " CPULIMIT was reached;\n"},     {0x10, " MEMLIMIT was reached;\n"},
    {0x40, " SWAPLIMIT was reached;\n"},
};

constexpr BitText postedTexts[] = {
    {0x1, " Cray X1 job 'posted', account ID does not match those allowed by the gate;\n"},
    {0x2, " Cray X1 job 'posted', attribute does not match those allowed by the gate;\n"},
    {0x4, " Cray X1 job 'posted', blocked by one or more gates;\n"},
    {0x8, " Cray X1 job 'posted', application is in the process of being restarted and it is "
          "under the control of CPR;\n"},
    {0x10, " Cray X1 job 'posted', depth does not match those allowed by the gate;\n"},
    {0x20, " Cray X1 job 'posted', GID does not match those allowed by the gate;\n"},
    {0x40, " Cray X1 job 'posted', no GASID is available;\n"},
    {0x80, " Cray X1 job 'posted', hard label does not match those allowed by the gate;\n"},
    {0x100, " Cray X1 job 'posted', limit exceeded in regions or domains;\n"},
    {0x200, " Cray X1 job 'posted', memory size does not match those allowed by the gate;\n"},
    {0x400, " Cray X1 job 'posted', soft label does not match those allowed by the gate;\n"},
    {0x800, " Cray X1 job 'posted', size gate (width times depth larger than gate allows);\n"},
    {0x1000, " Cray X1 job 'posted', time limit does not match those allowed by the gate;\n"},
    {0x2000, " Cray X1 job 'posted', UID does not match those allowed by the gate;\n"},
    {0x4000, " Cray X1 job 'posted', width does not match those allowed by the gate;\n"},
};

// Table order decides, not the value of the bit: for limit bits 0x28 the row of 0x20 stands before
// that of 0x8, so THREADLIMIT is reported. No matching bit gives the text in none.
template <std::size_t N>
std::string firstBitText(const BitText (&table)[N], int bits, const char *none)
{
    for (const BitText &row : table) {
        if ((bits & row.bit) != 0)
            return row.text;
    }
    return none;
}

constexpr int numBuiltinLoads = 11;
// Subscripted by load index, so the order must stay that of the built-in indices.
constexpr const char *loadLineTexts[numBuiltinLoads] = {
    " 15-second CPU run queue length (r15s)\n",
    " 1-minute CPU run queue length (r1m)\n",
    " 15-minute CPU run queue length (r15m)\n",
    " 1-minute CPU utilization (ut)\n",
    " Paging rate (pg)\n",
    " Disk IO rate (io)\n",
    " Number of login sessions (ls)\n",
    " Idle time (it)\n",
    " Available /tmp space (tmp)\n",
    " Available swap space (swp)\n",
    " Available memory (mem)\n",
};

std::string loadLine(int index, const loadIndexNames *indexNames)
{
    std::string line = " Host load exceeded threshold: ";
    if (index >= 0 && index < numBuiltinLoads)
        line += loadLineTexts[index];
    else if (index >= numBuiltinLoads)
        line += "  " + qzbreason::externalBeyondText(index, indexNames) + "\n";
    return line;
}

std::string limitLine(int subreasons, const loadIndexNames *)
{
    return firstBitText(limitTexts, subreasons, "");
}

// Here subreasons is itself one pending reason word. Without a head no host can be named, so a
// word with a host index ends in ": 1 host;". Calling pendReasonLines directly leaves pendResult
// alone.
std::string pendingLine(int subreasons, const loadIndexNames *indexNames)
{
    return qzbreason::pendReasonLines(1, &subreasons, nullptr, indexNames, 0);
}

std::string postedLine(int subreasons, const loadIndexNames *)
{
    return firstBitText(postedTexts, subreasons, " Cray X1 job 'posted', unknown reason;\n");
}

// A suspension bit, unless one of the bits of unless is set too, gives its text or the line
// that its subreasons refine.
struct SuspRow {
    int bit;
    // Bits that veto the row even though its own bit is set; 0 means that nothing does.
    int unless;
    const char *text;
    // A row has either a fixed text or this function; suspLine tests the function first, so text
    // may be null when it is set.
    std::string (*line)(int subreasons, const loadIndexNames *indexNames);
};

// The first matching row decides.
constexpr SuspRow suspRows[] = {
    {0x400000, 0, "The job was preempted by the Tollvane;\n", nullptr},
    {0x2, 0, " Job was suspended by user;\n", nullptr},
    {0x4000, 0, " Job was suspended by an administrator or root;\n", nullptr},
    {0x8, 0, " The run windows of the queue are closed;\n", nullptr},
    {0x80, 0x100000 | 0x1000000, " Job was preempted by a higher priority job;\n", nullptr},
    {0x100, 0, " Job limit of the host/user has been reached;\n", nullptr},
    {0x10, 0, " The system needs to re-allocate CPU by job priority;\n", nullptr},
    {0x20, 0, " The execution host is locked by QZM administrator now;\n", nullptr},
    {0x80000, 0, " The execution host is locked by master LIM now;\n", nullptr},
    {0x1, 0, " Waiting for rescheduling after being resumed by the administrator or the user;\n",
     nullptr},
    {0x200, 0, " STOP_COND is true with current host load;\n", nullptr},
    {0x400, 0, " RESUME_COND is false with current host load;\n", nullptr},
    {0x8000, 0x200000, " Job's requirements for resource reservation not satisfied;\n", nullptr},
    {0x800, 0, " Job was suspended due to paging rate (pg) and the host is not idle yet\n",
     nullptr},
    {0x2000, 0, " Load information on execution host(s) is unavailable\n", nullptr},
    {0x40, 0, nullptr, loadLine},
    {0x20000, 0, nullptr, limitLine},
    {0x100000, 0, " Job was suspended to yield slots to an advance reservation\n", nullptr},
    {0x200000, 0, nullptr, pendingLine},
    {0x800000, 0, nullptr, postedLine},
    {0x1000000, 0, " Job was suspended when its advance reservation expired or was deleted;\n",
     nullptr},
};

// Gives one line however many bits are set. For 0x100080 the row of 0x80 is vetoed by 0x100000,
// and the search goes on to the advance reservation row.
std::string suspLine(int reasons, int subreasons, const loadIndexNames *indexNames)
{
    for (const SuspRow &row : suspRows) {
        if ((reasons & row.bit) == 0 || (reasons & row.unless) != 0)
            continue;
        return row.line != nullptr ? row.line(subreasons, indexNames) : std::string(row.text);
    }
    // Also reached for reasons 0, since no row can match it.
    return " Unknown pending reason code: " + std::to_string(reasons) + "\n";
}

} // namespace

namespace qzbreason
{

// reasons must point to numReasons words. Lines appear in the order in which their codes first
// occur.
std::string pendReasonLines(int numReasons, const int *reasons, const jobInfoHead *head,
                            const loadIndexNames *indexNames, int clusterId)
{
    // A copy, so that the words a line consumes can be cleared.
    std::vector<int> words(reasons, reasons + numReasons);
    std::string out;
    for (std::size_t i = 0; i < words.size(); i++) {
        const int word = words[i];
        // Zero marks a word that an earlier line has consumed; a word with code 0 has nothing to
        // report.
        if (word == 0 || reasonCode(word) == 0)
            continue;
        if (tracing())
            qz_logMsg(LOG_DEBUG2, "%s: hostId=%d, reason=%d reasonTb[%d]=%d", pendName,
                      hostIndex(word), reasonCode(word), static_cast<int>(i), word);
        if (hostIndex(word) != 0) {
            appendHostLine(out, words, i, head, indexNames, clusterId);
            continue;
        }
        const ReasonText reason = pendCodeText(reasonCode(word), indexNames);
        // Code 1 becomes " New job is waiting for scheduling;" with a leading blank, while
        // generated code 2001 starts directly with its text.
        if (reason.fromTable)
            out += ' ';
        out += reason.text;
        out += ";\n";
    }
    return out;
}

} // namespace qzbreason

extern "C" char *qzb_pendreason(int numReasons, const int *reasons, jobInfoHead *head,
                                loadIndexNames *indexNames, int clusterId)
{
    if (tracing())
        qz_logMsg(LOG_DEBUG1, "%s: numReasons=%d", pendName, numReasons);
    if (numReasons <= 0 || reasons == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return emptyText;
    }
    try {
        // The words are formatted completely before the assignment replaces the text of the
        // previous call.
        pendResult = qzbreason::pendReasonLines(numReasons, reasons, head, indexNames, clusterId);
        return pendResult.data();
    } catch (...) { // out of memory
        qzberrno = QZBE_NO_MEM;
        pendResult.clear();
        return emptyText;
    }
}

extern "C" char *qzb_suspreason(int reasons, int subreasons, loadIndexNames *indexNames)
{
    if (tracing())
        qz_logMsg(LOG_DEBUG1, "%s: reasons=%x, subreasons=%d", suspName, reasons, subreasons);
    try {
        // Only suspResult changes, so a text obtained from qzb_pendreason remains valid across
        // this call.
        suspResult = suspLine(reasons, subreasons, indexNames);
        return suspResult.data();
    } catch (...) { // out of memory
        qzberrno = QZBE_NO_MEM;
        suspResult.clear();
        return emptyText;
    }
}
