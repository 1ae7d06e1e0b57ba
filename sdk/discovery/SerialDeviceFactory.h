#pragma once

#include "sdk/device/SerialDevice.h"
#include "sdk/discovery/DeviceFactory.h"

#include <optional>

class CSerialPort;

// Identifies the scanner that has just answered the presence probe on an open serial port.
class CSerialDeviceFactory : public CDeviceFactory {
public:
    // The port context must outlive the factory, which changes its read count and its prepare data. Without
    // one the factory can only copy.
    explicit CSerialDeviceFactory(PORTINFO* portInfo = nullptr, bool usbSerial = false,
                                  const CMenuMemory* seed = nullptr);

    DeviceFactoryResult createDevice(CDevice* device) override;
    InterfaceUsage checkUsage(PORTINFO* portInfo) override;

    // Triples the read count for good, and tells whether the scanner answers a menu command with it.
    bool calibratePortInfo();

    // Copies a serial or a HID record into a CSerialDevice, whose usage stays if it has one. With a port, the
    // copy then stands for that port, and the scanner is asked for what differs between its interfaces.
    DeviceFactoryResult copyDevice(const CDevice* source, CDevice* copy);

    // False when the factory is stopped or the scanner has gone.
    bool fillRS232Settings(CSerialDevice& device);
    bool fillRS232Handshaking(CSerialDevice& device);
    bool fillRS232DpsSettings(CSerialDevice& device);
    bool fillRS232Timeout(CSerialDevice& device);

private:
    using Question = int (CDeviceInfoFetcher::*)();

    // Nothing when the scanner has gone; -1 when it only passes over the question.
    std::optional<int> askSetting(Question question, const LogSource& log);

    bool hasPort(const LogSource& log) const;
    CSerialPort* serialPort() const;
    InterfaceType interfaceType() const { return usbSerial ? EIT_USB_SERIAL : EIT_RS232; }

    PORTINFO* portInfo;
    bool usbSerial;
};
