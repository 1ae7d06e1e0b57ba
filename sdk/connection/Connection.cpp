#include "sdk/connection/Connection.h"

#include "sdk/common/AlarmClock.h"
#include "sdk/common/CritSecGuard.h"
#include "sdk/connection/SerialDeviceConnector.h"
#include "sdk/connection/SerialDisconnectMonitor.h"
#include "sdk/connection/UsbHidDeviceConnector.h"
#include "sdk/connection/UsbHidDisconnectMonitor.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/device/UsbHidDevice.h"

namespace {

constexpr const char* notInitializedText = "Connection not initialized!";

std::unique_ptr<CDevice> emptyRecordFor(InterfaceType type)
{
    if (type == EIT_USB_HID_BARCODE_SCANNER)
        return std::make_unique<CUsbHidDevice>();
    return std::make_unique<CSerialDevice>();
}

} // namespace

CConnection::CConnection() = default;

CConnection::~CConnection()
{
    const CLogHelper log{"CConnection::~CConnection"};
    platform::attempt([this] { disconnect(); });
    shutDown();
    dropPort();
}

ConnectionStatus CConnection::initialize()
{
    initialized = true;
    return CONNECTION_OK;
}

ConnectionStatus CConnection::shutDown()
{
    initialized = false;
    return CONNECTION_OK;
}

ConnectionStatus CConnection::connect(const CDevice* source, HANDLE& outHandle, bool exclusiveAccess,
                                      bool breakFlag, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CConnection::connect"};
    lastError.set("connect successful!");
    if (!initialized)
        return lastError.fail(log, CONNECTION_NOT_INITIALIZED, notInitializedText);

    const CAlarmClock alarm{timeoutMs};
    const CCritSecGuard guard{lock};
    if (alarm.isTimeout())
        return lastError.fail(log, CONNECTION_TIMEOUT, "Timeout during connecting.");
    if (!preCheck(source))
        return CONNECTION_REFUSED;

    // The source may be this very record, so it lives to the end of the call.
    const std::unique_ptr<CDevice> previousDevice = std::move(device);
    platform::ScopeExit undo{[this] {
        dropPort();
        device.reset();
    }};

    if (const ConnectionStatus refusal = makeConnector(log, *source, exclusiveAccess, breakFlag))
        return refusal;
    if (const ConnectorResult failure = connector->connect(alarm.getRemaining()))
        return static_cast<ConnectionStatus>(failure);

    device = emptyRecordFor(source->interfaceType);
    if (!connector->copyDevice(*device))
        return lastError.fail(log, CONNECTION_REFUSED, "Error during copy device from DeviceConnector");

    handle = connector->getHandle();
    port = connector->getPort();
    startDeviceMonitor();

    undo.dismiss();
    outHandle = handle;
    exclusive = exclusiveAccess;
    connected = true;
    return CONNECTION_OK;
}

ConnectionStatus CConnection::disconnect()
{
    const CLogHelper log{"CConnection::disconnect"};
    const CCritSecGuard guard{lock};
    lastError.set("Disconnect successfully!");
    if (!initialized)
        return lastError.fail(log, CONNECTION_NOT_INITIALIZED, notInitializedText);
    if (!connected)
        return lastError.fail(log, CONNECTION_OK, "We are not connected currently.", LOG_TRACE);

    monitor.reset();
    if (!connector)
        return lastError.fail(log, CONNECTION_OK, "There is no connector inside running.", LOG_TRACE);
    if (const ConnectorResult failure = connector->disconnect())
        return static_cast<ConnectionStatus>(failure);

    dropPort();
    return CONNECTION_OK;
}

void CConnection::dropPort()
{
    const CCritSecGuard guard{lock};
    monitor.reset();
    connected = false;
    handle = nullptr;
    port = nullptr;
    connector.reset();
}

ConnectionStatus CConnection::setDisconnectCallback(std::intptr_t context, DisconnectCallback function)
{
    constexpr LogSource log{"CConnection::setDisconnectCallback"};
    lastError.set("Set disconnection callback successfully!");
    if (!initialized)
        return lastError.fail(log, CONNECTION_NOT_INITIALIZED, notInitializedText);

    // The first report can come at once, and its callback may disconnect and so delete the monitor.
    const CCritSecGuard guard{lock};
    if (monitor && function) {
        disconnectCallback = function;
        monitor->setContext(context);
        monitor->setCallback(function);
        monitor->reportMissedLoss(log);
    }
    return CONNECTION_OK;
}

std::uint32_t CConnection::getLastError(std::string& text) const
{
    const CLogHelper log{"CConnection::getLastError"};
    text = lastError.get();
    return CONNECTION_OK;
}

bool CConnection::preCheck(const CDevice* source)
{
    const CLogHelper log{"CConnection::preCheck"};
    const auto refuse = [&](const char* text) { return lastError.fail(log, false, text, LOG_TRACE); };
    if (connected) {
        return refuse(
            "There is already one device connected. Please disconnect it before performing connecting "
            "another device.");
    }
    if (port)
        return refuse("There is one device is already connected.");
    if (connector)
        return refuse("Another connector is already there...We should stop it at first.");
    if (!source)
        return refuse("Device is null.");
    if (!source->connectible)
        return refuse("Device is not connectible.");
    return true;
}

ConnectionStatus CConnection::makeConnector(const LogSource& log, const CDevice& source, bool exclusiveAccess,
                                            bool breakFlag)
{
    switch (source.interfaceType) {
    case EIT_RS232:
    case EIT_SERIAL_OTHER:
    case EIT_USB_SERIAL: {
        const bool usbSerial = source.interfaceType == EIT_USB_SERIAL;
        if (!exclusiveAccess) {
            return lastError.fail(log, CONNECTION_REFUSED,
                                  usbSerial ? "can't open with non exclusive access at USB Serial device."
                                            : "can't open with non exclusive access at RS232 device.");
        }
        auto serialConnector = std::make_unique<CSerialDeviceConnector>(&source, breakFlag);
        serialConnector->setUsbSerial(usbSerial);
        connector = std::move(serialConnector);
        break;
    }
    case EIT_USB_HID_BARCODE_SCANNER:
        connector = std::make_unique<CUsbHidDeviceConnector>(&source, exclusiveAccess, breakFlag);
        break;
    default:
        lastError.set("This interface isn't connectible.");
        return CONNECTION_NOT_CONNECTIBLE;
    }
    connector->setErrorMsg(lastError);
    return CONNECTION_OK;
}

void CConnection::startDeviceMonitor()
{
    const CLogHelper log{"CConnection::startDeviceMonitor"};
    monitor.reset();
    if (!device) {
        log.error("the CDevice object is null!!");
        return;
    }

    if (device->interfaceType == EIT_USB_HID_BARCODE_SCANNER)
        monitor = std::make_unique<CUsbHidDisconnectMonitor>(device->portName);
    else
        monitor = std::make_unique<CSerialDisconnectMonitor>(device->portName);
    if (disconnectCallback)
        monitor->setCallback(disconnectCallback);
    monitor->startThread(port);
}
