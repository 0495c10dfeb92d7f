// Guaranteed resource pools: the records, the merge into class records, the query against the
// fake master batch daemon; and the live reconfiguration records.
#include "batch/api/classrec.h"
#include "batch/api/liveconfrec.h"
#include "batch/api/poolrec.h"
#include "batch/api/qzbutil.h"
#include "infoquery_testutil.h"

namespace
{

using namespace infotest;
using batchrec::decodeAt;
using batchrec::dup;
using batchrec::encodeAt;
using batchrec::freeAt;

// The records take plain char pointers, though the encoders only read them. A record built this
// way must not be given to a release function, because its texts are literals.
char *cstr(const char *t)
{
    return const_cast<char *>(t);
}

TEST(PoolRecords, NameListAndEmptyPool)
{
    poolNameList none{0, nullptr};
    // With no names the list is just its count, one word of zero, which is also why the size is 4.
    EXPECT_EQ("00 00 00 00", hexOf(encodeAt(xdr_poolNameList, &none, 24)));
    EXPECT_EQ(4, xdrsize_poolNameList(&none));
    EXPECT_EQ(0, xdrsize_poolNameList(nullptr));

    guaranteedPoolEnt pool{};
    pool.poolName = cstr("p");
    pool.poolText1 = cstr("");
    pool.poolText2 = cstr("");
    pool.poolText3 = cstr("");
    pool.poolText4 = cstr("");
    pool.poolInt9 = 9;
    guaranteedPoolList list{1, &pool};
    Bytes wire = encodeAt(xdr_guaranteedPoolList, &list, 24);
    guaranteedPoolList got{};
    ASSERT_EQ(1, decodeAt(xdr_guaranteedPoolList, &got, wire, 24));
    ASSERT_EQ(1, got.numPools);
    // Arrays with a count of zero come back as null and not as empty allocations, so a caller has
    // to go by the counts.
    EXPECT_EQ(nullptr, got.pools[0].members);
    EXPECT_EQ(nullptr, got.pools[0].list1);
    EXPECT_EQ(nullptr, got.pools[0].list2);
    EXPECT_EQ(0, got.pools[0].numMembers);
    EXPECT_EQ(9, got.pools[0].poolInt9);
    // The pool: S("p") 8, two empty texts 8 each, 32, two more empty texts, 4 and 12 (88);
    // the list: 4 + 88 + 4.
    EXPECT_EQ(96, xdrsize_guaranteedPoolList(&got));
    freeAt(xdr_guaranteedPoolList, &got, 24);
    EXPECT_EQ(nullptr, got.pools);

    freeGuaranteedPoolList(nullptr, 3);
    // Heap storage is needed because the last call releases the array itself. The call with a
    // count of 0 in between must leave it alive, or the next one would free it twice.
    guaranteedPoolEnt *empty = static_cast<guaranteedPoolEnt *>(calloc(1, sizeof *empty));
    freeGuaranteedPoolList(empty, 0); // nothing happens for a count of 0
    freeGuaranteedPoolList(empty, 1); // null arrays with zero counts release cleanly
}

TEST(PoolRecords, FailedPoolReleasesWhatItRead)
{
    poolMemberEnt members[2] = {{cstr("m1"), 1, 2, 3, 4, 5}, {cstr("m2"), 6, 7, 8, 9, 10}};
    char *l1[] = {cstr("a"), cstr("b")};
    // Two members and two entries in the first list make the truncation loop stop inside the
    // arrays too, when part of them has already been allocated.
    guaranteedPoolEnt pool{cstr("p"), cstr("t1"), 1,          cstr("t2"), 2, 3,  4, 5, 6, 7,
                           2,         members,    cstr("t3"), cstr("t4"), 2, l1, 8, 9, 0, nullptr};
    guaranteedPoolList list{1, &pool};
    Bytes wire = encodeAt(xdr_guaranteedPoolList, &list, 24);
    // Steps of 4 end the input after each whole word short of the full length. Whatever had been
    // read by then must be released by the decoder itself, since the test frees nothing and
    // expects a null array with a count of 0.
    for (size_t cut = 0; cut < wire.size(); cut += 4) {
        guaranteedPoolList got{};
        EXPECT_EQ(0, decodeAt(xdr_guaranteedPoolList, &got,
                              Bytes(wire.begin(), wire.begin() + static_cast<ptrdiff_t>(cut)), 24));
        EXPECT_EQ(nullptr, got.pools);
        EXPECT_EQ(0, got.numPools);
    }
}

TEST(PoolRecords, MergeAddsFiguresToSingleKindThreeRecords)
{
    // The member's last three numbers do not keep their order in the figure: 30, 40 and 50 arrive
    // as figure1 = 30, figure2 = 50 and figure3 = 40.
    poolMemberEnt members[2] = {{cstr("qa"), 1, 2, 30, 40, 50}, {cstr("qb"), 1, 2, 3, 4, 5}};
    guaranteedPoolEnt pools[1] = {};
    pools[0].poolName = cstr("gp");
    pools[0].poolInt1 = 11;
    pools[0].poolText2 = cstr("text2");
    pools[0].numMembers = 2;
    pools[0].members = members;
    classTerm kind3{nullptr, 3, 0, 0, 0, 0, 0};
    classTerm kind1{nullptr, 1, 0, 0, 0, 0, 0};
    // Both terms are of kind 3, so it is the number of terms and not their kind that rules the
    // second record out.
    classTerm two[2] = {kind3, kind3};
    classInfoEnt recs[4] = {};
    recs[0].name = cstr("qa"); // one term of kind 3: gains the figure
    recs[0].numTerms = 1;
    recs[0].terms = &kind3;
    recs[1].name = cstr("qb"); // two terms: ignored
    recs[1].numTerms = 2;
    recs[1].terms = two;
    recs[2].name = cstr("qb"); // kind 1: ignored
    recs[2].numTerms = 1;
    recs[2].terms = &kind1;
    recs[3].name = cstr("zz"); // no member of its name
    recs[3].numTerms = 1;
    recs[3].terms = &kind3;
    mergeGuaranteedPools(recs, 4, pools, 1);
    ASSERT_EQ(1, recs[0].numPoolFigures);
    const poolFigure &f = recs[0].poolFigures[0];
    EXPECT_STREQ("gp", f.poolName);
    EXPECT_EQ(11, f.poolInt1);
    EXPECT_STREQ("text2", f.poolText2);
    EXPECT_EQ(30, f.figure1);
    EXPECT_EQ(50, f.figure2);
    EXPECT_EQ(40, f.figure3);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(0, recs[i].numPoolFigures) << i;
    // The merge copied the pool's texts, as the originals are literals that could not be freed.
    // The copies and the figure array are released by hand because the record's own name is a
    // literal as well.
    free(f.poolName);
    free(f.poolText2);
    free(recs[0].poolFigures);
    // A null pool array, even with a count of 1, and a null record array are both accepted without
    // effect.
    mergeGuaranteedPools(recs, 4, nullptr, 1);
    mergeGuaranteedPools(nullptr, 0, pools, 1);
}

class PoolQueryTest : public InfoTest
{
};

TEST_F(PoolQueryTest, NamedPoolsFromTheDaemon)
{
    char *names[] = {cstr("gpool1")};
    poolNameList req{1, names};
    guaranteedPoolEnt *pools = nullptr;
    int count = -1;
    ASSERT_EQ(0, qzb_guaranteedResourcePoolInfo(&req, &pools, &count));
    EXPECT_EQ(0, qzberrno);
    ASSERT_EQ(1, count);
    EXPECT_STREQ("gpool1", pools[0].poolName);
    EXPECT_STREQ("slots pool", pools[0].poolText2);
    ASSERT_EQ(2, pools[0].numMembers);
    EXPECT_STREQ("hostb", pools[0].members[1].memberName);
    EXPECT_EQ(8, pools[0].members[1].member3);
    EXPECT_STREQ("q2", pools[0].list1[1]);
    EXPECT_EQ(9, pools[0].poolInt9);
    // The request body is the count followed by the names, here 1 and "gpool1", compared byte for
    // byte with what the daemon received.
    EXPECT_EQ(hexOf(Wire().i(1).s("gpool1").b), hexOf(lastBody(QZBR_POOL_INFO)));
    EXPECT_EQ(Names{"gpool1"}, info->last(QZBR_POOL_INFO).names);
    freeGuaranteedPoolList(pools, count);

    // A count of zero asks for every pool; the fake daemon has two. The previous array was freed
    // first because the call overwrites the pointer.
    poolNameList all{0, nullptr};
    ASSERT_EQ(0, qzb_guaranteedResourcePoolInfo(&all, &pools, &count));
    EXPECT_EQ(2, count);
    freeGuaranteedPoolList(pools, count);
}

TEST_F(PoolQueryTest, NoPoolsAndNoBody)
{
    char *names[] = {cstr("nopool")};
    poolNameList req{1, names};
    // The address of a local record and a count of -1 are values the query would never produce, so
    // a later comparison shows whether the out-arguments were written.
    guaranteedPoolEnt sentinel{};
    guaranteedPoolEnt *pools = &sentinel;
    int count = -1;
    // The daemon answers an unknown name with an empty list, which is a success: the count becomes
    // 0 and the pointer null.
    ASSERT_EQ(0, qzb_guaranteedResourcePoolInfo(&req, &pools, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, pools);

    // A success without a body leaves both out-arguments as they were.
    mbd.main().setReply(QZBR_POOL_INFO, 0);
    pools = &sentinel;
    count = -1;
    ASSERT_EQ(0, qzb_guaranteedResourcePoolInfo(&req, &pools, &count));
    EXPECT_EQ(-1, count);
    EXPECT_EQ(&sentinel, pools);
}

TEST_F(PoolQueryTest, FailuresLeaveTheOutArguments)
{
    poolNameList req{0, nullptr};
    guaranteedPoolEnt sentinel{};
    struct Case {
        const char *what;
        int code;
        Bytes body;
        int err;
    } cases[] = {
        {"daemon error", 208, {}, 208},
        {"body that does not decode", 0, Wire().i(3).s("p").b, QZBE_XDR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mbd.main().setReply(QZBR_POOL_INFO, c.code,
                            std::vector<char>(c.body.begin(), c.body.end()));
        guaranteedPoolEnt *pools = &sentinel;
        int count = -1;
        EXPECT_EQ(-1, qzb_guaranteedResourcePoolInfo(&req, &pools, &count));
        EXPECT_EQ(c.err, qzberrno);
        EXPECT_EQ(-1, count);
        EXPECT_EQ(&sentinel, pools);
    }
    guaranteedPoolEnt *pools = nullptr;
    int count = 0;
    captureLog();
    // The trace class is switched on before the bad call so that its message can be found in the
    // captured log.
    ClassBits trace(LC_TRACE);
    EXPECT_EQ(-1, qzb_guaranteedResourcePoolInfo(nullptr, &pools, &count));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_TRUE(logHas(
        "qzb_guaranteedResourcePoolInfo: Bad argument for guaranteedResourcePoolInfo call. "));
    // The pool and count pointers are required just as the request is; each is left out in turn.
    EXPECT_EQ(-1, qzb_guaranteedResourcePoolInfo(&req, nullptr, &count));
    EXPECT_EQ(-1, qzb_guaranteedResourcePoolInfo(&req, &pools, nullptr));
}

TEST(LiveConfRecords, NullTextsTravelEmpty)
{
    liveConfReq req{2, 5, nullptr, nullptr, nullptr, 9};
    Bytes wire = encodeAt(xdr_liveConfReq, &req, 24);
    EXPECT_EQ(hexOf(Wire().i(2).i(5).s("").s("").s("").i(9).b), hexOf(wire));
    // The estimate is larger than what is sent: three numbers at 4 and three empty texts at 8 give
    // 36, while an empty text takes 4 bytes on the wire, 24 in all.
    EXPECT_EQ(36, xdrsize_liveConfReq(&req));
    liveConfReq got{};
    ASSERT_EQ(1,
              decodeAt(xdr_liveConfReq, &got,
                       Wire().i(1).i(3).s("queue normal").s("PRIORITY=40;").s("raise").i(7).b, 24));
    EXPECT_STREQ("PRIORITY=40;", got.keyValueString);
    EXPECT_EQ(7, got.seq);
    freeAt(xdr_liveConfReq, &got, 24);
    EXPECT_EQ(nullptr, got.identity);

    char *none = nullptr;
    EXPECT_EQ("00 00 00 00", hexOf(encodeAt(xdr_liveConfReply, &none, 24)));
    char *text = nullptr;
    ASSERT_EQ(1, decodeAt(xdr_liveConfReply, &text, hexBytes("00 00 00 00"), 24));
    // An empty reply still yields an allocated empty string, so null is not how a caller
    // recognises it.
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    freeAt(xdr_liveConfReply, &text, 24); // the caller's text stays
    EXPECT_NE(nullptr, text);
    free(text);
    Decoder d(hexBytes("00 00 00 00"));
    // A null header is refused, although the reply is a single text.
    EXPECT_EQ(0, xdr_liveConfReply(&d.x, &text, nullptr));

    valuePairList empty{0, nullptr, nullptr};
    EXPECT_EQ(4, xdrsize_valuePairList(&empty));
    EXPECT_EQ(0, xdrsize_valuePairList(nullptr));
}

} // namespace
