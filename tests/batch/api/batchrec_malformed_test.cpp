// Malformed replies: counts larger than the body, oversized texts and truncated bodies fail
// cleanly (AddressSanitizer watches every read and write; the release that follows leaks
// nothing).
#include <functional>
#include <map>

#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// Checks that the reply codecs refuse damaged bodies. A builder encodes one good version-24 body
// for each kind of reply, changed overwrites chosen words in a copy of it, and the kind's decoder
// runs the codec and then releases the record whether or not the decode worked. The kinds table
// ties decoder and builder to the name that the cases use. The tests then feed in bodies with
// wrong counts and lengths, bodies cut at every length, and bodies whose failure must leave a
// given log line.
constexpr int32_t kHuge = 0x7FFFFFFF;

// Decodes a body into a fresh reply and releases it again; the decode's result.
using DecodeFn = std::function<int(const Bytes &, int)>;

template <class R> DecodeFn decoderOf(Codec<R> codec)
{
    // The record starts zeroed because freeAt also runs after a failed decode: pointers that the
    // codec never reached must be null by then, not stack garbage. The release uses the same
    // version as the decode.
    return [codec](const Bytes &in, int version) {
        R rec{};
        int ok = decodeAt(codec, &rec, in, version);
        freeAt(codec, &rec, version);
        return ok;
    };
}

int decodeComputeUnits(const Bytes &in, int version)
{
    // The reply points at a group list that the caller supplies. decoderOf would zero that pointer
    // along with the rest, so this kind needs a decoder of its own with a local list behind it.
    groupInfoReply list{};
    computeUnitReply rec{&list, nullptr};
    int ok = decodeAt(xdr_computeUnitReply, &rec, in, version);
    freeAt(xdr_computeUnitReply, &rec, version);
    return ok;
}

// Valid version-24 bodies of every reply, with texts that the cases below find and change.
Bytes validQueues()
{
    OwnedQueue a(2, 1);
    std::string name(QZB_QUEUE_NAME_MAX, 'q');
    std::string spec(QZB_HOST_SPEC_MAX, 's');
    // The name and specification are replaced by texts of the greatest allowed length, terminator
    // included. A case then needs to raise the length word by only one, 60 to 61, to cross the
    // limit.
    memcpy(a.name, name.c_str(), name.size() + 1);
    memcpy(a.spec, spec.c_str(), spec.size() + 1);
    queueInfoReply reply{0, 1, 2, &a.q};
    return encodeAt(xdr_queueInfoReply, &reply, 24);
}

Bytes validHosts()
{
    OwnedHost a(2, 1);
    std::string name(QZB_HOST_NAME_MAX, 'h');
    std::string windows(QZB_WINDOWS_MAX, 'w');
    // Same approach as for queues: texts at the limit, so that length words of 65 and 513 are one
    // too many while the bytes that follow stay plausible.
    memcpy(a.name, name.c_str(), name.size() + 1);
    memcpy(a.windows, windows.c_str(), windows.size() + 1);
    batchHostInfoReply reply{0, 1, 2, &a.h, 0};
    return encodeAt(xdr_batchHostInfoReply, &reply, 24);
}

Bytes validUsers()
{
    char shortName[] = "shorty";
    std::string longName(QZB_USER_NAME_MAX, 'u');
    userInfoEnt users[2] = {};
    users[0].userName = shortName;
    // The record borrows the string's buffer, so longName has to outlive the encoding below.
    // Nothing here comes from the heap and nothing is released.
    users[1].userName = longName.data();
    userInfoReply reply{0, 2, users};
    return encodeAt(xdr_userInfoReply, &reply, 24);
}

// Builds a group with one share entry entirely from heap memory, because the callers release it
// through the group codec. A literal in any of these fields would reach free. The caller owns the
// result.
groupInfoEnt groupWithShare()
{
    groupInfoEnt g{};
    g.groupName = dup("GROUPNAME");
    g.memberList = dup("m1 m2");
    g.administrators = dup("adm");
    g.numUserShares = 1;
    g.userShareList = static_cast<userShareEnt *>(calloc(1, sizeof(userShareEnt)));
    g.userShareList[0] = {dup("SHAREHOLDER"), 5};
    return g;
}

Bytes validGroups()
{
    groupInfoEnt g = groupWithShare();
    groupInfoReply reply{1, &g};
    Bytes out = encodeAt(xdr_groupInfoReply, &reply, 24);
    // Released through the element codec: g itself lives on the stack, and only what it points at
    // was allocated.
    freeAt(xdr_groupInfoEnt, &g, 24);
    return out;
}

Bytes validComputeUnits()
{
    groupInfoEnt g = groupWithShare();
    groupInfoReply list{1, &g};
    computeUnitReply reply{&list, dup("UNITTEXT")};
    Bytes out = encodeAt(xdr_computeUnitReply, &reply, 24);
    // The group and the unit text are released separately, since the reply and its list are locals
    // that merely point at them.
    freeAt(xdr_groupInfoEnt, &g, 24);
    free(reply.text);
    return out;
}

Bytes validClusters()
{
    rmbCluItem item{dup("ITEMNAME"), dup("x"), 1, 2};
    stringPair pair{dup("PAIRFIRST"), dup("y")};
    namedCount named{dup("NAMEDA"), 3};
    rmbCluInfoEnt c{dup("CLUSTERNAME"), 1, &item, 1, &pair};
    rmbCluInfoReplyEx reply{{1, &c}, {9, 1, &named, 0, nullptr}};
    Bytes out = encodeAt(xdr_rmbCluInfoReplyEx, &reply, 24);
    // The item, pair, count and cluster records are locals, so only their texts were allocated.
    // Each is freed by hand once the body has been encoded.
    for (char *t : {item.name1, item.name2, pair.first, pair.second, named.name, c.clusterName})
        free(t);
    return out;
}

Bytes validNames()
{
    char *names[] = {dup("CLUSTERA"), dup("b")};
    clusterNameList list{2, names};
    Bytes out = encodeAt(xdr_rmbCluNameList, &list, 24);
    free(names[0]);
    free(names[1]);
    return out;
}

// A builder is stored rather than a finished body, so each test encodes a fresh one and no change
// leaks from one case into the next.
struct Kind {
    DecodeFn decode;
    std::function<Bytes()> valid;
};

const std::map<std::string, Kind> &kinds()
{
    // Built on the first call and shared afterwards. Both table-driven loops depend on it: a new
    // entry is covered by the truncation test at once, while value changes need cases that name
    // its key. Looking up an unknown key with at() throws.
    static const std::map<std::string, Kind> k = {
        {"queues", {decoderOf(xdr_queueInfoReply), validQueues}},
        {"hosts", {decoderOf(xdr_batchHostInfoReply), validHosts}},
        {"users", {decoderOf(xdr_userInfoReply), validUsers}},
        {"groups", {decoderOf(xdr_groupInfoReply), validGroups}},
        {"compute units", {decodeComputeUnits, validComputeUnits}},
        {"clusters", {decoderOf(xdr_rmbCluInfoReplyEx), validClusters}},
        {"cluster names", {decoderOf(xdr_rmbCluNameList), validNames}},
    };
    return k;
}

Bytes textBytes(const std::string &t)
{
    return Bytes(t.begin(), t.end());
}

// Returns the offset of the first match, so a marker text must not occur earlier in the body. A
// missing pattern fails the test without stopping it, and the offset is then in.size().
size_t find(const Bytes &in, const Bytes &pattern)
{
    auto it = std::search(in.begin(), in.end(), pattern.begin(), pattern.end());
    EXPECT_NE(it, in.end());
    return static_cast<size_t>(it - in.begin());
}

// Encodes the value through Wire and overwrites in place, so the body keeps its length and only
// the meaning of that word changes. The caller must pick an offset that leaves room for the whole
// word.
void putWord(Bytes &in, size_t at, int32_t value)
{
    Wire w;
    w.i(value);
    std::copy(w.b.begin(), w.b.end(), in.begin() + static_cast<ptrdiff_t>(at));
}

// Changes of a valid body: the word at a distance before a text found in it, or the word at a
// fixed offset.
struct Change {
    std::string text; // empty: offset counts from the start
    ptrdiff_t offset; // from the text's first byte (or the body's start)
    int32_t value;
};

Bytes changed(const Bytes &valid, const std::vector<Change> &changes)
{
    Bytes out = valid;
    for (const Change &c : changes) {
        // Texts are located in the untouched body, so an earlier change cannot hide or move the
        // marker of a later one.
        size_t base = c.text.empty() ? 0 : find(valid, textBytes(c.text));
        // The sum is formed in signed arithmetic because most offsets are negative: a text at byte
        // 40 with offset -4 selects bytes 36 to 39, its length word.
        putWord(out, static_cast<size_t>(static_cast<ptrdiff_t>(base) + c.offset), c.value);
    }
    return out;
}

// All changes of one case are applied to the same body before it is decoded, which lets a case
// break two neighbouring words together.
struct Case {
    const char *what;
    const char *kind;
    std::vector<Change> change;
};

// Before a text: -4 its length word, -8 the word before that, and so on.
const std::vector<Case> kCases = {
    {"more queues than the body holds", "queues", {{"", 0, 1000}}},
    {"negative queue count", "queues", {{"", 0, -1}}},
    {"load indices past the body", "queues", {{"", 8, kHuge}}},
    {"negative load index count", "queues", {{"", 8, -2}}},
    {"queue name of 61 characters", "queues", {{std::string(60, 'q'), -4, 61}}},
    {"host specification of 61 characters", "queues", {{std::string(60, 's'), -4, 61}}},
    {"description longer than the body", "queues", {{"text1-0", -4, kHuge}}},
    {"share accounts past the body", "queues", {{"acct0", -12, kHuge}}},
    {"negative share account count", "queues", {{"acct0", -12, -3}}},
    {"factors past the body", "queues", {{"text1-32", -8, kHuge}}},
    {"factor count before a broken group text",
     "queues",
     {{"text1-32", -8, kHuge}, {"text1-32", -4, kHuge}}},
    {"key/value entries past the body", "queues", {{"PREEMPT_DELAY", -48, kHuge}}},
    {"more hosts than the body holds", "hosts", {{"", 0, 100000}}},
    {"host load indices past the body", "hosts", {{"", 8, kHuge}}},
    {"negative host load index count", "hosts", {{"", 8, -1}}},
    {"host name of 65 characters", "hosts", {{std::string(64, 'h'), -4, 65}}},
    {"windows of 513 characters", "hosts", {{std::string(512, 'w'), -4, 513}}},
    {"comment longer than the body", "hosts", {{"closed for", -4, kHuge}}},
    {"more users than the body holds", "users", {{"", 0, 50000}}},
    {"user name of 513 characters", "users", {{std::string(512, 'u'), -4, 513}}},
    {"second user group past the body", "users", {{std::string(512, 'u'), -12, kHuge}}},
    {"more groups than the body holds", "groups", {{"", 0, kHuge}}},
    {"negative group count", "groups", {{"", 0, -1}}},
    {"shares past the body", "groups", {{"SHAREHOLDER", -12, kHuge}}},
    {"group name longer than the body", "groups", {{"GROUPNAME", -4, kHuge}}},
    {"unit text longer than the body", "compute units", {{"UNITTEXT", -4, kHuge}}},
    {"unit groups past the body", "compute units", {{"GROUPNAME", -12, kHuge}}},
    {"more clusters than the body holds", "clusters", {{"", 0, kHuge}}},
    {"negative cluster count", "clusters", {{"", 0, -7}}},
    {"items past the body", "clusters", {{"ITEMNAME", -12, kHuge}}},
    {"pairs past the body", "clusters", {{"PAIRFIRST", -12, kHuge}}},
    {"named counts past the body", "clusters", {{"NAMEDA", -12, kHuge}}},
    {"more cluster names than the body holds", "cluster names", {{"", 0, kHuge}}},
    {"cluster name longer than the body", "cluster names", {{"CLUSTERA", -4, kHuge}}},
};

} // namespace

TEST(MalformedReplies, FailCleanly)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const Kind &k = kinds().at(c.kind);
        Bytes valid = k.valid();
        // The unchanged body has to decode first; otherwise a zero from the changed one would
        // prove nothing about the change.
        ASSERT_EQ(k.decode(valid, 24), 1);
        EXPECT_EQ(k.decode(changed(valid, c.change), 24), 0);
    }
}

// Every strict prefix of a valid body fails, and the release after it frees what the decode
// took.
TEST(MalformedReplies, TruncatedBodiesFail)
{
    for (const auto &[name, k] : kinds()) {
        SCOPED_TRACE(name);
        Bytes valid = k.valid();
        ASSERT_EQ(k.decode(valid, 24), 1);
        // Starts with an empty body and stops one byte short of the full one: a body of 8 bytes is
        // tried with lengths 0 to 7. ADD_FAILURE lets the loop go on, so every bad length is
        // reported.
        for (size_t cut = 0; cut < valid.size(); cut++) {
            if (k.decode(Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(cut)), 24) !=
                0)
                ADD_FAILURE() << "prefix of " << cut << " bytes decoded";
        }
    }
}

// An element whose length word is shorter than what its record read would send the stream
// back over it.
TEST(MalformedReplies, ElementLengthShorterThanItsRecord)
{
    Bytes valid = validGroups();
    // The group count is at offset 0 and the first element's length word at offset 4. Eight bytes
    // cannot hold the record, as GROUPNAME alone takes 16: a 4-byte length, 9 characters and 3
    // bytes of padding.
    Bytes bad = changed(valid, {{"", 4, 8}});
    EXPECT_EQ(kinds().at("groups").decode(bad, 24), 0);
}

// The failures the record codecs name in the log.
TEST(MalformedReplies, LoggedFailures)
{
    Wire floatAt;
    // OwnedHost with seed 1 numbers its fields from 100: the status takes 100, nine integers take
    // 101 to 109, and the floats start at 110.
    floatAt.f(110.0f); // the first of the host's four carried floats
    Bytes hosts = validHosts();
    // Keeps the first float whole and drops everything after it, so the failing read is that of
    // the second float.
    size_t cut = find(hosts, floatAt.b) + 4;
    struct Case {
        const char *what;
        const char *kind;
        Bytes body;
        const char *line;
    };
    // The marker text1-28 is adminActionComment, entry 28 counted from zero in queueTextFields,
    // written with seed 1.
    const Case cases[] = {
        {"queue comment", "queues", changed(validQueues(), {{"text1-28", -4, kHuge}}),
         "xdr_queueInfoEnt:  xdr_var_string() failed."},
        {"host comment", "hosts", changed(hosts, {{"closed for", -4, kHuge}}),
         "xdr_hostInfoEnt:  xdr_var_string() failed."},
        {"host floats", "hosts", Bytes(hosts.begin(), hosts.begin() + static_cast<ptrdiff_t>(cut)),
         "xdr_hostInfoEnt:  xdr_float() failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case, before the decode: its constructor clears the collected
        // lines, so a message from the previous case cannot satisfy this one. has compares whole
        // lines.
        LogCapture log;
        EXPECT_EQ(kinds().at(c.kind).decode(c.body, 24), 0);
        EXPECT_TRUE(log.has(c.line));
    }
}
