#pragma once

#include "sdk/connection/DeviceConnector.h"

class CSerialDevice;
class CSerialPort;

// Connects a scanner on a COM port, or on the filter driver's remote-management twin of one, and proves with
// the presence probe that it still answers there.
class CSerialDeviceConnector : public CDeviceConnector {
public:
    using CDeviceConnector::CDeviceConnector;

    // A USB serial port has no line settings to make.
    void setUsbSerial(bool isUsbSerial) { usbSerial = isUsbSerial; }

    ConnectorResult connect(std::uint32_t timeoutMs) override;
    bool copyDevice(CDevice& target) override;

private:
    ConnectorResult setUpLine(const LogSource& log, CSerialPort& serialPort, const CSerialDevice& device);
    bool checkDeviceExist(InterfacePort* probedPort, std::uint32_t timeoutMs);

    // False for a remote-management port whose data port is in use: the two share one line, and its settings
    // are that user's.
    static bool isNeedPortSetting4Vek(const CDevice* device);

    bool usbSerial = false;
};
