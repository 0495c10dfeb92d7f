// Live-reconfiguration requests: names, the support matrix and table, copies and key lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/liveconf/licreq.h"
#include "liveconf_support.h"

namespace
{

// Exercises the request helpers of live reconfiguration through their C interface: the support
// check with its refusal texts, the name lookups, the printed table, copies of requests and key
// lists, and the bounded error buffer. Several tests start from request(), which zeroes the fields
// other than action and objectType, so string pointers are null until a test sets them. Copies and
// tables handed back by the library belong to the test, which releases them with free(),
// freeLiveConfReq() or LiC_freeKeyList(). Error texts go into a caller's buffer that must hold a
// terminated string beforehand, since new messages are appended to what is there.
liveConfReq request(int action, int objectType)
{
    liveConfReq r{};
    r.action = action;
    r.objectType = objectType;
    return r;
}

// A known action on a known type that is merely not allowed names both in its text, trailing blank
// included. An action or type out of range, such as 1/15, 7/1 or -1/1, gets the general "invalid"
// text instead.
TEST(LiveConfRequest, ActionsAgainstTheSupportMatrix)
{
    struct Case {
        int action, objectType, supported;
        const char *message; // NULL: none
    } cases[] = {
        {3, 2, 1, nullptr},
        {4, 2, 0, "Live reconfiguration does not support <delete> for the object <host> "},
        {3, 3, 0, "Live reconfiguration does not support <create> for the object <hostgroup> "},
        {5, 1, 1, nullptr},
        {2, 0, 1, nullptr},
        {0, 0, 0, "Live reconfiguration does not support <addmember> for the object <user> "},
        {6, 1, 0, "Live reconfiguration does not support <disable> for the object <usergroup> "},
        {1, 15, 0, "invalid Live Reconfig Request"},
        {7, 1, 0, "invalid Live Reconfig Request"},
        {-1, 1, 0, "invalid Live Reconfig Request"},
    };
    for (const Case &c : cases) {
        // Zeroed anew for each case: a supported request must leave the buffer empty, and text
        // left by the case before would be appended to.
        char buf[LIC_ERRBUF_SIZE] = {0};
        liveConfReq r = request(c.action, c.objectType);
        EXPECT_EQ(c.supported, LiC_checkObjectActions(&r, buf)) << c.action << "/" << c.objectType;
        EXPECT_STREQ(c.message != nullptr ? c.message : "", buf) << c.action << "/" << c.objectType;
        // The verdict must be the same when the caller wants no message and passes null.
        EXPECT_EQ(c.supported, LiC_checkObjectActions(&r, nullptr));
    }
    // Action 6 is refused for every object type, action 5 reads the delete column.
    for (int type = 0; type < 15; type++) {
        liveConfReq r = request(6, type);
        EXPECT_EQ(0, LiC_checkObjectActions(&r, nullptr));
        // This is why 5/1 is allowed in the cases above: the delete column of usergroup holds Y.
        EXPECT_EQ(LiC_isActionSupported(type, 4), LiC_isActionSupported(type, 5));
    }
    // A null request is reported like one out of range, not dereferenced.
    char buf[LIC_ERRBUF_SIZE] = {0};
    EXPECT_EQ(0, LiC_checkObjectActions(nullptr, buf));
    EXPECT_STREQ("invalid Live Reconfig Request", buf);
}

// The name of action 3 depends on the type: "add" for type 2, but "create" for type 14, although
// both types print as "host". Action 5 has no name of its own even though the support check
// accepts it.
TEST(LiveConfRequest, NamesOfObjectsAndActions)
{
    EXPECT_STREQ("add", LiC_getActionName(3, 2));
    EXPECT_STREQ("create", LiC_getActionName(3, 14));
    EXPECT_STREQ("unknown", LiC_getActionName(5, 1));
    EXPECT_STREQ("unknown", LiC_getActionName(9, 1));
    EXPECT_STREQ("advance reservation", LiC_getObjectTypeName(11));
    EXPECT_STREQ("host", LiC_getObjectTypeName(14));
    EXPECT_STREQ("unknown", LiC_getObjectTypeName(15));
    EXPECT_STREQ("unknown", LiC_getObjectTypeName(-1));
}

// Each cell is padded to ten characters, and the type follows a tab and "#". Hosts get a second
// block with its own heading because their action 3 is headed "add" instead of "create".
TEST(LiveConfRequest, SupportTableText)
{
    char *table = LiC_getSupportTable(nullptr);
    ASSERT_NE(nullptr, table);
    const std::string expected = "addmember rmmember  update    create    delete    \n"
                                 "-         -         Y         -         -         \t#user\n"
                                 "Y         Y         Y         Y         Y         \t#usergroup\n"
                                 "Y         Y         Y         -         -         \t#hostgroup\n"
                                 "Y         Y         Y         -         -         \t#queue\n"
                                 "Y         Y         Y         Y         Y         \t#limit\n"
                                 "Y         Y         Y         -         -         \t#gpool\n"
                                 "\n"
                                 "addmember rmmember  update    add       delete    \n"
                                 "-         -         Y         Y         -         \t#host\n";
    EXPECT_EQ(expected, table);
    free(table);
    // The prefix goes in front of the heading and the rows. Eleven characters cover the two blanks
    // and the nine letters of "addmember".
    table = LiC_getSupportTable("  ");
    EXPECT_EQ(0, strncmp(table, "  addmember", 11));
    EXPECT_NE(nullptr,
              strstr(table, "\n  -         -         Y         Y         -         \t#host\n"));
    free(table);
}

TEST(LiveConfRequest, CopyAndFree)
{
    liveConfReq r = request(2, 5);
    // A literal is fine here because r is not passed to freeLiveConfReq(); only the copy, with
    // strings of its own, is.
    r.identity = const_cast<char *>("normal");
    r.seq = 7;
    liveConfReq *copy = copyLiveConfReq(&r);
    ASSERT_NE(nullptr, copy);
    // The sequence number is not carried over: 7 in the source, 0 in the copy.
    EXPECT_EQ(0, copy->seq);
    EXPECT_EQ(2, copy->action);
    EXPECT_EQ(5, copy->objectType);
    EXPECT_STREQ("normal", copy->identity);
    // Strings that are null in the source come out as empty strings, so users of a copy can read
    // them without a null check.
    EXPECT_STREQ("", copy->keyValueString);
    EXPECT_STREQ("", copy->comments);
    // The dump output is not compared. The calls only show that a filled and a null request both
    // pass with debugging on; it is switched off again for the tests that follow.
    livetest::liveDebug(true);
    dump_liveconfigReq(copy);
    dump_liveconfigReq(nullptr);
    livetest::liveDebug(false);
    freeLiveConfReq(copy);
    freeLiveConfReq(nullptr);
    EXPECT_EQ(nullptr, copyLiveConfReq(nullptr));
}

TEST(LiveConfRequest, KeyLists)
{
    // The row with a null key ends the list. The count given to copyKeyList() leaves it out, yet
    // the copy must have one at index 2, because clearing and freeing take no count and need the
    // end mark.
    LiCKeyRow rows[] = {{const_cast<char *>("PRIORITY"), const_cast<char *>("30"), 4},
                        {const_cast<char *>("USERS"), nullptr, 8},
                        {nullptr, nullptr, 0}};
    LiCKeyRow *copy = copyKeyList(rows, 2);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("PRIORITY", copy[0].key);
    EXPECT_STREQ("30", copy[0].value);
    EXPECT_EQ(4, copy[0].flags);
    EXPECT_EQ(nullptr, copy[1].value);
    EXPECT_EQ(8, copy[1].flags);
    EXPECT_EQ(nullptr, copy[2].key);
    // Only the values go; the keys stay, and the list is still freed as a whole afterwards.
    LiC_clearKeyListValues(copy);
    EXPECT_EQ(nullptr, copy[0].value);
    EXPECT_STREQ("PRIORITY", copy[0].key);
    LiC_freeKeyList(copy);
    EXPECT_EQ(nullptr, copyKeyList(nullptr, 0));
}

TEST(LiveConfRequest, ErrorBufferJoinsAndBounds)
{
    char buf[LIC_ERRBUF_SIZE] = {0};
    // The first message meets an empty buffer and gets no separator; the second is joined with ";
    // ".
    LiC_appendErrMsg(7, "t", buf, "%s", "a");
    LiC_appendErrMsg(7, "t", buf, "%s", "b");
    EXPECT_STREQ("a; b", buf);
    LiC_appendErrMsg(3, "t", nullptr, "%s", "nothing");
    // Three texts of 5000 characters overfill the buffer. The result must stop one short of its
    // size, leaving room for the terminating zero.
    const std::string big(5000, 'x');
    for (int i = 0; i < 3; i++)
        LiC_appendErrMsg(7, "t", buf, "%s", big.c_str());
    EXPECT_EQ(static_cast<size_t>(LIC_ERRBUF_SIZE - 1), strlen(buf));
    // Near the end a message still follows "; ", cut to what fits, or is left out.
    struct Case {
        // Characters already in the buffer. With LIC_ERRBUF_SIZE - 5 of them, four more fit before
        // the terminator: "; " and "ab". With LIC_ERRBUF_SIZE - 3 only two fit, which would be a
        // bare separator, so nothing is added.
        size_t have;
        const char *text;
        const char *tail;
    } cases[] = {
        {LIC_ERRBUF_SIZE - 5, "abc", "x; ab"},
        {LIC_ERRBUF_SIZE - 4, "abc", "x; a"},
        {LIC_ERRBUF_SIZE - 3, "abc", "x"},
        {LIC_ERRBUF_SIZE - 2, "abc", "x"},
    };
    for (const Case &c : cases) {
        std::string start(c.have, 'x');
        snprintf(buf, sizeof buf, "%s", start.c_str());
        LiC_appendErrMsg(7, "t", buf, "%s", c.text);
        const std::string got(buf);
        EXPECT_LE(got.size(), static_cast<size_t>(LIC_ERRBUF_SIZE - 1));
        // Comparing from one character before the old end shows the last "x" too, so an
        // overwritten character would be noticed as well as a wrong addition.
        EXPECT_EQ(c.tail, got.substr(c.have - 1)) << c.have;
    }
}

} // namespace
