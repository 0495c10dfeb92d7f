// Batch utilities: job ids, path and name checks, number and text helpers, limits, the int
// list, the hash wrappers, value pairs, usage copies and the key/value list builder.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/hash.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"

namespace
{

// Wraps the output parameter of joinJobId64, so that an id can be used directly inside an
// expectation.
jobId64 join(int number, int index)
{
    jobId64 id = 0;
    joinJobId64(&id, number, index);
    return id;
}

TEST(JobIds, SplitJoinAndTextForms)
{
    struct Case {
        int number;
        int index;
        jobId64 id;
        const char *text;
    };
    // The array index sits in the upper 32 bits and the job number in the lower 32. Index 0 means
    // no array element and is left out of the text. Job number -1 gives the id -1 whatever the
    // index, so {-1, 7} cannot be told from {-1, 0} afterwards.
    const Case cases[] = {
        {1234, 5, (static_cast<jobId64>(5) << 32) | 1234, "1234[5]"},
        {1234, 0, 1234, "1234"},
        {7, 0x7fffffff, (static_cast<jobId64>(0x7fffffff) << 32) | 7, "7[2147483647]"},
        {-1, 7, -1, "-1"},
        {-1, 0, -1, "-1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(join(c.number, c.index), c.id) << c.text;
        int number = 0, index = 0;
        splitJobId64(c.id, &number, &index);
        EXPECT_EQ(number, c.number) << c.text;
        // The index given with job number -1 is lost in the join, so the split yields 0 for it,
        // not 7.
        EXPECT_EQ(index, c.id == -1 ? 0 : c.index) << c.text;
        char buf[QZB_JOBID_STR_SIZE];
        EXPECT_STREQ(qzb_jobIdStrBuf(c.id, buf), c.text);
        EXPECT_STREQ(qzb_jobIdStr(c.id), c.text);
    }
    // This form prints the id as one number: 5 * 4294967296 + 1234 = 21474837714.
    EXPECT_STREQ(qzb_jobId64Str((static_cast<jobId64>(5) << 32) | 1234), "21474837714");
    EXPECT_STREQ(qzb_jobId64Str(-1), "-1");
    // Bit 32 is set in the pointer value and must be dropped: the low 32 bits of 0x100000007 are
    // 7.
    EXPECT_EQ(ptrToInt(reinterpret_cast<void *>(static_cast<uintptr_t>(0x100000007ull))), 7);
}

TEST(PathsAndNames, WhichTextsAreAccepted)
{
    struct Case {
        const char *text;
        int jobGroup;
        int wildcard;
    };
    // The two checks are independent. A job group path starts with a slash, has no empty component
    // and no blank, and ends in a slash only if it is the root. The wildcard check accepts a
    // component made up of stars and gives -1 where a star is mixed with other characters, so
    // "/a/b*c" passes the first and fails the second, while "a/b" does the reverse.
    const Case cases[] = {
        {"/", 1, 0},      {"/a/b", 1, 0},  {"/a/", 0, 0},     {"/a//b", 0, 0},
        {"/a b", 0, 0},   {"/a\tb", 0, 0}, {"a/b", 0, 0},     {"/a/*", 1, 0},
        {"/a/*/b", 1, 0}, {"/a/**", 1, 0}, {"/a/b*c", 1, -1}, {"*x", 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isValidJobGroupPath(c.text), c.jobGroup) << c.text;
        EXPECT_EQ(checkWildcardPath_(c.text), c.wildcard) << c.text;
    }
}

TEST(PathsAndNames, UnixAndWindowsPartsOfASpoolPath)
{
    struct Case {
        const char *text;
        const char *unixPart; // nullptr: none
        const char *winPart;
    };
    // A bar separates the Unix part from the Windows part, and the blanks around it belong to
    // neither. Without a bar the form of the text decides: a leading slash is Unix, a double
    // backslash or a drive letter is Windows, and "spool" is neither. "/u|" has a Windows part
    // that is empty, which is not the same as none.
    const Case cases[] = {
        {"/share/spool \t|  \\\\srv\\spool", "/share/spool", "\\\\srv\\spool"},
        {"/share/spool", "/share/spool", nullptr},
        {"\\\\srv\\spool", nullptr, "\\\\srv\\spool"},
        {"d:\\spool", nullptr, "d:\\spool"},
        {"spool", nullptr, nullptr},
        {"/u|", "/u", ""},
    };
    for (const Case &c : cases) {
        // Both functions take writable text, so each gets a copy of its own and a change made by
        // one cannot affect the other.
        std::string forUnix = c.text, forWin = c.text;
        const char *u = unixPathPart_(forUnix.data());
        const char *w = winPathPart_(forWin.data());
        if (c.unixPart == nullptr)
            EXPECT_EQ(u, nullptr) << c.text;
        else
            EXPECT_STREQ(u, c.unixPart) << c.text;
        if (c.winPart == nullptr)
            EXPECT_EQ(w, nullptr) << c.text;
        else
            EXPECT_STREQ(w, c.winPart) << c.text;
    }
}

TEST(PathsAndNames, NqsNames)
{
    char buf[64];
    ASSERT_EQ(toNqsName_("q1@h1", buf, sizeof buf), 0);
    // The host moves to the front and the "@" turns into a colon, so only the prefix adds to the
    // length.
    EXPECT_STREQ(buf, "nqs://h1:q1");
    EXPECT_EQ(isNqsName_(buf), 1);
    EXPECT_EQ(isNqsName_("q1@h1"), 0);
    // 6 + 5 + 1 bytes are needed exactly.
    char exact[12];
    EXPECT_EQ(toNqsName_("q1@h1", exact, 12), 0);
    EXPECT_STREQ(exact, "nqs://h1:q1");
    // One byte short: the name would fit but its terminator would not, and the call fails instead
    // of cutting the text.
    EXPECT_EQ(toNqsName_("q1@h1", exact, 11), -1);
    // Without an "@" there is no host to put in front.
    EXPECT_EQ(toNqsName_("q1h1", buf, sizeof buf), -1);
}

TEST(PathsAndNames, OfficialNameOfUnknownHosts)
{
    // This name is handed back unchanged although it is no host. The result is a heap copy that
    // the caller frees.
    char *lost = generateHostOfficialName("lost_and_found");
    ASSERT_NE(lost, nullptr);
    EXPECT_STREQ(lost, "lost_and_found");
    free(lost);
    // The top-level domain "invalid" is reserved and does not resolve. With a cluster part after
    // the "@" the name is kept as given; without one, as in the last call, the result is null.
    char *kept = generateHostOfficialName("nosuchhost.invalid@c1");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "nosuchhost.invalid@c1");
    free(kept);
    EXPECT_EQ(generateHostOfficialName("nosuchhost.invalid"), nullptr);
}

TEST(Numbers, PercentParsing)
{
    struct Case {
        const char *text;
        int upper;
        int lower;
        int value;
    };
    // INT_MAX marks a refused text. The bounds themselves are refused too, so with 100 and 0 the
    // accepted values run from 1 to 99. The percent sign must be there once, at the very end,
    // after a number.
    const Case cases[] = {
        {"50%", 100, 0, 50},       {"50", 100, 0, INT_MAX},   {"5%0", 100, 0, INT_MAX},
        {"150%", 100, 0, INT_MAX}, {"100%", 100, 0, INT_MAX}, {"1%", 100, 0, 1},
        {"0%", 100, 0, INT_MAX},   {"%", 100, 0, INT_MAX},    {"50%%", 100, 0, INT_MAX},
        {"x%", 100, 0, INT_MAX},   {"", 100, 0, INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsePercentInt(c.text, c.upper, c.lower), c.value) << c.text;
    EXPECT_EQ(parsePercentInt(nullptr, 100, 0), INT_MAX);
}

TEST(Numbers, FloatEqualityInSinglePrecision)
{
    EXPECT_EQ(floatEqual(1.0f, 1.00009f), 1);
    // The float nearest to 1.0001 lies about 0.00010002 above 1, a little farther than 0.0001,
    // while 1.00009 stays below that. The pair brackets the tolerance closely.
    EXPECT_EQ(floatEqual(1.0f, 1.0001f), 0);
    EXPECT_EQ(floatEqual(1.00009f, 1.0f), 1);
    EXPECT_EQ(floatEqual(0.0f, -0.00005f), 1);
    // Equal magnitude with opposite sign must not count as equal.
    EXPECT_EQ(floatEqual(-3.5f, 3.5f), 0);
}

TEST(Numbers, SmallConversions)
{
    EXPECT_EQ(atoiOrInfinite("42"), 42);
    EXPECT_EQ(atoiOrInfinite("-7"), -7);
    // 0x80000001 as an int is -2147483647, the value returned for text that is not wholly a
    // number. A leading number does not help "4x".
    EXPECT_EQ(atoiOrInfinite("4x"), static_cast<int>(0x80000001));
    EXPECT_EQ(atoiOrInfinite(nullptr), static_cast<int>(0x80000001));
    // The first options= entry wins over a later one.
    EXPECT_EQ(parseOptionsValue_("a=1 options=17 options=3"), 17);
    EXPECT_EQ(parseOptionsValue_("opts=17"), 0);
    EXPECT_EQ(countTokens_("  a bb\tc \n"), 3);
    EXPECT_EQ(countTokens_(""), 0);
    // Null is an error and gives -1, which sets it apart from the empty text with its 0 tokens.
    EXPECT_EQ(countTokens_(nullptr), -1);
}

TEST(Limits, SizeLimitsScaleAndTheirRange)
{
    // Elements 1, 4, 5 and 8 hold multiples of 1024 and are the ones that change: 2048 becomes 2
    // and 10240 becomes 10. The -1 and 0 come through as they are. The other elements have values
    // that would visibly change if they were scaled by mistake.
    int limits[12] = {5000, 2048, -1, 0, 4096, 1024, 3000, 7000, 10240, 9000, 11000, 12000};
    int scaled[12];
    memcpy(scaled, limits, sizeof limits);
    scaleLimitsKB(scaled, 1);
    const int toMB[12] = {5000, 2, -1, 0, 4, 1, 3000, 7000, 10, 9000, 11000, 12000};
    EXPECT_EQ(std::vector<int>(scaled, scaled + 12), std::vector<int>(toMB, toMB + 12));
    // Scaling back restores the numbers exactly because the scaled ones were multiples of 1024; a
    // remainder would have been lost in the division.
    scaleLimitsKB(scaled, 0);
    const int back[12] = {5000, 2048, -1, 0, 4096, 1024, 3000, 7000, 10240, 9000, 11000, 12000};
    EXPECT_EQ(std::vector<int>(scaled, scaled + 12), std::vector<int>(back, back + 12));

    EXPECT_EQ(limitsFitIn2G(limits), 1);
    // 0x1fffff * 1024 is 2147482624, just below 2^31, so element 8 still fits, while 0x200000 *
    // 1024 is exactly 2^31 and does not. The INT_MAX elements are ones that are not scaled and so
    // do not count against the range.
    int big[12] = {INT_MAX, -1, -1, -1, -1, -1, INT_MAX, INT_MAX, 0x1fffff, INT_MAX, -1, -1};
    EXPECT_EQ(limitsFitIn2G(big), 1);
    big[8] = 0x200000;
    EXPECT_EQ(limitsFitIn2G(big), 0);
    // Too large to scale: the largest int, never a wrapped negative limit.
    scaleLimitsKB(big, 0);
    EXPECT_EQ(big[8], INT_MAX);
}

// Walks the list through intList_next. Passing the head as the current position yields the first
// node, each call stores that node's value in v, and a null return ends the walk.
std::vector<int> valuesOf(intList *head)
{
    std::vector<int> out;
    int v;
    for (intList *n = intList_next(head, head, &v); n != nullptr; n = intList_next(head, n, &v))
        out.push_back(v);
    return out;
}

TEST(IntList, KeepsUniqueValuesInItsOrder)
{
    // The argument picks the order: 1 keeps the list ascending, 0 descending.
    intList *up = intList_new(1);
    intList *down = intList_new(0);
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    int v = 0;
    // An empty list has no smallest or largest value, so the call reports -1.
    EXPECT_EQ(intList_min(up, &v), -1);
    EXPECT_EQ(intList_max(down, &v), -1);
    // 5 and 9 come twice. The repeated insert returns 0 like the others but adds nothing, so six
    // inserts leave four values.
    for (int x : {5, 1, 9, 5, 3, 9}) {
        EXPECT_EQ(intList_insert(up, x), 0);
        EXPECT_EQ(intList_insert(down, x), 0);
    }
    EXPECT_EQ(valuesOf(up), (std::vector<int>{1, 3, 5, 9}));
    EXPECT_EQ(valuesOf(down), (std::vector<int>{9, 5, 3, 1}));
    EXPECT_EQ(intList_count(up), 4);
    // The smallest value is at opposite ends of the two lists, so both are asked for both
    // extremes.
    ASSERT_EQ(intList_min(down, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(intList_max(down, &v), 0);
    EXPECT_EQ(v, 9);
    ASSERT_EQ(intList_min(up, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(intList_max(up, &v), 0);
    EXPECT_EQ(v, 9);
    intList_free(up);
    intList_free(down);
}

TEST(HashWrappers, IdAndTextKeys)
{
    HashTable table;
    qzbHashInit(&table);
    EXPECT_GE(table.size, 50);
    const jobId64 id = (static_cast<jobId64>(3) << 32) | 77;
    HashEntry *e = qzbHashAddId(&table, id);
    ASSERT_NE(e, nullptr);
    // The key is the id in decimal: 3 * 4294967296 + 77 = 12884901965.
    EXPECT_STREQ(e->key, "12884901965");
    // Adding a key that is already there gives null, not the old entry; finding the old one takes
    // qzbHashGetId.
    EXPECT_EQ(qzbHashAddId(&table, id), nullptr);
    EXPECT_EQ(qzbHashGetId(&table, id), e);
    int data = 5;
    e->data = &data; // not the table's: removal must not free it
    EXPECT_EQ(qzbHashRemoveId(&table, id), 1);
    // The result tells whether something was removed, so the second removal gives 0.
    EXPECT_EQ(qzbHashRemoveId(&table, id), 0);
    EXPECT_EQ(qzbHashGetId(&table, id), nullptr);

    HashEntry *s = qzbHashAddStr(&table, "queue1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(qzbHashAddStr(&table, "queue1"), nullptr);
    EXPECT_EQ(qzbHashGetStr(&table, "queue1"), s);
    s->data = &data;
    EXPECT_EQ(qzbHashRemoveStr(&table, "queue1"), 1);
    EXPECT_EQ(qzbHashGetStr(&table, "queue1"), nullptr);
    EXPECT_EQ(qzbHashAddStr(nullptr, "x"), nullptr);
    EXPECT_EQ(qzbHashAddStr(&table, nullptr), nullptr);
    EXPECT_EQ(qzbHashGetStr(&table, nullptr), nullptr);
    qzbHashInit(nullptr);
    // Both entries that pointed to the local variable have been removed by now, so the table holds
    // no pointer into this function's stack when it is torn down.
    h_destroyTabFree_(&table);
}

TEST(ValuePairs, SetReplaceGetCopyAndSize)
{
    valuePairList *list = nullptr;
    EXPECT_EQ(xdrsize_valuePairList(list), 0);
    // The first set creates the list, which is why the address of the pointer is passed.
    ASSERT_EQ(valuePairList_set(&list, 1003, "abc"), 0);
    ASSERT_NE(list, nullptr);
    // A null text is stored as an empty one, so that a stored key without text differs from a
    // missing key, for which the lookup returns null.
    ASSERT_EQ(valuePairList_set(&list, 7, nullptr), 0);
    // Setting a known key replaces its text and leaves the count at 2.
    ASSERT_EQ(valuePairList_set(&list, 1003, "replaced"), 0);
    EXPECT_EQ(list->count, 2);
    EXPECT_STREQ(valuePairList_get(list, 1003), "replaced");
    EXPECT_STREQ(valuePairList_get(list, 7), "");
    EXPECT_EQ(valuePairList_get(list, 8), nullptr);
    // (4 + 8 + 8) for "replaced", (4 + 8 + 0) for the empty text, then the count word.
    EXPECT_EQ(xdrsize_valuePairList(list), 36);

    valuePairList *copy = valuePairList_copy(list);
    ASSERT_NE(copy, nullptr);
    // Freed before the copy is read, which shows that the copy has texts of its own. The call also
    // sets the caller's pointer to null.
    valuePairList_free(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(copy->count, 2);
    EXPECT_STREQ(valuePairList_get(copy, 1003), "replaced");
    valuePairList_free(&copy);
    EXPECT_EQ(valuePairList_copy(nullptr), nullptr);

    valuePairList empty{0, nullptr, nullptr};
    // An empty list still takes its count word of 4 bytes, while a null list takes 0.
    EXPECT_EQ(xdrsize_valuePairList(&empty), 4);
    valuePairList *emptyCopy = valuePairList_copy(&empty);
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->count, 0);
    valuePairList_free(&emptyCopy);
}

TEST(TextHelpers, TrimAndCopies)
{
    struct Case {
        const char *in;
        const char *out;
    };
    for (const Case &c : {Case{"  a b \t\n", "a b"}, Case{" \t ", ""}, Case{"x", "x"}}) {
        std::string s = c.in;
        // Works in place on writable text and removes blanks at both ends; the one between a and b
        // stays.
        trimBlanks(s.data());
        EXPECT_STREQ(s.c_str(), c.out);
    }
    trimBlanks(nullptr);

    // The first argument is the buffer to be replaced, null for the first use. The result has at
    // least 256 bytes however short the text is.
    char *small = strdupMin256(nullptr, "abc");
    ASSERT_NE(small, nullptr);
    EXPECT_STREQ(small, "abc");
    for (int i = 4; i < 256; ++i)
        EXPECT_EQ(small[i], '\0'); // the whole 256 bytes are there, zeroed
    const std::string longText(300, 'z');
    // The old buffer is passed in and not used or freed here afterwards; from now on the result is
    // the one to free.
    char *big = strdupMin256(small, longText.c_str());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big), longText);
    // With a null text nothing is replaced: the old buffer remains the caller's and is freed
    // below.
    EXPECT_EQ(strdupMin256(big, nullptr), nullptr);
    free(big);

    keyValueEnt *pairs = nullptr;
    int n = 0;
    EXPECT_EQ(appendKeyValue_(&pairs, &n, "k1", "v1"), 0);
    EXPECT_EQ(appendKeyValue_(&pairs, &n, "k2", ""), 0);
    // A refused pair leaves the array and the count alone, so n is still 2.
    EXPECT_EQ(appendKeyValue_(&pairs, &n, nullptr, "v"), -1);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(pairs[1].key, "k2");
    EXPECT_STREQ(pairs[0].value, "v1");
    // The key and the value are separate allocations owned by the caller, to be freed before the
    // array that holds them.
    for (int i = 0; i < n; ++i) {
        free(pairs[i].key);
        free(pairs[i].value);
    }
    free(pairs);

    EXPECT_EQ(strEqualNoCase_("Batch_JS", "batch_js"), 1);
    // In ASCII the backslash (0x5C) and the bar (0x7C) differ only in the bit that separates upper
    // from lower case letters. A comparison that masks this bit without checking for letters would
    // call them equal.
    EXPECT_EQ(strEqualNoCase_("\\vidad.exe", "|vidad.exe"), 0);
    EXPECT_EQ(strEqualNoCase_("ab", "abc"), 0);
    EXPECT_EQ(strEqualNoCase_(nullptr, "a"), 0);
}

TEST(TextHelpers, AppendFmtStrGrowsItsScratch)
{
    // Must start as null: the first call then allocates the text and later calls extend it.
    char *text = nullptr;
    ASSERT_EQ(appendFmtStr(&text, "%s=%d;", "a", 1), 0);
    ASSERT_EQ(appendFmtStr(&text, "%s", "b"), 0);
    EXPECT_STREQ(text, "a=1;b");
    // Six doublings of the first scratch buffer are not enough: the call fails and leaves
    // the text alone.
    const std::string huge(32769u * 64u + 10u, 'r');
    EXPECT_EQ(appendFmtStr(&text, "%s", huge.c_str()), -1);
    EXPECT_STREQ(text, "a=1;b");
    // Larger than the first scratch buffer: doubled until it fits.
    const std::string big(100000, 'q');
    ASSERT_EQ(appendFmtStr(&text, "%s", big.c_str()), 0);
    // 5 is the length of "a=1;b", so the long piece was added behind the old text and not written
    // over it.
    ASSERT_EQ(strlen(text), 5 + big.size());
    ASSERT_EQ(appendFmtStr(&text, "%c", 'z'), 0);
    EXPECT_EQ(text[5 + big.size()], 'z');
    free(text);
}

TEST(Records, CopyJRusageReplacesArrays)
{
    pidInfo pids[2] = {{10, 1, 10, 77}, {11, 10, 10, 77}};
    int pgids[1] = {10};
    jRusage src{}, dst{};
    src.mem = 100;
    src.swap = 200;
    src.utime = 3;
    src.stime = 4;
    src.npids = 2;
    src.pidInfo = pids;
    src.npgids = 1;
    src.pgid = pgids;
    src.nthreads = 6;
    // The target already owns a heap array, so the copy has to replace an existing array and not
    // just fill an empty field.
    dst.npids = 1;
    dst.pidInfo = static_cast<pidInfo *>(calloc(1, sizeof(pidInfo)));
    copyJRusage(&dst, &src);
    EXPECT_EQ(dst.mem, 100);
    EXPECT_EQ(dst.stime, 4);
    EXPECT_EQ(dst.nthreads, 6);
    ASSERT_EQ(dst.npids, 2);
    // The target must get arrays of its own; sharing the source's would tie it to this function's
    // local arrays.
    EXPECT_NE(dst.pidInfo, pids);
    EXPECT_EQ(dst.pidInfo[1].ppid, 10);
    ASSERT_EQ(dst.npgids, 1);
    EXPECT_EQ(dst.pgid[0], 10);

    jRusage none{};
    // Copying a usage without arrays drops the old ones and clears the pointers, which also leaves
    // nothing for the test to free.
    copyJRusage(&dst, &none);
    EXPECT_EQ(dst.npids, 0);
    EXPECT_EQ(dst.pidInfo, nullptr);
    EXPECT_EQ(dst.npgids, 0);
    EXPECT_EQ(dst.pgid, nullptr);
}

TEST(Records, MakePKVPListCopiesAndStamps)
{
    char k1[] = "QZB_A", v1[] = "1", k2[] = "QZB_B", x2[] = "note";
    // One entry has a value and no extra text, the other the reverse. The mask of the built entry
    // records which is present: 1 for the value, 2 for the extra text.
    paramEntry entries[2] = {{k1, v1, nullptr}, {k2, nullptr, x2}};
    paramList params{2, entries};
    // Zeroed because a build first releases what the target holds; unset pointers would be freed
    // as if they were real.
    PKVPList target{};
    ASSERT_EQ(makePKVPList_(&target, &params), 1);
    ASSERT_EQ(target.count, 2);
    ASSERT_NE(target.timeStamp, nullptr);
    EXPECT_EQ(strlen(target.timeStamp), 24u); // ctime text without its newline
    EXPECT_EQ(strchr(target.timeStamp, '\n'), nullptr);
    EXPECT_STREQ(target.entries[0].name, "QZB_A");
    EXPECT_STREQ(target.entries[0].value, "1");
    EXPECT_EQ(target.entries[0].mask, 1);
    EXPECT_STREQ(target.entries[1].extra, "note");
    EXPECT_EQ(target.entries[1].mask, 2);
    // A second build releases the first.
    paramList none{0, nullptr};
    // Success is 1 here, unlike the 0 of the list and text helpers above.
    ASSERT_EQ(makePKVPList_(&target, &none), 1);
    EXPECT_EQ(target.count, 0);
    // With a count of 0 there are no entry texts left, so the time stamp and the entry array are
    // what remains to free.
    free(target.timeStamp);
    free(target.entries);
}

} // namespace
