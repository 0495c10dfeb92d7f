// RESRSV_LIMIT values: brackets, resources, minimum and maximum, and the rewritten text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/runtime/logsink_fixture.h"
#include "batch/api/qzberr.h"
#include "batch/conf/resrsvlimit.h"

namespace
{

// Drives parseResRsvLimit over single values and checks three results: the count it returns, the
// rewritten text and the logged message. The empty value runs on its own, without the log fixture,
// a line number or a resource table, and must return 0 and leave the output null. The table then
// runs its values against one list of three resources.
TEST(ResRsvLimitStandalone, EmptyValue)
{
    char *out = nullptr;
    EXPECT_EQ(parseResRsvLimit("", "qzb.queues", nullptr, nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

class ResRsvLimit : public LogSinkTest
{
};

TEST_F(ResRsvLimit, Table)
{
    auto info = std::make_unique<qzInfo>();
    resItemInfo res[3] = {};
    snprintf(res[0].name, sizeof res[0].name, "mem");
    snprintf(res[1].name, sizeof res[1].name, "tmp");
    snprintf(res[2].name, sizeof res[2].name, "r");
    // This flag sets "r" apart from the other two: the row "[r=5]" expects it refused as
    // non-consumable, while mem and tmp keep flags of zero and are taken.
    res[2].flags = 0x100;
    info->nRes = 3;
    // The info only points at the local array, so the array has to stay alive for the whole loop.
    info->resTable = res;
    struct Case {
        const char *value;
        int rc;
        const char *text;
        const char *message;
    } cases[] = {
        {"[mem=10,100] [tmp=50]", 2, "[mem=10,100] [tmp=50]", nullptr},
        {"[mem = 10 , 100 ]", 1, "[mem=10,100]", nullptr},
        {"[mem=100,10]", 0, nullptr,
         "parseResRsvLimit: File qzb.queues in section Queue ending at line 7: RESRSV_LIMIT "
         "<[mem=100,10]>, minimum value <100> cannot be larger than maximum value <10>; ignoring "
         "the resource <mem>."},
        {"[mem=10][tmp=5]", 1, "[tmp=5]", "missing space between ']' and '[' near <[mem=10][>"},
        {"[mem=10] x [tmp=5]", 0, nullptr, "resources must be in square brackets; ignoring"},
        {"[[mem=10]]", 0, nullptr, "syntax error. Expecting '[res={min,} max] ...'"},
        {"[mem=10", 0, nullptr, "has mismatched square brackets; ignoring RESRSV_LIMIT."},
        {"[]", 0, nullptr, "syntax error. Expecting"},
        {"[mem=10] [mem=20]", 1, "[mem=10]",
         "resource name <mem> cannot be specified more than once"},
        {"[foo=5]", 0, nullptr, "resource <foo> not recognized; ignoring the resource <foo>."},
        {"[r=5]", 0, nullptr, "non-consumable resource <r> cannot be specified"},
        {"[mem=,10]", 1, "[mem=10]", nullptr},
        {"[mem=-1]", 0, nullptr,
         "maximum value <-1> is not a float number between 0.0 and 2147483648.0"},
        {"[mem=0]", 1, "[mem=0]", nullptr},
        {"mem=5", 0, nullptr, "resources must be in square brackets"},
        {"[mem 5]", 0, nullptr, "missing '=' near <[mem 5]>"},
        {"[mem=1 2]", 0, nullptr, "duplicate maximum value specified for resource <mem>"},
    };
    const int line = 7;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        lines().clear();
        // Reset for each row, so that a 98 seen below was set by this row's call.
        qzberrno = 0;
        // Starts null because rows that keep no resource expect a null text, not an empty one.
        char *out = nullptr;
        EXPECT_EQ(parseResRsvLimit(k.value, "qzb.queues", &line, info.get(), &out), k.rc);
        EXPECT_STREQ(out, k.text);
        // The rewritten text belongs to the caller; free accepts the null of a refused value.
        free(out);
        if (k.message != nullptr) {
            EXPECT_NE(logged().find(k.message), std::string::npos) << logged();
            EXPECT_EQ(qzberrno, 98);
        }
    }
}

} // namespace
