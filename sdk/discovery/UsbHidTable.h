#pragma once

#include "sdk/device/Device.h"
#include "sdk/port/HidDeviceRecord.h"

// Classifies a HID interface by its top-level collection. Any thread may ask.
class CUsbHidTable {
public:
    CUsbHidTable() = delete;

    // EIU_LOB is a first guess, which the device factory refines.
    static InterfaceUsage getDeviceUsage(const HidDeviceRecord& record);

    static InterfaceType getInterfaceType(const HidDeviceRecord& record);
};
