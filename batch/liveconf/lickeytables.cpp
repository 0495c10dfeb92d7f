// The keyword tables of the object types a request may change, with their action tables.
#include <cstddef>

#include "batch/liveconf/lickeys.h"

namespace
{

// Actions: add-member, remove-member, update, create, delete.
constexpr int A = 1;
// Columns are indexed directly by the request's action code, so their order must follow the codes.
// The last two are zero for every row built here. Code 5 is turned into delete before the lookup,
// and code 6 permits no keyword.
#define ROW(add, rm, upd, cre, del)                                                                \
    {                                                                                              \
        add, rm, upd, cre, del, 0, 0                                                               \
    }
// The keyword is known but no action may set it, so a request that uses it is told the action is
// unsupported rather than that the keyword is unknown.
const LiCActionRow kNone = ROW(0, 0, 0, 0, 0);
// LiC_parseCheckKeyValues accepts a plain delete before it reads any table, so there the delete
// column matters for action 5, which is mapped to delete.
const LiCActionRow kDelete = ROW(0, 0, 0, 0, A);
const LiCActionRow kAll = ROW(A, A, A, A, A);
const LiCActionRow kUpdCreDel = ROW(0, 0, A, A, A);
const LiCActionRow kUpdate = ROW(0, 0, A, 0, 0);
const LiCActionRow kMembersUpd = ROW(A, A, A, 0, 0);
const LiCActionRow kUpdCre = ROW(0, 0, A, A, 0);
const LiCActionRow kCreate = ROW(0, 0, 0, A, 0);
const LiCActionRow kCreDel = ROW(0, 0, 0, A, A);
#undef ROW

// One keyword with both its value kind and its permissions. Key list and action table are
// generated from the same rows, which keeps row i of one matched to row i of the other.
struct Keyword {
    const char *key;
    // Copied unchanged into the flags of the key row.
    int kind;
    // Must point at seven ints, because actionsOf reads that many.
    const int *actions;
};

// Builds a key table with all values null. The extra zeroed row gives the null key that ends a
// table, and N passed on does not count it.
template <size_t N> LiCKeyRow *copyOf(const Keyword (&table)[N])
{
    LiCKeyRow rows[N + 1] = {};
    for (size_t i = 0; i < N; i++) {
        rows[i].key = const_cast<char *>(table[i].key);
        rows[i].flags = table[i].kind;
    }
    return copyKeyList(rows, static_cast<int>(N));
}

// The static array belongs to the template instance, so there is one for each table size, not for
// each table. It is refilled on every call, and the result holds until the next call for a table
// with as many rows: kUserGroup and kQueue both have 8.
template <size_t N> const LiCActionRow *actionsOf(const Keyword (&table)[N], int *count)
{
    static LiCActionRow rows[N];
    for (size_t i = 0; i < N; i++)
        for (int a = 0; a < 7; a++)
            rows[i][a] = table[i].actions[a];
    if (count != nullptr)
        *count = static_cast<int>(N);
    return rows;
}

// NAME and the _PERCENTAGE keywords are refused for create and update; the limit's name comes from
// the request's identity.
const Keyword kLimit[] = {
    {"NAME", 0, kDelete},
    {"QUEUES", 0, kAll},
    {"PER_QUEUE", 0, kAll},
    {"USERS", 0, kAll},
    {"PER_USER", 0, kAll},
    {"HOSTS", 0, kAll},
    {"PER_HOST", 0, kAll},
    {"PROJECTS", 0, kAll},
    {"PER_PROJECT", 0, kAll},
    {"LIC_PROJECTS", 0, kAll},
    {"PER_LIC_PROJECT", 0, kAll},
    {"SLOTS", 16, kUpdCreDel},
    {"SLOTS_PER_PROCESSOR", 16, kUpdCreDel},
    {"MEM", 16 + 32, kUpdCreDel},
    {"MEM_PERCENTAGE", 0, kDelete},
    {"TMP", 16 + 32, kUpdCreDel},
    {"TMP_PERCENTAGE", 0, kDelete},
    {"SWP", 16 + 32, kUpdCreDel},
    {"SWP_PERCENTAGE", 0, kDelete},
    {"JOBS", 16, kUpdCreDel},
    {"LICENSE", 2 + 4, kAll},
    {"RESOURCE", 2 + 4, kAll},
};

// FAIRSHARE must stay at index 5: LiC_parseCheckKeyValues reaches it by that number for queues.
// Insert new keywords after it, or change the index there too.
const Keyword kQueue[] = {
    {"QUEUE_NAME", 0, kNone},    {"UJOB_LIMIT", 16, kUpdate},
    {"PJOB_LIMIT", 16, kUpdate}, {"QJOB_LIMIT", 16, kUpdate},
    {"HJOB_LIMIT", 16, kUpdate}, {"FAIRSHARE", 128 + 16 + 4 + 1, kMembersUpd},
    {"USERS", 0, kNone},         {"ADMINISTRATORS", 0, kNone},
};

// The three limits can only be updated; a create with MAX_JOBS=5 is refused by the action check.
const Keyword kUser[] = {
    {"USER_NAME", 0, kNone},
    {"MAX_JOBS", 16, kUpdate},
    {"JL/P", 16, kUpdate},
    {"MAX_PEND_JOBS", 16, kUpdate},
};

// GROUP_MEMBER holds 2 for create: allowed like any non-zero entry.
const int kGroupMember[7] = {A, A, A, 2, A, 0, 0};

// Unlike kUser, the limits here may also be given at create. GROUP_ADMIN may be set at create but
// not by an update.
const Keyword kUserGroup[] = {
    {"USER_NAME", 0, kDelete},
    {"MAX_JOBS", 16, kUpdCreDel},
    {"JL/P", 16, kUpdCreDel},
    {"MAX_PEND_JOBS", 16, kUpdCreDel},
    {"GROUP_NAME", 0, kDelete},
    {"GROUP_MEMBER", 0, kGroupMember},
    {"USER_SHARES", 128 + 16 + 4 + 2, kAll},
    {"GROUP_ADMIN", 32768 + 64 + 16, kCreDel},
};

// Lookup ignores case, so IO finds io, while HOST_NAME and hostname remain two separate rows. The
// model, type and RESOURCES of a host can be given only when it is created.
const Keyword kHost[] = {
    {"HOST_NAME", 0, kNone}, {"MXJ", 16, kUpdCre}, {"JL/U", 16, kUpdCre}, {"EXIT_RATE", 0, kUpdCre},
    {"io", 0, kUpdCre},      {"it", 0, kUpdCre},   {"ls", 0, kUpdCre},    {"mem", 0, kUpdCre},
    {"pg", 0, kUpdCre},      {"r15s", 0, kUpdCre}, {"r1m", 0, kUpdCre},   {"r15m", 0, kUpdCre},
    {"swp", 0, kUpdCre},     {"tmp", 0, kUpdCre},  {"ut", 0, kUpdCre},    {"hostname", 0, kNone},
    {"model", 0, kCreate},   {"type", 0, kCreate}, {"server", 0, kNone},  {"RESOURCES", 0, kCreate},
};

// Only GROUP_MEMBER can be changed, and not at create, so a create that sets any of these keywords
// is refused.
const Keyword kHostGroup[] = {
    {"GROUP_NAME", 0, kNone}, {"GROUP_MEMBER", 0, kMembersUpd},   {"CONDENSE", 0, kNone},
    {"GROUP_TYPE", 0, kNone}, {"GROUP_ADMIN", 32768 + 64, kNone},
};

// DISTRIBUTION is the one changeable keyword, by update or by adding and removing members.
const Keyword kGpool[] = {
    {"NAME", 0, kNone},
    {"DISTRIBUTION", 16 + 8 + 4 + 2, kMembersUpd},
};

// Tables without an action table or a registry row: nothing checks requests against them.
const Keyword kServiceClass[] = {
    {"NAME", 0, kNone},
    {"ACCESS_CONTROL", 0, kNone},
    {"AUTO_ATTACH", 0, kNone},
    {"USER_GROUP", 0, kNone},
};

const Keyword kNameGroupOption[] = {
    {"NAME", 0, kNone},
    {"-g", 0, kNone},
};

const Keyword kReservation[] = {
    {"NAME", 0, kNone},
    {"USERS", 0, kNone},
    {"HOSTS", 0, kNone},
    {"TIME_WINDOW", 0, kNone},
};

const Keyword kHostPartition[] = {
    {"HPART_NAME", 0, kNone},
    {"USER_SHARES", 4 + 1, kNone},
};

// Same keywords as kHostGroup, except that the last is ADMIN instead of GROUP_ADMIN.
const Keyword kGroupWithAdmin[] = {
    {"GROUP_NAME", 0, kNone}, {"GROUP_MEMBER", 0, kNone}, {"CONDENSE", 0, kNone},
    {"GROUP_TYPE", 0, kNone}, {"ADMIN", 64, kNone},
};

} // namespace

extern "C" {

LiCKeyRow *LiC_newServiceClassKeyList(void)
{
    return copyOf(kServiceClass);
}
LiCKeyRow *LiC_newNameGroupOptionKeyList(void)
{
    return copyOf(kNameGroupOption);
}
LiCKeyRow *LiC_newReservationKeyList(void)
{
    return copyOf(kReservation);
}
LiCKeyRow *LiC_newHostPartitionKeyList(void)
{
    return copyOf(kHostPartition);
}
LiCKeyRow *LiC_newGroupWithAdminKeyList(void)
{
    return copyOf(kGroupWithAdmin);
}

// From here on, each key list has a matching action function below built from the same table. Use
// them as a pair, since the action check compares them by row number.
LiCKeyRow *LiC_newUserKeyList(void)
{
    return copyOf(kUser);
}
LiCKeyRow *LiC_newUserGroupKeyList(void)
{
    return copyOf(kUserGroup);
}
LiCKeyRow *LiC_newHostKeyList(void)
{
    return copyOf(kHost);
}
LiCKeyRow *LiC_newHostGroupKeyList(void)
{
    return copyOf(kHostGroup);
}
LiCKeyRow *LiC_newQueueKeyList(void)
{
    return copyOf(kQueue);
}
LiCKeyRow *LiC_newLimitKeyList(void)
{
    return copyOf(kLimit);
}
LiCKeyRow *LiC_newGpoolKeyList(void)
{
    return copyOf(kGpool);
}
const LiCActionRow *LiC_getUserActions(int *count)
{
    return actionsOf(kUser, count);
}
const LiCActionRow *LiC_getUserGroupActions(int *count)
{
    return actionsOf(kUserGroup, count);
}
const LiCActionRow *LiC_getHostActions(int *count)
{
    return actionsOf(kHost, count);
}
const LiCActionRow *LiC_getHostGroupActions(int *count)
{
    return actionsOf(kHostGroup, count);
}
// Refills the array that LiC_getUserGroupActions also returns; finish with one result before
// asking for the other.
const LiCActionRow *LiC_getQueueActions(int *count)
{
    return actionsOf(kQueue, count);
}
const LiCActionRow *LiC_getLimitActions(int *count)
{
    return actionsOf(kLimit, count);
}
const LiCActionRow *LiC_getGpoolActions(int *count)
{
    return actionsOf(kGpool, count);
}

} // extern "C"
