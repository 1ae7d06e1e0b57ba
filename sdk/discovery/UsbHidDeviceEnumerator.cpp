#include "sdk/discovery/UsbHidDeviceEnumerator.h"

#include "sdk/common/Lists.h"
#include "sdk/discovery/Transaction.h"
#include "sdk/discovery/UsbHidDeviceFactory.h"
#include "sdk/discovery/UsbHidFilterDriver.h"
#include "sdk/discovery/UsbHidTable.h"
#include "sdk/discovery/VekPath.h"

EnumerationResult CUsbHidDeviceEnumerator::enumerate()
{
    const CLogHelper log{"CUsbHidDeviceEnumerator::enumerate"};
    if (const EnumerationResult reason = reasonNotToStart(); reason != ER_FINISHED)
        return reason;

    std::vector<HidDeviceRecord> records = CPortEnumerator{}.enumerateUsbHid();
    filterByNamedPorts(records);
    filterByExclusionList(records);
    for (const HidDeviceRecord& record : records) {
        if (isStopped() || isMaxCountReached())
            break;
        const InterfaceType type = CUsbHidTable::getInterfaceType(record);
        if (!isAmong(type, settings.interfaceTypes)) {
            log.trace("The interface isn't in our detecing boundary. Port=", record.path);
            continue;
        }
        auto device = std::make_unique<CUsbHidDevice>();
        const DeviceFactoryResult result = identify(record, type, nullptr, *device, log);
        conclude(result, std::move(device), log);
    }

    const EnumerationResult reason = stopReason();
    return reason != ER_FINISHED ? reason : enumerateFDVek();
}

EnumerationResult CUsbHidDeviceEnumerator::enumerateFDVek()
{
    const CLogHelper log{"CUsbHidDeviceEnumerator::enumerateFDVek"};
    if (!isVekUsageWanted())
        return ER_FINISHED;
    if (const EnumerationResult reason = reasonNotToStart(); reason != ER_FINISHED)
        return reason;

    for (const std::string& path : filterPorts(CUsbHidFilterDriver::listVekHidDevice())) {
        if (isStopped() || isMaxCountReached())
            break;
        CUsbHidPort port{/*exclusive=*/true};
        if (port.open(toWide(path)) == ERROR_SUCCESS)
            visitTwin(port, log);
        else
            log.trace("Device is already occupied.");
        port.close();
    }
    return stopReason();
}

EnumerationResult CUsbHidDeviceEnumerator::reasonNotToStart() const
{
    return isCancelled() ? ER_CANCELLED : stopReason();
}

void CUsbHidDeviceEnumerator::filterByNamedPorts(std::vector<HidDeviceRecord>& records) const
{
    const CLogHelper log{"CUsbHidDeviceEnumerator::filterByNamedPorts"};
    std::erase_if(records, [&](const HidDeviceRecord& record) { return !isPortNamed(record.path); });
}

void CUsbHidDeviceEnumerator::filterByExclusionList(std::vector<HidDeviceRecord>& records) const
{
    const CLogHelper log{"CUsbHidDeviceEnumerator::filterByExclusionList"};
    std::erase_if(records, [&](const HidDeviceRecord& record) { return isPortExcluded(record.path); });
}

void CUsbHidDeviceEnumerator::visitTwin(CUsbHidPort& port, const LogSource& log)
{
    HidDeviceRecord record;
    if (port.GetDeviceInfo(record) != ERROR_SUCCESS) {
        log.trace("Error happened during get the device information.");
        return;
    }
    const InterfaceType type = CUsbHidTable::getInterfaceType(record);
    if (!isAmong(type, settings.interfaceTypes))
        return;

    CTransaction transaction{
        port.getHandle(), log, {LOG_TRACE, "***Error happened during exit the VEK transaction mode."}};
    if (!transaction)
        return;
    auto device = std::make_unique<CUsbHidDevice>();
    device->interfaceUsage = EIU_VEK;
    const DeviceFactoryResult result = identify(record, type, port.getHandle(), *device, log);
    transaction.leave();

    device->interfaceUsage = EIU_VEK;
    device->viaFilterDriver = 1;
    conclude(result, std::move(device), log);
}

DeviceFactoryResult CUsbHidDeviceEnumerator::identify(const HidDeviceRecord& record, InterfaceType type,
                                                      HANDLE twinHandle, CUsbHidDevice& device,
                                                      const LogSource& log) const
{
    const CDevice* composite = checkCompositeDeviceExist(toNarrow(record.serialNumber));
    CUsbHidDeviceFactory factory{record};
    configure(factory);
    factory.setDeviceHandle(twinHandle);

    const bool known = composite && (composite->interfaceType == EIT_USB_SERIAL ||
                                     composite->interfaceType == EIT_USB_HID_BARCODE_SCANNER);
    if (!known || type != EIT_USB_HID_BARCODE_SCANNER)
        return isStopped() ? DFR_STOPPED : factory.createDevice(&device);

    const DeviceFactoryResult result = factory.copyDevice(composite, &device, /*skipVerification=*/false);
    if (twinHandle && device.interfaceUsage == EIU_LOB)
        log.error("ERROR HAPPENS....We shouldn't get LOB USAGE..Now change it to VEK..");
    return result;
}

void CUsbHidDeviceEnumerator::conclude(DeviceFactoryResult result, std::unique_ptr<CUsbHidDevice> device,
                                       const LogSource& log)
{
    if (result == DFR_CREATED) {
        log.trace("Find one device and add it to the list.");
        devices.push_back(std::move(device));
    } else if (result == DFR_DISCONNECTED) {
        deleteDisconnectedDevice();
        log.trace("Fail to create device.");
    }
}

void CUsbHidDeviceEnumerator::deleteDisconnectedDevice()
{
    const CLogHelper log{"CUsbHidDeviceEnumerator::deleteDisconnectedDevice"};
    const PortNames present = CPortEnumerator{}.enumerateUsbHidPaths();
    std::erase_if(devices, [&](const std::unique_ptr<CDevice>& entry) {
        const CDevice* device = entry.get();
        if (!device || !isUsbHid(device->interfaceType))
            return false;
        if (!dynamic_cast<const CUsbHidDevice*>(device)) {
            log.error("*****ERROR - this device should be usb hid device, but it isn't*****");
            return false;
        }
        // A twin is never among the present interfaces, and the filters still point to an excluded device.
        return !isVekPath(device->portName) && !isAmong(device, settings.excludedDevices) &&
               !isAmongNoCase(device->portName, present);
    });
}
