#include "sdk/discovery/Breaker.h"

#include "sdk/common/Ascii.h"
#include "sdk/menu/HandshakingHandler.h"
#include "sdk/port/FilterDriver.h"
#include "sdk/port/SerialPort.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::uint8_t, 4> syncCommand{ascii::SYN, 'C', ascii::CR, 0};
constexpr std::array<std::uint8_t, 1> acknowledgement{ascii::ACK};
constexpr DWORD pauseAfterSyncMs = 10;

constexpr std::array<std::uint8_t, 4> syncReply{ascii::ACK, ascii::NAK, 0x5E, 0x5F};
constexpr std::array<std::uint8_t, 4> syncReplyWithHighBit{ascii::ACK, ascii::NAK, 0xDE, 0xDF};
constexpr std::size_t replyCapacity = 63;

constexpr std::uint32_t probePollIntervalMs = 2;
constexpr int defaultReadRetries = 6;

struct LineTiming {
    int baudRate;
    int readRetries;
    std::uint32_t transactionTimeoutMs; // 0 where the usual one suffices.
};

constexpr std::array<LineTiming, 10> lineTimings{{
    {300, 384, 320000},
    {600, 192, 160000},
    {1200, 96, 80000},
    {2400, 48, 40000},
    {4800, 16, 20000},
    {9600, 8, 0},
    {19200, 8, 0},
    {38400, 5, 0},
    {57600, 5, 0},
    {115200, 5, 0},
}};

} // namespace

bool CBreaker::detect()
{
    const CLogHelper log{"CBreaker::detect"};
    return false;
}

bool CBreaker::ping(bool usbSerial, bool fdVek)
{
    const CLogHelper log{"CBreaker::ping"};
    busyLine = false;
    if (!portInfo || !portInfo->port || !portInfo->port->isOpened()) {
        log.error("Port isn't opened.");
        return false;
    }
    auto* port = dynamic_cast<CSerialPort*>(portInfo->port);
    if (!port) {
        log.error("Disaster- the interface port in the PORTINFO.");
        return false;
    }
    if (isStopped()) {
        log.error("Stopped.");
        return false;
    }

    port->purge();
    if (!setReadTiming(*port, usbSerial, fdVek) || !clearLine(*port))
        return false;

    if (port->write(syncCommand, nullptr) != ERROR_SUCCESS) {
        log.error("Error happened during writing the SYNC Command to the port.");
        return false;
    }
    Sleep(pauseAfterSyncMs);
    port->write(acknowledgement, nullptr);
    if (isStopped())
        return false;

    std::array<std::uint8_t, replyCapacity> reply{};
    const std::size_t received = readRaw(reply, syncReply.size());
    return verifyPing(ByteSpan{reply}.first(received));
}

void CBreaker::restore()
{
    const CLogHelper log{"CBreaker::restore"};
}

std::size_t CBreaker::readRaw(std::span<std::uint8_t> buffer, std::size_t expected)
{
    const CLogHelper log{"CBreaker::readRaw"};
    std::size_t received = 0;
    int emptyReads = 0;
    while (emptyReads < portInfo->readRetries && !isStopped() && received < buffer.size()) {
        std::uint32_t count = 0;
        if (portInfo->port->read(buffer.subspan(received), &count) == ERROR_SUCCESS && count > 0) {
            received += count;
            if (expected != 0 && received >= expected)
                break;
            emptyReads = 0;
        } else {
            ++emptyReads;
        }
        Sleep(portInfo->pollIntervalMs);
    }
    return received;
}

bool CBreaker::verifyPing(ByteSpan reply)
{
    const CLogHelper log{"CBreaker::verifyPing"};
    const std::string_view text = asText(reply);
    return text.starts_with(asText(syncReply)) || text.starts_with(asText(syncReplyWithHighBit));
}

bool CBreaker::setReadTiming(CSerialPort& port, bool usbSerial, bool fdVek)
{
    portInfo->readRetries = defaultReadRetries;
    portInfo->pollIntervalMs = probePollIntervalMs;
    if (usbSerial)
        return true;

    const auto timing = std::ranges::find(lineTimings, port.getBaudrate(), &LineTiming::baudRate);
    if (timing == lineTimings.end())
        return true;
    if (fdVek && timing->transactionTimeoutMs != 0 &&
        !CFilterDriver::resetTransTimeout(port.getHandle(), timing->transactionTimeoutMs))
        return false;
    portInfo->readRetries = timing->readRetries;
    return true;
}

bool CBreaker::clearLine(CSerialPort& port)
{
    CHandshakingHandler handler{&port};
    handler.stopWith(*this);
    // Only a limit ends the draining of a device that never falls quiet.
    std::uint32_t limitMs = getRemaingTimeout();
    if (limitMs == 0)
        limitMs = quietLineWaitMs;
    if (drainLimitMs != 0)
        limitMs = std::min(limitMs, drainLimitMs);
    handler.setTimeout(limitMs);
    if (handler.clearPortData())
        return true;
    busyLine = !isStopped();
    return false;
}
