// The names the local cluster's record lists as its managers, kept for name tests that ignore
// letter case and, where a user domain is configured, the domain part.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/lim/limquery.h"
#include "base/env/confenv.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"

namespace
{

// Plain pointers with no destructor: copying a NameList shares the strings, so just one copy may
// be passed to release().
struct NameList {
    char **names = nullptr;
    int count = 0;
};

// One list per process, empty until the first successful load, so a name test before that answers
// 0.
NameList &kept()
{
    static NameList list;
    return list;
}

void release(NameList &list)
{
    for (int i = 0; i < list.count; i++)
        free(list.names[i]);
    free(list.names);
    // Back to null and 0, so a second release frees nothing.
    list = NameList{};
}

// The local cluster's record: the one named as this cluster, else the first.
const qzClusterInfo *localRecord(const qzClusterInfo *all, int n)
{
    if (all == nullptr || n <= 0)
        return nullptr;
    // With no cluster name the loop is skipped and the first record is used.
    const char *mine = qz_getclustername();
    for (int i = 0; mine != nullptr && i < n; i++)
        if (strcmp(all[i].clusterName, mine) == 0)
            return &all[i];
    return &all[0];
}

bool equalIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    // One string has ended here; "abc" against "abcd" compares the terminator with 'd' and fails.
    return *a == *b;
}

const char *comparable(const char *name)
{
    return baseConfParams[QZM_USER_DOMAIN].value != nullptr ? stripUserDomain(name) : name;
}

} // namespace

extern "C" {

void loadClusterHostNames_(void)
{
    int n = 0;
    const qzClusterInfo *all = qz_clusterinfo(nullptr, &n, nullptr, 0, 0);
    // A failed query keeps the names of the previous load.
    if (all == nullptr)
        return;
    const qzClusterInfo *mine = localRecord(all, n);
    NameList fresh;
    const int count = mine != nullptr && mine->managerNames != nullptr ? mine->nManagers : 0;
    bool ok = true;
    if (count > 0) {
        fresh.names = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
        ok = fresh.names != nullptr;
        for (int i = 0; ok && i < count; i++) {
            fresh.names[i] = putstr_(mine->managerNames[i]);
            ok = fresh.names[i] != nullptr;
            // Counts the slot even when its copy failed: if the second copy fails, count is 2 and
            // release() frees one string and one null.
            fresh.count = i + 1;
        }
    }
    // The old names go even when the copy failed, which leaves the list empty.
    release(kept());
    if (!ok) {
        release(fresh);
        return;
    }
    // Hands the strings over to the kept list; fresh must not be released after this.
    kept() = fresh;
}

int isClusterHostName_(const char *name)
{
    if (name == nullptr)
        return 0;
    const NameList &list = kept();
    const char *wanted = comparable(name);
    for (int i = 0; i < list.count; i++) {
        const char *have = comparable(list.names[i]);
        if (wanted != nullptr && have != nullptr && equalIgnoringCase(have, wanted))
            return 1;
    }
    return 0;
}
}
