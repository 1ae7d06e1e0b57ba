// What discovery reads from the system's device database. After a failure without a status of its own, the
// thread's last error says why.
#pragma once

#include "platform/Registry.h"
#include "sdk/port/DeviceSet.h"

#include <cstdint>
#include <optional>
#include <string>

DeviceSet presentComPorts();

std::optional<SP_DEVINFO_DATA> deviceAt(const DeviceSet& set, std::uint32_t index);
std::optional<std::string> readInstanceId(const DeviceSet& set, SP_DEVINFO_DATA device);
platform::KeyHandle openHardwareKey(const DeviceSet& set, SP_DEVINFO_DATA device, REGSAM access);

struct KeyText {
    std::uint32_t status = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    std::wstring text;
};

// A value of any type as text, which need not be terminated. A longer one than `maxBytes` cannot be read.
KeyText readKeyText(const platform::KeyHandle& key, const wchar_t* name, DWORD maxBytes);
