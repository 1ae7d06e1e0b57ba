#include "sdk/common/Logger.h"

#include "sdk/common/LastError.h"
#include "sdk/common/LogFile.h"
#include "tests/support/Support.h"

#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

using testing::ContainsRegex;
using testing::HasSubstr;

namespace {

thread_local int* counted = nullptr;

// Counts the allocations of the thread that makes it, for as long as it lives. The program's other threads
// allocate uncounted.
class AllocationCount {
public:
    AllocationCount() { counted = &count; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    ~AllocationCount() { counted = nullptr; }

    int value() const { return count; }

private:
    int count = 0;
};

// An output whose writes fail as they would on a full disk, leaving the system's error behind.
class FailingOutput : public CLogOutput {
public:
    bool write(std::string_view) override
    {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
};

} // namespace

void* operator new(std::size_t size)
{
    if (counted)
        ++*counted;
    if (void* const memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc{};
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

TEST(Logger, EachLevelSelectsItsCategories)
{
    const struct {
        int level;
        int reported;
        std::string written;
    } cases[] = {
        {1, 1, "TMWEFUDNP"}, {2, 2, "MWEFUNP"}, {3, 3, "WEFNP"}, {4, 4, "EFP"}, {5, 5, "F"},
        {6, 6, "TMWEFUDNP"}, {0, 0, ""},        {7, 0, ""},      {-1, 0, ""},
    };
    for (const auto& [level, reported, written] : cases) {
        const LogCapture capture{level};
        std::string seen;
        std::uint32_t category = LOG_TRACE;
        for (const char letter : std::string_view{"TMWEFUDNP"}) {
            LogSource{"op"}(static_cast<LogCategory>(category), letter);
            if (capture.has(concat(',', category, ",op, ", letter)))
                seen += letter;
            category <<= 1;
        }
        EXPECT_EQ(seen, written) << "level " << level;
        EXPECT_EQ(getLogLevel(), reported);
    }

    const LogCapture capture;
    getLoggerInstance()->setMask(LOG_TRACE | LOG_ERROR);
    EXPECT_EQ(getLogLevel(), 0);
}

TEST(Logger, EachNamedCallWritesInItsCategory)
{
    const LogCapture capture;
    const LogSource log{"op"};
    log.trace('T');
    log.menu('M');
    log.warning('W');
    log.error('E');
    log.fatal('F');
    log.dump('U');
    log.detail('D');
    log.notice('N');
    log.port('P');
    std::uint32_t category = LOG_TRACE;
    for (const char letter : std::string_view{"TMWEFUDNP"}) {
        EXPECT_TRUE(capture.has(concat(',', category, ",op, ", letter))) << letter;
        category <<= 1;
    }
}

TEST(Logger, AScopeTracesAroundItsLinesAndKeepsTheLastError)
{
    const LogCapture capture;
    SetLastError(1167);
    {
        const CLogHelper log{"CPort::read"};
        log.port("code ", -5, " 0x", Hex{0xAB}, L" wide ", HexDump{asBytes("\x05\xFE")},
                 SystemMessage{0xDEADBEEF});
        log.error("");
    }
    EXPECT_EQ(GetLastError(), 1167U);

    const std::string prefix = R"(\d+/\d+/\d+ \d+:\d+:\d+\.\d+,tid: \d+,)";
    EXPECT_THAT(capture.text(), ContainsRegex("^" + prefix + "1,CPort::read enter now.\n" + prefix +
                                              "256,CPort::read, code -5 0xab wide  5 fe Unknown Error!\n" +
                                              prefix + "1,CPort::read exit now.\n$"));

    FailingOutput failing;
    CLogger failingLogger{&failing};
    failingLogger.setMask(LOG_TRACE | LOG_PORT);
    *getLoggerInstance() = failingLogger;
    {
        const CLogHelper log{"CPort::read"};
        log.port("lost");
    }
    EXPECT_EQ(GetLastError(), 1167U);
}

TEST(Logger, AScopeMadeWhileTracingIsOffExitsWithoutItsName)
{
    const LogCapture capture{4};
    {
        const CLogHelper log{"CPort::read"};
        getLoggerInstance()->setMask(LOG_TRACE | LOG_ERROR);
        log.error("late");
    }
    EXPECT_THAT(
        capture.text(),
        ContainsRegex("^\\S+ \\S+,tid: \\d+,8,CPort::read, late\n\\S+ \\S+,tid: \\d+,1, exit now.\n$"));
}

TEST(Logger, ACategoryThatIsOffAllocatesNothing)
{
    const LogCapture capture{5};
    const std::wstring path(100, L'x');
    const AllocationCount allocations;
    {
        const CLogHelper log{"CSomeClassWithALongName::andALongMethodName"};
        log.dump("a text that is too long for a short string", path, HexDump{asBytes("0123456789abcdef")});
    }
    EXPECT_EQ(allocations.value(), 0);
}

TEST(Logger, LoggersOfOneFileShareItAndTheBannerIsAlwaysWritten)
{
    initDefaultLogger();
    setLogLevel(0);
    EXPECT_TRUE(CLogger::getLogger("VIREDUVUZOD.LOG").log("second", LOG_ERROR, false, true));
    EXPECT_FALSE(CLogger::getLogger("no/such/folder.log").log("lost", LOG_ERROR, false, true));
    destroyDefaultLogger();

    const std::string text = readFile("vireduvuzod.log");
    EXPECT_THAT(text, HasSubstr(",1,**        Scanning SDK v3.1.06 - Set Log Level               *\r\n"));
    EXPECT_THAT(text, HasSubstr(",1," + std::string(62, '*') + "\r\n"));
    EXPECT_TRUE(text.ends_with("*\r\nsecond\r\n"));
}

TEST(LogFile, TheLineThatFillsTheFileStartsTheNextOne)
{
    CLogFile plain{"plain.log", 1};
    CLogFile kept{"kept.log", 1, 2};
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        plain.write(std::string(600, letter));
        kept.write(std::string(600, letter));
    }

    const auto line = [](char letter) { return std::string(600, letter) + "\r\n"; };
    EXPECT_EQ(readFile("plain.log"), line('d'));
    EXPECT_FALSE(std::filesystem::exists("plain.log.1"));
    EXPECT_EQ(readFile("kept.log.1"), line('c'));
    EXPECT_EQ(readFile("kept.log.2"), line('b'));
    EXPECT_FALSE(std::filesystem::exists("kept.log.3"));
}

TEST(LogFile, StartsEmptyAndEndsEachLineAsATextFileDoes)
{
    std::ofstream{"old.log"} << "from before\n";
    CLogFile file{"old.log"};
    file.write("two\nlines");
    EXPECT_EQ(readFile("old.log"), "two\r\nlines\r\n");

    CLogFile unnamed{""};
    unnamed.write("x");
    EXPECT_EQ(readFile("Vantorell_QKS_Log.txt"), "x\r\n");
}

TEST(LogFile, LinesFromThreadsAtOnceAreKeptWholeAcrossItsRotations)
{
    constexpr int writers = 4;
    constexpr int linesEach = 150;
    constexpr std::uint32_t backups = 100;
    const auto backupName = [](std::uint32_t age) { return concat("shared.log.", age); };
    for (std::uint32_t age = 1; age <= backups; ++age)
        std::filesystem::remove(backupName(age));

    std::vector<std::string> expected;
    {
        CLogFile file{"shared.log", 1, backups};
        std::vector<std::thread> threads;
        for (int writer = 0; writer < writers; ++writer) {
            const std::string body(90, static_cast<char>('a' + writer));
            for (int line = 0; line < linesEach; ++line)
                expected.push_back(concat(body, ' ', line));
            threads.emplace_back([&file, body] {
                for (int line = 0; line < linesEach; ++line)
                    file.write(concat(body, ' ', line));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    std::string text = readFile("shared.log");
    for (std::uint32_t age = 1; age <= backups && std::filesystem::exists(backupName(age)); ++age)
        text += readFile(backupName(age));
    std::vector<std::string> seen;
    for (std::size_t start = 0, end = 0; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        seen.push_back(text.substr(start, end - start));
    std::ranges::sort(seen);
    std::ranges::sort(expected);
    EXPECT_TRUE(seen == expected) << seen.size() << " lines of " << expected.size();
}

TEST(Logger, AFailureKeepsItsTextAndLogsItInTheCategoryGiven)
{
    const LogCapture capture;
    LastError lastError;
    EXPECT_EQ(lastError.fail(LogSource{"op"}, 4, "Not initialized!", LOG_NOTICE), 4);
    EXPECT_EQ(lastError.get(), "Not initialized!");
    EXPECT_TRUE(capture.has(",128,op, Not initialized!"));
}
