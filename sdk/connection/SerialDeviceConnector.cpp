#include "sdk/connection/SerialDeviceConnector.h"

#include "sdk/common/AlarmClock.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/discovery/Breaker.h"
#include "sdk/discovery/PortEnumerator.h"
#include "sdk/discovery/SerialDeviceFactory.h"
#include "sdk/discovery/SerialFilterDriver.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"

namespace {

constexpr std::uint32_t transactionTimeoutMs = 5000;

bool copyRecord(const CDevice* source, CDevice& target)
{
    return CSerialDeviceFactory{}.copyDevice(source, &target) == DFR_CREATED;
}

// The COM name of the data port beside a remote-management port; empty when there is none.
std::string dataPortOf(const CDevice& device)
{
    PortNames dataPorts;
    if (device.interfaceType == EIT_RS232)
        dataPorts = CPortEnumerator{}.enumerateFDSerial();
    else if (device.interfaceType == EIT_USB_SERIAL)
        dataPorts = CPortEnumerator{}.enumerateFDUsbSerial();

    for (const std::string& name : dataPorts) {
        if (equalsNoCase(CSerialFilterDriver{}.getFDVekPort(name), device.portName))
            return name;
    }
    return {};
}

} // namespace

ConnectorResult CSerialDeviceConnector::connect(std::uint32_t timeoutMs)
{
    const CLogHelper log{"CSerialDeviceConnector::connect"};
    if (!preCheck())
        return CONNECTOR_PRECHECK_FAILED;
    const CAlarmClock alarm{timeoutMs};

    auto opened = std::make_unique<CSerialPort>();
    platform::ScopeExit closeOnFailure{[&] { opened->close(); }};
    if (opened->open(portPathOf(toUpper(sourceDevice->portName))) != ERROR_SUCCESS)
        return fail(log, sourceDevice->portName + " isn't available.");

    auto record = makeDeviceRecord<CSerialDevice>(log);
    if (!record)
        return CONNECTOR_FAILED;
    if (!copyRecord(sourceDevice, *record))
        return fail(log, copyFailedText);

    if (isNeedPortSetting4Vek(record.get())) {
        if (const ConnectorResult failure = setUpLine(log, *opened, *record))
            return failure;
    }
    if (alarm.isTimeout())
        return timedOut(log);

    // A probe that the time limit cut short says nothing about the scanner.
    const bool present = checkDeviceExist(opened.get(), alarm.getRemaining());
    if (alarm.isTimeout())
        return timedOut(log);
    if (!present) {
        log.error("Device doesn't exist.");
        return CONNECTOR_FAILED;
    }

    closeOnFailure.dismiss();
    port = std::move(opened);
    deviceCopy = std::move(record);
    return CONNECTOR_OK;
}

bool CSerialDeviceConnector::copyDevice(CDevice& target)
{
    constexpr LogSource log{"CSerialDeviceConnector::copyDevice"};
    return copyRecord(deviceCopy.get(), target) || errorTarget->fail(log, false, copyFailedText);
}

ConnectorResult CSerialDeviceConnector::setUpLine(const LogSource& log, CSerialPort& serialPort,
                                                  const CSerialDevice& device)
{
    if (!usbSerial &&
        serialPort.setup(device.baudRate, device.dataBits, device.parity, device.stopBits) != ERROR_SUCCESS) {
        fail(log, "Error happened during setup the settings.");
        log.error("Baud", device.baudRate);
        log.error("Parity", device.parity);
        log.error("Data Bits", device.dataBits);
        log.error("Stop Bits", device.stopBits);
        return CONNECTOR_FAILED;
    }
    if (device.cts == 1 && serialPort.setupHandshaking(HANDSHAKING_LINES_RAISED) != ERROR_SUCCESS)
        return fail(log, handshakingText);
    return CONNECTOR_OK;
}

bool CSerialDeviceConnector::checkDeviceExist(InterfacePort* probedPort, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CSerialDeviceConnector::checkDeviceExist"};
    if (!probedPort) {
        errorTarget->set("port is null");
        return false;
    }

    const HANDLE handle = probedPort->getHandle();
    const bool fdVek = sourceDevice->isFilterDriverVek();
    if (fdVek && !CFilterDriver::setTransTimeOut(handle, transactionTimeoutMs))
        return errorTarget->fail(log, false, "Failure in setting the transaction timeout for FD VEK PORT.");
    if (fdVek && !CFilterDriver::setTransMode(handle, TRANSACTION_ON))
        return errorTarget->fail(log, false, "Failure in turning on the transaction mode for VEK PORT.");

    PORTINFO portInfo{.port = probedPort};
    CBreaker probe{&portInfo};
    probe.setTimeout(timeoutMs);
    const bool answered = probe.ping(usbSerial, fdVek);

    constexpr const char* stuckText = "Failure in exiting the transaction mode.";
    const bool stuck = fdVek && !CFilterDriver::setTransMode(handle, TRANSACTION_OFF);
    if (!answered) {
        errorTarget->set(concat("Ping device failure...", stuck ? stuckText : ""));
        return false;
    }
    return !stuck || errorTarget->fail(log, false, stuckText);
}

bool CSerialDeviceConnector::isNeedPortSetting4Vek(const CDevice* device)
{
    const CLogHelper log{"CSerialDeviceConnector::isNeedPortSetting4Vek"};
    if (!device)
        return false;
    const std::string dataPortName = device->isFilterDriverVek() ? dataPortOf(*device) : "";
    return dataPortName.empty() || isComPortFree(dataPortName);
}
