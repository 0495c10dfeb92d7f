// LIM records and codecs: golden bytes, round trips across peer versions, decode storage and
// the free direction of every record that owns allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/wire/framing.h"
#include "base/lim/limrec.h"
#include "base/lim/limrec_codec.h"
#include "base/wire/xdrauth.h"
#include "tests/base/wire/xdr_testutil.h"

namespace
{

// Encodes a record for a peer of the given version and returns the bytes written. The check is an
// EXPECT because the function returns a value, so a failed encode is recorded and the caller still
// gets bytes. decodeWith() and freeWith() are its counterparts; the three together take a record
// through the codec's encode, decode and free directions.
template <class R>
Bytes encodeWith(int (*codec)(XDR *, R *, QZMHeader *), R *rec, int version, size_t size = 1 << 16)
{
    Encoder e(size);
    QZMHeader h = peer(version);
    EXPECT_EQ(1, codec(&e.x, rec, &h));
    return e.bytes();
}

// Returns the codec's result unchecked, leaving the test to assert it. The input buffer is gone
// when this returns, so whatever the tests read from the record afterwards must not point into it.
template <class R>
int decodeWith(int (*codec)(XDR *, R *, QZMHeader *), R *rec, const Bytes &in, int version)
{
    Decoder d(in);
    QZMHeader h = peer(version);
    return codec(&d.x, rec, &h);
}

// The free direction needs no buffer, so the stream stays zero apart from its operation. Use it
// only on records whose texts and arrays came from malloc; a record that points to a stack array
// has to be released by hand.
template <class R> void freeWith(int (*codec)(XDR *, R *, QZMHeader *), R *rec, int version = 24)
{
    QZMHeader h = peer(version);
    XDR x{};
    x.x_op = XDR_FREE;
    EXPECT_EQ(1, codec(&x, rec, &h));
}

char *dup(const char *s)
{
    return strdup(s);
}

// A heap array of heap texts, as a decoder leaves it.
char **texts(std::initializer_list<const char *> list)
{
    // Uses malloc, as strdup does, so that the free direction can release the blocks like those of
    // a decoded record. No null follows the last text; the count in the record is the only length.
    auto **out = static_cast<char **>(malloc(list.size() * sizeof(char *)));
    size_t i = 0;
    for (const char *t : list)
        out[i++] = dup(t);
    return out;
}

// A shallow copy into malloc storage: pointers inside the elements move along, and the copy
// becomes their owner. It suits plain records without constructors, since the memory is assigned
// to without being constructed.
template <class T> T *heapCopy(std::initializer_list<T> list)
{
    auto *out = static_cast<T *>(malloc(list.size() * sizeof(T)));
    std::copy(list.begin(), list.end(), out);
    return out;
}

// ---- Master location, requests ----

TEST(LimRecords, HostAddrRecGoldenBytesAndFullLengthName)
{
    hostAddrRec rec{};
    strcpy(rec.hostName, "m1");
    // The address and the port go out as counted bytes in stored order, each with its own length
    // and padding: 4 and 0A 00 00 01, then 2 and 1A 0B plus two zeros.
    const char addr[4] = {10, 0, 0, 1};
    memcpy(rec.addr, addr, 4);
    rec.port[0] = 0x1A;
    rec.port[1] = 0x0B;
    EXPECT_EQ("00 00 00 02 6D 31 00 00 00 00 00 04 0A 00 00 01 00 00 00 02 1A 0B 00 00",
              hexOf(encodeWith(xdr_hostAddrRec, &rec, 24)));

    // A name of the full 64 characters keeps its terminator and the address after it.
    std::string name(QZ_HOSTNAME_MAX, 'n');
    strcpy(rec.hostName, name.c_str());
    Bytes wire = encodeWith(xdr_hostAddrRec, &rec, 24);
    hostAddrRec back;
    // The fill makes a missing terminator visible: without one, the comparison of the name would
    // run on into 0x55 bytes.
    memset(&back, 0x55, sizeof back);
    ASSERT_EQ(1, decodeWith(xdr_hostAddrRec, &back, wire, 24));
    EXPECT_EQ(name, back.hostName);
    EXPECT_EQ(0, memcmp(back.addr, addr, 4));
    EXPECT_EQ(0x1A, back.port[0]);
}

TEST(LimRecords, LoadReqRoundTripAndFree)
{
    loadReq req{};
    req.ofWhat = LOADREQ_LISTED;
    req.options = 0x11;
    strcpy(req.spareName, " ");
    req.numHosts = 99999;
    strcpy(req.resReq, "select[mem>10]");
    // The array is on the stack and only its texts are on the heap, so the request must not go
    // through freeWith(); the decoded copy owns both and does.
    char *names[] = {dup("me"), dup("h1"), dup("cluster1")};
    req.numPrefs = 3;
    req.hostNames = names;
    Bytes wire = encodeWith(xdr_loadReq, &req, 24);
    loadReq back{};
    ASSERT_EQ(1, decodeWith(xdr_loadReq, &back, wire, 24));
    EXPECT_EQ(1, back.ofWhat);
    EXPECT_EQ(0x11, back.options);
    EXPECT_STREQ(" ", back.spareName);
    EXPECT_EQ(99999, back.numHosts);
    EXPECT_STREQ("select[mem>10]", back.resReq);
    ASSERT_EQ(3, back.numPrefs);
    EXPECT_STREQ("cluster1", back.hostNames[2]);
    freeWith(xdr_loadReq, &back);
    EXPECT_EQ(nullptr, back.hostNames);
    for (char *n : names)
        free(n);
}

TEST(LimRecords, HostCountRecordsRoundTrip)
{
    hostCountEntry entries[2] = {{"h1", 3}, {"h2", -1}};
    loadAdjReq req{};
    req.count = 2;
    strcpy(req.resReq, "r");
    req.entries = entries;
    loadAdjReq back{};
    ASSERT_EQ(1, decodeWith(xdr_loadAdjReq, &back, encodeWith(xdr_loadAdjReq, &req, 24), 24));
    ASSERT_EQ(2, back.count);
    EXPECT_STREQ("h2", back.entries[1].hostName);
    EXPECT_EQ(-1, back.entries[1].count);

    hostCountList list{2, entries};
    hostCountList listBack{};
    ASSERT_EQ(
        1, decodeWith(xdr_hostCountList, &listBack, encodeWith(xdr_hostCountList, &list, 24), 24));
    EXPECT_EQ(3, listBack.entries[0].count);
}

// ---- Load reply ----

struct LoadFixture {
    char *indexNames[3] = {dup("r15s"), dup("mem"), nullptr};
    int32_t status[2][3] = {{1, 0x2, 0}, {4, 0, 0}};
    float li[2][2] = {{0.5f, 100.0f}, {1.5f, 2.0f}};
    hostLoad hosts[2];
    loadReply reply{};
    LoadFixture()
    {
        strcpy(hosts[0].hostName, "h1");
        strcpy(hosts[1].hostName, "h2");
        for (int i = 0; i < 2; i++) {
            // The hosts point into the fixture's own rows, and reply points at its hosts and
            // names, so a copy of the fixture would still refer to the first one. Build it in
            // place and keep it alive while reply is used.
            hosts[i].status = status[i];
            hosts[i].li = li[i];
        }
        reply.nHosts = 2;
        reply.nIndices = 2;
        reply.indexNames = indexNames;
        reply.hostLoads = hosts;
        reply.flags = 7;
        reply.flags2 = 0x80000001u;
    }
    ~LoadFixture()
    {
        free(indexNames[0]);
        free(indexNames[1]);
    }
};

TEST(LimRecords, LoadReplyAcrossPeerVersions)
{
    // The first set of flags is sent from version 5, the second from version 13; below that the
    // receiver gets zero.
    struct Case {
        int version;
        int32_t flags;
        uint32_t flags2;
    } cases[] = {{4, 0, 0}, {5, 7, 0}, {12, 7, 0}, {13, 7, 0x80000001u}, {24, 7, 0x80000001u}};
    LoadFixture f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        loadReply back{};
        // Preset to 99, so a zero for an old peer proves that the decoder stores it and doesn't
        // just leave the field alone.
        back.flags = back.flags2 = 99;
        ASSERT_EQ(1, decodeWith(xdr_loadReply, &back,
                                encodeWith(xdr_loadReply, &f.reply, c.version), c.version));
        EXPECT_EQ(c.flags, back.flags);
        EXPECT_EQ(c.flags2, back.flags2);
        ASSERT_EQ(2, back.nHosts);
        EXPECT_STREQ("mem", back.indexNames[1]);
        EXPECT_EQ(nullptr, back.indexNames[2]);
        EXPECT_STREQ("h2", back.hostLoads[1].hostName);
        EXPECT_EQ(4, back.hostLoads[1].status[0]);
        EXPECT_EQ(0x2, back.hostLoads[0].status[1]);
        EXPECT_EQ(100.0f, back.hostLoads[0].li[1]);
    }
}

// The first reply has one index name, the second two, and each list must end in a null one past
// its count. An array kept at the first reply's size would have room for one name and the null,
// and overflow at the second.
TEST(LimRecords, LoadReplyIndexNamesGrowWithALaterReply)
{
    LoadFixture f;
    loadReply first{};
    f.reply.nIndices = 1;
    ASSERT_EQ(1, decodeWith(xdr_loadReply, &first, encodeWith(xdr_loadReply, &f.reply, 24), 24));
    EXPECT_EQ(nullptr, first.indexNames[1]);
    f.reply.nIndices = 2;
    loadReply second{};
    ASSERT_EQ(1, decodeWith(xdr_loadReply, &second, encodeWith(xdr_loadReply, &f.reply, 24), 24));
    EXPECT_STREQ("r15s", second.indexNames[0]);
    EXPECT_STREQ("mem", second.indexNames[1]);
    EXPECT_EQ(nullptr, second.indexNames[2]);
}

// ---- Bit vectors ----

TEST(LimRecords, BitVectorWordCounts)
{
    // A vector of n bits is sent as the count and n / 32 + 1 words, except that zero bits send no
    // words. Hence 31 bits give one word and 32 give two, a spare one included, which both ends
    // have to agree on.
    struct Case {
        int32_t bits;
        const char *wire;
    } cases[] = {
        {0, "00 00 00 00"},
        {1, "00 00 00 01 00 00 00 05"},
        {31, "00 00 00 1F 00 00 00 05"},
        {32, "00 00 00 20 00 00 00 05 00 00 00 06"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        int32_t words[2] = {5, 6};
        int32_t *p = words;
        int32_t n = c.bits;
        Encoder e;
        ASSERT_EQ(1, limrec::codeBitVector(&e.x, &n, &p, QZ_MAXTYPES));
        EXPECT_EQ(c.wire, hexOf(e.bytes()));
        Decoder d(e.bytes());
        int32_t nBack = -1;
        int32_t *back = nullptr;
        ASSERT_EQ(1, limrec::codeBitVector(&d.x, &nBack, &back, QZ_MAXTYPES));
        EXPECT_EQ(c.bits, nBack);
        EXPECT_EQ(c.bits == 0, back == nullptr);
        free(back);
    }
}

// ---- Short host records and the host-information reply ----

shortHInfo sampleHost(int32_t nResWords, int32_t *resBits, int32_t *resBits2, float *thresholds,
                      char *window)
{
    // The arrays and the window stay the caller's and must outlive the record. Fields not set here
    // go out as zero. The static values are all different, so that a golden test shows where each
    // one lands: the second and first packed in word B, the fifth, third and fourth after the
    // flags.
    shortHInfo h{};
    strcpy(h.hostName, "h1");
    h.hostType = 3;
    h.hostModel = 5;
    h.staticValues[0] = 1;
    h.staticValues[1] = 2;
    h.staticValues[2] = 10;
    h.staticValues[3] = 11;
    h.staticValues[4] = 9;
    h.resourceMask = 5;
    h.runWindow = window;
    h.loadThresholds = thresholds;
    h.hostFlags = 1;
    h.auxValue1 = 7;
    h.nResWords = nResWords;
    h.resBits = resBits;
    h.resBits2 = resBits2;
    return h;
}

// Takes the place of encodeWith() because this codec has a fourth argument, the number of load
// indices. It tells how many thresholds to send and isn't part of the record itself, so both ends
// must be given the same number.
Bytes encodeHost(shortHInfo *h, int version, int32_t nIndices)
{
    Encoder e;
    QZMHeader hdr = peer(version);
    EXPECT_EQ(1, xdr_shortHInfo(&e.x, h, &hdr, &nIndices));
    return e.bytes();
}

TEST(LimRecords, ShortHostGoldenBytes)
{
    int32_t bits = 3, bits2 = 4;
    float threshold = 1.0f;
    char window[] = "-";
    shortHInfo h = sampleHost(1, &bits, &bits2, &threshold, window);
    EXPECT_EQ("00 00 00 02 68 31 00 00 "             // host name
              "00 03 00 05 "                         // word A: type 3, model 5, no window
              "00 02 00 01 "                         // word B: static values 1 and 0
              "00 00 00 05 "                         // resource mask
              "3F 80 00 00 "                         // one threshold
              "00 00 00 01 00 00 00 07 "             // flags, auxValue1
              "00 00 00 09 00 00 00 0A 00 00 00 0B " // static values 4, 2, 3
              "00 00 00 01 00 00 00 03 00 00 00 00 " // one resource word, auxValue2
              "00 00 00 04",                         // the second vector, inside from 24
              hexOf(encodeHost(&h, 24, 1)));
    // Before version 24 the second vector stays out of the element; before 4 the words too.
    EXPECT_EQ(56u, encodeHost(&h, 23, 1).size());
    // The full element is 60 bytes. Version 23 loses the second vector's word, 4 bytes; version 3
    // also loses the word count, the one resource word and auxValue2, 56 - 12 = 44.
    EXPECT_EQ(44u, encodeHost(&h, 3, 1).size());
}

TEST(LimRecords, ShortHostTypeAndModelCapsPerPeerVersion)
{
    // A type or model outside what the peer's version can hold is replaced by that version's
    // largest value, and a negative one likewise. Model 200 passes at version 18 but becomes 128
    // at 17; model 5000 becomes 1026 at 24; type 100 becomes 25 at version 5.
    struct Case {
        int version;
        int32_t type, model;
        uint32_t sentType, sentModel;
    } cases[] = {
        {17, 3, 200, 3, 128}, {18, 3, 200, 3, 200}, {5, 3, -1, 3, 30},
        {17, 3, -1, 3, 128},  {24, 3, -1, 3, 1026}, {24, 3, 5000, 3, 1026},
        {5, 100, 5, 25, 5},   {6, 200, 5, 128, 5},  {24, -4, 5, 128, 5},
    };
    float threshold = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.type << " " << c.model);
        shortHInfo h = sampleHost(0, nullptr, nullptr, &threshold, nullptr);
        h.hostType = c.type;
        h.hostModel = c.model;
        Bytes wire = encodeHost(&h, c.version, 0);
        uint32_t a = (uint32_t{wire[8]} << 24) | (uint32_t{wire[9]} << 16) |
                     (uint32_t{wire[10]} << 8) | wire[11];
        // The mask drops bit 31, which marks a run window and isn't part of the type.
        EXPECT_EQ(c.sentType, (a >> 16) & 0x7FFF);
        EXPECT_EQ(c.sentModel, a & 0xFFFF);
    }
}

TEST(LimRecords, ShortHostRunWindowAndTrace)
{
    float threshold = 0;
    char window[] = "8:00-18:00";
    shortHInfo h = sampleHost(0, nullptr, nullptr, &threshold, window);
    LogCapture log;
    ClassBits trace(LC_TRACE);
    Bytes wire = encodeHost(&h, 24, 0);
    // The trace prints the upper half of word A as it stands, run window bit included: 0x8000 + 3
    // = 32771.
    EXPECT_TRUE(log.has("xdr_shortHInfo: host <h1>  type = 32771, model = 5"));
    EXPECT_EQ(0x80, wire[8]); // bit 31: a window follows

    char buf[QZ_RUNWIN_MAX + 100];
    shortHInfo back{};
    // On its own the host codec writes the window and the thresholds into storage the caller
    // supplies, so both pointers are set before decoding. With zero indices there is no threshold
    // to store.
    back.runWindow = buf;
    back.loadThresholds = &threshold;
    int32_t n = 0;
    Decoder d(wire);
    QZMHeader hdr = peer(24);
    ASSERT_EQ(1, xdr_shortHInfo(&d.x, &back, &hdr, &n));
    EXPECT_STREQ("8:00-18:00", back.runWindow);
    EXPECT_EQ(3, back.hostType);

    h.runWindow = window;
    // "-" means no window: h still points at this buffer, so the encoder now leaves bit 31 clear
    // and sends no text. The receiver must write "-" itself, over the window left in buf by the
    // first decode.
    strcpy(window, "-");
    Decoder d2(encodeHost(&h, 24, 0));
    ASSERT_EQ(1, xdr_shortHInfo(&d2.x, &back, &hdr, &n));
    EXPECT_STREQ("-", back.runWindow);
}

struct HostReplyFixture {
    shortInfoTable table{};
    char *resNames[3] = {dup("r1"), dup("r2"), dup("vnode")};
    char *types[2] = {dup("LINUX"), dup("NTX64")};
    char *models[1] = {dup("M1")};
    int32_t bits[2][2] = {{0x5, 0}, {0x2, 0}};
    int32_t bits2[2][2] = {{0x1, 0}, {0x4, 0}};
    float thresholds[2][2] = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    char windows[2][16] = {"-", "0:00-6:00"};
    shortHInfo hosts[2];
    hostInfoReply reply{};
    HostReplyFixture()
    {
        table.nRes = 3;
        table.resNames = resNames;
        table.nTypes = 2;
        table.typeNames[0] = types[0];
        table.typeNames[1] = types[1];
        table.nModels = 1;
        table.modelNames[0] = models[0];
        table.cpuFactors[0] = 12.5f;
        for (int i = 0; i < 2; i++) {
            // Only one of the two resource words in each row is announced. The numbers that follow
            // differ between the hosts, so that mixing up their trailing fields is noticed.
            hosts[i] = sampleHost(1, bits[i], bits2[i], thresholds[i], windows[i]);
            hosts[i].auxValue3 = 30 + i;
            hosts[i].auxValue4 = 40 + i;
            hosts[i].auxValue5 = 50 + i;
            hosts[i].auxValue6 = 60 + i;
            hosts[i].auxValue7 = 70 + i;
        }
        strcpy(hosts[1].hostName, "h2");
        setIPv6Enabled_(1);               // an IPv6 address text converts only with IPv6 on
        hosts[1].staticValues[1] = 70000; // past 16 bits: whole only from version 7
        EXPECT_EQ(0, sockaddr_pton(reinterpret_cast<sockaddr *>(&hosts[0].addr), "10.1.2.3"));
        EXPECT_EQ(0, sockaddr_pton(reinterpret_cast<sockaddr *>(&hosts[1].addr), "::1"));
        reply.nHosts = 2;
        reply.nIndices = 2;
        reply.table = &table;
        reply.hosts = hosts;
    }
    ~HostReplyFixture()
    {
        // The switch is global, so it's turned off for later tests. Decoding needs it on as well,
        // which means the fixture has to live until the last "::1" has been read.
        setIPv6Enabled_(0);
        for (char *p : resNames)
            free(p);
        for (char *p : types)
            free(p);
        free(models[0]);
    }
};

std::string addrText(const shortHInfo &h)
{
    char buf[80];
    return sockaddr_ntop(reinterpret_cast<const sockaddr *>(&h.addr), buf, sizeof buf, 0) ? buf
                                                                                          : "";
}

TEST(LimRecords, HostInfoReplyAcrossPeerVersions)
{
    // The full static value arrives by version 7 (before that 70000 is cut to 16 bits, 4464), the
    // second resource vector by 14, auxValue3 and auxValue4 by 15, the address by 16 and auxValue5
    // to 7 by 18. A value that isn't sent gets a default: 2 and 1 for auxValue3 and 4, -1 for 5
    // and 7, while auxValue6 takes over auxValue4, as the 41 at versions 15 and 16 shows.
    struct Case {
        int version;
        int32_t static1;
        int32_t bits2;
        int32_t aux3, aux4;
        const char *addr;
        int32_t aux5, aux6, aux7;
    } cases[] = {
        {4, 70000 & 0xFFFF, 0, 2, 1, "", -1, 1, -1}, {7, 70000, 0, 2, 1, "", -1, 1, -1},
        {14, 70000, 0x4, 2, 1, "", -1, 1, -1},       {15, 70000, 0x4, 31, 41, "", -1, 41, -1},
        {16, 70000, 0x4, 31, 41, "::1", -1, 41, -1}, {18, 70000, 0x4, 31, 41, "::1", 51, 61, 71},
        {24, 70000, 0x4, 31, 41, "::1", 51, 61, 71},
    };
    HostReplyFixture f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        shortInfoTable table{};
        hostInfoReply back{};
        back.table = &table;
        ASSERT_EQ(1, decodeWith(xdr_hostInfoReply, &back,
                                encodeWith(xdr_hostInfoReply, &f.reply, c.version), c.version));
        ASSERT_EQ(2, back.nHosts);
        EXPECT_STREQ("NTX64", table.typeNames[1]);
        EXPECT_EQ(nullptr, table.typeNames[2]);
        EXPECT_EQ(12.5f, table.cpuFactors[0]);
        const shortHInfo &h = back.hosts[1];
        EXPECT_STREQ("h2", h.hostName);
        EXPECT_STREQ("0:00-6:00", h.runWindow);
        EXPECT_STREQ("-", back.hosts[0].runWindow);
        EXPECT_EQ(4.0f, h.loadThresholds[1]);
        EXPECT_EQ(c.static1, h.staticValues[1]);
        EXPECT_EQ(10, h.staticValues[2]);
        EXPECT_EQ(1, h.nResWords);
        EXPECT_EQ(0x2, h.resBits[0]);
        EXPECT_EQ(c.bits2, h.resBits2[0]);
        EXPECT_EQ(c.aux3, h.auxValue3);
        EXPECT_EQ(c.aux4, h.auxValue4);
        EXPECT_EQ(c.addr, addrText(h));
        EXPECT_EQ(c.aux5, h.auxValue5);
        EXPECT_EQ(c.aux6, h.auxValue6);
        EXPECT_EQ(c.aux7, h.auxValue7);
        if (c.version >= 16) {
            EXPECT_EQ("10.1.2.3", addrText(back.hosts[0]));
        }
    }
}

// Both kinds of reply contain a name table. This test holds the two apart: decoding a cluster
// reply must not free names that an earlier host reply's table still points to. The second message
// has no clusters, so only its table matters.
TEST(LimRecords, ClusterReplyLeavesTheLastHostReplyNamesAlone)
{
    HostReplyFixture f;
    shortInfoTable hostTable{};
    hostInfoReply hosts{};
    hosts.table = &hostTable;
    ASSERT_EQ(
        1, decodeWith(xdr_hostInfoReply, &hosts, encodeWith(xdr_hostInfoReply, &f.reply, 24), 24));
    clusterInfoReply clusters{};
    clusters.table = &f.table;
    shortInfoTable clusterTable{};
    clusterInfoReply back{};
    back.table = &clusterTable;
    ASSERT_EQ(1, decodeWith(xdr_clusterInfoReply, &back,
                            encodeWith(xdr_clusterInfoReply, &clusters, 24), 24));
    // Still readable (AddressSanitizer would see a released block).
    EXPECT_STREQ("vnode", hostTable.resNames[2]);
    EXPECT_STREQ("LINUX", hostTable.typeNames[0]);
}

TEST(LimRecords, HostInfoChoiceBothArms)
{
    HostReplyFixture f;
    // The first field selects the arm: 0 means a reply, the other values used here (3 and 1) a
    // text.
    hostInfoChoice choice{0, &f.reply, nullptr};
    hostInfoChoice back{};
    ASSERT_EQ(
        1, decodeWith(xdr_hostInfoChoice, &back, encodeWith(xdr_hostInfoChoice, &choice, 24), 24));
    // back was zeroed, so the reply and its table are the decoder's own allocation. After
    // freeWith() the pointer is null again, and the same record can take the text arm.
    ASSERT_NE(nullptr, back.reply);
    EXPECT_EQ(2, back.reply->nHosts);
    EXPECT_STREQ("M1", back.reply->table->modelNames[0]);
    freeWith(xdr_hostInfoChoice, &back);
    EXPECT_EQ(nullptr, back.reply);

    hostInfoChoice text{3, nullptr, nullptr}; // a null text goes as the empty text
    EXPECT_EQ("00 00 00 03 00 00 00 00", hexOf(encodeWith(xdr_hostInfoChoice, &text, 24)));
    ASSERT_EQ(1, decodeWith(xdr_hostInfoChoice, &back,
                            hexBytes("00 00 00 01 00 00 00 02 6F 6B 00 00"), 24));
    EXPECT_STREQ("ok", back.text);
    freeWith(xdr_hostInfoChoice, &back);
    EXPECT_EQ(nullptr, back.text);
}

// ---- Cluster configuration ----

qzInfo *sampleInfo()
{
    static qzInfo info;
    static resItemInfo rows[2];
    memset(&info, 0, sizeof info);
    memset(rows, 0, sizeof rows);
    strcpy(rows[0].name, "r15s");
    strcpy(rows[0].description, "run queue");
    rows[0].valueType = RES_NUMERIC;
    rows[0].orderType = ORDER_INCREASING;
    rows[0].flags = RES_BUILTIN | RES_DYNAMIC;
    rows[0].interval = 15;
    strcpy(rows[1].name, std::string(QZ_NAME_MAX, 'x').c_str());
    rows[1].valueType = RES_BOOLEAN;
    rows[1].orderType = ORDER_NONE;
    info.nRes = 2;
    info.resTable = rows;
    info.nTypes = 1;
    strcpy(info.hostTypes[0], "LINUX");
    info.nModels = 2;
    strcpy(info.hostModels[0], "M1");
    strcpy(info.hostModels[1], "M2");
    strcpy(info.hostArchs[1], std::string(QZ_ARCH_MAX, 'a').c_str());
    info.modelRefs[0] = 4;
    info.modelRefs[1] = 5;
    info.cpuFactors[1] = 2.5f;
    info.numIndices = 1;
    info.numUserIndices = 0;
    return &info;
}

TEST(LimRecords, QzInfoAcrossPeerVersions)
{
    for (int version : {7, 8, 24}) {
        SCOPED_TRACE(version);
        static qzInfo back;
        // The fill covers the resTable pointer too. The decoder therefore has to replace it
        // without following or freeing the old value, and must terminate each name it stores.
        memset(&back, 0x33, sizeof back);
        ASSERT_EQ(1, decodeWith(xdr_qzInfo, &back, encodeWith(xdr_qzInfo, sampleInfo(), version),
                                version));
        ASSERT_EQ(2, back.nRes);
        EXPECT_STREQ("run queue", back.resTable[0].description);
        EXPECT_EQ(15, back.resTable[0].interval);
        EXPECT_EQ(std::string(QZ_NAME_MAX, 'x'), back.resTable[1].name);
        EXPECT_EQ(ORDER_NONE, back.resTable[1].orderType);
        EXPECT_STREQ("LINUX", back.hostTypes[0]);
        EXPECT_STREQ("M2", back.hostModels[1]);
        EXPECT_EQ(2.5f, back.cpuFactors[1]);
        EXPECT_EQ(1, back.numIndices);
        // Architectures and model references arrive from version 8. For an older peer the receiver
        // fills in the empty text and the number 1.
        if (version < 8) {
            EXPECT_STREQ("", back.hostArchs[1]);
            EXPECT_EQ(1, back.modelRefs[0]);
            EXPECT_EQ(1, back.modelRefs[1]);
        } else {
            EXPECT_EQ(std::string(QZ_ARCH_MAX, 'a'), back.hostArchs[1]);
            EXPECT_EQ(5, back.modelRefs[1]);
        }
    }
}

// ---- Cluster information ----

struct ClusterFixture {
    char *mgrNames[2] = {dup("admin"), dup("ops")};
    int32_t mgrIds[2] = {500, 501};
    int32_t resBits[1] = {0x5};
    int32_t typeBits[1] = {0x2};
    int32_t modelBits[1] = {0x1};
    clusterInfoRec rec{};
    ClusterFixture()
    {
        strcpy(rec.clusterName, "c1");
        strcpy(rec.masterName, "m1");
        strcpy(rec.auxName0, "a0");
        rec.status = 1;
        rec.numServers = 4;
        rec.numClients = 2;
        rec.auxValue1 = 11;
        rec.resMask = 0x5;
        rec.auxValue4 = 14;
        rec.nManagers = 2;
        rec.managerIds = mgrIds;
        rec.managerNames = mgrNames;
        // The counts for the vectors are in bits, not words: 3 bits fit in one word (3 / 32 + 1),
        // so the one-element arrays are enough up to 31 bits.
        rec.nResBits = 3;
        rec.resBits = resBits;
        rec.nTypeBits = 2;
        rec.typeBits = typeBits;
        rec.nModelBits = 1;
        rec.modelBits = modelBits;
        rec.auxValue5 = 15;
        strcpy(rec.auxText, "text");
        strcpy(rec.auxName1, "n1");
        strcpy(rec.auxName2, std::string(QZ_NAME_MAX, 'z').c_str());
    }
    ~ClusterFixture()
    {
        free(mgrNames[0]);
        free(mgrNames[1]);
    }
};

TEST(LimRecords, ClusterInfoReplyAcrossPeerVersions)
{
    // Each row lists what has arrived by that version: managers at 3, resource bits at 4,
    // auxValue5 at 6, type and model bits at 8, auxText at 9, auxName1 at 11. Fields not sent come
    // out as zero, null or the empty text.
    struct Case {
        int version;
        int32_t managers, resBits, typeBits, aux5;
        const char *auxText, *auxName1;
    } cases[] = {
        {2, 0, 0, 0, 0, "", ""},         {3, 2, 0, 0, 0, "", ""},
        {4, 2, 3, 0, 0, "", ""},         {6, 2, 3, 0, 15, "", ""},
        {8, 2, 3, 2, 15, "", ""},        {9, 2, 3, 2, 15, "text", ""},
        {11, 2, 3, 2, 15, "text", "n1"}, {24, 2, 3, 2, 15, "text", "n1"},
    };
    ClusterFixture f;
    HostReplyFixture names;
    // Both records share the fixture's pointers; only the fixture frees them, so reply must not be
    // passed to freeWith().
    clusterInfoRec recs[2] = {f.rec, f.rec};
    strcpy(recs[1].clusterName, "c2");
    // The table has to offer at least as many types and models as the records have bits, here 2
    // and 1, or the receiver refuses the reply.
    clusterInfoReply reply{2, &names.table, recs};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        shortInfoTable table{};
        clusterInfoReply back{};
        back.table = &table;
        // Each decode releases the records of the one before.
        ASSERT_EQ(1, decodeWith(xdr_clusterInfoReply, &back,
                                encodeWith(xdr_clusterInfoReply, &reply, c.version), c.version));
        ASSERT_EQ(2, back.nClusters);
        EXPECT_STREQ("vnode", table.resNames[2]);
        const clusterInfoRec &r = back.clusters[1];
        EXPECT_STREQ("c2", r.clusterName);
        EXPECT_STREQ("m1", r.masterName);
        EXPECT_EQ(4, r.numServers);
        EXPECT_EQ(11, r.auxValue1);
        EXPECT_EQ(14, r.auxValue4);
        EXPECT_EQ(c.managers, r.nManagers);
        if (c.managers > 0) {
            EXPECT_STREQ("ops", r.managerNames[1]);
            EXPECT_EQ(501, r.managerIds[1]);
        } else {
            EXPECT_EQ(nullptr, r.managerNames);
        }
        EXPECT_EQ(c.resBits, r.nResBits);
        EXPECT_EQ(c.resBits == 0, r.resBits == nullptr);
        EXPECT_EQ(c.typeBits, r.nTypeBits);
        EXPECT_EQ(c.typeBits == 0, r.modelBits == nullptr);
        EXPECT_EQ(c.aux5, r.auxValue5);
        EXPECT_STREQ(c.auxText, r.auxText);
        EXPECT_STREQ(c.auxName1, r.auxName1);
    }
}

TEST(LimRecords, ClusterInfoFullAndRequestAndNameList)
{
    ClusterFixture f;
    HostReplyFixture names;
    clusterInfoFull full{};
    strcpy(full.clusterName, "c1");
    full.nManagers = 2;
    full.managerIds = f.mgrIds;
    full.managerNames = f.mgrNames;
    full.nTypeNames = 2;
    full.typeNames = names.types;
    // Copies the table record but not the names, which stay the fixture's. So only the decoded
    // copy is freed, never full.
    full.table = names.table;
    full.nTypeBits = 2;
    full.typeBits = f.typeBits;
    strcpy(full.auxName2, "n2");
    // The inline table follows a field of version 6: no round trip for a peer of version 5.
    for (int version : {4, 24}) {
        SCOPED_TRACE(version);
        clusterInfoFull back{};
        ASSERT_EQ(1, decodeWith(xdr_clusterInfoFull, &back,
                                encodeWith(xdr_clusterInfoFull, &full, version), version));
        EXPECT_STREQ("c1", back.clusterName);
        EXPECT_EQ(2, back.nManagers);
        if (version < 5) {
            EXPECT_EQ(0, back.table.nRes);
            EXPECT_EQ(nullptr, back.typeNames);
        } else {
            EXPECT_STREQ("r2", back.table.resNames[1]);
            EXPECT_STREQ("NTX64", back.typeNames[1]);
            EXPECT_EQ(2, back.nTypeBits);
        }
        // Freed as a peer of the version it was decoded at, since the codec's path through the
        // record depends on the version.
        freeWith(xdr_clusterInfoFull, &back, version);
    }

    clusterInfoReq req{dup("select[x]"), 2, 3, texts({"c1", "c2"})};
    clusterInfoReq reqBack{};
    ASSERT_EQ(
        1, decodeWith(xdr_clusterInfoReq, &reqBack, encodeWith(xdr_clusterInfoReq, &req, 24), 24));
    EXPECT_STREQ("select[x]", reqBack.resReq);
    EXPECT_STREQ("c2", reqBack.clusterNames[1]);
    EXPECT_EQ(3, reqBack.options);
    freeWith(xdr_clusterInfoReq, &reqBack);
    freeWith(xdr_clusterInfoReq, &req); // the sender's own copies

    clusterNameList nameList{};
    ASSERT_EQ(1, decodeWith(xdr_clusterNameList, &nameList,
                            hexBytes("00 00 00 02 00 00 00 02 63 31 00 00 00 00 00 01 78 00 00 00"),
                            24));
    EXPECT_STREQ("x", nameList.names[1]);
    freeWith(xdr_clusterNameList, &nameList);
    EXPECT_EQ(0, nameList.count);
}

// ---- Shared resources, configuration, host management ----

TEST(LimRecords, SharedResourcesRoundTripAndFree)
{
    // The allocations nest three deep: the reply holds resources, a resource its instances, an
    // instance its host names, and the free direction must follow all of them. The second instance
    // has no hosts, and its array has to come back as null.
    sharedResInstance *inst =
        heapCopy<sharedResInstance>({{dup("10"), 2, texts({"h1", "h2"})}, {dup("x"), 0, nullptr}});
    sharedResReply reply{1, heapCopy<sharedResInfo>({{dup("licenses"), 2, inst}}), 9};
    sharedResReply back{};
    ASSERT_EQ(
        1, decodeWith(xdr_sharedResReply, &back, encodeWith(xdr_sharedResReply, &reply, 24), 24));
    ASSERT_EQ(1, back.count);
    EXPECT_EQ(9, back.extra);
    EXPECT_STREQ("licenses", back.resources[0].resourceName);
    ASSERT_EQ(2, back.resources[0].nInstances);
    EXPECT_STREQ("h2", back.resources[0].instances[0].hostNames[1]);
    EXPECT_EQ(nullptr, back.resources[0].instances[1].hostNames);
    freeWith(xdr_sharedResReply, &back);
    freeWith(xdr_sharedResReply, &reply); // the sender's records are heap texts as well
    EXPECT_EQ(nullptr, reply.resources);

    sharedResReq req{1, texts({"licenses"}), dup("h1"), 0};
    sharedResReq reqBack{};
    ASSERT_EQ(1,
              decodeWith(xdr_sharedResReq, &reqBack, encodeWith(xdr_sharedResReq, &req, 24), 24));
    EXPECT_STREQ("licenses", reqBack.resourceNames[0]);
    EXPECT_STREQ("h1", reqBack.hostName);
    freeWith(xdr_sharedResReq, &reqBack);
    EXPECT_EQ(0, reqBack.numResources);
    freeWith(xdr_sharedResReq, &req);
}

TEST(LimRecords, LimConfReplyTextAndValuesAcrossPeerVersions)
{
    // A request is the reply record with only a name: 12 bytes of name, a zero flag for no text, a
    // zero count for no values.
    limConfReply request{};
    strcpy(request.name, "qzm.conf");
    EXPECT_EQ("00 00 00 08 71 7A 6D 2E 63 6F 6E 66 00 00 00 00 00 00 00 00",
              hexOf(encodeWith(xdr_limConfReply, &request, 24)));

    limConfReply reply{};
    strcpy(reply.name, "avu.conf");
    reply.text = dup("KEY=1\n");
    reply.textFlag = 1;
    reply.count = 2;
    reply.values = texts({"a", "b"});
    // Values are sent from version 18. For an older peer the count becomes -1, which keeps a peer
    // that can't send values apart from one that has none, 0.
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        limConfReply back{};
        ASSERT_EQ(1, decodeWith(xdr_limConfReply, &back,
                                encodeWith(xdr_limConfReply, &reply, version), version));
        EXPECT_STREQ("KEY=1\n", back.text);
        if (version < 18) {
            EXPECT_EQ(-1, back.count);
            EXPECT_EQ(nullptr, back.values);
        } else {
            ASSERT_EQ(2, back.count);
            EXPECT_STREQ("b", back.values[1]);
        }
        // Runs at version 24 even for the record decoded at 17, so the free direction meets a
        // count of -1 with a null array and has to accept it.
        freeWith(xdr_limConfReply, &back);
    }
    limConfReply noText{};
    ASSERT_EQ(
        1, decodeWith(xdr_limConfReply, &noText, encodeWith(xdr_limConfReply, &request, 24), 24));
    EXPECT_EQ(nullptr, noText.text);
    EXPECT_EQ(nullptr, noText.values);
    freeWith(xdr_limConfReply, &reply);
}

TEST(LimRecords, HostManagementListsReleaseOnlyTheirArrays)
{
    char *k[] = {dup("k1"), dup("k2")};
    char *v[] = {dup("v1"), dup("v2")};
    keyValueList kv{2, k, v};
    keyValueList kvBack{};
    ASSERT_EQ(1, decodeWith(xdr_keyValueList, &kvBack, encodeWith(xdr_keyValueList, &kv, 24), 24));
    EXPECT_STREQ("v2", kvBack.values[1]);
    // The texts are noted before the release, which nulls the arrays and would leave no way to
    // reach them.
    char *texts[] = {kvBack.keys[0], kvBack.keys[1], kvBack.values[0], kvBack.values[1]};
    freeWith(xdr_keyValueList, &kvBack);
    EXPECT_EQ(0, kvBack.count);
    EXPECT_EQ(nullptr, kvBack.keys);
    for (char *t : texts) // the texts stay the caller's
        free(t);

    namedKeyValueList named{dup("grp"), 2, k, v};
    namedKeyValueList namedBack{};
    ASSERT_EQ(1, decodeWith(xdr_namedKeyValueList, &namedBack,
                            encodeWith(xdr_namedKeyValueList, &named, 24), 24));
    EXPECT_STREQ("grp", namedBack.name);
    EXPECT_STREQ("k2", namedBack.keys[1]);
    // Same ownership for the named list: texts and name are the caller's. They are already freed
    // when freeWith() runs, so the codec must not follow those pointers.
    for (int i = 0; i < 2; i++) {
        free(namedBack.keys[i]);
        free(namedBack.values[i]);
    }
    free(namedBack.name);
    freeWith(xdr_namedKeyValueList, &namedBack);
    free(named.name);

    stringList list{2, k};
    stringList listBack{};
    ASSERT_EQ(1, decodeWith(xdr_stringList, &listBack, encodeWith(xdr_stringList, &list, 24), 24));
    EXPECT_STREQ("k2", listBack.strings[1]);
    // Two texts of 8 bytes each and a fixed part of 8; a null list counts as 0.
    EXPECT_EQ(8 + 8 + 8, xdrsize_stringList(&listBack));
    free(listBack.strings[0]);
    free(listBack.strings[1]);
    freeWith(xdr_stringList, &listBack);
    EXPECT_EQ(0, xdrsize_stringList(nullptr));

    varStringField field{k[0]};
    EXPECT_EQ("00 00 00 02 6B 31 00 00", hexOf(encodeWith(xdr_varStringField, &field, 24)));
    for (int i = 0; i < 2; i++) {
        free(k[i]);
        free(v[i]);
    }
}

// ---- Name and number queries ----

TEST(LimRecords, NameQueryRoundTripAndFree)
{
    nameQueryItem a{dup("n"), dup("t"), 1, 2, dup("note")};
    nameQueryItem b{dup("m"), dup(""), 3, 4, dup("")};
    // The list is an array of pointers to items. The sender's items are on the stack, so only
    // their texts are freed by hand below, while for the decoded reply freeWith() is left to
    // release texts, items and array.
    nameQueryItem *items[] = {&a, &b};
    nameQueryReply reply{5, 2, items};
    nameQueryReply back{};
    ASSERT_EQ(
        1, decodeWith(xdr_nameQueryReply, &back, encodeWith(xdr_nameQueryReply, &reply, 24), 24));
    EXPECT_EQ(5, back.value);
    EXPECT_STREQ("note", back.items[0]->note);
    EXPECT_EQ(4, back.items[1]->num2);
    freeWith(xdr_nameQueryReply, &back);
    EXPECT_EQ(nullptr, back.items);
    for (nameQueryItem *i : items) {
        free(i->name);
        free(i->text);
        free(i->note);
    }

    char *names[] = {dup("x")};
    nameList req{1, names};
    nameList reqBack{};
    ASSERT_EQ(1, decodeWith(xdr_nameList, &reqBack, encodeWith(xdr_nameList, &req, 24), 24));
    EXPECT_STREQ("x", reqBack.names[0]);
    freeWith(xdr_nameList, &reqBack);
    free(names[0]);
}

intQueryItem intItem(const char *t)
{
    intQueryItem i{};
    i.text1 = dup(t);
    i.text2 = dup("ab");
    i.time = 1700000000;
    i.value1 = 1;
    i.value2 = 2;
    i.text3 = dup("");
    i.text4 = dup("abcd");
    i.text5 = dup("e");
    i.value3 = 3;
    i.text6 = dup("f");
    return i;
}

TEST(LimRecords, IntQueryRoundTripSizesAndFree)
{
    intQueryItem *one = heapCopy<intQueryItem>({intItem("one")});
    intQueryItem *two = heapCopy<intQueryItem>({intItem("two"), intItem("three")});
    intQueryReply reply{7, dup("name"), dup("a"), dup("b"), dup("c"), 1, one, 2, two};
    Bytes wire = encodeWith(xdr_intQueryReply, &reply, 24);
    intQueryReply back{};
    ASSERT_EQ(1, decodeWith(xdr_intQueryReply, &back, wire, 24));
    EXPECT_EQ(7, back.value);
    EXPECT_STREQ("name", back.name);
    ASSERT_EQ(2, back.count2);
    EXPECT_STREQ("three", back.items2[1].text1);
    EXPECT_EQ(1700000000, back.items2[1].time);
    EXPECT_EQ(3, back.items1[0].value3);

    // Texts: "one" 12, "ab" 8, "" 8, "abcd" 12, "e" 8, "f" 8.
    EXPECT_EQ(56 + 20, xdrsize_intQueryItem(&one[0]));
    // Inside a reply an item counts 24 + 56 = 80, four more than its 76 alone. Three of them and
    // the 48 for the reply's own fields and texts make 288.
    EXPECT_EQ(12 + 3 * 8 + 12 + 3 * (24 + 56), xdrsize_intQueryReply(&reply));
    EXPECT_EQ(4, xdrsize_int(nullptr));
    EXPECT_EQ(0, xdrsize_intQueryReply(nullptr));

    freeWith(xdr_intQueryReply, &back);
    EXPECT_EQ(nullptr, back.items2);
    freeWith(xdr_intQueryReply, &reply);

    int32_t arg = 38;
    EXPECT_EQ("00 00 00 26", hexOf(encodeWith(xdr_intArg, &arg, 24)));
}

// ---- Live configuration ----

TEST(LimRecords, LiveConfRequestWithAndWithoutAuthentication)
{
    limLiveConfReq req{1, 2, dup("text"), 1, texts({"QZM_X"}), texts({"1"})};
    Bytes plain = encodeWith(xdr_limLiveConfReq, &req, 24);
    Bytes withAuth = encodeWith(xdr_limLiveConfReqAuth, &req, 24);
    ASSERT_GT(withAuth.size(), plain.size());
    // The authentication record comes first, the request unchanged after it.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), withAuth.end() - plain.size()));
    // Encoding the authentication record leaves these two names in the process environment, where
    // they can be read after the call.
    EXPECT_STREQ("user", getenv("QZM_ZADAZ_CLIENT"));
    EXPECT_STREQ("lim", getenv("QZM_ZADAZ_SERVER"));

    limLiveConfReq back{};
    ASSERT_EQ(1, decodeWith(xdr_limLiveConfReqAuth, &back, withAuth, 24));
    EXPECT_EQ(2, back.target);
    EXPECT_STREQ("QZM_X", back.keys[0]);
    // The plain codec frees what the authenticated one decoded, since both fill the same request
    // record and the authentication isn't kept in it.
    freeWith(xdr_limLiveConfReq, &back);
    EXPECT_EQ(nullptr, back.text);

    Encoder e;
    // Without a header the authenticated codec returns 0 instead of encoding.
    EXPECT_EQ(0, xdr_limLiveConfReqAuth(&e.x, &req, nullptr));
    freeupQzmLiveConf(&req);
    EXPECT_EQ(nullptr, req.keys);
}

TEST(LimRecords, FreeupLiveConfRefusesAMissingArray)
{
    LogCapture log;
    char *k[] = {dup("a")};
    // The count says one pair, but the array of values is null. The text is released all the same;
    // then the call logs the parameter and stops. The keys stay the caller's, which matters here
    // because their array is on the stack.
    limLiveConfReq req{0, 0, dup("t"), 1, k, nullptr};
    freeupQzmLiveConf(&req);
    EXPECT_TRUE(log.has("invalid: Parameter freeupQzmLiveConf"));
    EXPECT_EQ(nullptr, req.text);
    EXPECT_EQ(k, req.keys); // nothing more released
    free(k[0]);
}

// ---- AFS tokens ----

// A get-token blob with a secret of secretLen bytes and the given cell.
std::vector<char> tokenBlob(int32_t secretLen, const char *cell, size_t slack = 0)
{
    // The blob holds the secret's length and the secret, then the clear part's length, its 24
    // bytes, the primary flag, and the cell with its terminator. That is 36 fixed bytes; with a
    // secret of 2 and the cell "c" the blob is 36 + 2 + 1 + 1 = 40, the hex 28 of the golden
    // bytes.
    std::vector<char> b(36 + secretLen + strlen(cell) + 1 + slack, 0);
    // Stores the number in the machine's own byte order, as the blob isn't wire data. It goes
    // through memcpy because a secret of 2 bytes puts the later fields off a word boundary, the
    // first of them at offset 6.
    auto put = [&](size_t at, int32_t v) { memcpy(&b[at], &v, 4); };
    put(0, secretLen);
    for (int32_t i = 0; i < secretLen; i++)
        b[4 + i] = static_cast<char>(0xA0 + i);
    size_t c = 4 + secretLen;
    put(c, 24);
    put(c + 4, 77);
    memcpy(&b[c + 8], "KEY45678", 8);
    put(c + 16, 1001);
    put(c + 20, 1000);
    put(c + 24, 2000);
    put(c + 28, 1);
    strcpy(&b[c + 32], cell);
    return b;
}

TEST(LimRecords, AfsTokenGoldenBytesAndRoundTrip)
{
    std::vector<char> blob = tokenBlob(2, "c");
    char data[3] = {1, 2, 3};
    afsToken tok{static_cast<int32_t>(blob.size()), blob.data(), 3, data};
    afsTokenList list{1, &tok};
    // The element length 0x44 is 68: its own 4 bytes, 12 for the three lengths, 16 for handle and
    // key, 16 for the four numbers, 8 for the cell and 12 for the data. The data's length appears
    // twice.
    EXPECT_EQ("00 00 00 01 "                                     // count
              "00 00 00 44 "                                     // element length
              "00 00 00 28 00 00 00 02 00 00 00 18 "             // blob length, L, clear length
              "00 00 00 4D 00 00 00 08 4B 45 59 34 35 36 37 38 " // handle, key
              "00 00 03 E9 00 00 03 E8 00 00 07 D0 00 00 00 01 " // uid, begin, end, primary
              "00 00 00 01 63 00 00 00 "                         // cell
              "00 00 00 03 00 00 00 03 01 02 03 00",             // data
              hexOf(encodeWith(xdr_afstokens, &list, 24)));
    EXPECT_EQ(32 + 40 + 3, xdrsize_afstokens(&list));
    EXPECT_EQ(0, xdrsize_afstokens(nullptr));

    afsTokenList back{};
    ASSERT_EQ(1, decodeWith(xdr_afstokens, &back, encodeWith(xdr_afstokens, &list, 24), 24));
    ASSERT_EQ(1, back.count);
    ASSERT_EQ(40, back.tokens[0].blobLen);
    std::vector<char> expect = blob;
    expect[4] = expect[5] = 0; // the secret bytes do not travel
    EXPECT_EQ(0, memcmp(expect.data(), back.tokens[0].blob, expect.size()));
    EXPECT_EQ(0, memcmp(data, back.tokens[0].data, 3));
    freeWith(xdr_afstokens, &back);
    EXPECT_EQ(0, back.count);
    EXPECT_EQ(nullptr, back.tokens);

    afsTokenList empty{0, nullptr};
    EXPECT_EQ("00 00 00 00", hexOf(encodeWith(xdr_afstokens, &empty, 24)));
}

// ---- Records without a sender ----

TEST(LimRecords, UserTimeRecordNameFromVersion9)
{
    userTimeRec rec{};
    rec.uid = 501;
    rec.value = 3;
    rec.time = 1234;
    strcpy(rec.userName, "alice");
    userTimeRec back{};
    ASSERT_EQ(1, decodeWith(xdr_userTimeRec, &back, encodeWith(xdr_userTimeRec, &rec, 9), 9));
    EXPECT_STREQ("alice", back.userName);
    EXPECT_EQ(1234, back.time);
    // An older peer sends no name; an id without a known account gives the empty name.
    strcpy(back.userName, "stale");
    ASSERT_EQ(1, decodeWith(xdr_userTimeRec, &back, encodeWith(xdr_userTimeRec, &rec, 8), 8));
    EXPECT_EQ(501, back.uid);
    EXPECT_STREQ("", back.userName);
}

TEST(LimRecords, RecordsWithoutSenderRoundTrip)
{
    loadVectorRec vec{};
    vec.value1 = 1;
    vec.value2 = 2;
    for (int i = 0; i < QZ_LOADVEC_SIZE; i++) {
        vec.li1[i] = static_cast<float>(i);
        vec.li2[i] = static_cast<float>(-i);
    }
    vec.triples[2][2] = 9;
    strcpy(vec.text1, "a");
    strcpy(vec.text2, "b");
    strcpy(vec.text3, "c");
    Bytes wire = encodeWith(xdr_loadVectorRec, &vec, 24);
    // Counted in words: 2 single values, 60 floats, the 9 numbers of the triples and 2 for each of
    // the three one-letter texts, 77 words or 308 bytes.
    EXPECT_EQ(4u * (2 + 60 + 9 + 6), wire.size()); // 30 values of each array, not 31
    loadVectorRec vecBack{};
    ASSERT_EQ(1, decodeWith(xdr_loadVectorRec, &vecBack, wire, 24));
    EXPECT_EQ(-29.0f, vecBack.li2[29]);
    // The sender's 31st value is -30, so a zero here shows that it was not sent and that the
    // decoder left the slot of the zeroed record as it was.
    EXPECT_EQ(0.0f, vecBack.li2[30]);
    EXPECT_EQ(9, vecBack.triples[2][2]);
    EXPECT_STREQ("c", vecBack.text3);

    stringListExt ext{1, texts({"s"}), 4};
    EXPECT_EQ("00 00 00 01 00 00 00 04 00 00 00 01 73 00 00 00",
              hexOf(encodeWith(xdr_stringListExt, &ext, 24)));
    freeWith(xdr_stringListExt, &ext);

    countFieldRec count{{1, 2}, 3};
    EXPECT_EQ("00 00 00 03", hexOf(encodeWith(xdr_countField, &count, 24)));

    stringPairField pair{nullptr, dup("x"), dup("y")};
    stringPairField pairBack{};
    ASSERT_EQ(1, decodeWith(xdr_stringPairField, &pairBack,
                            encodeWith(xdr_stringPairField, &pair, 24), 24));
    EXPECT_STREQ("y", pairBack.text2);
    freeWith(xdr_stringPairField, &pairBack);
    freeWith(xdr_stringPairField, &pair);

    char b1[4] = {1, 2, 3, 4};
    authRecord auth{};
    auth.uid = 7;
    strcpy(auth.userName, "u");
    // The block of 4 bytes is paired with a null second block of length 0. Both the block and auth
    // are on the stack, so on the sending side only the name is freed.
    nameBlockPair nb{dup("n"), b1, nullptr, &auth, 4, 0};
    authRecord authBack{};
    nameBlockPair nbBack{};
    // The decoder writes the authentication into a record the caller attaches. Here it is on the
    // stack, so the later freeWith(), which uses the plain codec, must leave it alone.
    nbBack.auth = &authBack;
    ASSERT_EQ(1, decodeWith(xdr_nameBlockPairAuth, &nbBack,
                            encodeWith(xdr_nameBlockPairAuth, &nb, 24), 24));
    EXPECT_STREQ("n", nbBack.name);
    EXPECT_EQ(4u, nbBack.len1);
    EXPECT_EQ(0, memcmp(b1, nbBack.block1, 4));
    EXPECT_EQ(7, authBack.uid);
    freeWith(xdr_nameBlockPair, &nbBack);
    free(nb.name);
}

TEST(ExtAuthTokens, FreeingEmptiesTheList)
{
    afsTokenList list{};
    list.count = 2;
    list.tokens = static_cast<afsToken *>(calloc(2, sizeof(afsToken)));
    for (int i = 0; i < 2; ++i) {
        list.tokens[i].blobLen = 8;
        list.tokens[i].blob = static_cast<char *>(malloc(8));
        list.tokens[i].dataLen = 4;
        list.tokens[i].data = strdup("cel");
    }
    // Frees both blocks of each token and the array, then resets the count and the pointer. That
    // reset is what lets the second call find an empty list instead of freed memory. A null list
    // is accepted as well.
    freeAfsTokens_(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.tokens, nullptr);
    freeAfsTokens_(&list);
    freeAfsTokens_(nullptr);
}

} // namespace
