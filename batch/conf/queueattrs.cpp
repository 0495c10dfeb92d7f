// PREEMPTION, MAX_RESERVE_TIME and the yes/no attribute keys of queues.
#include "batch/conf/queueattrs.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/readertables.h"

namespace
{

// Checks queue values and turns them into rewritten texts, a reservation time and attribute bits.
// checkPreemptQueues rebuilds a queue's PREEMPTION text: rewritePreemption finds each keyword,
// copyPreemptionQueues cuts out its bracketed list, and checkList keeps the names whose queues
// exist and have a fitting priority. That needs the queues named in the lists to be known to
// findQueueEntry with their priorities, so it belongs after the reading of the sections.
// getReserve and the addBinaryAttributes pair work on a single key row and don't depend on other
// queues. Refusals are logged, and many also set qzberrno to the value below.
constexpr int kConfError = 98;

// Gives the log formats an empty text in place of a null name.
const char *nameOf(const queueInfoEnt *q)
{
    return q->queueName != nullptr ? q->queueName : "";
}

// The test for pos 0 comes first so that text[-1] is not read. Accepting "]" lets a second keyword
// follow a list directly, as in "PREEMPTIVE[a]PREEMPTABLE".
bool hasWordBoundaryBefore(const char *text, int pos)
{
    return pos == 0 || bconf::isBlank(text[pos - 1]) || text[pos - 1] == ']';
}

// The checked queue list of one keyword; false when the list is not closed.
bool checkList(const std::string &list, const queueInfoEnt *queue, bool preemptive,
               std::string *accepted)
{
    for (const std::string &written : bconf::words(list.c_str())) {
        // name serves the look-up, while written goes into the result, so what stripPlusLevel cuts
        // off is still there in the rewritten list.
        std::string name = written;
        if (preemptive) {
            // stripPlusLevel works on the buffer it is given, so it gets a copy.
            std::string cut = name;
            if (!stripPlusLevel(cut.data())) {
                qz_logMsg(LOG_ERR,
                          "%s: Bad format queue name  <%s> in PREEMPTION for queue <%s>; ignored",
                          "copyPreemptionQueues", written.c_str(), nameOf(queue));
                qzberrno = kConfError;
                continue;
            }
            // Cutting inside the buffer does not change the string's size; going through c_str()
            // takes the text only up to its new end.
            name = cut.c_str();
        }
        const queueInfoEnt *other = findQueueEntry(name.c_str());
        if (other == nullptr) {
            qz_logMsg(LOG_ERR, "%s: Bad queue name <%s> in PREEMPTION for queue <%s>; ignored",
                      "copyPreemptionQueues", name.c_str(), nameOf(queue));
            qzberrno = kConfError;
            continue;
        }
        // A preemptive queue may list only queues of strictly lower priority, and a preemptable
        // one only queues of strictly higher priority. With priority 40, a PREEMPTIVE list keeps
        // 39 and refuses 40, and a PREEMPTABLE list keeps 41 and refuses 40. The queue's own name
        // therefore fails in both.
        if (preemptive && other->priority >= queue->priority) {
            qz_logMsg(LOG_ERR,
                      "%s: The priority of queue <%s> is <%d>, which is equal to or greater than "
                      "<%d> -- the priority of the preemptive queue <%s>; The queue name will be "
                      "ignored.",
                      "copyPreemptionQueues", name.c_str(), other->priority, queue->priority,
                      nameOf(queue));
            qzberrno = kConfError;
            continue;
        }
        if (!preemptive && other->priority <= queue->priority) {
            qz_logMsg(LOG_ERR,
                      "%s: The priority of queue <%s> is <%d>, which is equal to or less than <%d> "
                      "-- the priority of the preemptable queue <%s>; The queue name will be "
                      "ignored.",
                      "copyPreemptionQueues", name.c_str(), other->priority, queue->priority,
                      nameOf(queue));
            qzberrno = kConfError;
            continue;
        }
        *accepted += accepted->empty() ? "[" : " ";
        *accepted += written;
    }
    // False means that no name passed, which includes an empty list. Otherwise the text opens with
    // "[" and the caller adds the closing bracket.
    return !accepted->empty();
}

// Counts plain, case-sensitive occurrences, also inside longer words; whether a keyword stands
// alone is left to checkKeywordBounds.
int countOf(const std::string &text, const char *word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

int rewritePreemption(queueInfoEnt *queue)
{
    // A copy of its own, because the messages still quote the old text after queue->preemption has
    // been freed.
    const std::string old = queue->preemption;
    const char *keywords[] = {"PREEMPTIVE", "PREEMPTABLE"};
    const int bits[] = {Q_ATTRIB_PREEMPTIVE, Q_ATTRIB_PREEMPTABLE};
    if (countOf(old, keywords[0]) == 0 && countOf(old, keywords[1]) == 0) {
        qz_logMsg(LOG_ERR,
                  "%s: No Valid options specified in <%s> for PREEMPTION in queue <%s>; ignored",
                  "checkPreemptQueues", old.c_str(), nameOf(queue));
        // Without either keyword the text is dropped, but this counts as success and leaves
        // qzberrno alone.
        free(queue->preemption);
        queue->preemption = nullptr;
        return 0;
    }
    std::string fresh;
    // Builds the new text keyword by keyword, PREEMPTIVE first whatever the order in the file.
    // "PREEMPTABLE PREEMPTIVE[a b]" becomes "PREEMPTIVE[a b]  PREEMPTABLE ", if both names pass;
    // the two blanks come from the list's own ending and from the one added here.
    for (int k = 0; k < 2; k++) {
        const int count = countOf(old, keywords[k]);
        if (count == 0)
            continue;
        // The last occurrence is the one used, and the bounds are tested for that one alone.
        const size_t pos = old.rfind(keywords[k]);
        const int len = static_cast<int>(strlen(keywords[k]));
        if (checkKeywordBounds(old.c_str(), static_cast<int>(pos), len) != 0) {
            qz_logMsg(LOG_ERR,
                      "%s: Invalid keyword <%s> specified in <%s> for PREEMPTION in queue <%s>",
                      "checkPreemptQueues", keywords[k], old.c_str(), nameOf(queue));
            qzberrno = kConfError;
            // A keyword that fails the bounds is left out, and the other one can still be
            // accepted.
            continue;
        }
        char *list = nullptr;
        if (copyPreemptionQueues(old.c_str() + pos + len, &list, queue, k == 0) != 0) {
            qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", "checkPreemptQueues", "copyPreemptionQueues",
                      old.c_str());
            // copyPreemptionQueues replaces list only when it succeeds, so list is still null here
            // and free does nothing. One failing keyword drops the whole PREEMPTION text, even if
            // the other had passed.
            free(list);
            free(queue->preemption);
            queue->preemption = nullptr;
            return -1;
        }
        fresh += keywords[k];
        // A keyword without a list is kept alone; list is then still null.
        fresh += list != nullptr ? list : "";
        fresh += " ";
        free(list);
        queue->policyFlags |= bits[k];
        if (count > 1)
            qz_logMsg(LOG_ERR,
                      "%s: More than one <%s> is specified in PREEMPTION for queue <%s>; Only last "
                      "one will be used",
                      "checkPreemptQueues", keywords[k], nameOf(queue));
    }
    // Stays null when no keyword was accepted, and the queue then ends up without a PREEMPTION
    // text.
    char *text = nullptr;
    if (!fresh.empty()) {
        // The new text is made before the old one is freed, so if memory runs out the queue still
        // points to a valid text.
        text = bconf::heapCopy(fresh);
        if (text == nullptr) {
            bconf::noMemory("checkPreemptQueues", "malloc", old.size());
            return -1;
        }
    }
    free(queue->preemption);
    queue->preemption = text;
    return 0;
}

// Where and what of a Queue-section message.
struct Where {
    const char *file;
    int line;
};

// Each format starts with routine, file and line. One with a single text leaves b unused, as
// printf-style formatting ignores surplus arguments.
void refuseReserve(const char *fmt, const Where &w, const char *a, const char *b = nullptr)
{
    qz_logMsg(LOG_ERR, fmt, "getReserve", w.file, w.line, a, b);
    qzberrno = kConfError;
}

void setBinary(const char *fileName, const int *lineNo, queueInfoEnt *queue, const ConfKeyRow *row,
               int bit, const char *keyName, int32_t *word)
{
    // A row without a value means the key was not given, and the bit keeps its state.
    if (queue == nullptr || row == nullptr || row->value == nullptr)
        return;
    const char *file = fileName != nullptr ? fileName : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    // The NQS bit is in the first attribute word, so it is read there even when word points to the
    // other one.
    if (queue->policyFlags & Q_ATTRIB_NQS) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue ending at line %d: %s cannot be specified for an "
                  "NQS queue; ignored",
                  "addBinaryAttributes", file, line, keyName);
        qzberrno = kConfError;
        return;
    }
    const char *v = row->value;
    if (bconf::equalsNoCase(v, "y") || bconf::equalsNoCase(v, "yes")) {
        *word |= bit;
        return;
    }
    *word &= ~bit;
    // The bit has been cleared by now, so an unknown value ends like "no" but with a message.
    if (!bconf::equalsNoCase(v, "n") && !bconf::equalsNoCase(v, "no")) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue ending at line %d: %s value <%s> is not one of "
                  "'Y', 'y', 'n' or 'N'; ignored",
                  "addBinaryAttributes", file, line, keyName, v);
        qzberrno = kConfError;
    }
}

} // namespace

extern "C" {

int checkPreemptQueues(queueInfoEnt *queue)
{
    if (queue == nullptr || queue->preemption == nullptr)
        return 0;
    try {
        return rewritePreemption(queue);
    } catch (const std::bad_alloc &) {
        // rewritePreemption does nothing that can throw after freeing the old text, so the text is
        // still there to be measured. Catching here also keeps the exception from leaving a
        // function with C linkage.
        bconf::noMemory("checkPreemptQueues", "malloc", strlen(queue->preemption));
        return -1;
    }
}

// Only negative numbers are refused, so pos and keywordLen must come from a real match in text.
// For "PREEMPTIVE[a]" with 0 and 10 the character after is "[", which gives 0; in "NONPREEMPTIVE"
// the N before position 3 gives -1.
int checkKeywordBounds(const char *text, int pos, int keywordLen)
{
    if (text == nullptr || pos < 0 || keywordLen < 0)
        return -1;
    if (!hasWordBoundaryBefore(text, pos))
        return -1;
    const char after = text[pos + keywordLen];
    return after == '\0' || after == '[' || bconf::isBlank(after) ? 0 : -1;
}

int copyPreemptionQueues(const char *afterKeyword, char **out, const queueInfoEnt *queue,
                         int preemptive)
{
    if (afterKeyword == nullptr || out == nullptr || queue == nullptr)
        return -1;
    const char *p = afterKeyword;
    while (bconf::isBlank(*p))
        p++;
    // No list is a valid case: *out stays as it was, and the keyword stands without names.
    if (*p != '[')
        return 0;
    const char *close = strchr(p, ']');
    if (close == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: Missing <]> in <PREEMPTION> specification for queue <%s>; The line will "
                  "be ignored",
                  "copyPreemptionQueues", nameOf(queue));
        qzberrno = kConfError;
        return -1;
    }
    try {
        std::string accepted;
        // The text between the brackets: for "[a b]" close - p is 4, so 3 characters are taken.
        if (!checkList(std::string(p + 1, static_cast<size_t>(close - p - 1)), queue,
                       preemptive != 0, &accepted))
            return -1;
        accepted += "] ";
        // Joined before the old *out is freed, because the new text begins with a copy of it.
        char *joined = bconf::heapCopy(std::string(*out != nullptr ? *out : "") + accepted);
        if (joined == nullptr) {
            bconf::noMemoryCall("copyPreemptionQueues", "malloc");
            return -1;
        }
        free(*out);
        *out = joined;
        return 0;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("copyPreemptionQueues", "malloc");
        return -1;
    }
}

int getReserve(const ConfKeyRow *row, queueInfoEnt *queue, const char *fileName, int lineNo)
{
    if (row == nullptr || row->value == nullptr || queue == nullptr)
        return -1;
    const Where w{fileName != nullptr ? fileName : "", lineNo};
    const char *value = row->value;
    const char *key = row->key != nullptr ? row->key : "";
    const char *p = strstr(value, "MAX_RESERVE_TIME");
    if (p == nullptr) {
        refuseReserve("%s: File %s in section Queue ending at line %d: You must specify keyword "
                      "MAX_RESERVE_TIME; ignoring %s",
                      w, value);
        return -1;
    }
    p += strlen("MAX_RESERVE_TIME");
    while (bconf::isBlank(*p))
        p++;
    if (*p == '\0') {
        refuseReserve("%s: File %s in section Queue ending at line %d: you must specify a time "
                      "period for MAX_RESERVE_TIME; ignoring %s",
                      w, key);
        return -1;
    }
    if (*p != '[') {
        refuseReserve("%s: File %s in section Queue ending at line %d: MAX_RESERVE_TIME <%s> is "
                      "specified without '['; ignoring %s",
                      w, value, key);
        return -1;
    }
    // Digits must follow "[" directly, while blanks may stand before "]". "[30 ]" gives n = 2; "[
    // 30]" gives n = 0, stops at the 3 after the blank and is refused as lacking "]".
    const char *digits = ++p;
    while (*p >= '0' && *p <= '9')
        p++;
    const size_t n = static_cast<size_t>(p - digits);
    if (*p == ' ' || *p == '\t') {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p != ']') {
            refuseReserve("%s: File %s in section Queue ending at line %d: MAX_RESERVE_TIME is "
                          "specified without ']';ignoring %s",
                          w, key);
            return -1;
        }
    } else if (*p != ']') {
        refuseReserve("%s: File %s in section Queue ending at line %d: MAX_RESERVE_TIME is "
                      "specified without ']'; ignoring %s",
                      w, key);
        return -1;
    }
    // More digits than an int holds are refused like any other number out of range.
    char number[16] = "";
    // One byte is kept for the terminator, so up to 15 digits reach the parser.
    const bool fits = n < sizeof number;
    if (fits) {
        memcpy(number, digits, n);
        number[n] = '\0';
    }
    // INT_MAX stands for failure, both from the parser and for too many digits, which is why the
    // largest accepted time is INT_MAX - 1.
    const int minutes = fits ? parseIntBounded_(number, INT_MAX, 0) : INT_MAX;
    if (minutes == INT_MAX) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue ending at line %d: Value <%.*s> of "
                  "MAX_RESERVE_TIME for queue <%s> is not an integer between 1 and %d, "
                  "inclusive; ignored.",
                  "getReserve", w.file, w.line, static_cast<int>(n), digits, nameOf(queue),
                  INT_MAX - 1);
        qzberrno = kConfError;
        // Only a number out of range resets the field; the refusals above leave it untouched.
        queue->maxReservationTime = INT_MAX;
        return -1;
    }
    queue->maxReservationTime = minutes;
    // The bits are set only once the time has been accepted, and nothing here clears them.
    // BACKFILL may stand anywhere in the value.
    if (strstr(value, "BACKFILL") != nullptr)
        queue->policyFlags |= Q_ATTRIB_BACKFILL;
    if (strcmp(key, "RESOURCE_RESERVE") == 0)
        queue->policyFlags |= Q_ATTRIB_RESOURCE_RESERVE;
    return 0;
}

// The queue is tested here because its member's address is taken before setBinary can make its own
// test.
void addBinaryAttributes(const char *fileName, const int *lineNo, queueInfoEnt *queue,
                         const ConfKeyRow *row, int bit, const char *keyName)
{
    if (queue != nullptr)
        setBinary(fileName, lineNo, queue, row, bit, keyName, &queue->policyFlags);
}

void addBinaryAttributes3(const char *fileName, const int *lineNo, queueInfoEnt *queue,
                          const ConfKeyRow *row, int bit, const char *keyName)
{
    if (queue != nullptr)
        setBinary(fileName, lineNo, queue, row, bit, keyName, &queue->extraPolicyFlags);
}

} // extern "C"
