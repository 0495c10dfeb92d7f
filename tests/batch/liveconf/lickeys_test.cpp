// Keyword tables and the value check of one keyword value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/liveconf/lickeys.h"

namespace
{

// What one value check gave back: result is 1 for an accepted value and 0 for a refused one, and
// messages is the text left in the error buffer, empty when the value passed.
struct Check {
    int result;
    std::string messages;
};

// The value set on the named row of the object's table, checked.
Check check(LiCKeyRow *(*table)(void), int objectType, int action, const char *key,
            const char *value)
{
    // Each call works on a fresh table, so a value set for one case cannot leak into the next.
    LiCKeyRow *keys = table();
    int row = 0;
    // The table has no length; a row with a null key ends it.
    while (keys[row].key != nullptr && strcmp(keys[row].key, key) != 0)
        row++;
    EXPECT_NE(nullptr, keys[row].key) << key;
    // The row gets a heap copy because the table's value is a plain pointer and the list is
    // released as a whole below.
    keys[row].value = strdup(value);
    liveConfReq req{};
    req.action = action;
    req.objectType = objectType;
    char buf[LIC_ERRBUF_SIZE] = {0};
    // Braces evaluate their items from left to right, so buf is copied after LiC_checkValue has
    // filled it. With the two reads in the other order, messages would always be empty.
    Check c{LiC_checkValue(keys, row, &req, buf), buf};
    LiC_freeKeyList(keys);
    return c;
}

TEST(LiveConfValueCheck, FormsAndItems)
{
    // The same text can pass or fail by object and action. "a a" passes for a host group's
    // GROUP_MEMBER with action 2, while "a b a" in a queue's USERS is refused and names the
    // repeated <a>. An empty value passes for MAX_JOBS with action 2 but is missing for
    // GROUP_MEMBER with action 0. Several complaints about one value are joined by "; ", as for
    // "~u1 u2@".
    struct Case {
        LiCKeyRow *(*table)(void);
        int type, action;
        const char *key, *value;
        int result;
        const char *messages;
    } cases[] = {
        {LiC_newUserGroupKeyList, 1, 3, "GROUP_ADMIN", "adm1 adm2", 1, ""},
        {LiC_newUserGroupKeyList, 1, 3, "GROUP_ADMIN", "adm1[full]", 1, ""},
        {LiC_newUserGroupKeyList, 1, 3, "GROUP_ADMIN", "USER_SHARES[[a, 1]]", 0,
         "<USER_SHARES[[a, 1]]> is not valid value for the key <GROUP_ADMIN>"},
        {LiC_newUserKeyList, 0, 2, "MAX_JOBS", "abc", 0,
         "<abc> is not valid value for the key <MAX_JOBS>"},
        {LiC_newUserKeyList, 0, 2, "MAX_JOBS", "10", 1, ""},
        {LiC_newUserKeyList, 0, 2, "MAX_JOBS", "-", 1, ""},
        {LiC_newUserKeyList, 0, 2, "MAX_JOBS", "!", 1, ""},
        {LiC_newQueueKeyList, 5, 2, "USERS", "a b a", 0, "<USERS> contains duplicate items <a>"},
        {LiC_newQueueKeyList, 5, 2, "USERS", "others default", 0,
         "Cannot define both <others> and <default> in user shares"},
        {LiC_newHostGroupKeyList, 3, 0, "GROUP_MEMBER", "all", 0,
         "<GROUP_MEMBER> cannot contain \"all\" with <addmember>"},
        {LiC_newHostGroupKeyList, 3, 0, "GROUP_MEMBER", "~x", 0,
         "<GROUP_MEMBER> cannot contain member with prefixed '~' with <addmember>"},
        {LiC_newHostGroupKeyList, 3, 2, "GROUP_MEMBER", "a a", 1, ""},
        {LiC_newUserGroupKeyList, 1, 2, "USER_SHARES", "[others, 10]", 0,
         "Cannot define shares only for <others> in <USER_SHARES>"},
        {LiC_newUserGroupKeyList, 1, 2, "USER_SHARES", "[a, 0]", 0,
         "<[a, 0]> is not valid value for the key <USER_SHARES>"},
        {LiC_newUserGroupKeyList, 1, 2, "GROUP_MEMBER", "~u1 u2@", 0,
         "User group members cannot be excluded with \"~\"; Cannot change usergroup member with "
         "the suffix \"@\""},
        {LiC_newQueueKeyList, 5, 2, "FAIRSHARE", "USER_SHARES[[others@, 1] [a, 2]]", 0,
         "Cannot change user shares with <others@>"},
        {LiC_newUserKeyList, 0, 2, "MAX_JOBS", "", 1, ""},
        {LiC_newHostGroupKeyList, 3, 0, "GROUP_MEMBER", "", 0,
         "Missing a valid value for the key <GROUP_MEMBER>"},
    };
    for (const Case &c : cases) {
        const Check got = check(c.table, c.type, c.action, c.key, c.value);
        EXPECT_EQ(c.result, got.result) << c.key << "=" << c.value;
        EXPECT_EQ(c.messages, got.messages) << c.key << "=" << c.value;
    }
    // Null arguments give -1, which callers can tell from the 0 of a refused value.
    EXPECT_EQ(-1, LiC_checkValue(nullptr, 0, nullptr, nullptr));
}

TEST(LiveConfKeywordTables, FreshCopies)
{
    // The expected number of keyword rows stands beside both functions, because the keyword table
    // and the action table of an object must have the same length.
    struct Case {
        LiCKeyRow *(*table)(void);
        const LiCActionRow *(*actions)(int *);
        int rows;
    } cases[] = {
        {LiC_newUserKeyList, LiC_getUserActions, 4},
        {LiC_newUserGroupKeyList, LiC_getUserGroupActions, 8},
        {LiC_newHostKeyList, LiC_getHostActions, 20},
        {LiC_newHostGroupKeyList, LiC_getHostGroupActions, 5},
        {LiC_newQueueKeyList, LiC_getQueueActions, 8},
        {LiC_newLimitKeyList, LiC_getLimitActions, 22},
        {LiC_newGpoolKeyList, LiC_getGpoolActions, 2},
    };
    for (const Case &c : cases) {
        LiCKeyRow *keys = c.table();
        int n = 0;
        while (keys[n].key != nullptr) {
            // A new table carries no values, so a value found later was put there by the request.
            EXPECT_EQ(nullptr, keys[n].value);
            n++;
        }
        EXPECT_EQ(c.rows, n);
        int count = 0;
        c.actions(&count);
        EXPECT_EQ(c.rows, count);
        LiC_freeKeyList(keys);
    }
    LiCKeyRow *host = LiC_newHostKeyList();
    // Rows are checked by position because code can index them directly. Of the 20 host rows, 19
    // is the last before the end row.
    EXPECT_STREQ("MXJ", host[1].key);
    EXPECT_EQ(16, host[1].flags);
    EXPECT_STREQ("RESOURCES", host[19].key);
    LiC_freeKeyList(host);
    int count = 0;
    // The first index picks the row, so ug[5] goes with keys[5] of the user group table.
    const LiCActionRow *ug = LiC_getUserGroupActions(&count);
    EXPECT_NE(0, ug[5][3]);
    EXPECT_EQ(0, ug[7][2]);
}

TEST(LiveConfKeywordTables, TablesWithoutARegistryRow)
{
    struct Case {
        LiCKeyRow *(*table)(void);
        // For example "NAME:0 -g:0" means two rows, both without kind bits; the 5 of USER_SHARES
        // is bits 1 and 4 together.
        std::string keys; // keyword:kind bits, blank-separated
    } cases[] = {
        {LiC_newServiceClassKeyList, "NAME:0 ACCESS_CONTROL:0 AUTO_ATTACH:0 USER_GROUP:0"},
        {LiC_newNameGroupOptionKeyList, "NAME:0 -g:0"},
        {LiC_newReservationKeyList, "NAME:0 USERS:0 HOSTS:0 TIME_WINDOW:0"},
        {LiC_newHostPartitionKeyList, "HPART_NAME:0 USER_SHARES:5"},
        {LiC_newGroupWithAdminKeyList,
         "GROUP_NAME:0 GROUP_MEMBER:0 CONDENSE:0 GROUP_TYPE:0 ADMIN:64"},
    };
    for (const Case &c : cases) {
        LiCKeyRow *keys = c.table();
        // A null table has to stop the test here, since the loop below reads its first row.
        ASSERT_NE(nullptr, keys);
        std::string got;
        for (int i = 0; keys[i].key != nullptr; i++) {
            EXPECT_EQ(nullptr, keys[i].value);
            // Joining the rows into one string lets a single comparison cover the keywords, their
            // order, their bits and their number.
            got += (got.empty() ? "" : " ") + std::string(keys[i].key) + ":" +
                   std::to_string(keys[i].flags);
        }
        EXPECT_EQ(c.keys, got);
        LiC_freeKeyList(keys);
    }
}

} // namespace
