#pragma once

#include "sdk/device/Product.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The kind of port. The keyboard and SurePOS interfaces are listed, but cannot be connected.
enum InterfaceType : std::int32_t {
    EIT_UNKNOWN = -1,
    EIT_RS232 = 0,
    EIT_USB_SERIAL = 1,
    EIT_USB_HID_BARCODE_SCANNER = 2,
    EIT_USB_HID_IBM_SUREPOS = 3,
    EIT_USB_HID_KBD = 4,
    EIT_SERIAL_OTHER = 5,
};

constexpr bool isUsbHid(InterfaceType type)
{
    return type == EIT_USB_HID_BARCODE_SCANNER || type == EIT_USB_HID_IBM_SUREPOS || type == EIT_USB_HID_KBD;
}

enum InterfaceUsage : std::int32_t {
    EIU_UNKNOWN = -1,
    EIU_LOB = 0, // the data port
    EIU_VEK = 1, // the remote-management port
    EIU_HID_POS = 2,
};

// Which firmware runs.
enum DeviceMode : std::int32_t { DM_UNKNOWN = -1, DM_BOOT = 0, DM_APP = 1 };

// One interface of a scanner. One thread fills the record; afterwards it is only read. A copy has a product
// of its own.
class CDevice {
public:
    CDevice() = default;
    CDevice(const CDevice& other);
    CDevice(CDevice&&) = default;
    CDevice& operator=(const CDevice& other) { return *this = CDevice{other}; }
    CDevice& operator=(CDevice&&) = default;
    virtual ~CDevice() = default;

    // Whether this is the remote-management port that the filter driver adds beside a data port.
    bool isFilterDriverVek() const { return viaFilterDriver == 1 && interfaceUsage == EIU_VEK; }

    DeviceMode mode = DM_UNKNOWN;
    int viaFilterDriver = -1; // 1 when the filter driver made the port, 0 for a native one.
    InterfaceType interfaceType = EIT_UNKNOWN;
    InterfaceUsage interfaceUsage = EIU_UNKNOWN;
    std::unique_ptr<CProduct> product; // Null for an interface that cannot be asked.
    std::string portName;              // A COM name such as "COM3", or a whole device path.
    bool connectible = false;
};

using DeviceList = std::vector<std::unique_ptr<CDevice>>;
