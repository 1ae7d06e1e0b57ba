#include "platform/TextFile.h"

#include "tests/support/Support.h"

#include <fstream>

using platform::TextFile;

TEST(TextFile, ATruncatedFileStartsEmptyAndAnAppendedOneGrowsAtItsEnd)
{
    for (const auto& [mode, expected] : {std::pair{TextFile::Mode::Truncate, "new"},
                                         std::pair{TextFile::Mode::Append, "earlier and longer\r\nnew"}}) {
        std::ofstream{"text.log", std::ios::binary} << "earlier and longer\r\n";
        TextFile file;
        ASSERT_TRUE(file.open("text.log", mode));
        EXPECT_TRUE(file.write("new"));
        file.close();
        EXPECT_EQ(readFile("text.log"), expected);
    }
}

// Another program, or another copy of the library, may log to the same file.
TEST(TextFile, OthersMayReadAndWriteWhileItIsOpen)
{
    TextFile file;
    ASSERT_TRUE(file.open("shared.log", TextFile::Mode::Append));
    const platform::Handle other{CreateFileA("shared.log", FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)};
    ASSERT_TRUE(other);
    DWORD written = 0;
    EXPECT_TRUE(file.write("one "));
    EXPECT_TRUE(WriteFile(other.get(), "two ", 4, &written, nullptr));
    EXPECT_TRUE(file.write("three"));
    EXPECT_EQ(readFile("shared.log"), "one two three");
}
