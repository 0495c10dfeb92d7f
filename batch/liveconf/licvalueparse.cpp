// The value grammar, written by hand: it reduces in the order an LALR(1) parser of the same
// grammar would (the trace lines and the order of items depend on it), and it never ends the
// process.
#include "batch/liveconf/licvalueparse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licvaluelex.h"

namespace
{

// The parser stacks' limit: a parse that would need more entries overflows.
constexpr int kStackLimit = 10000;

// Thrown to leave nested rules at once and caught in run(), where its result becomes the result of
// the parse.
struct Stop {
    int result;
};

class Parser
{
  public:
    int run();

  private:
    // Reads one token ahead. The text is copied into laText_, so it is replaced at each call and a
    // rule that needs it later must save it first. Codes below 256 are punctuation or the end and
    // get an empty text, as does a token whose copy failed.
    void next()
    {
        la_ = LiC_valueLex();
        laText_ = la_ >= 256 ? (LiC_valueLval != nullptr ? LiC_valueLval : "") : "";
    }
    void trace(const char *text)
    {
        if (LiC_valueSyntaxDebug)
            printf("%s\n", text);
    }
    [[noreturn]] void syntax()
    {
        LiC_valueError("syntax error");
        throw Stop{1};
    }
    void expect(int token)
    {
        if (la_ != token)
            syntax();
        next();
    }
    // Decides whether a plain list goes on. It must name the same tokens as the switch in
    // normalItem(): one missing here would end the list early, and run() would then find a
    // leftover token and report a syntax error.
    static bool startsItem(int t)
    {
        switch (t) {
        case LIC_TK_NORMALWORD:
        case LIC_TK_EXCLWORD:
        case LIC_TK_ALL:
        case LIC_TK_ALLREMOTE:
        case LIC_TK_OTHERS:
        case LIC_TK_RANGE:
        case LIC_TK_STAR:
        case LIC_TK_INTVAL:
        case LIC_TK_FLOATVAL:
        case LIC_TK_HOSTRESVAL:
        case LIC_TK_GRPADMRS:
        case LIC_TK_PERCENTAGE:
            return true;
        default:
            return false;
        }
    }
    std::string normalItem();
    void rang();
    void encapBody();
    void normalEncap();
    void defString();

    int la_ = 0;
    std::string laText_;
};

// Parses one item with any bracket groups behind it, but returns the leading token's text alone:
// "host[1-5]" gives "host". The brackets leave their mark in the trace and, for administrator
// rights, in form bit 64.
std::string Parser::normalItem()
{
    const std::string text = laText_;
    switch (la_) {
    case LIC_TK_NORMALWORD:
        trace("str_value:NORMALWORD");
        break;
    case LIC_TK_EXCLWORD:
        trace("str_value:EXCLWORD");
        break;
    case LIC_TK_ALL:
        trace("str_value:ALL");
        break;
    case LIC_TK_ALLREMOTE:
        trace("str_value:ALLREMOTE");
        break;
    case LIC_TK_OTHERS:
        trace("str_value:OTHERS");
        break;
    case LIC_TK_RANGE:
        trace("str_value:RANGE");
        break;
    case LIC_TK_STAR:
        trace("str_value:STAR");
        break;
    case LIC_TK_INTVAL:
    case LIC_TK_FLOATVAL:
        break;
    case LIC_TK_HOSTRESVAL:
        trace("normal_item:HOSTRESVAL");
        break;
    case LIC_TK_GRPADMRS:
        trace("normal_item:GRPADMRS");
        break;
    case LIC_TK_PERCENTAGE:
        trace("normal_item:PERCENTAGE");
        LiC_valueFormBits |= 32;
        break;
    default:
        syntax();
    }
    // Saved because next() replaces la_. The trace lines for numbers come after the next token is
    // read, while those for names come before; moving next() would change the order of the output
    // whenever reading a token has an effect of its own.
    const int first = la_;
    next();
    if (first == LIC_TK_INTVAL || first == LIC_TK_FLOATVAL) {
        trace(first == LIC_TK_INTVAL ? "num_value:INTVAL" : "num_value:FLOATVAL");
        trace("normal_item:num_value");
        LiC_valueFormBits |= 16;
    } else if (first != LIC_TK_HOSTRESVAL && first != LIC_TK_GRPADMRS &&
               first != LIC_TK_PERCENTAGE) {
        trace("normal_item:str_value");
    }
    // A name with its ranges or its administrator rights: name[...].
    while (la_ == '[') {
        next();
        // One or two rights are accepted, as in "grp[full]" or "grp[full, usershares]"; a third
        // fails where ']' is expected.
        if (la_ == LIC_TK_GRPADMRS) {
            next();
            if (la_ == ']') {
                next();
                trace("grp_admin_rights:single_right");
            } else {
                expect(',');
                expect(LIC_TK_GRPADMRS);
                expect(']');
                trace("grp_admin_rights:two_rights");
            }
            trace("group_admin");
            LiC_valueFormBits |= 64;
            trace("normal_item:group_admin");
        } else if (la_ == LIC_TK_RANGE || la_ == LIC_TK_INTVAL) {
            rang();
            expect(']');
            trace("rang_value");
            trace("normal_item:rang_value");
        } else {
            syntax();
        }
    }
    return text;
}

void Parser::rang()
{
    // "a, b, c" shifts every ',' before reducing: the recursions come after the last element.
    int joined = 0;
    for (;;) {
        if (la_ == LIC_TK_RANGE)
            trace("rang: RANGE");
        else if (la_ == LIC_TK_INTVAL)
            trace("rang: INTVAL");
        else
            syntax();
        next();
        if (la_ != ',')
            break;
        // Each further ',' costs two stack entries. With 4998 joined the next one needs 2 * 4999 +
        // 3 = 10001 entries, over the limit of 10000, so a list may have at most 4999 elements.
        if (2 * (joined + 1) + 3 > kStackLimit) {
            LiC_valueError("yacc stack overflow");
            throw Stop{1};
        }
        joined++;
        next();
    }
    // For "1-3, 5, 7" the trace shows one RANGE and two INTVAL lines, then two recursions.
    for (int i = 0; i < joined; i++)
        trace("rang: recursion");
}

// Parses the rest of an entry such as "[u1, 5]" once its '[' has been consumed. The item is added
// after the ']' has been seen, so an unfinished entry adds none.
void Parser::encapBody()
{
    const std::string item = normalItem();
    expect(',');
    if (la_ == LIC_TK_INTVAL) {
        const std::string share = laText_;
        next();
        expect(']');
        // Comparing with "0" is enough: the scanner makes "00" a word, which is a syntax error in
        // this place. The result is -1 here, which sets this refusal apart from a syntax error.
        if ((LiC_valueKindBits & 128) != 0 && share == "0") {
            LiC_valueError("share of 0");
            throw Stop{-1};
        }
        trace("encap_item:INT");
        LiC_valueListMode = 2;
        LiC_addValueItem(item.c_str());
        LiC_valueFormBits |= 4;
    } else if (la_ == LIC_TK_PERCENTAGE) {
        next();
        expect(']');
        trace("encap_item:PERC");
        LiC_valueListMode = 2;
        LiC_addValueItem(item.c_str());
        LiC_valueFormBits |= 8;
    } else {
        syntax();
    }
}

// At the '[' of the first entry.
void Parser::normalEncap()
{
    expect('[');
    // An empty pair is accepted only as the whole list: "[]" is fine, "[u1, 5] []" is a syntax
    // error.
    if (la_ == ']') {
        next();
        trace("normal_encap_def_string: empty_encap_item");
        return;
    }
    encapBody();
    trace("encap_item_list: encap_item");
    while (la_ == '[') {
        next();
        if (la_ == ']')
            syntax();
        encapBody();
        trace("encap_item_list: recursion");
    }
    trace("normal_encap_def_string: encap_item_list");
}

// Chooses among four shapes by the first token: a lone '-' or '!', USER_SHARES with its brackets,
// a bare share list, or a plain list of items. It stops at the first token that does not fit and
// leaves it to run() to judge.
void Parser::defString()
{
    // The scanner returns these characters alone when no longer word can be formed: "-5" arrives
    // as a word and "!a" as an exclusion, and both go to the plain list below.
    if (la_ == '-' || la_ == '!') {
        trace(la_ == '-' ? "def_string:-" : "def_string:!");
        LiC_valueFormBits |= 16;
        next();
        return;
    }
    if (la_ == LIC_TK_USER_SHARES) {
        next();
        // This bracket is the outer one. In "USER_SHARES[[u1, 5] [u2, 3]]" the inner pairs belong
        // to normalEncap(), and the last ']' is taken here.
        expect('[');
        if (la_ == ']') {
            next();
            trace("q_encap_def_string:empty");
        } else {
            normalEncap();
            expect(']');
            trace("q_encap_def_string:unempty");
        }
        trace("encap_def_string:q_encap_def_string");
        // The quoted form sets bit 1 and the bare form bit 2, so a keyword can allow one without
        // the other; encapBody() adds 4 or 8 for the kind of share.
        LiC_valueFormBits |= 1;
        trace("def_string:encap_def_string");
        return;
    }
    if (la_ == '[') {
        normalEncap();
        trace("encap_def_string:normal_encap_def_string");
        LiC_valueFormBits |= 2;
        trace("def_string:encap_def_string");
        return;
    }
    std::string item = normalItem();
    trace("normal_def_string:normal_item");
    LiC_valueListMode = 1;
    LiC_addValueItem(item.c_str());
    while (startsItem(la_)) {
        item = normalItem();
        trace("normal_def_string:recursion");
        LiC_valueListMode = 1;
        LiC_addValueItem(item.c_str());
    }
    trace("def_string:normal_def_string");
}

// Parses the whole value, with or without one pair of parentheses around it; "()" is accepted and
// yields no items and no form bits.
int Parser::run()
{
    try {
        next();
        if (la_ == '(') {
            next();
            if (la_ == ')') {
                next();
                trace("value:empty");
            } else {
                defString();
                expect(')');
                trace("value:encap_def_string");
            }
        } else {
            defString();
            trace("value:def_string");
        }
        // Anything left over is an error, such as the ')' in "a)". A rejected character also
        // arrives as 0, so a result of 0 has to be read together with LiC_valueErrFlag.
        if (la_ != 0)
            syntax();
        return 0;
    } catch (const Stop &stop) {
        return stop.result;
    }
}

} // namespace

extern "C" {

// The results are left in the global value state, so the caller must first start the scan, set the
// kind bits and clear the form bits.
int LiC_valueParse(void)
{
    Parser parser;
    return parser.run();
}

} // extern "C"
