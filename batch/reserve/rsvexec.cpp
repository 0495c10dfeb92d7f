// The -exec option text of a reservation: events "pre" or "post" with an optional shift, then
// '=' and the command.
#include "batch/reserve/rsvexec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"

namespace
{

constexpr int kBadSyntax = 306;
constexpr int kUnknownEvent = 307;

void skipBlanks(const char *&p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
}

bool knownKind(int kind)
{
    return kind == RSV_EXEC_PRE || kind == RSV_EXEC_POST;
}

} // namespace

extern "C" {

// Reads one bracket such as "[shift = -10]". The outputs and the cursor change only once
// everything has been read and the cell allocated, so a failed call leaves them alone. The new
// cell then belongs to the caller.
int parseRsvExecShift(const char **cursor, int kind, int32_t *hasShift, int32_t **shift)
{
    if (cursor == nullptr || *cursor == nullptr || hasShift == nullptr || shift == nullptr ||
        **cursor != '[' || !knownKind(kind))
        return QZBE_QZBLIB;
    const char *p = *cursor + 1;
    skipBlanks(p);
    if (strncmp(p, "shift", 5) != 0)
        return kBadSyntax;
    p += 5;
    skipBlanks(p);
    if (*p != '=')
        return kBadSyntax;
    ++p;
    skipBlanks(p);
    const char *numStart = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ']')
        ++p;
    if (*p == '\0')
        return kBadSyntax;
    const std::string number(numStart, p);
    const int value = parseIntBounded_(number.c_str(), INT_MAX, -INT_MAX);
    // INT_MAX serves as the mark of a failed conversion, so it cannot itself be given as a shift.
    if (value == INT_MAX)
        return kBadSyntax;
    skipBlanks(p);
    if (*p != ']')
        return kBadSyntax;
    auto *cell = static_cast<int32_t *>(malloc(sizeof(int32_t)));
    if (cell == nullptr)
        return QZBE_NO_MEM;
    *cell = value;
    *shift = cell;
    *hasShift = 1;
    *cursor = p + 1;
    return 0;
}

int parseRsvExecCmd(const char *text, rsvExecCmd **out)
{
    if (out == nullptr || *out != nullptr)
        return QZBE_QZMLIB;
    if (text == nullptr)
        return 0;
    // The last '=' is the split, because each shift before it has an '=' of its own. In
    // "pre[shift=5]" the only '=' lies inside the bracket; the event parser then ends beyond it
    // and the text is refused with 306.
    const char *eq = mbStrrchr_(text, '=');
    if (eq == nullptr)
        return kBadSyntax;
    const char *command = eq + 1;
    skipBlanks(command);
    if (*command == '\0')
        return kBadSyntax;
    // Commas left of the split set the number of events: "pre, post = cmd" gives 2. Commas in the
    // command are not counted.
    int numEvents = 1;
    for (const char *p = text; p < eq; ++p)
        numEvents += *p == ',' ? 1 : 0;

    auto *cmd = static_cast<rsvExecCmd *>(calloc(1, sizeof(rsvExecCmd)));
    if (cmd == nullptr)
        return QZBE_NO_MEM;
    cmd->events =
        static_cast<rsvExecEvent *>(calloc(static_cast<size_t>(numEvents), sizeof(rsvExecEvent)));
    cmd->command = putstr_(command);
    int rc = cmd->events == nullptr || cmd->command == nullptr ? QZBE_NO_MEM : 0;
    // The count is set only when both allocations worked, so the release below does not walk a
    // missing event array.
    if (rc == 0)
        cmd->numEvents = numEvents;
    const char *p = text;
    for (int i = 0; rc == 0 && i < numEvents; ++i) {
        rsvExecEvent &ev = cmd->events[i];
        ev.kind = RSV_EXEC_PRE; // a known kind until parsed, so the release never stops
        skipBlanks(p);
        if (strncmp(p, "pre", 3) == 0) {
            p += 3;
        } else if (strncmp(p, "post", 4) == 0) {
            ev.kind = RSV_EXEC_POST;
            p += 4;
        } else {
            rc = kBadSyntax;
            break;
        }
        skipBlanks(p);
        if (*p == '[') {
            rc = parseRsvExecShift(&p, ev.kind, &ev.hasShift, &ev.shift);
            if (rc != 0)
                break;
        }
        skipBlanks(p);
        // Each event but the last must be followed by a comma, and the last must stop exactly at
        // the split. This refuses leftovers such as "prepost = cmd".
        if (i + 1 < numEvents ? *p != ',' : p != eq)
            rc = kBadSyntax;
        else if (i + 1 < numEvents)
            ++p;
    }
    if (rc != 0) {
        freeRsvExecCmd(&cmd);
        return rc;
    }
    *out = cmd;
    return 0;
}

// Unknown kinds are looked for before anything is allocated, and only on events that carry a
// shift; other events keep their kind unchecked. The copy shares no memory with the source.
rsvExecCmd *copyRsvExecCmd(const rsvExecCmd *cmd)
{
    if (cmd == nullptr)
        return nullptr;
    for (int32_t i = 0; cmd->events != nullptr && i < cmd->numEvents; ++i) {
        if (cmd->events[i].hasShift && !knownKind(cmd->events[i].kind)) {
            qzberrno = kUnknownEvent;
            return nullptr;
        }
    }
    auto *copy = static_cast<rsvExecCmd *>(calloc(1, sizeof(rsvExecCmd)));
    if (copy == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    bool ok = true;
    if (cmd->command != nullptr)
        ok = (copy->command = putstr_(cmd->command)) != nullptr;
    const int32_t n = cmd->events != nullptr && cmd->numEvents > 0 ? cmd->numEvents : 0;
    if (ok && n > 0) {
        copy->events =
            static_cast<rsvExecEvent *>(calloc(static_cast<size_t>(n), sizeof(rsvExecEvent)));
        ok = copy->events != nullptr;
        // Set while the events are still zeroed, so that after a failure halfway through,
        // freeRsvExecCmd can release the shifts already copied.
        if (ok)
            copy->numEvents = n;
        for (int32_t i = 0; ok && i < n; ++i) {
            const rsvExecEvent &from = cmd->events[i];
            rsvExecEvent &to = copy->events[i];
            to.kind = from.kind;
            // The flag is set in the copy only together with a cell. An event flagged without a
            // cell is copied as one without a shift.
            if (from.hasShift && from.shift != nullptr) {
                to.shift = static_cast<int32_t *>(malloc(sizeof(int32_t)));
                ok = to.shift != nullptr;
                if (ok) {
                    *to.shift = *from.shift;
                    to.hasShift = 1;
                }
            }
        }
    }
    if (!ok) {
        freeRsvExecCmd(&copy);
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    return copy;
}

} // extern "C"
