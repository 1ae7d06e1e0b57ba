#include "sdk/common/Logger.h"

#include "platform/Sync.h"
#include "sdk/common/LogFile.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace {

// Indexed by level.
constexpr std::array<std::uint32_t, 7> levelMasks{0, 0x1FF, 0x1BE, 0x19C, 0x118, 0x10, 0xFFFFFFFF};

using OutputRegistry = std::map<std::string, std::unique_ptr<CLogOutput>>;

// A plain pointer, so that process exit leaves the files alone: a thread may have died inside one.
constinit OutputRegistry* outputRegistry = nullptr;
constinit platform::StaticLock outputRegistryLock;

std::string linePrefix(LogCategory category)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return concat(now.wMonth, '/', now.wDay, '/', now.wYear, ' ', now.wHour, ':', now.wMinute, ':',
                  now.wSecond, '.', now.wMilliseconds, ",tid: ", GetCurrentThreadId(), ',', category, ',');
}

} // namespace

CLogger& CLogger::operator=(const CLogger& other) // NOLINT(bugprone-unhandled-self-assignment)
{
    mask = other.mask.load();
    output = other.output.load();
    return *this;
}

CLogger CLogger::getLogger(std::string_view fileName)
{
    const platform::LockGuard guard{outputRegistryLock};
    if (!outputRegistry)
        outputRegistry = new OutputRegistry;

    const std::string key = toLower(fileName);
    if (const auto known = outputRegistry->find(key); known != outputRegistry->end())
        return CLogger{known->second.get()};

    auto file = std::make_unique<CLogFile>(key);
    if (!file->isOpen())
        return CLogger{};
    return CLogger{outputRegistry->emplace(key, std::move(file)).first->second.get()};
}

bool CLogger::log(std::string_view message, LogCategory category, bool withPrefix, bool force) const
{
    CLogOutput* const sink = output;
    if (!sink)
        return false;
    if (!force && !isOn(category))
        return true;
    return withPrefix ? sink->write(linePrefix(category).append(message)) : sink->write(message);
}

void initDefaultLogger()
{
    *getLoggerInstance() = CLogger::getLogger("VireduvuZOD.log");
}

void destroyDefaultLogger()
{
    *getLoggerInstance() = CLogger{};
    const platform::LockGuard guard{outputRegistryLock};
    delete std::exchange(outputRegistry, nullptr);
}

std::string getVersion()
{
    return "3.1.06";
}

void setLogLevel(int level)
{
    CLogger& logger = *getLoggerInstance();
    logger.setMask(level >= 0 && level < std::ssize(levelMasks) ? levelMasks[level] : 0);

    const std::string rule(62, '*');
    const std::string title =
        concat("**        Scanning SDK v", getVersion(), " - Set Log Level               *");
    for (const std::string& line : {rule, title, rule})
        logger.log(line, LOG_TRACE, true, true);
}

int getLogLevel()
{
    const auto level = std::ranges::find(levelMasks, getLoggerInstance()->getMask());
    return level == levelMasks.end() ? 0 : static_cast<int>(level - levelMasks.begin());
}

void LogSource::write(LogCategory category, std::string_view text) const
{
    if (!text.empty())
        getLoggerInstance()->log(concat(name, ", ", text), category, true, false);
}

void CLogHelper::writeScopeLine(const char* name, const char* event) noexcept
{
    const platform::LastErrorKeeper keeper;
    platform::attempt([&] { getLoggerInstance()->log(concat(name, event), LOG_TRACE, true, false); });
}
