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

Answer run(LiCKeyRow *(*table)(void), int action, const char *identity, const char *key,
           const char *value, int (*validator)(const liveConfReq *, LiCKeyRow *, char *))
{
    LiCKeyRow *keys = table();
    for (LiCKeyRow *r = keys; r->key != nullptr; r++)
        if (strcmp(r->key, key) == 0)
            r->value = strdup(value);
    liveConfReq req{};
    req.action = action;
    req.identity = const_cast<char *>(identity);
    char buf[LIC_ERRBUF_SIZE] = {0};
    const int result = validator(&req, keys, buf);
    LiC_freeKeyList(keys);
    return Answer{result, buf};
}

int users(const liveConfReq *, LiCKeyRow *keys, char *buf)
{
    return LiC_checkULimits(keys, buf);
}
int hosts(const liveConfReq *req, LiCKeyRow *keys, char *buf)
{
    return LiC_parseCheckKeyValues4Host(req, keys, buf, 1);
}
int limits(const liveConfReq *req, LiCKeyRow *keys, char *buf)
{
    return LiC_parseCheckKeyValues4Limit(req, keys, buf, 1);
}
int queues(const liveConfReq *, LiCKeyRow *keys, char *buf)
{
    return LiC_checkQLimits(keys, buf);
}

TEST(LiveConfValidators, Bounds)
{
    const std::string longName(64, 'h'), longModel(40, 'm');
    struct Case {
        LiCKeyRow *(*table)(void);
        int (*validator)(const liveConfReq *, LiCKeyRow *, char *);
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
    for (const Case &c : cases) {
        const Answer r = run(c.table, c.action, c.identity, c.key, c.value, c.validator);
        EXPECT_EQ(c.result, r.result) << c.key << "=" << c.value;
        EXPECT_EQ(c.messages, r.messages) << c.key << "=" << c.value;
    }
}

} // namespace
