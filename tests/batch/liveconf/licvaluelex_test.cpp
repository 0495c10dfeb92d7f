// The value scanner's rules as a table of inputs and tokens.
#include <gtest/gtest.h>

#include <string>

#include "batch/liveconf/licvaluelex.h"

namespace
{

// Labels a token for the expected strings. Punctuation such as '[' or ',' is its own character
// code and falls to the default, which quotes it. A new named token needs a case here, or it would
// be cast to a char and print as a stray character.
std::string name(int token)
{
    switch (token) {
    case LIC_TK_OTHERS:
        return "OTHERS";
    case LIC_TK_ALL:
        return "ALL";
    case LIC_TK_ALLREMOTE:
        return "ALLREMOTE";
    case LIC_TK_INTVAL:
        return "INTVAL";
    case LIC_TK_FLOATVAL:
        return "FLOATVAL";
    case LIC_TK_USER_SHARES:
        return "USER_SHARES";
    case LIC_TK_EXCLWORD:
        return "EXCLWORD";
    case LIC_TK_RANGE:
        return "RANGE";
    case LIC_TK_HOSTRESVAL:
        return "HOSTRESVAL";
    case LIC_TK_NORMALWORD:
        return "NORMALWORD";
    case LIC_TK_GRPADMRS:
        return "GRPADMRS";
    case LIC_TK_PERCENTAGE:
        return "PERCENTAGE";
    case LIC_TK_STAR:
        return "STAR";
    default:
        return std::string("'") + static_cast<char>(token) + "'";
    }
}

// Every token with its text, then "<err>" when the scan stopped at a rejected character.
std::string scan(const std::string &value)
{
    // The flag is global and would otherwise carry a rejection over from the value scanned before.
    LiC_valueErrFlag = 0;
    LiC_valueScanBegin(value.c_str());
    std::string out;
    // Zero ends the loop both at the end of the value and at a rejected character; the flag read
    // after the loop tells the two apart.
    for (int t; (t = LiC_valueLex()) != 0;) {
        if (!out.empty())
            out += " ";
        out += name(t);
        // Codes below 256 already print as their character, so only named tokens get their text,
        // and only when there is one.
        if (LiC_valueLval != nullptr && t >= 256)
            out += ":" + std::string(LiC_valueLval);
    }
    // The leading space is there even when no token came first, hence " <err>" for "+5".
    if (LiC_valueErrFlag)
        out += " <err>";
    LiC_valueScanEnd();
    // The texts were copied into out above, so they can go before the return.
    LiC_valueFreeTokenTexts();
    return out;
}

// Small changes in spelling change the token. "1 - 5" is one range that keeps its spaces, but a
// tab before the dash splits it into 1 and the word -5. A leading zero turns 007 into a word, and
// 05% then fails at the percent sign. A newline separates tokens, while a carriage return is
// rejected.
TEST(LiveConfValueScanner, Rules)
{
    struct Case {
        const char *value, *tokens;
    } cases[] = {
        {"ALL", "NORMALWORD:ALL"},
        {"all others allremote allx", "ALL:all OTHERS:others ALLREMOTE:allremote NORMALWORD:allx"},
        {"007 0 10", "NORMALWORD:007 INTVAL:0 INTVAL:10"},
        {"1.5%", "FLOATVAL:1.5 <err>"},
        {"05%", "NORMALWORD:05 <err>"},
        {"0% 15%", "PERCENTAGE:0% PERCENTAGE:15%"},
        {"-5 1-", "NORMALWORD:-5 NORMALWORD:1-"},
        {"1-5", "RANGE:1-5"},
        {"1 - 5", "RANGE:1 - 5"},
        {"1\t-5", "INTVAL:1 NORMALWORD:-5"},
        {"-1/2 +1/2 1e5/2 .5/.5",
         "HOSTRESVAL:-1/2 HOSTRESVAL:+1/2 HOSTRESVAL:1e5/2 HOSTRESVAL:.5/.5"},
        {"+5", " <err>"},
        {".5 .", "FLOATVAL:.5 FLOATVAL:."},
        {".abc ..", "NORMALWORD:.abc NORMALWORD:.."},
        {"!abc !- ~*x", "EXCLWORD:!abc EXCLWORD:!- EXCLWORD:~*x"},
        {"~", " <err>"},
        {"!!a", "'!' EXCLWORD:!a"},
        {"@x", " <err>"},
        {"/2", " <err>"},
        {"USER_SHARES[", "USER_SHARES '['"},
        {"USER_SHARESX", "NORMALWORD:USER_SHARESX"},
        {"*", "STAR:*"},
        {"USER_SHARES[[a, 10] [b, 20]]", "USER_SHARES '[' '[' NORMALWORD:a ',' INTVAL:10 ']' '[' "
                                         "NORMALWORD:b ',' INTVAL:20 ']' ']'"},
        {"host1[1-5,7]", "NORMALWORD:host1 '[' RANGE:1-5 ',' INTVAL:7 ']'"},
        {"admin[full, usershares]",
         "NORMALWORD:admin '[' GRPADMRS:full ',' GRPADMRS:usershares ']'"},
        {"a\rb", "NORMALWORD:a <err>"},
        {"a\nb", "NORMALWORD:a NORMALWORD:b"},
        {"\xc3\xa9", " <err>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.tokens, scan(c.value)) << c.value;
}

} // namespace
