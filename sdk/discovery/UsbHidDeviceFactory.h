#pragma once

#include "sdk/device/UsbHidDevice.h"
#include "sdk/discovery/DeviceFactory.h"
#include "sdk/port/HidDeviceRecord.h"
#include "sdk/port/UsbHidBarcodeScanner.h"

#include <string_view>

// Identifies one USB HID interface. It holds the interface, exclusively and in HID POS mode, only within a
// call.
class CUsbHidDeviceFactory : public CDeviceFactory {
public:
    explicit CUsbHidDeviceFactory(HidDeviceRecord hidRecord, const CMenuMemory* seed = nullptr);

    // Work on this open handle, which stays the caller's, in place of opening the record's path.
    void setDeviceHandle(HANDLE handle) { deviceHandle = handle; }

    // A usage that the record already has stays.
    DeviceFactoryResult createDevice(CDevice* device) override;
    InterfaceUsage checkUsage(PORTINFO* portInfo) override;

    // Copies a HID or a serial record into a CUsbHidDevice. With `skipVerification` that is all; otherwise
    // the copy then stands for the factory's own interface, which is opened and checked.
    DeviceFactoryResult copyDevice(const CDevice* source, CDevice* copy, bool skipVerification);

    DeviceFactoryResult createDeviceByUsbHidBarcodeScanner(CDevice* device);

    // These interfaces take no commands, so they are only recorded.
    DeviceFactoryResult createDeviceByUsbHidKBD(CDevice* device);
    DeviceFactoryResult createDeviceByUsbHidIbmSurePos(CDevice* device);

    void fillUsbHidSetting(CUsbHidDevice& device) const;

    // Switches HID POS mode.
    bool send254Report(bool on);

    static bool isGeneratedByFilterDriver(std::string_view path);

private:
    bool openPort();
    template <typename Work>
    DeviceFactoryResult inHidPosMode(Work work);

    DeviceFactoryResult identify(CUsbHidDevice& device, PORTINFO& portInfo, const LogSource& log);
    DeviceFactoryResult verifyCopy(CUsbHidDevice& copy, InterfaceUsage presetUsage, const LogSource& log);
    DeviceFactoryResult recordInterface(CDevice* device, InterfaceType type, const LogSource& log);
    InterfaceUsage refineDataUsage(PORTINFO* portInfo, const LogSource& log);
    bool takeUsage(CUsbHidDevice& device, PORTINFO& portInfo, const LogSource& log);

    HANDLE deviceHandle = nullptr;
    HidDeviceRecord hidRecord;
    CUsbHidBarcodeScanner port{/*exclusive=*/true};
};
