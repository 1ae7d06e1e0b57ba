#include "tests/system/SystemTest.h"

#include "tests/system/DebuggerOutput.h"

#include <cstdio>

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;
namespace fs = std::filesystem;

constexpr const char* debuggerKey = R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell\Debugger)";
constexpr const char* localStamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)";

// A moment as a count of 100 ns, or 0 for a date that does not exist.
ULONGLONG ticksOf(const SYSTEMTIME& time)
{
    FILETIME file{};
    if (!SystemTimeToFileTime(&time, &file))
        return 0;
    return ULONGLONG{file.dwHighDateTime} << 32 | file.dwLowDateTime;
}

// The moment that a debugger line's stamp gives. A stamp of the thread id has no date: it is taken from
// `day`.
SYSTEMTIME localStampOf(const std::string& line, const SYSTEMTIME& /*day*/)
{
    SYSTEMTIME time{};
    std::sscanf(line.c_str(), "%2hu/%2hu/%2hu %2hu:%2hu:%2hu", &time.wMonth, &time.wDay, &time.wYear,
                &time.wHour, &time.wMinute, &time.wSecond);
    time.wYear += 2000;
    return time;
}

SYSTEMTIME threadStampOf(const std::string& line, const SYSTEMTIME& day)
{
    SYSTEMTIME time = day;
    std::sscanf(line.c_str(), "TID:%*u, %hu:%hu:%hu:%hu", &time.wHour, &time.wMinute, &time.wSecond,
                &time.wMilliseconds);
    return time;
}

class DebugLogTest : public SystemTest {
protected:
    // The settings hold for as long as the library is loaded.
    void restart(const InitOptions& options)
    {
        unload();
        load();
        init(options);
    }

    static std::vector<fs::path> filesIn(const fs::path& folder)
    {
        std::vector<fs::path> files(fs::directory_iterator{folder}, {});
        std::ranges::sort(files);
        return files;
    }

    static fs::path onlyFileIn(const fs::path& folder)
    {
        const std::vector<fs::path> files = filesIn(folder);
        EXPECT_EQ(files.size(), 1u);
        return files.at(0);
    }
};

TEST_F(DebugLogTest, TheLogFileHasTheStartTimeInItsOwnName)
{
    fs::create_directory("v1.0");
    start(sim::Link::Hid, {}, {.debugType = "log file", .logFile = "v1.0\\so.till.log"});
    init({.debugType = "LOG FILE", .logFile = "v1.0\\second.log"});
    const std::string message = "100%s " + std::string(5000, 'x');
    so->ScannerLogMessage(message.c_str());

    const fs::path file = onlyFileIn("v1.0");
    EXPECT_THAT(file.filename().string(), MatchesRegex(R"(soD\d\d_\d\d_\d\dT\d\d_\d\d_\d\d\.till\.log)"));
    const std::string log = readFile(file);
    EXPECT_THAT(log,
                ContainsRegex(concat(localStamp, R"(, Zorva\.Connect\(\);  Connection successful \r\n)")));
    EXPECT_THAT(log, HasSubstr(", " + message + ", \r\n"));

    fs::create_directory("v2.0");
    restart({.debugType = "LOG FILE", .logFile = "v2.0/so.log"});
    EXPECT_THAT(onlyFileIn("v2.0").filename().string(),
                MatchesRegex(R"(soD\d\d_\d\d_\d\dT\d\d_\d\d_\d\d\.log)"));
}

TEST_F(DebugLogTest, TheDebugTypeChoosesWhatGoesToTheDebugger)
{
    // Each stamp is read by its clock: the local one, or the system's (UTC) beside the thread id. A line of
    // a named value has a form of its own.
    struct Case {
        const char* type;
        std::string line;
        void(WINAPI* clock)(SYSTEMTIME*);
        SYSTEMTIME (*stampOf)(const std::string&, const SYSTEMTIME&);
        const char* valueLine;
    };
    const Case cases[]{
        {"Default", concat(localStamp, ", hello \r\n"), GetLocalTime, localStampOf,
         ", Zorva.Open(),  SDK Log level, 2 \r\n"},
        {"Thread ID", concat("TID:", GetCurrentThreadId(), R"(, \d+:\d+:\d+:\d+, hello, \r\n)"),
         GetSystemTime, threadStampOf, ", Zorva.Open(),  SDK Log level 2\r\n"},
        {"VERBOSE", "", nullptr, nullptr, nullptr},
    };
    for (const Case& each : cases) {
        restart({.debugType = each.type});
        const DebuggerOutput output;
        SYSTEMTIME before{};
        SYSTEMTIME after{};
        if (each.clock)
            each.clock(&before);
        so->ScannerLogMessage("hello");
        if (each.clock)
            each.clock(&after);
        EXPECT_THAT(output.text(), MatchesRegex(each.line)) << each.type;
        if (!each.clock)
            continue;
        if (each.clock == GetSystemTime) {
            SYSTEMTIME local{};
            GetLocalTime(&local);
            ASSERT_NE(local.wMinute, after.wMinute) << "The test's clock is to be ahead of UTC";
        }
        // The stamp is the moment of the line, to the second, with each field in its place. A stamp without a
        // date may fall on either side of midnight.
        before.wMilliseconds = 0;
        const auto within = [&](const SYSTEMTIME& day) {
            const ULONGLONG stamp = ticksOf(each.stampOf(output.text(), day));
            return ticksOf(before) <= stamp && stamp <= ticksOf(after);
        };
        EXPECT_TRUE(within(before) || within(after)) << each.type << ": " << output.text();

        open();
        EXPECT_THAT(output.text(), HasSubstr(each.valueLine)) << each.type;
    }
}

TEST_F(DebugLogTest, TheSdkLogsAtTheGivenLevelIfItIsOne)
{
    for (const auto& [given, level] : {std::pair{"3", 3}, {"6", 6}, {"9", 0}, {"", 0}}) {
        restart({.debugType = "DEFAULT", .sdkDebugLevel = given});
        const DebuggerOutput output;
        open();
        EXPECT_THAT(output.text(), HasSubstr(concat("SDK Log level, ", level, ' '))) << given;
        EXPECT_THAT(readFile("vireduvuzod.log"), HasSubstr("Scanning SDK v3.1.06"));
    }
    // The library lets go of the file as it unloads, so that the till may move or delete it.
    unload();
    EXPECT_TRUE(DeleteFileA("vireduvuzod.log")) << GetLastError();
}

TEST_F(DebugLogTest, AnAutomationHostsSettingsComeFromTheRegistry)
{
    fs::create_directory("logs");
    const platform::RegistryKey key = machine.key(debuggerKey);
    key.writeText("DebugType", "Log File");
    key.writeText("FWDebugFile", std::string(5000, 'x'));
    constexpr std::string_view unterminated = "logs\\so.log";
    RegSetValueExA(key.get(), "LogFile", 0, REG_BINARY, reinterpret_cast<const BYTE*>(unterminated.data()),
                   unterminated.size());

    const DebuggerOutput output;
    init({.appType = VT_APP_AUTOMATION, .debugType = "DEFAULT", .sdkDebugLevel = "5"});
    open();
    EXPECT_THAT(output.text(), HasSubstr("SO.InitDebugger: can't find SDKDebugLevel\r\n"));
    const fs::path file = onlyFileIn("logs");
    EXPECT_EQ(file.extension(), ".log");
    EXPECT_THAT(readFile(file), HasSubstr("SDK Log level, 2 "));
}

// An empty level is not a missing one: it falls to 0, which keeps the scanned bytes out of the SDK's log.
TEST_F(DebugLogTest, AnEmptySdkLevelInTheRegistryLogsOnlyTheHeading)
{
    const platform::RegistryKey key = machine.key(debuggerKey);
    key.writeText("DebugType", "DEFAULT");
    key.writeText("SDKDebugLevel", "");
    const DebuggerOutput output;
    init({.appType = VT_APP_AUTOMATION});
    open();
    EXPECT_THAT(output.text(), HasSubstr("SDK Log level, 0 "));
}

// A file named by the time alone would appear in the till's own folder.
TEST_F(DebugLogTest, AnAutomationHostWritesNoLogFileThatTheRegistryDoesNotName)
{
    machine.key(debuggerKey).writeText("DebugType", "LOG FILE");
    const std::vector<fs::path> before = filesIn(".");
    machine.plug(sim::Link::Hid);
    init({.appType = VT_APP_AUTOMATION});
    ASSERT_OK(open());
    so->ScannerLogMessage("lost");
    EXPECT_EQ(filesIn("."), before);
}

TEST_F(DebugLogTest, AnAutomationHostWithoutTheDebuggerKeyLogsNothing)
{
    machine.plug(sim::Link::Hid);
    const DebuggerOutput output;
    init({.appType = VT_APP_AUTOMATION, .debugType = "DEFAULT"});
    ASSERT_OK(open());
    so->ScannerLogMessage("hello");
    EXPECT_THAT(output.text(), Not(HasSubstr("hello")));
}

TEST_F(DebugLogTest, ALogFileThatCannotBeMadeCostsOnlyTheLog)
{
    const std::vector<fs::path> before = filesIn(".");
    const std::string name(5000, 'x');
    start(sim::Link::Hid, {}, {.debugType = "LOG FILE", .logFile = name.c_str()});
    so->ScannerLogMessage("lost");
    EXPECT_OK(so->ScannerCheckHealth(OPOS_CH_INTERNAL));
    EXPECT_EQ(filesIn("."), before);
}

} // namespace
