#pragma once

#include "sdk/device/SerialDevice.h"
#include "sdk/discovery/DeviceEnumerator.h"
#include "sdk/discovery/DeviceFactory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CSerialPort;

enum SerialPortKind : std::int32_t { KIND_RS232 = 0, KIND_USB_SERIAL = 1, KIND_SERIAL_OTHER = 2 };

// Finds the scanners on the COM ports of one kind of driver: on its plain ports, on the filter driver's ports
// over them, and then on the remote-management twins of the latter.
class CSerialDeviceEnumerator : public CDeviceEnumerator {
public:
    CSerialDeviceEnumerator(const CDiscoveryTemplate& settings, DeviceList& devices, SerialPortKind kind)
        : CDeviceEnumerator{settings, devices}, kind{kind}
    {
    }

    EnumerationResult enumerate() override;

private:
    // Each gives what the search is to end with, and nothing while it is to go on.
    std::optional<EnumerationResult> checkStopped(const LogSource& log) const;
    std::optional<EnumerationResult> checkStoppedOrFull(const LogSource& log) const;

    PortNames getFilteredNormalLOBPorts() const;
    PortNames getFilteredFDLOBPorts() const;
    PortNames getAllFDLOBPorts() const;

    EnumerationResult enumerateLOB();
    void visitDataPort(const std::string& name, bool viaFilterDriver, const LogSource& log);
    bool showsDevice(CSerialPort& port) const;

    EnumerationResult enumerateFDVeK();
    void visitTwin(const std::string& lobName, const LogSource& log);
    void copyFDVekDeviceFromLOB(CSerialPort& vekPort, const CDevice& lobDevice, const std::string& vekPath);
    void createFDVekDeviceFromPort(CSerialPort& vekPort, const std::string& vekPath, bool lobPortFree);
    void addTwin(std::unique_ptr<CSerialDevice> device, const std::string& vekPath);

    // These fill the record. Besides a factory's results they give those of a probe that came to nothing.
    DeviceFactoryResult createRS232Device(CSerialDevice& device, CSerialPort& port, bool fdVek) const;
    DeviceFactoryResult createUsbSerialDevice(CSerialDevice& device, CSerialPort& port) const;
    DeviceFactoryResult createFDVekDevice(CSerialDevice& device, CSerialPort& vekPort,
                                          bool lobPortFree) const;
    DeviceFactoryResult createDeviceGeneral(CSerialDevice& device, PORTINFO& portInfo) const;

    bool ping(PORTINFO& portInfo, bool fdVek) const;
    const CDevice* findRecordToCopy(PORTINFO& portInfo) const;
    bool isUsbSerial() const { return kind == KIND_USB_SERIAL; }

    const SerialPortKind kind;
};
