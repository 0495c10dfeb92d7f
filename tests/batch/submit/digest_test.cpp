// The integrity digest: MD5 against the RFC's vectors, the digest of a fixed request with a
// fixed secret against a golden value, the external-scheduler text that carries it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/submit/digest.h"
#include "batch/submit/md5.h"
#include "batch/submit/suberr.h"

namespace
{

// Feeds the whole input in one Update between Init and Final, then prints the 16 digest bytes as
// 32 lowercase hex digits.
std::string md5Hex(const std::string &data)
{
    qzMd5Ctx ctx;
    qzMd5Init(&ctx);
    qzMd5Update(&ctx, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    unsigned char d[16];
    qzMd5Final(d, &ctx);
    // Two digits for each of 16 bytes plus a closing NUL make 33. Every snprintf writes its own
    // NUL, which the next pair overwrites, so the last one ends the string at hex[32].
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

TEST(Md5, ReferenceVectors)
{
    // The input is a std::string so that its length travels with it. The rows take in an empty
    // message, an 80-character one that does not fit in a single 64-byte MD5 block, and a million
    // bytes that run through many blocks.
    struct {
        std::string in;
        const char *hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    // A failure prints the input's length instead of its text, because the last row would put a
    // million characters into the log.
    for (auto &c : cases)
        EXPECT_EQ(md5Hex(c.in), c.hex) << c.in.size();
}

// A request whose string fields start out pointing at one shared empty array, so a test can tell
// by comparing addresses whether a field was replaced. The request points into its own Req (empty
// and hosts), so a copied Req would still refer to the arrays of the first one.
struct Req {
    submitReq r{};
    char empty[1] = "";
    char *hosts[2] = {const_cast<char *>("hostb"), const_cast<char *>("hostc")};
    Req()
    {
        // Walks the string fields through pointers to members, leaving none of those listed NULL.
        // The fields that matter for the golden digest get their values afterwards, so this loop
        // has to come first.
        for (char *submitReq::*f : {&submitReq::jobName,
                                    &submitReq::queue,
                                    &submitReq::resReq,
                                    &submitReq::hostSpec,
                                    &submitReq::dependCond,
                                    &submitReq::timeEvent,
                                    &submitReq::subHomeDir,
                                    &submitReq::inFile,
                                    &submitReq::outFile,
                                    &submitReq::errFile,
                                    &submitReq::command,
                                    &submitReq::inFileSpool,
                                    &submitReq::commandSpool,
                                    &submitReq::chkpntDir,
                                    &submitReq::jobFile,
                                    &submitReq::fromHost,
                                    &submitReq::cwd,
                                    &submitReq::preExecCmd,
                                    &submitReq::mailUser,
                                    &submitReq::projectName,
                                    &submitReq::loginShell,
                                    &submitReq::schedHostType,
                                    &submitReq::userGroup,
                                    &submitReq::exceptList,
                                    &submitReq::rsvId,
                                    &submitReq::warningAction,
                                    &submitReq::jobGroup,
                                    &submitReq::sla,
                                    &submitReq::licenseProject,
                                    &submitReq::extsched})
            r.*f = empty;
        r.jobName = const_cast<char *>("myjob");
        r.queue = const_cast<char *>("normal");
        r.resReq = const_cast<char *>("select[mem>1]");
        r.subHomeDir = const_cast<char *>("/home/ann");
        r.command = const_cast<char *>("sleep 10");
        r.fromHost = const_cast<char *>("hosta");
        r.cwd = const_cast<char *>("work");
        // The count must match the two entries of hosts, since askedHosts is a bare pointer that
        // carries no length.
        r.numAskedHosts = 2;
        r.askedHosts = hosts;
        // Ten decimal digits, which is why the golden text ends in "|10|1700000000".
        r.submitTime = 1700000000;
    }
};

// Builds the authentication record by value. Only the address of the data bytes is stored in it,
// so those bytes must outlive the call.
authRecord zadazAuth()
{
    // Static storage keeps the pointer in the returned record valid. The length set below is 3,
    // which leaves the terminating NUL out of the data.
    static char data[] = "abc";
    authRecord a{};
    a.uid = 1000;
    a.gid = 100;
    strcpy(a.userName, "ann");
    a.kind = AUTH_ZADAZ;
    a.data.authBase.len = 3;
    a.data.authBase.bytes = data;
    return a;
}

class DigestTest : public testing::Test
{
  protected:
    // The digest needs a secret, and the golden values hold only for this one. Changing the key,
    // or a field of Req that enters the digest, means new golden values.
    void SetUp() override { setEnvVar_(QZB_INTEGRITY_KEY_NAME, "s3cret"); }
    void TearDown() override { setEnvVar_(QZB_INTEGRITY_KEY_NAME, ""); }
};

// The joined text is a chain of length and value pairs: 0 and the empty old text, 32 and the hex
// digest, 10 and the submit time. The previous extsched pointer comes back through old, so the
// caller can restore it.
TEST_F(DigestTest, GoldenDigestInTheExternalSchedulerText)
{
    Req q;
    authRecord a = zadazAuth();
    char *old = nullptr;
    ASSERT_EQ(addDigestToExtsched(&q.r, &a, &old), 0);
    EXPECT_EQ(old, q.empty);
    EXPECT_STREQ(q.r.extsched, "0||32|b87e67bfcb770dcdf09aef0e8f004b90|10|1700000000");
    // The new text is heap memory that the caller must free. The old text is untouched and here
    // belongs to Req, so it is not freed.
    free(q.r.extsched);

    // An old text with '|' is carried whole behind its length.
    char withBar[] = "a|b";
    // The length in front lets a reader take three characters without looking for the next bar, so
    // "a|b" survives. The 11 characters compared below reach just into the digest, whose start
    // "b8" is the same as with the empty old text.
    q.r.extsched = withBar;
    ASSERT_EQ(addDigestToExtsched(&q.r, &a, &old), 0);
    EXPECT_EQ(std::string(q.r.extsched).substr(0, 11), "3|a|b|32|b8");
    free(q.r.extsched);
}

// Works through the steps one at a time: request text, authentication text, digest, joined text.
// With the strings empty and no asked hosts the request text has length 0, although submitTime is
// still set, so the time is not part of that text.
TEST_F(DigestTest, EmptyRequestIdentAuthAndTimeBeyondInt)
{
    Req q;
    for (char *submitReq::*f :
         {&submitReq::jobName, &submitReq::queue, &submitReq::resReq, &submitReq::subHomeDir,
          &submitReq::command, &submitReq::fromHost, &submitReq::cwd})
        q.r.*f = q.empty;
    q.r.numAskedHosts = 0;
    digestBytes text{};
    ASSERT_EQ(md5StrSubmitReq(&q.r, &text), 0);
    EXPECT_EQ(text.length, 0);
    authRecord a{};
    a.uid = 1000;
    a.gid = 100;
    strcpy(a.userName, "ann");
    a.kind = AUTH_NONE;
    digestBytes authText{};
    ASSERT_EQ(md5sfAuthData(&a, &authText), 0);
    // The parts are strung together with no separators: uid 1000, gid 100, the name ann and a
    // final 0. The string is built from bytes and length, so the check does not depend on a
    // terminating NUL.
    EXPECT_EQ(std::string(authText.bytes, static_cast<size_t>(authText.length)), "1000100ann0");
    free(authText.bytes);
    char hex[33];
    // 2147483648 is one more than the largest 32-bit int, so the cast gives -2147483648. The
    // joined text below prints it signed, with the minus sign counted, hence length 11.
    ASSERT_EQ(genDigest(&text, &a, static_cast<int>(2147483648u), hex), 0);
    EXPECT_STREQ(hex, "64999a575960b16d32758d17df72e31c");
    // The digest above was computed from these bytes, so they can be released only now; the buffer
    // is the caller's to free even when its length is 0.
    free(text.bytes);
    char *joined = getNewExtsched("", hex, static_cast<int>(2147483648u));
    EXPECT_STREQ(joined, "0||32|64999a575960b16d32758d17df72e31c|11|-2147483648");
    free(joined);
}

// With an empty secret the call fails with -1 and QZBE_INTEGRITY, and extsched still holds the
// same pointer as before. A caller therefore has no new text to free after this failure.
TEST_F(DigestTest, NoSecretNoDigest)
{
    setEnvVar_(QZB_INTEGRITY_KEY_NAME, "");
    Req q;
    authRecord a = zadazAuth();
    char *old = nullptr;
    EXPECT_EQ(addDigestToExtsched(&q.r, &a, &old), -1);
    EXPECT_EQ(qzberrno, QZBE_INTEGRITY);
    EXPECT_EQ(q.r.extsched, q.empty);
}

} // namespace
