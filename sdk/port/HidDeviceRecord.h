#pragma once

#include <string>

// What the system tells of one USB HID interface.
struct HidDeviceRecord {
    std::string path;
    int productId = 0;
    int vendorId = 0;
    int usage = 0;
    int usagePage = 0;
    int inputReportLength = 0; // Both lengths include the report id.
    int outputReportLength = 0;
    std::wstring serialNumber;
    std::wstring manufacturer;
    std::wstring product;
};
