// The wire from the scanner to its readers.
#include "sim/detail/World.h"

namespace sim::detail {
namespace {

// Neither holds a SYN, a status byte or a terminator.
constexpr std::string_view babble = "~%~%~%~%~%~%~%~%";
constexpr char garbledByte = '\xF8';

bool isBabbling(const PortState& port)
{
    return port.scanner.babbling && !port.scanner.silent && isConnected(port);
}

// The part of a message that goes out before the scanner falls silent.
std::string_view spendBudget(ScannerState& scanner, std::string_view message)
{
    if (!scanner.bytesUntilSilence)
        return message;
    message = message.substr(0, *scanner.bytesUntilSilence);
    *scanner.bytesUntilSilence -= message.size();
    scanner.silent = *scanner.bytesUntilSilence == 0;
    return message;
}

std::size_t nextPieceSize(const PortState& port)
{
    ScannerState& scanner = port.scanner;
    const std::size_t limit = port.isSerial() ? std::string_view::npos : hidReportData;
    if (scanner.pieceSizes.empty())
        return limit;
    return std::clamp<std::size_t>(scanner.pieceSizes[scanner.nextPiece++ % scanner.pieceSizes.size()], 1,
                                   limit);
}

void dropArrived(std::deque<Chunk>& chunks)
{
    std::erase_if(chunks, [now = Clock::now()](const Chunk& chunk) { return chunk.due <= now; });
}

} // namespace

bool isConnected(const PortState& port)
{
    const bool speaks = port.role == Role::Twin ? port.transactionMode : port.link != Link::HidSurePos;
    return port.scanner.plugged && speaks;
}

bool isIntelligible(const PortState& port)
{
    if (!port.isFixed())
        return true;
    const DCB& host = port.line->settings;
    const DCB own = lineSettingsOf(port.scanner.profile.baudRate, port.scanner.profile.dataFormat);
    return host.BaudRate == own.BaudRate && host.ByteSize == own.ByteSize && host.Parity == own.Parity &&
           host.StopBits == own.StopBits;
}

Clock::duration lineTime(const PortState& port, std::size_t bytes)
{
    if (!port.scanner.keepsLineRate || !port.isSerial())
        return {};
    // A start bit, the data bits, a parity bit if any, and the stop bits, one and a half counted as two.
    const DCB& line = port.line->settings;
    const std::uint64_t bits =
        1 + line.ByteSize + (line.Parity == NOPARITY ? 0 : 1) + (line.StopBits == ONESTOPBIT ? 1 : 2);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds{bytes * bits * std::nano::den / std::max<DWORD>(line.BaudRate, 1)});
}

bool transmit(PortState& port, std::string_view message, Symbology symbology)
{
    ScannerState& scanner = port.scanner;
    if (scanner.silent || port.files.empty() || !isConnected(port))
        return false;
    if (scanner.profile.awaitsAck && port.isSerial() && std::exchange(port.ackOwed, true)) {
        port.heldForAck.emplace_back(message);
        return true;
    }

    dropArrived(port.onTheWire);
    std::string_view rest = spendBudget(scanner, message);
    const bool cutShort = rest.size() < message.size();
    const bool intelligible = isIntelligible(port);
    port.wireFreeAt = std::max(port.wireFreeAt, Clock::now() + scanner.delay);
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, nextPieceSize(port));
        rest.remove_prefix(piece.size());

        port.wireFreeAt += lineTime(port, piece.size());
        Chunk chunk{port.wireFreeAt, {}, !scanner.pieceSizes.empty()};
        if (!port.isSerial())
            chunk.bytes = hidReport(piece, cutShort || !rest.empty(), symbology);
        else
            chunk.bytes = intelligible ? std::string{piece} : std::string(piece.size(), garbledByte);
        for (File* file : port.files)
            file->input.push_back(chunk);
        if (port.isSerial())
            port.onTheWire.push_back(std::move(chunk));
        port.wireFreeAt += scanner.pace;
    }
    for (File* file : port.files)
        serveTransfers(*file);
    monitor.notify();
    return true;
}

// A COM port's line keeps its bytes coming whoever has it open; those that came while it was closed are lost.
void joinWire(File& file)
{
    dropArrived(file.port.onTheWire);
    if (isConnected(file.port))
        file.input.insert(file.input.end(), file.port.onTheWire.begin(), file.port.onTheWire.end());
}

void feedBabble(File& file)
{
    if (!file.endedWith && file.input.empty() && isBabbling(file.port))
        file.input.push_back({Time{}, file.port.isSerial() ? std::string{babble} : hidReport(babble, true)});
}

// The pause stands for the time on the wire, without which a reader would spin and fill its memory.
void babbleForRead(File& file, Lock& lock)
{
    if (!isBabbling(file.port))
        return;
    lock.runUnlocked([] { Sleep(1); });
    feedBabble(file);
}

bool hasInputDue(const File& file)
{
    return !file.input.empty() && file.input.front().due <= Clock::now();
}

void dropInputDue(File& file)
{
    while (hasInputDue(file))
        file.input.pop_front();
}

} // namespace sim::detail
