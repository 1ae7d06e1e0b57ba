// Sets of devices from the system's device database.
#pragma once

#include "platform/Handle.h"
#include "sdk/common/Logger.h"

#include <cstdint>
#include <optional>
#include <setupapi.h>
#include <string>

struct DeviceSetCloser {
    void operator()(HDEVINFO set) const { SetupDiDestroyDeviceInfoList(set); }
};

// Owns what SetupDiGetClassDevs returns; empty when that failed.
using DeviceSet = platform::Unique<HDEVINFO, DeviceSetCloser>;

// The present HID interfaces. A failure is logged under the caller's name.
DeviceSet presentHidInterfaces(const LogSource& log);

// The device path of one interface of that set: nothing past the end, empty when it cannot be read. `device`,
// unless null, receives the device that offers the interface.
std::optional<std::wstring> hidInterfacePath(const DeviceSet& set, std::uint32_t index,
                                             SP_DEVINFO_DATA* device = nullptr);
