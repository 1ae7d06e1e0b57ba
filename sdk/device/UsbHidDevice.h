#pragma once

#include "sdk/device/Device.h"

#include <string>

// What the system reports about a HID interface. The report lengths include the report ID.
struct UsbHidSetting {
    int productId = 0;
    int vendorId = 0;
    int usage = 0;
    int usagePage = 0;
    std::string productName;
    std::string manufacturer;
    std::string serialNumber;
    int inputReportLength = 0;
    int outputReportLength = 0;
};

// A scanner on a USB HID interface. Its port name is the interface's device path.
class CUsbHidDevice : public CDevice {
public:
    UsbHidSetting usbHidSetting;
};
