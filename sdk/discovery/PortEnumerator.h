#pragma once

#include "sdk/port/HidDeviceRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The driver behind a COM port. FD is the maker's filter driver, which lies over another port.
enum PortCategory : std::uint32_t {
    PC_SERIAL = 0x01,     // the machine's own serial driver
    PC_USB_SERIAL = 0x02, // the maker's USB serial driver
    PC_FD_SERIAL = 0x04,  // over anything but a USB serial port
    PC_FD_USB_SERIAL = 0x08,
    PC_SERIAL_OTHER = 0x20,
};

using PortNames = std::vector<std::string>;

// Lists the ports that may hold a scanner. It keeps no state, and every call asks the system anew; a failure
// shows only as a shorter list.
class CPortEnumerator {
public:
    virtual ~CPortEnumerator() = default;

    // Appends to both lists in step. False when the COM-port devices cannot be listed.
    virtual bool enumerateComWithDescription(PortNames& names, std::vector<std::string>& descriptions) const;

    // The COM names of the PortCategory bits in `mask`, as the registry spells and orders them.
    virtual PortNames enumerateCOM(std::uint32_t mask) const;

    virtual PortNames enumerateSerialVTS() const;
    virtual PortNames enumerateSerialOthers() const;

    // Those whose device name contains one of the patterns, in any case.
    virtual PortNames enumerateSerialOthersWithPattern(const std::vector<std::string>& patterns) const;

    virtual PortNames enumerateUsbSerialVTS() const;

    // The HID interfaces of the maker's devices, those of the first vendor ID first.
    virtual std::vector<HidDeviceRecord> enumerateUsbHid() const;
    virtual PortNames enumerateUsbHidPaths() const;

    // The filter driver's data ports by the port beneath them, and the whole paths of their remote-management
    // twins. Telling the first kind from the last opens each port for a moment; a busy one counts as the
    // first.
    virtual PortNames enumerateFDSerial() const;
    virtual PortNames enumerateFDSerialVEK() const;
    virtual PortNames enumerateFDUsbSerial() const;
    virtual PortNames enumerateFDUsbSerialVEK() const;
    virtual PortNames enumerateFDSerialOthers() const;
    virtual PortNames enumerateFDSerialOthersVEK() const;

    virtual bool isUsbHidDeviceExist(std::string_view path) const;

    // False for an empty text.
    static bool isAllDigits(std::wstring_view text, bool allowColon);
};
