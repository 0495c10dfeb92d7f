// Allocation, consumer and further requests against the fake kernel daemon (preference sums,
// merged release pairs, the consumer checks and the slot roll-up, the generic records), and
// the copy routines: a copy outlives its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orch/client/vemallocreq.h"
#include "orch/client/vemevents.h"
#include "orch/client/vemgeneric.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemrecfree.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemhash.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "tests/orch/envvar.h"
#include "tests/peers/fakevemkd_alloc.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

// The records under test have plain char pointers for their texts, so a literal needs its const
// cast away. What comes out must not be written to or freed. Where a routine edits a text in place
// the tests pass a char array, and where it frees one they pass strdup.
char *s(const char *t)
{
    return const_cast<char *>(t);
}

// Gives a test its own directory with a hosts file, a running fake daemon and an open handle to
// it. The steps of SetUp depend on one another: directory and environment first, then the name
// cache that is pointed at them, then the daemon, whose port must be known before the handle is
// opened.
class VemRequests : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The serial keeps the directories of tests in one process apart. The name may still be
        // left over from an earlier run, so the directory is removed before it is created.
        static int serial = 0;
        dir = fs::temp_directory_path() / qztest::scratchName("qz_vemreq_", serial++);
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The master list set below names kdgood, and this line gives that name the loopback
        // address, so no outside name service is needed.
        std::ofstream(dir / "hosts") << "127.0.0.1 kdgood\n";
        setEnv("AVU_ENVDIR", dir.string().c_str());
        setEnv("AVU_CONFDIR", dir.string().c_str());
        vemNsResetForTests_();
        // The configuration holds a bare pointer into this string, so it is a named local and not
        // a temporary that would be gone before the cache is set up.
        std::string d = dir.string();
        vemNsCacheConfig c{};
        c.confDir = d.c_str();
        ns_initHostCacheLocked(&c);
        vem_libCleanup();
        ASSERT_TRUE(kd.start());
        // The port is known once the daemon has started, so this variable has to be set after
        // start() and before vem_open().
        port = std::to_string(kd.port());
        setEnv("AVU_KD_PORT", port.c_str());
        setEnv("AVU_MASTER_LIST", "kdgood");
        setEnv("AVU_READ_TIMEOUT", "5");
        h = vem_open(nullptr);
        ASSERT_NE(h, nullptr) << vemerrno;
    }
    void TearDown() override
    {
        // The handle closes while the daemon still runs, so closing does not meet a peer that has
        // already gone.
        vem_close(h);
        kd.stop();
        // The environment belongs to the whole process, so what SetUp put there is taken back
        // before the next test.
        for (const char *n :
             {"AVU_MASTER_LIST", "AVU_KD_PORT", "AVU_READ_TIMEOUT", "AVU_ENVDIR", "AVU_CONFDIR"})
            setEnv(n, nullptr);
        vemNsResetForTests_();
        // With an error code remove_all does not throw for a file that can't be deleted, so a
        // leftover file does not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Decodes the body the daemon last received under a request code, using the library's own
    // codec, so a test can look at what really went out. The record should come in zeroed, because
    // decoding allocates into null pointers, and the caller frees what was decoded with
    // xdr_vemFree.
    template <class R, class F> bool lastBody(int code, R *rec, F codec)
    {
        // The memory stream reads straight from this vector without copying it, so the vector must
        // live until XDR_DESTROY.
        std::vector<char> body = cluster.lastBody(code);
        XDR x;
        xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
        // The codecs take the peer's version from the header, so the current version is filled in
        // as if it came from the message.
        vemHeader hdr{};
        hdr.version = VEM_PROTOCOL_VERSION;
        bool ok = codec(&x, rec, &hdr) != 0;
        XDR_DESTROY(&x);
        return ok;
    }

    fs::path dir;
    std::string port;
    qzpeer::FakeVemkd kd;
    // Holds on to kd, so it is declared after it: members are built in this order and destroyed in
    // reverse.
    qzpeer::FakeKdCluster cluster{kd};
    // Starts as null because gtest runs TearDown even when an assertion in SetUp stops before the
    // handle is opened.
    vemHandle *h = nullptr;
};

// With flag 8 the preference counts add up to the maximum that is sent, and that sum must fit the
// maximum the caller gave. The 8 passed to count() and lastBody() is the request code and has
// nothing to do with the flag.
TEST_F(VemRequests, AllocationPreferencesAndTheirSum)
{
    // The two preferences ask for 2 and 3, together 5, while the specification below starts with a
    // maximum of 4.
    vemHostPref p2{2, s("hosta"), nullptr, 0, 0, nullptr};
    vemHostPref p3{3, s("hostb"), nullptr, 0, 0, nullptr};
    vemHostPref *prefs[] = {&p2, &p3};
    vemAllocSpec spec{nullptr, s("grp"), nullptr, nullptr, 1, 4, 8, 0, 2, prefs};
    char *id = nullptr;
    // 5 is over the maximum of 4, so the call is refused before sending, and the daemon's count
    // for the request stays 0.
    EXPECT_EQ(vem_alloc(h, &spec, &id), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_RANGE);
    EXPECT_EQ(cluster.count(8), 0);
    // A maximum of 10 leaves room for the sum. The call then writes the 5 back into the caller's
    // record, which is why maxCount is checked both here and in the request.
    spec.maxCount = 10;
    ASSERT_EQ(vem_alloc(h, &spec, &id), 0) << vemerrno;
    EXPECT_STREQ(id, "a-new");
    // The identifier handed back belongs to the caller and is released with free.
    free(id);
    EXPECT_EQ(spec.maxCount, 5);
    vemAllocSpec sent{};
    ASSERT_TRUE(lastBody(8, &sent, xdr_vemAllocSpecEx));
    EXPECT_STREQ(sent.consumerId, ""); // a NULL first text goes out empty
    EXPECT_EQ(sent.maxCount, 5);
    EXPECT_EQ(sent.prefCount, 2);
    // Releases the decoded texts and preferences before the same record is decoded into again.
    xdr_vemFree(vemCodecOf<xdr_vemAllocSpecEx>, &sent, nullptr);

    // Without flag 8 the preferences stay home, and the caller's record is untouched.
    spec.flags = 0;
    // A maximum of 1 would be far below the sum of 5. That the call succeeds shows the sum is not
    // taken without the flag.
    spec.maxCount = 1;
    ASSERT_EQ(vem_alloc(h, &spec, &id), 0);
    free(id);
    ASSERT_TRUE(lastBody(8, &sent, xdr_vemAllocSpecEx));
    EXPECT_EQ(sent.prefCount, 0);
    EXPECT_EQ(sent.maxCount, 1);
    xdr_vemFree(vemCodecOf<xdr_vemAllocSpecEx>, &sent, nullptr);
    // The request went out with prefCount 0, yet the caller's own pointer and count must still be
    // what they were.
    EXPECT_EQ(spec.prefs, prefs);
    EXPECT_EQ(spec.prefCount, 2);

    spec.resourceGroup = nullptr;
    EXPECT_EQ(vem_alloc(h, &spec, &id), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    // An allocation identifier is required and its absence has an error of its own, 23. The count
    // of 1 further down shows that the refused call sent nothing.
    vemAllocModReq mod{nullptr, 1, 2, 0, 0, nullptr};
    EXPECT_EQ(vem_modifyalloc(h, &mod), -1);
    EXPECT_EQ(vemerrno, 23);
    mod.allocId = s("a1");
    EXPECT_EQ(vem_modifyalloc(h, &mod), 0);
    EXPECT_EQ(cluster.count(45), 1);
}

// Checks how host and slot pairs are folded before sending, then what happens on a refused
// release, on missing arguments and with a daemon that hangs up.
TEST_F(VemRequests, ReleasesMergeTheirPairs)
{
    // hostA and HOSTA differ in case alone and count as one host: 1 + 2 = 3 slots under the
    // spelling that came first. Three pairs go in and two go out, in order of first appearance.
    vemHostSlot pairs[] = {{s("hostA"), 1}, {s("HOSTA"), 2}, {s("hostB"), 1}};
    vemReleaseReq req{s("a1"), 3, 0, pairs, 0, nullptr};
    ASSERT_EQ(vem_releaseslots(h, &req), 0) << vemerrno;
    vemReleaseReq sent{};
    ASSERT_TRUE(lastBody(47, &sent, xdr_vemReleaseReq));
    ASSERT_EQ(sent.hostCount, 2);
    EXPECT_STREQ(sent.hosts[0].host, "hostA");
    EXPECT_EQ(sent.hosts[0].slots, 3);
    EXPECT_STREQ(sent.hosts[1].host, "hostB");
    EXPECT_EQ(sent.hosts[1].slots, 1);
    xdr_vemFree(vemCodecOf<xdr_vemReleaseReq>, &sent, nullptr);

    // Error word 18 fails the call, yet on a handle with handlers the client's own release
    // event is queued all the same.
    static vemEventHandlers none{};
    vemRegisterReq reg{s("client1"), nullptr, &none, 0, 0};
    vemAllocInfoList allocs{};
    vemContainerList containers{};
    // Registering fills both lists even though the test has no use for them, so they are freed
    // right after.
    ASSERT_EQ(vem_register(h, &reg, &allocs, &containers), 0) << vemerrno;
    freeAllocInfoList(&allocs);
    freeContainerInfoList(&containers);
    // The next answer to request 47 carries error word 18; requests after it are answered normally
    // again.
    cluster.failNext(47, 18);
    {
        // Holding the lock keeps the listener from taking the queued event first.
        VemLockGuard hold(&h->lock);
        EXPECT_EQ(vem_releaseslots(h, &req), -1);
        EXPECT_EQ(vemerrno, 18);
        vemEvent ev{};
        ASSERT_EQ(readVemEvent(h, &ev), 0);
        // Type -1 marks the event the client made itself, so it can be told from one the daemon
        // sent.
        EXPECT_EQ(ev.type, -1);
        clearVemEvent(&ev);
    }
    // A missing argument and a request without an identifier give different errors: VEME_BAD_ARGS
    // here, 23 below.
    EXPECT_EQ(vem_release(h, nullptr), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    req.allocId = nullptr;
    EXPECT_EQ(vem_releaseslots(h, &req), -1);
    EXPECT_EQ(vemerrno, 23);
    // A daemon that went away: "The cluster is not responding".
    kd.setFault(qzpeer::FakeVemkd::CloseAtOnce);
    char *id = s("a1");
    EXPECT_EQ(vem_release(h, &id), -1);
    EXPECT_EQ(vemerrno, VEME_NO_MASTER);
    // Puts the daemon back to normal answers before TearDown closes the handle against it.
    kd.setFault(qzpeer::FakeVemkd::None);
}

// Covers both ends of a query: nothing found is a success with count 0 and a NULL list, and a
// match returns an array the caller frees with its count.
TEST_F(VemRequests, AllocationQueries)
{
    cluster.setAllocs({});
    // A pointer that is not null and an old error of 7 show that the call really writes NULL and
    // 0, and does not just leave the values alone.
    vemAllocInfo *list = reinterpret_cast<vemAllocInfo *>(1);
    char *name = nullptr;
    vemerrno = 7;
    EXPECT_EQ(vem_queryallocs(h, &name, &list), 0);
    EXPECT_EQ(vemerrno, 0);
    EXPECT_EQ(list, nullptr);
    std::vector<char> body = cluster.lastBody(100);
    // A null name is sent as an empty text, which on the wire is a zero length word and no bytes
    // after it.
    EXPECT_EQ(body, std::vector<char>({0, 0, 0, 0})); // the empty text
    // Two allocations exist, but only the first belongs to /c, so the query by that name gives 1.
    cluster.setAllocs({{"a1", "/c", "g", {{"hosta", 2}}}, {"a2", "/d", "g", {}}});
    name = s("/c");
    ASSERT_EQ(vem_queryallocsex(h, &name, &list), 1);
    EXPECT_STREQ(list[0].allocId, "a1");
    EXPECT_EQ(list[0].hosts[0].slots, 2);
    // Frees the elements and the array and sets the caller's pointer to NULL, which the next line
    // checks.
    freeAllocInfoArray(&list, 1);
    EXPECT_EQ(list, nullptr);
}

// The table runs the path and name rules of the consumer calls with one shared record, changing
// just its name. After that come the record's own texts and lists, and last the paths of the calls
// that take no record.
TEST_F(VemRequests, ConsumerChecks)
{
    char *l1[] = {s("x")};
    char *empty[] = {s("")};
    int ext[4] = {1, 2, 3, 4};
    vemConsumerInfo info{s("b"), 1, l1, 0, nullptr, 0, nullptr, nullptr, 0, 0, ext};
    struct Case {
        const char *what;
        int (*op)(vemHandle *, vemConsumerInfo *, const char *);
        const char *path;
        const char *name;
        // The vemerrno expected after a refusal, or 0 where the call must succeed.
        int error;
    };
    // A modify call names the consumer itself, so the last component of the path must equal the
    // record's name: /a/b goes with b and not with c, and the root has no component to match. An
    // add call takes the path of the parent, so the root will do, but the leading slash is still
    // required.
    const Case cases[] = {
        {"modify /a/b b", vem_modifyconsumer, "/a/b", "b", 0},
        {"modify /a/b c", vem_modifyconsumer, "/a/b", "c", VEME_BAD_ARGS},
        {"modify root", vem_modifyconsumer, "/", "b", VEME_BAD_ARGS},
        {"add under root", vem_addconsumer, "/", "anything", 0},
        {"add without slash", vem_addconsumer, "a", "b", VEME_BAD_ARGS},
        {"modifyex /a/b", vem_modifyconsumerex, "/a/b", "b", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        info.name = const_cast<char *>(c.name);
        EXPECT_EQ(c.op(h, &info, c.path), c.error == 0 ? 0 : -1);
        // vemerrno is compared after a refusal alone; a success is judged by its return value.
        if (c.error != 0) {
            EXPECT_EQ(vemerrno, c.error);
        }
    }
    info.name = s("b");
    // An empty text inside a list is refused. The count goes back to 0 afterwards so that the next
    // refusal can come only from text1.
    info.count2 = 1;
    info.list2 = empty;
    EXPECT_EQ(vem_addconsumer(h, &info, "/a"), -1);
    info.count2 = 0;
    info.text1 = s("");
    EXPECT_EQ(vem_addconsumer(h, &info, "/a"), -1);
    // Absent and empty are different things here: a null text1 is accepted where an empty one was
    // refused.
    info.text1 = nullptr;
    EXPECT_EQ(vem_addconsumer(h, &info, "/a"), 0);

    // A writable array, because the trailing slash is cut off in the caller's own buffer and "/a/"
    // becomes "/a". A literal passed through s() could not take that write.
    char path[] = "/a/";
    ASSERT_EQ(vem_consumerop(h, path, "op"), 0);
    EXPECT_STREQ(path, "/a");
    // The root can be neither operated on nor removed.
    char root[] = "/";
    EXPECT_EQ(vem_consumerop(h, root, "op"), -1);
    EXPECT_EQ(vem_removeconsumer(h, "/"), -1);
    EXPECT_EQ(vem_removeconsumer(h, "/a"), 0);
}

// The daemon reports slots for single consumers; the client adds up the parents and sorts the
// result by path.
TEST_F(VemRequests, SlotsRollUpTheConsumerTree)
{
    // The parent /a is not reported at all and has to be made from its children: h1 is 1 + 2 = 3
    // and h2 is 4. The children come in the order c, b to show that the result is sorted.
    cluster.setConsumerSlots({{"/a/c", {{"h1", 1}, {"h2", 4}}}, {"/a/b", {{"h1", 2}}}});
    // The empty path asks for the whole tree and gives the same three entries, so the root gets no
    // entry of its own.
    for (const char *req : {"/a", ""}) {
        SCOPED_TRACE(req);
        char *path = const_cast<char *>(req);
        vemNameSlotList *out = nullptr;
        ASSERT_EQ(vem_consumerslots(h, &path, &out), 3) << vemerrno;
        // Writes an entry as one line of text. The hosts are sorted first so that the comparison
        // does not depend on the order in which the roll-up lists them.
        auto text = [](const vemNameSlotList &l) {
            std::string s = l.name;
            std::vector<std::string> parts;
            for (int i = 0; i < l.count; i++)
                parts.push_back(std::string(l.items[i].host) + ":" +
                                std::to_string(l.items[i].slots));
            std::sort(parts.begin(), parts.end());
            for (const std::string &p : parts)
                s += " " + p;
            return s;
        };
        EXPECT_EQ(text(out[0]), "/a h1:3 h2:4");
        EXPECT_EQ(text(out[1]), "/a/b h1:2");
        EXPECT_EQ(text(out[2]), "/a/c h1:1 h2:4");
        freeNameSlotListArray(&out, 3);
    }
    cluster.setConsumerSlots({});
    char *path = nullptr;
    vemNameSlotList *out = nullptr;
    // No slots anywhere is a success with count 0 and a NULL array, not an error.
    EXPECT_EQ(vem_consumerslots(h, &path, &out), 0);
    EXPECT_EQ(out, nullptr);

    // Component order, not byte order.
    vemNameSlotList l[] = {{s("/a-x"), 0, nullptr}, {s("/a/b"), 0, nullptr}, {s("/a"), 0, nullptr}};
    // By bytes "/a-x" would come before "/a/b", since '-' is lower than '/'. Compared by
    // component, "a" comes before "a-x", so a parent is followed directly by its children.
    qsort(l, 3, sizeof *l, compareConsumerPaths);
    EXPECT_STREQ(l[0].name, "/a");
    EXPECT_STREQ(l[1].name, "/a/b");
    EXPECT_STREQ(l[2].name, "/a-x");
}

// Puts a handler into the daemon that passes each request to the reply function of the moment. A
// step first assigns reply, then makes its call, and reads request, requests or codes to see what
// was sent.
TEST_F(VemRequests, FurtherRequestsAndTheirReplies)
{
    // Each request answered by a reply made here; the last request's body is kept.
    std::vector<char> request;
    int requests = 0;
    std::function<std::vector<char>(const qzpeer::VemRequest &)> reply;
    // The handler captures by reference, so a new value of reply takes effect with the next
    // request without setting the handler again.
    kd.setHandler([&](const qzpeer::VemRequest &r) {
        request = r.body;
        requests++;
        return std::vector<qzpeer::VemReply>{{reply(r)}};
    });
    // Makes a writer for a body of consecutive words. It captures the initializer list and not the
    // numbers behind it, so it must be used within the expression that creates it, as the
    // vemMessage calls here do.
    auto words = [](std::initializer_list<int32_t> ws) {
        return [ws](XDR *x) {
            for (int32_t w : ws) {
                int32_t v = w;
                if (!xdr_int(x, &v))
                    return 0;
            }
            return 1;
        };
    };

    // Reply 3 with count 0: one empty group, not NULL.
    reply = [&](const qzpeer::VemRequest &) { return qzpeer::vemMessage(3, 0, words({0})); };
    // Starts at -1 so that the 0 below must have been written by the call.
    int count = -1;
    vemGroupInfo *groups = vem_req2(h, &count);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(groups[0].memberCount, 0);
    // The count is 0 but one empty group was allocated, so one is what has to be freed.
    freeGroupList(groups, 1);
    // One group with a member that has statistics and one that has none.
    reply = [&](const qzpeer::VemRequest &) {
        // Writes the group field by field: the count of groups, the two texts and the word, then
        // the members through the library's own codec. The first member points to statistics and
        // the second has none, so both forms pass through the decoder.
        return qzpeer::vemMessage(3, 0, [](XDR *x) {
            vemGroupStats st{1, 2.5, 3, 4, 5, 6.5, 7, 8, 9, 10, 11};
            vemGroupMember m[] = {{s("m1"), s("t"), &st, 1}, {s("m2"), s("t"), nullptr, 2}};
            vemGroupInfo g{s("g"), s("x"), 3, 2, m};
            int32_t n = 1;
            vemHeader hd{};
            return xdr_int(x, &n) && xdr_vemString(x, &g.name) && xdr_vemString(x, &g.text) &&
                   xdr_int(x, &g.word1) && xdr_vemGroupMembers(x, &g, &hd);
        });
    };
    groups = vem_req2(h, &count);
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(groups[0].memberCount, 2);
    ASSERT_NE(groups[0].members[0].stats, nullptr);
    EXPECT_EQ(groups[0].members[0].stats->value2, 6.5);
    EXPECT_EQ(groups[0].members[1].stats, nullptr);
    EXPECT_EQ(groups[0].members[1].word1, 2);
    freeGroupList(groups, count);

    // Request 84: count 0 stores NULL, count -1 is returned with error 3.
    vemIdName *ids = reinterpret_cast<vemIdName *>(1);
    // ids starts as a pointer that is not null, so the NULL checked below must come from the call.
    reply = [&](const qzpeer::VemRequest &) { return qzpeer::vemMessage(85, 0, words({0})); };
    EXPECT_EQ(vem_req84(h, "x", &ids), 0);
    EXPECT_EQ(ids, nullptr);
    reply = [&](const qzpeer::VemRequest &) { return qzpeer::vemMessage(85, 0, words({-1})); };
    EXPECT_EQ(vem_req84(h, "x", &ids), -1);
    // The message arrived whole and without an error word; it is the count of -1 that makes it
    // undecodable.
    EXPECT_EQ(vemerrno, VEME_XDR);
    reply = [&](const qzpeer::VemRequest &) {
        return qzpeer::vemMessage(85, 0, [](XDR *x) {
            int32_t n = 2;
            vemIdName a{7, s("seven")};
            vemHeader hd{};
            // Fits the record codec to the callback type of xdr_vemLenRecord, which passes the
            // record and an extra argument as void pointers.
            auto elem = [](XDR *xx, void *r, vemHeader *hh, void *) -> int {
                return xdr_vemIdName(xx, static_cast<vemIdName *>(r), hh);
            };
            // The same record goes out twice after the count of 2, so the check of ids[1] shows
            // that the decoder moves on correctly past the first.
            return xdr_int(x, &n) && xdr_vemLenRecord(x, &a, &hd, elem, nullptr) &&
                   xdr_vemLenRecord(x, &a, &hd, elem, nullptr);
        });
    };
    ASSERT_EQ(vem_req84(h, "x", &ids), 2);
    EXPECT_EQ(ids[1].id, 7);
    EXPECT_STREQ(ids[1].name, "seven");
    freeIdNameArray(&ids, 2);
    EXPECT_EQ(ids, nullptr);

    // Checks before sending: 76 wants both first texts, 78 only the first.
    vemTextRec5 rec{s("a"), s(""), nullptr, nullptr, nullptr};
    // Comparing with this number tells a call refused on the spot, which leaves it alone, from one
    // that reached the daemon and raises it by one.
    int before = requests;
    EXPECT_EQ(vem_req76(h, &rec), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    EXPECT_EQ(requests, before);
    // In these exchanges the reply code is the request code plus one; this one has no body.
    reply = [&](const qzpeer::VemRequest &r) { return qzpeer::vemMessage(r.hdr.code + 1, 0); };
    EXPECT_EQ(vem_req78(h, &rec), 0);
    EXPECT_EQ(requests, before + 1);
    vemSlotPlanRec plan{};
    EXPECT_EQ(slotPlanRequest(h, &plan, 118), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    EXPECT_EQ(requests, before + 1);

    // The paired calls share one routine each: the selector is the code that goes out.
    std::vector<int> codes;
    // Notes the code of each request. The single zero word in the body serves as a count of 0 for
    // the calls that read a list.
    reply = [&](const qzpeer::VemRequest &r) {
        codes.push_back(r.hdr.code);
        return qzpeer::vemMessage(r.hdr.code + 1, 0, words({0}));
    };
    vemNamePair np{s("n"), s("t")};
    vemIdText3Group *groupsOut = reinterpret_cast<vemIdText3Group *>(1);
    EXPECT_EQ(namePairGroupQuery(h, 142, &np, &groupsOut), 0);
    EXPECT_EQ(groupsOut, nullptr);
    vemStringList names{};
    EXPECT_EQ(namePairListRequest(h, 148, &np, &names, 5), 0);
    // Refused because there is no place for the result, and before sending: 146 is absent from the
    // codes compared below.
    EXPECT_EQ(namePairListRequest(h, 146, &np, nullptr, 5), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    vemNameValueLists nv{};
    EXPECT_EQ(pairListRequest(h, 208, &nv), 0);
    vemIdText3Group g3{};
    EXPECT_EQ(idText3GroupRequest(h, 136, &g3), 0);
    EXPECT_EQ(idNameTextRequest(h, 90, vemIdName{1, s("x")}, 2, "t"), 0);
    EXPECT_EQ(codes, (std::vector<int>{142, 148, 208, 136, 90}));

    // Request 123 announces the computed size: 12 + 8 + 8 = 28 bytes, the texts fill 12.
    reply = [&](const qzpeer::VemRequest &) {
        return qzpeer::vemMessage(124, 0, words({1, -2, 3, 4}));
    };
    vemInt4 four{};
    ASSERT_EQ(vem_req123(h, "abc", "", &four), 0);
    ASSERT_EQ(request.size(), 28u);
    // Lengths are big-endian, so the 3 of "abc" sits in the fourth byte. The text fills bytes 4 to
    // 7 and the length word of the empty text bytes 8 to 11. The 16 bytes after them were
    // announced but not used and go out as zeros.
    EXPECT_EQ(request[3], 3);
    EXPECT_EQ(std::vector<char>(request.begin() + 12, request.end()), std::vector<char>(16, 0));
    EXPECT_EQ(four.word2, -2);
    // A null text shows up as an encoding error, not as a bad argument.
    EXPECT_EQ(vem_req123(h, nullptr, "", &four), -1);
    EXPECT_EQ(vemerrno, VEME_XDR);

    // Request 132 hands back the reply's number, negative too.
    reply = [&](const qzpeer::VemRequest &) { return qzpeer::vemMessage(133, 0, words({-42})); };
    vemNamePair pair{s("n"), s("t")};
    // The result is data from the reply and not a status, so a negative number must come through
    // unchanged.
    EXPECT_EQ(vem_req132(h, &pair, "a", "b"), -42);

    // The raw form keeps the bytes even when the reply carries an error word.
    reply = [&](const qzpeer::VemRequest &) { return qzpeer::vemMessage(3, 17, words({5, 6})); };
    char *raw = vem_req2raw(h);
    ASSERT_NE(raw, nullptr);
    // Words 5 and 6 are big-endian, so their low bytes are at 3 and 7. The message's header is not
    // part of the buffer.
    EXPECT_EQ(raw[3], 5);
    EXPECT_EQ(raw[7], 6);
    free(raw);
    // The decoding form examines it.
    EXPECT_EQ(vem_req2(h, &count), nullptr);
    EXPECT_EQ(vemerrno, 17);

    // Reply 1 from a version-3 peer has no port; from version 4 it has.
    for (int version : {3, 4}) {
        reply = [&](const qzpeer::VemRequest &) {
            return qzpeer::vemMessage(
                1, 0,
                [](XDR *x) {
                    char *a = s("kd"), *b = s("9.1");
                    float f = 1.5f;
                    uint16_t port = 7869;
                    // The port is written for both versions, so the 0 expected for version 3 shows
                    // that the decoder goes by the version and not by the bytes that are there.
                    return xdr_vemString(x, &a) && xdr_vemString(x, &b) && xdr_float(x, &f) &&
                           xdr_u_short(x, &port);
                },
                version);
        };
        vemReply1 *info = vem_req0(h);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->value, 1.5f);
        EXPECT_EQ(info->short1, version >= 4 ? 7869 : 0);
        freeReply1(info);
    }

    // A reply to 215 cut inside its third text fails and keeps nothing.
    reply = [&](const qzpeer::VemRequest &) {
        // Builds a whole reply with three texts. "three" takes 4 + 8 = 12 bytes with its length
        // and padding, so taking 4 off the end leaves its length word and "thre".
        std::vector<char> m = qzpeer::vemMessage(216, 0, [](XDR *x) {
            int32_t w = 1, n = 3;
            char *a = s("one"), *b = s("two"), *c = s("three");
            return xdr_int(x, &w) && xdr_int(x, &n) && xdr_vemString(x, &a) &&
                   xdr_vemString(x, &b) && xdr_vemString(x, &c);
        });
        m.resize(m.size() - 4);
        // Byte 11 is the low byte of the length in the header. It is lowered by the same 4, so the
        // shortened message arrives as complete and it is the decoding that fails, not the
        // reading.
        m[11] = static_cast<char>(m[11] - 4);
        return m;
    };
    vemIdStringList ids2{};
    EXPECT_EQ(vem_req215(h, 1, &ids2), -1);
    EXPECT_EQ(vemerrno, VEME_XDR);
    // The first two texts had been decoded by then; they must be freed and not handed out in a
    // half-filled list.
    EXPECT_EQ(ids2.texts, nullptr);
}

// Encodes small records into a buffer, compares their length with the size functions, and decodes
// them again, whole and cut short.
TEST(VemGenericRecords, TextsBlobsAndTheirSizes)
{
    std::vector<char> buf(256);
    XDR x;
    // One text, two texts in their own slots, a text with a block: each round trip within its
    // size bound.
    char *one = s("hello");
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_vemText(&x, &one, nullptr));
    // "hello" takes a length word and 5 bytes padded to 8, so 12 in all. The size function must
    // give exactly that.
    EXPECT_EQ(XDR_GETPOS(&x), static_cast<uint32_t>(xdrsize_vemReq111(one)));
    EXPECT_EQ(xdrsize_vemReq74(one), xdrsize_vemReq111(one));
    XDR_DESTROY(&x);
    // Null tells the decoder to allocate the text, which is then the test's to free.
    char *back = nullptr;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_vemText(&x, &back, nullptr));
    EXPECT_STREQ(back, "hello");
    XDR_DESTROY(&x);
    free(back);

    char *a = s("first"), *b = s("second");
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_vemTextPairSlots(&x, &a, &b, nullptr));
    uint32_t pairLen = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    char *a2 = nullptr, *b2 = nullptr;
    xdrmem_create(&x, buf.data(), pairLen, XDR_DECODE);
    ASSERT_TRUE(xdr_vemTextPairSlots(&x, &a2, &b2, nullptr));
    EXPECT_STREQ(a2, "first");
    EXPECT_STREQ(b2, "second");
    XDR_DESTROY(&x);
    free(a2);
    free(b2);
    // Cut inside the second: the first is freed again (LeakSanitizer watches).
    a2 = nullptr;
    b2 = nullptr;
    // Four bytes less cut off the "nd" of "second" and its padding. The first text has been
    // allocated by the time the second fails.
    xdrmem_create(&x, buf.data(), pairLen - 4, XDR_DECODE);
    EXPECT_FALSE(xdr_vemTextPairSlots(&x, &a2, &b2, nullptr));
    EXPECT_EQ(a2, nullptr);
    XDR_DESTROY(&x);

    // The zero in the middle would end a string early, so the 3 and 4 after it show that the block
    // is copied by its count.
    char bytes[] = {1, 2, 0, 3, 4};
    vemTextBlob blob{s("blob"), 5, bytes};
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_vemTextBlob(&x, &blob, nullptr));
    uint32_t blobLen = XDR_GETPOS(&x);
    EXPECT_LE(blobLen, static_cast<uint32_t>(xdrsize_vemTextBlob(&blob)));
    // The text, the count, then the bytes padded to a word: no second length word.
    const unsigned char wantBlob[] = {
        0, 0, 0, 4, 'b', 'l', 'o', 'b', // the text
        0, 0, 0, 5,                     // the count
        1, 2, 0, 3, 4,   0,   0,   0,   // the bytes and their padding
    };
    ASSERT_EQ(blobLen, sizeof wantBlob);
    EXPECT_EQ(memcmp(buf.data(), wantBlob, sizeof wantBlob), 0);
    XDR_DESTROY(&x);
    vemTextBlob got{};
    xdrmem_create(&x, buf.data(), blobLen, XDR_DECODE);
    ASSERT_TRUE(xdr_vemTextBlob(&x, &got, nullptr));
    XDR_DESTROY(&x);
    EXPECT_STREQ(got.text, "blob");
    ASSERT_EQ(got.byteCount, 5);
    EXPECT_EQ(std::string(got.bytes, 5), std::string(bytes, 5));
    // The decoder puts a zero after the 5 counted bytes, which takes one byte more than byteCount
    // says.
    EXPECT_EQ(got.bytes[5], '\0');
    // In free mode the codec releases the fields of the record and reads no data, so the stream
    // needs no buffer.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_vemTextBlob(&x, &got, nullptr);
    XDR_DESTROY(&x);
    EXPECT_EQ(got.bytes, nullptr);
    // Refused: no bytes, or more bytes announced than the message holds.
    for (int32_t count : {0, -1, 1000000}) {
        SCOPED_TRACE(count);
        char *tx = s("t");
        xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
        ASSERT_TRUE(xdr_vemString(&x, &tx) && xdr_int(&x, &count));
        // Eight bytes of the buffer are left to follow the count. So 0 and -1 are refused for
        // their value although bytes are there, and 1000000 because it asks for far more than 8.
        uint32_t len = XDR_GETPOS(&x) + 8;
        XDR_DESTROY(&x);
        vemTextBlob bad{};
        xdrmem_create(&x, buf.data(), len, XDR_DECODE);
        EXPECT_FALSE(xdr_vemTextBlob(&x, &bad, nullptr));
        XDR_DESTROY(&x);
        // The text comes before the count and was already decoded, so the refusal has to free it
        // again.
        EXPECT_EQ(bad.text, nullptr);
        EXPECT_EQ(bad.bytes, nullptr);
    }

    // Fixed sizes.
    int32_t word = 7;
    EXPECT_EQ(xdrsize_vemReq67(&word), 4);
    vemNamePair np{s("name"), s("text")};
    EXPECT_EQ(xdrsize_vemNamePair2(&np), xdrsize_vemNamePair(&np));
    // The codecs nothing calls give 0, whatever they are given.
    EXPECT_EQ(xdr_vemNone1(&x, nullptr, nullptr), 0);
    EXPECT_EQ(xdr_vemNone2(nullptr, &word, nullptr), 0);
    EXPECT_EQ(xdr_vemNone3(nullptr, nullptr, nullptr), 0);
    // The argument is a local variable, so this must neither free nor change it.
    xdr_vemNoneFree(&word);
    EXPECT_EQ(word, 7);
}

TEST(VemGenericRecords, NestedTableEncodesOnlyAndSlotTablesFreeWhole)
{
    // Two outer values, the first with two inner values, the second with none.
    hashTab *outer = hashCreate(7);
    hashTab *inner = hashCreate(7);
    // The keys of the tables differ from the texts in the values, as with i2 and inner2. The
    // strings read back below show that the texts go out and not the keys.
    vemNestedInner i1{s("i1"), 11}, i2{s("inner2"), 22};
    hashInsert(inner, "i1", &i1);
    hashInsert(inner, "i2", &i2);
    vemNestedOuter o1{s("outer1"), inner}, o2{s("o2"), nullptr};
    hashInsert(outer, "o1", &o1);
    hashInsert(outer, "o2", &o2);
    vemHeader hd{};
    int bound = xdrsize_vemNestedTable(outer);
    // 4 + outer1 (12 + 4 + i1 (8 + 4) + inner2 (12 + 4)) + o2 (8 + 4).
    EXPECT_EQ(bound, 60);
    // The buffer has exactly the computed size, so a bound that is too small would make the
    // encoding fail.
    std::vector<char> buf(static_cast<size_t>(bound));
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_vemNestedTable(&x, outer, &hd));
    EXPECT_EQ(XDR_GETPOS(&x), static_cast<uint32_t>(bound));
    XDR_DESTROY(&x);
    // Read back by hand: the count, then per outer value its text, inner count and pairs.
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
    int32_t n = 0;
    ASSERT_TRUE(xdr_int(&x, &n));
    EXPECT_EQ(n, 2);
    std::vector<std::string> seen;
    for (int k = 0; k < n; k++) {
        char *text = nullptr;
        int32_t m = 0;
        ASSERT_TRUE(xdr_vemString(&x, &text) && xdr_int(&x, &m));
        std::string entry = std::string(text) + ":" + std::to_string(m);
        free(text);
        for (int j = 0; j < m; j++) {
            int32_t w = 0;
            ASSERT_TRUE(xdr_vemString(&x, &text) && xdr_int(&x, &w));
            entry += std::string(" ") + text + "=" + std::to_string(w);
            free(text);
        }
        seen.push_back(entry);
    }
    XDR_DESTROY(&x);
    // The order of a hash table is not promised. The outer entries are sorted, "o2" before
    // "outer1", and for the two inner pairs either order is accepted.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "o2:0");
    EXPECT_TRUE(seen[1] == "outer1:2 i1=11 inner2=22" || seen[1] == "outer1:2 inner2=22 i1=11")
        << seen[1];
    // Encoding only, with a table and a header.
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
    EXPECT_FALSE(xdr_vemNestedTable(&x, outer, &hd));
    XDR_DESTROY(&x);
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    EXPECT_FALSE(xdr_vemNestedTable(&x, nullptr, &hd));
    EXPECT_FALSE(xdr_vemNestedTable(&x, outer, nullptr));
    XDR_DESTROY(&x);
    // The values are local variables, so the tables are destroyed without freeing them.
    hashDestroyNoValues(inner);
    hashDestroyNoValues(outer);

    // A roll-up entry: its host table and values go, its path stays with whoever has it.
    char path[] = "/a/b";
    // freeSlotTable frees the entry, its hosts and their names, so these come from calloc and
    // strdup. The path is a local array, and an attempt to free it would crash the test.
    auto *entry = static_cast<vemSlotTable *>(calloc(1, sizeof(vemSlotTable)));
    entry->path = path;
    entry->hosts = hashCreate(11);
    for (const char *host : {"hosta", "hostb"}) {
        auto *slot = static_cast<vemHostSlot *>(calloc(1, sizeof(vemHostSlot)));
        slot->host = strdup(host);
        slot->slots = 2;
        hashInsert(entry->hosts, host, slot);
    }
    freeSlotTable(entry);
    freeSlotTable(nullptr);
    EXPECT_STREQ(path, "/a/b");
}

// Checks the order of fields on the wire, fields that depend on a flag, size bounds with texts of
// many lengths, and replies that end too early.
TEST(VemGenericRecords, WireOrderAndGates)
{
    // Identifier records put text2 before text1.
    vemIdText3 r{9, s("one"), s("two"), s("")};
    std::vector<char> buf(256);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_vemIdText3(&x, &r, nullptr));
    // The identifier word and the length word take 4 bytes each, so the first text starts at byte
    // 8.
    EXPECT_EQ(std::string(buf.data() + 8, 3), "two");
    XDR_DESTROY(&x);
    // A slot plan ends with text4 only under flag 2.
    for (int flags : {0, 2}) {
        vemSlotItem item{s("i"), 1};
        // text4 is set in both rounds, so the flag alone decides whether it is sent.
        vemSlotPlanRec p{s("a"), s("b"), 1, flags, s("c"), 1, &item, s("d")};
        vemHeader hd{};
        hd.version = VEM_PROTOCOL_VERSION;
        xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
        ASSERT_TRUE(xdr_vemSlotPlanRec(&x, &p, &hd));
        uint32_t len = XDR_GETPOS(&x);
        XDR_DESTROY(&x);
        EXPECT_LE(len, static_cast<uint32_t>(xdrsize_vemSlotPlanRec(&p)));
        vemSlotPlanRec back{};
        xdrmem_create(&x, buf.data(), len, XDR_DECODE);
        ASSERT_TRUE(xdr_vemSlotPlanRec(&x, &back, &hd));
        // The decoder must use up exactly what was encoded, or a field following this record would
        // be read from the wrong place.
        EXPECT_EQ(XDR_GETPOS(&x), len);
        XDR_DESTROY(&x);
        EXPECT_EQ(back.text4 != nullptr, flags == 2);
        // freeSlotPlanRec frees the record itself along with its contents, so the decoded record
        // is moved to the heap first. Its texts go with it and must not be freed again through
        // back.
        auto *heap = static_cast<vemSlotPlanRec *>(malloc(sizeof back));
        *heap = back;
        freeSlotPlanRec(heap);
    }
    // Texts of every length modulo 4 fit their size bound.
    const char *t[] = {"a", "ab", "abc", "abcd", "abcde", "abcdef"};
    vemIdText3 items[6];
    for (int i = 0; i < 6; i++)
        items[i] = {i, s(t[i]), s(t[(i + 1) % 6]), s(t[(i + 2) % 6])};
    vemIdText3Group g{s("ab"), s("abcde"), 6, items};
    // The texts have lengths 1 to 6, shifted by one and two places for the other fields, so the
    // paddings mix. The buffer is exactly as large as the bound, and a single missing byte of
    // padding would fail the encoding.
    std::vector<char> exact(static_cast<size_t>(xdrsize_vemIdText3Group(&g)));
    xdrmem_create(&x, exact.data(), static_cast<uint32_t>(exact.size()), XDR_ENCODE);
    vemHeader hd{};
    EXPECT_TRUE(xdr_vemIdText3Group(&x, &g, &hd));
    XDR_DESTROY(&x);
    // Replies cut inside an element keep nothing of it (LeakSanitizer watches).
    for (size_t cut : {size_t{12}, size_t{20}, size_t{24}}) {
        SCOPED_TRACE(cut);
        // The wire holds the count in 4 bytes, "name" up to byte 12 and "text" up to byte 20, then
        // zeros. The cuts thus end after the first text, after the second, and one word further
        // on.
        std::vector<char> wire(64);
        xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_ENCODE);
        int32_t one = 1;
        char *a = s("name"), *b = s("text");
        ASSERT_TRUE(xdr_int(&x, &one) && xdr_vemString(&x, &a) && xdr_vemString(&x, &b));
        XDR_DESTROY(&x);
        xdrmem_create(&x, wire.data(), static_cast<uint32_t>(cut), XDR_DECODE);
        int count = 0;
        EXPECT_EQ(xdr_vemGroupInfoList(&x, &count, &hd), nullptr);
        XDR_DESTROY(&x);
        xdrmem_create(&x, wire.data(), static_cast<uint32_t>(cut), XDR_DECODE);
        EXPECT_EQ(xdr_vemReply13(&x, &count, &hd), nullptr);
        // A failed decode leaves -1 in the count, which tells it from a valid reply with no
        // elements.
        EXPECT_EQ(count, -1);
        XDR_DESTROY(&x);
    }
    vemSlotRuleRec rule{};
    rule.kind = 5;
    clearSlotRuleRec(&rule);
    // Clearing brings the kind back to 1, not to 0.
    EXPECT_EQ(rule.kind, 1);
}

// For each kind of event: build it on the heap, copy it, free the source, then read the copy. A
// pointer still shared with the source would be read after its release, and freed twice at the
// end.
TEST(VemCopies, ACopyOutlivesItsSource)
{
    // Every source is built on the heap and freed before the copy is read.
    auto *alloc = static_cast<vemAllocEvent *>(calloc(1, sizeof(vemAllocEvent)));
    alloc->allocId = strdup("a1");
    alloc->consumer = strdup("/c");
    alloc->hostCount = 1;
    alloc->hosts = static_cast<vemHostSlot *>(calloc(1, sizeof(vemHostSlot)));
    alloc->hosts[0] = {strdup("hosta"), 2};
    alloc->attrs = static_cast<vemAttrList *>(calloc(1, sizeof(vemAttrList)));
    // One text value and one number: the text needs memory of its own in the copy, the number is
    // copied as it is.
    alloc->attrs[0].count = 2;
    alloc->attrs[0].items = static_cast<vemNamedValue *>(calloc(2, sizeof(vemNamedValue)));
    alloc->attrs[0].items[0].name = strdup("type");
    alloc->attrs[0].items[0].value.kind = VEM_VALUE_STRING;
    alloc->attrs[0].items[0].value.v.str = strdup("linux");
    alloc->attrs[0].items[1].name = strdup("ncpus");
    alloc->attrs[0].items[1].value.kind = VEM_VALUE_INT;
    alloc->attrs[0].items[1].value.v.i = 8;
    vemAllocEvent *allocCopy = copyAllocEvent(alloc);
    freeAllocEvent(alloc);
    ASSERT_NE(allocCopy, nullptr);
    EXPECT_STREQ(allocCopy->hosts[0].host, "hosta");
    EXPECT_STREQ(allocCopy->attrs[0].items[0].value.v.str, "linux");
    EXPECT_EQ(allocCopy->attrs[0].items[1].value.v.i, 8);
    freeAllocEvent(allocCopy);

    auto *rel = static_cast<vemReleaseEvent *>(calloc(1, sizeof(vemReleaseEvent)));
    rel->count = 1;
    auto *entries = static_cast<vemReleaseEntry *>(calloc(1, sizeof(vemReleaseEntry)));
    entries[0].allocId = strdup("a1");
    entries[0].kind = 1;
    entries[0].pairCount = 1;
    entries[0].pairs = static_cast<vemHostSlot *>(calloc(1, sizeof(vemHostSlot)));
    entries[0].pairs[0] = {strdup("hostb"), 3};
    rel->entries = entries;
    rel->text1 = strdup("t");
    vemReleaseEvent *relCopy = copyReleaseEvent(rel);
    freeReleaseEvent(rel);
    ASSERT_NE(relCopy, nullptr);
    // The entries field has no record type of its own here, so the copy's array is cast back
    // before it is read.
    auto *ce = static_cast<vemReleaseEntry *>(relCopy->entries);
    EXPECT_STREQ(ce[0].allocId, "a1");
    EXPECT_STREQ(ce[0].pairs[0].host, "hostb");
    EXPECT_EQ(ce[0].kind, 1);
    freeReleaseEvent(relCopy);

    auto *cs = static_cast<vemContainerStateEvent *>(calloc(1, sizeof(vemContainerStateEvent)));
    cs->containerId = strdup("c1");
    cs->state = 4;
    cs->allocId = strdup("a1");
    vemContainerStateEvent *csCopy = copyContainerStateEvent(cs);
    freeContainerStateEvent(cs);
    EXPECT_STREQ(csCopy->containerId, "c1");
    EXPECT_EQ(csCopy->state, 4);
    freeContainerStateEvent(csCopy);

    auto *hs = static_cast<vemHostStateEvent *>(calloc(1, sizeof(vemHostStateEvent)));
    hs->host = strdup("hosta");
    hs->text2 = strdup("/c");
    hs->word1 = 2;
    vemHostStateEvent *hsCopy = copyHostStateEvent(hs);
    freeHostStateEvent(hs);
    EXPECT_STREQ(hsCopy->text2, "/c");
    EXPECT_EQ(hsCopy->word1, 2);
    freeHostStateEvent(hsCopy);

    vemProcBlock src{};
    initProcBlock(&src);
    vemProcBlock dst{};
    initProcBlock(&dst);
    // The target already has three entries and the source none. The copy must release the old ones
    // and not leave their count or pointer behind.
    dst.entryCount = 3;
    dst.entries = static_cast<vemProcEntry *>(calloc(3, sizeof(vemProcEntry)));
    src.valueCount = 2;
    src.values = static_cast<int *>(calloc(2, sizeof(int)));
    src.values[1] = 9;
    EXPECT_EQ(copyProcBlock(&dst, &src), 0);
    EXPECT_EQ(dst.entryCount, 0);
    EXPECT_EQ(dst.entries, nullptr);
    // The source's array goes before the copy's is read, so the 9 below can only come from memory
    // of the copy's own.
    free(src.values);
    EXPECT_EQ(dst.values[1], 9);
    EXPECT_EQ(dst.word1, -1);
    free(dst.values);

    vemUsage u{};
    initUsage(&u);
    // An unset usage value is -1.0, which can be told from a measured 0.
    EXPECT_EQ(u.values[18], -1.0);
    vemEvent ev{5, nullptr};
    clearVemEvent(&ev);
    EXPECT_EQ(ev.type, 0);
}

// Covers the small helpers: ordering identifiers, computing a size, freeing nested arrays, and
// checking a start request.
TEST(VemCopies, SmallRoutines)
{
    const char *ids[] = {"100", "9", "10", "11"};
    // Shorter identifiers come first and equal lengths go by text, which gives numeric order: 9,
    // 10, 11, 100. Plain text order would give 10, 100, 11, 9.
    qsort(ids, 4, sizeof *ids, compareIdByLength);
    EXPECT_STREQ(ids[0], "9");
    EXPECT_STREQ(ids[1], "10");
    EXPECT_STREQ(ids[2], "11");
    EXPECT_STREQ(ids[3], "100");
    EXPECT_EQ(xdrsizeTextPair16(nullptr, "x"), 0);
    // "abc" counts 4, the missing second text 0 and the fixed part 16, so 20. Without the first
    // text the size is 0, as the line above shows.
    EXPECT_EQ(xdrsizeTextPair16("abc", nullptr), 4 + 0 + 16);
    auto *pairs = static_cast<vemTextPair *>(calloc(3, sizeof(vemTextPair)));
    for (int i = 0; i < 3; i++)
        pairs[i] = {strdup("a"), strdup("b")};
    freeTextPairArray(pairs, 3);
    // Host information: names counted from the list, text values freed per host.
    auto **names = static_cast<char **>(calloc(4, sizeof(char *)));
    // Three of the four slots are filled. The last stays null from calloc and ends the list, so
    // the count of names is found without being passed.
    for (int i = 0; i < 3; i++)
        names[i] = strdup("n");
    auto *hosts = static_cast<vemHostInfoEntry *>(calloc(2, sizeof(vemHostInfoEntry)));
    for (int i = 0; i < 2; i++) {
        hosts[i].host = strdup("h");
        // One value for each of the three names. Just the middle one owns a text, so the freeing
        // has to go by the kind of the value.
        hosts[i].values = static_cast<vemValue *>(calloc(3, sizeof(vemValue)));
        hosts[i].values[1].kind = VEM_VALUE_STRING;
        hosts[i].values[1].v.str = strdup("text");
    }
    freeHostInfo(hosts, 2, names);
    vemContainerStartReq req{s("a"), s("b"), nullptr, nullptr, 0, nullptr, 0, nullptr, 0};
    // The request has its two texts but no specification, and that alone gets it refused.
    EXPECT_EQ(checkStartRequest(&req), -1);
    vemActivitySpec spec;
    // Sets the defaults first; the members would otherwise be indeterminate, and the command is
    // then filled in on top.
    initActivitySpec(&spec);
    spec.command = s("run");
    req.spec = &spec;
    EXPECT_EQ(checkStartRequest(&req), 0);
    // The same request was accepted a moment ago, so one limit of -2 is enough to have it refused.
    spec.limits[3].soft = -2;
    EXPECT_EQ(checkStartRequest(&req), -1);
}

} // namespace
