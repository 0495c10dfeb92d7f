// Host records: defaults, copies that share nothing, entry into the host table in place of the
// same host, failures that leave the table as it was, and the load-threshold columns.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/lim/limrec.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hostrecord.h"
#include "readers_fixture.h"

namespace
{

// A power of two, 2 to the 31, which a float holds exactly, so EXPECT_EQ can compare it without
// rounding. It marks an unset threshold; the decreasing index uses its negative.
constexpr float kInf = 2147483648.0f;

class HostRecord : public ReaderTest
{
  protected:
    // Builds a record whose strings and arrays are heap blocks. They travel with the returned
    // struct, so the caller must end with one freeHostEntry.
    hostConfEnt record(const char *name, int mxj)
    {
        hostConfEnt r;
        // Gives the fields not set below their defaults, so freeHostEntry later finds no stray
        // pointers.
        initHostEntry(&r);
        r.hostName = putstr_(name);
        r.mxj = mxj;
        r.numLoadIndices = 2;
        r.loadSched = static_cast<float *>(malloc(2 * sizeof(float)));
        r.loadStop = static_cast<float *>(malloc(2 * sizeof(float)));
        r.loadSched[0] = r.loadSched[1] = 0.5f;
        r.loadStop[0] = r.loadStop[1] = 0.9f;
        r.windows = putstr_("8:00-18:00");
        // Set so that CopySharesNothing can tell a pointer left null on purpose from one that was
        // null in the source.
        r.load = static_cast<float *>(calloc(2, sizeof(float)));
        return r;
    }
};

TEST_F(HostRecord, Defaults)
{
    hostConfEnt r;
    // Filling the record with a nonzero pattern makes a field that initHostEntry skips show up,
    // where zeroed memory could hide it.
    memset(&r, 0x5a, sizeof r);
    initHostEntry(&r);
    EXPECT_EQ(r.hostName, nullptr);
    EXPECT_EQ(r.hostStatus, INT_MAX);
    EXPECT_EQ(r.cpuFactor, kInf);
    EXPECT_EQ(r.numLoadIndices, 0);
    EXPECT_EQ(r.mxj, INT_MAX);
    EXPECT_EQ(r.chkpnt, INT_MAX);
    EXPECT_EQ(r.exitRate, kInf);
    EXPECT_EQ(r.extraFloat, 0.0f);
}

TEST_F(HostRecord, CopySharesNothing)
{
    hostConfEnt src = record("hosta", 4);
    // Left uninitialised: the copy has to set the pointers itself, since freeHostEntry runs on
    // this record at the end.
    hostConfEnt dst;
    ASSERT_EQ(copyBatchHostInfo(&dst, &src), 0);
    EXPECT_NE(dst.hostName, src.hostName);
    EXPECT_STREQ(dst.hostName, "hosta");
    EXPECT_NE(dst.loadSched, src.loadSched);
    EXPECT_EQ(dst.loadStop[1], 0.9f);
    EXPECT_STREQ(dst.windows, "8:00-18:00");
    EXPECT_EQ(dst.load, nullptr) << "the load array is not copied and not shared";
    EXPECT_EQ(dst.mxj, 4);
    freeHostEntry(&src);
    freeHostEntry(&dst); // a shared block would be freed twice here
}

TEST_F(HostRecord, AddReplacesTheSameHostInPlace)
{
    hostConfEnt r = record("hosta.example.com", 1);
    ASSERT_EQ(addBatchHost(&r, nullptr, 0), 1);
    // The table holds its own copy, so the source can go at once; hostTable[0] is still read
    // further down.
    freeHostEntry(&r);
    batchHost("hostb");
    // Differs from the stored hosta.example.com in case and has no domain, yet counts as the same
    // host. The count therefore stays at 2.
    hostConfEnt again = record("HOSTA", 2);
    EXPECT_EQ(addBatchHost(&again, nullptr, 0), 1);
    EXPECT_EQ(numHosts, 2);
    EXPECT_EQ(hostTable[0]->mxj, 1) << "without replace nothing changes";
    EXPECT_EQ(addBatchHost(&again, nullptr, 1), 1);
    EXPECT_EQ(numHosts, 2);
    // The new data lands in slot 0, so the host keeps its place in the table, and its stored name
    // changes to the new spelling.
    EXPECT_EQ(hostTable[0]->mxj, 2);
    EXPECT_STREQ(hostTable[0]->hostName, "HOSTA");
    freeHostEntry(&again);
    // Without a name of its own the record goes under the cluster host's name.
    hostConfEnt unnamed;
    // Leaves hostName null, which makes addBatchHost turn to the cluster host for the name.
    initHostEntry(&unnamed);
    unnamed.mxj = 3;
    HostConf clusterHost{};
    strcpy(clusterHost.hostName, "hostb");
    EXPECT_EQ(addBatchHost(&unnamed, &clusterHost, 1), 1);
    EXPECT_EQ(numHosts, 2);
    EXPECT_EQ(findHostEntry("hostb")->mxj, 3);
    // Seven new names on top of the two hosts make nine, which fit in a capacity of 10.
    for (int i = 0; i < 7; i++)
        batchHost(("grow" + std::to_string(i)).c_str());
    EXPECT_EQ(numHosts, 9);
    EXPECT_EQ(hostCapacity, 10);
    // A null record returns 0, where the calls above return 1.
    EXPECT_EQ(addBatchHost(nullptr, nullptr, 1), 0);
}

// Thresholds over four load indices: r15s (increasing), r1m (decreasing), ls (none), ut.
class Thresholds : public ReaderTest
{
  protected:
    // Ties the four names to order types 0, 1, 2 and 0, which decide the default of an unset
    // threshold and which way round a pair is swapped.
    void SetUp() override
    {
        ReaderTest::SetUp();
        strcpy(res_[0].name, "r15s");
        res_[0].orderType = 0;
        strcpy(res_[1].name, "r1m");
        res_[1].orderType = 1;
        strcpy(res_[2].name, "ls");
        res_[2].orderType = 2;
        strcpy(res_[3].name, "ut");
        res_[3].orderType = 0;
        info_.nRes = 4;
        info_.numIndices = 4;
        // Points into the fixture itself, so the table lives as long as info_ does.
        info_.resTable = res_;
    }
    void TearDown() override
    {
        // The closing row has a null value, which free accepts, so the loop needs no special case.
        for (ConfKeyRow &row : keys_)
            free(row.value);
        ReaderTest::TearDown();
    }
    // Frees the previous value, so cases can follow one another. A position of 0 or more marks the
    // column as named by the header; -1 means it is not.
    void set(int i, const char *value)
    {
        free(keys_[i].value);
        keys_[i].value = value != nullptr ? putstr_(value) : nullptr;
        keys_[i].position = i;
    }
    void run()
    {
        int line = 12;
        getThresh(&info_, keys_, sched_, stop_, "qzb.hosts", &line, "");
    }

    resItemInfo res_[4] = {};
    qzInfo info_{};
    // The row with a null key closes the table, hence five rows for four indices.
    ConfKeyRow keys_[5] = {{"r15s", nullptr, -1},
                           {"r1m", nullptr, -1},
                           {"ls", nullptr, -1},
                           {"ut", nullptr, -1},
                           {nullptr, nullptr, -1}};
    float sched_[4] = {};
    float stop_[4] = {};
};

TEST_F(Thresholds, ColumnsToThresholds)
{
    // For r15s the stop must not lie below the sched, so 0.9/0.5 is swapped; r1m runs the other
    // way and swaps 10/20. With "/0.9" the missing sched counts as 2147483648 and the swap moves
    // it to the stop. The ls pair 3/1 stays as given, and for ut 70/90 is read as percentages, 0.7
    // and 0.9.
    struct Case {
        int index;
        const char *value;
        float sched;
        float stop;
        const char *message; // part of the message, or "" for none
    } cases[] = {
        {0, "0.5/0.9", 0.5f, 0.9f, ""},
        {0, "0.9/0.5", 0.5f, 0.9f, "loadStop <0.50> is lower than loadSched <0.90>; swapped"},
        {0, "/0.9", 0.9f, kInf, "loadStop <0.90> is lower than loadSched <2147483648.00>; swapped"},
        {0, "0.5/", 0.5f, kInf, ""},
        {0, "-1", -1.0f, kInf, "Warning: Value <-1> of loadSched <r15s> is not a positive number"},
        {0, "abc", kInf, kInf,
         "Value <abc> of loadSched <r15s> is not a float number between -2147483648.0 and "
         "2147483648.0; ignored"},
        {1, "10/20", 20.0f, 10.0f, "loadStop <20.00> is higher than loadSched <10.00>; swapped"},
        {1, "abc", -kInf, -kInf, "Value <abc> of loadSched <r1m>"},
        {1, "5/x", 5.0f, -kInf, "Value <x> of loadStop <r1m>"},
        {2, "3/1", 3.0f, 1.0f, ""},
        {3, "70/90", 0.7f, 0.9f, "For load index <ut>, loadStop <90.00> is greater than 1"},
        {3, "0.2/0.3", 0.2f, 0.3f, ""},
    };
    for (const Case &c : cases) {
        // Clears all four columns, so a value from the previous case cannot add a message of its
        // own.
        for (int i = 0; i < 4; i++)
            set(i, nullptr);
        set(c.index, c.value);
        clearLog();
        qzberrno = 0;
        run();
        EXPECT_FLOAT_EQ(sched_[c.index], c.sched) << c.value;
        EXPECT_FLOAT_EQ(stop_[c.index], c.stop) << c.value;
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.value << "\n" << logged();
            // Code 98 also follows a mere warning or a swap, where the thresholds are still used.
            EXPECT_EQ(qzberrno, 98) << c.value;
        } else {
            EXPECT_EQ(qzberrno, 0) << c.value << "\n" << logged();
        }
    }
}

TEST_F(Thresholds, PercentagesAndUnsetColumns)
{
    set(3, "70/90");
    keys_[0].position = -1;
    // Assigned directly because set would also give the column a position. The value is readable,
    // so only the position of -1 can keep it out; TearDown frees it.
    keys_[0].value = putstr_("0.1/0.2");
    set(1, "");
    run();
    const std::string log = logged();
    EXPECT_NE(log.find("getThresh: File qzb.hosts  at line 12: For load index <ut>, loadSched "
                       "<70.00> is greater than 1; assuming < 70.0%>"),
              std::string::npos)
        << log;
    // The loadSched message above has two blanks after the file name and this one has one; both
    // are matched to the character.
    EXPECT_NE(log.find("getThresh: File qzb.hosts at line 12: For load index <ut>, loadStop "
                       "<90.00> is greater than 1; assuming < 90.0%>"),
              std::string::npos)
        << log;
    EXPECT_EQ(sched_[0], kInf) << "a column the header does not name is not read";
    EXPECT_EQ(sched_[1], -kInf);
    // The ls column has no value and no position here, and an index of order type 2 falls back to
    // the negative default, like the decreasing one.
    EXPECT_EQ(stop_[2], -kInf);
}

} // namespace
