// The records of the users' password file: whole 128-byte records only, names without letter
// case, a password filling its field, the first match winning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/env/passrec.h"

namespace
{

// Appends one record to the file image: the name at offset 0, the password at QZM_PASS_FIELD. The
// buffer starts zeroed, so a shorter value is NUL-padded, while one that fills its field runs to
// the field's end with no terminator.
void putRecord(std::string &file, const char *user, const std::string &password)
{
    char rec[QZM_PASS_RECORD] = {};
    memcpy(rec, user, strnlen(user, QZM_PASS_FIELD));
    memcpy(rec + QZM_PASS_FIELD, password.data(), password.size() < 64 ? password.size() : 64);
    file.append(rec, sizeof rec);
}

TEST(PasswordRecords, NamesCaseAndWholeRecords)
{
    const std::string full(64, 'p');
    const std::string longName(64, 'n'); // a name that fills its field has no NUL
    // 65 characters whose first 64 equal the stored name: a comparison that stopped at the field's
    // width would wrongly match it.
    const std::string longer = longName + "x";
    std::string file;
    putRecord(file, "alice", "secret-a");
    putRecord(file, "bob", full);
    putRecord(file, longName.c_str(), "long");
    // Equals "alice" once case is ignored, so the lookups expecting "secret-a" also show that the
    // earlier record wins.
    putRecord(file, "Alice", "second-alice");
    file += "trailing bytes of no record";

    struct Case {
        const char *user;
        int found;
        std::string password;
    } cases[] = {{"alice", 1, "secret-a"},
                 {"ALICE", 1, "secret-a"},
                 {"Bob", 1, full},
                 {longName.c_str(), 1, "long"},
                 {longer.c_str(), 0, "untouched"},
                 {"bo", 0, "untouched"},
                 {"bobby", 0, "untouched"},
                 {"carol", 0, "untouched"},
                 {"trailing", 0, "untouched"},
                 {"", 0, "untouched"}};
    for (const Case &c : cases) {
        // The preset text shows whether a miss wrote to the buffer. The extra byte holds the NUL
        // after a password that fills its field.
        char password[QZM_PASS_FIELD + 1] = "untouched";
        EXPECT_EQ(qzmPassRecordFind_(reinterpret_cast<const unsigned char *>(file.data()),
                                     file.size(), c.user, password),
                  c.found)
            << c.user;
        EXPECT_EQ(std::string(password), c.password) << c.user;
    }
}

TEST(PasswordRecords, ShortOrMissingInput)
{
    char password[QZM_PASS_FIELD + 1] = "untouched";
    // One byte short of a record but otherwise a perfect match for "a", as the rest is zero: only
    // the length check can turn it down.
    const unsigned char partial[QZM_PASS_RECORD - 1] = {'a'};
    EXPECT_EQ(qzmPassRecordFind_(partial, sizeof partial, "a", password), 0);
    EXPECT_EQ(qzmPassRecordFind_(nullptr, 0, "a", password), 0);
    EXPECT_EQ(qzmPassRecordFind_(partial, sizeof partial, nullptr, password), 0);
    EXPECT_STREQ(password, "untouched");
}

} // namespace
