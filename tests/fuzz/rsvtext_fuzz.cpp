// The reservation planner's texts over any input: state-file lines (read, written and read
// again), -exec options, disable texts, modification texts and window texts walked over a
// planner never crash, overrun or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/reserve/rsvexec.h"
#include "batch/reserve/rsvplan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();

    // A line read is written so that it reads back: no reservation is lost by a restart.
    if (RsvEnt *e = RsvEnt_newByString(text.c_str()); e != nullptr) {
        char *line = RsvEnt_ToString(e);
        if (line != nullptr) {
            RsvEnt *again = RsvEnt_newByString(line);
            if (again == nullptr || strcmp(again->rsvId, e->rsvId) != 0 ||
                strcmp(again->timeWindow, e->timeWindow) != 0 || again->numHosts != e->numHosts)
                abort();
            RsvEnt_free(again);
            free(line);
        }
        RsvEnt_free(e);
    }

    rsvExecCmd *cmd = nullptr;
    if (parseRsvExecCmd(text.c_str(), &cmd) == 0 && cmd != nullptr) {
        rsvExecCmd *copy = copyRsvExecCmd(cmd);
        freeRsvExecCmd(&copy);
        freeRsvExecCmd(&cmd);
    }

    free(RsvDateRange_parse(text.c_str(), 0));
    char *a = nullptr, *b = nullptr, *n = nullptr;
    if (RsvDateRange_describe(text.c_str(), &a, &b, &n) > 0) {
        free(a);
        free(b);
        free(n);
    }
    free(RsvMod_buildTimeWindow("1000-2000", text.c_str()));
    isRecValidTimeWindow(text.c_str());
    isNonRecValidTimeWindow(text.c_str());

    // Any window over a dated planner and the template stays inside the grid.
    static ResPlanner planner{};
    planner.week.start.year = 2030;
    int busiest = 0;
    ResPlanner_walkWindow(&planner, text.c_str(), ResSlot_max, &busiest, nullptr);
    planner.week.start.year = 0;
    ResPlanner_walkWindow(&planner, text.c_str(), ResSlot_add, intToPtr(1), nullptr);
    return 0;
}
