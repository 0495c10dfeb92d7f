// Address preference: masks and filters moving the matching address to the front, the family
// order, mask checks and parsing, host-record copies and address text without port.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/net/addrpref.h"
#include "sock_testutil.h"

using socktest::addr;
using socktest::freeList;
using socktest::makeList;
using socktest::sa;
using socktest::texts;
using Strings = std::vector<std::string>;

namespace
{

// The IPv6 setting is process-wide, so it is put back after each test as well as set before it.
class AddrPref : public ::testing::Test
{
  protected:
    // IPv4 usable, IPv6 not: the family order puts IPv4 first.
    void SetUp() override { setIPv6Enabled_(0); }
    void TearDown() override { setIPv6Enabled_(0); }
};

// A host record over caller storage.
struct HostRecord {
    // Backing storage: list points into addrs, and h points into list. Copying a HostRecord would
    // leave the copy's pointers aimed at the source, so the tests build a fresh one for each call.
    std::vector<struct in_addr> addrs;
    std::vector<char *> list;
    struct hostent h {
    };

    explicit HostRecord(const std::vector<const char *> &texts)
    {
        for (const char *t : texts) {
            struct in_addr a;
            inet_pton(AF_INET, t, &a);
            addrs.push_back(a);
        }
        // A second pass is needed because push_back may move the addresses while addrs grows;
        // pointers taken in the first loop could dangle.
        for (auto &a : addrs)
            list.push_back(reinterpret_cast<char *>(&a));
        list.push_back(nullptr);
        h.h_name = const_cast<char *>("hosta.example");
        h.h_addrtype = AF_INET;
        h.h_length = 4;
        h.h_addr_list = list.data();
    }

    // Reads through h_addr_list up to its null, so it shows the order that the function under test
    // left behind, not the order given to the constructor.
    Strings order() const
    {
        Strings out;
        char buf[32];
        for (char **p = h.h_addr_list; *p != nullptr; p++)
            out.push_back(inet_ntop(AF_INET, *p, buf, sizeof buf));
        return out;
    }
};

TEST_F(AddrPref, MaskMovesTheFirstMatchingNodeToTheFront)
{
    const struct {
        const char *masks;
        std::vector<const char *> list;
        int result;
        Strings order;
    } rows[] = {
        // The first node matches the second mask and is first already.
        {"10.1.0.0/16 192.168.0.0/16", {"192.168.2.7", "10.1.4.4"}, 1, {"192.168.2.7", "10.1.4.4"}},
        {"10.1.0.0/16", {"192.168.2.7", "10.1.4.4"}, 1, {"10.1.4.4", "192.168.2.7"}},
        // 0 bits take the first address of the mask's family.
        {"1.2.3.4/0",
         {"2001:db8::5", "10.0.0.5", "192.168.1.5"},
         1,
         {"10.0.0.5", "2001:db8::5", "192.168.1.5"}},
        {"10.0.0.1/32",
         {"10.0.0.2", "10.0.0.1", "10.0.0.3"},
         1,
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"10.0.0.1/32", {"10.0.0.2", "10.0.0.3"}, 0, {"10.0.0.2", "10.0.0.3"}},
        {"2001:db8::/32", {"10.0.0.5", "2001:db8::5"}, 1, {"2001:db8::5", "10.0.0.5"}},
        // Bad items are skipped; the next one still counts.
        {"10.0.0.0 10.0.0.0/40 hosta/8 192.168.0.0/16",
         {"10.0.0.5", "192.168.1.5"},
         1,
         {"192.168.1.5", "10.0.0.5"}},
        // An empty item ends the list: what follows is not read.
        {"10.9.0.0/16  192.168.0.0/16",
         {"10.0.0.5", "192.168.1.5"},
         0,
         {"10.0.0.5", "192.168.1.5"}},
        {"", {"10.0.0.5", "192.168.1.5"}, 0, {"10.0.0.5", "192.168.1.5"}},
    };
    for (const auto &r : rows) {
        struct addrinfo *list = makeList(r.list);
        // Takes the address of the head because the head may change. The list is then read and
        // freed through the new one.
        EXPECT_EQ(sortAddrinfoByMask_(&list, r.masks), r.result) << r.masks;
        EXPECT_EQ(texts(list), r.order) << r.masks;
        freeList(list);
    }
    struct addrinfo *none = nullptr;
    EXPECT_EQ(sortAddrinfoByMask_(&none, "10.0.0.0/8"), 0);
    EXPECT_EQ(sortAddrinfoByMask_(nullptr, "10.0.0.0/8"), 0);
}

TEST_F(AddrPref, OverLongItemEndsTheList)
{
    std::string longItem(70, '1');
    std::string masks = longItem + " 192.168.0.0/16";
    struct addrinfo *list = makeList({"10.0.0.5", "192.168.1.5"});
    EXPECT_EQ(sortAddrinfoByMask_(&list, masks.c_str()), 0);
    EXPECT_EQ(texts(list), (Strings{"10.0.0.5", "192.168.1.5"}));
    freeList(list);

    netFilterList *filter = nullptr;
    // Parsing still succeeds and keeps the entry read before the over-long item, so the count is
    // 1. The strict check below refuses the whole text instead.
    ASSERT_EQ(parseNetFilterList_(("10.0.0.0/8 " + masks).c_str(), &filter), 0);
    EXPECT_EQ(filter->count, 1);
    freeNetFilterList_(filter);
    EXPECT_EQ(checkIpMaskList_(masks.c_str()), -1);
}

TEST_F(AddrPref, FamilyOrderIsAStablePartitionAndTheNameStaysInFront)
{
    struct addrinfo *list = makeList({"2001:db8::5", "10.0.0.5", "2001:db8::6", "192.168.1.5"});
    ASSERT_EQ(sortAddrinfoByFamily_(&list, 0), 0);
    EXPECT_EQ(texts(list), (Strings{"10.0.0.5", "192.168.1.5", "2001:db8::5", "2001:db8::6"}));
    // By the getaddrinfo convention the canonical name hangs on the first node. The list began
    // with an IPv6 node, so the name had to pass to the IPv4 node now in front.
    ASSERT_NE(list->ai_canonname, nullptr);
    EXPECT_STREQ(list->ai_canonname, "hosta");
    int named = 0;
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next)
        named += ai->ai_canonname != nullptr;
    // Exactly one node carries the name: it was moved, not duplicated.
    EXPECT_EQ(named, 1);
    freeList(list);

    // The mask first, then the families.
    list = makeList({"2001:db8::5", "10.0.0.5", "192.168.1.5"});
    EXPECT_EQ(sortAddrinfoByMask_(&list, "192.168.1.0/24"), 1);
    sortAddrinfoByFamily_(&list, 0);
    EXPECT_EQ(texts(list), (Strings{"192.168.1.5", "10.0.0.5", "2001:db8::5"}));
    EXPECT_STREQ(list->ai_canonname, "hosta");
    freeList(list);

    // Only IPv4 can be used here, so a preference for IPv6 does not count.
    list = makeList({"2001:db8::5", "10.0.0.5"});
    sortAddrinfoByFamily_(&list, 1);
    EXPECT_EQ(texts(list), (Strings{"10.0.0.5", "2001:db8::5"}));
    freeList(list);

    // With a single family there is nothing to separate, and the order 7, 5, 6 shows that
    // addresses are not compared with each other.
    list = makeList({"2001:db8::7", "2001:db8::5", "2001:db8::6"});
    sortAddrinfoByFamily_(&list, 0);
    EXPECT_EQ(texts(list), (Strings{"2001:db8::7", "2001:db8::5", "2001:db8::6"}));
    freeList(list);

    struct addrinfo *empty = nullptr;
    EXPECT_EQ(sortAddrinfoByFamily_(&empty, 0), 0);
    EXPECT_EQ(empty, nullptr);
}

TEST_F(AddrPref, FilterResults)
{
    netFilterList *filter = nullptr;
    ASSERT_EQ(parseNetFilterList_("192.168.0.0/16", &filter), 0);
    const struct {
        std::vector<const char *> list;
        // 1: a match is now in front. 2: the single address does not match. 0: none of several
        // matches. 3, checked in the loop: there is no filter to apply.
        int result;
        Strings order;
    } rows[] = {
        {{"10.0.0.5", "192.168.3.3"}, 1, {"192.168.3.3", "10.0.0.5"}},
        {{"10.0.0.5"}, 2, {"10.0.0.5"}},
        {{"10.0.0.5", "10.0.0.6"}, 0, {"10.0.0.5", "10.0.0.6"}},
        // An IPv4 entry never matches an IPv6 node.
        {{"::ffff:192.168.3.3"}, 2, {"::ffff:192.168.3.3"}},
    };
    for (const auto &r : rows) {
        struct addrinfo *list = makeList(r.list);
        EXPECT_EQ(sortAddrinfoByFilter_(&list, filter), r.result) << r.list[0];
        EXPECT_EQ(texts(list), r.order);
        // Without a filter the call returns 3, whatever the list holds.
        EXPECT_EQ(sortAddrinfoByFilter_(&list, nullptr), 3);
        freeList(list);
    }
    struct addrinfo *empty = nullptr;
    EXPECT_EQ(sortAddrinfoByFilter_(&empty, filter), 0);
    freeNetFilterList_(filter);
}

TEST_F(AddrPref, HostRecordsSwapTheMatchWithTheFirst)
{
    netFilterList *filter = nullptr;
    ASSERT_EQ(parseNetFilterList_("10.2.0.0/16", &filter), 0);
    // The match trades places with the first address, where the linked list shifts the others
    // back: 10.1, 10.3, 10.2 becomes 10.2, 10.3, 10.1, not 10.2, 10.1, 10.3. The results mean the
    // same as for the filter above, with 3 for null masks.
    const struct {
        std::vector<const char *> addrs;
        const char *masks;
        int result;
        Strings order;
    } rows[] = {
        {{"10.1.0.1", "10.3.0.1", "10.2.0.1"},
         "10.2.0.0/16",
         1,
         {"10.2.0.1", "10.3.0.1", "10.1.0.1"}},
        {{"10.2.0.1", "10.3.0.1"}, "10.2.0.0/16", 1, {"10.2.0.1", "10.3.0.1"}},
        {{"10.1.0.1"}, "10.2.0.0/16", 2, {"10.1.0.1"}},
        {{"10.1.0.1", "10.3.0.1"}, "10.2.0.0/16", 0, {"10.1.0.1", "10.3.0.1"}},
        {{}, "10.2.0.0/16", 0, {}},
        {{"10.1.0.1"}, nullptr, 3, {"10.1.0.1"}},
    };
    for (const auto &r : rows) {
        HostRecord byMask(r.addrs);
        EXPECT_EQ(sortHostentByMask_(&byMask.h, r.masks), r.result);
        EXPECT_EQ(byMask.order(), r.order);
        // A fresh record, since the call by mask has already reordered the first one. The filter
        // holds the same network as the masks, so both must give the same result and order.
        HostRecord byFilter(r.addrs);
        EXPECT_EQ(sortHostentByFilter_(&byFilter.h, r.masks != nullptr ? filter : nullptr),
                  r.result);
        EXPECT_EQ(byFilter.order(), r.order);
    }
    freeNetFilterList_(filter);
}

TEST_F(AddrPref, MaskListCheck)
{
    const struct {
        const char *masks;
        int result;
    } rows[] = {
        {"10.0.0.0/8", 0},
        {"10.0.0.0/8 192.168.0.0/16", 0},
        {"10.0.0.0/", 0},
        {"0.0.0.0/0", 0},
        {"10.0.0.0/33", -1},
        {"10.0.0.0/2x", -1},
        {"10.0.0/8", -1},
        {"10.0.0.0", -1},
        {"10.0.0.0/8  192.168.0.0/16", -1},
        {"10.0.0.0/8 ", -1},
        {"", -1},
        {"255.255.255.255/32", -1},
        {"::1/8", -1},
        {"hosta/8", -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(checkIpMaskList_(r.masks), r.result) << "<" << r.masks << ">";
    // A null list passes, unlike an empty text, which fails above.
    EXPECT_EQ(checkIpMaskList_(nullptr), 0);
}

TEST_F(AddrPref, FilterListParsing)
{
    netFilterList *filter = nullptr;
    // Two of the five items are dropped, the word and the IPv6 address, and the rest keep their
    // order. The last one has nothing after its slash and gets 0 bits.
    ASSERT_EQ(parseNetFilterList_("10.0.0.0/8 bad 192.168.1.0/24 ::1/8 172.16.0.0/", &filter), 0);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->count, 3);
    const char *want[] = {"10.0.0.0", "192.168.1.0", "172.16.0.0"};
    const int bits[] = {8, 24, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(filter->entries[i].addr.ss_family, AF_INET);
        EXPECT_EQ(socktest::text(reinterpret_cast<struct sockaddr *>(&filter->entries[i].addr)),
                  want[i]);
        EXPECT_EQ(filter->entries[i].bits, bits[i]);
    }
    EXPECT_EQ(freeNetFilterList_(filter), 0);

    // A recognisable pointer value that is compared but not dereferenced. With null text the call
    // succeeds without writing the output, so a caller has to initialise its pointer before the
    // call.
    netFilterList *untouched = reinterpret_cast<netFilterList *>(&filter);
    EXPECT_EQ(parseNetFilterList_(nullptr, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<netFilterList *>(&filter));
    EXPECT_EQ(parseNetFilterList_("10.0.0.0/8", nullptr), -1);
    // Text without a usable item is not an error: the result is a list of zero entries, which
    // still has to be freed.
    ASSERT_EQ(parseNetFilterList_("nothing useful", &filter), 0);
    EXPECT_EQ(filter->count, 0);
    freeNetFilterList_(filter);
    EXPECT_EQ(freeNetFilterList_(nullptr), -1);
}

TEST_F(AddrPref, ItemPieces)
{
    const struct {
        const char *item;
        int result;
        const char *addrPart;
        int bits;
    } splits[] = {
        {"10.0.0.0/8", 0, "10.0.0.0", 8},
        {"10.0.0.0/", 0, "10.0.0.0", 0},
        {"10.0.0.0/032", 0, "10.0.0.0", 32},
        {"10.0.0.0/33", -1, nullptr, 0},
        {"10.0.0.0/99999999999", -1, nullptr, 0},
        {"10.0.0.0/-1", -1, nullptr, 0},
        {"10.0.0.0", -1, nullptr, 0},
    };
    for (const auto &s : splits) {
        // The split cuts the text in place at the slash, so it needs a writable copy; afterwards
        // item.c_str() reads as the address alone.
        std::string item = s.item;
        // 99 is not a valid bit count for IPv4, so a success that forgot to store the bits would
        // show. The item "/032" must give 32, which means decimal reading; octal would give 26.
        uint8_t bits = 99;
        EXPECT_EQ(splitMaskBits_(item.data(), &bits), s.result) << s.item;
        if (s.result == 0) {
            EXPECT_STREQ(item.c_str(), s.addrPart);
            EXPECT_EQ(bits, s.bits);
        }
    }

    // Here 0 means yes, the opposite of isDigitsOrEmpty_ below. Empty fields are not counted, so
    // "1..2.3.4" still has four, while "1.2.3." has three and fails.
    for (auto [text, want] : std::vector<std::pair<const char *, int>>{
             {"1.2.3.4", 0}, {"1.2.3", -1}, {"1..2.3.4", 0}, {"1.2.3.", -1}, {"", -1}}) {
        std::string t = text;
        EXPECT_EQ(hasFourDottedFields_(t.data()), want) << text;
    }

    EXPECT_EQ(isDigitsOrEmpty_(""), 1);
    EXPECT_EQ(isDigitsOrEmpty_("0123"), 1);
    EXPECT_EQ(isDigitsOrEmpty_("12a"), 0);
    EXPECT_EQ(isDigitsOrEmpty_(nullptr), 0);
}

TEST_F(AddrPref, BlankTokensAreTakenWholeOrNotAtAll)
{
    char buf[8];
    const char *rest = nextBlankToken_("abc def", buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(rest, "def");
    // Null means that nothing follows, not that nothing was found: buf holds the last token. A
    // caller has to use buf before it stops on null.
    EXPECT_EQ(nextBlankToken_(rest, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "def");
    // Seven characters fit into eight bytes; eight do not, and nothing of them is kept.
    EXPECT_STREQ(nextBlankToken_("1234567\tx", buf, sizeof buf), "x");
    EXPECT_STREQ(buf, "1234567");
    // The over-long token is passed over, and the rest is still returned. An empty buf alone
    // therefore cannot tell it from the leading blank tested below.
    EXPECT_STREQ(nextBlankToken_("12345678 x", buf, sizeof buf), "x");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(nextBlankToken_("12345678", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(nextBlankToken_(" x", buf, sizeof buf), "x");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(nextBlankToken_(nullptr, buf, sizeof buf), nullptr);
}

TEST_F(AddrPref, PrefixMatches)
{
    const struct {
        const char *a;
        const char *b;
        int bits;
        int match;
    } rows[] = {
        {"10.1.2.3", "10.1.9.9", 16, 1},        {"10.1.2.3", "10.2.2.3", 16, 0},
        {"10.1.2.3", "99.9.9.9", 0, 1},         {"10.0.0.1", "10.0.0.1", 32, 1},
        {"10.0.0.1", "10.0.0.2", 32, 0},        {"10.0.0.1", "10.0.0.0", 31, 1},
        {"192.168.1.5", "192.168.1.0", 24, 1},  {"192.168.1.5", "192.168.0.0", 23, 1},
        {"192.168.1.5", "192.168.0.0", 24, 0},  {"2001:db8::1", "2001:db8:ffff::", 32, 1},
        {"2001:db8::1", "2001:db9::", 32, 0},   {"2001:db8::1", "3001::", 0, 1},
        {"2001:db8::1", "2001:db8::2", 127, 0}, {"10.0.0.1", "::ffff:10.0.0.1", 0, 0},
    };
    for (const auto &r : rows) {
        struct addrinfo *a = makeList({r.a}, nullptr);
        struct addrinfo *b = makeList({r.b}, nullptr);
        EXPECT_EQ(addrinfoPrefixMatch_(a, b, r.bits), r.match)
            << r.a << " " << r.b << "/" << r.bits;
        freeList(a);
        freeList(b);
    }
    struct in_addr x, y;
    // 1 and 129 differ in the top bit of the last byte, which is bit 25 of the address: 24 bits
    // match, 25 do not.
    inet_pton(AF_INET, "10.0.0.1", &x);
    inet_pton(AF_INET, "10.0.0.129", &y);
    EXPECT_EQ(ipv4PrefixMatch_(&x, &y, 24), 1);
    EXPECT_EQ(ipv4PrefixMatch_(&x, &y, 25), 0);
    // A null address does not match, even with 0 bits to compare.
    EXPECT_EQ(ipv4PrefixMatch_(&x, nullptr, 0), 0);
}

TEST_F(AddrPref, MoveToFrontUnlinksOnlyItsNode)
{
    struct addrinfo *list = makeList({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    // The other nodes keep their order: 1, 2, 3 becomes 3, 1, 2.
    moveAddrinfoToFront_(list->ai_next->ai_next, &list);
    EXPECT_EQ(texts(list), (Strings{"10.0.0.3", "10.0.0.1", "10.0.0.2"}));
    moveAddrinfoToFront_(list, &list);
    EXPECT_EQ(texts(list), (Strings{"10.0.0.3", "10.0.0.1", "10.0.0.2"}));
    struct addrinfo *stranger = makeList({"10.9.9.9"});
    // A node that is not in the list is left out of it. Both lists therefore remain separate, and
    // each is freed on its own.
    moveAddrinfoToFront_(stranger, &list);
    EXPECT_EQ(texts(list), (Strings{"10.0.0.3", "10.0.0.1", "10.0.0.2"}));
    freeList(stranger);
    freeList(list);
}

TEST_F(AddrPref, HostRecordCopyFitsOrFails)
{
    HostRecord src({"10.0.0.1", "10.0.0.2"});
    char *aliases[] = {const_cast<char *>("a1"), const_cast<char *>("alias-two"), nullptr};
    // The constructor leaves h_aliases null, so a test that needs aliases supplies its own array,
    // ended by null.
    src.h.h_aliases = aliases;

    // The smallest buffer that holds the copy; one byte less does not.
    std::vector<char> buf(512);
    int fits = -1;
    struct hostent copy {
    };
    // The size is searched for, not written down, because the copy includes pointer arrays and so
    // depends on the pointer width. Going up by one byte makes the first success the smallest fit.
    for (int size = 1; size <= 512 && fits < 0; size++)
        if (copyHostent_(&copy, buf.data(), size, &src.h) == 0)
            fits = size;
    ASSERT_GT(fits, 0);
    EXPECT_EQ(copyHostent_(&copy, buf.data(), fits - 1, &src.h), -1);

    // A buffer of exactly the size found, so the copy must lie wholly within it.
    std::vector<char> exact(static_cast<size_t>(fits));
    ASSERT_EQ(copyHostent_(&copy, exact.data(), fits, &src.h), 0);
    // Pointers into this range prove that names, aliases and addresses were copied and do not
    // refer back to src.
    auto inside = [&](const void *p) {
        return p >= exact.data() && p < exact.data() + exact.size();
    };
    EXPECT_STREQ(copy.h_name, "hosta.example");
    EXPECT_TRUE(inside(copy.h_name));
    EXPECT_STREQ(copy.h_aliases[0], "a1");
    EXPECT_STREQ(copy.h_aliases[1], "alias-two");
    EXPECT_EQ(copy.h_aliases[2], nullptr);
    EXPECT_TRUE(inside(copy.h_aliases[1]));
    EXPECT_EQ(copy.h_addrtype, AF_INET);
    EXPECT_EQ(copy.h_length, 4);
    EXPECT_EQ(memcmp(copy.h_addr_list[1], src.h.h_addr_list[1], 4), 0);
    EXPECT_TRUE(inside(copy.h_addr_list[1]));
    EXPECT_EQ(copy.h_addr_list[2], nullptr);

    int remaining = 4;
    char small[4];
    // "abc" takes four bytes with its terminator. The call returns the position after them and
    // lowers remaining by the same amount, ready for the next string.
    EXPECT_EQ(copyStrAdvance_(small, "abc", &remaining), small + 4);
    EXPECT_EQ(remaining, 0);
    remaining = 3;
    // With three bytes the terminator does not fit. The call returns null and leaves remaining as
    // it was.
    EXPECT_EQ(copyStrAdvance_(small, "abc", &remaining), nullptr);
    EXPECT_EQ(remaining, 3);
}

TEST_F(AddrPref, CopyingLookUpReportsThroughItsErrorWord)
{
    struct hostent h {
    };
    // Starts non-null, so the null checked after a failure must have been written by the call.
    struct hostent *result = &h;
    char buf[1024];
    int err = 0;
    EXPECT_EQ(gethostbynameCopy_(nullptr, &h, buf, sizeof buf, &result, &err), -1);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(err, 11003);
    EXPECT_EQ(gethostbynameCopy_("127.0.0.1", &h, nullptr, 10, &result, &err), -1);
    EXPECT_EQ(err, 11003);
    // Four bytes cannot hold the record. A null name, a null buffer and a short buffer give the
    // same error word, so a caller cannot tell them apart by it.
    EXPECT_EQ(gethostbynameCopy_("127.0.0.1", &h, buf, 4, &result, &err), -1);
    EXPECT_EQ(err, 11003);
    EXPECT_EQ(result, nullptr);

    ASSERT_EQ(gethostbynameCopy_("127.0.0.1", &h, buf, sizeof buf, &result, &err), 0);
    // On success result is the caller's own record, whose pointers lead into buf, so buf has to
    // live as long as the record is used. The error word is set back to 0.
    EXPECT_EQ(result, &h);
    EXPECT_EQ(err, 0);
    char text[32];
    EXPECT_STREQ(inet_ntop(AF_INET, h.h_addr_list[0], text, sizeof text), "127.0.0.1");

    ASSERT_EQ(
        gethostbynamePreferCopy_("127.0.0.1", &h, buf, sizeof buf, &result, &err, "127.0.0.0/8"),
        0);
    EXPECT_EQ(result, &h);
}

TEST_F(AddrPref, AddressTextWithoutPort)
{
    // The addresses carry a port to show that it does not appear in the text.
    qzSockAddr v6 = addr("::1", 80);
    qzSockAddr v4 = addr("10.0.0.1", 80);
    char buf[64];
    EXPECT_STREQ(addrToText_(AF_INET6, sa(v6), buf, sizeof buf), "::1");
    EXPECT_STREQ(addrToText_(AF_INET, sa(v4), buf, sizeof buf), "10.0.0.1");
    // Eight characters and the terminator need nine bytes; with eight the call returns null and
    // does not shorten the text.
    EXPECT_STREQ(addrToText_(AF_INET, sa(v4), buf, 9), "10.0.0.1");
    EXPECT_EQ(addrToText_(AF_INET, sa(v4), buf, 8), nullptr);
    // The family argument decides, although the address itself is a valid IPv4 one.
    EXPECT_EQ(addrToText_(AF_UNSPEC, sa(v4), buf, sizeof buf), nullptr);

    qzSockAddr back;
    // 1 means converted, as with inet_pton. Bad text gives -1 and sets errno, where inet_pton
    // would return 0.
    EXPECT_EQ(textToAddr_(AF_INET, "10.0.0.9", sa(back)), 1);
    EXPECT_EQ(socktest::text(sa(back)), "10.0.0.9");
    EXPECT_EQ(textToAddr_(AF_INET6, "2001:db8::9", sa(back)), 1);
    EXPECT_EQ(socktest::text(sa(back)), "2001:db8::9");
    // Cleared first, so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(textToAddr_(AF_INET, "not-an-address", sa(back)), -1);
    EXPECT_EQ(errno, 10022);
}

} // namespace
