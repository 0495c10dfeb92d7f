// Configuration files as sites keep them: CRLF line ends, section words in any case, a last line
// without its newline, and an administrator's save that lands while a request is applied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/liveconf/lichist.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/licops.h"
#include "liveconf_support.h"
#include "base/runtime/pathjoin.h"

namespace sitefiles
{

namespace fs = std::filesystem;
using livetest::readFile;
using livetest::writeFile;

// One request, recorded and applied whole by the driver; keys are "KEY=value" texts.
int applyRequest(int action, int type, const char *identity, const std::vector<std::string> &pairs)
{
    // One row more than there are pairs: calloc leaves its key null, which marks the end of the
    // list for the functions that take no count.
    auto *rows = static_cast<LiCKeyRow *>(calloc(pairs.size() + 1, sizeof(LiCKeyRow)));
    std::string kv;
    for (size_t i = 0; i < pairs.size(); i++) {
        // Split at the first "=", so a value may contain more of them, and "PRIORITY=" gives an
        // empty value, which takes the key away. Each text needs an "=": without one, npos + 1
        // wraps to 0 and the whole text would be both key and value.
        const size_t eq = pairs[i].find('=');
        rows[i].key = strdup(pairs[i].substr(0, eq).c_str());
        rows[i].value = strdup(pairs[i].substr(eq + 1).c_str());
        // Joins the same pairs for the recorded request, for example
        // "QUEUE_NAME=night;PRIORITY=20".
        kv += (kv.empty() ? "" : ";") + pairs[i];
    }
    liveConfReq req{};
    req.action = action;
    req.objectType = type;
    req.identity = strdup(identity);
    req.keyValueString = strdup(kv.c_str());
    // The request is recorded before it is applied, in the order the driver is given it. Both
    // forms of the keys must agree: the joined text in req and the rows passed on their own.
    LiC_recordReq(&req);
    // 0 means applied; a refused request gives -1. The rows and strings are still owned here and
    // are freed in either case.
    const int rc = LiC_confMappingReq(rows, nullptr, &req, 0, 1);
    free(req.identity);
    free(req.keyValueString);
    LiC_freeKeyList(rows);
    return rc;
}

// An engine that knows three kinds of section, each in a file of its own. Tests write the source
// file under conf_ and read the result from the working copy under work_.
class SiteFileTest : public livetest::EngineTest
{
  protected:
    // The loops below also call this directly to get a fresh engine for each case, so it must work
    // again after TearDown(). The history is cleared at both ends, so that requests recorded by
    // one case are not seen by another.
    void SetUp() override
    {
        EngineTest::SetUp();
        LiC_historyReset_();
        ASSERT_EQ(0, start());
        // The first number is the object type used in requests, the third the file id used for
        // loading. They differ for queues: type 5 lives in file 3.
        addObject(1, "UserGroup", 1, "qzb.users");
        addObject(2, "Host", 2, "qzb.hosts");
        addObject(5, "Queue", 3, "qzb.queues");
    }
    void TearDown() override
    {
        LiC_historyReset_();
        EngineTest::TearDown();
    }
    // Returns the loaded model of the file, which the tests write out again to compare. The
    // control sums are made last, once the file has its text and has been loaded.
    ListHead *loadText(int fileId, const char *name, const std::string &text)
    {
        writeFile(conf_ / name, text);
        ListHead *l = load(fileId, name);
        LiC_createControlSums(nullptr);
        return l;
    }
};

// One file and what a request makes of it. fileId and file must match what SetUp() registered for
// the type, or the identity is looked up in the wrong place.
struct SiteCase {
    const char *what;
    int fileId;
    const char *file;
    std::string before;
    int action, type;
    const char *identity;
    std::vector<std::string> keys;
    // The whole working copy after the last request of the case, compared byte for byte, line ends
    // and spacing included.
    std::string after;
    // A second request, applied after the first, when action2 is set.
    int action2 = -1;
    // Used with the type and identity of the first request; only the action and keys change.
    std::vector<std::string> keys2 = {};
};

// The expected texts show how little may change. An updated key keeps its layout, so "PRIORITY =
// 20" becomes "PRIORITY = 21", while a new key is written without blanks, "PRIORITY=5", just
// before the End line. A new section is set off by an empty line. Added lines take the line end
// the file uses, section words keep their case, and a missing final newline stays missing unless a
// section is added after it.
const SiteCase kSiteCases[] = {
    {"crlf update",
     3,
     "qzb.queues",
     "Begin Queue\r\nQUEUE_NAME = night\r\nPRIORITY = 20\r\nEnd Queue\r\n",
     2,
     5,
     "night",
     {"PRIORITY=21"},
     "Begin Queue\r\nQUEUE_NAME = night\r\nPRIORITY = 21\r\nEnd Queue\r\n"},
    {"crlf comment after the name, a key added",
     3,
     "qzb.queues",
     "# queues\r\nBegin Queue\r\nQUEUE_NAME = night # the night one\r\n\r\nEnd Queue\r\n",
     2,
     5,
     "night",
     {"PRIORITY=5"},
     "# queues\r\nBegin Queue\r\nQUEUE_NAME = night # the night one\r\n\r\nPRIORITY=5\r\n"
     "End Queue\r\n"},
    {"crlf continued value",
     3,
     "qzb.queues",
     "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = a \\\r\n  b\r\nEnd Queue\r\n",
     2,
     5,
     "night",
     {"PRIORITY=7"},
     "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = a \\\r\n  b\r\nPRIORITY=7\r\nEnd Queue\r\n"},
    {"crlf row",
     2,
     "qzb.hosts",
     "Begin Host\r\nHOST_NAME MXJ\r\nhosta 4\r\nEnd Host\r\n",
     2,
     2,
     "hosta",
     {"MXJ=5"},
     "Begin Host\r\nHOST_NAME MXJ\r\nhosta 5\r\nEnd Host\r\n"},
    {"crlf queue created",
     3,
     "qzb.queues",
     "Begin Queue\r\nQUEUE_NAME = normal\r\nEnd Queue\r\n",
     3,
     5,
     "night",
     {"QUEUE_NAME=night", "PRIORITY=20"},
     "Begin Queue\r\nQUEUE_NAME = normal\r\nEnd Queue\r\n\r\nBegin Queue\r\nQUEUE_NAME=night\r\n"
     "PRIORITY=20\r\nEnd Queue\r\n"},
    {"crlf group created",
     1,
     "qzb.users",
     "# users\r\n",
     3,
     1,
     "ug1",
     {"GROUP_NAME=ug1", "GROUP_MEMBER=u1 u2"},
     "# users\r\n\r\nBegin UserGroup\r\nGROUP_NAME\tGROUP_MEMBER\r\nug1\t(u1 u2)\t\r\n"
     "End UserGroup\r\n"},
    {"lower-case section words",
     3,
     "qzb.queues",
     "begin queue\nQUEUE_NAME = night\nPRIORITY = 20\nend queue\n",
     2,
     5,
     "night",
     {"PRIORITY=21"},
     "begin queue\nQUEUE_NAME = night\nPRIORITY = 21\nend queue\n"},
    {"upper-case section words",
     3,
     "qzb.queues",
     "BEGIN QUEUE\nQUEUE_NAME = night\nEND QUEUE\n",
     2,
     5,
     "night",
     {"PRIORITY=21"},
     "BEGIN QUEUE\nQUEUE_NAME = night\nPRIORITY=21\nEND QUEUE\n"},
    {"lower-case row section",
     2,
     "qzb.hosts",
     "begin host\nHOST_NAME MXJ\nhosta 4\nend host\n",
     2,
     2,
     "hosta",
     {"MXJ=5"},
     "begin host\nHOST_NAME MXJ\nhosta 5\nend host\n"},
    {"no final newline",
     3,
     "qzb.queues",
     "Begin Queue\nQUEUE_NAME = night\nPRIORITY = 20\nEnd Queue",
     2,
     5,
     "night",
     {"PRIORITY=21"},
     "Begin Queue\nQUEUE_NAME = night\nPRIORITY = 21\nEnd Queue"},
    {"no final newline after a comment",
     3,
     "qzb.queues",
     "Begin Queue\nQUEUE_NAME = night\nEnd Queue\n# last",
     2,
     5,
     "night",
     {"PRIORITY=1"},
     "Begin Queue\nQUEUE_NAME = night\nPRIORITY=1\nEnd Queue\n# last"},
    {"crlf, no final line end",
     3,
     "qzb.queues",
     "begin Queue\r\nQUEUE_NAME = night\r\nPRIORITY = 20\r\nend Queue",
     2,
     5,
     "night",
     {"PRIORITY=21"},
     "begin Queue\r\nQUEUE_NAME = night\r\nPRIORITY = 21\r\nend Queue"},
    {"a section added after a last line without newline",
     3,
     "qzb.queues",
     "Begin Queue\nQUEUE_NAME = normal\nEnd Queue",
     3,
     5,
     "night",
     {"QUEUE_NAME=night"},
     "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n\nBegin Queue\nQUEUE_NAME=night\nEnd Queue\n"},
    {"a line of a tab before the updated key",
     3,
     "qzb.queues",
     "Begin Queue\nQUEUE_NAME = night\n\t\nUSERS = a b\nEnd Queue\n",
     2,
     5,
     "night",
     {"USERS=c d"},
     "Begin Queue\nQUEUE_NAME = night\n\t\nUSERS = c d\nEnd Queue\n"},
    {"crlf, a line of blanks after the updated key",
     3,
     "qzb.queues",
     "Begin Queue\r\nQUEUE_NAME = night\r\nPRIORITY = 20\r\n \t \r\nEnd Queue\r\n",
     2,
     5,
     "night",
     {"PRIORITY=21"},
     "Begin Queue\r\nQUEUE_NAME = night\r\nPRIORITY = 21\r\n \t \r\nEnd Queue\r\n"},
    {"a line of a tab before a key emptied away",
     3,
     "qzb.queues",
     "Begin Queue\nQUEUE_NAME = night\n\t\nPRIORITY = 20\nEnd Queue\n",
     2,
     5,
     "night",
     {"PRIORITY="},
     "Begin Queue\nQUEUE_NAME = night\n\t\nEnd Queue\n"},
    {"crlf continued USERS, a user added on a line of its own and removed again",
     3,
     "qzb.queues",
     "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = u1 \\\r\n  u3\r\nEnd Queue\r\n",
     0,
     5,
     "night",
     {"USERS=u4"},
     "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = u1 \\\r\n  u3\r\nEnd Queue\r\n",
     1,
     {"USERS=u4"}},
    {"crlf continued USERS, a user added after the last and removed again",
     3,
     "qzb.queues",
     "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = u1 u2\\\r\nu3\r\nEnd Queue\r\n",
     0,
     5,
     "night",
     {"USERS=u4"},
     "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = u1 u2\\\r\nu3\r\nEnd Queue\r\n",
     1,
     {"USERS=u4"}},
    {"crlf continued group members, a member added and removed again",
     1,
     "qzb.users",
     "Begin UserGroup\r\nGROUP_NAME GROUP_MEMBER\r\nug1 (u1 \\\r\n u3)\r\nEnd UserGroup\r\n",
     0,
     1,
     "ug1",
     {"GROUP_MEMBER=u4"},
     "Begin UserGroup\r\nGROUP_NAME GROUP_MEMBER\r\nug1 (u1 \\\r\n u3)\r\nEnd UserGroup\r\n",
     1,
     {"GROUP_MEMBER=u4"}},
};

// Three texts are compared for each case: the model before a request, the return code with its
// persist flag, and the working copy afterwards. A failure in the first points at reading, one in
// the last at updating.
TEST_F(SiteFileTest, FilesAreReadAndUpdatedAsTheyAreKept)
{
    for (const SiteCase &c : kSiteCases) {
        SCOPED_TRACE(c.what);
        // The framework has already called SetUp() for the first case and will call TearDown()
        // after the last, so only the cases in between need the pair. The address tells whether
        // this is the first element.
        if (&c != kSiteCases) {
            TearDown(); // each case on an engine and directories of its own
            SetUp();
        }
        ListHead *lines = loadText(c.fileId, c.file, c.before);
        // Untouched, the model writes the file back byte for byte.
        EXPECT_EQ(c.before, written(lines));
        EXPECT_EQ(0, applyRequest(c.action, c.type, c.identity, c.keys));
        // Checked apart from the return code, since the flag tells whether the change was also
        // saved; the message is printed if it was not.
        EXPECT_EQ(LIC_PERSIST_OK, LiC_getPersistFailFlag()) << LiC_getPersistMsg();
        // In these cases the second request removes the member the first one added, and the file
        // must be back to its original bytes. For USERS = u1 and u3 on a continued line, adding
        // and removing u4 must leave neither a stray backslash nor an extra line.
        if (c.action2 >= 0) {
            EXPECT_EQ(0, applyRequest(c.action2, c.type, c.identity, c.keys2));
            EXPECT_EQ(LIC_PERSIST_OK, LiC_getPersistFailFlag()) << LiC_getPersistMsg();
        }
        EXPECT_EQ(c.after, readFile(work_ / c.file));
    }
}

TEST_F(SiteFileTest, NamesAndValuesNeverCarryTheCarriageReturn)
{
    // The name and the last user both stand right before a line end, where a carriage return could
    // stick to them.
    loadText(3, "qzb.queues", "Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = a b\r\nEnd Queue\r\n");
    // Finding the queue by its plain name already shows that the name was stored without the
    // carriage return.
    LiCItem *item = LiC_findItem(5, "night");
    ASSERT_NE(nullptr, item);
    // Sub-lists are passed over because their data is a list and not text, and newline entries
    // because they may hold the line end itself.
    for (auto *e = LIC_FIRST(LiCItemInfo, item->infoList);
         e != LIC_END(LiCItemInfo, item->infoList); e = e->forw)
        if (!e->isList && e->type != LIC_TOK_NEWLINE && e->data != nullptr) {
            EXPECT_EQ(nullptr, strchr(static_cast<char *>(e->data), '\r'))
                << static_cast<char *>(e->data);
        }
    // A member removed and one added: the rewritten line keeps its line end.
    ASSERT_EQ(0, applyRequest(1, 5, "night", {"USERS=a"}));
    // From "a b", removing a leaves "b", and adding c gives "b c", still followed by CRLF.
    ASSERT_EQ(0, applyRequest(0, 5, "night", {"USERS=c"}));
    EXPECT_EQ("Begin Queue\r\nQUEUE_NAME = night\r\nUSERS = b c\r\nEnd Queue\r\n",
              readFile(work_ / "qzb.queues"));
}

// What the administrator saves while the next request is applied.
std::string gAdminPath;
// The save waiting to happen; empty means none, so the hook does nothing until a test fills it.
std::string gAdminText;
// How often the hook saved, to prove that the save really fell inside the request.
int gAdminSaves = 0;

// Runs when the engine enters a file access. The null check comes first because comparing a
// std::string with a null pointer is undefined.
void adminSavesOnEnter(const char *path)
{
    if (path == nullptr || gAdminPath != path || gAdminText.empty())
        return;
    // Saved the way editors do: a new file renamed over the old one.
    writeFile(gAdminPath + ".edit", gAdminText);
    // The path now names a different file, not the old one with new content, so the engine has to
    // notice a replacement as well as an edit.
    fs::rename(gAdminPath + ".edit", gAdminPath);
    // Makes the save happen once: further accesses to the same path in this request find nothing
    // waiting and leave the file alone.
    gAdminText.clear();
    gAdminSaves++;
}

// The hooks are set as a pair; nothing needs doing when an access ends.
void adminLeave(const char *) {}

// A request that finds the working copy changed under it must give way: the file keeps the
// administrator's text, the caller gets -1, and the model returns to its earlier state. It is
// tried once when no working copy exists yet and once when an earlier request has written one.
TEST_F(SiteFileTest, AnAdministratorsSaveDuringARequestIsKept)
{
    struct Step {
        const char *what;
        int fileId, type;
        const char *file, *identity, *key;
        std::string text;
        const char *prior; // an undisturbed request that wrote the working copy first, or null
    };
    const Step steps[] = {
        {"the first copy appears", 3, 5, "qzb.queues", "normal", "PRIORITY=5",
         "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n", nullptr},
        {"a later copy is replaced", 2, 2, "qzb.hosts", "hosta", "MXJ=5",
         "Begin Host\nHOST_NAME MXJ\nhosta 4\nEnd Host\n", "MXJ=3"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // As above, the first step uses the engine the framework set up and later ones get a new
        // one.
        if (&s != steps) {
            TearDown();
            SetUp();
        }
        ListHead *lines = loadText(s.fileId, s.file, s.text);
        LiC_setFileAccessHooks(adminSavesOnEnter, adminLeave);
        // The engine names the working copy by its directory and file name.
        gAdminPath = work_.string() + QZ_PATH_SEP + s.file;
        // Nothing may be waiting while the prior request runs, or that request would be the one
        // disturbed.
        gAdminText.clear();
        gAdminSaves = 0;
        if (s.prior != nullptr) {
            // Writes the working copy with MXJ at 3, so the later save replaces an existing file
            // instead of creating it.
            ASSERT_EQ(0, applyRequest(2, s.type, s.identity, {s.prior}));
        }
        // Taken after the prior request and before the refused one. In the second step it holds
        // "hosta 3", while the administrator's text still says "hosta 4", so the two cannot be
        // confused in the checks below.
        const std::string model = written(lines);
        const std::string admins = s.text + "# saved by hand\n";
        // Set last, so the next access to the path triggers the save.
        gAdminText = admins;
        EXPECT_EQ(-1, applyRequest(2, s.type, s.identity, {s.key}));
        // With 0 here the remaining checks would say nothing about a save made in the middle of a
        // request.
        EXPECT_EQ(1, gAdminSaves);
        EXPECT_EQ(admins, readFile(gAdminPath));
        // The flag marks the refusal as caused by a manual change, and the message must name the
        // file so that the administrator can find it.
        EXPECT_EQ(LIC_PERSIST_MANUAL, LiC_getPersistFailFlag());
        EXPECT_NE(nullptr, strstr(LiC_getPersistMsg(), gAdminPath.c_str())) << LiC_getPersistMsg();
        // Nothing of the refused request stays in the model.
        EXPECT_EQ(model, written(lines));
    }
}

} // namespace sitefiles
