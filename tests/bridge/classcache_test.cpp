// The library's load in a stand-in JVM: every class and member looked up in order into the
// cache, and each way the load fails, with its line on the standard error stream, what stays
// cached and no JNI call after the failure.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "bridge/classcache.h"
#include "bridge/load.h"
#include "fakejni.h"

namespace
{

using fakejni::FakeJvm;

// The order matters: the tests compare it with the order of the lookups, and position i here
// belongs to position i in kMemberCounts. A new class has to go into both lists at the same place.
const std::vector<std::string> kClasses = {
    "java/lang/String",
    "com/kelvatro/gui/vop/exception/QZMException",
    "com/kelvatro/gui/vop/batchservice/Host",
    "com/kelvatro/gui/vop/batchservice/HostGroup",
    "com/kelvatro/gui/vop/batchservice/ClusterInfo",
    "com/kelvatro/gui/vop/batchservice/UserGroup",
    "java/util/ArrayList",
    "java/lang/Float",
    "java/util/HashMap",
    "com/kelvatro/gui/vop/batchservice/Job",
    "com/kelvatro/gui/vop/batchservice/JobId",
    "java/util/Date",
    "com/kelvatro/gui/vop/batchservice/DashboardInfo",
    "java/util/HashSet",
    "com/kelvatro/wun/model/ha/HAApplicationList",
    "com/kelvatro/wun/model/ha/HAApplication",
    "com/kelvatro/wun/model/ha/ApplicationInstance",
    "com/kelvatro/wun/model/haconfig/HaDefinition",
};

// Members cached per class, in class order.
const int kMemberCounts[] = {0, 0, 1, 1, 1, 2, 4, 1, 2, 39, 3, 1, 1, 2, 3, 7, 5, 37};

// The cache seen as its slots: the class slots first in each class's group.
std::vector<const void *> slots()
{
    // Reads the cache structure as one flat array of pointers. This works only while it holds
    // nothing but pointer-sized slots, in lookup order and without padding. The vector is a copy,
    // so a later reset doesn't change it.
    const auto *p = reinterpret_cast<const void *const *>(&classCache);
    return std::vector<const void *>(p, p + sizeof classCache / sizeof(void *));
}

// Index of class i's slot among all slots.
size_t classSlot(size_t i)
{
    // Each earlier class takes one slot for itself plus one for each member. For i = 3 the counts
    // 0, 0 and 1 give 1 + 1 + 2 = 4.
    size_t at = 0;
    for (size_t k = 0; k < i; k++)
        at += 1 + static_cast<size_t>(kMemberCounts[k]);
    return at;
}

// The cache is a global that outlives each test, so it is emptied both before and after. A test
// never sees the slots of another, nor leaves pointers to objects of a JVM that is gone.
class ClassCacheLoad : public ::testing::Test
{
  protected:
    void SetUp() override { classCacheReset_(); }
    void TearDown() override { classCacheReset_(); }

    // Runs the library's entry point and keeps what it wrote to stderr in err, so a test can check
    // the result and the message separately.
    jint load()
    {
        testing::internal::CaptureStderr();
        jint rc = JNI_OnLoad(jvm.vm(), nullptr);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }

    FakeJvm jvm;
    std::string err;
};

TEST_F(ClassCacheLoad, EveryClassAndMemberInOrderFillsEverySlot)
{
    setlocale(LC_ALL, "C.UTF-8"); // where the system has it; the load sets "C" again
    ASSERT_EQ(0x10004, load());
    EXPECT_EQ("", err);
    // A null locale only asks for the current setting, so this check changes nothing.
    EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
    EXPECT_EQ(kClasses, jvm.foundClasses);
    EXPECT_EQ(0, jvm.callsWhilePending.load());
    EXPECT_EQ(nullptr, jvm.pending);

    const std::vector<const void *> all = slots();
    int members = 0;
    for (int n : kMemberCounts)
        members += n;
    // Catches a cache field added without raising its class's count: 18 classes and 110 members
    // must make up all 128 slots. The walk below relies on this to stay inside the array.
    ASSERT_EQ(kClasses.size() + static_cast<size_t>(members), all.size());
    ASSERT_EQ(static_cast<size_t>(members), jvm.members.size());
    size_t m = 0;
    for (size_t i = 0; i < kClasses.size(); i++) {
        const size_t at = classSlot(i);
        ASSERT_NE(nullptr, all[at]) << kClasses[i];
        EXPECT_EQ(kClasses[i], FakeJvm::of(all[at])->cls);
        // The cached class references must be weak ones.
        EXPECT_TRUE(FakeJvm::of(all[at])->weak);
        // Each member slot holds the ID of the lookup made for it, in order.
        for (int k = 0; k < kMemberCounts[i]; k++, m++) {
            ASSERT_NE(nullptr, all[at + 1 + k]);
            EXPECT_EQ(jvm.members[m], FakeJvm::member(all[at + 1 + k]));
            // The dot keeps apart classes whose names begin alike: "Job." does not match a member
            // of JobId.
            EXPECT_EQ(0u, jvm.members[m].rfind(kClasses[i] + ".", 0)) << jvm.members[m];
        }
    }
    // The walk above goes by position only. These checks tie some fields to the member their name
    // promises, so two swapped fields would show up here.
    EXPECT_EQ("com/kelvatro/gui/vop/batchservice/Job.exeHostClusterName Ljava/lang/String;",
              FakeJvm::member(classCache.job.exeHostClusterName));
    EXPECT_EQ("com/kelvatro/gui/vop/batchservice/JobId.jobArrayIndex I",
              FakeJvm::member(classCache.jobId.jobArrayIndex));
    EXPECT_EQ("java/lang/Float.<init> (F)V", FakeJvm::member(classCache.floatClass.init));
    EXPECT_EQ("com/kelvatro/wun/model/haconfig/HaDefinition.getIntModifyState ()I",
              FakeJvm::member(classCache.haDefinition.getIntModifyState));
    EXPECT_EQ("com/kelvatro/wun/model/haconfig/HaDefinition.getMaxInstance ()I",
              FakeJvm::member(classCache.haDefinition.getMaxInstance));
}

TEST_F(ClassCacheLoad, AMissingClassEndsTheLoadThereAndKeepsTheClassesBefore)
{
    for (size_t missing = 0; missing < kClasses.size(); missing++) {
        SCOPED_TRACE(kClasses[missing]);
        // A new machine for each round, so the recorded classes and the pending exception come
        // from this load alone.
        FakeJvm fresh;
        // SetUp runs once per test and not once per round, so the slots filled by the previous
        // round have to be emptied here.
        classCacheReset_();
        fresh.missingClasses = {kClasses[missing]};
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, JNI_OnLoad(fresh.vm(), nullptr));
        EXPECT_EQ("Failed to find class: " + kClasses[missing] + "\n",
                  testing::internal::GetCapturedStderr());
        // The failed lookup is recorded too: with the first class missing the list has one entry,
        // and no later class is asked for.
        EXPECT_EQ(missing + 1, fresh.foundClasses.size());
        // The loader reports the lookup's error; nothing ran after it.
        ASSERT_NE(nullptr, fresh.pending);
        EXPECT_EQ("java/lang/NoClassDefFoundError", fresh.pending->cls);
        EXPECT_EQ(0, fresh.callsWhilePending.load());
        const std::vector<const void *> all = slots();
        // With class 3 missing, the slots of classes 0 to 2 stay filled, while its own and all
        // later ones are null.
        for (size_t i = 0; i < kClasses.size(); i++)
            EXPECT_EQ(i < missing, all[classSlot(i)] != nullptr) << kClasses[i];
    }
}

TEST_F(ClassCacheLoad, AClassWithoutAWeakReferenceEndsTheLoad)
{
    jvm.weakRefFailsFor = "java/util/Date";
    EXPECT_EQ(-1, load());
    EXPECT_EQ("Failed to new weak global ref class: java/util/Date\n", err);
    EXPECT_EQ("java/util/Date", jvm.foundClasses.back());
    // The reference is made before the class's members are looked up, so the failure leaves this
    // member slot empty. JobId comes just before Date in the order, and its members stay cached.
    EXPECT_EQ(nullptr, classCache.date.init);
    EXPECT_NE(nullptr, classCache.jobId.jobArrayIndex);
}

TEST_F(ClassCacheLoad, AMissingMemberEndsTheLoadNamingClassAndMember)
{
    struct Case {
        const char *member;
        const char *line;
    };
    const Case cases[] = {
        {"com/kelvatro/gui/vop/batchservice/JobId.jobArrayIndex",
         "Failed to find member: jobArrayIndex I in class: "
         "com/kelvatro/gui/vop/batchservice/JobId\n"},
        {"java/lang/Float.<init>", "Failed to find member: <init> (F)V in class: "
                                   "java/lang/Float\n"},
        {"com/kelvatro/wun/model/haconfig/HaDefinition.getMaxInstance",
         "Failed to find member: getMaxInstance ()I in class: "
         "com/kelvatro/wun/model/haconfig/HaDefinition\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        FakeJvm fresh;
        classCacheReset_();
        fresh.missingMembers = {c.member};
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, JNI_OnLoad(fresh.vm(), nullptr));
        EXPECT_EQ(c.line, testing::internal::GetCapturedStderr());
        // The failed lookup was the last JNI call but the local reference's release.
        EXPECT_EQ(0u, fresh.members.back().rfind(c.member, 0));
        EXPECT_EQ(0, fresh.callsWhilePending.load());
        // The exception from the failed lookup is left pending for the loader to report, as with a
        // missing class.
        ASSERT_NE(nullptr, fresh.pending);
    }
}

TEST_F(ClassCacheLoad, AMachineWithoutJni14AnswersMinusOneSilently)
{
    // The machine offers at most version 1.2, below the 1.4 that the load answers with on success.
    jvm.maxVersion = JNI_VERSION_1_2;
    EXPECT_EQ(-1, load());
    EXPECT_EQ("", err);
    // The version is settled before the first class lookup, so nothing has been searched for when
    // the load gives up.
    EXPECT_TRUE(jvm.foundClasses.empty());
}

TEST_F(ClassCacheLoad, TheMessageMethodAnswersNullWhateverTheState)
{
    // Called before any load and with a null object, so the answer can't depend on the cache. The
    // second call repeats it with a filled cache and a real object.
    EXPECT_EQ(nullptr,
              Java_com_kelvatro_gui_vop_batchservice_QZMService_qzb_1sysmsg(jvm.env(), nullptr));
    ASSERT_EQ(0x10004, load());
    jobject service = jvm.object("com/kelvatro/gui/vop/batchservice/QZMService");
    EXPECT_EQ(nullptr,
              Java_com_kelvatro_gui_vop_batchservice_QZMService_qzb_1sysmsg(jvm.env(), service));
}

} // namespace
