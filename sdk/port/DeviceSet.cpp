#include "sdk/port/DeviceSet.h"

#include "platform/Hid.h"

#include <vector>

namespace {

GUID hidClass()
{
    GUID guid{};
    HidD_GetHidGuid(&guid);
    return guid;
}

} // namespace

DeviceSet presentHidInterfaces(const LogSource& log)
{
    const GUID guid = hidClass();
    DeviceSet set{SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (!set)
        log.port("SetupDiGetClassDevs failed, error:", GetLastError());
    return set;
}

std::optional<std::wstring> hidInterfacePath(const DeviceSet& set, std::uint32_t index,
                                             SP_DEVINFO_DATA* device)
{
    const GUID guid = hidClass();
    SP_DEVICE_INTERFACE_DATA element{.cbSize = sizeof element};
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &element))
        return std::nullopt;

    using Detail = SP_DEVICE_INTERFACE_DETAIL_DATA_W;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set.get(), &element, nullptr, 0, &size, nullptr);
    if (size < sizeof(Detail))
        return std::wstring{};

    // The path runs on behind the first record. The spare one makes sure that it ends.
    std::vector<Detail> detail(size / sizeof(Detail) + 2);
    detail.front().cbSize = sizeof(Detail);
    if (device)
        device->cbSize = sizeof *device;
    if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &element, detail.data(), size, nullptr, device))
        return std::wstring{};
    return reinterpret_cast<const wchar_t*>(detail.data()) + offsetof(Detail, DevicePath) / sizeof(wchar_t);
}
