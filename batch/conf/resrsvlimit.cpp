// RESRSV_LIMIT of a queue: "[res=[min,]max] ..." checked and rewritten.
#include "batch/conf/resrsvlimit.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

namespace
{

constexpr const char *kRoutine = "parseResRsvLimit";
// The qzberrno value for a refused value and for a single ignored resource alike.
constexpr int kConfError = 98;
// Serves twice: as the upper bound given to parseFloatBounded_, and as the result that is taken to
// mean the text is no number in range.
constexpr float kLimit = 2147483648.0f;
// The longest resource name or number text kept, in characters; anything beyond it is cut off.
constexpr size_t kSlot = 39;
// Takes routine, file, line and the whole value, in that order. The message tails are appended to
// it, so their own conversions come after these four.
constexpr const char *kPrefix = "%s: File %s in section Queue ending at line %d: RESRSV_LIMIT <%s>";

// The cast matters because isspace is undefined for negative values, which a plain char above 127
// can have.
bool space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// One accepted resource. The numbers stay as the text that was written, not as floats, and min is
// empty when none was given.
struct Kept {
    std::string name, min, max;
};

// Checks and collects in two steps. brackets() must pass first, as it judges the shape of the
// whole value; groups() then walks the bracketed groups and gives each to one(), where a bad group
// is reported and dropped without affecting the others. Accepted groups gather in kept. The
// strings may throw std::bad_alloc, which parseResRsvLimit catches.
class Limit
{
  public:
    // The value is copied, but file and info are kept as pointers and must outlive the object.
    Limit(const std::string &value, const char *file, int line, const qzInfo *info)
        : v_(value), file_(file), line_(line), info_(info)
    {
    }

    // False when the whole value is refused (reported).
    bool brackets(size_t start)
    {
        // The scan needs only the last bracket seen and whether anything but blanks has followed
        // it. start must be at a '[', so that last is set from the first character on.
        int open = 0, close = 0;
        char last = 0;
        bool text = false;
        for (size_t i = start; i < v_.size(); i++) {
            const char c = v_[i];
            if (c == '[') {
                // A second '[' before any ']' is refused, with or without text between them: both
                // "[[a=5]" and "[a[b=5]" end here.
                if (last == '[')
                    return refuse(" syntax error. Expecting '[res={min,} max] ...'; ignoring "
                                  "RESRSV_LIMIT.");
                if (last == ']' && text)
                    return refuse(", resources must be in square brackets; ignoring "
                                  "RESRSV_LIMIT.");
                open++;
                last = c;
                text = false;
            } else if (c == ']') {
                // Refuses a ']' with no group open, as in "[a=5]]", and a group with nothing but
                // blanks in it, as in "[ ]".
                if (last == ']' || (last == '[' && !text))
                    return refuse(" syntax error. Expecting '[res={min,} max] ...'; ignoring "
                                  "RESRSV_LIMIT.");
                close++;
                last = c;
                text = false;
            } else if (!space(c)) {
                // Equal counts mean the scan is outside any group, so in "[a=5] b" the b is
                // refused.
                if (open == close)
                    return refuse(", resources must be in square brackets; ignoring "
                                  "RESRSV_LIMIT.");
                text = true;
            }
        }
        // Catches a last group left open: "[a=5" ends with open 1 and close 0.
        if (open != close)
            return refuse(" has mismatched square brackets; ignoring RESRSV_LIMIT.");
        return true;
    }

    void groups(size_t cursor)
    {
        for (;;) {
            while (cursor < v_.size() && space(v_[cursor]))
                cursor++;
            if (cursor >= v_.size() || v_[cursor] != '[')
                return;
            const size_t close = v_.find(']', cursor);
            if (close == std::string::npos) {
                refuse(" has mismatched square brackets; ignoring resources.");
                return;
            }
            // This search is not limited to the current group. If no '=' is left in the whole
            // value, no later group can be valid either, so the walk ends and keeps what it has.
            const size_t eq = v_.find('=', cursor);
            if (eq == std::string::npos) {
                report(" missing '=' near <%s>; ignoring the resource.", v_.substr(cursor));
                return;
            }
            const std::string group = v_.substr(cursor, close - cursor + 1);
            // The '=' found belongs to a later group. In "[a] [b=1]" the first ']' is at 2 and the
            // '=' at 6, so only "[a]" is dropped and the walk goes on to "[b=1]".
            if (eq > close) {
                report(" missing '=' near <%s>; ignoring the resource.", group);
            } else {
                one(cursor, eq, close, group);
            }
            cursor = close + 1;
        }
    }

    // Returns false in every case so that brackets() can report and fail in one statement. It does
    // not touch kept.
    bool refuse(const char *tail)
    {
        const std::string fmt = std::string(kPrefix) + tail;
        qz_logMsg(LOG_ERR, fmt.c_str(), kRoutine, file_, line_, v_.c_str());
        qzberrno = kConfError;
        return false;
    }

    std::vector<Kept> kept;

  private:
    // All three texts are passed whatever the tail uses; printf-style formatting ignores surplus
    // arguments. A tail may hold at most three conversions, each %s.
    void report(const char *tail, const std::string &a, const std::string &b = "",
                const std::string &c = "")
    {
        const std::string fmt = std::string(kPrefix) + tail;
        qz_logMsg(LOG_ERR, fmt.c_str(), kRoutine, file_, line_, v_.c_str(), a.c_str(), b.c_str(),
                  c.c_str());
        qzberrno = kConfError;
    }
    // The tail must hold %s, a floating conversion and %s in that order, for the number, the limit
    // and the resource name.
    void reportNumber(const char *tail, const std::string &number, const std::string &name)
    {
        const std::string fmt = std::string(kPrefix) + tail;
        qz_logMsg(LOG_ERR, fmt.c_str(), kRoutine, file_, line_, v_.c_str(), number.c_str(),
                  static_cast<double>(kLimit), name.c_str());
        qzberrno = kConfError;
    }

    // The word starting at or after pos (blanks and '=' skipped), and where it ends.
    std::string wordAt(size_t pos, size_t end, size_t *after) const
    {
        // Only the first word is returned. A comma ends a word but is not skipped, so text that
        // starts with one gives an empty word.
        while (pos < end && (space(v_[pos]) || v_[pos] == '='))
            pos++;
        size_t e = pos;
        while (e < end && !space(v_[e]) && v_[e] != '=' && v_[e] != ',')
            e++;
        *after = e;
        return v_.substr(pos, e - pos);
    }

    // The scan does not stop at a match, so with a repeated name the flags of the last one count.
    // Without shared information no name is known and each group is dropped.
    bool known(const std::string &name, int *flags) const
    {
        bool found = false;
        for (int i = 0; info_ != nullptr && i < info_->nRes && info_->resTable != nullptr; i++)
            if (name == info_->resTable[i].name) {
                *flags = info_->resTable[i].flags;
                found = true;
            }
        return found;
    }

    // Checks one group in the order name, minimum, maximum, their relation, repetition. The first
    // failure is reported and ends the group, so kept only receives entries that passed every
    // check.
    void one(size_t open, size_t eq, size_t close, const std::string &group)
    {
        size_t after = 0;
        // The name is cut before the look-up, so a longer one is matched by its first 39
        // characters.
        const std::string name = wordAt(open + 1, eq, &after).substr(0, kSlot);
        int flags = 0;
        if (!known(name, &flags)) {
            report(", resource <%s> not recognized; ignoring the resource <%s>.", name, name);
            return;
        }
        if (flags & 0x100) {
            report(", non-consumable resource <%s> cannot be specified; ignoring the resource "
                   "<%s>.",
                   name, name);
            return;
        }
        const size_t comma = v_.find(',', eq);
        std::string min;
        size_t maxFrom = eq + 1;
        // The comma may belong to a later group, as in "[a=1] [b=2,3]", so it counts only when it
        // lies before this group's ']'.
        if (comma != std::string::npos && comma < close) {
            maxFrom = comma + 1;
            bool text = false;
            for (size_t i = eq + 1; i < comma; i++)
                text = text || !space(v_[i]);
            // "[a=,5]" has only the comma and is taken as having no minimum. "[a==,5]" has text
            // before the comma, but wordAt skips the '=' and finds no word, so it is reported.
            if (text) {
                min = wordAt(eq + 1, comma, &after);
                if (min.empty()) {
                    report(", no minimum value specified in <%s>; ignoring the resource <%s>.",
                           group, name);
                    return;
                }
                if (parseFloatBounded_(min.c_str(), kLimit, -0.001f) == kLimit) {
                    reportNumber(", minimum value <%s> is not a float number between 0.0 and "
                                 "%4.1f; ignoring the resource <%s>.",
                                 min, name);
                    return;
                }
            }
        }
        // The maximum is read up to the next blank, not up to the bracket, so "[a=5]" gives "5]"
        // here. Whatever is attached to the bracket is thus seen and can be checked below.
        size_t pos = maxFrom;
        while (pos < v_.size() && space(v_[pos]))
            pos++;
        size_t end = pos;
        while (end < v_.size() && !space(v_[end]))
            end++;
        std::string max = v_.substr(pos, end - pos);
        const size_t bracket = max.find(']');
        if (max.empty() || bracket == 0) {
            report(", no maximum value specified in <%s>; ignoring the resource <%s>.", group,
                   name);
            return;
        }
        // The word ended at a blank before the bracket. "[a=5 ]" passes, because ']' is the next
        // character that is not blank; "[a=5 6]" has a second value there and is dropped.
        if (bracket == std::string::npos) {
            size_t next = end;
            while (next < v_.size() && space(v_[next]))
                next++;
            if (next >= v_.size() || v_[next] != ']') {
                report(", duplicate maximum value specified for resource <%s>; ignoring the "
                       "resource <%s>.",
                       name, name);
                return;
            }
        } else {
            // Something follows the bracket without a blank: for "[a=5][b=6]" the word is
            // "5][b=6]". Only the first group is dropped, and groups() still goes on to "[b=6]".
            if (bracket + 1 < max.size()) {
                report(", missing space between ']' and '[' near <%s>; ignoring the resource "
                       "<%s>.",
                       group + max[bracket + 1], name);
                return;
            }
            max.resize(bracket);
        }
        const float maxValue = parseFloatBounded_(max.c_str(), kLimit, -0.001f);
        if (maxValue == kLimit) {
            reportNumber(", maximum value <%s> is not a float number between 0.0 and %4.1f; "
                         "ignoring the resource <%s>.",
                         max, name);
            return;
        }
        // The minimum passed its range check above and is parsed again only to compare. Equal
        // values are allowed, so "[a=5,5]" is kept.
        if (!min.empty() && parseFloatBounded_(min.c_str(), kLimit, -0.001f) > maxValue) {
            report(", minimum value <%s> cannot be larger than maximum value <%s>; ignoring the "
                   "resource <%s>.",
                   min, max, name);
            return;
        }
        // The first accepted appearance wins: "[a=5] [a=7]" keeps 5. A group dropped earlier is
        // not in kept, so it does not block a later one with the same name.
        for (const Kept &k : kept)
            if (k.name == name) {
                report(", resource name <%s> cannot be specified more than once; ignoring after "
                       "first appearance.",
                       name);
                return;
            }
        kept.push_back({name, min.substr(0, kSlot), max.substr(0, kSlot)});
    }

    std::string v_;
    const char *file_;
    int line_;
    const qzInfo *info_;
};

} // namespace

extern "C" {

// Returns the number of resources kept, 0 when there is nothing to keep or the value is refused,
// and -1 when memory runs out. With a and b known and consumable, "[a=5]  [b=1, 2 ]" gives 2 and
// the text "[a=5] [b=1,2]", a heap copy that passes to the caller.
int parseResRsvLimit(const char *value, const char *fileName, const int *lineNo,
                     const qzInfo *sharedInfo, char **out)
{
    // Cleared before anything else, so each return without a result leaves NULL there.
    if (out != nullptr)
        *out = nullptr;
    if (value == nullptr || value[0] == '\0' || out == nullptr)
        return 0;
    try {
        Limit limit(value, fileName != nullptr ? fileName : "", lineNo != nullptr ? *lineNo : 0,
                    sharedInfo);
        size_t start = 0;
        while (value[start] != '\0' && space(value[start]))
            start++;
        // brackets() relies on starting at a '['. A value of blanks only also ends here, at its
        // terminating null.
        if (value[start] != '[') {
            limit.refuse(", resources must be in square brackets; ignoring RESRSV_LIMIT.");
            return 0;
        }
        if (!limit.brackets(start))
            return 0;
        limit.groups(start);
        // Each dropped group has had its own message; this one adds that nothing is left of the
        // value.
        if (limit.kept.empty()) {
            limit.refuse(" has no valid resource defined; ignoring RESRSV_LIMIT.");
            return 0;
        }
        std::string text;
        // Rebuilds the text in one fixed form: single blanks between groups, none inside them, and
        // the minimum with its comma only when one was given.
        for (const Kept &k : limit.kept) {
            if (!text.empty())
                text += ' ';
            text += "[" + k.name + "=" + (k.min.empty() ? "" : k.min + ",") + k.max + "]";
        }
        *out = bconf::heapCopy(text);
        if (*out == nullptr) {
            bconf::noMemory(kRoutine, "calloc", text.size() + 1);
            return -1;
        }
        return static_cast<int>(limit.kept.size());
    } catch (const std::bad_alloc &) {
        // No exception may leave a function with C linkage that C code can call, so a failed
        // string or vector allocation becomes -1 here. The size reported is that of the input, not
        // of the allocation that failed.
        bconf::noMemory(kRoutine, "malloc", strlen(value) + 1);
        return -1;
    }
}

} // extern "C"
