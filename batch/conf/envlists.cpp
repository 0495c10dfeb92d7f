// ALLOW_EVENT_TYPE and ENV_VARS values, and the administrator id list.
#include "batch/conf/envlists.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

extern "C" {
// Owned by setClusterAdmIds, which frees and replaces it on each call, so a pointer kept from
// before dangles. NULL when there are no administrators; the count is not stored beside it.
int *clusterAdmIds = nullptr;
}

namespace
{

// Put into qzberrno for every complaint about a value, including those where the function still
// returns success.
constexpr int kConfError = 98;
// While this is NULL, every event word counts as unknown.
eventTypeByNameFn eventTypeByName = nullptr;
// The text checkEventTypes returns. It stays owned here, so callers must not free it, and it lasts
// only until the next call.
char *unknownEvent = nullptr;

// Compared as whole names in any letter case, so "Temp" is reserved as well.
const char *const kReservedEnvNames[] = {"COMPUTERNAME",
                                         "COMSPEC",
                                         "NTRESKIT",
                                         "OS2LIBPATH",
                                         "PROCESSOR_ARCHITECTURE",
                                         "PROCESSOR_IDENTIFIER",
                                         "PROCESSOR_LEVEL",
                                         "PROCESSOR_REVISION",
                                         "SYSTEMDRIVE",
                                         "SYSTEMROOT",
                                         "TEMP",
                                         "TMP",
                                         "QZB_JOBID",
                                         "QZB_HOSTS",
                                         "QZB_QUEUE",
                                         "QZB_JOBNAME",
                                         "QZB_TRAPSIGS",
                                         "QZB_JOBFILENAME",
                                         "QZB_RESTART",
                                         "QZB_EXIT_PRE_ABORT",
                                         "QZB_EXIT_REQUEUE",
                                         "QZ_JOBPID",
                                         "QZB_INTERACTIVE",
                                         "QZB_ACCT_MAP",
                                         "QZB_JOB_STARTER",
                                         "QZB_EVENT_ATTRIB",
                                         "QZM_VERSION",
                                         "QZB_SUB_",
                                         "QZB_JOBGROUP",
                                         "QZB_INTERACTIVE_SSH",
                                         "QZB_XJOB_SSH",
                                         "QZB_INTERACTIVE_TTY",
                                         "HOME",
                                         "PWD",
                                         "USER"};

// The cast matters: isspace is undefined for negative values, which a plain char may hold for
// bytes above 127.
bool space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && space(s[b]))
        b++;
    while (e > b && space(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

// Takes three strings in the order routine, pair and profile, as does every format handed to
// refuse in checkEnvPair.
const char *kNoSpace = "%s: The defined environment variable <%s> in the <%s> must have no space "
                       "around =, the value should be inside '' and the value should not contain "
                       "a comma (,), single quotes (') or double quotes (\"). Parameter ENV_VARS "
                       "ignored.";

} // namespace

extern "C" {

void setEventTypeByNameHook(eventTypeByNameFn fn)
{
    eventTypeByName = fn;
}

// Returns NULL when every word is a known event, else the first unknown word. Words after that one
// are not examined. Duplicates are only logged and never make the value fail.
char *checkEventTypes(const char *value, const char *fileName, int lineNo)
{
    free(unknownEvent);
    unknownEvent = nullptr;
    if (value == nullptr)
        return nullptr;
    std::string text = value;
    size_t start = 0;
    while (start < text.size() && space(text[start]))
        start++;
    text = text.substr(start);
    // Removes the opening quote and everything from the last remaining quote on, so "A B" followed
    // by x leaves A B. A missing closing quote is accepted.
    if (!text.empty() && text[0] == '"') {
        text = text.substr(1);
        const size_t last = text.rfind('"');
        if (last != std::string::npos)
            text.resize(last);
    }
    std::set<int> seen;
    std::string duplicates;
    int count = 0;
    for (const std::string &word : bconf::words(text.c_str())) {
        const int code = eventTypeByName != nullptr ? eventTypeByName(word.c_str()) : -1;
        if (code < 0) {
            unknownEvent = bconf::heapCopy(word);
            break;
        }
        // Only codes 1 to 71 are tracked for repeats. Each repeat counts, so a word given three
        // times adds 2 to count and is listed twice.
        if (code >= 1 && code <= 71 && !seen.insert(code).second) {
            duplicates += " " + word;
            count++;
        }
    }
    if (count > 0) {
        qz_logMsg(LOG_ERR,
                  count == 1
                      ? "%s: File %s in section Parameters ending at line %d: Value <%s> of "
                        "ALLOW_EVENT_TYPE contains duplicate event <%s>. Ignoring duplicate event."
                      : "%s: File %s in section Parameters ending at line %d: Value <%s> of "
                        "ALLOW_EVENT_TYPE contains duplicate events <%s>. Ignoring duplicate "
                        "events.",
                  "checkEventTypes", fileName != nullptr ? fileName : "", lineNo, value,
                  duplicates.c_str());
        // Set even when the result is NULL, so a non-zero qzberrno does not by itself mean an
        // unknown event.
        qzberrno = kConfError;
    }
    return unknownEvent;
}

// Copies the ids, so the list does not depend on the cluster record afterwards. The old list goes
// first; on a failed allocation the result is -1 and the pointer is NULL.
int setClusterAdmIds(const ClusterInfo *cluster)
{
    free(clusterAdmIds);
    clusterAdmIds = nullptr;
    if (cluster == nullptr || cluster->adminCount <= 0 || cluster->adminIds == nullptr)
        return 0;
    clusterAdmIds =
        static_cast<int *>(malloc(static_cast<size_t>(cluster->adminCount) * sizeof(int)));
    if (clusterAdmIds == nullptr)
        return -1;
    memcpy(clusterAdmIds, cluster->adminIds,
           static_cast<size_t>(cluster->adminCount) * sizeof(int));
    return 0;
}

// Checks one NAME='value' item: 0 when usable or blank, -1 when malformed (logged here), -2 when
// the name is reserved. The -2 case is silent because checkEnvVars logs it and goes on.
int checkEnvPair(const char *pair, const char *profile)
{
    if (pair == nullptr)
        return 0;
    const std::string p = pair;
    const std::string t = trimmed(p);
    if (t.empty())
        return 0;
    const char *prof = profile != nullptr ? profile : "";
    auto refuse = [&](const char *fmt) {
        qz_logMsg(LOG_ERR, fmt, "checkEnvPair", pair, prof);
        qzberrno = kConfError;
        return -1;
    };
    // Tested on the trimmed text, so blanks after the closing quote are accepted. t is not empty
    // here, which back() requires.
    if (t.back() != '\'')
        return refuse(kNoSpace);
    // Searched in the untrimmed text, because the checks below look at the characters on both
    // sides of "=". The first "=" splits, so the value may contain more of them.
    const size_t eq = p.find('=');
    if (eq == std::string::npos)
        return refuse("%s: The defined environment variable <%s> in the <%s> did not contain =, "
                      "parameter ENV_VARS ignored.");
    if (p.substr(0, eq).find('\'') != std::string::npos)
        return refuse(kNoSpace);
    const std::string name = trimmed(p.substr(0, eq));
    // This must come before the look at p[eq - 1] below: a non-empty name guarantees that eq is at
    // least 1.
    if (name.empty())
        return refuse("%s: The defined environment variable <%s> in the <%s> did not contain a "
                      "name, parameter ENV_VARS ignored.");
    const std::string after = p.substr(eq + 1);
    const size_t quotes = static_cast<size_t>(std::count(after.begin(), after.end(), '\''));
    // Refuses A= 'x' for the blank and A=' for having a single quote.
    if (after.empty() || space(after[0]) || quotes < 2 || after[0] != '\'')
        return refuse(kNoSpace);
    // The second quote must also be the last one. In A='b'c' the part after "=" has quotes at 0, 2
    // and 4, so 2 differs from 4 and the pair is refused.
    const size_t firstAfter = after.find('\'', 1);
    if (firstAfter != after.find_last_of('\''))
        return refuse("%s: The defined environment variable <%s> in the <%s> contains too many ', "
                      "parameter ENV_VARS ignored.");
    if (space(p[eq - 1]))
        return refuse(kNoSpace);
    for (const char *reserved : kReservedEnvNames)
        if (bconf::equalsNoCase(name.c_str(), reserved))
            return -2;
    return 0;
}

// Rebuilds the list without blanks around the pairs and without reserved names: "A='1', TMP='x'
// ,B='2'" becomes "A='1',B='2'", outer quotes included. *out is malloc'ed and passes to the
// caller. It stays NULL on -1, and also on 0 when nothing is left to set.
int checkEnvVars(char *value, const char *profile, char **out)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    const char *prof = profile != nullptr ? profile : "";
    if (value == nullptr)
        return 0;
    const size_t len = strlen(value);
    if (LogClassBits[0] & LC_TRACE)
        qz_logMsg(LOG_DEBUG, "%s: the ENV_VARS is %s, and %d \n", "checkEnvVars", value,
                  static_cast<int>(len));
    if (len == 0)
        return 0;
    // The length test catches a lone quote, which would be both first and last character, and
    // keeps len - 2 below from wrapping around.
    if (len < 2 || value[0] != '"' || value[len - 1] != '"') {
        qz_logMsg(LOG_ERR,
                  "%s: The value for ENV_VARS <%s> in the application profile <%s> is not "
                  "defined inside \"\", parameter ENV_VARS ignored.",
                  "checkEnvVars", value, prof);
        qzberrno = kConfError;
        return -1;
    }
    const std::string inner(value + 1, len - 2);
    if (inner.find('"') != std::string::npos) {
        qz_logMsg(LOG_ERR,
                  "%s: The value for ENV_VARS  <%s> in the application profile <%s> contains too "
                  "many \", parameter ENV_VARS ignored.",
                  "checkEnvVars", value, prof);
        qzberrno = kConfError;
        return -1;
    }
    if (trimmed(inner).empty()) {
        // Writes into the caller's buffer, so value must be writable. The two quotes fit, since
        // the text had at least two characters.
        strcpy(value, "\"\"");
        qz_logMsg(LOG_WARNING,
                  "%s: The value for ENV_VARS is empty in the application profile <%s>. Ignoring "
                  "ENV_VARS.",
                  "checkEnvVars", prof);
        qzberrno = kConfError;
        return 0;
    }
    std::string kept;
    size_t pos = 0;
    // Commas split before quotes are considered, so A='x,y' falls into A='x and y', and the first
    // piece is refused. After the last piece pos is size + 1, which ends the loop; empty pieces
    // from stray commas are skipped.
    while (pos <= inner.size()) {
        size_t comma = inner.find(',', pos);
        if (comma == std::string::npos)
            comma = inner.size();
        const std::string pair = inner.substr(pos, comma - pos);
        pos = comma + 1;
        if (pair.empty())
            continue;
        const int r = checkEnvPair(pair.c_str(), prof);
        // One malformed pair discards the whole list, including pairs already kept, while a
        // reserved name below loses only its own pair.
        if (r == -1)
            return -1;
        if (r == -2) {
            qz_logMsg(LOG_WARNING,
                      "%s: The value for ENV_VARS <%s> in the application profile <%s> is not "
                      "valid. Ignoring QZM internal/local specific environment variable %s",
                      "checkEnvVars", value, prof, pair.c_str());
            qzberrno = kConfError;
            continue;
        }
        // A piece of nothing but blanks passes checkEnvPair with 0, so it has to be dropped here.
        const std::string t = trimmed(pair);
        if (t.empty())
            continue;
        if (!kept.empty())
            kept += ',';
        kept += t;
    }
    // Reached when every pair was reserved or blank; the result is 0 with *out still NULL.
    if (kept.empty()) {
        qz_logMsg(LOG_WARNING,
                  "%s: The value for ENV_VARS is empty in the application profile <%s>, ignoring "
                  "ENV_VARS.",
                  "checkEnvVars", prof);
        qzberrno = kConfError;
        return 0;
    }
    *out = bconf::heapCopy("\"" + kept + "\"");
    if (*out == nullptr) {
        // The size is kept plus two quotes and the terminator: 5 characters of A='b' need 8 bytes.
        bconf::noMemory("checkEnvVars", "malloc", kept.size() + 3);
        return -1;
    }
    return 0;
}

} // extern "C"
