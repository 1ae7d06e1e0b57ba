#include "sdk/connection/DataCollection.h"

#include "sdk/common/CritSecGuard.h"
#include "sdk/connection/Connection.h"
#include "sdk/connection/PowerMonitor.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/port/FilterDriver.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"
#include "sdk/port/UsbHidBarcodeScanner.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint32_t hidReadTimeoutMs = 100;
constexpr std::uint32_t hidWriteTimeoutMs = 500;

// For the mutex, and again for the scanner's reply.
constexpr std::uint32_t shutDownTimeoutMs = 3000;

// A scanner needs a moment to start after a resume.
constexpr std::uint32_t resumeDelayMs = 500;
constexpr int resumeTries = 3;
constexpr std::uint32_t resumeCommandTimeoutMs = 10000;
constexpr std::uint32_t resumeRetryPauseMs = 200;

constexpr const char* alreadyInitializedText = "data collection already been initialized!";
constexpr const char* notInitializedText = "data collection not been initialized!";

DataCollectionStatus statusOf(ProcessorStatus status)
{
    return static_cast<DataCollectionStatus>(status);
}

// Stands in for a LastError in one call of the processor, which writes its failures into a plain string.
class ErrorSlot {
public:
    explicit ErrorSlot(LastError& target) : target{target} {}
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot()
    {
        if (!text.empty())
            target.set(std::move(text));
    }

    operator std::string&() { return text; }

private:
    LastError& target;
    std::string text;
};

// A setting that the driver refuses is no failure here: the line works as the connector left it.
void setUpLine(CSerialPort& port, const CSerialDevice& device)
{
    port.setup(device.baudRate, device.dataBits, device.parity, device.stopBits);
    port.setupQueueSize(serialInputQueueSize, serialOutputQueueSize);
    setFlowLimits(port);
    port.setupHandshaking(HANDSHAKING_LINES_RAISED);
}

template <typename Port>
std::unique_ptr<InterfacePort> openedPort(const std::string& name, HANDLE handle)
{
    auto port = std::make_unique<Port>();
    const std::uint32_t result = handle ? port->open(handle) : port->open(portPathOf(name));
    return result == ERROR_SUCCESS ? std::move(port) : nullptr;
}

} // namespace

CDataCollection::CDataCollection()
{
    const CLogHelper log{"CDataCollection::CDataCollection"};
    mutex.reset(CreateMutexW(nullptr, FALSE, makeUniqueName().c_str()));
    if (!mutex)
        log.fatal("can't create the mutex object");
}

CDataCollection::~CDataCollection()
{
    const CLogHelper log{"CDataCollection::~CDataCollection"};
    shuttingDown.set();
    if (!platform::attempt([this] { shutDown(); }))
        log.fatal("unknown error when de construct data collection!");
}

DataCollectionStatus CDataCollection::initialize(const CConnection* connection, ProcessorState state,
                                                 std::uint32_t timeoutMs)
{
    const CLogHelper log{"CDataCollection::initialize"};
    if (const DataCollectionStatus refusal = checkNotRunning(log))
        return refusal;
    if (!connection || !connection->getDevice())
        return lastError.fail(log, DC_BAD_ARGUMENT, "parameter error with connection object!");
    return initialize(connection->getDevice(), connection->getHandle(), state, timeoutMs);
}

DataCollectionStatus CDataCollection::initialize(const CDevice* device, HANDLE handle, ProcessorState state,
                                                 std::uint32_t timeoutMs)
{
    const CLogHelper log{"CDataCollection::initialize"};
    const CCritSecGuard guard{lock};
    lastError.set("initialize successful!");
    if (const DataCollectionStatus refusal = checkNotRunning(log))
        return refusal;
    if (!device)
        return lastError.fail(log, DC_BAD_ARGUMENT, "parameter error for device or handle!");
    if (!device->connectible)
        return lastError.fail(log, DC_BAD_ARGUMENT, "the device is not connectible!");

    touchDecHdr = device->interfaceUsage != EIU_VEK || device->viaFilterDriver != 0;
    log.trace(touchDecHdr ? "touch DECHDR setting!" : "not touch DECHDR setting!");
    savedDecHdr = 0;
    if (const DataCollectionStatus failure = setUpEnv(*device, handle))
        return failure;
    platform::ScopeExit release{[this] { deleteResource(); }};

    lobWrapper = device->interfaceUsage == EIU_LOB && device->viaFilterDriver == 1;
    if (lobWrapper) {
        log.trace("LOB interface check transaction mode and will set wrapper!");
        wrapperWasOn = CFilterDriver::isWrapper(handle ? handle : port->getHandle());
    }
    if (touchesWrapper() && !setFilterDriverWrap(handle, true))
        return lastError.fail(log, DC_UNAVAILABLE, "Filter Driver set wrap to true failed!");
    platform::ScopeExit unwrap{[&] {
        if (touchesWrapper())
            setFilterDriverWrap(handle, false);
    }};

    auto monitor = std::make_unique<CPowerMonitor>(*this);
    if (const DataCollectionStatus failure = enterState(state, timeoutMs))
        return failure;

    shuttingDown.reset();
    monitor->startThread();
    powerMonitor = std::move(monitor);

    unwrap.dismiss();
    release.dismiss();
    initialized = true;
    return DC_OK;
}

DataCollectionStatus CDataCollection::shutDown()
{
    const CLogHelper log{"CDataCollection::shutDown"};
    lastError.set("shutDown successful!");
    if (!initialized) {
        log.trace("Already shutdown!");
        return DC_OK;
    }
    if (!mutex)
        return lastError.fail(log, DC_UNAVAILABLE, "the mutex object pointer is null");
    if (WaitForSingleObject(mutex.get(), shutDownTimeoutMs) != WAIT_OBJECT_0)
        return lastError.fail(log, DC_BUSY_TIMEOUT, "wait for another operation timeout!");
    const platform::ScopeExit releaseMutex{[this] { ReleaseMutex(mutex.get()); }};

    const CCritSecGuard guard{lock};
    if (!initialized)
        return DC_OK; // The shut-down that held the mutex has done it all.

    shuttingDown.set();
    powerMonitor.reset();
    restoreScanner(log);

    log.trace("delete data processor now.");
    processor.reset();
    log.trace("close interface port now.");
    if (port->close() != ERROR_SUCCESS)
        lastError.fail(log, DC_OK, "interface port close error!");
    port.reset();
    initialized = false;
    return DC_OK;
}

DataCollectionStatus CDataCollection::setCallback(void* context, DataCallback function)
{
    const CLogHelper log{"CDataCollection::setCallback"};
    lastError.set("setCallback successful!");
    const CCritSecGuard guard{lock};
    if (const DataCollectionStatus refusal = checkRunning(log))
        return refusal;
    return statusOf(processor->setCallback(context, function, ErrorSlot{lastError}));
}

DataCollectionStatus CDataCollection::setPattern(std::vector<std::string> patterns)
{
    const CLogHelper log{"CDataCollection::setPattern"};
    lastError.set("set Pattern successful!");
    if (!initialized)
        return lastError.fail(log, DC_NOT_INITIALIZED, notInitializedText);
    if (patterns.empty())
        return lastError.fail(log, DC_BAD_ARGUMENT, "invalid pattern parameter, empty pattern!");
    if (std::ranges::any_of(patterns, &std::string::empty))
        return lastError.fail(log, DC_BAD_ARGUMENT, "invalid pattern parameter, it has empty value.");

    const CCritSecGuard guard{lock};
    if (!processor)
        return lastError.fail(log, DC_UNAVAILABLE, "data processor pointer is null!");
    return statusOf(processor->setPattern(std::move(patterns), ErrorSlot{lastError}));
}

std::vector<std::string> CDataCollection::getDefaultPattern()
{
    const CLogHelper log{"CDataCollection::getDefaultPattern"};
    return {defaultPattern.begin(), defaultPattern.end()};
}

DataCollectionStatus CDataCollection::sendMenuCmdAsync(const std::string& command)
{
    const CLogHelper log{"CDataCollection::sendMenuCmdAsync"};
    lastError.set("sendMenuCmdAsync successful!");
    const CCritSecGuard guard{lock};
    if (const DataCollectionStatus refusal = checkRunning(log))
        return refusal;
    return statusOf(processor->sendMsgAsync(command, ErrorSlot{lastError}));
}

std::uint32_t CDataCollection::getLastError(std::string& text) const
{
    const CLogHelper log{"CDataCollection::getLastError"};
    text = lastError.get();
    return DC_OK;
}

void CDataCollection::restoreSetting()
{
    const CLogHelper log{"CDataCollection::restoreSetting"};
    if (!initialized || !processor || !touchDecHdr || shuttingDown.wait(resumeDelayMs))
        return;

    for (int attempt = 0; attempt < resumeTries; ++attempt) {
        std::string failure;
        if (processor->changeDecHdr(true, failure, resumeCommandTimeoutMs))
            return;
        log.error(failure);
        if (shuttingDown.wait(resumeRetryPauseMs))
            return;
    }
}

DataCollectionStatus CDataCollection::setUpEnv(const CDevice& device, HANDLE handle)
{
    const CLogHelper log{"CDataCollection::setUpEnv"};
    try {
        HandshakeFlags flags;
        if (const DataCollectionStatus failure = openPort(device, handle, flags)) {
            log.error("failed to open the port!");
            return failure;
        }
        log.trace("data processor creating now.");
        processor = std::make_unique<CDataProcessor>(port.get(), DP_STATE_IDENTIFY, flags);
        return DC_OK;
    } catch (const std::bad_alloc& failure) {
        deleteResource();
        return lastError.fail(log, DC_SETUP_FAILED,
                              concat("memory allocation failed with: ", failure.what()));
    } catch (...) {
        deleteResource();
        return lastError.fail(log, DC_SETUP_FAILED, "unknown error!");
    }
}

DataCollectionStatus CDataCollection::openPort(const CDevice& device, HANDLE handle, HandshakeFlags& flags)
{
    const CLogHelper log{"CDataCollection::openPort"};
    const auto refuse = [&](DataCollectionStatus status, const char* text) {
        port->close();
        port.reset();
        return lastError.fail(log, status, text);
    };

    switch (device.interfaceType) {
    case EIT_RS232:
    case EIT_SERIAL_OTHER:
    case EIT_USB_SERIAL: {
        if (const DataCollectionStatus failure = openSerialPort(device.portName, handle))
            return failure;
        const auto* const serialDevice = dynamic_cast<const CSerialDevice*>(&device);
        if (!serialDevice)
            return refuse(DC_BAD_ARGUMENT, "convert to CSerialDevice object failed!");
        if (device.interfaceType != EIT_USB_SERIAL) {
            auto* const serialPort = dynamic_cast<CSerialPort*>(port.get());
            if (!serialPort)
                return refuse(DC_UNAVAILABLE, "convert to CSerialPort object failed!");
            setUpLine(*serialPort, *serialDevice);
        }
        flags.cts = serialDevice->cts;
        flags.xon = serialDevice->xon;
        flags.ack = serialDevice->ack;
        return DC_OK;
    }
    case EIT_USB_HID_BARCODE_SCANNER: {
        if (const DataCollectionStatus failure = openUsbHidPort(device.portName, handle))
            return failure;
        auto* const hidPort = dynamic_cast<CUsbHidBarcodeScanner*>(port.get());
        if (!hidPort)
            return refuse(DC_UNAVAILABLE, "convert to CUsbHidBarcodeScanner object failed!");
        hidPort->setTimeout(hidReadTimeoutMs, hidWriteTimeoutMs);
        return DC_OK;
    }
    default:
        return DC_BAD_ARGUMENT;
    }
}

DataCollectionStatus CDataCollection::openSerialPort(const std::string& name, HANDLE handle)
{
    const CLogHelper log{"CDataCollection::openSerialPort"};
    port = openedPort<CSerialPort>(name, handle);
    return port ? DC_OK : lastError.fail(log, DC_SETUP_FAILED, "serial port open failed!");
}

DataCollectionStatus CDataCollection::openUsbHidPort(const std::string& path, HANDLE handle)
{
    const CLogHelper log{"CDataCollection::openUsbHidPort"};
    port = openedPort<CUsbHidBarcodeScanner>(path, handle);
    return port ? DC_OK : lastError.fail(log, DC_SETUP_FAILED, "usbhid port open failed!");
}

DataCollectionStatus CDataCollection::enterState(ProcessorState state, std::uint32_t timeoutMs)
{
    // Only the identify state can ask, which is why every processor starts in it.
    savedDecHdr = processor->getDecHdr(ErrorSlot{lastError}, timeoutMs);
    if (state == DP_STATE_RAW)
        return statusOf(
            processor->switchProcessorState(state, false, false, ErrorSlot{lastError}, timeoutMs));
    if (state != DP_STATE_IDENTIFY)
        return DC_OK;

    if (savedDecHdr == 0)
        return DC_UNAVAILABLE;
    if (!touchDecHdr || savedDecHdr == '1' || processor->changeDecHdr(true, ErrorSlot{lastError}, timeoutMs))
        return DC_OK;

    // The scanner may have obeyed, and only its reply been lost.
    std::string ignored;
    restoreDecHdr(ignored, timeoutMs);
    return DC_UNAVAILABLE;
}

bool CDataCollection::setFilterDriverWrap(HANDLE handle, bool on)
{
    const CLogHelper log{"CDataCollection::setFilterDriverWrap"};
    return CFilterDriver::setWrapper(handle ? handle : port->getHandle(), on);
}

void CDataCollection::restoreDecHdr(std::string& failure, std::uint32_t timeoutMs)
{
    if (savedDecHdr == '0' || savedDecHdr == '1')
        processor->changeDecHdr(savedDecHdr == '1', failure, timeoutMs);
}

// The scanner may be gone, so a failure here does not stop the shut-down.
void CDataCollection::restoreScanner(const LogSource& log)
{
    if (touchDecHdr && !processor)
        lastError.fail(log, DC_OK, "null data processor pointer!");
    else if (touchDecHdr)
        restoreDecHdr(ErrorSlot{lastError}, shutDownTimeoutMs);

    if (touchesWrapper() && !CFilterDriver::setWrapper(port->getHandle(), false))
        lastError.fail(log, DC_OK, "Filter Driver restore unwrapper mode to false failed!");
}

void CDataCollection::deleteResource()
{
    const CLogHelper log{"CDataCollection::deleteResource"};
    processor.reset();
    port.reset();
}

DataCollectionStatus CDataCollection::checkNotRunning(const LogSource& log)
{
    return initialized ? lastError.fail(log, DC_UNAVAILABLE, alreadyInitializedText) : DC_OK;
}

DataCollectionStatus CDataCollection::checkRunning(const LogSource& log)
{
    if (!initialized)
        return lastError.fail(log, DC_NOT_INITIALIZED, notInitializedText);
    if (!processor)
        return lastError.fail(log, DC_UNAVAILABLE, "null data processor!");
    return DC_OK;
}
