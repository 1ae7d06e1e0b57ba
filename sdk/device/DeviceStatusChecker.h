#pragma once

#include "sdk/device/Device.h"
#include "sdk/menu/PortInfo.h"

// Tells a scanner that is silent on one command from one that has gone. A check changes nothing in the port
// context, but uses its port, so no other thread may.
class CDeviceStatusChecker {
public:
    virtual ~CDeviceStatusChecker() = default;

    // A serial scanner is pinged; a HID port is asked whether it has seen its device go.
    bool isDeviceFunctional(const PORTINFO* portInfo, InterfaceType type) const;
    bool isSerialDeviceFunctional(const PORTINFO* portInfo, InterfaceType type) const;
    bool isUsbHidDeviceFunctional(const PORTINFO* portInfo) const;

protected:
    // False without a context, or once an exchange on it has found the device gone. It costs no traffic.
    static bool isPortPresent(const PORTINFO* portInfo);
};
