// The further record readers: the archive walk's reader, the reader that names the failed
// header field and copies the line, one line into a caller's record, and an accounting file's
// first time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "batch/events/evfile.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::TempFile;

// The file is written and closed through TempFile before it is opened again by path, so the
// readers start at byte 0. The caller closes the returned handle.
FILE *openWith(TempFile &file, const std::string &text)
{
    file.append([&](FILE *f) { return fputs(text.c_str(), f); });
    return fopen(file.path().c_str(), "rb");
}

TEST(StreamReaders, CommentsOnlyGiveTheEndOfInput)
{
    using Reader = logRec *(*)(FILE *, int *);
    // Both functions fit one pointer type, so the same checks run on each, with a fresh file and
    // line count per turn.
    for (Reader read : {Reader(qzb_geteventrec_decrypt), Reader(qzb_geteventrecord_nocopy)}) {
        TempFile file;
        FILE *fp = openWith(file, "# one\n#two\r\n");
        ASSERT_NE(fp, nullptr);
        int lineNum = 0;
        EXPECT_EQ(read(fp, &lineNum), nullptr);
        EXPECT_EQ(qzberrno, 47);
        // The file holds two comment lines, yet the count expected at the end of input is 1.
        EXPECT_EQ(lineNum, 1);
        fclose(fp);
    }
}

TEST(StreamReaders, HeaderFaultsAndTheLineCopy)
{
    const std::string good = golden("JOB_CLEAN", "full-7.06");
    struct Case {
        std::string line;
        const char *named; // qzb_geteventrecord's error text
    } cases[] = {
        {"\"JOB_CLEAN\"", "bad eventName"},
        {"\"JOB_CLEAN\" \"0\" 5 1 0", "bad eventVersion"},
        {"\"JOB_CLEAN\" \"123456789012\" 5 1 0", "bad eventVersion"},
        {"\"JOB_CLEAN\" \"7.06\" x 1 0", "bad eventTimeStamp"},
    };
    // Each faulty line is followed by a good one, so a single file shows both the failure and that
    // reading goes on after it.
    for (const Case &c : cases) {
        TempFile a;
        FILE *fp = openWith(a, c.line + "\n" + good + "\n");
        ASSERT_NE(fp, nullptr);
        int lineNum = 0;
        // The same pointer goes into both calls and is freed once, after the second: what it holds
        // then is the caller's to free.
        char *copy = nullptr;
        EXPECT_EQ(qzb_geteventrecord(fp, &lineNum, &copy), nullptr) << c.line;
        EXPECT_EQ(qzberrno, 46) << c.line;
        EXPECT_EQ(errText(), c.named) << c.line;
        // The copy is filled even though the header was refused, and it carries no line break.
        EXPECT_STREQ(copy, c.line.c_str());
        // The next call reads the next line; the copy is the last line read.
        const logRec *rec = qzb_geteventrecord(fp, &lineNum, &copy);
        ASSERT_NE(rec, nullptr) << errText();
        EXPECT_EQ(rec->type, EVENT_JOB_CLEAN);
        EXPECT_STREQ(copy, good.c_str());
        EXPECT_EQ(lineNum, 2);
        free(copy);
        fclose(fp);

        TempFile b;
        fp = openWith(b, c.line + "\n");
        // This reader must refuse the same headers with the same code, but its error text is not
        // compared. lineNum still holds 2 from above and is not checked here.
        EXPECT_EQ(qzb_geteventrec_decrypt(fp, &lineNum), nullptr);
        EXPECT_EQ(qzberrno, 46) << c.line;
        fclose(fp);
    }
}

TEST(ByLine, TheRecordStaysTheReadersUntilItsNextCall)
{
    logRec rec{};
    rec.type = 77;
    // Given a single line there is nothing further to skip to, so a comment is an error here,
    // unlike in the stream readers, which pass over it.
    EXPECT_EQ(qzb_geteventrecbyline("# a comment", &rec), -1);
    EXPECT_EQ(qzberrno, 46);
    EXPECT_EQ(rec.type, 77); // untouched
    ASSERT_EQ(qzb_geteventrecbyline(golden("JOB_START", "full-7.06").c_str(), &rec), 0)
        << errText();
    EXPECT_STREQ(rec.eventLog.jobStartLog.execHosts[1], "hostB");
    logRec second{};
    ASSERT_EQ(qzb_geteventrecbyline(golden("JOB_CLEAN", "full-7.06").c_str(), &second), 0);
    EXPECT_EQ(second.type, EVENT_JOB_CLEAN);
    // An unknown type name has its own code, 45, apart from the 46 that a comment line gives.
    EXPECT_EQ(qzb_geteventrecbyline("\"NO_SUCH\" \"7.06\" 5 1", &second), -1);
    EXPECT_EQ(qzberrno, 45);
}

TEST(AcctFileTime, FirstReadableRecordOrTheEmptyFilesTime)
{
    EXPECT_EQ(qzb_getAcctFileTime(
                  (std::filesystem::temp_directory_path() / "qz_no_such_acct").string().c_str()),
              -1);
    EXPECT_EQ(qzb_getAcctFileTime(nullptr), -1);

    TempFile empty;
    // Writing nothing still creates the file, which the stat below needs.
    empty.append([](FILE *) { return 0; });
    struct stat st {
    };
    ASSERT_EQ(stat(empty.path().c_str(), &st), 0);
    EXPECT_EQ(qzb_getAcctFileTime(empty.path().c_str()), static_cast<int64_t>(st.st_mtime));

    TempFile bad;
    // Neither line is a readable record, and since the file is not empty its modification time
    // must not stand in: the answer is -1.
    bad.append([](FILE *f) { return fputs("\"JOB_FINISH\" \"8.3\" 5 x\nnot a record\n", f); });
    EXPECT_EQ(qzb_getAcctFileTime(bad.path().c_str()), -1);

    TempFile second;
    const std::string finish = golden("JOB_FINISH", "gates-8.3");
    second.append([&](FILE *f) {
        return fputs(("\"JOB_FINISH\" \"8.3\" 5 x\n" + finish + "\n").c_str(), f);
    });
    // The broken first line is passed over, so its time of 5 must not come back; the answer is
    // taken from the second line.
    EXPECT_EQ(qzb_getAcctFileTime(second.path().c_str()), 1700000100);
}

} // namespace
