// Malformed replies of the parameter, reservation, limit, pool, note and statistics records:
// counts larger than the body, negative counts and oversized texts fail cleanly, and every
// strict prefix of a valid body fails (AddressSanitizer watches every read and write; the
// release that follows leaks nothing).
#include <functional>
#include <map>

#include "batch/api/furtherrec.h"
#include "batch/api/limitrec.h"
#include "batch/api/paramrec.h"
#include "batch/api/poolrec.h"
#include "batch/api/rsvrec.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// Runs the checks for damaged bodies on the parameter, reservation, policy, command, limit, pool,
// note and statistics codecs. Builders encode good version-24 bodies from records made of locals
// and literals, with distinctive texts serving as markers. changed finds a marker and overwrites
// the word at a given distance from it, and the kind's decoder must then return 0 and release what
// it took. The distances in the case table depend on the texts and fields that the builders set,
// so the two have to be edited together.
constexpr int32_t kHuge = 0x7FFFFFFF;

// Lets literals stand in the records' non-const text fields. That works because the builders only
// encode; a record filled this way must not go through a release, which would free a literal.
char *cstr(const char *t)
{
    return const_cast<char *>(t);
}

using DecodeFn = std::function<int(const Bytes &)>;

template <class R> DecodeFn decoderOf(Codec<R> codec)
{
    return [codec](const Bytes &in) {
        // Zeroed, so that the release after a failed decode finds null in the fields the codec
        // never reached.
        R rec{};
        int ok = decodeAt(codec, &rec, in, 24);
        freeAt(codec, &rec, 24);
        return ok;
    };
}

// This codec fills two records, the parameters and the pair list, and so does not fit decoderOf.
// The same steps are written out here: decode, release always, return the decode's result.
int decodeParams(const Bytes &in)
{
    parameterInfo p{};
    PKVPList list{};
    Decoder d(in);
    QZMHeader h = peer(24);
    int ok = xdr_parameterInfo(&d.x, &p, &list, &h);
    XDR x{};
    // Releasing needs no buffer, only the operation code. The records and the version-24 header
    // are those of the decode, so the codec walks the same fields.
    x.x_op = XDR_FREE;
    xdr_parameterInfo(&x, &p, &list, &h);
    return ok;
}

Bytes validParams()
{
    parameterInfo p{};
    for (char **t : {&p.DEFAULT_QUEUE, &p.DEFAULT_HOST_SPEC, &p.DEFAULT_PROJECT, &p.JOB_SPOOL_DIR,
                     &p.JOB_ATTA_DIR, &p.SYSTEM_MAPPING_ACCOUNT, &p.PREEMPTABLE_RESOURCES,
                     &p.ACCT_ARCHIVE_TIME, &p.DEFAULT_APPLICATION, &p.EVENT_STREAM_FILE,
                     &p.ENABLE_DEFAULT_AVU_SLA, &p.MBD_QUERY_CPUS, &p.EXIT_RATE_TYPE})
        *t = cstr("TXT");
    // Replaces the common filler with a text that occurs once, so the search lands on this field.
    p.DEFAULT_QUEUE = cstr("QUEUENAME");
    // The value UGROUP does not occur inside the key, which has _GROUP after USER, so a search for
    // it reaches the value. The list's own text STAMP marks the pair count, 8 bytes before it.
    PKVP entry{1, cstr("DEFAULT_USER_GROUP"), cstr("UGROUP"), nullptr};
    PKVPList list{1, cstr("STAMP"), &entry};
    // Room for 65536 bytes in place of the default 512. Encoder::bytes returns only the written
    // part, so the spare room does not reach the truncation test.
    Encoder e(1 << 16);
    QZMHeader h = peer(24);
    EXPECT_EQ(1, xdr_parameterInfo(&e.x, &p, &list, &h));
    return e.bytes();
}

Bytes validReservations()
{
    // On the wire this element takes 36 bytes: its length word 4, the text's length word 4,
    // RSVHOST padded to 8, and five numbers of 4 each.
    rsvHostEnt host{cstr("RSVHOST"), 1, 2, 3, 4, 5};
    jobId64 id = 9;
    int32_t status = 1;
    // In memory the list ends with a null entry; on the wire a count precedes it, 8 bytes before
    // the first character of DURATION.
    char *durations[] = {cstr("DURATION"), nullptr};
    // The case for too many jobs relies on these exact texts. From the first byte of RSVID it
    // skips 8 for the padded id, 8 for the name, 4 for the host count, 36 for the host and 8 for
    // the window, and so reaches the job count at 64.
    RsvInfoEnt e{};
    e.rsvId = cstr("RSVID");
    e.name = cstr("o");
    e.numRsvHosts = 1;
    e.rsvHosts = &host;
    e.timeWindow = cstr("w");
    e.numRsvJobs = 1;
    e.jobIds = &id;
    e.jobStatus = &status;
    e.disabledDurations = durations;
    rsvInfoReply reply{1, &e};
    return encodeAt(xdr_rsvInfoReply, &reply, 24);
}

Bytes validPolicies()
{
    rsvPolicyEnt p{cstr("POLICY"), cstr("a"), cstr("b"), cstr("c")};
    rsvPolicyReply reply{0, 1, &p};
    return encodeAt(xdr_rsvPolicyReply, &reply, 24);
}

Bytes validExec()
{
    int32_t shift = 5;
    rsvExecEvent ev{RSV_EXEC_PRE, 1, &shift};
    rsvExecCmd cmd{cstr("EXECCMD"), 1, &ev};
    // The codec works on a pointer to the command, so the address of a pointer variable is passed
    // rather than that of the command.
    rsvExecCmd *p = &cmd;
    return encodeAt(xdr_rsvExecCmd, &p, 24);
}

int decodeExec(const Bytes &in)
{
    rsvExecCmd *cmd = nullptr;
    int ok = decodeAt(xdr_rsvExecCmd, &cmd, in, 24);
    // The decode may have allocated the command itself, so the pointer goes to its own release
    // function, after success and failure alike.
    freeRsvExecCmd(&cmd);
    return ok;
}

Bytes validLimits()
{
    char *cols[] = {cstr("COLNAME")};
    char *names[] = {cstr("CELLNAME")};
    limitCell cell{1, names, cstr("CELLTEXT")};
    limitCell *cells[] = {&cell};
    float v = 1.0f;
    float *values[] = {&v};
    char *rows[] = {cstr("ROWNAME")};
    char *texts[] = {cstr("ROWTEXT")};
    // The type and the value member set below must agree: LIMIT_VALUE_STRING goes with
    // stringValue.
    Limit_RsrcInfo r{cstr("RSRCNAME"), 0, LIMIT_VALUE_STRING, {}};
    r.value.stringValue = cstr("RSRCVALUE");
    Limit_RL_ResourceSet set{1, &r};
    limitUsageItem item{cstr("ITEMNAME"), &set};
    limitInfoReply reply{};
    // Rows, columns and values are one each, and every array holds exactly that many entries. The
    // cases reach the three counts at offsets 4, 8 and 12.
    reply.table = {1, 1, 1, cols, cols, cells, values, rows, texts};
    reply.usage = {1, &item, 0};
    return encodeAt(xdr_limitInfoReply, &reply, 24);
}

Bytes validPools()
{
    poolMemberEnt m{cstr("MEMBER"), 1, 2, 3, 4, 5};
    // A list of plain strings has its count 8 bytes before the first text, with only the length
    // word between. For a list of records such as the members it is 12, because each element also
    // carries a length word.
    char *l1[] = {cstr("LISTONE")};
    guaranteedPoolEnt p{cstr("POOLNAME"), cstr("a"), 1, cstr("b"), 2, 3, 4, 5,      6, 7, 1, &m,
                        cstr("c"),        cstr("d"), 1, l1,        8, 9, 0, nullptr};
    guaranteedPoolList list{1, &p};
    return encodeAt(xdr_guaranteedPoolList, &list, 24);
}

Bytes validNotes()
{
    jobNoteEnt note{1, cstr("NOTETEXT"), 2};
    jobLinkEnt link{1, cstr("LINKTEXT"), 1, 2, 3, cstr("x"), 4, 5};
    jobNoteReply reply{0, 1, &note, 0, 1, &link};
    return encodeAt(xdr_jobNoteReply, &reply, 24);
}

Bytes validStats()
{
    intTime pair{1, 2};
    // The pair count lies 40 bytes after the name's first byte: STATNAME fills 8 bytes without
    // padding, and the eight numbers after it take 32.
    nameStatsEnt ent{cstr("STATNAME"), 1, 2, 3, 4, 5, 6, 7, 8, 1, &pair, 9};
    // Its counts and lists stay zero, so the nested reservation holds little besides the three
    // texts.
    RsvInfoEnt rsv{};
    rsv.rsvId = cstr("RSVINSTATS");
    rsv.name = cstr("o");
    rsv.timeWindow = cstr("w");
    statsRsvReply reply{1, 1, &ent, 1, &rsv};
    return encodeAt(xdr_statsRsvReply, &reply, 24);
}

struct Kind {
    DecodeFn decode;
    std::function<Bytes()> valid;
};

// Maps the kind named in a case to its decoder and builder. The truncation test walks the whole
// map, so an entry added here is covered there without further work.
const std::map<std::string, Kind> &kinds()
{
    static const std::map<std::string, Kind> k = {
        {"parameters", {decodeParams, validParams}},
        {"reservations", {decoderOf(xdr_rsvInfoReply), validReservations}},
        {"policies", {decoderOf(xdr_rsvPolicyReply), validPolicies}},
        {"exec", {decodeExec, validExec}},
        {"limits", {decoderOf(xdr_limitInfoReply), validLimits}},
        {"pools", {decoderOf(xdr_guaranteedPoolList), validPools}},
        {"notes", {decoderOf(xdr_jobNoteReply), validNotes}},
        {"stats", {decoderOf(xdr_statsRsvReply), validStats}},
    };
    return k;
}

// The word at a distance from the first byte of a text found in the body (or from its start
// when the text is empty) replaced by value.
struct Case {
    const char *what;
    const char *kind;
    std::string text;
    ptrdiff_t offset;
    int32_t value;
};

const std::vector<Case> kCases = {
    {"parameter text longer than the body", "parameters", "QUEUENAME", -4, kHuge},
    {"parameter pairs past the body", "parameters", "STAMP", -8, kHuge},
    {"negative parameter pair count", "parameters", "STAMP", -8, -5},
    {"pair value longer than the body", "parameters", "UGROUP", -4, kHuge},
    {"more reservations than the body holds", "reservations", "", 0, kHuge},
    {"negative reservation count", "reservations", "", 0, -1},
    {"reservation hosts past the body", "reservations", "RSVHOST", -12, kHuge},
    // After the id: its text, the name, the host count, one host element and the window.
    {"reservation jobs past the body", "reservations", "RSVID", 8 + 8 + 4 + 36 + 8, kHuge},
    {"durations past the body", "reservations", "DURATION", -8, kHuge},
    {"negative duration count", "reservations", "DURATION", -8, -2},
    {"more policies than the body holds", "policies", "", 0, kHuge},
    {"policy text longer than the body", "policies", "POLICY", -4, kHuge},
    {"exec events past the body", "exec", "", 0, kHuge},
    {"negative exec event count", "exec", "", 0, -3},
    {"limit rows past the body", "limits", "", 4, kHuge},
    {"limit columns past the body", "limits", "", 8, kHuge},
    {"negative limit values", "limits", "", 12, -1},
    {"cell names past the body", "limits", "CELLNAME", -8, kHuge},
    {"resources past the body", "limits", "RSRCNAME", -12, kHuge},
    {"resource value longer than the body", "limits", "RSRCVALUE", -4, kHuge},
    {"usage items past the body", "limits", "ITEMNAME", -12, kHuge},
    {"more pools than the body holds", "pools", "", 0, kHuge},
    {"negative pool count", "pools", "", 0, -1},
    {"members past the body", "pools", "MEMBER", -12, kHuge},
    {"pool list strings past the body", "pools", "LISTONE", -8, kHuge},
    {"more notes than the body holds", "notes", "", 4, kHuge},
    {"negative note count", "notes", "", 4, -1},
    {"links past the body", "notes", "LINKTEXT", -20, kHuge},
    {"statistics past the body", "stats", "", 4, kHuge},
    {"statistics pairs past the body", "stats", "STATNAME", 8 + 32, kHuge},
    {"reservations of the statistics past the body", "stats", "RSVINSTATS", -16, kHuge},
};

Bytes changed(const Bytes &valid, const Case &c)
{
    size_t base = 0;
    if (!c.text.empty()) {
        auto it = std::search(valid.begin(), valid.end(), c.text.begin(), c.text.end());
        // Does not stop the test: base then becomes the size of the body.
        EXPECT_NE(valid.end(), it) << c.text;
        base = static_cast<size_t>(it - valid.begin());
    }
    Bytes out = valid;
    Wire w;
    w.i(c.value);
    size_t at = static_cast<size_t>(static_cast<ptrdiff_t>(base) + c.offset);
    // The replaced word has to lie wholly inside the body; in one of 100 bytes the last usable
    // offset is 96. The copy below is skipped when it does not fit, as it would write past the
    // vector.
    EXPECT_LE(at + 4, out.size());
    if (at + 4 <= out.size())
        std::copy(w.b.begin(), w.b.end(), out.begin() + static_cast<ptrdiff_t>(at));
    return out;
}

} // namespace

TEST(MoreMalformedReplies, FailCleanly)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const Kind &k = kinds().at(c.kind);
        Bytes valid = k.valid();
        // Shows that builder and codec agree before any damage is done, so the 0 expected next can
        // be put down to the changed word.
        ASSERT_EQ(1, k.decode(valid));
        EXPECT_EQ(0, k.decode(changed(valid, c)));
    }
}

TEST(MoreMalformedReplies, TruncatedBodiesFail)
{
    for (const auto &[name, k] : kinds()) {
        SCOPED_TRACE(name);
        Bytes valid = k.valid();
        ASSERT_EQ(1, k.decode(valid));
        // Covers each length from 0 to one less than the full body, and keeps going after a
        // failure so that all the accepted prefixes are listed.
        for (size_t cut = 0; cut < valid.size(); cut++) {
            if (k.decode(Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(cut))) != 0)
                ADD_FAILURE() << "prefix of " << cut << " bytes decoded";
        }
    }
}
