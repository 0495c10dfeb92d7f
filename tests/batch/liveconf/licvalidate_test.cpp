// Object value validators at their bounds, with their texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/liveconf/lickeys.h"
#include "batch/liveconf/licvalidate.h"

namespace
{

// The table with one value set; the validator's answer and messages.
struct Answer {
    int result;
    std::string messages;
};

// Builds a fresh table, sets the value in the row whose key matches, and hands the validator a
// request that carries only the action and the identity. The table ends at the row with a null
// key. A key that matches no row raises no error: the validator then sees the table just as its
// builder made it, so a misspelt key in a case shows up only as a wrong result.
Answer run(LiCKeyRow *(*table)(void), int action, const char *identity, const char *key,
           const char *value, int (*validator)(const liveConfReq *, LiCKeyRow *, char *))
{
    LiCKeyRow *keys = table();
    // The value goes in as a heap copy, so the table holds no pointer to the caller's literal.
    for (LiCKeyRow *r = keys; r->key != nullptr; r++)
        if (strcmp(r->key, key) == 0)
            r->value = strdup(value);
    // The braces zero the fields of the request that are not set below.
    liveConfReq req{};
    req.action = action;
    // The request field is not const while the cases pass literals or c_str() pointers, so a
    // validator must not write through it.
    req.identity = const_cast<char *>(identity);
    // Zeroed, so a validator that writes no message yields an empty string instead of stack
    // garbage.
    char buf[LIC_ERRBUF_SIZE] = {0};
    const int result = validator(&req, keys, buf);
    LiC_freeKeyList(keys);
    // The std::string copies the text out of buf before the array goes out of scope.
    return Answer{result, buf};
}

// Drops the request, which LiC_checkULimits does not take, so that the function fits the validator
// pointer of run.
int users(const liveConfReq *, LiCKeyRow *keys, char *buf)
{
    return LiC_checkULimits(keys, buf);
}
// Binds the last argument to 1 to fit the same pointer type.
int hosts(const liveConfReq *req, LiCKeyRow *keys, char *buf)
{
    return LiC_parseCheckKeyValues4Host(req, keys, buf, 1);
}
int limits(const liveConfReq *req, LiCKeyRow *keys, char *buf)
{
    return LiC_parseCheckKeyValues4Limit(req, keys, buf, 1);
}
// Like users, an adapter for a check that works on the table alone.
int queues(const liveConfReq *, LiCKeyRow *keys, char *buf)
{
    return LiC_checkQLimits(keys, buf);
}

// Result and message are both compared in full, so rewording a validator's text breaks its row.
// Where a limit matters, rows sit on either side of it: MAX_JOBS accepts 2147483646 and refuses
// 2147483647, the largest 32-bit int, with a text that names the highest accepted value.
TEST(LiveConfValidators, Bounds)
{
    // Each string is one character over its limit: 64 against 63 for a host name, 40 against 39
    // for a model. The rows keep c_str() pointers into them, so both must outlive the table of
    // cases.
    const std::string longName(64, 'h'), longModel(40, 'm');
    struct Case {
        LiCKeyRow *(*table)(void);
        int (*validator)(const liveConfReq *, LiCKeyRow *, char *);
        // Rows for the same key may use different actions: GROUP_MEMBER is tried with 0, where the
        // text for "h*" lists four special characters, and with 2, where the text for "h1@c" names
        // only the at sign.
        int action;
        const char *identity, *key, *value;
        int result;
        const char *messages;
    } cases[] = {
        {LiC_newUserKeyList, users, 2, "u", "MAX_JOBS", "2147483647", -1,
         "<2147483647> for keyword <MAX_JOBS> must be a valid value between 0 and 2147483646"},
        {LiC_newUserKeyList, users, 2, "u", "MAX_JOBS", "2147483646", 0, ""},
        {LiC_newUserKeyList, users, 2, "u", "JL/P", "-0.5", 0, ""},
        {LiC_newUserKeyList, users, 2, "u", "JL/P", "2147483648", -1,
         "<2147483648> is not a valid value for keyword <JL/P>"},
        {LiC_newHostKeyList, hosts, 2, "h", "ut", "0.5/0.9", 0, ""},
        {LiC_newHostKeyList, hosts, 2, "h", "ut", "0.5 / 0.9", -1,
         "You must specify \"loadSched[/loadStop]\" for load threshold"},
        {LiC_newHostKeyList, hosts, 2, "h", "ut", "1/0.5", -1,
         "Value <1/0.5> of loadSched <ut> is not a float number between 0.0 and 1.0"},
        {LiC_newHostKeyList, hosts, 2, "h", "EXIT_RATE", "0", -1,
         "<0> is not a valid value for the key <EXIT_RATE>"},
        {LiC_newHostKeyList, hosts, 3, longName.c_str(), "MXJ", "!", -1,
         "Host name longer than the maximum allowed length 63"},
        {LiC_newHostKeyList, hosts, 3, "h", "model", longModel.c_str(), -1,
         "Host model longer than the maximum allowed length 39"},
        {LiC_newHostGroupKeyList, LiC_checkHostGroupMember, 0, "hg", "GROUP_MEMBER", "h1 h*", -1,
         "Cannot specify a group member with special character \"[\", \"]\", \"*\" or \"@\""},
        {LiC_newHostGroupKeyList, LiC_checkHostGroupMember, 0, "hg", "GROUP_MEMBER", "h1 h1", -1,
         "<hg> contains duplicate items <h1>"},
        {LiC_newHostGroupKeyList, LiC_checkHostGroupMember, 2, "hg", "GROUP_MEMBER", "h1@c", -1,
         "Cannot specify a group member with special character \"@\""},
        {LiC_newHostGroupKeyList, LiC_checkHostGroupMember, 2, "hg", "GROUP_MEMBER", "h1 h2", 0,
         ""},
        {LiC_newLimitKeyList, limits, 2, "l", "MEM", "50%", 0, ""},
        {LiC_newLimitKeyList, limits, 2, "l", "MEM", "150%", -1, "MEM value <150%> exceeds 100%"},
        {LiC_newLimitKeyList, limits, 2, "l", "MEM", "abc", -1,
         "MEM value <abc> is not an integer between 0 and 2147483646"},
        {LiC_newLimitKeyList, limits, 2, "l", "SLOTS", "!", -1,
         "<!> is not a valid value for the keyword <SLOTS> in limit Live Reconfig"},
        {LiC_newQueueKeyList, queues, 2, "q", "PJOB_LIMIT", "x", -1,
         "PJOB_LIMIT value <x> is not a non-negative float number between 0.00 and 2147483648.00"},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed key and value tell which row
    // failed.
    for (const Case &c : cases) {
        const Answer r = run(c.table, c.action, c.identity, c.key, c.value, c.validator);
        EXPECT_EQ(c.result, r.result) << c.key << "=" << c.value;
        EXPECT_EQ(c.messages, r.messages) << c.key << "=" << c.value;
    }
}

} // namespace

namespace
{

// Works from the inside out: first the bracket check alone, then the call that strips the keyword,
// then the whole queue and user group validators that take such lists as values.
TEST(LiveConfValidators, ShareLists)
{
    struct Case {
        const char *text;
        // The code tells the failures apart: -1 when no bracket list follows the keyword, -2 for
        // text after the closing bracket, -3 for stray text between pairs and -4 for a bracket
        // left open. Accepted texts give 1.
        int ok, code;
    } brackets[] = {
        {"USER_SHARES[[a, 1] [b, 2]]", 1, 1},
        {"USER_SHARES [a,1]", 1, 1},
        {"USER_SHARESx", 0, -1},
        {"USER_SHARES[[a,1] x [b,1]]", 0, -3},
        {"USER_SHARES[[a,1]] x", 0, -2},
        {"USER_SHARES[[a,1]", 0, -4},
    };
    for (const Case &c : brackets) {
        // Starts at 0, which no row expects, so a check that left the code untouched would fail.
        int code = 0;
        // The buffer and the code are both optional outputs: this call passes only the code, the
        // one below only the buffer.
        EXPECT_EQ(c.ok, LiC_checkQueueFairShare(c.text, nullptr, &code)) << c.text;
        EXPECT_EQ(c.code, code) << c.text;
        char buf[LIC_ERRBUF_SIZE] = {0};
        LiC_checkQueueFairShare(c.text, buf, nullptr);
        // The text for code -4 starts with a space before the "<", the others do not.
        // "USER_SHARES[[a,1]" therefore gives " <USER_SHARES[[a,1]> in FAIRSHARE has ...".
        EXPECT_EQ(c.ok ? ""
                       : (c.code == -4 ? " <" : "<") + std::string(c.text) +
                             "> in FAIRSHARE has missing or mismatched square brackets",
                  buf);
    }
    char *text = strdup("USER_SHARES[[a, 1] [b, 2]]");
    // Takes the address of the pointer because the text is changed in place of the caller: keyword
    // and outer brackets go, the inner pairs stay as they were written.
    EXPECT_EQ(1, LiC_stripUserShares(&text));
    EXPECT_STREQ("[a, 1] [b, 2]", text);
    free(text);
    text = strdup("USER_SHARES");
    // Without a bracket list the call returns 0 and sets the pointer to null, so no free follows.
    EXPECT_EQ(0, LiC_stripUserShares(&text));
    EXPECT_EQ(nullptr, text);

    // Captures nothing, so it converts to the plain function pointer that run takes; a capture
    // would stop it compiling.
    auto queue = [](const liveConfReq *req, LiCKeyRow *keys, char *buf) {
        return LiC_parseCheckKeyValues4Queue(req, keys, buf, 1);
    };
    auto group = [](const liveConfReq *req, LiCKeyRow *keys, char *buf) {
        return LiC_parseCheckKeyValues4UserGrp(req, keys, buf, 1);
    };
    EXPECT_EQ(
        0,
        run(LiC_newQueueKeyList, 2, "q", "FAIRSHARE", "USER_SHARES[[a, 10] [b, 5]]", queue).result);
    // A pair in brackets is not enough: without the USER_SHARES keyword the queue validator
    // refuses the value and quotes it whole.
    const Answer bad = run(LiC_newQueueKeyList, 2, "q", "FAIRSHARE", "SHARES[a,1]", queue);
    EXPECT_EQ(-1, bad.result);
    EXPECT_EQ("FAIRSHARE key-value <SHARES[a,1]> not valid", bad.messages);
    // The pair is well formed, so the refusal comes from the suffix of the name alone.
    const Answer at = run(LiC_newUserGroupKeyList, 3, "g", "USER_SHARES", "[a@, 1]", group);
    EXPECT_EQ(-1, at.result);
    EXPECT_EQ("Cannot specify user shares for a user or usergroup with the suffix \"@\"",
              at.messages);
}

} // namespace

namespace
{

// Percentages are bounded one by one, not by their sum: 50% and 60% make 110% and pass, while a
// single 150% is refused.
TEST(LiveConfValidators, PoolDistribution)
{
    auto pool = [](const liveConfReq *req, LiCKeyRow *keys, char *buf) {
        return LiC_parseCheckKeyValues4GuarPool(req, keys, buf, 1);
    };
    struct Case {
        const char *identity, *value;
        int result;
        const char *messages;
    } cases[] = {
        {"p", "[a, 50%] [b, 60%]", 0, ""},
        {"p", "[a 50]", -1, "<[a 50]> in <DISTRIBUTION> is missing a comma"},
        {"p", "[a, 150%]", -1, "<[a, 150%]> in <DISTRIBUTION> cannot exceed 100%"},
        {"p", "[a, x]", -1, "<[a, x]> is not a valid value for <DISTRIBUTION>"},
        {"p", "", -1, "Key-value string <DISTRIBUTION> cannot be empty"},
        {"", "[a, 1]", -1, "<NULL> is not a valid guaranteed resource pool name"},
    };
    // Table, key and action stay the same for all rows; only the pool name and the value change.
    for (const Case &c : cases) {
        const Answer r = run(LiC_newGpoolKeyList, 2, c.identity, "DISTRIBUTION", c.value, pool);
        EXPECT_EQ(c.result, r.result) << c.value;
        EXPECT_EQ(c.messages, r.messages) << c.value;
    }
}

} // namespace

namespace
{

// Here 1 means accepted and 0 refused, the reverse of the validators above, where 0 is success.
// Reserved words get a text of their own, apart from names with a special character.
TEST(LiveConfValidators, UserGroupNames)
{
    struct Case {
        const char *name;
        int ok;
        const char *message;
    } cases[] = {
        {"default", 0, "Group name <default> conflicts with reserved word"},
        {"others", 0, "Group name <others> conflicts with reserved word"},
        {"ug@", 0, "User group name <ug@> is not valid"},
        {"u*g", 0, "User group name <u*g> is not valid"},
        {"qz_no_such_group_name_x", 1, ""},
    };
    for (const Case &c : cases) {
        // Declared inside the loop, so the text of one refusal cannot show up in the next case.
        char buf[LIC_ERRBUF_SIZE] = {0};
        EXPECT_EQ(c.ok, LiC_checkUGnameValid(c.name, buf)) << c.name;
        EXPECT_STREQ(c.message, buf) << c.name;
    }
}

} // namespace
