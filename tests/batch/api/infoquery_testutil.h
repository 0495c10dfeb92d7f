// Shared set-up of the information query tests: the request road's fresh set-up, the fake
// master batch daemon answering from the information fixture, the LIM's cluster test and the
// local host name answered from a table, the bodies the daemon got, and a log capture.
#ifndef QZ_TESTS_BATCH_API_INFOQUERY_TESTUTIL_H
#define QZ_TESTS_BATCH_API_INFOQUERY_TESTUTIL_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/log_internal.h"
#include "batch/api/infoquery.h"
#include "batchrec_testutil.h"
#include "road_testutil.h"
#include "tests/peers/fakembd_info.h"

namespace infotest
{

using batchrec::Wire;
using Names = std::vector<std::string>;

// What the LIM's questions answer.
struct LimTable {
    std::set<std::string> clusters = {"remote"};
    std::string me = "hosta";
    std::vector<std::string> asked; // names the cluster test was asked about
};

inline LimTable &table()
{
    static LimTable t;
    return t;
}

inline int knownCluster(const char *name)
{
    table().asked.emplace_back(name);
    return table().clusters.count(name) > 0 ? 1 : 0;
}

inline char *myHostName()
{
    static std::string name;
    if (table().me.empty())
        return nullptr;
    name = table().me;
    return name.data();
}

inline std::vector<std::string> &logLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void logSink(int, const char *text)
{
    logLines().emplace_back(text);
}

inline std::string fixture(const std::string &name)
{
    return limtest::dataDir() + "/mbd/" + name;
}

inline Names names(char **list, int count)
{
    Names out;
    for (int i = 0; list != nullptr && i < count; i++)
        out.emplace_back(list[i]);
    return out;
}

// The names of count records.
template <class T> Names namesOf(T *records, int count, char *T::*name)
{
    Names out;
    for (int i = 0; records != nullptr && i < count; i++)
        out.emplace_back(records[i].*name);
    return out;
}

// A name of n characters.
inline std::string nameOf(size_t n, char c = 'q')
{
    return std::string(n, c);
}

// A query of two names whose second is the one under test: whether it reaches the daemon, the
// error and the count it leaves.
struct NameCase {
    const char *what;
    const char *second;
    bool sent;
    int err;
    int count;
};

// An answer the daemon is told to give, and the error the query then reports.
struct AnswerCase {
    const char *what;
    int code;
    Bytes body;
    int err;
};

class InfoTest : public roadtest::RoadTest
{
  protected:
    void SetUp() override
    {
        roadtest::RoadTest::SetUp();
        table() = LimTable{};
        static const infoLimFns fns = {knownCluster, myHostName};
        setInfoLimFns_(&fns);
        info = std::make_unique<qzpeer::InfoMbd>(mbd.main());
        ASSERT_TRUE(info->load(fixture("info.mbd")));
        logLines().clear();
    }

    void TearDown() override
    {
        logSetSyslogSink_(nullptr);
        logResetState_();
        LogClassBits[1] = 0;
        info.reset();
        setInfoLimFns_(nullptr);
        roadtest::RoadTest::TearDown();
    }

    // Messages of the logger from now on, every level.
    void captureLog()
    {
        logResetState_();
        qz_logSetMask(0x7ff);
        logSetSyslogSink_(logSink);
        logLines().clear();
    }

    static bool logHas(const std::string &part)
    {
        for (const std::string &l : logLines()) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    // The body of the last message with that code the master batch daemon got.
    Bytes lastBody(int code)
    {
        std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->opCode == code)
                return Bytes(it->body.begin(), it->body.end());
        }
        return {};
    }

    int sent(int code) { return mbd.main().seenCount(code); }

    void answerWith(int code, const AnswerCase &c)
    {
        mbd.main().setReply(code, c.code, std::vector<char>(c.body.begin(), c.body.end()));
    }

    // A query of two names (call takes the in/out count, says whether it returned records):
    // whether it reached the daemon, the error and the count it left.
    template <class Call>
    void expectOutcome(int code, bool wantSent, int wantErr, int wantCount, Call call)
    {
        int before = sent(code);
        int n = 2;
        bool records = call(&n);
        EXPECT_EQ(wantSent ? before + 1 : before, sent(code));
        EXPECT_EQ(wantErr, qzberrno);
        EXPECT_EQ(wantCount, n);
        EXPECT_EQ(wantErr == 0, records);
    }

    std::unique_ptr<qzpeer::InfoMbd> info;
};

} // namespace infotest

#endif
