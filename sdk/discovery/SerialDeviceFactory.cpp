#include "sdk/discovery/SerialDeviceFactory.h"

#include "sdk/common/Lists.h"
#include "sdk/port/SerialPort.h"

#include <algorithm>

namespace {

constexpr int calibrationFactor = 3;

// A scanner numbers its data formats as the port does, but has none beyond this one.
constexpr int lastScannerFormat = DPS_7M2;

void setDataFormat(CSerialDevice& device, int dataBits, int parity, int stopBits)
{
    device.dataBits = dataBits;
    device.parity = parity;
    device.stopBits = stopBits;
}

} // namespace

CSerialDeviceFactory::CSerialDeviceFactory(PORTINFO* portInfo, bool usbSerial, const CMenuMemory* seed)
    : CDeviceFactory{seed}, portInfo{portInfo}, usbSerial{usbSerial}
{
}

bool CSerialDeviceFactory::calibratePortInfo()
{
    const CLogHelper log{"CSerialDeviceFactory::calibratePortInfo"};
    if (usbSerial)
        return true;
    if (!hasPort(log))
        return false;
    if (isStopped()) {
        log.trace("Stopped.");
        return false;
    }
    if (!serialPort()) {
        log.error("the interface port isn't Serial.");
        return false;
    }

    portInfo->readRetries *= calibrationFactor;
    CDeviceInfoFetcher fetcher = makeFetcher(portInfo);
    fetcher.getProductName({});
    return fetcher.getLastMenuResponseCode() != MENU_NO_REPLY;
}

DeviceFactoryResult CSerialDeviceFactory::createDevice(CDevice* device)
{
    const CLogHelper log{"CSerialDeviceFactory::createDevice"};
    if (isStopped())
        return DFR_STOPPED;
    auto* record = dynamic_cast<CSerialDevice*>(device);
    if (!record)
        return DFR_INTERNAL_ERROR;
    record->connectible = true;

    if (!hasPort(log))
        return DFR_INTERNAL_ERROR;
    if (!serialPort()) {
        log.error("the interface port isn't Serial Device.");
        return DFR_INTERNAL_ERROR;
    }

    if (!checkProductName(portInfo)) {
        log.trace("Product name not in the list to find.");
        return DFR_FILTERED;
    }
    record->interfaceType = interfaceType();
    if (isDeviceFiltered(portInfo, record->interfaceUsage, record->interfaceType, {}))
        return DFR_FILTERED;

    if (isStopped())
        return DFR_STOPPED;
    if (!fillRS232Settings(*record))
        return DFR_SETTINGS_UNREADABLE;
    if (isStopped())
        return DFR_STOPPED;
    return fillDeviceInfo(*record, *portInfo, log) ? DFR_CREATED : DFR_INTERNAL_ERROR;
}

InterfaceUsage CSerialDeviceFactory::checkUsage(PORTINFO* /*portInfo*/)
{
    const CLogHelper log{"CSerialDeviceFactory::checkUsage"};
    return isAmong(EIU_LOB, usages) ? EIU_LOB : EIU_UNKNOWN;
}

DeviceFactoryResult CSerialDeviceFactory::copyDevice(const CDevice* source, CDevice* copy)
{
    const CLogHelper log{"CSerialDeviceFactory::copyDevice"};
    auto* record = dynamic_cast<CSerialDevice*>(copy);
    if (!record || !isCopyable(source)) {
        log.error("the orignial device isn't CSerial device.");
        return DFR_INTERNAL_ERROR;
    }

    const InterfaceUsage presetUsage = record->interfaceUsage;
    if (!copyRecord(*source, *record, log))
        return DFR_INTERNAL_ERROR;
    if (presetUsage != EIU_UNKNOWN)
        record->interfaceUsage = presetUsage;
    // An RS-232 port that kept the type of its scanner's USB interface could never be connected.
    if (usbSerial || (portInfo && record->interfaceType != EIT_SERIAL_OTHER))
        record->interfaceType = interfaceType();
    if (!portInfo || deviceInfoLevel == quickInfoLevel)
        return DFR_CREATED;

    if (record->product)
        record->product->terminalId = makeFetcher(portInfo).getTerminalID({});
    fillRS232Settings(*record);
    if (record->product && isDeviceFiltered(portInfo, record->interfaceUsage, record->interfaceType,
                                            record->product->serialNumber))
        return DFR_FILTERED;
    return DFR_CREATED;
}

bool CSerialDeviceFactory::fillRS232Settings(CSerialDevice& device)
{
    const CLogHelper log{"CSerialDeviceFactory::fillRS232Settings"};
    CSerialPort* port = serialPort();
    if (isStopped() || !port)
        return false;

    device.baudRate = port->getBaudrate();
    setDataFormat(device, port->getDataBits(), port->getParity(), port->getStopBits());
    if (deviceInfoLevel == quickInfoLevel || device.mode == DM_BOOT)
        return true;

    const auto succeeded = [&](bool result, const char* failure) {
        if (!result)
            log.error(failure);
        return result;
    };
    return succeeded(fillRS232Handshaking(device),
                     "***Error happened during fill the RS232 handshakings...") &&
           !isStopped() &&
           succeeded(fillRS232DpsSettings(device),
                     "***Error happened during fill the RS232 dps settings...") &&
           !isStopped() &&
           succeeded(fillRS232Timeout(device), "***Error happened during fill the RS232 timeout settings...");
}

bool CSerialDeviceFactory::fillRS232Handshaking(CSerialDevice& device)
{
    const CLogHelper log{"CSerialDeviceFactory::fillRS232Handshaking"};
    const auto askSwitch = [&](int& field, Question question) {
        const std::optional<int> reply = askSetting(question, log);
        if (reply)
            field = std::max(*reply, 0);
        return reply;
    };

    using Fetcher = CDeviceInfoFetcher;
    if (!askSwitch(device.cts, usbSerial ? &Fetcher::getUSBCTS : &Fetcher::get232CTS))
        return false;
    if (!usbSerial && !askSwitch(device.xon, &Fetcher::get232XON))
        return false;
    const std::optional<int> ack =
        askSwitch(device.ack, usbSerial ? &Fetcher::getUSBACK : &Fetcher::get232ACK);
    // Only a scanner that says so is known to do without the ACK around each command.
    if (ack == 0)
        portInfo->prepareData.clear();
    return ack.has_value();
}

bool CSerialDeviceFactory::fillRS232DpsSettings(CSerialDevice& device)
{
    const CLogHelper log{"CSerialDeviceFactory::fillRS232DpsSettings"};
    if (usbSerial) {
        device.baudRate = -1;
        setDataFormat(device, -1, -1, -1);
        return true;
    }

    const std::optional<int> code = askSetting(&CDeviceInfoFetcher::get232DpsSetting, log);
    if (!code)
        return false;
    if (*code < 0 || *code > lastScannerFormat) {
        log.error("Unknown DPS settings");
        return isDeviceFunctional(portInfo, interfaceType());
    }
    const DataFormat& format = dataFormats[*code];
    setDataFormat(device, format.byteSize, format.parity, format.stopBits);
    return true;
}

bool CSerialDeviceFactory::fillRS232Timeout(CSerialDevice& device)
{
    const CLogHelper log{"CSerialDeviceFactory::fillRS232Timeout"};
    device.interCharDelay = 0;
    device.interMessageDelay = 0;
    device.functionDelay = 0;
    if (usbSerial)
        return true;

    const auto askDelay = [&](int& field, Question question) {
        const std::optional<int> reply = askSetting(question, log);
        field = reply.value_or(-1);
        return reply.has_value();
    };
    return askDelay(device.interCharDelay, &CDeviceInfoFetcher::get232DlyChr) &&
           askDelay(device.interMessageDelay, &CDeviceInfoFetcher::get232DlyMsg) &&
           askDelay(device.functionDelay, &CDeviceInfoFetcher::get232DlyFunc);
}

std::optional<int> CSerialDeviceFactory::askSetting(Question question, const LogSource& log)
{
    CDeviceInfoFetcher fetcher = makeFetcher(portInfo);
    const int reply = (fetcher.*question)();
    if (fetcher.hasLostDevice(interfaceType(), log))
        return std::nullopt;
    return reply;
}

bool CSerialDeviceFactory::hasPort(const LogSource& log) const
{
    if (portInfo && portInfo->port)
        return true;
    log.trace("Timeout or port is null.");
    return false;
}

CSerialPort* CSerialDeviceFactory::serialPort() const
{
    return portInfo ? dynamic_cast<CSerialPort*>(portInfo->port) : nullptr;
}
