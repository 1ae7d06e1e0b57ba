// The stand-in flashing library. It declares the interface for itself, as a library from elsewhere would.
#include "platform/Handle.h"
#include "sim/flash/Steering.h"

#include <cstring>
#include <memory>

namespace sim::flash {
namespace {

using detail::Clock;
using detail::Lock;

constexpr std::uint32_t accepted = 0;
constexpr std::uint32_t invalid = 1;
constexpr std::uint32_t unsupported = 4;

constexpr std::uint32_t flashFailed = 1;
constexpr std::uint32_t flashCancelled = 2;
constexpr std::uint32_t fileBad = 3;

constexpr std::uint32_t hidInterface = 1;

using Progress = void(__cdecl*)(void* context, std::uint32_t phase, std::uint32_t done, std::uint32_t total);

struct LoggingOption {
    std::uint32_t type;
    const wchar_t* file;
    std::uint32_t level;
};
static_assert(sizeof(LoggingOption) == 12);
static_assert(sizeof(FlashRecord::SerialSettings) == 56);

template <typename T>
std::optional<T> valueOf(const void* data, std::uint32_t size)
{
    if (!data || size != sizeof(T))
        return std::nullopt;
    T value{};
    std::memcpy(&value, data, size);
    return value;
}

// The size counts bytes, without a terminator.
std::optional<std::wstring> textOf(const void* data, std::uint32_t size)
{
    if (!data || size == 0 || size % sizeof(wchar_t) != 0)
        return std::nullopt;
    const auto* characters = static_cast<const wchar_t*>(data);
    const std::wstring text{characters, size / sizeof(wchar_t)};
    return text == characters ? std::optional{text} : std::nullopt;
}

std::optional<FlashRecord::Logging> loggingOf(const void* data, std::uint32_t size)
{
    const auto given = valueOf<LoggingOption>(data, size);
    if (!given || given->type > 2 || given->level < 1 || given->level > 3)
        return std::nullopt;
    return FlashRecord::Logging{given->type, given->file ? given->file : L"", given->level};
}

bool isFirmware(const wchar_t* path)
{
    const platform::Handle file{
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    std::string head(firmwareMark.size(), '\0');
    DWORD count = 0;
    return file && ReadFile(file.get(), head.data(), head.size(), &count, nullptr) && head == firmwareMark;
}

// The callers rely on the order of these operations, and on there being no other.
class Operations {
public:
    virtual std::uint32_t flash(void* context, const wchar_t* file) = 0;
    virtual std::uint32_t reserved() = 0;
    virtual std::uint32_t set(FlashOption option, void* data, std::uint32_t size) = 0;
    virtual std::uint32_t get(FlashOption option, void* buffer, std::uint32_t size) = 0;

protected:
    ~Operations() = default;
};

class Tool final : public Operations {
public:
    // In a program that does not steer it, the tool follows the default script.
    explicit Tool(Steering* shared) : steering{shared ? *shared : own}
    {
        const Lock lock{steering.monitor};
        FlashRecord& record = steering.record;
        record = {.liveTools = record.liveTools + 1, .flashes = record.flashes, .cancels = record.cancels};
    }

    ~Tool()
    {
        Lock lock{steering.monitor};
        if (steering.script.holdInDestroy)
            holdWhile(lock, [&] { return steering.script.holdInDestroy; });
        --steering.record.liveTools;
    }

    std::uint32_t flash(void* context, const wchar_t* file) override
    {
        Lock lock{steering.monitor};
        ++steering.record.flashes;
        steering.record.firmwareFile = file;
        if (!hasPort || !interfaceKind || (*interfaceKind != hidInterface && !hasSerialSettings))
            return flashFailed;
        if (!isFirmware(file))
            return fileBad;

        const FlashScript script = steering.script;
        for (std::size_t step = 0; !cancelled(); ++step) {
            if (script.holdAfter == step)
                hold(lock);
            if (step == script.progress.size())
                break;
            lock.wait(Clock::now() + std::chrono::milliseconds{script.stepMs}, [&] { return cancelled(); });
            if (const Progress report = cancelled() ? nullptr : progress)
                lock.runUnlocked([&] { report(context, 0, script.progress[step], script.total); });
        }
        if (!cancelled())
            return script.result;
        cancelValue = nullptr;
        return flashCancelled;
    }

    std::uint32_t reserved() override { __builtin_trap(); }

    std::uint32_t set(FlashOption option, void* data, std::uint32_t size) override
    {
        Lock lock{steering.monitor};
        if (const std::uint32_t refusal = note(lock, option))
            return refusal;

        FlashRecord& record = steering.record;
        switch (option) {
        case FlashOption::Cancel:
            return verdict(cancel(data, size));
        case FlashOption::Callback:
            progress = size == sizeof progress ? reinterpret_cast<Progress>(data) : nullptr;
            return verdict(progress != nullptr);
        case FlashOption::Logging:
            record.logging = loggingOf(data, size);
            return verdict(record.logging.has_value());
        case FlashOption::PortFileName:
            record.portFileName = textOf(data, size);
            hasPort = record.portFileName.has_value();
            return verdict(hasPort);
        case FlashOption::ProtocolSettings:
            record.protocolFile = textOf(data, size);
            return verdict(record.protocolFile.has_value());
        case FlashOption::Interface:
            record.interfaceKind = interfaceKind = valueOf<std::uint32_t>(data, size);
            return verdict(interfaceKind && *interfaceKind <= 2);
        case FlashOption::SerialSettings:
            record.serialSettings = valueOf<FlashRecord::SerialSettings>(data, size);
            hasSerialSettings = record.serialSettings.has_value();
            return verdict(hasSerialSettings);
        default:
            return unsupported;
        }
    }

    // An init string that fills the buffer goes without its terminator.
    std::uint32_t get(FlashOption option, void* buffer, std::uint32_t size) override
    {
        constexpr std::uint32_t initStringSize = 4000;
        Lock lock{steering.monitor};
        if (const std::uint32_t refusal = note(lock, option))
            return refusal;
        if (option != FlashOption::InitString)
            return unsupported;
        if (!buffer || size != initStringSize)
            return invalid;
        const std::wstring& text = steering.script.initString;
        std::memcpy(buffer, text.c_str(), std::min<std::size_t>(size, (text.size() + 1) * sizeof(wchar_t)));
        return accepted;
    }

private:
    static std::uint32_t verdict(bool valid) { return valid ? accepted : invalid; }

    bool cancelled() const { return cancelValue && *cancelValue == 1; }

    // Holds the call if the script says so, and returns its refusal of the option, if it has one.
    std::uint32_t note(Lock& lock, FlashOption option)
    {
        steering.record.options.push_back(option);
        if (steering.script.holdIn == option)
            holdWhile(lock, [&] { return steering.script.holdIn == option; });
        const auto refusal = steering.script.refusals.find(option);
        return refusal == steering.script.refusals.end() ? accepted : refusal->second;
    }

    // Like a library that polls the value, it keeps the pointer and reads through it whenever it looks for a
    // cancel.
    bool cancel(const void* data, std::uint32_t size)
    {
        const auto value = valueOf<std::uint32_t>(data, size);
        if (!value || *value > 1)
            return false;
        cancelValue = static_cast<const std::uint32_t*>(data);
        steering.record.cancels += *value;
        steering.monitor.notify();
        return true;
    }

    void hold(Lock& lock)
    {
        holdWhile(lock, [&] { return !cancelled() && steering.script.holdAfter; });
    }

    template <typename Condition>
    void holdWhile(Lock& lock, Condition condition)
    {
        ++steering.held;
        steering.monitor.notify();
        lock.wait(detail::never, [&] { return !condition(); });
        --steering.held;
    }

    Steering own;
    Steering& steering; // Its monitor guards the members below as well.
    Progress progress = nullptr;
    std::optional<std::uint32_t> interfaceKind;
    bool hasPort = false;
    bool hasSerialSettings = false;
    const std::uint32_t* cancelValue = nullptr; // One cancel ends one flash, also one that comes before it.
};

Steering* programSteering()
{
    const auto function = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), steeringExport));
    return function ? reinterpret_cast<SteeringFunction>(function)() : nullptr;
}

bool withholdsTool(Steering& steering)
{
    const Lock lock{steering.monitor};
    return steering.script.noTool;
}

} // namespace

extern "C" __declspec(dllexport) void* CreateFlashTool()
{
    Steering* steering = programSteering();
    if (steering && withholdsTool(*steering))
        return nullptr;
    return static_cast<Operations*>(std::make_unique<Tool>(steering).release());
}

#ifndef SIM_FLASH_WITHOUT_DESTROY
extern "C" __declspec(dllexport) void DestroyFlashTool(void* tool)
{
    const std::unique_ptr<Tool> owned{static_cast<Tool*>(static_cast<Operations*>(tool))};
}
#endif

} // namespace sim::flash
