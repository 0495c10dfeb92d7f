// Queue keys that name the queue and say who may use it and where its jobs run: QUEUE_NAME,
// NQS_QUEUES, PRIORITY, NICE, USERS, HOSTS, DESCRIPTION and ADMINISTRATORS.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/conf/confutil.h"
#include "batch/conf/memberlists.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/readertables.h"

namespace bqueue
{

namespace
{

// Checks the keys that name a queue and say who may use it and where its jobs run, and writes the
// accepted values into the queue record behind the QCtx. checkIdentityKeys has to come first,
// because the host checks print the stored queue name in their messages. Values the queue can do
// without are reported and passed over, while a false return refuses the queue or tells of a
// failed allocation. Host exclusions are resolved before parseGroups sees them, and the HOSTS row
// is rewritten with the result, so a later read of that row gets the resolved text.
constexpr size_t kQueueNameMax = 59;
constexpr size_t kDescriptionMax = 5120;
constexpr const char *kListContext = " in section  Queue ending";

// The names before the first "~" and the excluded names, each with a leading blank.
void extractUserList(const char *list, std::string *included, std::string *excluded)
{
    // With "alice bob ~carol", included becomes "alice bob " and the loop below starts at
    // "~carol". Without a tilde the whole list is included and excluded ends up empty.
    const char *tilde = strchr(list, '~');
    *included = tilde != nullptr ? std::string(list, tilde) : std::string(list);
    excluded->clear();
    if (tilde == nullptr)
        return;
    for (const std::string &w : bconf::words(tilde)) {
        // After the first exclusion each word needs its own "~". In "a ~b c" the word c is
        // reported and lands in neither list.
        if (w[0] != '~') {
            qz_logMsg(LOG_ERR,
                      "%s: Expect an exclusive user/user group '~%s' in queue user list, but "
                      "with '%s'",
                      "extractUserList", w.c_str(), w.c_str());
            continue;
        }
        // Only this word is dropped; the other exclusions still count.
        if (w == "~all") {
            qz_logMsg(LOG_ERR, "%s: %s is not allowed as a queue user", "extractUserList", "~all");
            continue;
        }
        *excluded += " " + w.substr(1);
    }
}

// The name is stored only after each test has passed, so a refused section leaves queueName
// untouched.
bool checkQueueName(QCtx &c)
{
    const char *name = c.raw("QUEUE_NAME");
    if (name == nullptr) {
        c.warn("Queue name is not given; ignoring section");
        return false;
    }
    if (strcmp(name, "default") == 0) {
        c.warn("Queue name <%s> is a reserved word; ignoring the queue section", name);
        return false;
    }
    // A name of 59 characters still passes; one of 60 is refused.
    if (strlen(name) > kQueueNameMax) {
        c.warn("Queue name <%s> too long; ignoring section", name);
        return false;
    }
    if (findQueueEntry(name) != nullptr) {
        c.warn("Duplicate queue name <%s>; ignoring section", name);
        return false;
    }
    return c.store(&c.q->queueName, name);
}

} // namespace

bool checkIdentityKeys(QCtx &c)
{
    if (!checkQueueName(c))
        return false;
    if (c.given("NQS_QUEUES")) {
        qz_logMsg(LOG_ERR, "%s: No nqs queue is allowed. Queue %s will be ignored.", kRoutine,
                  c.q->queueName);
        qzberrno = kConfError;
        return false;
    }
    // A missing key gives priority 1. The bounds are exclusive, so 1 to 2147483646 are accepted,
    // and the INT_MAX left by a refused value cannot be confused with a configured one.
    if (!c.given("PRIORITY")) {
        c.q->priority = 1;
    } else if (!intBetween(c.raw("PRIORITY"), 0, INT_MAX, &c.q->priority)) {
        c.q->priority = INT_MAX;
        c.warn("Priority value <%s> is not a positive integer between 1 and %d; ignored",
               c.raw("PRIORITY"), kLargest);
    }
    if (c.given("NICE")) {
        int nice = 0;
        // The exclusive bounds leave -32766 to 32766, so the cast to int16_t cannot lose anything.
        // A refused value leaves the member unchanged.
        if (intBetween(c.raw("NICE"), -32767, 32767, &nice))
            c.q->nice = static_cast<int16_t>(nice);
        else
            c.warn("Nice value <%s> must be an integer; ignored", c.raw("NICE"));
    }
    return true;
}

bool checkUsersAndHosts(QCtx &c)
{
    if (const char *value = c.raw("USERS"); value != nullptr) {
        std::string included, excluded;
        extractUserList(value, &included, &excluded);
        std::string users;
        // For a list with "all" the included names are not expanded, and users holds only the
        // exclusions: "all ~bob" ends up as " ~bob" if bob parses to itself.
        if (!listHasAll(included.c_str())) {
            char *parsed = parseGroups(included.c_str(), c.file, c.line, kListContext,
                                       MEMBERS_USERS, c.options, nullptr);
            // Null with QZBE_NO_MEM ends the check. Null for another reason leaves the included
            // part empty and the work goes on.
            if (parsed == nullptr && qzberrno == QZBE_NO_MEM)
                return false;
            if (parsed != nullptr)
                users = parsed;
            free(parsed);
        }
        // This blank separates the two parts and stays when there are no exclusions, so "alice" is
        // stored as "alice ".
        users += ' ';
        if (!excluded.empty()) {
            char *parsed = parseGroups(excluded.c_str(), c.file, c.line, kListContext,
                                       MEMBERS_USERS, c.options, nullptr);
            if (parsed == nullptr && qzberrno == QZBE_NO_MEM)
                return false;
            // Every word of the parsed exclusions is marked with its "~".
            for (const std::string &w : bconf::words(parsed))
                users += "~" + w + " ";
            // The loop ends each exclusion with a blank, and the last one is cut here: "a b ~c "
            // becomes "a b ~c".
            if (parsed != nullptr && users.back() == ' ' && users.size() > 1)
                users.pop_back();
            free(parsed);
        }
        // Sized from the parsed lists, so group expansion cannot overrun it.
        if (!c.store(&c.q->users, users.c_str()))
            return false;
    }
    const char *hostsValue = c.raw("HOSTS");
    if (hostsValue == nullptr)
        return true;
    ConfKeyRow *hostsRow = c.row("HOSTS");
    // The whole text is compared, so this applies only when "none" is the single word. Such a
    // queue needs somewhere to send its jobs.
    if (strcmp(hostsValue, "none") == 0 && c.raw("SNDJOBS_TO") == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue at line %d: \"none\" specified but the queue does "
                  "not have any SNDJOBS_TO specification, queue ignored",
                  kRoutine, c.file, *c.line);
        qzberrno = kConfError;
        return false;
    }
    char *written = nullptr;
    // With bit 0x8 set in options, the text goes to parseGroups with its "~" words unresolved.
    if (strchr(hostsValue, '~') != nullptr && (c.options & 0x8) == 0) {
        for (const std::string &w : bconf::words(hostsValue)) {
            const std::string name = w[0] == '~' ? w.substr(1) : w;
            const groupConfEnt *g =
                isHostName(name.c_str()) ? nullptr : findHostGroup(name.c_str());
            // Words without their own "~" are tested too, so one pattern group anywhere in a list
            // that has an exclusion refuses the queue.
            if (g != nullptr && (g->groupFlags & GRP_HAS_PATTERN)) {
                qz_logMsg(LOG_ERR,
                          "%s: File %s at line %d: not operator (~) cannot be used with group "
                          "<%s> which defines regular expression; ignoring the queue",
                          kRoutine, c.file, *c.line, name.c_str());
                qzberrno = kConfError;
                return false;
            }
        }
        // This copy of the configured text is passed by address to resolveBatchNegHosts and
        // parseGroups, and whatever it holds afterwards becomes hostsText.
        written = putstr_(hostsValue);
        if (written == nullptr) {
            c.noMemory(strlen(hostsValue) + 1);
            return false;
        }
        qz_logMsg(LOG_DEBUG, "resolveBatchNegHosts: for do_Queues the string is '%s'", hostsValue);
        char *out = nullptr;
        const int rc = resolveBatchNegHosts(hostsValue, &out, 1, &written);
        if (rc >= 1)
            qz_logMsg(LOG_DEBUG,
                      "resolveBatchNegHosts: for do_Queues the string is replaced "
                      "with '%s'",
                      out);
        else if (rc == 0)
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: there are no hosts found to exclude, replaced "
                      "with '%s'",
                      kRoutine, c.file, *c.line, out);
        if (rc < 0) {
            if (rc == -3)
                qz_logMsg(LOG_WARNING,
                          "%s: '%s' The result is that all the hosts are to be "
                          "excluded.",
                          kRoutine, hostsValue);
            c.warn("No valid hosts or host group specified in HOSTS for <%s>; ignoring the "
                   "queue",
                   c.q->queueName);
            // A queue left without hosts survives only if CPU_REQ is given, and then continues
            // with "none" as its host list.
            if (c.raw("CPU_REQ") == nullptr) {
                free(written);
                return false;
            }
            out = putstr_("none");
            if (out == nullptr) {
                free(written);
                c.noMemory(5);
                return false;
            }
        }
        // The row takes ownership of the new text. hostsValue pointed at the text being freed, so
        // it must be moved to out before parseGroups reads it.
        free(hostsRow->value);
        hostsRow->value = out;
        hostsValue = out;
    }
    char *hosts = parseGroups(hostsValue, c.file, c.line, kListContext, MEMBERS_QUEUE_HOSTS,
                              c.options, &written);
    // The record takes over written even when parsing failed, so the paths below must not free it.
    free(c.q->hostsText);
    c.q->hostsText = written;
    if (hosts == nullptr) {
        if (qzberrno == QZBE_NO_MEM) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kRoutine, "parseGroups");
            return true;
        }
        c.note("No valid hosts or host group specified in HOSTS for <%s>; ignoring the queue",
               c.q->queueName);
        if (c.raw("CPU_REQ") == nullptr)
            return false;
        return c.store(&c.q->hosts, "none");
    }
    // The parsed list is already allocated for the caller, so the record takes it over without
    // another copy.
    free(c.q->hosts);
    c.q->hosts = hosts;
    return true;
}

bool checkDescription(QCtx &c)
{
    if (ConfKeyRow *r = c.row("DESCRIPTION"); r != nullptr && r->value != nullptr) {
        if (strlen(r->value) > kDescriptionMax) {
            c.warn("Too many characters in DESCRIPTION of the queue; truncated");
            // The cut is made in the row's own text, so later readers of this row also see the
            // short form.
            r->value[kDescriptionMax - 1] = '\0';
        }
        if (!c.store(&c.q->queueDescription, r->value))
            return false;
    }
    return true;
}

bool checkAdministrators(QCtx &c)
{
    return c.storeGiven("ADMINISTRATORS", &c.q->administrators);
}

} // namespace bqueue
