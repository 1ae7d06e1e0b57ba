// The filter driver never tells the path of a remote-management port. It follows from the device entry of the
// data port beside it.
#pragma once

#include "sdk/discovery/DeviceDatabase.h"

#include <string>
#include <string_view>

// Whether the filter driver made the device with this instance ID.
bool isFilterDriverInstance(std::string_view instanceId);

KeyText readUniquifier(const platform::KeyHandle& hardwareKey);

// Empty when the two are too short to be the filter driver's.
std::string makeVekPath(std::string_view instanceId, std::wstring_view uniquifier);

bool isVekPath(std::string_view portName);
