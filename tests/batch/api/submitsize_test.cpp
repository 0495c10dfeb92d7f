// Size allowance of a submission request.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/submitsize.h"

namespace
{

// A record whose every text is empty, with no hosts, transfers or requeue values.
struct EmptyRequest {
    // The text pointers set up below all aim at this one array inside the object, so a copied
    // EmptyRequest would still point into the original, and a write through one text would show in
    // the others.
    char empty[1] = "";
    submitReq req{};
    EmptyRequest()
    {
        char **texts[] = {
            &req.jobName,      &req.queue,          &req.resReq,        &req.hostSpec,
            &req.dependCond,   &req.timeEvent,      &req.subHomeDir,    &req.inFile,
            &req.outFile,      &req.errFile,        &req.command,       &req.inFileSpool,
            &req.commandSpool, &req.chkpntDir,      &req.jobFile,       &req.fromHost,
            &req.cwd,          &req.preExecCmd,     &req.mailUser,      &req.projectName,
            &req.loginShell,   &req.schedHostType,  &req.userGroup,     &req.exceptList,
            &req.rsvId,        &req.extsched,       &req.warningAction, &req.jobGroup,
            &req.sla,          &req.licenseProject, &req.app,           &req.apsString,
            &req.postExecCmd,  &req.requeueEValues, &req.notifyCmd,     &req.jobDescription,
        };
        for (char **t : texts)
            *t = empty;
    }
};

TEST(SubmitSize, EmptyRequestMeasuresTheFixedPartAndItsExtensions)
{
    EmptyRequest r;
    // An empty text adds (0 + 1) & ~3 = 0, so 1948 is the base that the other tests add their
    // terms to.
    EXPECT_EQ(xdrsize_submitReq(&r.req), 1948u);
    // An extension that is present but holds no pairs still adds 4.
    valuePairList ext{0, nullptr, nullptr};
    r.req.submitExt = &ext;
    EXPECT_EQ(xdrsize_submitReq(&r.req), 1948u + 4u);
}

TEST(SubmitSize, EachPartAddsItsTerm)
{
    EmptyRequest r;
    char queue[] = "normal";          // (6 + 1) & ~3 = 4
    // Texts round down, not up: nine characters count 8 here, and the six of "normal" count 4.
    char jobName[] = "job-12345";     // (9 + 1) & ~3 = 8
    char resReq[] = "select[mem>10]"; // 14 & ~3 = 12
    char hostA[] = "hostA", h1[] = "h1";
    char *hosts[] = {hostA, h1}; // ((5 + 5) & ~3) + 4 = 12, ((2 + 5) & ~3) + 4 = 8
    char sub[] = "a.txt", exec[] = "b";
    xFile xf[1] = {{sub, exec, 0}};  // 52 + 8 + 4 = 64
    requeueExitValue values[3] = {}; // 3 * 24 = 72
    char data[10] = {};              // 10 & ~3 = 8
    char abc[] = "abc";
    int ids[1] = {1003};
    char *texts[1] = {abc};
    valuePairList ext{1, ids, texts}; // (4 + 8 + 4) + 4 = 20
    r.req.queue = queue;
    r.req.jobName = jobName;
    r.req.resReq = resReq;
    r.req.numAskedHosts = 2;
    r.req.askedHosts = hosts;
    r.req.nxf = 1;
    r.req.xf = xf;
    r.req.requeue.numValues = 3;
    r.req.requeue.valueList = values;
    r.req.edata.length = 10;
    r.req.edata.data = data;
    r.req.submitExt = &ext;
    // The terms follow the order of the assignments above and add up to 208, so the expected size
    // is 2156.
    EXPECT_EQ(xdrsize_submitReq(&r.req), 1948u + 4 + 8 + 12 + 12 + 8 + 64 + 72 + 8 + 20);
}

TEST(SubmitSize, LongFixedFieldsCountWithTheirLength)
{
    EmptyRequest r;
    const std::string cwd(300, 'c');
    // The request needs a writable char pointer, which the const string cannot give. The copy must
    // outlive the measuring call because the request only borrows its buffer.
    std::string copy = cwd;
    r.req.cwd = copy.data(); // (300 + 1) & ~3 = 300
    EXPECT_EQ(xdrsize_submitReq(&r.req), 1948u + 300);
}

TEST(SubmitSize, MissingTextsMeasureAsEmpty)
{
    // Value initialisation leaves the text pointers null, unlike EmptyRequest, and the size is the
    // same 1948. The counts of 2 and 1 add nothing because their arrays are null too.
    submitReq req{};
    req.numAskedHosts = 2; // no array: nothing to measure
    req.nxf = 1;
    EXPECT_EQ(xdrsize_submitReq(&req), 1948u);
    // A null request measures 0, not the fixed part.
    EXPECT_EQ(xdrsize_submitReq(nullptr), 0u);
}

} // namespace
