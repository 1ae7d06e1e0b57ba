#pragma once

#include "platform/Clock.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/discovery/DeviceEnumerator.h"
#include "sdk/discovery/DeviceFactory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBreaker;
class CSerialPort;

enum SerialPortKind : std::int32_t { KIND_RS232 = 0, KIND_USB_SERIAL = 1, KIND_SERIAL_OTHER = 2 };

// Finds the scanners on the COM ports of one kind of driver: on its plain ports, on the filter driver's ports
// over them, and then on the remote-management twins of the latter.
//
// A port whose line does not fall quiet is set aside: a device may stream there for good, or a scanner may be
// in the middle of a long scan. Once the rest of the search has had its turn, the owner looks at such ports
// again, one round at a time, until each has fallen quiet or has been busy for longer than any scan lasts.
class CSerialDeviceEnumerator : public CDeviceEnumerator {
public:
    CSerialDeviceEnumerator(const CDiscoveryTemplate& settings, DeviceList& devices, SerialPortKind kind)
        : CDeviceEnumerator{settings, devices}, kind{kind}
    {
    }

    EnumerationResult enumerate() override;

    // One more visit to each port set aside, with the usual stop checks before each.
    EnumerationResult revisitBusyPorts();
    bool hasBusyPorts() const { return !busyPorts.empty(); }

private:
    struct BusyPort {
        std::string name; // A twin goes by the name of its data port.
        bool viaFilterDriver = false;
        bool twin = false;
        platform::Stopwatch busyFor; // Since the visit that first found the line busy began.
    };

    // Each gives what the search is to end with, and nothing while it is to go on.
    std::optional<EnumerationResult> checkStopped(const LogSource& log) const;
    std::optional<EnumerationResult> checkStoppedOrFull(const LogSource& log) const;

    PortNames getFilteredNormalLOBPorts() const;
    PortNames getFilteredFDLOBPorts() const;
    PortNames getAllFDLOBPorts() const;

    // The visits give whether a ping found the line busy, with no scanner found there.
    EnumerationResult enumerateLOB();
    bool visitDataPort(const std::string& name, bool viaFilterDriver, const LogSource& log);
    bool showsDevice(CSerialPort& port) const;

    EnumerationResult enumerateFDVeK();
    bool visitTwin(const std::string& lobName, const LogSource& log);
    void setAside(BusyPort port, const LogSource& log);
    void copyFDVekDeviceFromLOB(CSerialPort& vekPort, const CDevice& lobDevice, const std::string& vekPath);
    void createFDVekDeviceFromPort(CSerialPort& vekPort, const std::string& vekPath, bool lobPortFree);
    void addTwin(std::unique_ptr<CSerialDevice> device, const std::string& vekPath);

    // These fill the record. Besides a factory's results they give those of a probe that came to nothing. A
    // sweep ends at a busy line, which the pings note.
    DeviceFactoryResult createRS232Device(CSerialDevice& device, CSerialPort& port, bool fdVek);
    DeviceFactoryResult createUsbSerialDevice(CSerialDevice& device, CSerialPort& port);
    DeviceFactoryResult createFDVekDevice(CSerialDevice& device, CSerialPort& vekPort, bool lobPortFree);
    DeviceFactoryResult createDeviceGeneral(CSerialDevice& device, PORTINFO& portInfo) const;

    bool ping(PORTINFO& portInfo, bool fdVek);
    bool ping(CBreaker& breaker, bool fdVek);
    const CDevice* findRecordToCopy(PORTINFO& portInfo) const;
    bool isUsbSerial() const { return kind == KIND_USB_SERIAL; }

    const SerialPortKind kind;
    std::vector<BusyPort> busyPorts;
    bool lineWasBusy = false;
};
