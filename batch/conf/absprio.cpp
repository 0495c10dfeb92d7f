// Absolute-priority factors of a queue: the APS_PRIORITY grammar, the checks of each factor
// entry against the parameters and the queue, grace periods, and the factor array.
#include "batch/conf/absprio.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/paramfile.h"

namespace
{

constexpr const char *kRoutine = "parseAbsPriority";
constexpr int kConfError = 98;
// Marks a factor that has no WEIGHT yet. It is a power of two, which a float holds exactly, so
// comparing with == is reliable.
constexpr float kNoWeight = 2147483648.0f;

const char *const kFactors[] = {"FS",        "RSRC", "WORK", "JPRIORITY",
                                "QPRIORITY", "MEM",  "SWAP", "PROC"};
// The values index kKeywords and the seen array of Parser::run, so the order must match and NONE
// must stay last, outside both.
enum Keyword { WEIGHT, LIMIT, GRACE, NONE };
const char *const kKeywords[] = {"WEIGHT", "LIMIT", "GRACE_PERIOD"};

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipWhite(char **p)
{
    while (isWhite(**p))
        (*p)++;
}

// One bound serves both WEIGHT and LIMIT; 1000000 applies while no parameters are loaded.
float valueBound()
{
    const parameterInfo *p = lastParamInfo();
    return p != nullptr ? p->apsValueBound : 1000000.0f;
}

// Accepts null, because buildApsFactors leaves entries in the table whose data it has already
// freed.
void freeFactor(void *data)
{
    auto *f = static_cast<queueFactorEnt *>(data);
    if (f != nullptr)
        free(f->name);
    free(f);
}

// The factor table, destroyed with its entries on every path.
struct FactorTable {
    HashTable table{};
    FactorTable() { h_initTab(&table, 37); }
    ~FactorTable() { h_destroyTab_(&table, freeFactor); }
    // A copied table would destroy the same entries twice.
    FactorTable(const FactorTable &) = delete;
    FactorTable &operator=(const FactorTable &) = delete;
};

// Parses one value such as "WEIGHT[[FS, 5] [MEM, 2]] LIMIT[[FS, 100]]". run() walks the brackets
// and hands each pair to entry(), which gathers weight, limit and grace period of a factor in one
// table record. The queue is changed only after the whole text has been walked, so a syntax error
// leaves its old factors alone.
class Parser
{
  public:
    Parser(queueInfoEnt *q, const char *file, int line, const char *section)
        : q_(q), file_(file), line_(line), section_(section != nullptr ? section : "")
    {
    }

    int run(char *value)
    {
        char *p = value;
        skipWhite(&p);
        bool seen[3] = {false, false, false};
        while (*p != '\0') {
            const size_t n = strcspn(p, " \t\n\r,[]");
            // Happens when a comma or bracket stands where a keyword is expected.
            if (n == 0)
                return structural("%s:File %s %s at line %d: WEIGHT, LIMIT or GRACE_PERIOD is "
                                  "missing");
            const std::string word(p, n);
            Keyword k = NONE;
            for (int i = 0; i < 3; i++)
                if (word == kKeywords[i])
                    k = static_cast<Keyword>(i);
            if (k == NONE)
                return structural("%s:File %s %s at line %d: wrong KEYWORD");
            // A repeated keyword gives up the whole line, whereas a factor repeated inside one
            // keyword only loses its later value, in entry().
            if (seen[k]) {
                if (file_ != nullptr)
                    qz_logMsg(LOG_WARNING,
                              "%s: Only one instance of WEIGHT/LIMIT/GRACE_PERIOD is allowed in "
                              "APS_PRIORITY line. Ignoring APS_PRIORITY line.",
                              file_);
                return -1;
            }
            seen[k] = true;
            p += n;
            skipWhite(&p);
            if (*p != '[')
                return structural("%s: File %s %s at line %d: '[' is missing");
            p++;
            skipWhite(&p);
            for (;;) {
                // Ends the keyword's list. It is tested before the inner '[', so an empty list
                // such as "WEIGHT[]" is accepted.
                if (*p == ']') {
                    p++;
                    skipWhite(&p);
                    break;
                }
                if (*p != '[')
                    return structural(
                        "%s: File %s %s at line %d: '[' or ']' is missing. Ignoring APS_PRIORITY");
                p++;
                skipWhite(&p);
                const size_t nameLen = strcspn(p, " \t\n\r,");
                if (nameLen == 0)
                    return structural("%s: File %s %s at line %d: No factor name specified");
                const std::string name(p, nameLen);
                p += nameLen;
                skipWhite(&p);
                if (*p != ',')
                    return structural("%s: File %s %s at line %d: ','is missing");
                p++;
                skipWhite(&p);
                // The value is ended in place by writing a null over its ']', and p then steps
                // past that null. In "[FS, 5]" the name is "FS" and the text "5"; blanks before
                // the ']' stay in the text.
                char *close = strchr(p, ']');
                if (close == nullptr)
                    return structural("%s: File %s %s at line %d: ']' is missing");
                *close = '\0';
                const std::string text = p;
                p = close + 1;
                if (!entry(k, name, text))
                    return -1;
                skipWhite(&p);
            }
        }
        int count = 0;
        queueFactorEnt *factors = buildApsFactors(&table_.table, &count);
        // Null can mean no weighted factor or no memory, and qzberrno tells them apart. Without
        // memory the queue keeps its old factors.
        if (factors == nullptr && qzberrno == QZBE_NO_MEM)
            return -1;
        // The names are separate allocations and must go before the array that points to them.
        // This also runs when no factor was accepted, so the queue then ends with none and -1 is
        // returned.
        for (int i = 0; i < q_->numFactors && q_->factors != nullptr; i++)
            free(q_->factors[i].name);
        free(q_->factors);
        q_->factors = factors;
        q_->numFactors = count;
        if (factors == nullptr) {
            qz_logMsg(LOG_ERR, "%s: File %s %s at line %d: No valid APS factor is defined. Ignored",
                      kRoutine, fileText(), section_, line_);
            return -1;
        }
        return 0;
    }

  private:
    const char *fileText() const { return file_ != nullptr ? file_ : ""; }

    // For errors that end the parse. The message is written only when a file name was given. Each
    // format must take routine, file, section and line, in that order.
    int structural(const char *fmt)
    {
        if (file_ != nullptr)
            qz_logMsg(LOG_ERR, fmt, kRoutine, file_, section_, line_);
        return -1;
    }

    // For errors that cost one entry: it logs even without a file name, sets qzberrno and lets the
    // parse go on. Further arguments follow the four fixed ones.
    template <typename... A> void refuse(const char *fmt, A... args)
    {
        qz_logMsg(LOG_ERR, fmt, kRoutine, fileText(), section_, line_, args...);
        qzberrno = kConfError;
    }

    // False only when memory runs out; a refused entry is skipped.
    bool entry(Keyword k, const std::string &name, const std::string &text)
    {
        // The comparison is exact, so "fs" is not taken for "FS".
        bool known = false;
        for (const char *f : kFactors)
            known = known || name == f;
        if (!known) {
            refuse("%s: File %s %s at line %d: Invalid factor value <%s>, ignored", name.c_str());
            return true;
        }
        const parameterInfo *params = lastParamInfo();
        // Job priorities need a positive MAX_USER_PRIORITY; without loaded parameters the factor
        // is refused as well.
        if (name == "JPRIORITY" && (params == nullptr || params->MAX_USER_PRIORITY <= 0)) {
            refuse("%s: File %s %s at line %d: APS factor JPRIORITY not permitted unless "
                   "MAX_USER_PRIORITY is defined in qzb.params.");
            return true;
        }
        if (name == "FS" && !(q_->policyFlags & Q_ATTRIB_FAIRSHARE)) {
            refuse(
                "%s: File %s %s at line %d: FAIRSHARE must be defined for this queue in order to "
                "use the FS factor in its APS_PRIORITY string. Ignoring FS factor.");
            return true;
        }
        const float bound = valueBound();
        float number = 0.0f;
        int grace = 0;
        bool valid = false;
        char why[256] = "";
        if (k == GRACE) {
            grace = parseApsGracePeriod(text.c_str());
            // INT_MAX is the parser's answer for bad text, and 0 is kept to mean that no grace
            // period was given.
            valid = grace != 0 && grace != INT_MAX;
            snprintf(why, sizeof why,
                     "The GRACE_PERIOD of an APS factor must be a positive integer, possibly "
                     "followed by s/m/h.");
        } else {
            number = parseFloatBounded_(text.c_str(), 2147483648.0f, -2147483648.0f);
            if (k == WEIGHT) {
                // A weight may be negative, a limit may not, and the bound itself is outside both
                // ranges. With a bound of 1000000, a weight of -5 is accepted and a limit of -5 is
                // refused.
                valid = number != 0.0f && number > -bound && number < bound;
                snprintf(why, sizeof why,
                         "The WEIGHT of an APS factor must be non-zero and within the range %.2f "
                         "to %.2f",
                         static_cast<double>(-bound), static_cast<double>(bound));
            } else {
                valid = number > 0.0f && number < bound;
                snprintf(why, sizeof why,
                         "The LIMIT of an APS factor must be a positive value less than %.2f",
                         static_cast<double>(bound));
            }
        }
        if (!valid) {
            qz_logMsg(LOG_ERR,
                      "%s: %s. Incorrect value <%s> given for %s of factor <%s>. Ignoring %s for "
                      "this factor.",
                      fileText(), why, text.c_str(), kKeywords[k], name.c_str(), kKeywords[k]);
            qzberrno = kConfError;
            return true;
        }
        // Catches values that pass the range tests but are almost zero: a weight of 1e-9 is
        // non-zero, yet is dropped here.
        if (k != GRACE && std::fabs(number) < 1e-8f) {
            qz_logMsg(LOG_ERR,
                      "%s: The WEIGHT and LIMIT of an APS factor may not be within %.2e of zero.  "
                      "Ignoring value <%s> given for WEIGHT or LIMIT of factor <%s>.",
                      fileText(), 1e-8, text.c_str(), name.c_str());
            return true;
        }
        // Entries are keyed by factor name, so WEIGHT, LIMIT and GRACE_PERIOD of one factor meet
        // in the same record whichever keyword comes first.
        int isNew = 0;
        HashEntry *e = h_addEnt_(&table_.table, name.c_str(), &isNew);
        if (e == nullptr) {
            bconf::noMemory(kRoutine, "malloc", sizeof(queueFactorEnt));
            return false;
        }
        auto *f = static_cast<queueFactorEnt *>(e->data);
        if (f == nullptr) {
            f = static_cast<queueFactorEnt *>(calloc(1, sizeof(queueFactorEnt)));
            if (f == nullptr || (f->name = putstr_(name.c_str())) == nullptr) {
                // f or its name may be null here, and free takes both cases. The entry stays in
                // the table with null data, which buildApsFactors skips.
                free(f);
                bconf::noMemory(kRoutine, "malloc", sizeof(queueFactorEnt));
                return false;
            }
            // These starting values double as "not given" marks for the repeat test below. An
            // accepted limit is less than the bound, so it cannot be mistaken for the mark.
            f->weight = kNoWeight;
            f->limit = bound;
            e->data = f;
        }
        const bool given = k == WEIGHT  ? f->weight != kNoWeight
                           : k == LIMIT ? f->limit != bound
                                        : f->gracePeriod != 0;
        // The first value wins: "WEIGHT[[FS, 5] [FS, 9]]" leaves FS at 5.
        if (given) {
            qz_logMsg(LOG_ERR,
                      "%s: Factor <%s> cannot be specified more than once in each of "
                      "WEIGHT/LIMIT/GRACE_PERIOD. Only the first %s definition for this factor is "
                      "used.",
                      fileText(), name.c_str(), kKeywords[k]);
            qzberrno = kConfError;
            return true;
        }
        if (k == WEIGHT)
            f->weight = number;
        else if (k == LIMIT)
            f->limit = number;
        else
            f->gracePeriod = grace;
        return true;
    }

    queueInfoEnt *q_;
    const char *file_;
    int line_;
    const char *section_;
    // Owns the factors while parsing. The queue receives copies, so destroying the table with the
    // parser does not touch them.
    FactorTable table_;
};

} // namespace

extern "C" {

// The unit must follow the digits directly: "2" and "2h" give 7200, "90m" gives 5400, while "2 h"
// is not valid. Blanks are allowed before the number and after the unit.
int parseApsGracePeriod(const char *text)
{
    if (text == nullptr)
        return INT_MAX;
    const char *p = text;
    while (isWhite(*p))
        p++;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        p++;
    // INT_MAX has ten digits, so a longer run cannot be valid, and stopping here keeps atoll
    // within its range. Leading zeros count as digits.
    if (p == digits || p - digits > 10)
        return INT_MAX;
    const long long n = atoll(std::string(digits, static_cast<size_t>(p - digits)).c_str());
    char unit = 'h';
    if (*p == 'h' || *p == 'm' || *p == 's')
        unit = *p++;
    while (isWhite(*p))
        p++;
    if (*p != '\0' || n <= 0 || n >= INT_MAX)
        return INT_MAX;
    // The limits are tested before multiplying. The largest products, 596522 * 3600 = 2147479200
    // and 35791393 * 60 = 2147483580, stay below INT_MAX, which is reserved for invalid text.
    switch (unit) {
    case 'h':
        return n <= 596522 ? static_cast<int>(n * 3600) : INT_MAX;
    case 'm':
        return n <= 35791393 ? static_cast<int>(n * 60) : INT_MAX;
    default:
        return static_cast<int>(n);
    }
}

// Works in two passes over the table: the first drops factors without a weight and counts the
// rest, the second copies them. *count stays 0 unless the whole array was built.
queueFactorEnt *buildApsFactors(HashTable *table, int *count)
{
    *count = 0;
    if (table == nullptr)
        return nullptr;
    int n = 0;
    HashWalk walk{};
    for (HashEntry *e = h_iterFirst_(table, &walk); e != nullptr; e = h_iterNext_(&walk)) {
        auto *f = static_cast<queueFactorEnt *>(e->data);
        if (f != nullptr && f->weight == kNoWeight) {
            freeFactor(f);
            // Cleared so that neither the second pass nor the table's destruction uses the freed
            // factor.
            e->data = nullptr;
        } else if (f != nullptr) {
            n++;
        }
    }
    // A factor with only a LIMIT or GRACE_PERIOD does not count, so "LIMIT[[FS, 100]]" alone
    // yields null.
    if (n == 0)
        return nullptr;
    auto *out =
        static_cast<queueFactorEnt *>(calloc(static_cast<size_t>(n), sizeof(queueFactorEnt)));
    if (out == nullptr) {
        bconf::noMemory(kRoutine, "malloc", static_cast<size_t>(n) * sizeof(queueFactorEnt));
        return nullptr;
    }
    int i = 0;
    for (HashEntry *e = h_iterFirst_(table, &walk); e != nullptr; e = h_iterNext_(&walk)) {
        const auto *f = static_cast<const queueFactorEnt *>(e->data);
        if (f == nullptr)
            continue;
        out[i] = *f;
        // The plain copy above shares the table's string; giving the array its own lets both be
        // freed independently.
        out[i].name = putstr_(f->name);
        if (out[i].name == nullptr) {
            // Entries before i own their names. Entry i has none, so only the earlier ones are
            // released.
            for (int j = 0; j < i; j++)
                free(out[j].name);
            free(out);
            bconf::noMemory(kRoutine, "malloc", strlen(f->name) + 1);
            return nullptr;
        }
        i++;
    }
    *count = n;
    return out;
}

int parseAbsPriority(queueInfoEnt *queue, char *value, const char *fileName, int lineNo,
                     const char *section)
{
    if (queue == nullptr || value == nullptr)
        return -1;
    // std::string may throw, and the exception must not pass through the C interface. Unwinding
    // destroys the parser and with it the table.
    try {
        Parser parser(queue, fileName, lineNo, section);
        return parser.run(value);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return -1;
    }
}

} // extern "C"
