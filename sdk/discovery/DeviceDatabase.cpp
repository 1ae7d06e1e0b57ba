#include "sdk/discovery/DeviceDatabase.h"

#include "sdk/common/Text.h"

#include <array>
#include <vector>
#include <winioctl.h>

DeviceSet presentComPorts()
{
    return DeviceSet{SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
}

std::optional<SP_DEVINFO_DATA> deviceAt(const DeviceSet& set, std::uint32_t index)
{
    SP_DEVINFO_DATA device{.cbSize = sizeof device};
    if (!SetupDiEnumDeviceInfo(set.get(), index, &device))
        return std::nullopt;
    return device;
}

std::optional<std::string> readInstanceId(const DeviceSet& set, SP_DEVINFO_DATA device)
{
    constexpr DWORD maxLength = 520;
    std::array<wchar_t, maxLength + 1> id{};
    if (!SetupDiGetDeviceInstanceIdW(set.get(), &device, id.data(), maxLength, nullptr))
        return std::nullopt;
    return toNarrow(id.data());
}

platform::KeyHandle openHardwareKey(const DeviceSet& set, SP_DEVINFO_DATA device, REGSAM access)
{
    return platform::KeyHandle{
        SetupDiOpenDevRegKey(set.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, access)};
}

KeyText readKeyText(const platform::KeyHandle& key, const wchar_t* name, DWORD maxBytes)
{
    std::vector<wchar_t> buffer(maxBytes / sizeof(wchar_t) + 1);
    KeyText value;
    value.status = RegQueryValueExW(key.get(), name, nullptr, &value.type,
                                    reinterpret_cast<BYTE*>(buffer.data()), &maxBytes);
    if (value.status == ERROR_SUCCESS)
        value.text = buffer.data();
    return value;
}
