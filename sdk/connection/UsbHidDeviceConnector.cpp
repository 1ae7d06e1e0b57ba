#include "sdk/connection/UsbHidDeviceConnector.h"

#include "sdk/common/AlarmClock.h"
#include "sdk/device/UsbHidDevice.h"
#include "sdk/discovery/UsbHidDeviceFactory.h"
#include "sdk/port/UsbHidBarcodeScanner.h"

namespace {

bool copyRecord(const HidDeviceRecord& description, const CDevice* source, CDevice& target)
{
    constexpr bool recordsOnly = true;
    return CUsbHidDeviceFactory{description}.copyDevice(source, &target, recordsOnly) == DFR_CREATED;
}

} // namespace

ConnectorResult CUsbHidDeviceConnector::connect(std::uint32_t timeoutMs)
{
    const CLogHelper log{"CUsbHidDeviceConnector::connect"};
    if (!preCheck())
        return CONNECTOR_PRECHECK_FAILED;
    const CAlarmClock alarm{timeoutMs};

    const std::wstring path = toWide(sourceDevice->portName);
    HidDeviceRecord description;
    if (CUsbHidPort::GetDeviceInfo(path, description) != ERROR_SUCCESS)
        return fail(log, "Error during get the hid information");

    auto opened = std::make_unique<CUsbHidBarcodeScanner>(exclusive);
    platform::ScopeExit closeOnFailure{[&] { opened->close(); }};
    if (opened->open(path) != ERROR_SUCCESS)
        return fail(log, "Port isn't available. Port = " + sourceDevice->portName);

    auto record = makeDeviceRecord<CUsbHidDevice>(log);
    if (!record)
        return CONNECTOR_FAILED;
    if (!copyRecord(description, sourceDevice, *record))
        return fail(log, copyFailedText);
    if (alarm.isTimeout())
        return timedOut(log);

    if (sourceDevice->interfaceUsage == EIU_HID_POS && !send254Report(*opened, true))
        return fail(log, "Error happens during send 254(1) report to HID interface.");
    if (alarm.isTimeout())
        return timedOut(log);
    if (!opened->isOpened())
        return fail(log, "Device is disconnected..");

    closeOnFailure.dismiss();
    port = std::move(opened);
    deviceCopy = std::move(record);
    return CONNECTOR_OK;
}

ConnectorResult CUsbHidDeviceConnector::disconnect()
{
    constexpr LogSource log{"CUsbHidDeviceConnector::disconnect"};
    auto* const scanner = dynamic_cast<CUsbHidBarcodeScanner*>(port.get());
    const bool inHidPosMode = scanner && deviceCopy &&
                              deviceCopy->interfaceType == EIT_USB_HID_BARCODE_SCANNER &&
                              deviceCopy->interfaceUsage == EIU_HID_POS;
    if (inHidPosMode && !send254Report(*scanner, false))
        return fail(log, "Error happens during send 254 report to HID interface.");
    return CDeviceConnector::disconnect();
}

bool CUsbHidDeviceConnector::copyDevice(CDevice& target)
{
    const CLogHelper log{"CUsbHidDeviceConnector::copyDevice"};
    return copyRecord({}, deviceCopy.get(), target) ||
           errorTarget->fail(log, false, "Error happens during copy the device...");
}

bool CUsbHidDeviceConnector::send254Report(CUsbHidPort& hidPort, bool on)
{
    const CLogHelper log{"CUsbHidDeviceConnector::send254Report"};
    const bool sent = hidPort.setHidPosMode(on);
    if (!sent)
        log.error("Failure in sending 254 report.");
    return sent;
}
