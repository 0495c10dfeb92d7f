// The user cache: found users are kept for a day, unknown users for a minute, on a clock of
// the tests' own.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/runtime/errors.h"
#include "base/winport/fakeseam.h"

namespace
{

class UserCache : public FakeSeamTest
{
  protected:
    void SetUp() override
    {
        FakeSeamTest::SetUp();
        FakeIds::uids() = {{"DOM\\kim", 1100}, {"DOM\\lee", 1200}};
    }
};

TEST_F(UserCache, UnknownUserIsRememberedForAMinute)
{
    EXPECT_EQ(getpwqzmuserEnh("DOM\\ghost"), nullptr);
    EXPECT_EQ(qzerrno, QZE_BADUSER);
    EXPECT_EQ(FakeIds::uidCalls(), 2); // looked up twice

    dir.clock += 59;
    qzerrno = 77;
    EXPECT_EQ(getpwqzmuserEnh("DOM\\ghost"), nullptr);
    EXPECT_EQ(qzerrno, 77);
    EXPECT_EQ(FakeIds::uidCalls(), 2);

    dir.clock += 1;
    EXPECT_EQ(getpwqzmuserEnh("DOM\\ghost"), nullptr);
    EXPECT_EQ(FakeIds::uidCalls(), 4);

    // A user who appears is found once the minute is over.
    FakeIds::uids()["DOM\\ghost"] = 1300;
    dir.clock += 30;
    EXPECT_EQ(getpwqzmuserEnh("DOM\\ghost"), nullptr);
    dir.clock += 30;
    struct passwd *pw = getpwqzmuserEnh("DOM\\ghost");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, 1300);
}

TEST_F(UserCache, FoundUserIsRememberedForADay)
{
    char temp[MAX_PATH + 1];
    GetTempPathA(sizeof temp, temp);
    struct passwd *miss = getpwqzmuserEnh("DOM\\kim");
    ASSERT_NE(miss, nullptr);
    EXPECT_STREQ(miss->pw_name, "kim");
    EXPECT_STREQ(miss->pw_dir, temp); // the look-up's own record
    EXPECT_EQ(FakeIds::uidCalls(), 1);

    dir.clock += 86399;
    FakeIds::uids()["DOM\\kim"] = 9999;
    struct passwd *hit = getpwqzmuserEnh("DOM\\kim");
    ASSERT_NE(hit, nullptr);
    EXPECT_NE(hit, miss);
    EXPECT_STREQ(hit->pw_name, "kim");
    EXPECT_EQ(hit->pw_uid, 1100);
    EXPECT_EQ(hit->pw_dir, nullptr); // the cache keeps name and ids only
    EXPECT_EQ(FakeIds::uidCalls(), 1);

    dir.clock += 1;
    struct passwd *again = getpwqzmuserEnh("DOM\\kim");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pw_uid, 9999);
    EXPECT_EQ(FakeIds::uidCalls(), 2);
    EXPECT_EQ(getpwqzmuserEnh("DOM\\kim")->pw_uid, 9999);

    // A user who goes away is forgotten after the day.
    FakeIds::uids().erase("DOM\\kim");
    dir.clock += 86400;
    EXPECT_EQ(getpwqzmuserEnh("DOM\\kim"), nullptr);
    dir.clock += 10;
    EXPECT_EQ(getpwqzmuserEnh("DOM\\kim"), nullptr);
    EXPECT_EQ(FakeIds::uidCalls(), 4);
}

TEST_F(UserCache, EntryUpdates)
{
    EXPECT_EQ(updateUserCacheEntry(nullptr, nullptr), QZE_BAD_ARGS);
    userCacheEntry entry = {};
    struct passwd pw = {};
    pw.pw_name = const_cast<char *>("lee");
    pw.pw_uid = 1200;
    pw.pw_gid = 7;
    ASSERT_EQ(updateUserCacheEntry(&entry, &pw), 0);
    ASSERT_NE(entry.pw, nullptr);
    EXPECT_NE(entry.pw->pw_name, pw.pw_name);
    EXPECT_STREQ(entry.pw->pw_name, "lee");
    EXPECT_EQ(entry.pw->pw_gid, 7);
    EXPECT_EQ(entry.updated, dir.clock);
    ASSERT_EQ(updateUserCacheEntry(&entry, nullptr), 0);
    EXPECT_EQ(entry.pw, nullptr);
    EXPECT_EQ(getpwqzmuserEnh(nullptr), nullptr);
}

} // namespace
