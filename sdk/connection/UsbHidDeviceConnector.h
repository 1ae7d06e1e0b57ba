#pragma once

#include "sdk/connection/DeviceConnector.h"

class CUsbHidPort;

// Connects a scanner's HID barcode interface. A HID POS interface is in HID POS mode from connect to
// disconnect.
class CUsbHidDeviceConnector : public CDeviceConnector {
public:
    CUsbHidDeviceConnector(const CDevice* source, bool exclusive, bool breakFlag)
        : CDeviceConnector{source, breakFlag}, exclusive{exclusive}
    {
    }

    ConnectorResult connect(std::uint32_t timeoutMs) override;
    ConnectorResult disconnect() override;
    bool copyDevice(CDevice& target) override;

private:
    static bool send254Report(CUsbHidPort& hidPort, bool on);

    const bool exclusive;
};
