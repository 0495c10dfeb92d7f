// The master candidates named by the master list of the side in charge, as official names,
// with the local host's place among them.
#include "base/lim/masterlist.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/net/sockaddr.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"

namespace
{

// Process-wide, unlocked: callers serialise.
char **masterNames = nullptr;
// The number of slots, not of names still held: masterListFreeEntry_ empties a slot without
// lowering it.
int masterCount = 0;
int masterCandidate = 0;

std::vector<std::string> wordsOf(const char *text)
{
    return confBlankWords_(text);
}

// The master list of the side that is in charge, with its double quotes made blanks.
char *masterListText()
{
    char *text = baseConfParams[avuEnabled ? AVU_MASTER_LIST : QZM_MASTER_LIST].value;
    // The quotes are overwritten in the parameter row itself, so later readers of the row see
    // blanks in their place.
    for (char *q = text; q != nullptr && (q = strchr(q, '"')) != nullptr; q++)
        *q = ' ';
    return text;
}

void freeMasterNames(char **names, int count)
{
    for (int i = 0; names != nullptr && i < count; i++)
        free(names[i]);
    free(names);
}

} // namespace

extern "C" {

int buildMasterList_(void)
{
    // A built list is kept until masterListReset_, so a changed parameter has no effect before
    // then.
    if (masterNames != nullptr)
        return 0;
    const char *text = masterListText();
    if (text == nullptr) {
        // With no master list configured, the local host counts as a candidate and the list stays
        // empty.
        masterCandidate = 1;
        return 0;
    }
    std::vector<std::string> words = wordsOf(text);
    if (words.empty()) {
        qzerrno = QZE_NO_HOST;
        return -1;
    }
    auto **names = static_cast<char **>(calloc(words.size(), sizeof(char *)));
    if (names == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int kept = 0;
    for (const std::string &word : words) {
        // "localhost" means a different machine on each host. Skipped words leave QZE_LIM_IGNORE
        // in qzerrno even when the build succeeds.
        if (hostNameEqNoDomain_(word.c_str(), "localhost")) {
            qzerrno = QZE_LIM_IGNORE;
            continue;
        }
        struct addrinfo *ai = ns_getAddrinfoByName_(word.c_str());
        if (ai == nullptr) {
            qzerrno = QZE_LIM_IGNORE;
            continue;
        }
        // The resolver's official name is stored, so an alias and its official name become one
        // entry in the duplicate check below.
        const char *official = ai->ai_canonname != nullptr ? ai->ai_canonname : word.c_str();
        bool seen = false;
        for (int i = 0; i < kept && !seen; i++)
            seen = strcmp(names[i], official) == 0;
        // The copy is taken before the address list is freed, because official may point into that
        // list.
        char *copy = seen ? nullptr : putstr_(official);
        freeAddrList(ai);
        if (seen) {
            qzerrno = QZE_LIM_IGNORE;
            continue;
        }
        if (copy == nullptr) {
            freeMasterNames(names, kept);
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        names[kept++] = copy;
    }
    // When no word was usable, the local name is not even asked for, and the call fails with
    // QZE_NO_HOST.
    const char *local = kept > 0 ? qz_getmyhostname2() : nullptr;
    if (local == nullptr) {
        freeMasterNames(names, kept);
        qzerrno = QZE_NO_HOST;
        return -1;
    }
    // The list must be published before the next lines, since masterListIndex_ searches these
    // variables.
    masterNames = names;
    masterCount = kept;
    masterCandidate = masterListIndex_(local) >= 0 ? 1 : 0;
    return 0;
}

int masterListCount_(void)
{
    return masterCount;
}

const char *masterListEntry_(int i)
{
    return i >= 0 && i < masterCount ? masterNames[i] : nullptr;
}

int masterListIndex_(const char *host)
{
    for (int i = 0; host != nullptr && i < masterCount; i++)
        if (masterNames[i] != nullptr && hostNameEqNoDomain_(host, masterNames[i]))
            return i;
    return -1;
}

void masterListFreeEntry_(int i)
{
    if (i < 0 || i >= masterCount)
        return;
    free(masterNames[i]);
    // The slot stays as null, so the other entries keep their places.
    masterNames[i] = nullptr;
}

int isMasterCandidate_(void)
{
    return masterCandidate;
}

int isFirstMasterCandidate_(const char *host)
{
    // This reads the parameter text, so it does not need buildMasterList_ and resolves no names.
    std::vector<std::string> words = wordsOf(masterListText());
    return host != nullptr && !words.empty() && hostNameEqNoDomain_(words[0].c_str(), host) ? 1 : 0;
}

void masterListReset_(void)
{
    freeMasterNames(masterNames, masterCount);
    masterNames = nullptr;
    masterCount = 0;
    masterCandidate = 0;
}
}
