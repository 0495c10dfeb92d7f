// The cpuset checker: the CPUSET[...] block and the older keywords outside it, each keyword
// given once in either form, the rules between the cpuset type and the other keywords.
#include "batch/submit/cpuset.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/submit/extcheck.h"
#include "batch/submit/extcheck_internal.h"

namespace
{

using namespace extsched;

// The position of a name here is its bit number in the options word: checkCpusetOptions sets 1 <<
// i and printCpusetExtSchedOpt reads it back. Reordering changes the stored bits, and a new name
// also needs the two loops that count to 7.
const char *const optionNames[] = {"CPUSET_CPU_EXCLUSIVE",    "CPUSET_MEMORY_LOCAL",
                                   "CPUSET_MEMORY_EXCLUSIVE", "CPUSET_MEMORY_KERNEL_AVOID",
                                   "CPUSET_MEMORY_MANDATORY", "CPUSET_POLICY_PAGE",
                                   "CPUSET_POLICY_KILL"};
// The bits of CPUSET_POLICY_PAGE (index 5, 0x20) and CPUSET_POLICY_KILL (index 6, 0x40) in
// optionNames; these must follow if that table's order changes.
constexpr int kPolicyBits = 0x20 | 0x40;

// The keywords, in the order of their "given" marks.
enum Key { TYPE, NAME, CPU_LIST, MEM_LIST, OPTIONS, MAX_CPU, MAX_RADIUS, RESUME, NODE_EX, KEYS };
// Indexed by Key, so both lists must keep the same order.
const char *const keyNames[KEYS] = {"CPUSET_TYPE", "CPUSET_NAME",    "CPU_LIST",
                                    "MEM_LIST",    "CPUSET_OPTIONS", "MAX_CPU_PER_NODE",
                                    "MAX_RADIUS",  "RESUME_OPTION",  "NODE_EX"};

// The check under way.
struct Check {
    // Indexed by Key and shared by the block and the older form, which is how a keyword repeated
    // across the two is caught. It records that the keyword appeared, even with a blank value.
    bool given[KEYS] = {};
    bool memMandatory = false;
    int type = 0;
    std::string name, cpuList, memList;
    // The -1 defaults mean "no value", because 0 is a real value for a radius and stands for "n"
    // in nodeEx. For resumeOption 0 is free to mean "not given", as its real values start at 1.
    int maxRadius = -1, resumeOption = 0, options = 0, maxCpuPerNode = -1, nodeEx = -1;
    // CPUSET_F_* bits, copied into the result; they tell a reader of the result which fields were
    // set, including those given with a blank value.
    int flags = 0;
};
// One check for the whole process: the exported check functions write their findings here, so two
// checks must not overlap.
Check check;
// Holds the text of the latest failure, which cpusetErrMsg hands out by address.
char message[kMsgSize];

bool hpc()
{
    return (LogClassBits[0] & LC_HPC) != 0;
}

// Accepts digits alone, after trimming, so a sign or an inner blank is refused. The limit of 9
// characters keeps the largest value at 999999999, which fits an int, so callers can narrow the
// result. On false, *out is left as it was.
bool wholeNumber(const std::string &value, long long *out)
{
    const std::string t = trim(value);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = atoll(t.c_str());
    return true;
}

// Returns the Key index, which serves both the given marks and the switch in newKeyword, or -1 for
// an unknown word.
int keyOf(const std::string &keyword)
{
    for (int k = 0; k < KEYS; ++k)
        if (sameNoCase(keyword, keyNames[k]))
            return k;
    return -1;
}

// The id list of CPU_LIST or MEM_LIST.
int checkIdList(const char *value, const char *fn, const char *idMsg, const char *afterMsg,
                std::string &field, int flag)
{
    const std::string v = value != nullptr ? value : "";
    const std::string head = v.substr(0, kMsgSize - 1);
    size_t at = 0;
    // A wholly blank list skips the loop and counts as valid. After the last item, at is moved
    // past the end to stop the loop. For "0-3,,5" the items are "0-3", "" and "5", and the empty
    // one is passed over.
    while (!trim(head).empty() && at <= head.size()) {
        const size_t comma = head.find(',', at);
        const std::string item =
            head.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? head.size() + 1 : comma + 1;
        if (trim(item).empty())
            continue;
        // Splits at the first dash, so "1-2-3" fails on its second half "2-3", which is not all
        // digits. "-3" fails on the empty first half and "3-" on the empty second, each with its
        // own message.
        const size_t dash = item.find('-');
        long long n = 0;
        if (!wholeNumber(dash == std::string::npos ? item : item.substr(0, dash), &n)) {
            setMsg(message, idMsg, fn);
            return -1;
        }
        if (dash != std::string::npos && !wholeNumber(item.substr(dash + 1), &n)) {
            setMsg(message, afterMsg, fn);
            return -1;
        }
    }
    // Drops trailing commas and blanks but leaves the rest as written: "1,2, ," is kept as "1,2".
    // The field and its flag are set after the items have passed, so a refused list leaves both
    // unchanged.
    std::string kept = v;
    while (!kept.empty() && (kept.back() == ',' || isBlank(kept.back())))
        kept.pop_back();
    field = kept;
    check.flags |= flag;
    return 0;
}

// Marks a keyword given; false (with the message) when it was given before.
bool markGiven(int key, const std::string &asWritten, const char *fn)
{
    // The mark is set before the value is looked at, so the second appearance is refused whatever
    // either value holds.
    if (check.given[key]) {
        setMsg(message, "%s: syntax error, %s has been previously defined.", fn, asWritten.c_str());
        return false;
    }
    check.given[key] = true;
    return true;
}

// Shared by both syntaxes. The names are validated first, so memMandatory, which combinationRules
// reads, is not set from a list that was refused.
int cpusetOptionsOf(const std::string &value)
{
    if (checkCpusetOptions(value.c_str()) != 0)
        return -1;
    if (value.find("CPUSET_MEMORY_MANDATORY") != std::string::npos)
        check.memMandatory = true;
    return 0;
}

// Stores the value of one keyword of the block, either here or through the exported checker for
// it. The caller has already refused unknown keywords, so the default branch can stand for
// NODE_EX.
int newKeyword(int key, const std::string &keyword, const std::string &value)
{
    static const char fn[] = "checkNewSyntax()";
    long long n = 0;
    switch (key) {
    case TYPE:
        return checkCpusetType(value.c_str());
    case NAME:
        // The name is kept untrimmed: "CPUSET_NAME= a" stores " a".
        check.name = value;
        check.flags |= CPUSET_F_NAME;
        return 0;
    case CPU_LIST:
        return checkCpuList(value.c_str());
    case MEM_LIST:
        return checkMemList(value.c_str());
    case OPTIONS:
        return cpusetOptionsOf(value);
    case MAX_CPU:
        // A blank value is accepted and leaves maxCpuPerNode at -1, yet the flag below is still
        // set, so the result shows the keyword as given without a number. Unlike MAX_RADIUS, 0 is
        // refused.
        if (!trim(value).empty()) {
            if (!wholeNumber(value, &n) || n < 1) {
                setMsg(message, "%s: syntax error, the value of %s should be a positive integer.",
                       fn, keyword.c_str());
                return -1;
            }
            check.maxCpuPerNode = static_cast<int>(n);
        }
        check.flags |= CPUSET_F_MAX_CPU_PER_NODE;
        return 0;
    case MAX_RADIUS:
        // A blank value leaves maxRadius at -1 with its flag set; 0 is a valid radius here.
        if (!trim(value).empty()) {
            if (!wholeNumber(value, &n)) {
                setMsg(message,
                       "%s: syntax error, the value of %s should be a positive integer or 0.", fn,
                       keyword.c_str());
                return -1;
            }
            check.maxRadius = static_cast<int>(n);
        }
        check.flags |= CPUSET_F_MAX_RADIUS;
        return 0;
    case RESUME:
        return checkResumeOption(value.c_str());
    default:
        return checkNodeexOption(value.c_str());
    }
}

// The ';'-separated pieces of a text, as written.
std::vector<std::string> pieces(const std::string &text)
{
    // Empty pieces are kept: "a;" yields "a" and "", and an empty text yields one empty piece.
    // Both callers pass over blank pieces, so stray semicolons do no harm.
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t semi = text.find(';', at);
        out.push_back(text.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        if (semi == std::string::npos)
            break;
        at = semi + 1;
    }
    return out;
}

// Must run before a new check, or marks, option bits and flags of the previous one would carry
// over and show up as repeated keywords.
void resetCheck()
{
    check = Check();
    message[0] = '\0';
}

// Goes by the keyword's presence, so "MAX_RADIUS=" with no value still counts as a conflict.
bool anyGiven(std::initializer_list<Key> keys)
{
    for (Key k : keys)
        if (check.given[k])
            return true;
    return false;
}

// Needs both syntaxes parsed first, since it judges by the complete set of given marks. The cases
// are the numbers stored by checkCpusetType: 1 static, 2 dynamic, 3 none.
int typeRules()
{
    static const char fn[] = "cpusetSyntaxCheck()";
    switch (check.type) {
    case 1:
        if (!check.given[NAME]) {
            setMsg(message, "%s: CPUSET_NAME parameter must be defined, if CPUSET_TYPE=static.",
                   fn);
            return -1;
        }
        if (anyGiven({CPU_LIST, OPTIONS, MAX_RADIUS, RESUME, NODE_EX, MEM_LIST, MAX_CPU})) {
            setMsg(message,
                   "%s: CPUSET_TYPE=static cannot coexist with CPU_LIST, CPUSET_OPTIONS, "
                   "MAX_RADIUS, RESUME_OPTION, NODE_EX, MEM_LIST, and MAX_CPU_PER_NODE.",
                   fn);
            return -1;
        }
        break;
    case 2:
        if (check.given[NAME]) {
            setMsg(message, "%s: CPUSET_NAME parameter cannot coexist with CPUSET_TYPE=dynamic.",
                   fn);
            return -1;
        }
        break;
    case 3:
        if (anyGiven({NAME, CPU_LIST, MEM_LIST, OPTIONS, MAX_CPU, MAX_RADIUS, RESUME, NODE_EX})) {
            setMsg(message, "%s: CPUSET_TYPE=none cannot coexist with other parameters.", fn);
            return -1;
        }
        break;
    // Type 0 covers both a missing CPUSET_TYPE and a blank one.
    default:
        if (!check.given[NAME])
            break;
        if (anyGiven({CPU_LIST, OPTIONS, MAX_CPU, MAX_RADIUS, MEM_LIST, RESUME})) {
            setMsg(message,
                   "%s: CPUSET_NAME cannot coexist with CPU_LIST, CPUSET_OPTIONS, "
                   "MAX_CPU_PER_NODE, MAX_RADIUS, MEM_LIST and RESUME_OPTION. ",
                   fn);
            return -1;
        }
        // A name without a type implies static. The type flag is set too, so the result reads as
        // if CPUSET_TYPE=static had been written.
        check.type = 1;
        check.flags |= CPUSET_F_TYPE;
    }
    return 0;
}

// Rules between keywords that hold for whatever type was chosen. The first broken rule supplies
// the message, so the order decides what the user sees when several are broken.
int combinationRules()
{
    static const char fn[] = "cpusetSyntaxCheck()";
    if (check.given[MAX_CPU] && check.memMandatory) {
        setMsg(message, "%s: MAX_CPU_PER_NODE and CPUSET_MEMORY_MANDATORY cannot be used together.",
               fn);
        return -1;
    }
    // A blank NODE_EX is stored as 0, the same as "n", so it is refused here as well; leaving the
    // keyword out is accepted.
    if (check.memMandatory && check.given[NODE_EX] && check.nodeEx != 1) {
        setMsg(message, "%s: NODE_EX must be y|Y if CPUSET_MEMORY_MANDATORY is specified.", fn);
        return -1;
    }
    if (check.given[NODE_EX] && check.nodeEx == 1 && check.given[MAX_CPU]) {
        setMsg(message, "%s: NODE_EX cannot coexist with MAX_CPU_PER_NODE.", fn);
        return -1;
    }
    // For example, CPUSET_POLICY_KILL alone gives options 0x40, which meets the mask 0x60, and is
    // refused because the mandatory option is absent.
    if (check.given[OPTIONS] && (check.options & kPolicyBits) != 0 && !check.memMandatory) {
        setMsg(message,
               "%s: CPUSET_POLICY_PAGE or CPUSET_POLICY_KILL require CPUSET_MEMORY_MANDATORY.", fn);
        return -1;
    }
    return 0;
}

// The copy belongs to the caller, who must free it; nullptr stands for a field that was not given.
char *orNull(const std::string &s, bool given)
{
    return given ? putstr_(s.c_str()) : nullptr;
}

} // namespace

extern "C" {

// The caller owns the object and releases it with freeCpusetExtSchedOptObj.
cpusetExtSchedOpt *createCpusetExtSchedOptObj(void)
{
    auto *opt = static_cast<cpusetExtSchedOpt *>(calloc(1, sizeof(cpusetExtSchedOpt)));
    if (opt == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "createCpusetExtSchedOptObj()", "calloc()");
        return nullptr;
    }
    // The zeros from calloc would read as a radius of 0 and NODE_EX=n, so these three are set to
    // their "no value" mark.
    opt->maxRadius = -1;
    opt->maxCpuPerNode = -1;
    opt->nodeEx = -1;
    return opt;
}

// Frees the three strings along with the object, so they must be heap blocks of its own or NULL.
void freeCpusetExtSchedOptObj(cpusetExtSchedOpt *opt)
{
    if (opt == nullptr)
        return;
    free(opt->name);
    free(opt->cpuList);
    free(opt->memList);
    free(opt);
}

// Deep copy: dest ends up with its own strings. Since its old ones are freed, dest must come in
// initialised, for example from createCpusetExtSchedOptObj, and not as raw memory.
int dupCpusetExtSchedOptObj(cpusetExtSchedOpt *dest, const cpusetExtSchedOpt *src)
{
    static const char fn[] = "dupCpusetExtSchedOptObj()";
    if (dest == nullptr || src == nullptr) {
        qz_logMsg(LOG_ERR, "%s: cpusetExtSchedOpt object is NULL. Syntax check cannot proceed.",
                  fn);
        return -1;
    }
    // The copies are made before dest is touched, so a failure leaves dest as it was, and passing
    // the same object twice does not free strings still to be read.
    char *name = putstr_(src->name);
    char *cpuList = putstr_(src->cpuList);
    char *memList = putstr_(src->memList);
    if (name == nullptr || cpuList == nullptr || memList == nullptr) {
        // Some of the three may have succeeded; free accepts NULL for the others.
        free(name);
        free(cpuList);
        free(memList);
        setMsg(message, "%s: %s() failed.", fn, "putstr_()");
        return -1;
    }
    free(dest->name);
    free(dest->cpuList);
    free(dest->memList);
    *dest = *src;
    // The struct assignment brought over src's pointers. Without these lines both objects would
    // own the same strings and free them twice.
    dest->name = name;
    dest->cpuList = cpuList;
    dest->memList = memList;
    return 0;
}

int checkCpuList(const char *value)
{
    return checkIdList(value, "checkCpuList()", "%s: The CPU ID must be a positive integer or 0",
                       "%s: The CPU ID after '-' must be a positive integer or 0", check.cpuList,
                       CPUSET_F_CPU_LIST);
}

int checkMemList(const char *value)
{
    if (hpc())
        qz_logMsg(LOG_DEBUG, "%s: input memory = %s", "checkMemList()",
                  value != nullptr ? value : "");
    return checkIdList(value, "checkMemList()",
                       "%s: The MEM NODE ID must be a positive integer or 0",
                       "%s: The MEM NODE ID after '-' must be a positive integer or 0",
                       check.memList, CPUSET_F_MEM_LIST);
}

// Turns a '|'-separated list of names into bits of check.options. A blank value is valid: it adds
// no bits but still sets the flag.
int checkCpusetOptions(const char *value)
{
    static const char fn[] = "checkCpusetOptions()";
    // Only the first 2047 characters are looked at.
    const std::string v = std::string(value != nullptr ? value : "").substr(0, 2047);
    if (!trim(v).empty()) {
        size_t at = 0;
        while (at <= v.size()) {
            const size_t bar = v.find('|', at);
            const std::string name =
                trim(v.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            at = bar == std::string::npos ? v.size() + 1 : bar + 1;
            // Also catches a trailing bar: "CPUSET_MEMORY_LOCAL|" leaves an empty last name. The
            // loop runs while at equals the length for this reason.
            if (name.empty()) {
                setMsg(message, "%s: empty option in front of '|'.", fn);
                return -1;
            }
            int bit = 0;
            // "CPUSET_MEMORY_LOCAL|CPUSET_MEMORY_KERNEL_AVOID" matches indexes 1 and 3, giving
            // 0x02 | 0x08 = 0x0A. A bit left at 0 means that no name matched.
            for (int i = 0; i < 7; ++i)
                if (sameNoCase(name, optionNames[i]))
                    bit = 1 << i;
            if (bit == 0) {
                setMsg(message, "%s: %s is not a valid CPUSET option", fn, name.c_str());
                return -1;
            }
            check.options |= bit;
        }
    }
    check.flags |= CPUSET_F_OPTIONS;
    return 0;
}

// The numbers stored here are the cases of typeRules and the index into the type names of
// printCpusetExtSchedOpt. A blank value gives 0, which typeRules treats like a missing type,
// though the flag is set.
int checkCpusetType(const char *value)
{
    const std::string v = trim(value != nullptr ? value : "");
    if (v.empty())
        check.type = 0;
    else if (sameNoCase(v, "static"))
        check.type = 1;
    else if (sameNoCase(v, "dynamic"))
        check.type = 2;
    else if (sameNoCase(v, "none"))
        check.type = 3;
    else {
        setMsg(message, "%s: unknown CPUSET_TYPE %s.", "checkCpusetType()", v.c_str());
        return -1;
    }
    check.flags |= CPUSET_F_TYPE;
    return 0;
}

// A blank value means ANY_CPUS, so giving the keyword without a value differs from leaving it out,
// which keeps 0.
int checkResumeOption(const char *value)
{
    const std::string v = trim(std::string(value != nullptr ? value : "").substr(0, 511));
    if (v.empty() || sameNoCase(v, "ANY_CPUS"))
        check.resumeOption = 1;
    else if (sameNoCase(v, "ORIG_CPUS"))
        check.resumeOption = 2;
    else {
        setMsg(message, "%s: unknown RESUME_OPTION %s.", "checkResumeOption()", v.c_str());
        return -1;
    }
    check.flags |= CPUSET_F_RESUME_OPTION;
    return 0;
}

// A blank value means "n" (0), while -1 remains for a keyword that was not given.
int checkNodeexOption(const char *value)
{
    const std::string v = trim(std::string(value != nullptr ? value : "").substr(0, 511));
    if (v.empty() || sameNoCase(v, "n"))
        check.nodeEx = 0;
    else if (sameNoCase(v, "y"))
        check.nodeEx = 1;
    else {
        setMsg(message, "%s: unknown NODE_EX %s.", "checkNodeexOption()", v.c_str());
        return -1;
    }
    check.flags |= CPUSET_F_NODE_EX;
    return 0;
}

// Parses the text between the brackets. It is strict: a non-blank piece without '=' or with an
// unknown keyword ends the check.
int checkNewSyntax(const char *content)
{
    static const char fn[] = "checkNewSyntax()";
    try {
        for (const std::string &piece : pieces(content != nullptr ? content : "")) {
            // Splits at the first '=', so later ones belong to the value: "CPUSET_NAME=a=b" gives
            // "a=b".
            const size_t eq = piece.find('=');
            if (eq == std::string::npos) {
                if (trim(piece).empty())
                    continue;
                setMsg(message, "%s: syntax error, %s does not follow 'keyword = value' format.",
                       fn, trim(piece).c_str());
                return -1;
            }
            const std::string keyword = trim(piece.substr(0, eq));
            const std::string value = piece.substr(eq + 1);
            const int key = keyOf(keyword);
            if (key < 0) {
                setMsg(message, "%s: syntax error, unknown keyword %s.", fn, keyword.c_str());
                return -1;
            }
            // The mark comes first, so a repeated keyword is refused before its value can
            // overwrite the earlier one.
            if (!markGiven(key, keyword, fn) || newKeyword(key, keyword, value) != 0)
                return -1;
        }
    } catch (...) {
        // The string work can throw when memory runs out. Catching here turns that into -1 and a
        // message, so no exception leaves a function with C linkage.
        setMsg(message, "%s: %s() failed, %s.", fn, "calloc", strerror(ENOMEM));
        return -1;
    }
    return 0;
}

// Parses the text left outside the block. Unlike checkNewSyntax it passes over whatever it does
// not recognise, and of the known keywords it takes just CPU_LIST, CPUSET_OPTIONS and
// MAX_CPU_PER_NODE.
int checkOldSyntax(const char *text)
{
    static const char fn[] = "checkOldSyntax()";
    try {
        for (const std::string &piece : pieces(text != nullptr ? text : "")) {
            const size_t eq = piece.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string keyword = trim(piece.substr(0, eq));
            const std::string value = piece.substr(eq + 1);
            const int key = keyOf(keyword);
            if (key != CPU_LIST && key != OPTIONS && key != MAX_CPU)
                continue;
            // The marks may already be set by the block, so "CPU_LIST=1;CPUSET[CPU_LIST=2]" is
            // refused here.
            if (!markGiven(key, keyword, fn))
                return -1;
            long long n = 0;
            if (key == CPU_LIST && checkCpuList(value.c_str()) != 0)
                return -1;
            if (key == OPTIONS && cpusetOptionsOf(value) != 0)
                return -1;
            if (key == MAX_CPU && !wholeNumber(value, &n)) {
                setMsg(message,
                       "%s: syntax error, the value of %s should be a positive integer or 0.", fn,
                       keyword.c_str());
                return -1;
            }
        }
    } catch (...) {
        setMsg(message, "%s: %s() failed, %s.", fn, "calloc", strerror(ENOMEM));
        return -1;
    }
    return 0;
}

// Resets the shared state, parses the block, then the rest, applies the rules and finally copies
// the outcome into out. Until that copy out is untouched, so a refused text leaves it as it was.
// It must be an initialised object, because the copy frees its old strings.
int cpusetSyntaxCheck(const char *text, cpusetExtSchedOpt *out)
{
    static const char fn[] = "cpusetSyntaxCheck()";
    if (hpc())
        qz_logMsg(LOG_DEBUG, "%s, Entering this routine ...", fn);
    // Done before the NULL test, so that failure leaves the message empty and is reported in the
    // log instead.
    resetCheck();
    if (out == nullptr) {
        qz_logMsg(LOG_ERR, "%s: cpusetExtSchedOpt object is NULL. Syntax check cannot proceed.",
                  fn);
        return -1;
    }
    try {
        const std::string copy = text != nullptr ? text : "";
        std::string oldForm = copy;
        // The longer word is tried first because it contains the shorter one: finding "CPUSET["
        // inside "SGI_CPUSET[" would leave "SGI_" behind in the older-form text.
        size_t at = copy.find("SGI_CPUSET[");
        size_t keyLen = sizeof "SGI_CPUSET[" - 1;
        if (at == std::string::npos) {
            at = copy.find("CPUSET[");
            keyLen = sizeof "CPUSET[" - 1;
        }
        // When extBlockCounts_ turns the block down, oldForm remains the whole text and goes
        // through the older syntax alone.
        if (at != std::string::npos && extBlockCounts_(copy.c_str(), at)) {
            const size_t start = at + keyLen;
            const size_t close = copy.find(']', start);
            if (start >= copy.size() || close == std::string::npos) {
                setMsg(message,
                       "%s: syntax error, [] are not matched in cpuset external scheduling "
                       "option.",
                       fn);
                return -1;
            }
            // Cuts the block out so that its keywords are not met a second time: "A;CPUSET[...];B"
            // becomes "A;;B", and the empty piece is ignored.
            oldForm = copy.substr(0, at) + copy.substr(close + 1);
            if (checkNewSyntax(copy.substr(start, close - start).c_str()) != 0)
                return -1;
        }
        // The order matters: the rules need the marks from both syntaxes, and typeRules comes
        // before combinationRules, so its message wins when both would fail.
        if (checkOldSyntax(oldForm.c_str()) != 0 || typeRules() != 0 || combinationRules() != 0)
            return -1;
        cpusetExtSchedOpt work = {check.type,
                                  orNull(check.name, check.given[NAME]),
                                  check.maxRadius,
                                  check.resumeOption,
                                  orNull(check.cpuList, (check.flags & CPUSET_F_CPU_LIST) != 0),
                                  orNull(check.memList, (check.flags & CPUSET_F_MEM_LIST) != 0),
                                  check.options,
                                  check.maxCpuPerNode,
                                  check.nodeEx,
                                  check.flags};
        // work holds temporary copies and out receives its own, so those of work are freed below
        // whether or not the copy succeeded.
        const int rc = dupCpusetExtSchedOptObj(out, &work);
        free(work.name);
        free(work.cpuList);
        free(work.memList);
        if (rc != 0) {
            // Replaces the message that dupCpusetExtSchedOptObj has just set.
            setMsg(message, "%s: %s() failed.", fn, "dupCpusetExtSchedOpt()");
            return -1;
        }
        if (LogClassBits[0] & LC_TRACE)
            printCpusetExtSchedOpt(out);
    } catch (...) {
        setMsg(message, "%s: %s() failed, %s.", fn, "calloc", strerror(ENOMEM));
        return -1;
    }
    return 0;
}

// Returns the shared buffer itself: the caller must not free it, and must copy the text to keep it
// beyond the next check.
char *cpusetErrMsg(void)
{
    return message;
}

void printCpusetExtSchedOpt(const cpusetExtSchedOpt *opt)
{
    if (opt == nullptr) {
        qz_logMsg(LOG_DEBUG, "NULL cpuset ext sched opt");
        return;
    }
    // Indexed by the stored type and resumeOption; the range tests below keep an object filled
    // with other numbers from reading past these tables.
    static const char *const types[] = {"NO_TYPE", "static", "dynamic", "none"};
    static const char *const resumes[] = {"NULL", "ANY_CPUS", "ORIG_CPUS"};
    // The flags, not the values, decide between a value and "is not specified", so a keyword given
    // blank still prints, for example MAX_RADIUS=-1.
    const int f = opt->flags;
    qz_logMsg(LOG_DEBUG, "The CPUSET external scheduling options are:");
    if (f & CPUSET_F_TYPE)
        qz_logMsg(LOG_DEBUG, "CPUSET_TYPE=%s",
                  opt->type >= 0 && opt->type <= 3 ? types[opt->type] : "UNKNOWN");
    else
        qz_logMsg(LOG_DEBUG, "CPUSET_TYPE is not specified");
    if (f & CPUSET_F_NAME)
        qz_logMsg(LOG_DEBUG, "CPUSET_NAME=%s", opt->name != nullptr ? opt->name : "");
    else
        qz_logMsg(LOG_DEBUG, "CPUSET_NAME is not specified");
    if (f & CPUSET_F_MAX_RADIUS)
        qz_logMsg(LOG_DEBUG, "MAX_RADIUS=%d", opt->maxRadius);
    else
        qz_logMsg(LOG_DEBUG, "MAXRADIUS is not specified");
    if (f & CPUSET_F_RESUME_OPTION)
        qz_logMsg(LOG_DEBUG, "RESUME_OPTION=%s",
                  opt->resumeOption >= 0 && opt->resumeOption <= 2 ? resumes[opt->resumeOption]
                                                                   : "UNKNOWN");
    else
        qz_logMsg(LOG_DEBUG, "RESUME_OPTION is not specified");
    if (f & CPUSET_F_CPU_LIST)
        qz_logMsg(LOG_DEBUG, "CPULIST=%s", opt->cpuList != nullptr ? opt->cpuList : "");
    else
        qz_logMsg(LOG_DEBUG, "CPULIST is not specified");
    if (f & CPUSET_F_MEM_LIST)
        qz_logMsg(LOG_DEBUG, "MEMLIST=%s", opt->memList != nullptr ? opt->memList : "");
    else
        qz_logMsg(LOG_DEBUG, "MEMLIST is not specified");
    if (f & CPUSET_F_OPTIONS) {
        std::string names;
        // Names come out in table order, whatever order they were written in; 0x0A prints
        // CPUSET_MEMORY_LOCAL|CPUSET_MEMORY_KERNEL_AVOID.
        for (int i = 0; i < 7; ++i)
            if (opt->options & (1 << i)) {
                if (!names.empty())
                    names += '|';
                names += optionNames[i];
            }
        qz_logMsg(LOG_DEBUG, "CPUSET_OPTIONS=%s",
                  names.empty() ? "CPUSET_NO_OPTION" : names.c_str());
    } else {
        qz_logMsg(LOG_DEBUG, "CPUSET_OPTIONS is not specified");
    }
    if (f & CPUSET_F_MAX_CPU_PER_NODE)
        qz_logMsg(LOG_DEBUG, "MAX_CPU_PER_NODE=%d", opt->maxCpuPerNode);
    else
        qz_logMsg(LOG_DEBUG, "MAX_CPU_PER_NODE is not specified");
    if (f & CPUSET_F_NODE_EX)
        qz_logMsg(LOG_DEBUG, "NODE_EX=%s",
                  opt->nodeEx >= 1   ? "y"
                  : opt->nodeEx == 0 ? "n"
                                     : "NULL");
    else
        qz_logMsg(LOG_DEBUG, "NODE_EX is not specified");
}

} // extern "C"
