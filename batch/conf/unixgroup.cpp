// Look-ups of the member-list readers: the server kind of a cluster host, operating-system
// groups and their copies, and a second member list that expands to "all".
#include <cstdlib>
#include <cstring>

#include "base/net/hostcache.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/readertables.h"
#include "batch/conf/wordlist.h"

extern "C" {

// Takes the first host that matches. A result of 0 can mean an unknown host as well as an isServer
// of 0.
int getHostServerKind(const char *hostName)
{
    if (hostName == nullptr || clusterConfCopy.hosts == nullptr)
        return 0;
    for (int i = 0; i < clusterConfCopy.hostCount; i++)
        if (hostNameEqNoDomain_(clusterConfCopy.hosts[i].hostName, hostName))
            return static_cast<unsigned char>(clusterConfCopy.hosts[i].isServer);
    return 0;
}

struct group *getUnixGrp(const char *name)
{
    if (name == nullptr)
        return nullptr;
    return getgrnamRetry(name);
}

// Copies the id, name and members; gr_passwd stays null from calloc. The caller owns the result
// and releases it with freeUnixGrp.
struct group *copyUnixGrp(const struct group *grp)
{
    if (grp == nullptr)
        return nullptr;
    auto *copy = static_cast<struct group *>(calloc(1, sizeof(struct group)));
    if (copy == nullptr)
        return nullptr;
    copy->gr_gid = grp->gr_gid;
    size_t n = 0;
    while (grp->gr_mem != nullptr && grp->gr_mem[n] != nullptr)
        n++;
    copy->gr_name = grp->gr_name != nullptr ? strdup(grp->gr_name) : nullptr;
    // The extra slot is the closing null. Because the array starts zeroed, a half-filled copy also
    // ends at its first empty slot, where freeUnixGrp stops.
    copy->gr_mem = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    bool failed = (grp->gr_name != nullptr && copy->gr_name == nullptr) || copy->gr_mem == nullptr;
    for (size_t i = 0; !failed && i < n; i++) {
        copy->gr_mem[i] = strdup(grp->gr_mem[i]);
        failed = copy->gr_mem[i] == nullptr;
    }
    if (failed) {
        freeUnixGrp(copy);
        return nullptr;
    }
    return copy;
}

// Meant for results of copyUnixGrp, since it frees the name, the members, their array and the
// structure separately.
void freeUnixGrp(struct group *grp)
{
    if (grp == nullptr)
        return;
    free(grp->gr_name);
    for (size_t i = 0; grp->gr_mem != nullptr && grp->gr_mem[i] != nullptr; i++)
        free(grp->gr_mem[i]);
    free(grp->gr_mem);
    free(grp);
}

// Returns -1 when an earlier call with the same *seen already met "all". With *seen at 0, the
// first such list sets it to 1 and returns 0, the second returns -1.
int checkRepeatedAll(const char *memberText, int *seen)
{
    if (memberText == nullptr || seen == nullptr)
        return 0;
    int count = 0;
    const int saved = qzberrno;
    char **names = expandGrp(memberText, &count, GRP_KIND_HOST);
    if (names == nullptr) {
        // A failed expansion counts as no "all" and leaves no trace in qzberrno.
        qzberrno = saved;
        return 0;
    }
    int result = 0;
    if (count > 0 && strcmp(names[0], "all") == 0) {
        if (*seen)
            result = -1;
        else
            *seen = 1;
    }
    releaseTextArray(names, count);
    return result;
}

} // extern "C"
