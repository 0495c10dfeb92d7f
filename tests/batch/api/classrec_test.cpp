// The counter-group and class reply readers: fields by peer version, attachments, the pool
// figures merged into class records, empty and broken replies.
#include "batch/api/classrec.h"
#include "batch/api/qzberr.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// One counter group as a peer of the version sends it.
void group(Wire &w, const std::string &name, int v)
{
    w.s(name).s(name + "-text").ints(8, 3);
    if (v >= 17)
        w.s(name + "-text2");
    if (v >= 19)
        w.i(50).s(name + "-text3").ints(6, 4);
}

// The readers keep nothing of the stream, so it may go when they return.
template <class R>
R *readWith(R *(*reader)(XDR *, int *, QZMHeader *), const Bytes &in, int v, int *count)
{
    Decoder d(in);
    QZMHeader h = peer(v);
    return reader(&d.x, count, &h);
}

TEST(CounterGroupReply, FieldsByVersion)
{
    for (int v : {16, 18, 19}) {
        SCOPED_TRACE(v);
        Wire w;
        w.i(2);
        group(w, "g1", v);
        group(w, "g2", v);
        int count = -1;
        qzberrno = 99;
        counterGroupEnt *g = readWith(readCounterGroupReply, w.b, v, &count);
        ASSERT_NE(nullptr, g);
        ASSERT_EQ(2, count);
        EXPECT_STREQ("g2", g[1].groupName);
        EXPECT_STREQ("g2-text", g[1].groupText);
        EXPECT_EQ(3, g[1].counters[7]);
        EXPECT_STREQ(v >= 17 ? "g2-text2" : "", g[1].groupText2);
        EXPECT_EQ(v >= 19 ? 50 : 2147483647, g[1].limitValue);
        EXPECT_EQ(v >= 19 ? 4 : 0, g[1].counters[13]);
        if (v < 19) {
            EXPECT_EQ(nullptr, g[1].groupText3);
        }
    }
}

TEST(CounterGroupReply, EmptyAndBroken)
{
    int count = -1;
    qzberrno = 99;
    EXPECT_EQ(nullptr, readWith(readCounterGroupReply, Wire().i(0).b, 24, &count));
    EXPECT_EQ(0, qzberrno);
    EXPECT_EQ(0, count);

    // A count that cannot be read leaves the error number alone.
    qzberrno = 99;
    EXPECT_EQ(nullptr, readWith(readCounterGroupReply, Bytes{0, 0}, 24, &count));
    EXPECT_EQ(99, qzberrno);

    Wire w;
    w.i(2);
    group(w, "g1", 24);
    for (const Bytes &bad : {Bytes(w.b.begin(), w.b.end() - 4), Wire().i(1000).b, Wire().i(-1).b}) {
        count = -1;
        EXPECT_EQ(nullptr, readWith(readCounterGroupReply, bad, 24, &count));
        EXPECT_EQ(QZBE_XDR, qzberrno);
        EXPECT_EQ(0, count);
    }
}

struct Term {
    int kind;
    std::string text;
};

// One class record as a peer of the version sends it.
void classRec(Wire &w, const std::string &name, const std::vector<Term> &terms, int v)
{
    w.s(name).f(1.5f).s("t1").s("t2").s("t3").ints(8, 2).i(static_cast<int>(terms.size())).f(2.5f);
    for (const Term &t : terms) {
        w.i(11).i(t.kind).s(t.text).i(12).i(13).i(14);
        if (v >= 15 && (t.kind == 1 || t.kind == 2))
            w.i(15);
    }
    if (v >= 19)
        w.ints(6, 6);
    if (v >= 24)
        w.s(name + "-text4").i(24);
}

TEST(ClassReply, TermsAttachmentsAndPoolFigures)
{
    const int v = 24;
    Wire w;
    w.i(3);
    classRec(w, "qa", {{3, "pool"}}, v);
    classRec(w, "qb", {{1, "x"}, {3, "y"}}, v);
    classRec(w, "qc", {{2, "z"}}, v);
    // Attachments: one for qb, one whose name matches no record (read whole and dropped).
    w.i(2);
    w.s("qb").s("attached").i(1).i(2).i(3).s("extra");
    w.s("nobody").s("lost").i(4).i(5).i(6).s("gone");
    w.elem([](Wire &e) { e.i(7).i(8); });
    w.elem([](Wire &e) { e.i(9).i(10); });
    // The pool list: qa is a member of gp.
    w.i(1).elem([](Wire &e) {
        e.s("gp").s("p1").i(41).s("p2").ints(6, 0).i(1);
        e.elem([](Wire &m) { m.s("qa").i(1).i(2).i(30).i(40).i(50); });
        e.s("p3").s("p4").i(0).i(0).i(0).i(0);
    });
    int count = 0;
    classInfoEnt *c = readWith(readClassReply, w.b, v, &count);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(3, count);
    EXPECT_EQ(0, c[0].terms[0].value5); // kind 3 carries none
    EXPECT_EQ(15, c[1].terms[0].value5);
    EXPECT_EQ(15, c[2].terms[0].value5);
    EXPECT_STREQ("qb-text4", c[1].text4);
    EXPECT_EQ(6, c[1].counters[13]);
    ASSERT_NE(nullptr, c[1].attachment);
    EXPECT_STREQ("attached", c[1].attachText);
    EXPECT_EQ(c[1].attachment->attachText, c[1].attachText);
    EXPECT_STREQ("extra", c[1].attachment->attachExtra);
    ASSERT_NE(nullptr, c[1].attachPair);
    EXPECT_EQ(8, c[1].attachPair[1]);
    EXPECT_EQ(nullptr, c[0].attachment);
    ASSERT_EQ(1, c[0].numPoolFigures);
    EXPECT_STREQ("gp", c[0].poolFigures[0].poolName);
    EXPECT_EQ(30, c[0].poolFigures[0].figure1);
    EXPECT_EQ(0, c[1].numPoolFigures);

    // The next call releases this one's records (the leak check watches).
    Wire one;
    one.i(1);
    classRec(one, "solo", {{1, "a"}}, 14);
    c = readWith(readClassReply, one.b, 14, &count);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, c[0].terms[0].value5); // no value5 from a peer of version 14
    EXPECT_EQ(nullptr, c[0].attachment);
}

TEST(ClassReply, EmptyBrokenAndWithoutPools)
{
    int count = -1;
    qzberrno = 99;
    EXPECT_EQ(nullptr, readWith(readClassReply, Wire().i(0).b, 24, &count));
    EXPECT_EQ(0, qzberrno);

    // No pool list after the attachments: the records come back without figures.
    Wire w;
    w.i(1);
    classRec(w, "qa", {{3, "p"}}, 24);
    w.i(0);
    classInfoEnt *c = readWith(readClassReply, w.b, 24, &count);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, c[0].numPoolFigures);

    for (size_t cut = 4; cut < w.b.size() - 4; cut += 4) {
        count = -1;
        EXPECT_EQ(nullptr, readWith(readClassReply,
                                    Bytes(w.b.begin(), w.b.begin() + static_cast<ptrdiff_t>(cut)),
                                    24, &count))
            << cut;
        EXPECT_EQ(QZBE_XDR, qzberrno);
        EXPECT_EQ(0, count);
    }
}

// An attachment part cut short is a decoding failure, whatever error an earlier call left.
TEST(ClassReply, TruncatedAttachmentAfterAnEarlierOutOfMemory)
{
    Wire w;
    w.i(1);
    classRec(w, "qa", {{3, "p"}}, 24);
    w.i(2).s("qa").s("attached");
    int count = -1;
    qzberrno = QZBE_NO_MEM;
    EXPECT_EQ(nullptr, readWith(readClassReply, w.b, 24, &count));
    EXPECT_EQ(QZBE_XDR, qzberrno);
    EXPECT_EQ(0, count);
}

// The pool list of a class reply: `members` members each named after one of `names`, in turn.
void poolOf(Wire &w, const std::vector<std::string> &names, int members)
{
    w.i(1).elem([&](Wire &e) {
        e.s("gp").s("p1").i(41).s("p2").ints(6, 0).i(members);
        for (int m = 0; m < members; m++) {
            const std::string &name = names[static_cast<size_t>(m) % names.size()];
            e.elem([&](Wire &el) { el.s(name).i(1).i(2).i(m).i(40).i(50); });
        }
        e.s("p3").s("p4").i(0).i(0).i(0).i(0);
    });
}

// Records and members matched through one lookup each: every record of a name gains the figure
// of every member of that name; attachments go to the first record of their name.
TEST(ClassReply, LargeReplyMergesByName)
{
    const int n = 3000;
    std::vector<std::string> names;
    Wire w;
    w.i(n + 1);
    for (int i = 0; i < n; i++) {
        names.push_back("q" + std::to_string(i));
        classRec(w, names.back(), {{3, "p"}}, 24);
    }
    classRec(w, "q7", {{3, "p"}}, 24); // a second record of a name
    w.i(1).s("q7").s("first").i(1).i(2).i(3).s("x");
    w.elem([](Wire &e) { e.i(7).i(8); });
    poolOf(w, names, n);
    int count = 0;
    classInfoEnt *c = readWith(readClassReply, w.b, 24, &count);
    ASSERT_NE(nullptr, c) << qzberrno;
    ASSERT_EQ(n + 1, count);
    for (int i : {0, 7, n - 1, n}) {
        ASSERT_EQ(1, c[i].numPoolFigures) << i;
        EXPECT_EQ(i == n ? 7 : i, c[i].poolFigures[0].figure1);
    }
    ASSERT_NE(nullptr, c[7].attachment);
    EXPECT_STREQ("first", c[7].attachText);
    EXPECT_EQ(nullptr, c[n].attachment);
}

// A reply of a few hundred kilobytes whose every record and member share one name would make
// the merge add records x members figures (gigabytes): it is refused whole, and what it read is
// released (the leak check watches).
TEST(ClassReply, MergeBeyondItsBoundIsRefused)
{
    Wire w;
    const int records = 3000;
    w.i(records);
    for (int i = 0; i < records; i++)
        classRec(w, "x", {{3, "p"}}, 24);
    w.i(0);
    poolOf(w, {"x"}, 6400);
    ASSERT_GT(w.b.size(), 300000u);
    int count = -1;
    qzberrno = 0;
    EXPECT_EQ(nullptr, readWith(readClassReply, w.b, 24, &count));
    EXPECT_EQ(QZBE_PROTOCOL, qzberrno);
    EXPECT_EQ(0, count);

    // Within the bound a shared name is merged: three records and two members give six figures.
    Wire small;
    small.i(3);
    for (int i = 0; i < 3; i++)
        classRec(small, "x", {{3, "p"}}, 24);
    small.i(0);
    poolOf(small, {"x"}, 2);
    classInfoEnt *c = readWith(readClassReply, small.b, 24, &count);
    ASSERT_NE(nullptr, c) << qzberrno;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(2, c[i].numPoolFigures);
}

} // namespace
