// This process's windows, and the device notifications that they ask for.
#include "sim/detail/Hook.h"

#include <cstring>
#include <dbt.h>

namespace sim::detail {
namespace {

HDEVNOTIFY WINAPI registerDeviceNotification(HANDLE recipient, void* filter, DWORD flags)
{
    if (!currentWorld)
        return original<&registerDeviceNotification>.load()(recipient, filter, flags);

    Call call{"RegisterDeviceNotificationW"};
    const auto window = static_cast<HWND>(recipient);
    const auto* wanted = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    const bool valid = flags == DEVICE_NOTIFY_WINDOW_HANDLE && IsWindow(window) && wanted &&
                       wanted->dbcc_size >= sizeof *wanted &&
                       wanted->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
                       wanted->dbcc_classguid == hidClass;
    if (!call.finish(valid ? call.admit() : ERROR_INVALID_DATA))
        return nullptr;
    return call.world->notifications.emplace(newHandle(), window).first->first;
}

DWORD unregisterDeviceNotification(Call& call)
{
    return call.world->notifications.erase(call.handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::vector<char> interfaceRecord(const std::wstring& path)
{
    DEV_BROADCAST_DEVICEINTERFACE_W head{.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE,
                                         .dbcc_classguid = hidClass};
    const std::size_t pathSize = path.size() * sizeof(wchar_t);
    head.dbcc_size = sizeof head + pathSize;

    std::vector<char> record(head.dbcc_size);
    constexpr std::size_t pathOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::memcpy(record.data(), &head, pathOffset);
    std::memcpy(record.data() + pathOffset, path.data(), pathSize);
    return record;
}

BOOL CALLBACK collectOwnWindow(HWND window, LPARAM list)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId())
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

} // namespace

std::vector<HWND> topLevelWindows()
{
    std::vector<HWND> windows;
    EnumWindows(collectOwnWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// A message that carries a record cannot be sent without waiting.
void announceDeviceChange(World& world, const ScannerState& scanner, DWORD event)
{
    const auto notifications = locked(world.notifications);
    for (const PortState* port : scanner.interfaces) {
        if (port->isSerial())
            continue;
        const std::vector<char> record = interfaceRecord(port->face.path());
        for (const auto& [handle, window] : notifications)
            SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()),
                                SMTO_NORMAL, static_cast<UINT>(patience.count()), nullptr);
    }
}

std::vector<Hook> windowHooks()
{
    return {
        replace<&registerDeviceNotification>("RegisterDeviceNotificationW"),
        SIM_HOOK(UnregisterDeviceNotification, Other, unregisterDeviceNotification),
    };
}

} // namespace sim::detail
