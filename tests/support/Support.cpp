#include "tests/support/Support.h"

#include "sdk/common/CritSecGuard.h"

#include <chrono>
#include <fstream>
#include <iterator>

bool eventually(const std::function<bool()>& condition, std::uint32_t limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{limitMs};
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(2);
    }
    return true;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

std::size_t occurrences(std::string_view text, std::string_view piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

LogCapture::LogCapture(int level)
{
    *getLoggerInstance() = CLogger{};
    setLogLevel(level);
    CLogger capturing{this};
    capturing.setMask(getLoggerInstance()->getMask());
    *getLoggerInstance() = capturing;
}

LogCapture::~LogCapture()
{
    *getLoggerInstance() = previous;
}

std::string LogCapture::text() const
{
    const CCritSecGuard guard{lock};
    return lines;
}

bool LogCapture::write(std::string_view line)
{
    const CCritSecGuard guard{lock};
    lines.append(line).push_back('\n');
    return true;
}
