// Object value validators: numeric bounds, name lengths, load thresholds, host-group members
// and limit amounts, each problem a message in the request's buffer.
#include "batch/liveconf/licvalidate.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/conf/hostpattern.h"

namespace
{

// The answer of the integer parser for text that is malformed or out of bounds. It equals the
// upper bound passed in intOk, which is why the messages name 2147483646 as the largest valid
// number.
constexpr int kBadInt = 2147483647;
// The same mark for the float parser. The value is 2 to the power of 31, which a float holds
// exactly, so comparing with == is reliable. 2147483647 has no exact float form and would round to
// this number.
constexpr float kBadFloat = 2147483648.0f;

// A null pointer and an empty string both count as not given, so the checks skip them. row is a
// fixed position in the key table, and the table passed must have that many rows.
bool given(const LiCKeyRow *keys, int row)
{
    return keys[row].value != nullptr && keys[row].value[0] != '\0';
}

// Accepts 0 to 2147483646: the bounds passed lie one outside the valid range on both sides.
bool intOk(const char *text)
{
    return parseIntBounded_(text, 2147483647, -1) != kBadInt;
}

bool floatOk(const char *text)
{
    return parseFloatBounded_(text, 2147483648.0f, -1.0f) != kBadFloat;
}

// Turns the message buffer into a return code: one message is enough for -1. The buffer must
// therefore be an empty string before the check starts, since an older message would count as a
// failure. Without a buffer the answer is 0.
int bufferAnswer(const char *errBuf)
{
    return errBuf != nullptr && errBuf[0] != '\0' ? -1 : 0;
}

std::string trimmed(const std::string &s)
{
    // A text of nothing but blanks and tabs has no first character to find and gives an empty
    // string.
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A load value: unparsable counts as the upper end of the float range.
double loadValue(const std::string &text)
{
    // The wide lower bound lets negative numbers through the parser, so the caller's own range
    // decides about them. The mark for unparsable text is at least as large as the upper limits
    // used in this file and so fails the same range test.
    const float v = parseFloatBounded_(text.c_str(), 2147483648.0f, -2147483648.0f);
    return v == kBadFloat ? 2147483648.0 : static_cast<double>(v);
}

} // namespace

extern "C" {

// Checks rows 1 and 3 as integers and row 2 as a float. It goes on after a bad value, so one call
// reports all the problems, and the result comes from the buffer and not from a count.
int LiC_checkULimits(LiCKeyRow *keys, char *errBuf)
{
    static const char self[] = "LiC_checkULimits";
    if (keys == nullptr || errBuf == nullptr)
        return -1;
    for (int row : {1, 3})
        if (given(keys, row) && !intOk(keys[row].value))
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "<%s> for keyword <%s> must be a valid value between 0 and %d",
                             keys[row].value, keys[row].key, 2147483646);
    if (given(keys, 2) && !floatOk(keys[2].value))
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> is not a valid value for keyword <%s>",
                         keys[2].value, keys[2].key);
    return bufferAnswer(errBuf);
}

int LiC_checkQLimits(LiCKeyRow *keys, char *errBuf)
{
    static const char self[] = "LiC_checkQLimits";
    if (keys == nullptr || errBuf == nullptr)
        return -1;
    // Pairs a row with its message. The texts must take the value as a string and the upper limit
    // as an integer, in that order, because the loop passes the same arguments to all of them.
    struct Row {
        int row;
        const char *fmt;
    } ints[] = {{1, "UJOB_LIMIT value <%s> is not a non-negative integer between 0 and %d"},
                {3, "QJOB_LIMIT value <%s> is not a non-negative integer between 0 and %d"},
                {4, "HJOB_LIMIT value <%s> is not a non-negative integer between 0 and %d"}};
    for (const Row &r : ints)
        if (given(keys, r.row) && !intOk(keys[r.row].value))
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, r.fmt, keys[r.row].value, 2147483646);
    if (given(keys, 2) && !floatOk(keys[2].value))
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "PJOB_LIMIT value <%s> is not a non-negative float number between 0.00 "
                         "and %.2f",
                         keys[2].value, 2147483648.0);
    return bufferAnswer(errBuf);
}

// Returns the number of bad values and not -1, so that the host check can add it to its own count.
// keys must not be null here.
int LiC_checkHLimits(LiCKeyRow *keys, char *errBuf)
{
    static const char self[] = "LiC_checkHLimits";
    int failed = 0;
    // "!" is accepted in row 1 as a value of its own, beside the integers. Row 2 has no such
    // exception.
    if (given(keys, 1) && strcmp(keys[1].value, "!") != 0 && !intOk(keys[1].value)) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> is not a valid value for the key <%s>",
                         keys[1].value, keys[1].key);
        failed++;
    }
    if (given(keys, 2) && !intOk(keys[2].value)) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> is not a valid value for the key <%s>",
                         keys[2].value, keys[2].key);
        failed++;
    }
    return failed;
}

// Checks one "loadSched[/loadStop]" value, where both parts must be at least lower and less than
// upper. Returns the number of problems, 0 for a value not given.
int LiC_checkLoadThreshold(LiCKeyRow *keys, int row, double lower, double upper, char *errBuf)
{
    static const char self[] = "LiC_checkLoadThreshold";
    if (!given(keys, row))
        return 0;
    const std::string value(keys[row].value);
    const size_t slash = value.find('/');
    // Without a slash the position is npos, and substr then takes the whole text as loadSched.
    const std::string sched = trimmed(value.substr(0, slash));
    const std::string stop = slash != std::string::npos ? trimmed(value.substr(slash + 1)) : "";
    // Detects blanks around the parts by length. "0.7/2.5" gives 3 + 3 + 1 = 7, its full length,
    // and passes. "0.7 / 2.5" also gives 7 but is 9 long, so it is refused. Without a slash,
    // surrounding blanks are just trimmed.
    if (slash != std::string::npos && sched.size() + stop.size() + 1 < value.size()) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "You must specify \"loadSched[/loadStop]\" for load threshold");
        return 1;
    }
    int failed = 0;
    const double s = loadValue(sched);
    // The upper limit itself is refused: with limits 0.0 and 1.0, the value 0.99 passes and 1.0
    // does not.
    if (s < lower || s >= upper) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "Value <%s> of loadSched <%s> is not a float number between %1.1f and "
                         "%1.1f",
                         value.c_str(), keys[row].key, lower, upper);
        failed++;
    }
    // "0.7/" passes the length test with 3 + 0 + 1 = 4 and has an empty loadStop, which is left
    // unchecked.
    if (!stop.empty()) {
        const double t = loadValue(stop);
        if (t < lower || t >= upper) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "Value <%s> of loadStop <%s> is not a float number between %1.1f "
                             "and %1.1f",
                             value.c_str(), keys[row].key, lower, upper);
            failed++;
        }
    }
    return failed;
}

int LiC_checkHostBaseParams(LiCKeyRow *keys, char *errBuf)
{
    static const char self[] = "LiC_checkHostBaseParams";
    int failed = 0;
    // The longest name accepted has 39 characters, the number given in the message. An empty
    // string passes, so only null needs the test before strlen.
    if (keys[17].value != nullptr && strlen(keys[17].value) >= 40) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "Host type longer than the maximum allowed length %d", 39);
        failed++;
    }
    if (keys[16].value != nullptr && strlen(keys[16].value) >= 40) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "Host model longer than the maximum allowed length %d", 39);
        failed++;
    }
    return failed;
}

int LiC_checkHostBatchParams(LiCKeyRow *keys, char *errBuf)
{
    static const char self[] = "LiC_checkHostBatchParams";
    int failed = 0;
    // The lower bound passed here is 0 and not the -1 that floatOk uses, so the two checks are not
    // interchangeable.
    if (given(keys, 3) && parseFloatBounded_(keys[3].value, 2147483648.0f, 0.0f) == kBadFloat) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> is not a valid value for the key <%s>",
                         keys[3].value, keys[3].key);
        failed++;
    }
    // Rows 4 to 13 have no practical upper limit beyond the float mark, while row 14 must stay
    // below 1.0. The helpers return counts, so the sum covers the thresholds and the limits of
    // rows 1 and 2.
    for (int row = 4; row <= 13; row++)
        failed += LiC_checkLoadThreshold(keys, row, 0.0, 2147483648.0, errBuf);
    failed += LiC_checkLoadThreshold(keys, 14, 0.0, 1.0, errBuf);
    failed += LiC_checkHLimits(keys, errBuf);
    return failed;
}

// Checks the host name of the request and then the key rows, going on after a problem so that the
// buffer collects all messages. The result depends on the count of failures, so text already in
// the buffer does not matter. Either req or keys may be null, and its part is then skipped.
int LiC_parseCheckKeyValues4Host(const liveConfReq *req, LiCKeyRow *keys, char *errBuf, int client)
{
    static const char self[] = "LiC_parseCheckKeyValues4Host";
    (void)client;
    int failed = 0;
    if (req != nullptr && req->identity != nullptr && strlen(req->identity) >= 64) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "Host name longer than the maximum allowed length %d", 63);
        failed++;
    }
    if (keys != nullptr) {
        failed += LiC_checkHostBaseParams(keys, errBuf);
        failed += LiC_checkHostBatchParams(keys, errBuf);
    }
    return failed > 0 ? -1 : 0;
}

// Checks the blank-separated members in row 1. A missing request, table or value gives -1 without
// a message, whereas an empty value has no words and adds no message.
int LiC_checkHostGroupMember(const liveConfReq *req, LiCKeyRow *keys, char *errBuf)
{
    static const char self[] = "LiC_checkHostGroupMember";
    if (req == nullptr || keys == nullptr || keys[1].value == nullptr)
        return -1;
    std::set<std::string> seen;
    const std::string value(keys[1].value);
    size_t at = 0;
    while (at < value.size()) {
        const size_t b = value.find_first_not_of(" \t", at);
        if (b == std::string::npos)
            break;
        const size_t e = value.find_first_of(" \t", b);
        const std::string word =
            value.substr(b, e == std::string::npos ? std::string::npos : e - b);
        at = e == std::string::npos ? value.size() : e;
        // insert reports whether the word was new. For "h1 h2 h1" the third insertion fails, h1 is
        // reported and the check stops there, so members behind a duplicate are not examined.
        if (!seen.insert(word).second) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> contains duplicate items <%s>",
                             req->identity != nullptr ? req->identity : "", word.c_str());
            break;
        }
        const bool at_sign = word.find('@') != std::string::npos;
        // Adding and removing members needs plain names, so patterns are refused as well as "@".
        // An update refuses only "@" and lets patterns through. The pattern test comes first, so a
        // word that fails both tests gets one message.
        if (req->action == LIC_ADDMEMBER || req->action == LIC_RMMEMBER) {
            if (isRegExpName(word.c_str()))
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "Cannot specify a group member with special character \"[\", "
                                 "\"]\", \"*\" or \"@\"");
            else if (at_sign)
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "Cannot specify a group member with special character \"@\"");
        } else if (req->action == LIC_UPDATE && at_sign) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "Cannot specify a group member with special character \"@\"");
        }
    }
    return bufferAnswer(errBuf);
}

// Prepares and checks the rows of a limit. It changes the table: empty rows may be cleared and row
// 0 is replaced by the request's identity. The values it replaces are released with free(), so
// they must come from the heap.
int LiC_parseCheckKeyValues4Limit(const liveConfReq *req, LiCKeyRow *keys, char *errBuf, int client)
{
    static const char self[] = "LiC_parseCheckKeyValues4Limit";
    (void)client;
    if (req == nullptr || keys == nullptr)
        return -1;
    // Outside an update an empty value is the same as none and becomes null. An update keeps the
    // empty string for whoever uses the table next, and the checks below skip it through given().
    if (req->action != LIC_UPDATE)
        for (int row = 11; row <= 21; row++)
            if (keys[row].value != nullptr && keys[row].value[0] == '\0') {
                free(keys[row].value);
                keys[row].value = nullptr;
            }
    bool nameFailed = false;
    // The old name is released first, then row 0 gets its own copy, so the table does not depend
    // on the lifetime of the request.
    free(keys[0].value);
    if ((keys[0].value = putstr_(req->identity != nullptr ? req->identity : "")) == nullptr) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Bad keyword <%s> in limit Live Reconfig",
                         "NAME");
        nameFailed = true;
    }
    // Rows 20 and 21 take part in the clearing above but have no amount check here.
    for (int row = 11; row <= 19; row++) {
        if (!given(keys, row))
            continue;
        const char *key = keys[row].key;
        const char *value = keys[row].value;
        switch (row) {
        case 11:
        case 19:
            // "!" in row 11 gets a message of its own, while row 12 below accepts it.
            if (row == 11 && strcmp(value, "!") == 0)
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "<%s> is not a valid value for the keyword <%s> in limit Live "
                                 "Reconfig",
                                 value, key);
            else if (!intOk(value))
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "%s value <%s> is not a integer between %d and %d", key, value, 0,
                                 2147483646);
            break;
        case 12:
            if (strcmp(value, "!") != 0 && !floatOk(value))
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "%s value <%s> is not a float between %.2f and %.2f", key, value,
                                 0.0, 2147483647.0);
            break;
        case 13:
        case 15:
        case 17: {
            // These rows take a plain amount or a percentage, and the plain integer is tried
            // first.
            if (intOk(value))
                break;
            const size_t n = strlen(value);
            // "50%" has length 3, so number becomes "50" and is parsed with the bounds -1 and 101,
            // which admit 0 to 100. "120%" fails that and is reported as above 100%. A lone "%"
            // has length 1 and goes to the integer message instead.
            if (n > 1 && value[n - 1] == '%') {
                const std::string number(value, n - 1);
                const int v = parseIntBounded_(number.c_str(), 101, -1);
                if (v == kBadInt)
                    LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "%s value <%s%%> exceeds 100%%", key,
                                     number.c_str());
            } else {
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "%s value <%s> is not an integer between %d and %d", key, value, 0,
                                 2147483646);
            }
            break;
        }
        default:
            // Rows 14, 16 and 18 hold a percentage written as a bare number from 0 to 100.
            if (parseIntBounded_(value, 101, -1) == kBadInt)
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> value exceeds 100%%", key);
            break;
        }
    }
    // The failed copy of the name is tracked apart from the buffer, because bufferAnswer gives 0
    // when no buffer was passed.
    return bufferAnswer(errBuf) != 0 || nameFailed ? -1 : 0;
}

} // extern "C"
