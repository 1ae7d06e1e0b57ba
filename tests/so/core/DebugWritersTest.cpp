#include "so/core/DebugWriters.h"

#include "platform/Handle.h"
#include "tests/support/Support.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// The writers on the service's threads share one log file, and each line must reach it whole.
TEST(DebugWriters, LinesFromSeveralThreadsAllReachTheLogWhole)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / concat("vt-log-", GetCurrentProcessId());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const platform::ScopeExit removeFolder{[&] { std::filesystem::remove_all(folder); }};

    constexpr int linesEach = 20000;
    const std::string texts[]{std::string(300, 'a'), std::string(300, 'b')};
    {
        DebugLog log;
        log.SetFileName((folder / "shared.log").string());
        ASSERT_TRUE(log.OpenFile());
        std::atomic<std::size_t> ready = 0;
        std::vector<std::jthread> writers;
        for (const std::string& text : texts)
            writers.emplace_back([&] {
                // Both begin at once.
                for (++ready; ready < std::size(texts);)
                    std::this_thread::yield();
                for (int line = 0; line < linesEach; ++line)
                    log.Log(text);
            });
    }

    const std::filesystem::directory_iterator files{folder};
    ASSERT_NE(files, std::filesystem::directory_iterator{});
    const std::string written = readFile(files->path());
    // Whole lines of each text, and lines of neither. A line is "MM/DD/YY HH:MM:SS, <text>, \r\n".
    constexpr std::size_t before = 19, around = before + 3;
    int whole[std::size(texts)]{}, broken = 0;
    for (std::size_t begin = 0, end = 0; (end = written.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
        const std::string_view line = std::string_view{written}.substr(begin, end - begin);
        const auto* const text = std::ranges::find_if(texts, [&](const std::string& text) {
            return line.size() == text.size() + around && line.substr(before, text.size()) == text;
        });
        ++(text == std::end(texts) ? broken : whole[text - texts]);
    }
    EXPECT_EQ(whole[0], linesEach);
    EXPECT_EQ(whole[1], linesEach);
    EXPECT_EQ(broken, 0);
}
