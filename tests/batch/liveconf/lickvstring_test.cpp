// Key-value strings read into keyword tables, and the whole check of a request's keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/api/qzberr.h"
#include "batch/liveconf/lickeys.h"
#include "batch/liveconf/lickvstring.h"

namespace
{

struct Read {
    int err;
    std::string messages, maxJobs;
};

// Reads the text into a new user table. qzberrno is not cleared here, so a 0 straight after a
// failing case shows that the reader resets it.
Read read(const char *text)
{
    LiCKeyRow *keys = LiC_newUserKeyList();
    char buf[LIC_ERRBUF_SIZE] = {0};
    LiC_readKeyValueString(keys, text, buf);
    Read r{qzberrno, buf, keys[1].value != nullptr ? keys[1].value : "<none>"};
    LiC_freeKeyList(keys);
    return r;
}

TEST(LiveConfKeyValues, Reading)
{
    // Keywords match in any case, and blanks and one outer pair of brackets are dropped: "max_jobs
    // = (10)" stores "10". A repeated keyword is an error quoted as it was typed, and the first
    // value stays, so "MAX_JOBS=10; max_jobs=20" leaves "10".
    struct Case {
        const char *text;
        int err;
        const char *messages, *maxJobs;
    } cases[] = {
        {"MAX_JOBS=10;;", 0, "", "10"},
        {";=5", 35, "Key-value string missing keyword ", "<none>"},
        {"max_jobs = (10)", 0, "", "10"},
        {"MAX_JOBS=(10", 35,
         "'(' or ')' mismatched or used inside the value for keyword <MAX_JOBS>", "<none>"},
        {"MAX_JOBS=a(b)", 35,
         "'(' or ')' mismatched or used inside the value for keyword <MAX_JOBS>", "<none>"},
        {"MAX_JOBS=10; max_jobs=20", 35, "Key-value string contains duplicate keyword <max_jobs>",
         "10"},
        {"MAX_JOBS=-", 0, "", ""},
        {"NOPE=1", 35, "Key-value string contains unknown keyword <NOPE>", "<none>"},
        {"MAX_JOBS", 35, "Key-value string missing '=' after keyword <MAX_JOBS>", "<none>"},
        {"MAX_JOBS=1=2", 35, "Key-value string contains more than one '=' after keyword <MAX_JOBS>",
         "<none>"},
        {"MAX_JOBS=  ", 35, "Key-value string missing value after keyword <MAX_JOBS>", "<none>"},
        {"MAX_JOBS=1#2", 35, "Key-value string contains special character \"#\" ", "<none>"},
    };
    for (const Case &c : cases) {
        const Read r = read(c.text);
        EXPECT_EQ(c.err, r.err) << c.text;
        EXPECT_EQ(c.messages, r.messages) << c.text;
        EXPECT_EQ(c.maxJobs, r.maxJobs) << c.text;
    }
}

// Runs the whole check on a request built from the arguments; messages is overwritten on each
// call, so it holds the text of the last one only.
int check(int action, int type, const char *identity, const char *kv, std::string *messages)
{
    liveConfReq req{};
    req.action = action;
    req.objectType = type;
    req.identity = const_cast<char *>(identity);
    req.keyValueString = const_cast<char *>(kv);
    char buf[LIC_ERRBUF_SIZE] = {0};
    LiCKeyRow *keys = nullptr;
    // Cleared first, so that an error number read after the call belongs to this request.
    qzberrno = 0;
    const int rc = LiC_parseCheckKeyValues(&req, &keys, 1, buf);
    // The list is released on failure too; keys starts as null so that it is never an undefined
    // pointer here.
    LiC_freeKeyList(keys);
    *messages = buf;
    return rc;
}

TEST(LiveConfKeyValues, WholeCheck)
{
    std::string m;
    // UJOB_LIMIT and USERS are both queue keywords, but action 2 is supported only for the first,
    // so the second fails before its value matters.
    EXPECT_EQ(0, check(2, 5, "q", "UJOB_LIMIT=5", &m));
    EXPECT_EQ(-1, check(2, 5, "q", "USERS=a", &m));
    EXPECT_EQ("Live reconfiguration does not support <update> for the key <USERS>", m);
    EXPECT_EQ(431, qzberrno);
    // Whether an empty or null key-value string is enough depends on the object and action: type 3
    // with action 2 and type 6 with action 4 accept it, type 0 with action 2 does not.
    EXPECT_EQ(0, check(2, 3, "hg", "", &m));
    EXPECT_EQ(0, check(4, 6, "l", nullptr, &m));
    EXPECT_EQ(-1, check(2, 0, "u", "", &m));
    EXPECT_EQ("Key-value string required.", m);
    EXPECT_EQ(-1, check(2, 0, "u", "MAX_JOBS=abc", &m));
    EXPECT_EQ("<abc> is not valid value for the key <MAX_JOBS>", m);
    EXPECT_EQ(0, check(2, 0, "u", "MAX_JOBS=-", &m));
    EXPECT_EQ(0, check(3, 2, "hostn", "", &m));
    EXPECT_EQ(-1, check(3, 5, "q#1", "X=1", &m));
    // The word in front of the shares may be in lower case; on failure the message text is printed
    // to say why.
    EXPECT_EQ(0, check(2, 5, "q", "FAIRSHARE=user_shares[[a, 1]]", &m)) << m;
    EXPECT_EQ(1, LiC_objectActionSupported(14, 5));
    EXPECT_EQ(0, LiC_objectActionSupported(1, 6));
}

TEST(LiveConfKeyValues, ObjectsWithoutKeywordsSayWhy)
{
    for (int type = 10; type <= 14; type++) {
        std::string m;
        EXPECT_EQ(-1, check(2, type, "x", "NAME=y", &m));
        EXPECT_EQ(431, qzberrno);
        // The expected text is built from the type's own name, and the blank after the closing
        // bracket is part of the message.
        EXPECT_EQ(std::string("Live reconfiguration does not support <update> for the object <") +
                      LiC_getObjectTypeName(type) + "> ",
                  m);
    }
}

} // namespace

namespace
{

TEST(LiveConfKeyValues, LongValueIsCheckedWhole)
{
    // The 80000 names take more than half a megabyte, far more than a short fixed buffer would
    // hold.
    std::string value;
    for (int i = 0; i < 80000; i++)
        value += "u" + std::to_string(i) + " ";
    // Both repeats stand at the very end: one matches a name near the start, the other the name
    // just before them. A check that cut the value short would miss them.
    value += "u5 u79999";
    LiCKeyRow *keys = LiC_newUserGroupKeyList();
    // Row 5 of the user group table is GROUP_MEMBER, as the message below confirms.
    keys[5].value = strdup(value.c_str());
    liveConfReq req{};
    req.action = 2;
    req.objectType = 1;
    req.identity = const_cast<char *>("g");
    char buf[LIC_ERRBUF_SIZE] = {0};
    EXPECT_EQ(0, LiC_checkValue(keys, 5, &req, buf));
    EXPECT_STREQ("<GROUP_MEMBER> contains duplicate items <u5 u79999>", buf);
    LiC_freeKeyList(keys);
}

} // namespace
