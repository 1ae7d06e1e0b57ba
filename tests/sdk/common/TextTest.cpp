/*
 * Checks the text helpers with plain inputs and expected results, mostly at the borders of what
 * they accept: missing delimiters, numbers out of range, characters next to the letters. No
 * simulated machine is involved.
 */
#include "sdk/common/Text.h"

#include "sdk/common/Lists.h"
#include "tests/support/Support.h"

#include <climits>

TEST(Text, SplitsOnlyATextThatHoldsTheDelimiter)
{
    // The result counts delimiters, not pieces: "a,,b" has two and, without its empty piece, gives
    // two pieces. A text without a delimiter gives no piece at all, not itself as a single one.
    const struct {
        const char* text;
        bool keepEmpty;
        int delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,c", false, 2, {"a", "b", "c"}},
        {"a,,b", false, 2, {"a", "b"}},
        {"a,b,", true, 2, {"a", "b", ""}},
        {",", true, 1, {"", ""}},
        {"abc", true, 0, {}},
        {"", true, 0, {}},
    };
    for (const auto& [text, keepEmpty, delimiters, expected] : cases) {
        std::vector<std::string> pieces;
        EXPECT_EQ(splitString(text, ",", pieces, keepEmpty), delimiters) << text;
        EXPECT_EQ(pieces, expected) << text;
    }
}

TEST(Text, ReadsTheKeysAndValuesOfAReply)
{
    // A line is split at its first colon and loses one space after it, so "time:  10:30" keeps the
    // second space. The first "serial" wins over the later one, and a line without a colon is
    // skipped.
    EXPECT_EQ(parseReply("serial: 0042\r\nnoise\r\n\r\ntime:  10:30\r\nserial:7\r\nlast:"),
              (KeyValues{{"serial", "0042"}, {"time", " 10:30"}, {"last", ""}}));
    // Without a line break the text does not count as a reply, although it has a colon.
    EXPECT_EQ(parseReply("one: line"), KeyValues{});
}

TEST(Text, ReadsALeadingNumberWithoutOverflow)
{
    // Numbers beyond the range of int end at its nearest limit, and a text that does not begin
    // with a number gives 0.
    const std::pair<const char*, int> cases[] = {
        {" 042x", 42},
        {"\t\r\n 9", 9},
        {"-7", -7},
        {"+7", 7},
        {"x7", 0},
        {"", 0},
        {"99999999999999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(leadingInt(text), number) << text;
}

TEST(Text, WidensAndNarrowsWithoutACodePage)
{
    // Widening extends the sign, so the byte E9 becomes FFE9. Narrowing keeps the low byte, so
    // 1234 becomes 34.
    EXPECT_EQ(toWide("A\xE9"), L"A\xFFE9");
    EXPECT_EQ(toNarrow(L"A\x1234"), "A\x34");
}

TEST(Text, NamesMadeAtTheSameMomentDiffer)
{
    EXPECT_NE(makeUniqueName(), makeUniqueName());
}

TEST(Text, ComparesLettersWithoutTheirCaseOnly)
{
    // In ASCII, @ and [ enclose the capitals, ` and { the small letters. A range that is one too
    // wide would change them.
    EXPECT_EQ(toUpper("az{`@[AZ"), "AZ{`@[AZ");
    EXPECT_EQ(toLower("AZ@[{`az"), "az@[{`az");
    EXPECT_TRUE(equalsNoCase("Boot", "bOOT"));
    EXPECT_FALSE(equalsNoCase("a", "A "));
    EXPECT_TRUE(startsWithNoCase("Port", "PORT"));
    EXPECT_FALSE(startsWithNoCase("Por", "PORT"));
    EXPECT_TRUE(isAmongNoCase("com3", {"COM1", "COM3"}));
    EXPECT_FALSE(isAmongNoCase("COM", {"COM1", "COM3"}));
}

TEST(Text, GivesTheSystemsMessageWithoutItsLineEnd)
{
    // The wording depends on the system's language, so just its presence and its missing line end
    // are checked.
    const std::wstring text = errorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
}
