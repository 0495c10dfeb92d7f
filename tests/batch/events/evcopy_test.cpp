// Deep copies of event records outliving their source, the types that are not copied, and raw
// event lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "batch/events/evcopy.h"
#include "batch/events/evfile.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::writtenBy;

// A record read from a line into heap storage of its own.
logRec *readToHeap(const std::string &line)
{
    // Zeroed storage lets freeLogRec run after a failed read, since pointers that were not filled
    // are null. The caller must release a good record in the same two steps: its contents first,
    // then the block.
    auto *rec = static_cast<logRec *>(calloc(1, sizeof(logRec)));
    if (qzb_readeventrecord(line.c_str(), rec) != 0) {
        freeLogRec(rec);
        free(rec);
        return nullptr;
    }
    return rec;
}

TEST(CopyLogRec, EveryCopiedTypeWritesBackItsLineAfterTheSourceIsGone)
{
    evtest::UnitForLimits none(-1);
    int copiedTypes = 0;
    for (const auto &[key, line] : evtest::allGoldenLines()) {
        // Takes only the lines whose key marks them as full; lines of older formats would not be
        // written back the same.
        if (key.find("/full-") == std::string::npos)
            continue;
        logRec *src = readToHeap(line);
        ASSERT_NE(src, nullptr) << key << ": " << errText();
        logRec copy{};
        // Saved now, because the source is wiped before the type is needed.
        const int type = src->type;
        const int rc = copyLogRec(&copy, src);
        // The contents are freed, the block is overwritten and then freed too, so a copy that
        // still shared a pointer with its source would show up when it is written or released.
        freeLogRec(src);
        memset(src, 0x5a, sizeof *src); // nothing of the source may be used after this
        free(src);
        // The types that copyLogRec accepts: job events and five others given by number. A type
        // newly accepted there must be added here, or its line fails the check for -1.
        const bool copiedType = isJobEventType(type) || type == 11 || type == 39 || type == 40 ||
                                type == 41 || type == 45;
        if (!copiedType) {
            EXPECT_EQ(rc, -1) << key;
            EXPECT_EQ(copy.type, 0) << key;
            continue;
        }
        ASSERT_EQ(rc, 0) << key;
        // These types are copied but not compared by writing them back; the tests below show that
        // task details and host usage stay behind.
        if (type != EVENT_TASK_FINISH && type != EVENT_JOB_STATUS && type != EVENT_SBD_JOB_STATUS) {
            copiedTypes++;
            EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &copy); }), line + "\n")
                << key;
        }
        freeLogRec(&copy);
    }
    // Guards against a loop that passes because nearly every line was skipped.
    EXPECT_GE(copiedTypes, 25);
}

TEST(CopyLogRec, StatusUsageKeptHostUsageNotCopied)
{
    evtest::Rec status(golden("JOB_STATUS", "v8.0-done"));
    ASSERT_EQ(status.rc, 0) << errText();
    // Set by hand, so that the copy is compared with a known value.
    status.rec.eventLog.jobStatusLog.qzmRusage.exutime = 30;
    logRec copy{};
    ASSERT_EQ(copyLogRec(&copy, &status.rec), 0);
    EXPECT_DOUBLE_EQ(copy.eventLog.jobStatusLog.qzmRusage.exutime, 30);
    // The count is zero together with the null pointer, so code that walks the copy's host usage
    // does not step into a missing array.
    EXPECT_EQ(copy.eventLog.jobStatusLog.numhRusage, 0);
    EXPECT_EQ(copy.eventLog.jobStatusLog.hostRusage, nullptr);
    EXPECT_EQ(copy.eventLog.jobStatusLog.jobId, 101);
}

TEST(CopyLogRec, RefusedTypesAndTheHeaderOnlyTypes)
{
    for (const char *type : {"QUEUE_CTRL", "HOST_CTRL", "MBD_DIE", "UNFULFILL", "CAL_NEW",
                             "SBD_UNREPORTED_STATUS", "EVENT_HGHOST_CTRL", "CPUPROFILE_STATUS"}) {
        evtest::Rec r(golden(type, "full-7.06"));
        ASSERT_EQ(r.rc, 0) << type << ": " << errText();
        logRec dst{};
        // Marks the target with a type and a job number, to show that a refused copy leaves both
        // as they were.
        dst.type = 99;
        dst.eventLog.jobStartLog.jobId = 7;
        EXPECT_EQ(copyLogRec(&dst, &r.rec), -1) << type;
        EXPECT_EQ(dst.type, 99) << type;
        EXPECT_EQ(dst.eventLog.jobStartLog.jobId, 7) << type;
    }
    evtest::Rec task(golden("TASK_FINISH", "full-7.06"));
    ASSERT_EQ(task.rc, 0) << errText();
    logRec dst{};
    // Returns 0 although only the type, time and version are carried over, so a caller cannot rely
    // on the task fields of such a copy.
    EXPECT_EQ(copyLogRec(&dst, &task.rec), 0);
    EXPECT_EQ(dst.type, EVENT_TASK_FINISH);
    EXPECT_EQ(dst.eventTime, task.rec.eventTime);
    EXPECT_STREQ(dst.version, "7.06");
    EXPECT_EQ(dst.eventLog.taskFinishLog.taskName, nullptr); // the part is not copied
    EXPECT_EQ(copyLogRec(nullptr, &task.rec), -1);
    EXPECT_EQ(copyLogRec(&dst, nullptr), -1);
}

TEST(CopyLogRec, NullTextsOfTheModificationBecomeEmptyOthersStayNull)
{
    // Only the type is set, which makes every text of the source null.
    logRec mod{};
    mod.type = EVENT_JOB_MODIFY2;
    logRec copy{};
    ASSERT_EQ(copyLogRec(&copy, &mod), 0);
    // The job number text stays null while the queue becomes an allocated empty string, so this
    // copy must be released even though its source held no text.
    EXPECT_EQ(copy.eventLog.jobModLog.jobIdStr, nullptr);
    ASSERT_NE(copy.eventLog.jobModLog.queue, nullptr);
    EXPECT_STREQ(copy.eventLog.jobModLog.queue, "");
    freeLogRec(&copy);

    logRec job{};
    job.type = EVENT_JOB_NEW;
    logRec jobCopy{};
    ASSERT_EQ(copyLogRec(&jobCopy, &job), 0);
    // A new-job record keeps its null texts null, unlike the modification above.
    EXPECT_EQ(jobCopy.eventLog.jobNewLog.resReq, nullptr);
    freeLogRec(&jobCopy);
}

TEST(RawEventLine, WrittenWithOneLineEnd)
{
    // The missing line end is added here, while the next case already has one and gets no second.
    EXPECT_EQ(writtenBy([](FILE *f) { return writeRawEventLine(f, nullptr, "\"A\" \"1\" 5 1"); }),
              "\"A\" \"1\" 5 1\n");
    EXPECT_EQ(writtenBy([](FILE *f) { return writeRawEventLine(f, nullptr, "x y\n"); }), "x y\n");
    // Empty and null texts write nothing, not even a line end.
    EXPECT_EQ(writtenBy([](FILE *f) { return writeRawEventLine(f, nullptr, ""); }), "");
    EXPECT_EQ(writtenBy([](FILE *f) { return writeRawEventLine(f, nullptr, nullptr); }), "");
    // Cleared so that the 54 can only come from the call with a null file.
    qzberrno = 0;
    EXPECT_EQ(writeRawEventLine(nullptr, nullptr, "x"), -1);
    EXPECT_EQ(qzberrno, 54);
}

} // namespace
