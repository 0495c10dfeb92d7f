// Golden byte dumps of the submission requests: one whole request 1 and one job pack (request
// 134), every field set to a value of its own, checked field by field against a table written
// from the wire format (order, widths, padding), not against our own decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "batch/api/qzbutil.h"
#include "batch/api/submitrec.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// One row of the expected table: the field and its bytes on the wire.
struct Field {
    std::string name;
    Bytes bytes;
};

// Most significant byte first, whatever the host's byte order: 0x01020304 gives 01 02 03 04.
Bytes word(uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// A counted string: its length, its bytes, zero bytes up to a multiple of 4.
Bytes text(const std::string &s)
{
    Bytes b = word(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    // The length word is itself 4 bytes, so padding the whole buffer pads the string: "queueQ"
    // takes 4 + 6 bytes and gets 2 zero bytes, 12 in all.
    while (b.size() % 4 != 0)
        b.push_back(0);
    return b;
}

// Only puts the parts one after another. Lengths and counts inside a compound field have to be
// given as parts of their own.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes flatten(const std::vector<Field> &table)
{
    Bytes out;
    for (const Field &f : table)
        out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

// The expected request, in wire order, for the record that FullRequest builds.
std::vector<Field> expectedTable()
{
    // The order of the rows is the order on the wire, read left to right and then down. Moving a
    // row changes what the test demands of the encoder.
    std::vector<Field> t = {
        {"options", word(0x01020304)},      {"queue", text("queueQ")},
        {"resReq", text("select[rr]")},     {"numProcessors", word(3)},
        {"fromHost", text("fromhostFH")},   {"dependCond", text("done(7)")},
        {"jobName", text("jobNameJN")},     {"command", text("cmd --c")},
        {"jobFile", text("jobfileJF")},     {"inFile", text("in.IF")},
        {"outFile", text("out.OF")},        {"errFile", text("err.EF")},
        {"preExecCmd", text("pre.PE")},     {"hostSpec", text("hostspecHS")},
        {"numAskedHosts", word(2)},         {"askedHosts[0]", text("hostA1")},
        {"askedHosts[1]", text("hostB22")}, {"limit count", word(12)},
    };
    // Each limit has its own value, 1000 to 1011, so two limits in the wrong order are noticed.
    for (int i = 0; i < 12; ++i)
        t.push_back({"rLimits[" + std::to_string(i) + "]", word(static_cast<uint32_t>(1000 + i))});
    // Lengths inside the compound rows are worked out by hand. xf[0] is 4 for the length word, 8
    // for each padded name, 4 for the options and 4 for the empty table: 28. The requeue element
    // is its length word and three values: 16. The five bytes of edata are followed by three zero
    // bytes.
    std::vector<Field> rest = {
        {"submitTime", word(1700000001)},
        {"beginTime", word(1700000002)},
        {"termTime", word(1700000003)},
        {"umask", word(022)},
        {"sigValue", word(15)},
        {"restartPid", word(4321)},
        {"chkpntPeriod", word(1700000004)},
        {"subHomeDir", text("/home/HD")},
        {"chkpntDir", text("/ckpt/CD")},
        {"cwd", text("/cwd/CW")},
        {"nxf", word(1)},
        // One element: its length (this word included), both names, options, and the entry's own
        // empty overflow table.
        {"xf[0]", join({word(28), text("sf"), text("ef"), word(3), word(0)})},
        {"afsTokens count", word(0)},
        {"mailUser", text("mail@MU")},
        {"projectName", text("projPN")},
        {"raruPort", word(5151)},
        {"maxNumProcessors", word(9)},
        {"loginShell", text("/bin/LS")},
        {"schedHostType", text("typeST")},
        {"timeEvent", text("ev(TE)")},
        {"userGroup", text("groupUG")},
        {"exceptList", text("overrun(EL)")},
        {"options2", word(0x05060708)},
        {"inFileSpool", text("/spool/IS")},
        {"commandSpool", text("/spool/CS")},
        {"userPriority", word(77)},
        {"rsvId", text("rsvRI")},
        {"jobGroup", text("/grpJG")},
        {"sla", text("slaSL")},
        {"extsched", text("extES")},
        {"warningAction", text("SIGWA")},
        {"warningTimePeriod", word(88)},
        {"licenseProject", text("licLP")},
        {"edata", join({word(5), {'E', 'D', 'A', 'T', 'A', 0, 0, 0}})},
        {"options3", word(0x02080000 | 0x11)},
        {"app", text("appAP")},
        // The overflow table: the job description, then the submitter's extension pairs.
        {"overflow table", join({word(2), word(24), text("descJD"), word(5001), text("extX1")})},
        {"apsString", text("apsAS")},
        {"postExecCmd", text("post.PO")},
        {"runtimeEstimation", word(600)},
        {"requeueEValues", text("2 ~3")},
        {"requeue", join({word(1), word(16), word(1), word(3), word(9)})},
        {"initChkpntPeriod", word(66)},
        {"migThreshold", word(55)},
        {"notifyCmd", text("notifyNC")},
    };
    // The tail starts with submitTime and has to follow the last limit directly.
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// A submission with every field set to a value of its own.
struct FullRequest {
    // Zeroed first, then filled with pointers to literals and to the members below. A copy of the
    // object would still point into the original, so pass it by address.
    submitReq r{};
    char *hosts[2] = {const_cast<char *>("hostA1"), const_cast<char *>("hostB22")};
    xFile xf{const_cast<char *>("sf"), const_cast<char *>("ef"), 3};
    requeueExitValue rq{1, 3, 9};
    // Six bytes hold the letters and the closing zero; edata.length is 5, so the zero is not sent
    // as data and what follows on the wire is padding.
    char edata[6] = "EDATA";
    valuePairList *ext = nullptr;

    FullRequest()
    {
        r.options = 0x01020304;
        r.options2 = 0x05060708;
        r.options3 = 0x02080000 | 0x11;
        r.jobName = const_cast<char *>("jobNameJN");
        r.queue = const_cast<char *>("queueQ");
        r.numAskedHosts = 2;
        r.askedHosts = hosts;
        r.resReq = const_cast<char *>("select[rr]");
        // The same 1000 + i as in expectedTable. Values here and there have to be changed
        // together.
        for (int i = 0; i < 12; ++i)
            r.rLimits[i] = 1000 + i;
        r.hostSpec = const_cast<char *>("hostspecHS");
        r.numProcessors = 3;
        r.dependCond = const_cast<char *>("done(7)");
        r.timeEvent = const_cast<char *>("ev(TE)");
        r.beginTime = 1700000002;
        r.termTime = 1700000003;
        r.sigValue = 15;
        r.subHomeDir = const_cast<char *>("/home/HD");
        r.inFile = const_cast<char *>("in.IF");
        r.outFile = const_cast<char *>("out.OF");
        r.errFile = const_cast<char *>("err.EF");
        r.command = const_cast<char *>("cmd --c");
        r.inFileSpool = const_cast<char *>("/spool/IS");
        r.commandSpool = const_cast<char *>("/spool/CS");
        r.chkpntPeriod = 1700000004;
        r.chkpntDir = const_cast<char *>("/ckpt/CD");
        r.restartPid = 4321;
        r.nxf = 1;
        r.xf = &xf;
        r.jobFile = const_cast<char *>("jobfileJF");
        r.fromHost = const_cast<char *>("fromhostFH");
        r.submitTime = 1700000001;
        // Octal, as in the table: the word on the wire is 18.
        r.umask = 022;
        r.cwd = const_cast<char *>("/cwd/CW");
        r.preExecCmd = const_cast<char *>("pre.PE");
        r.mailUser = const_cast<char *>("mail@MU");
        r.projectName = const_cast<char *>("projPN");
        r.raruPort = 5151;
        r.maxNumProcessors = 9;
        r.loginShell = const_cast<char *>("/bin/LS");
        r.schedHostType = const_cast<char *>("typeST");
        r.userGroup = const_cast<char *>("groupUG");
        r.exceptList = const_cast<char *>("overrun(EL)");
        r.userPriority = 77;
        r.rsvId = const_cast<char *>("rsvRI");
        r.extsched = const_cast<char *>("extES");
        r.warningAction = const_cast<char *>("SIGWA");
        r.warningTimePeriod = 88;
        r.jobGroup = const_cast<char *>("/grpJG");
        r.sla = const_cast<char *>("slaSL");
        r.licenseProject = const_cast<char *>("licLP");
        r.app = const_cast<char *>("appAP");
        r.apsString = const_cast<char *>("apsAS");
        r.edata.length = 5;
        r.edata.data = edata;
        r.postExecCmd = const_cast<char *>("post.PO");
        r.runtimeEstimation = 600;
        r.requeueEValues = const_cast<char *>("2 ~3");
        r.requeue.numValues = 1;
        r.requeue.valueList = &rq;
        r.initChkpntPeriod = 66;
        r.migThreshold = 55;
        r.notifyCmd = const_cast<char *>("notifyNC");
        // Has no row of its own in the table: it is expected as the first pair of the overflow
        // table, ahead of the pair from submitExt.
        r.jobDescription = const_cast<char *>("descJD");
        // Builds the list on the heap. ext keeps the ownership and r.submitExt only borrows it.
        valuePairList_set(&ext, 5001, "extX1");
        r.submitExt = ext;
    }
    // Frees the pair list alone; the other pointers in r lead to literals or members and must not
    // be freed.
    ~FullRequest() { valuePairList_free(&ext); }
};

// Runs one codec in encode direction over a memory buffer and returns just the bytes written. The
// record comes as void pointer, so the caller must pair it with the matching codec.
Bytes encode(int (*codec)(XDR *, void *, QZMHeader *), void *record)
{
    // Has to hold the largest record of these tests, the pack of two lines. A buffer that is too
    // small makes the codec fail, and the check on its result reports it.
    std::vector<char> buf(16384);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    QZMHeader h{};
    h.version = QZM_HDR_VERSION;
    EXPECT_EQ(codec(&x, record, &h), 1);
    // The stream position is the number of bytes written. It is read before the stream is
    // destroyed, and the unused rest of the buffer is left out.
    Bytes out(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return out;
}

// Compares field by field: a mismatch names the field and its offset.
void expectTable(const Bytes &got, const std::vector<Field> &table, size_t start)
{
    size_t at = start;
    for (const Field &f : table) {
        // Checked before the slice is taken, since the iterators would otherwise run past the end
        // of a short encoding.
        ASSERT_LE(at + f.bytes.size(), got.size()) << f.name << " at offset " << at;
        Bytes seen(got.begin() + static_cast<long>(at),
                   got.begin() + static_cast<long>(at + f.bytes.size()));
        // Stops at the first mismatch, because one field of a wrong length shifts all later ones
        // and would make them fail as well. The assertion leaves only this function; the calling
        // test goes on.
        ASSERT_EQ(seen, f.bytes) << f.name << " at offset " << at;
        at += f.bytes.size();
    }
    // Catches bytes that the encoder adds after notifyCmd or after the last line of a pack.
    EXPECT_EQ(at, got.size()) << "bytes after the last field";
}

// Gives xdr_submitReq the signature that encode takes; packCodec does the same for the pack.
int submitCodec(XDR *x, void *r, QZMHeader *h)
{
    return xdr_submitReq(x, static_cast<submitReq *>(r), h);
}

int packCodec(XDR *x, void *r, QZMHeader *h)
{
    return xdr_packSubmitReq(x, static_cast<packSubmitReq *>(r), h);
}

} // namespace

TEST(RequestGolden, OneSubmissionFieldByField)
{
    FullRequest full;
    const std::vector<Field> table = expectedTable();
    const Bytes got = encode(submitCodec, &full.r);
    expectTable(got, table, 0);
    // Still runs when the table check has stopped early, and compares the two encodings as a
    // whole.
    EXPECT_EQ(got, flatten(table));
}

TEST(RequestGolden, JobPackOfTwoLines)
{
    FullRequest first, second;
    // The only difference between the two lines, so a pack that encoded one line twice or swapped
    // them would fail.
    second.r.raruPort = 6262;
    submitReq *lines[2] = {&first.r, &second.r};
    packSubmitReq pack{2, lines};
    const Bytes got = encode(packCodec, &pack);
    std::vector<Field> table = expectedTable();
    // Taken before the loop changes raruPort to 6262; afterwards the table describes the second
    // line.
    const Bytes one = flatten(table);
    for (Field &f : table)
        if (f.name == "raruPort")
            f.bytes = word(6262);
    const Bytes two = flatten(table);
    // The count, then each line as one element: its length (this word included) and the record.
    const std::vector<Field> pack2 = {
        {"numReqs", word(2)}, {"line 0 length", word(static_cast<uint32_t>(one.size() + 4))},
        {"line 0", one},      {"line 1 length", word(static_cast<uint32_t>(two.size() + 4))},
        {"line 1", two},
    };
    // A line is a single row here, so a mismatch names the line but not the field. The test of one
    // submission is the one that points to the field.
    expectTable(got, pack2, 0);
}
