#include "sdk/discovery/SerialDeviceEnumerator.h"

#include "sdk/common/Ascii.h"
#include "sdk/discovery/Breaker.h"
#include "sdk/discovery/SerialDeviceFactory.h"
#include "sdk/discovery/SerialFilterDriver.h"
#include "sdk/discovery/Transaction.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"

#include <algorithm>
#include <utility>

namespace {

// What a probe gives when it never gets as far as a factory.
constexpr DeviceFactoryResult noAnswer{-1};
constexpr DeviceFactoryResult calibrationFailed{6};
constexpr DeviceFactoryResult setupFailed{7};

// A scan keeps its line busy only while it is sent: the largest 2D code, some 7,100 digits, takes 7.4 s at
// 9600 baud, the slowest rate of the usual sweep. A line that is busy for longer carries a device that
// streams.
constexpr std::uint32_t longestScanMs = 8000;

constexpr CTransaction::LeaveFailure stuckInTransaction{LOG_ERROR,
                                                        "Disaster, can't switch it to transaction mode off."};

bool prepareForSweep(CSerialPort& port, const LogSource& log)
{
    constexpr COMMTIMEOUTS readAtOnce{.ReadIntervalTimeout = MAXDWORD,
                                      .WriteTotalTimeoutConstant = serialWriteTimeoutMs};
    const auto succeeded = [&](std::uint32_t result, const char* failure) {
        if (result != ERROR_SUCCESS)
            log.error(failure);
        return result == ERROR_SUCCESS;
    };

    DCB dcb{};
    if (!succeeded(port.setup(CBR_115200, DPS_8N1), "Error during setup port - baud and dps.") ||
        !succeeded(port.setupQueueSize(serialInputQueueSize, serialOutputQueueSize),
                   "Error during setup port QUEUE SIZE.") ||
        !succeeded(port.setupHandshaking(HANDSHAKING_LINES_RAISED), "Error during setup port handshaking.") ||
        !succeeded(port.setTimeout(readAtOnce), "Error during setup port handshaking.") ||
        !succeeded(port.getDCB(dcb), "Error get port DCB."))
        return false;
    dcb.XonLim = serialFlowLimit;
    dcb.XoffLim = serialFlowLimit;
    return succeeded(port.setDCB(dcb), "Error during set DCB.");
}

std::unique_ptr<CSerialDevice> makeRecord(InterfaceUsage usage)
{
    auto device = std::make_unique<CSerialDevice>();
    device->interfaceUsage = usage;
    return device;
}

} // namespace

EnumerationResult CSerialDeviceEnumerator::enumerate()
{
    const CLogHelper log{"CSerialDeviceEnumerator::enumerate"};
    if (const auto end = checkStoppedOrFull(log))
        return *end;
    if (isLobUsageWanted()) {
        if (const EnumerationResult result = enumerateLOB(); result != ER_FINISHED)
            return result;
    }
    if (const auto end = checkStoppedOrFull(log))
        return *end;
    return isVekUsageWanted() ? enumerateFDVeK() : ER_FINISHED;
}

std::optional<EnumerationResult> CSerialDeviceEnumerator::checkStopped(const LogSource& log) const
{
    const EnumerationResult reason = stopReason();
    if (reason == ER_FINISHED)
        return std::nullopt;
    log.trace(reason == ER_TIMEOUT ? "Timeout.." : "Cancelled..");
    return reason;
}

std::optional<EnumerationResult> CSerialDeviceEnumerator::checkStoppedOrFull(const LogSource& log) const
{
    if (const auto end = checkStopped(log))
        return end;
    if (!isMaxCountReached())
        return std::nullopt;
    log.trace("Already reach the maxCount_....");
    return ER_FINISHED;
}

PortNames CSerialDeviceEnumerator::getFilteredNormalLOBPorts() const
{
    const CLogHelper log{"CSerialDeviceEnumerator::getFilteredNormalLOBPorts"};
    const CPortEnumerator ports;
    switch (kind) {
    case KIND_RS232:
        return filterPorts(ports.enumerateSerialVTS());
    case KIND_USB_SERIAL:
        return filterPorts(ports.enumerateUsbSerialVTS());
    case KIND_SERIAL_OTHER:
        return filterPorts(settings.otherSerialPatterns.empty()
                               ? ports.enumerateSerialOthers()
                               : ports.enumerateSerialOthersWithPattern(settings.otherSerialPatterns));
    }
    return {};
}

PortNames CSerialDeviceEnumerator::getFilteredFDLOBPorts() const
{
    const CLogHelper log{"CSerialDeviceEnumerator::getFilteredFDLOBPorts"};
    return filterPorts(getAllFDLOBPorts());
}

PortNames CSerialDeviceEnumerator::getAllFDLOBPorts() const
{
    const CLogHelper log{"CSerialDeviceEnumerator::getAllFDLOBPorts"};
    const CPortEnumerator ports;
    switch (kind) {
    case KIND_RS232:
        return ports.enumerateFDSerial();
    case KIND_USB_SERIAL:
        return ports.enumerateFDUsbSerial();
    case KIND_SERIAL_OTHER:
        return ports.enumerateFDSerialOthers();
    }
    return {};
}

EnumerationResult CSerialDeviceEnumerator::enumerateLOB()
{
    const CLogHelper log{"CSerialDeviceEnumerator::enumerateLOB"};
    if (const auto end = checkStoppedOrFull(log))
        return *end;

    const PortNames filterDriverPorts = getFilteredFDLOBPorts();
    const PortNames plainPorts = getFilteredNormalLOBPorts();
    for (const bool viaFilterDriver : {false, true}) {
        for (const std::string& name : viaFilterDriver ? filterDriverPorts : plainPorts) {
            if (const auto end = checkStoppedOrFull(log))
                return *end;
            const platform::Stopwatch visit;
            if (visitDataPort(name, viaFilterDriver, log))
                setAside({name, viaFilterDriver, false, visit}, log);
        }
    }
    return checkStopped(log).value_or(ER_FINISHED);
}

bool CSerialDeviceEnumerator::visitDataPort(const std::string& name, bool viaFilterDriver,
                                            const LogSource& log)
{
    log.trace("check port - ", name);
    CSerialPort port;
    const platform::ScopeExit closePort{[&] { port.close(); }};
    if (port.open(comPortPath(name)) != ERROR_SUCCESS)
        return false;
    if (kind == KIND_RS232 && !showsDevice(port)) {
        log.trace("No device is connected!!!!", name);
        return false;
    }
    port.purge();

    if (kind != KIND_SERIAL_OTHER)
        log.trace(isUsbSerial() ? "Use Ping at USB Serial port " : "Use Ping at port ", name);
    auto device = makeRecord(EIU_LOB);
    lineWasBusy = false;
    const DeviceFactoryResult result = isUsbSerial() ? createUsbSerialDevice(*device, port)
                                                     : createRS232Device(*device, port, /*fdVek=*/false);
    if (result != DFR_CREATED) {
        log.trace("Fail to create device.", result);
        return lineWasBusy;
    }

    log.trace("find one device at port ", name);
    device->portName = name;
    device->viaFilterDriver = viaFilterDriver ? 1 : 0;
    if (kind == KIND_SERIAL_OTHER)
        device->interfaceType = EIT_SERIAL_OTHER;
    devices.push_back(std::move(device));
    return false;
}

void CSerialDeviceEnumerator::setAside(BusyPort port, const LogSource& log)
{
    log.trace("The line is busy, the port is to be checked again later - ", port.name);
    busyPorts.push_back(std::move(port));
}

EnumerationResult CSerialDeviceEnumerator::revisitBusyPorts()
{
    const CLogHelper log{"CSerialDeviceEnumerator::revisitBusyPorts"};
    for (BusyPort& port : std::exchange(busyPorts, {})) {
        if (const auto end = checkStoppedOrFull(log))
            return *end;
        // Only a look tells whether the line is still busy: the time that the other ports took says nothing.
        const bool busy =
            port.twin ? visitTwin(port.name, log) : visitDataPort(port.name, port.viaFilterDriver, log);
        if (!busy)
            continue;
        if (port.busyFor.elapsedMs() >= longestScanMs) {
            log.trace("The line has stayed busy for too long, the port is given up - ", port.name);
            continue;
        }
        busyPorts.push_back(std::move(port));
    }
    return checkStopped(log).value_or(ER_FINISHED);
}

// Whether the modem lines leave room for a scanner. An empty port is not worth a sweep.
bool CSerialDeviceEnumerator::showsDevice(CSerialPort& port) const
{
    const std::uint32_t lines = settings.lineCheckMask & allModemLines;
    return lines == 0 || ((lines & MS_CTS_ON) && port.getCTS()) || ((lines & MS_DSR_ON) && port.getDSR()) ||
           ((lines & MS_RING_ON) && port.getRing()) || ((lines & MS_RLSD_ON) && port.getRLSD());
}

DeviceFactoryResult CSerialDeviceEnumerator::createRS232Device(CSerialDevice& device, CSerialPort& port,
                                                               bool fdVek)
{
    const CLogHelper log{"CSerialDeviceEnumerator::createRS232Device"};
    if (isStopped())
        return DFR_STOPPED;
    if (!prepareForSweep(port, log))
        return setupFailed;

    PORTINFO portInfo{.port = &port};
    CBreaker breaker{&portInfo};
    breaker.stopWith(*this);
    DeviceFactoryResult result = noAnswer;
    for (const int baudRate : settings.baudRates) {
        for (const int dpsCode : settings.dpsCodes) {
            log.trace("baud rate=", baudRate);
            log.trace("dps=", dpsCode);
            if (isStopped())
                return DFR_STOPPED;
            if (port.setup(baudRate, dpsCode) != ERROR_SUCCESS) {
                log.error("Cann't setup the baud rate and DPS..");
                continue;
            }
            if (!ping(breaker, fdVek)) {
                // The line is looked at again later, from the start of the sweep.
                if (breaker.foundBusyLine())
                    return result;
                continue;
            }

            // The probe's few bytes can pass at a data format at which a menu command does not.
            result = createDeviceGeneral(device, portInfo);
            if (result != calibrationFailed)
                return result;
        }
    }
    return result;
}

DeviceFactoryResult CSerialDeviceEnumerator::createUsbSerialDevice(CSerialDevice& device, CSerialPort& port)
{
    const CLogHelper log{"CSerialDeviceEnumerator::createUsbSerialDevice"};
    if (isStopped())
        return DFR_STOPPED;
    port.setupHandshaking(HANDSHAKING_LINES_RAISED);
    port.setupQueueSize(serialInputQueueSize, serialOutputQueueSize);
    if (isStopped())
        return DFR_STOPPED;

    // Until the scanner has said otherwise, it may be waiting for an ACK around each command.
    PORTINFO portInfo{.port = &port, .prepareData = {ascii::ACK}};
    return ping(portInfo, /*fdVek=*/false) ? createDeviceGeneral(device, portInfo) : noAnswer;
}

DeviceFactoryResult CSerialDeviceEnumerator::createDeviceGeneral(CSerialDevice& device,
                                                                 PORTINFO& portInfo) const
{
    const CLogHelper log{"CSerialDeviceEnumerator::createDeviceGeneral"};
    CSerialDeviceFactory factory{&portInfo, isUsbSerial()};
    configure(factory);
    if (isStopped())
        return DFR_STOPPED;
    if (!factory.calibratePortInfo()) {
        log.trace("Error happened during calibration of the port.");
        return calibrationFailed;
    }
    if (isStopped())
        return DFR_STOPPED;

    const CDevice* source = findRecordToCopy(portInfo);
    if (isStopped())
        return DFR_STOPPED;
    return source ? factory.copyDevice(source, &device) : factory.createDevice(&device);
}

bool CSerialDeviceEnumerator::ping(PORTINFO& portInfo, bool fdVek)
{
    CBreaker breaker{&portInfo};
    breaker.stopWith(*this);
    return ping(breaker, fdVek);
}

bool CSerialDeviceEnumerator::ping(CBreaker& breaker, bool fdVek)
{
    breaker.limitDrain(CBreaker::quietLineWaitMs);
    const bool answered = breaker.ping(isUsbSerial(), fdVek);
    lineWasBusy = lineWasBusy || breaker.foundBusyLine();
    return answered;
}

// The record of another interface of the scanner on this port, if it can stand in for an identification.
const CDevice* CSerialDeviceEnumerator::findRecordToCopy(PORTINFO& portInfo) const
{
    if (settings.deviceInfoLevel == quickInfoLevel)
        return nullptr;

    CDeviceInfoFetcher fetcher{&portInfo, nullptr};
    fetcher.stopWith(*this);
    const CDevice* composite = checkCompositeDeviceExist(fetcher.getSerialNum({}));
    if (!composite || !isUsbSerial())
        return composite;
    const bool managementInterface =
        composite->interfaceType == EIT_USB_HID_BARCODE_SCANNER && composite->interfaceUsage == EIU_VEK;
    return managementInterface ? composite : nullptr;
}

EnumerationResult CSerialDeviceEnumerator::enumerateFDVeK()
{
    const CLogHelper log{"CSerialDeviceEnumerator::enumerateFDVeK"};
    if (const auto end = checkStoppedOrFull(log))
        return *end;

    // The port filter is for the twins' paths, not for the names of their data ports.
    for (const std::string& lobName : getAllFDLOBPorts()) {
        if (const auto end = checkStoppedOrFull(log))
            return *end;
        const platform::Stopwatch visit;
        if (visitTwin(lobName, log))
            setAside({lobName, true, true, visit}, log);
    }
    return ER_FINISHED;
}

bool CSerialDeviceEnumerator::visitTwin(const std::string& lobName, const LogSource& log)
{
    const std::string vekPath = CSerialFilterDriver{}.getFDVekPort(lobName);
    if (isPortFiltered(vekPath))
        return false;
    log.trace("check LOB port state- ", lobName);
    const bool lobPortFree = isComPortFree(lobName);

    log.trace("check VEK port - ", vekPath);
    CSerialPort vekPort;
    const platform::ScopeExit closePort{[&] { vekPort.close(); }};
    if (vekPort.open(toWide(vekPath)) != ERROR_SUCCESS) {
        log.trace("Can't open VEK port - ", vekPath);
        return false;
    }

    const auto lobDevice = std::ranges::find_if(
        devices, [&](const auto& device) { return device && equalsNoCase(device->portName, lobName); });
    lineWasBusy = false;
    if (lobDevice == devices.end()) {
        createFDVekDeviceFromPort(vekPort, vekPath, lobPortFree);
    } else {
        copyFDVekDeviceFromLOB(vekPort, **lobDevice, vekPath);
        log.trace("FD LOB Port is already been detected......", lobName);
    }
    return lineWasBusy;
}

void CSerialDeviceEnumerator::copyFDVekDeviceFromLOB(CSerialPort& vekPort, const CDevice& lobDevice,
                                                     const std::string& vekPath)
{
    const CLogHelper log{"CSerialDeviceEnumerator::copyFDVekDeviceFromLOB"};
    const CTransaction transaction{vekPort.getHandle(), log, stuckInTransaction};
    if (!transaction)
        return;
    const auto* source = dynamic_cast<const CSerialDevice*>(&lobDevice);
    if (!source) {
        log.error("The Lob device is not one CSerialDevice!");
        return;
    }

    vekPort.setup(source->baudRate, source->dataBits, source->parity, source->stopBits);
    PORTINFO portInfo{.port = &vekPort};
    if (!ping(portInfo, /*fdVek=*/true))
        return;

    auto device = makeRecord(EIU_VEK);
    CSerialDeviceFactory factory{&portInfo, isUsbSerial()};
    configure(factory);
    if (factory.copyDevice(source, device.get()) == DFR_CREATED)
        addTwin(std::move(device), vekPath);
    else
        log.error("Error happened during copy device....");
}

void CSerialDeviceEnumerator::createFDVekDeviceFromPort(CSerialPort& vekPort, const std::string& vekPath,
                                                        bool lobPortFree)
{
    const CLogHelper log{"CSerialDeviceEnumerator::createFDVekDeviceFromPort"};
    auto device = makeRecord(EIU_VEK);
    if (createFDVekDevice(*device, vekPort, lobPortFree) == DFR_CREATED)
        addTwin(std::move(device), vekPath);
}

void CSerialDeviceEnumerator::addTwin(std::unique_ptr<CSerialDevice> device, const std::string& vekPath)
{
    device->interfaceUsage = EIU_VEK;
    device->viaFilterDriver = 1;
    device->portName = vekPath;
    devices.push_back(std::move(device));
}

DeviceFactoryResult CSerialDeviceEnumerator::createFDVekDevice(CSerialDevice& device, CSerialPort& vekPort,
                                                               bool lobPortFree)
{
    const CLogHelper log{"CSerialDeviceEnumerator::createFDVekDevice"};
    if (isStopped())
        return DFR_STOPPED;
    CTransaction transaction{vekPort.getHandle(), log, stuckInTransaction};
    if (!transaction)
        return noAnswer;

    // A port closes itself when its queues cannot be set, but the twin has yet to leave the transaction.
    CSerialPort borrowed;
    borrowed.open(vekPort.getHandle());

    // The twin shares its line with the data port, whose user must not have the settings changed under it.
    DeviceFactoryResult result = noAnswer;
    PORTINFO portInfo{.port = &borrowed};
    if (isStopped())
        result = DFR_STOPPED;
    else if (lobPortFree && !isUsbSerial())
        result = createRS232Device(device, borrowed, /*fdVek=*/true);
    else if (ping(portInfo, /*fdVek=*/true))
        result = createDeviceGeneral(device, portInfo);
    return transaction.leave() ? result : noAnswer;
}
