// Requeue exit value lists: the word splitter, the check with its rewritten text, and the
// parse into submission entries.
#include "batch/conf/requeue.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

namespace
{

constexpr const char *kRoutine = "requeueEValuesCheck";
constexpr int kConfError = 98;

// Messages in the order Q1, A1, Q2, A2, Q5, A5, Q3, A3, Q4, A4, P1, P2, P3, P4.
const char *const kMessages[] = {
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> is "
    "not an integer between 0-255; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> of application profile <%s> in qzb.applications is not an "
    "integer between 0-255; ignoring",
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> is "
    "repeated; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> of application profile <%s> in qzb.applications is repeated; "
    "ignoring",
    "%s: File %s in section Queue ending at line %d: No valid requeue exit values <%s> for queue "
    "<%s>; ignoring",
    "%s: No valid requeue exit values <%s> for application profile <%s> in qzb.applications; "
    "ignoring",
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> "
    "with \"all\"; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> for application profile <%s> in qzb.applications with "
    "\"all\"; ignoring",
    "%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> "
    "without \"all\"; ignoring",
    "%s: REQUEUE_EXIT_VALUES <%s> for application profile <%s> in qzb.applications without "
    "\"all\"; ignoring",
    "%s: File %s in the Parameters section ending at line %d: An exit value <%s> in "
    "PREEXEC_EXCLUDE_EXIT_VALUES/PREEXEC_EXCLUDE_HOST_EXIT_VALUES is specified more than once; "
    "ignoring redundant values",
    "%s: File %s in the Parameters section ending at line %d: Requeue exit value <%s> must be an "
    "integer between 1-98 or 100-255; ignoring",
    "%s: File %s in the Parameters section ending at line %d: The value \"all\" overrides the "
    "specific exit value <%s>; ignoring the specific value",
    "%s: File %s in the Parameters section ending at line %d: The value <%s> can only be "
    "specified when using the keyword \"all\"; ignoring the value",
};

enum Problem { NOT_INT, REPEATED, NO_VALID, WITH_ALL, WITHOUT_ALL };

// Submission error numbers of each problem.
const int kSubmitErrors[] = {299, 300, 303, 301, 302};

bool startsNoCase(const char *word, const char *prefix)
{
    const size_t n = strlen(prefix);
    if (strlen(word) < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (tolower(static_cast<unsigned char>(word[i])) !=
            tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Thrown in the submission mode at the first problem.
struct Stop {
};

class Check
{
  public:
    Check(const char *text, const char *file, const char *name, int line, int mode)
        : text_(text), file_(file != nullptr ? file : ""), name_(name != nullptr ? name : ""),
          line_(line), mode_(mode)
    {
    }

    void problem(Problem p, const char *word)
    {
        result_ = -1;
        if (mode_ == REQUEUE_MODE_SUBMIT) {
            fprintf(stderr, "%s: ", word);
            qzberrno = kSubmitErrors[p];
            throw Stop{};
        }
        if (mode_ == REQUEUE_MODE_PARAMS) {
            static const int params[] = {11, 10, -1, 12, 13};
            if (params[p] >= 0)
                qz_logMsg(LOG_ERR, kMessages[params[p]], kRoutine, file_, line_, word);
            return;
        }
        static const int base[] = {0, 2, 4, 6, 8};
        const int index = base[p] + (mode_ == REQUEUE_MODE_APP ? 1 : 0);
        if (mode_ == REQUEUE_MODE_APP)
            qz_logMsg(LOG_ERR, kMessages[index], kRoutine, word, name_);
        else
            qz_logMsg(LOG_ERR, kMessages[index], kRoutine, file_, line_, word, name_);
    }

    // The part that holds "all": 0 none, 1 main, 2 exclusion.
    void findAll()
    {
        std::string copy = text_;
        char *cursor = copy.data();
        bool inside = false;
        while (char *w = getNextWordParen(&cursor)) {
            if (startsNoCase(w, "EXCLUDE(")) {
                inside = true;
            } else if (inside && w[0] == ')') {
                inside = false;
            } else if (strcmp(w, "all") == 0) {
                if (allPart_ != 0) {
                    problem(REPEATED, "all");
                    return;
                }
                allPart_ = inside ? 2 : 1;
            }
        }
    }

    int run(char **out)
    {
        findAll();
        std::string copy = text_;
        char *cursor = copy.data();
        bool inside = false;
        bool allKept = false;
        while (char *w = getNextWordParen(&cursor)) {
            const std::string word = w;
            const int part = inside ? 2 : 1;
            if (isIntString_(w) && parseIntBounded_(w, 256, -1) != INT_MAX) {
                const int v = parseIntBounded_(w, 256, -1);
                if (mode_ == REQUEUE_MODE_PARAMS && (v == 0 || v == 99))
                    problem(NOT_INT, w);
                else if (allPart_ == part)
                    problem(WITH_ALL, w);
                else if (!keep(v, w))
                    problem(REPEATED, w);
            } else if (word == "all") {
                if (!allKept)
                    append(word);
                allKept = true;
            } else if (word[0] == '~') {
                const char *rest = w + 1;
                const int v = isIntString_(rest) ? parseIntBounded_(rest, 256, -1) : INT_MAX;
                if (v == INT_MAX || (mode_ == REQUEUE_MODE_PARAMS && (v == 0 || v == 99)))
                    problem(NOT_INT, w);
                else if (allPart_ != part)
                    problem(WITHOUT_ALL, w);
                else if (!keep(-v, w))
                    problem(REPEATED, w);
            } else if (startsNoCase(w, "EXCLUDE")) {
                if (mode_ == REQUEUE_MODE_SUBMIT && w[7] != '(') {
                    fprintf(stderr, "%s: ", w);
                    qzberrno = 333;
                    throw Stop{};
                }
                if (mode_ == REQUEUE_MODE_PARAMS) {
                    problem(NOT_INT, w);
                } else {
                    append(word);
                    inside = true;
                }
            } else if (inside && word[0] == ')') {
                if (mode_ == REQUEUE_MODE_PARAMS) {
                    problem(NOT_INT, w);
                } else {
                    append(word);
                    inside = false;
                }
            } else {
                problem(NOT_INT, w);
            }
        }
        if (kept_.empty() && !allKept) {
            if (mode_ != REQUEUE_MODE_PARAMS)
                problem(NO_VALID, text_);
            qzberrno = kConfError;
            return -1;
        }
        if (!rewritten_.empty() && rewritten_.back() == ' ')
            rewritten_.pop_back();
        *out = bconf::heapCopy(rewritten_);
        if (*out == nullptr) {
            bconf::noMemory(kRoutine, "malloc", rewritten_.size() + 1);
            return -1;
        }
        if (result_ != 0)
            qzberrno = kConfError;
        return result_;
    }

  private:
    // Values 1 to 255 (and their "~" forms) are compared; a full table or text refuses more.
    bool keep(int v, const char *word)
    {
        if (v != 0 && std::find(kept_.begin(), kept_.end(), v) != kept_.end())
            return false;
        if (kept_.size() >= REQUEUE_MAX_VALUES ||
            rewritten_.size() + strlen(word) + 1 > REQUEUE_TEXT_MAX)
            return false;
        kept_.push_back(v);
        append(word);
        return true;
    }
    void append(const std::string &word)
    {
        if (rewritten_.size() + word.size() + 1 > REQUEUE_TEXT_MAX)
            return;
        rewritten_ += word;
        rewritten_ += ' ';
    }

    const char *text_;
    const char *file_;
    const char *name_;
    int line_;
    int mode_;
    int allPart_ = 0;
    int result_ = 0;
    std::vector<int> kept_;
    std::string rewritten_;
};

// Room of the entry array of the running parse.
int requeueRoom = 16;

} // namespace

extern "C" {

char *getNextWordParen(char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    char *start = *cursor;
    while (*start != '\0' && isspace(static_cast<unsigned char>(*start)))
        start++;
    char *word = nextWord_(cursor);
    if (word == nullptr)
        return nullptr;
    if (char *open = strchr(word, '(')) {
        *cursor = start + (open - word) + 1;
        open[1] = '\0';
        return word;
    }
    char *close = strchr(word, ')');
    if (close != nullptr && close != word) {
        *cursor = start + (close - word);
        *close = '\0';
        return word;
    }
    return word;
}

int requeueEValuesCheck(char **out, const char *text, const char *fileName, const char *name,
                        int lineNo, int mode)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    if (text == nullptr)
        text = "";
    try {
        Check check(text, fileName, name, lineNo, mode);
        return check.run(out);
    } catch (const Stop &) {
        return -1;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return -1;
    }
}

int addRequeueEValue(requeueExitValue **entries, int count, int value, int kind)
{
    if (entries == nullptr || *entries == nullptr || count < 0)
        return -1;
    for (int i = 0; i < count; i++)
        if ((*entries)[i].exitValue == value)
            return -1;
    if (count + 2 > requeueRoom) {
        const int room = requeueRoom * 2;
        auto *grown = static_cast<requeueExitValue *>(
            realloc(*entries, static_cast<size_t>(room) * sizeof(requeueExitValue)));
        if (grown == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return -1;
        }
        *entries = grown;
        requeueRoom = room;
    }
    (*entries)[count] = requeueExitValue{kind, value, 1};
    (*entries)[count + 1] = requeueExitValue{REQUEUE_KIND_END, 0, 0};
    return 0;
}

int parseRequeueEValues(requeueExitValue **entries, const char *text, int *errorFlag, int mode)
{
    if (entries == nullptr)
        return -1;
    *entries = nullptr;
    requeueRoom = 16;
    auto *list = static_cast<requeueExitValue *>(
        malloc(static_cast<size_t>(requeueRoom) * sizeof(requeueExitValue)));
    if (list == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    list[0] = requeueExitValue{REQUEUE_KIND_END, 0, 0};
    int count = 0;
    std::string copy = text != nullptr ? text : "";
    char *cursor = copy.data();
    bool inside = false;
    auto fail = [&](int err) {
        if (mode == REQUEUE_MODE_SUBMIT || err == QZBE_NO_MEM) {
            qzberrno = err;
            free(list);
            return true;
        }
        if (errorFlag != nullptr)
            *errorFlag = 1;
        return false;
    };
    while (char *w = getNextWordParen(&cursor)) {
        int value = INT_MIN;
        bool invalid = false;
        if (isIntString_(w)) {
            const int v = parseIntBounded_(w, 256, -1);
            invalid = v == INT_MAX;
            value = v;
        } else if (w[0] == '~') {
            const int v = isIntString_(w + 1) ? parseIntBounded_(w + 1, 256, -1) : INT_MAX;
            invalid = v == INT_MAX;
            value = v == 0 ? INT_MAX - 1 : -v;
        } else if (strncmp(w, "all", 3) == 0) {
            value = INT_MAX;
        } else if (startsNoCase(w, "EXCLUDE(")) {
            inside = true;
            continue;
        } else if (w[0] == ')') {
            inside = false;
            continue;
        } else {
            continue;
        }
        if (invalid) {
            if (fail(299))
                return -1;
            continue;
        }
        const int kind =
            mode == REQUEUE_MODE_PARAMS || inside ? REQUEUE_KIND_EXCLUDE : REQUEUE_KIND_VALUE;
        const int saved = qzberrno;
        qzberrno = 0;
        const int added = addRequeueEValue(&list, count, value, kind);
        const bool noMemory = qzberrno == QZBE_NO_MEM;
        if (!noMemory)
            qzberrno = saved;
        if (added != 0) {
            if (fail(noMemory ? QZBE_NO_MEM : 300))
                return -1;
            continue;
        }
        count++;
    }
    auto *shrunk = static_cast<requeueExitValue *>(
        realloc(list, static_cast<size_t>(count + 1) * sizeof(requeueExitValue)));
    if (shrunk == nullptr) {
        free(list);
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    *entries = shrunk;
    return count + 1;
}

int checkQueueRequeueEValues(queueInfoEnt *queue, const char *value, const char *fileName,
                             const int *lineNo)
{
    if (queue == nullptr)
        return 0;
    char *text = nullptr;
    const int r = requeueEValuesCheck(&text, value, fileName, queue->queueName,
                                      lineNo != nullptr ? *lineNo : 0, REQUEUE_MODE_QUEUE);
    free(queue->requeueExitValues);
    queue->requeueExitValues = text;
    return r == -1 ? 0 : 1;
}

} // extern "C"
