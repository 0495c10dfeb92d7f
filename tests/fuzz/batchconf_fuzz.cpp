// Batch configuration value parsers over any text: host-name patterns with the standard hooks,
// share lists, host lists with exclusions, queue host lists, PREEMPTION, MAX_RESERVE_TIME,
// administrator entries and whole group sections, without a crash, an overrun or a leak.
//
// The first byte chooses options; the rest is the value (and, for the group section, the body
// of a usergroup and a hostgroup section).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/conf/condconf.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/util.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/memberlists.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/readertables.h"
#include "batch/conf/shares.h"

namespace
{

// Installed as the syslog sink, so the messages the parsers log about bad values are dropped.
void quiet(int, const char *) {}

// Empties one of the global group tables that do_Groups filled. freeGroupEntry releases what an
// entry holds and free then releases the entry itself, so that order must stay. Zeroing the count
// lets the next input start from an empty table.
void freeGroups(groupConfEnt **table, int *count)
{
    for (int i = 0; i < *count; i++) {
        freeGroupEntry(table[i]);
        free(table[i]);
        table[i] = nullptr;
    }
    *count = 0;
}

void patterns(const std::string &text)
{
    // A null result means there is no compiled pattern, so matching is skipped.
    char *compiled = convertToRegExp(text.c_str());
    if (compiled != nullptr) {
        matchRegExp(compiled, "node12");
        // The pattern's own text is the second subject, so pattern characters such as brackets are
        // also met on the subject side.
        matchRegExp(compiled, text.c_str());
        free(compiled);
    }
    free(expandBracketList(text.c_str(), 1));
}

void shares(const std::string &text, uint8_t flags)
{
    // The low three bits switch options independently: flags 0x5 gives READOPT_SYNTAX_ONLY and
    // READOPT_STOP_ON_ERROR without READOPT_KEEP_AT. READOPT_QUIET_SHARES is set for every input.
    const int options = (flags & 0x1 ? READOPT_SYNTAX_ONLY : 0) |
                        (flags & 0x2 ? READOPT_KEEP_AT : 0) |
                        (flags & 0x4 ? READOPT_STOP_ON_ERROR : 0) | READOPT_QUIET_SHARES;
    // The parser takes a writable buffer, and text is still needed unchanged by the later stages.
    std::string copy = text;
    char **names = nullptr;
    int *values = nullptr;
    int line = 1;
    const int n =
        qzb_parseShares(copy.data(), "fuzz", &line, &names, &values, "", nullptr, options);
    // A negative n skips the loop; the two arrays start as null, so freeing them is valid even if
    // the parser never set them.
    for (int i = 0; i < n; i++)
        free(names[i]);
    free(names);
    free(values);
}

void hostLists(const std::string &text, uint8_t flags)
{
    char *out = nullptr;
    // Passed by address below, so the pointer freed afterwards is whatever the call left in copy,
    // not necessarily the one made here.
    char *copy = putstr_(text.c_str());
    // Bit 0 does double duty: it sets this argument and READOPT_SYNTAX_ONLY in shares. out is
    // released only when the result is not negative.
    if (resolveBatchNegHosts(text.c_str(), &out, flags & 1, &copy) >= 0)
        free(out);
    free(copy);
    int line = 1;
    char *written = putstr_(text.c_str());
    free(parseGroups(text.c_str(), "fuzz", &line, "", MEMBERS_QUEUE_HOSTS, 0, &written));
    free(written);
}

void queueValues(const std::string &text)
{
    // Zeroed, so every field not set below is null or 0. The name is a stack array, so only
    // preemption, a heap copy, may be freed.
    queueInfoEnt q{};
    char name[] = "fuzzq";
    q.queueName = name;
    q.preemption = putstr_(text.c_str());
    checkPreemptQueues(&q);
    free(q.preemption);
    // The row borrows text's buffer instead of copying it, so it must not outlive text.
    ConfKeyRow row{"RESOURCE_RESERVE", const_cast<char *>(text.c_str()), 0};
    getReserve(&row, &q, "fuzz", 1);
    std::string entry = text;
    free(checkAdminString("g", entry.data(), "fuzz", 1));
}

void sections(const std::string &text)
{
    // The process id keeps parallel fuzzing processes from overwriting each other's file; within a
    // process each input rewrites the same one.
    static const std::string path = "/tmp/batchconf_fuzz." + std::to_string(getpid()) + ".conf";
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return;
    // The same text becomes the body of both sections, so its lines are read once under four
    // column headings and once under two. A text with its own "End UserGroup" line can close the
    // first section early.
    const std::string file = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER USER_SHARES GROUP_ADMIN\n" +
                             text + "\nEnd UserGroup\nBegin HostGroup\nGROUP_NAME GROUP_MEMBER\n" +
                             text + "\nEnd HostGroup\n";
    fwrite(file.data(), 1, file.size(), fp);
    fclose(fp);
    ConfHandle *h = qz_getconf(path.c_str());
    if (h == nullptr)
        return;
    int line = 0;
    // The calls follow the order of the sections in the file. Their results are ignored, so
    // do_Groups also runs when the text has upset the section structure.
    confGetBeginLine_(h, &line);
    do_Groups(userGroupTable, h, "fuzz", &line, &numUserGroups, 0);
    confGetBeginLine_(h, &line);
    do_Groups(hostGroupTable, h, "fuzz", &line, &numHostGroups, 0);
    confHandleFree_(h);
    // The tables are global and outlive the handle, so both must be emptied before the next input.
    freeGroups(userGroupTable, &numUserGroups);
    freeGroups(hostGroupTable, &numHostGroups);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The fuzzer calls this function many times in one process; the log sink, mask and pattern
    // hooks need setting only once.
    static bool ready = false;
    if (!ready) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0);
        useStdRegExpHooks();
        ready = true;
    }
    // An empty input has no options byte; the upper limit leaves at most 4095 bytes of text.
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // The parsers take C strings, so anything after a NUL would go unread.
    if (text.find('\0') != std::string::npos)
        return 0;
    patterns(text);
    shares(text, flags);
    hostLists(text, flags);
    queueValues(text);
    // Only inputs whose first byte is 0x80 or more pay for writing and reading a file.
    if (flags & 0x80)
        sections(text);
    return 0;
}
