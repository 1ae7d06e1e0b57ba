#include "sdk/port/SerialPort.h"

#include "sdk/port/SerialSetup.h"

#include <array>

namespace {

constexpr auto invalidArgument = static_cast<std::uint32_t>(E_INVALIDARG);
constexpr int maximumWriteCalls = 12;
constexpr std::uint32_t writePauseMs = 2;

struct FlowControl {
    bool byLines;
    bool byXonXoff;
    std::uint8_t dtrControl;
    std::uint8_t rtsControl;
};

// Indexed by HandshakingMode.
constexpr std::array<FlowControl, 4> flowControls{{
    {false, false, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
    {true, false, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE},
    {false, true, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
    {false, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
}};

constexpr std::uint32_t lineControlBits = 0x3;

// The driver files a COM port's defaults under its bare name.
std::wstring configurationName(const std::wstring& name)
{
    const std::string upper = toUpper(toNarrow(name));
    return toWide(upper.starts_with(concat(devicePrefix, comPrefix)) ? upper.substr(devicePrefix.size())
                                                                     : upper);
}

} // namespace

std::wstring comPortPath(std::string_view comName)
{
    return toWide(concat(devicePrefix, comName));
}

CSerialPort::~CSerialPort()
{
    const CLogHelper log{"CSerialPort::~CSerialPort"};
    if (ownedHandle) {
        log.notice("Serial port not closed.");
        close();
    }
}

std::uint32_t CSerialPort::open(HANDLE handle)
{
    const CLogHelper log{"CSerialPort::open"};
    ioHandle = handle;
    return record(ERROR_SUCCESS);
}

std::uint32_t CSerialPort::open(const std::wstring& name)
{
    constexpr LogSource log{"CSerialPort::open"};
    if (ioHandle)
        return record(ERROR_ALREADY_INITIALIZED);

    ownedHandle.reset(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!ownedHandle) {
        const std::uint32_t result = fail(log, ::GetLastError(), "Unable to open port.");
        log.port(name);
        return result;
    }
    ioHandle = ownedHandle.get();

    setMask(EV_RXCHAR | EV_BREAK | EV_ERR);
    std::uint32_t result = setupReadTimeouts(READ_NONBLOCKING);
    if (result == ERROR_SUCCESS)
        result = limitWriteTime();
    applyDefaultConfiguration(log, name);
    return record(result);
}

// Without a limit, a stalled device would block a write, and everything behind it, for ever.
std::uint32_t CSerialPort::limitWriteTime()
{
    COMMTIMEOUTS timeouts{};
    if (const std::uint32_t result = getTimeout(timeouts))
        return result;
    if (timeouts.WriteTotalTimeoutConstant != 0 || timeouts.WriteTotalTimeoutMultiplier != 0)
        return ERROR_SUCCESS;
    timeouts.WriteTotalTimeoutConstant = serialWriteTimeoutMs;
    return setTimeout(timeouts);
}

void CSerialPort::applyDefaultConfiguration(const LogSource& log, const std::wstring& name)
{
    COMMCONFIG configuration{.dwSize = sizeof configuration};
    DWORD size = sizeof configuration;
    if (!GetDefaultCommConfigW(configurationName(name).c_str(), &configuration, &size))
        log.port("Unable to obtain default communication configuration.Port =", name);
    else if (!SetCommConfig(ioHandle, &configuration, size))
        log.port("Unable to set default communication configuration. Port=", name);
}

std::uint32_t CSerialPort::close()
{
    const CLogHelper log{"CSerialPort::close"};
    cancelCommIo();
    ioHandle = nullptr;
    ownedHandle.reset();
    return record(ERROR_SUCCESS);
}

std::uint32_t CSerialPort::read(std::string& text)
{
    const CLogHelper log{"CSerialPort::read"};
    std::array<std::uint8_t, 255> buffer{};
    std::uint32_t count = 0;
    const std::uint32_t result = read(buffer, &count);

    std::string_view bytes = asText(std::span{buffer}.first(count));
    while (bytes.starts_with('\0'))
        bytes.remove_prefix(1);
    text = bytes.substr(0, bytes.find('\0'));
    log.detail("string readed: ", text);
    return result;
}

// The reader thread calls this in a loop, so it opens no trace scope.
std::uint32_t CSerialPort::read(std::span<std::uint8_t> buffer, std::uint32_t* count)
{
    constexpr LogSource log{"CSerialPort::read"};
    setCount(count, 0);
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;

    DWORD received = 0;
    if (!ReadFile(ioHandle, buffer.data(), buffer.size(), &received, nullptr))
        return fail(log, ::GetLastError(), "No data is readed.");
    if (received > 0)
        log.dump("Data:", HexDump{buffer.first(received)});
    setCount(count, received);
    return record(ERROR_SUCCESS);
}

std::uint32_t CSerialPort::write(ByteSpan data, std::uint32_t* count)
{
    const CLogHelper log{"CSerialPort::write"};
    setCount(count, 0);
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    if (data.empty())
        return record(ERROR_SUCCESS);

    ByteSpan rest = data;
    for (int call = 1;; ++call) {
        DWORD taken = 0;
        if (!WriteFile(ioHandle, rest.data(), rest.size(), &taken, nullptr)) {
            log.notice("No data is written.");
            return record(::GetLastError());
        }
        rest = rest.subspan(taken);
        setCount(count, data.size() - rest.size());
        if (call == maximumWriteCalls)
            break;
        // Also after a complete write: the protocol gives the scanner this gap before the next write.
        Sleep(writePauseMs);
        if (rest.empty())
            break;
        log.detail("Serial port write - LOOPS.");
    }
    log.dump("Data:", HexDump{data});
    return record(ERROR_SUCCESS);
}

std::uint32_t CSerialPort::flush()
{
    const CLogHelper log{"CSerialPort::flush"};
    return purge();
}

bool CSerialPort::isOpened() const
{
    const CLogHelper log{"CSerialPort::isOpened"};
    return ioHandle != nullptr;
}

std::uint32_t CSerialPort::getLastError() const
{
    const CLogHelper log{"CSerialPort::getLastError"};
    return lastError;
}

HANDLE CSerialPort::getHandle() const
{
    const CLogHelper log{"CSerialPort::getHandle"};
    return ioHandle;
}

bool CSerialPort::isDisconnected()
{
    const CLogHelper log{"CSerialPort::isDisconnected"};
    return false;
}

// Records the outcome of the system call that has just been made.
std::uint32_t CSerialPort::conclude(const LogSource& log, BOOL succeeded, std::string_view failureText)
{
    return succeeded ? record(ERROR_SUCCESS) : fail(log, ::GetLastError(), failureText);
}

std::uint32_t CSerialPort::readDcb(const LogSource& log, DCB& dcb, const DcbTexts& texts)
{
    if (!requireOpen(log, texts.closed))
        return ERROR_INVALID_HANDLE;

    DCB current{.DCBlength = sizeof current};
    const std::uint32_t result = conclude(log, GetCommState(ioHandle, &current), texts.unreadable);
    if (result == ERROR_SUCCESS)
        dcb = current;
    return result;
}

std::uint32_t CSerialPort::writeDcb(const LogSource& log, DCB dcb, const DcbTexts& texts)
{
    if (!requireOpen(log, texts.closed))
        return ERROR_INVALID_HANDLE;
    return conclude(log, SetCommState(ioHandle, &dcb), texts.unwritable);
}

std::uint32_t CSerialPort::changeDcb(const LogSource& log, const DcbTexts& texts, auto change)
{
    DCB dcb{};
    if (const std::uint32_t result = readDcb(log, dcb, texts))
        return result;
    change(dcb);
    return writeDcb(log, dcb, texts);
}

std::optional<DCB> CSerialPort::queryDcb(const LogSource& log, const DcbTexts& texts)
{
    DCB dcb{};
    return readDcb(log, dcb, texts) == ERROR_SUCCESS ? std::optional{dcb} : std::nullopt;
}

std::uint32_t CSerialPort::getDCB(DCB& dcb)
{
    const CLogHelper log{"CSerialPort::getDCB"};
    return readDcb(log, dcb, {});
}

std::uint32_t CSerialPort::setDCB(const DCB& dcb)
{
    const CLogHelper log{"CSerialPort::setDCB"};
    return writeDcb(log, dcb, {});
}

std::uint32_t CSerialPort::setup(std::uint32_t baud, std::uint32_t dps)
{
    const CLogHelper log{"CSerialPort::setup"};
    if (dps >= dataFormats.size())
        return fail(log, ERROR_INVALID_HANDLE, "CSerialPort::setup - Not supported dps setting.");
    const DataFormat& format = dataFormats[dps];
    return setup(baud, format.byteSize, format.parity, format.stopBits);
}

std::uint32_t CSerialPort::setup(std::uint32_t baud, std::uint8_t byteSize, std::uint8_t parity,
                                 std::uint8_t stopBits)
{
    const CLogHelper log{"CSerialPort::setup"};
    return changeDcb(log, {}, [&](DCB& dcb) {
        dcb.BaudRate = baud;
        dcb.ByteSize = byteSize;
        dcb.Parity = parity;
        dcb.fParity = parity != NOPARITY;
        dcb.StopBits = stopBits;
    });
}

std::uint32_t CSerialPort::setupDTR(std::uint32_t mode)
{
    const CLogHelper log{"CSerialPort::setupDTR"};
    constexpr DcbTexts texts{.unreadable = "Unable to obtain DCB information\n",
                             .unwritable = "CSerialPort::setupDTR - Unable to set DCB information\n"};
    return changeDcb(log, texts, [&](DCB& dcb) { dcb.fDtrControl = mode & lineControlBits; });
}

std::uint32_t CSerialPort::setupRTS(std::uint32_t mode)
{
    const CLogHelper log{"CSerialPort::setupRTS"};
    constexpr DcbTexts texts{.unwritable = "Unable to set DCB information"};
    return changeDcb(log, texts, [&](DCB& dcb) { dcb.fRtsControl = mode & lineControlBits; });
}

std::uint32_t CSerialPort::setupHandshaking(HandshakingMode mode)
{
    const CLogHelper log{"CSerialPort::setupHandshaking"};
    DCB dcb{};
    if (const std::uint32_t result = readDcb(log, dcb, {}))
        return result;
    if (mode < 0 || mode >= std::ssize(flowControls))
        return record(invalidArgument);

    const FlowControl& flow = flowControls[mode];
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = flow.byLines;
    dcb.fOutX = dcb.fInX = flow.byXonXoff;
    dcb.fDtrControl = flow.dtrControl;
    dcb.fRtsControl = flow.rtsControl;
    return writeDcb(log, dcb, {});
}

std::int32_t CSerialPort::getBaudrate()
{
    const CLogHelper log{"CSerialPort::getBaudrate"};
    const auto dcb = queryDcb(log, {});
    return dcb ? static_cast<std::int32_t>(dcb->BaudRate) : -1;
}

std::int32_t CSerialPort::getDataBits()
{
    const CLogHelper log{"CSerialPort::getDataBits"};
    const auto dcb = queryDcb(log, {"CSerialPort::GetDataBits - Device is not opened.",
                                    "CSerialPort::GetDataBits - Unable to obtain DCB information."});
    return dcb ? dcb->ByteSize : -1;
}

std::int32_t CSerialPort::getParity()
{
    const CLogHelper log{"CSerialPort::getParity"};
    const auto dcb = queryDcb(log, {"CSerialPort::GetParity - Device is not opened.",
                                    "CSerialPort::GetParity - Unable to obtain DCB information."});
    if (!dcb)
        return -1;
    return dcb->fParity ? dcb->Parity : NOPARITY;
}

std::int32_t CSerialPort::getStopBits()
{
    const CLogHelper log{"CSerialPort::getStopBits"};
    const auto dcb = queryDcb(log, {"CSerialPort::GetStopBits - Device is not opened.",
                                    "CSerialPort::GetStopBits - Unable to obtain DCB information."});
    return dcb ? dcb->StopBits : -1;
}

HandshakingMode CSerialPort::getHandshaking()
{
    const CLogHelper log{"CSerialPort::getHandshaking"};
    const auto dcb = queryDcb(log, {});
    if (!dcb)
        return HANDSHAKING_UNKNOWN;
    if (dcb->fDtrControl == DTR_CONTROL_HANDSHAKE && dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        return HANDSHAKING_HARDWARE;
    return dcb->fOutX && dcb->fInX ? HANDSHAKING_SOFTWARE : HANDSHAKING_NONE;
}

std::uint32_t CSerialPort::readTimeouts(const LogSource& log, COMMTIMEOUTS& timeouts)
{
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    return conclude(log, GetCommTimeouts(ioHandle, &timeouts), "Unable to obtain timeout information.");
}

std::uint32_t CSerialPort::writeTimeouts(const LogSource& log, COMMTIMEOUTS timeouts)
{
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    return conclude(log, SetCommTimeouts(ioHandle, &timeouts), "Unable to set timeout information.");
}

std::uint32_t CSerialPort::getTimeout(COMMTIMEOUTS& timeouts)
{
    const CLogHelper log{"CSerialPort::getTimeout"};
    return readTimeouts(log, timeouts);
}

std::uint32_t CSerialPort::setTimeout(COMMTIMEOUTS timeouts)
{
    const CLogHelper log{"CSerialPort::setTimeout"};
    return writeTimeouts(log, timeouts);
}

std::uint32_t CSerialPort::setupReadTimeouts(std::uint32_t interval, std::uint32_t totalConstant,
                                             std::uint32_t totalMultiplier)
{
    const CLogHelper log{"CSerialPort::setupReadTimeouts"};
    COMMTIMEOUTS timeouts{};
    if (const std::uint32_t result = readTimeouts(log, timeouts))
        return result;

    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutConstant = totalConstant;
    timeouts.ReadTotalTimeoutMultiplier = totalMultiplier;
    return writeTimeouts(log, timeouts);
}

std::uint32_t CSerialPort::setupReadTimeouts(ReadTimeoutMode mode)
{
    if (mode == READ_NONBLOCKING || mode == READ_BLOCKING)
        return setupReadTimeouts(mode == READ_NONBLOCKING ? MAXDWORD : 0, 0, 0);

    // A port that is closed or broken says so first.
    const CLogHelper log{"CSerialPort::setupReadTimeouts"};
    COMMTIMEOUTS timeouts{};
    const std::uint32_t result = readTimeouts(log, timeouts);
    return result != ERROR_SUCCESS ? result : record(invalidArgument);
}

std::uint32_t CSerialPort::setupQueueSize(std::uint32_t inQueue, std::uint32_t outQueue)
{
    const CLogHelper log{"CSerialPort::setupQueueSize"};
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    if ((inQueue == 0 && outQueue == 0) || SetupComm(ioHandle, inQueue, outQueue))
        return record(ERROR_SUCCESS);

    const std::uint32_t result = fail(log, ::GetLastError(), " Unable to setup the COM-port.");
    close();
    return record(result);
}

std::uint32_t CSerialPort::setEventChar(std::uint8_t eventChar, bool alsoMask)
{
    const CLogHelper log{"CSerialPort::setEventChar"};
    std::uint32_t maskResult = ERROR_SUCCESS;
    const std::uint32_t result = changeDcb(log, {}, [&](DCB& dcb) {
        dcb.EvtChar = static_cast<char>(eventChar);
        if (alsoMask)
            maskResult = setMask(getEventMask() | EV_RXFLAG);
    });
    return record(result != ERROR_SUCCESS ? result : maskResult);
}

std::uint32_t CSerialPort::setMask(std::uint32_t mask)
{
    const CLogHelper log{"CSerialPort::setMask"};
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;

    const std::uint32_t result = conclude(log, SetCommMask(ioHandle, mask), "Unable to set event mask.");
    if (result == ERROR_SUCCESS)
        eventMask = mask;
    return result;
}

std::uint32_t CSerialPort::waitEvent()
{
    const CLogHelper log{"CSerialPort::waitEvent"};
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;

    DWORD events = 0;
    const BOOL succeeded = WaitCommEvent(ioHandle, &events, nullptr);
    lastEvent = events;
    return conclude(log, succeeded, "Unable to wait for COM event.");
}

std::uint32_t CSerialPort::getEventMask()
{
    const CLogHelper log{"CSerialPort::getEventMask"};
    if (!requireOpen(log))
        return 0;
    record(ERROR_SUCCESS);
    return eventMask;
}

std::uint8_t CSerialPort::getEventChar()
{
    const CLogHelper log{"CSerialPort::getEventChar"};
    const auto dcb = queryDcb(log, {});
    return dcb ? static_cast<std::uint8_t>(dcb->EvtChar) : 0;
}

bool CSerialPort::queryLines(const LogSource& log, std::uint32_t mask, std::string_view failureText)
{
    DWORD lines = 0;
    return requireOpen(log) &&
           conclude(log, GetCommModemStatus(ioHandle, &lines), failureText) == ERROR_SUCCESS &&
           (lines & mask) != 0;
}

bool CSerialPort::getCTS()
{
    const CLogHelper log{"CSerialPort::getCTS"};
    return queryLines(log, MS_CTS_ON, "Unable to obtain the modem status.");
}

bool CSerialPort::getDSR()
{
    const CLogHelper log{"CSerialPort::getDSR"};
    return queryLines(log, MS_DSR_ON, "Unable to obtain the modem status.");
}

bool CSerialPort::getRing()
{
    const CLogHelper log{"CSerialPort::getRing"};
    return queryLines(log, MS_RING_ON, "Unable to obtain the modem status");
}

bool CSerialPort::getRLSD()
{
    const CLogHelper log{"CSerialPort::getRLSD"};
    return queryLines(log, MS_RLSD_ON, "Unable to obtain the modem status");
}

// A disconnect watcher polls this every 5 ms, so it opens no trace scope.
bool CSerialPort::isSignalOn(std::uint32_t mask)
{
    constexpr LogSource log{"CSerialPort::isSignalOn"};
    return queryLines(log, mask, "Unable to obtain the modem status");
}

std::uint32_t CSerialPort::purge()
{
    const CLogHelper log{"CSerialPort::purge"};
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    return conclude(log, PurgeComm(ioHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR),
                    "Unable to purge the port.");
}

bool CSerialPort::cancelCommIo()
{
    const CLogHelper log{"CSerialPort::cancelCommIo"};
    return ioHandle && CancelIo(ioHandle);
}
