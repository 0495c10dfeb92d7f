// Release of the reservation -exec record and of a reservation policy entry: the reservation
// codecs call them in their free direction, the reservation planner with its own records.
#include <cstdlib>
#include <initializer_list>

#include "batch/api/qzbcodec_small.h"
#include "batch/api/rsvrec.h"

extern "C" {

int freeRsvExecCmd(rsvExecCmd **cmd)
{
    if (cmd == nullptr || *cmd == nullptr)
        return 0;
    rsvExecCmd *c = *cmd;
    for (int32_t i = 0; c->events != nullptr && i < c->numEvents; i++) {
        rsvExecEvent &e = c->events[i];
        if (e.hasShift && e.kind != RSV_EXEC_PRE && e.kind != RSV_EXEC_POST)
            return -1;
        free(e.shift);
        e.shift = nullptr;
    }
    free(c->events);
    free(c->command);
    free(c);
    *cmd = nullptr;
    return 0;
}

void freeRsvPolicyEnt(rsvPolicyEnt *ent)
{
    if (ent == nullptr)
        return;
    for (char **t : {&ent->name, &ent->text1, &ent->text2, &ent->text3})
        qzbrec::freeText(t);
}
}
