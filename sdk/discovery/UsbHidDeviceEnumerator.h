#pragma once

#include "sdk/device/UsbHidDevice.h"
#include "sdk/discovery/DeviceEnumerator.h"
#include "sdk/discovery/DeviceFactory.h"

#include <memory>
#include <vector>

class CUsbHidPort;

// Finds the scanners on the maker's HID interfaces, and then on the filter driver's remote-management twins
// of them. When an interface vanishes under its hands, it also drops the listed HID devices that have gone.
class CUsbHidDeviceEnumerator : public CDeviceEnumerator {
public:
    using CDeviceEnumerator::CDeviceEnumerator;

    EnumerationResult enumerate() override;
    virtual EnumerationResult enumerateFDVek();

private:
    EnumerationResult reasonNotToStart() const;
    void filterByNamedPorts(std::vector<HidDeviceRecord>& records) const;
    void filterByExclusionList(std::vector<HidDeviceRecord>& records) const;

    void visitTwin(CUsbHidPort& port, const LogSource& log);

    // `twinHandle` is that of an open twin, and null for any other interface.
    DeviceFactoryResult identify(const HidDeviceRecord& record, InterfaceType type, HANDLE twinHandle,
                                 CUsbHidDevice& device, const LogSource& log) const;
    void conclude(DeviceFactoryResult result, std::unique_ptr<CUsbHidDevice> device, const LogSource& log);
    void deleteDisconnectedDevice();
};
