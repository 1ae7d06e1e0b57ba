// The SDK's diagnostic log. An operation names itself once and then logs in one line:
//
//     const CLogHelper log{"CUsbHidPort::open"};
//     log.port("Unable to open port. Port=", path);
//
// With `constexpr LogSource log{...}` in its place, the operation's entry and exit are not traced.
//
// The arguments are the pieces of Format.h. A category that is off costs one test and no allocation, and
// logging neither throws nor changes the thread's last error.
#pragma once

#include "platform/Boundary.h"
#include "platform/Handle.h"
#include "sdk/common/Format.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CLogOutput;

enum LogCategory : std::uint32_t {
    LOG_TRACE = 0x01,   // entry, exit and progress
    LOG_MENU = 0x02,    // menu-command replies
    LOG_WARNING = 0x04, // retries and long waits
    LOG_ERROR = 0x08,
    LOG_FATAL = 0x10,  // objects that cannot be made or destroyed
    LOG_DUMP = 0x20,   // port data in hexadecimal
    LOG_DETAIL = 0x40, // port and packet detail
    LOG_NOTICE = 0x80, // unfinished or misused operations
    LOG_PORT = 0x100,  // low-level port errors
};

// Writes the lines of chosen categories to an output that it does not own. Any thread may log.
class CLogger {
public:
    constexpr explicit CLogger(CLogOutput* output = nullptr) : output{output} {}
    CLogger(const CLogger& other) { *this = other; }
    CLogger& operator=(const CLogger& other);

    // A logger on the output that all loggers of this file share; a disabled one when it cannot be opened.
    static CLogger getLogger(std::string_view fileName);

    std::uint32_t getMask() const { return mask.load(std::memory_order_relaxed); }
    void setMask(std::uint32_t categories) { mask = categories; }
    bool isOn(LogCategory category) const { return (getMask() & category) != 0; }

    // False when there is no output or it refused the line.
    bool log(std::string_view message, LogCategory category, bool withPrefix, bool force) const;

private:
    std::atomic<std::uint32_t> mask{0};
    std::atomic<CLogOutput*> output{nullptr};
};

inline CLogger* getLoggerInstance()
{
    static constinit CLogger defaultLogger;
    return &defaultLogger;
}

// Called when the library is loaded and unloaded. The second closes every log file, so no thread may be left.
void initDefaultLogger();
void destroyDefaultLogger();

std::string getVersion();

// Levels 1 (everything) to 5 (fatal errors only); 6 is everything too, and any other value nothing.
void setLogLevel(int level);
int getLogLevel();

// Logs under the qualified name of one operation.
class LogSource {
public:
    // The name is not copied: pass a literal.
    constexpr explicit LogSource(const char* name) : name{name} {}

    template <typename... Pieces>
    void operator()(LogCategory category, const Pieces&... pieces) const noexcept
    {
        if (getLoggerInstance()->isOn(category)) {
            const platform::LastErrorKeeper keeper;
            platform::attempt([&] { write(category, concat(pieces...)); });
        }
    }

    void trace(const auto&... pieces) const noexcept { (*this)(LOG_TRACE, pieces...); }
    void menu(const auto&... pieces) const noexcept { (*this)(LOG_MENU, pieces...); }
    void warning(const auto&... pieces) const noexcept { (*this)(LOG_WARNING, pieces...); }
    void error(const auto&... pieces) const noexcept { (*this)(LOG_ERROR, pieces...); }
    void fatal(const auto&... pieces) const noexcept { (*this)(LOG_FATAL, pieces...); }
    void dump(const auto&... pieces) const noexcept { (*this)(LOG_DUMP, pieces...); }
    void detail(const auto&... pieces) const noexcept { (*this)(LOG_DETAIL, pieces...); }
    void notice(const auto&... pieces) const noexcept { (*this)(LOG_NOTICE, pieces...); }
    void port(const auto&... pieces) const noexcept { (*this)(LOG_PORT, pieces...); }

protected:
    const char* name;

private:
    void write(LogCategory category, std::string_view text) const;
};

// A LogSource that also traces when its operation begins and ends. The exit line names the operation only if
// the entry line was written, so that a named exit always has its entry above it.
class CLogHelper : public LogSource {
public:
    explicit CLogHelper(const char* name) : LogSource{name}, scopeName{traceEntry(name)} {}
    CLogHelper(const CLogHelper&) = delete;
    CLogHelper& operator=(const CLogHelper&) = delete;
    ~CLogHelper()
    {
        if (getLoggerInstance()->isOn(LOG_TRACE))
            writeScopeLine(scopeName, " exit now.");
    }

private:
    // The name for the exit line.
    static const char* traceEntry(const char* name) noexcept
    {
        if (!getLoggerInstance()->isOn(LOG_TRACE))
            return "";
        writeScopeLine(name, " enter now.");
        return name;
    }
    static void writeScopeLine(const char* name, const char* event) noexcept;

    const char* const scopeName;
};
