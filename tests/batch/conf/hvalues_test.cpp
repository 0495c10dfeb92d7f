// The horizontal section reader: key and value forms, refused lines, repeated keys, the limit
// on value words, required keys and a missing End line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/conf/condconf.h"
#include "base/conf/sections.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hvalues.h"
#include "readers_fixture.h"

namespace
{

// Each test writes a small section into a file in the test's directory, parses it into a
// configuration handle and hands the first body line to readHvalues_conf together with a key
// table. The results are judged by four things: the return code, the values left in table_,
// qzberrno and the log text. table_ and conf_ hold heap memory between calls, so a test that reads
// twice must free both before the second read.
class Hvalues : public ReaderTest
{
  protected:
    void TearDown() override
    {
        // Both calls must cope with a fixture that never read anything: NullArgumentsAreRefused
        // ends with conf_ still null and no value in the table.
        keyTableFreeValues_(table_);
        confHandleFree_(conf_);
        ReaderTest::TearDown();
    }

    // Reads "Begin Parameters", the body and (unless cut) "End Parameters".
    int read(const std::string &body, bool withEnd = true, int allRequired = 0)
    {
        const std::string path = dir() + "/qzb.params";
        FILE *fp = fopen(path.c_str(), "wb");
        // With withEnd false the text stops after the body, which is how the premature end of a
        // section is produced.
        const std::string text =
            "Begin Parameters\n" + body + (withEnd ? "End Parameters\n" : std::string());
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        // The old handle is overwritten here without being freed, so the caller has to release it
        // first.
        conf_ = qz_getconf(path.c_str());
        EXPECT_NE(conf_, nullptr);
        lineNo_ = 0;
        // This consumes the Begin line, so the next call returns the first body line. That line is
        // number 2 of the file, the number the expected messages start from.
        confGetBeginLine_(conf_, &lineNo_);
        const char *first = confGetNextLine_(conf_, &lineNo_, 1);
        // The bare name is passed instead of the full path, which keeps the expected messages
        // independent of the test's directory.
        return readHvalues_conf(table_, first, conf_, "qzb.params", &lineNo_, allRequired,
                                "Parameters");
    }
    std::string value(int row) const
    {
        // A std::string can't be built from a null pointer, and the marker keeps "no value" apart
        // from an empty value such as the one "KEY = ()" gives.
        return table_[row].value != nullptr ? table_[row].value : "<null>";
    }

    // The row with a null key ends the table, as no row count is passed to the reader.
    ConfKeyRow table_[4] = {{"KEY", nullptr, -1},
                            {"OTHER", nullptr, -1},
                            {"THIRD", nullptr, -1},
                            {nullptr, nullptr, -1}};
    ConfHandle *conf_ = nullptr;
    int lineNo_ = 0;
};

TEST_F(Hvalues, KeyAndValueForms)
{
    // Parentheses are dropped even when the closing one is missing, and a lone "-" gives an empty
    // value, not a null one. The split is at the first '=', so "KEY = x=y" yields "x=y". The
    // lower-case "key" still fills the KEY row.
    struct Case {
        const char *line;
        const char *value;
    } cases[] = {
        {"KEY=VALUE", "VALUE"},   {"KEY = VALUE", "VALUE"},   {"KEY    =    VALUE", "VALUE"},
        {"key = VALUE", "VALUE"}, {"KEY = (a b c)", "a b c"}, {"KEY = ()", ""},
        {"KEY = -", ""},          {"KEY = (a b", "a b"},      {"KEY = x=y", "x=y"},
    };
    for (const Case &c : cases) {
        keyTableFreeValues_(table_);
        confHandleFree_(conf_);
        qzberrno = 0;
        EXPECT_EQ(read(std::string(c.line) + "\n"), 0) << c.line;
        EXPECT_EQ(value(0), c.value) << c.line;
        EXPECT_EQ(qzberrno, 0) << c.line;
    }
}

TEST_F(Hvalues, RefusedLinesAreReportedAndReadingGoesOn)
{
    ASSERT_EQ(read("KEY =\n"
                   "KEY =   \n"
                   "OTHER two\n"
                   "NOSUCH = 1\n"
                   "THIRD = 3\n"
                   "OTHER = first\n"
                   "OTHER = second\n"),
              0);
    EXPECT_EQ(value(0), "<null>");
    // A repeated key is no error; the later value replaces the earlier one.
    EXPECT_EQ(value(1), "second");
    EXPECT_EQ(value(2), "3");
    EXPECT_EQ(qzberrno, 98);
    const std::string log = logged();
    EXPECT_NE(log.find("readHvalues_conf: qzb.params(2): null value after keyword KEY, section "
                       "Parameters ignoring the line"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("readHvalues_conf: qzb.params(3): null value after keyword KEY"),
              std::string::npos);
    EXPECT_NE(log.find("readHvalues_conf: qzb.params(4): missing '=' after keyword OTHER, "
                       "section Parameters ignoring the line"),
              std::string::npos);
    EXPECT_NE(log.find("readHvalues_conf: qzb.params(5): bad keyword NOSUCH in section "
                       "Parameters, ignoring the line"),
              std::string::npos);
    EXPECT_EQ(lineNo_, 9);
}

TEST_F(Hvalues, LongWordsAreCutUnlessLast)
{
    // This is one character over the limit of 4094 that the message names.
    const std::string run(4095, 'x');
    ASSERT_EQ(read("KEY = a " + run + " tail\nOTHER = b " + run +
                   "\nTHIRD = " + std::string(4094, 'y') + " z\n"),
              0);
    // The long word itself stays whole; what is lost is the rest of the line, here "tail". In
    // OTHER the same word comes last, so nothing is lost and nothing is logged. THIRD has a word
    // of exactly 4094 characters, which passes and lets "z" follow.
    EXPECT_EQ(value(0), "a " + run);
    EXPECT_EQ(value(1), "b " + run);
    EXPECT_EQ(value(2), std::string(4094, 'y') + " z");
    EXPECT_NE(logged().find("readHvalues_conf: qzb.params(2): the seriate characters of KEY is "
                            "too long, the number of seriate characters must be less than or "
                            "equal to 4094"),
              std::string::npos);
    EXPECT_EQ(logged().find("seriate characters of OTHER"), std::string::npos);
    EXPECT_EQ(logged().find("seriate characters of THIRD"), std::string::npos);
}

TEST_F(Hvalues, PrematureEndKeepsValuesRead)
{
    // A missing End line fails the call but leaves the values in the table, unlike a missing
    // required key, which empties it.
    EXPECT_EQ(read("KEY = 1\nOTHER = 2\n", false), -1);
    EXPECT_EQ(value(0), "1");
    EXPECT_EQ(value(1), "2");
    EXPECT_NE(logged().find("readHvalues_conf: qzb.params(3): Premature EOF in section Parameters"),
              std::string::npos)
        << logged();
}

TEST_F(Hvalues, RequiredKeys)
{
    // The last argument makes every row of the table required. THIRD is absent, so the call fails
    // and the value already read for KEY is gone as well.
    EXPECT_EQ(read("KEY = 1\nOTHER = 2\n", true, 1), -1);
    EXPECT_EQ(value(0), "<null>");
    EXPECT_NE(logged().find("required keyword THIRD is missing in section Parameters, ignoring "
                            "the section"),
              std::string::npos);
    keyTableFreeValues_(table_);
    confHandleFree_(conf_);
    EXPECT_EQ(read("KEY = 1\nOTHER = 2\nTHIRD = 3\n", true, 1), 0);
    EXPECT_EQ(value(2), "3");
}

TEST_F(Hvalues, NullArgumentsAreRefused)
{
    EXPECT_EQ(readHvalues_conf(table_, nullptr, nullptr, "f", &lineNo_, 0, "s"), -1);
    ConfHandle empty{};
    // A handle whose members are all zero is refused just like a null one, and the table stays
    // untouched.
    EXPECT_EQ(readHvalues_conf(table_, "KEY = 1", &empty, "f", &lineNo_, 0, "s"), -1);
    EXPECT_EQ(value(0), "<null>");
}

} // namespace
