#include "sim/Machine.h"

#include "sim/detail/Hook.h"

#include <dbt.h>
#include <stdexcept>

namespace sim {

using namespace detail;

namespace {

std::string privateRoot()
{
    return R"(Software\VTScannerSim-)" + std::to_string(GetCurrentProcessId());
}

void removePrivateRoot()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, privateRoot().c_str());
}

platform::RegistryKey overrideKey(HKEY predefined, const char* name)
{
    auto key = platform::RegistryKey::create(HKEY_CURRENT_USER, privateRoot() + '\\' + name);
    if (!key || RegOverridePredefKey(predefined, key.get()) != ERROR_SUCCESS)
        throw std::runtime_error{"the private registry cannot be set up"};
    return key;
}

// Sent messages are handled in order, so an answer to this one shows that all before it are done.
bool answers(HWND window, Time deadline)
{
    const UINT limitMs = std::max<DWORD>(millisecondsUntil(deadline), 1);
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, limitMs, nullptr) != 0;
}

bool isOfClass(HWND window, std::string_view className)
{
    char name[256]{};
    GetClassNameA(window, name, sizeof name);
    return name == className;
}

} // namespace

Machine::Machine() : world{std::make_unique<World>()}
{
    if (currentWorld)
        throw std::logic_error{"only one machine may exist at a time"};

    // A process that crashed under the same id has left its keys behind.
    removePrivateRoot();
    world->localMachine = overrideKey(HKEY_LOCAL_MACHINE, "Machine");
    overrideKey(HKEY_CLASSES_ROOT, "Classes");

    currentWorld = world.get();
    world->timer = std::thread{runTimer, std::ref(*world)};
}

Machine::~Machine()
{
    {
        Lock lock{monitor};
        currentWorld = nullptr;
        for (const auto& [handle, file] : world->files)
            endFile(*file, ERROR_DEVICE_NOT_CONNECTED);
        WakeConditionVariable(&world->timerWork);
        monitor.notify();
        lock.wait(never, [&] { return world->callers == 0; });
    }
    world->timer.join();

    tickOffset = 0;
    ticksHeldUntil = 0;
    tickReader = 0;
    eventsExhausted = false;
    starvedAllocations = 0;
    eventsToSpare = -1;
    useRealClasses();
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    removePrivateRoot();
}

void Machine::attach(HMODULE module)
{
    const HMODULE target = module ? module : GetModuleHandleW(nullptr);
    const Lock lock{monitor};
    patchImports(target);
}

Scanner& Machine::plug(Link link, Profile profile)
{
    return plug(Interface{link}, std::move(profile));
}

Scanner& Machine::plug(const Interface& connection, Profile profile)
{
    return plugComposite({connection}, std::move(profile));
}

Scanner& Machine::plugComposite(const std::vector<Interface>& connections, Profile profile)
{
    ScannerState& scanner = [&]() -> ScannerState& {
        const Lock lock{monitor};
        return addScanner(*world, connections, std::move(profile));
    }();
    announceDeviceChange(*world, scanner, DBT_DEVICEARRIVAL);
    return scanner.face;
}

Scanner& Machine::plugForeignHid()
{
    return plug({.link = Link::HidKeyboard, .vendorId = foreignVendorId, .product = "Keyboard"});
}

platform::RegistryKey Machine::key(const std::string& path) const
{
    return platform::RegistryKey::create(world->localMachine.get(), path);
}

platform::RegistryKey Machine::serialCommKey() const
{
    return detail::serialCommKey(*world);
}

void Machine::useRealClasses()
{
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
}

void Machine::suspend()
{
    {
        const Lock lock{monitor};
        for (const auto& scanner : world->scanners)
            restart(*scanner);
    }
    broadcastPower(PBT_APMSUSPEND);
}

void Machine::resume()
{
    {
        const Lock lock{monitor};
        for (const auto& scanner : world->scanners)
            scanner->awakeAt = Clock::now() + scanner->wakeTime;
    }
    broadcastPower(PBT_APMRESUMEAUTOMATIC);
    broadcastPower(PBT_APMRESUMESUSPEND);
}

void Machine::broadcastPower(std::uint32_t event)
{
    for (const HWND window : topLevelWindows())
        SendNotifyMessageW(window, WM_POWERBROADCAST, event, 0);
}

bool Machine::waitUntilBroadcastsHandled() const
{
    const Time deadline = Clock::now() + patience;
    return std::ranges::all_of(topLevelWindows(),
                               [&](HWND window) { return answers(window, deadline) || !IsWindow(window); });
}

bool Machine::waitForWindow(std::string_view className, std::size_t count) const
{
    const Time deadline = Clock::now() + patience;
    const auto isReady = [&](HWND window) {
        return isOfClass(window, className) && answers(window, deadline);
    };
    while (static_cast<std::size_t>(std::ranges::count_if(topLevelWindows(), isReady)) < count) {
        if (Clock::now() >= deadline)
            return false;
        Sleep(2);
    }
    return true;
}

void Machine::setTickCount(std::uint32_t ticks)
{
    tickOffset = ticks - static_cast<DWORD>(GetTickCount64());
}

void Machine::advanceTicks(std::uint32_t ms)
{
    tickOffset += ms;
}

void Machine::holdTicks(std::uint32_t ms)
{
    const ULONGLONG now = GetTickCount64();
    ticksHeldAt = now;
    ticksHeldUntil = now + ms;
}

void Machine::countTickReads(std::uint32_t threadId)
{
    detail::tickReads = 0;
    tickReader = threadId;
}

std::size_t Machine::tickReads() const
{
    return detail::tickReads;
}

void Machine::fail(Fault fault)
{
    const Lock lock{monitor};
    std::erase_if(world->faults, [](const Fault& spent) { return spent.times == 0; });
    world->faults.push_back(std::move(fault));
}

void Machine::clearFaults()
{
    const Lock lock{monitor};
    world->faults.clear();
}

void Machine::exhaustEvents(bool exhausted)
{
    eventsExhausted = exhausted;
    eventsToSpare = -1;
}

void Machine::exhaustEventsAfter(unsigned created)
{
    eventsToSpare = static_cast<long>(created);
}

void Machine::failAllocations(std::uint32_t threadId, unsigned count)
{
    starvedAllocations = 0;
    starvedThread = threadId;
    starvedAllocations = count;
}

std::size_t Machine::failedCalls() const
{
    return locked(world->failedCalls);
}

std::size_t Machine::deviceCalls(std::string_view call) const
{
    std::size_t total = 0;
    for (const auto& [name, count] : locked(world->calls))
        total += call.empty() || call == name ? count : 0;
    return total;
}

std::vector<std::string> Machine::leftOpen() const
{
    const Lock lock{monitor};
    std::vector<std::string> lines;
    for (const auto& [handle, file] : world->files)
        lines.push_back(file->port.name);
    lines.insert(lines.end(), world->deviceSets.size(), "a device-information set");
    lines.insert(lines.end(), world->preparsedData.size(), "a preparsed-data block");
    lines.insert(lines.end(), world->notifications.size(), "a device notification");
    return lines;
}

} // namespace sim
