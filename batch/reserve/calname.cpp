// The calendar-name check: a name is an identifier, or identifier@user, and no keyword.
#include <cstdio>

#include "batch/reserve/calscan.h"

namespace
{

// Room for every message with a name cut to fit.
char message[1100];

// Returns a printf format with one %s, which calCheckName fills with the name. The range tests
// rely on the token codes of each group being consecutive.
const char *classify(int token)
{
    if (token == CAL_TOK_INT || token == CAL_TOK_DECIMAL)
        return "Name cannot start with digits: \"%s\"";
    if (token == 3)
        return "Name cannot be const string: \"%s\"";
    if (token >= CAL_TOK_MON && token <= CAL_TOK_SUN)
        return "Name cannot be name of week: \"%s\"";
    if (token >= CAL_TOK_JAN && token <= CAL_TOK_DEC)
        return "Name cannot be name of month: \"%s\"";
    if ((token >= CAL_TOK_YY && token <= CAL_TOK_STRING) ||
        (token >= CAL_TOK_RANGE && token <= CAL_TOK_RPAREN))
        return "Name cannot be reserved word: \"%s\"";
    return "Name is invalid: \"%s\"";
}

// Goes on from the scanner position just after the first identifier. One @ part at most is taken:
// in a@b@c the second @ is not the end token, so the name is refused.
int checkIdentifierTail(const char *name)
{
    int token = calScan();
    if (token == '@') {
        if (calScan() != CAL_TOK_NAME) {
            snprintf(message, sizeof message, "User name is wrong: \"%.1000s\"", calValueText);
            return 0;
        }
        token = calScan();
    }
    if (token != CAL_TOK_END) {
        snprintf(message, sizeof message, "Name is invalid: \"%.1000s\"", name);
        return 0;
    }
    return 1;
}

} // namespace

// Returns 1 for a valid name. messageOut receives the static buffer, which the next call
// overwrites and which is empty for a valid name. A null name is refused like an empty one.
extern "C" int calCheckName(const char *name, const char **messageOut)
{
    if (name == nullptr)
        name = "";
    message[0] = '\0';
    calScanReset();
    calScanSetInput(name);
    int token = calScan();
    int valid = 0;
    if (token == CAL_TOK_NAME) {
        valid = checkIdentifierTail(name);
    } else {
        snprintf(message, sizeof message,
                 token == CAL_TOK_END ? "Name is invalid: \"%.1000s\"" : classify(token), name);
    }
    // The scanner is shared with the expression parse, so it is not left on the checked name.
    calScanReset();
    calScanSetInput("");
    if (messageOut != nullptr)
        *messageOut = message;
    return valid;
}
