#include "sdk/menu/MenuHandler.h"

#include "sdk/common/Ascii.h"

#include <algorithm>
#include <array>

namespace {

// Far beyond any real reply. It ends the wait for a device that never falls quiet.
constexpr std::size_t longestReply = 32 * 1024;

constexpr std::size_t longestText = 253;
constexpr std::size_t pieceLength = 32;
constexpr std::size_t loggedRequestBytes = 11;
constexpr int writeRetries = 5;
constexpr std::uint32_t retryPauseMs = 2;
constexpr std::uint32_t preparePauseMs = 30;

// A reply ends in a status byte and a terminator.
constexpr std::size_t trailerLength = 2;

// Indexed by PrefixKind and by TerminatorKind.
constexpr std::array<std::string_view, 2> prefixes{"\x16M\r", "\x16Y\r"};
constexpr std::string_view terminators = "!.@";

// Each text ends at its first zero byte.
std::string buildMenuFrame(const MenuRequest& request)
{
    std::string frame;
    if (request.prefixKind < prefixes.size())
        frame += prefixes[request.prefixKind];
    if (const std::string_view address = request.address.c_str(); !address.empty())
        frame += concat(':', address, ':');
    frame += request.menu.c_str();
    if (request.terminatorKind < terminators.size())
        frame += terminators[request.terminatorKind];
    return frame;
}

// The reply has at least the length of a trailer.
MenuCode statusOf(std::string_view reply)
{
    switch (reply[reply.size() - trailerLength]) {
    case ascii::ENQ:
        return MENU_ENQ;
    case ascii::ACK:
        return MENU_ACK;
    case ascii::NAK:
        return MENU_NAK;
    default:
        return MENU_NO_STATUS;
    }
}

bool hasTrailer(std::string_view reply)
{
    return reply.size() >= trailerLength && statusOf(reply) != MENU_NO_STATUS &&
           terminators.find(reply.back()) != std::string_view::npos;
}

bool isComplete(std::string_view reply, std::string_view endMark)
{
    return (reply.size() > trailerLength && hasTrailer(reply)) ||
           (!endMark.empty() && contains(reply, endMark));
}

bool preparationFailed(const LogSource& log)
{
    log.trace("**Error happened during send preparation data - read.");
    return false;
}

} // namespace

bool CMenuHandler::sendMenu(std::string_view menu, MenuResponse& response, PrefixKind prefixKind,
                            TerminatorKind terminatorKind, std::string_view address, std::string_view endMark)
{
    const CLogHelper log{"CMenuHandler::sendMenu"};
    response = {};
    if (menu.size() > longestText) {
        log.trace("menu length >254 menu=", menu);
        response.code = MENU_TEXT_TOO_LONG;
        return false;
    }
    if (address.size() > longestText) {
        log.trace("device address >254 menu=", address);
        response.code = MENU_ADDRESS_TOO_LONG;
        return false;
    }

    log.trace("menu:", menu);
    log.trace("addr:", address);
    const MenuRequest request{prefixKind, terminatorKind, std::string{menu}, std::string{address}};
    const bool sent = sendMenu(request, response, endMark);
    log.menu("response:", response.text);
    log.trace("ret:", response.code);
    return sent;
}

bool CMenuHandler::sendMenu(const MenuRequest& request, MenuResponse& response, std::string_view endMark)
{
    const CLogHelper log{"CMenuHandler::sendMenu"};
    response.code = MENU_NO_REPLY;
    if (!portInfo || !portInfo->port) {
        log.error("port is null.");
        return false;
    }

    const std::string frame = buildMenuFrame(request);
    portInfo->port->flush();
    if (!sendPrepareData())
        return preparationFailed(log);
    if (!sendMenuData(frame)) {
        log.trace("**Error happened during send menu data -", frame);
        return false;
    }

    std::string reply;
    if (!readReply(reply, endMark))
        return preparationFailed(log);
    if (reply.size() > trailerLength)
        response.code = statusOf(reply);
    response.text = std::move(reply);
    return sendPrepareData() || preparationFailed(log);
}

// Shortly before patience runs out, the prepare data goes out again, in case the scanner is waiting for it.
// After each arrival of bytes, the first such reminder also starts the count afresh.
//
// False only when a stop cut a reminder short.
bool CMenuHandler::readReply(std::string& reply, std::string_view endMark)
{
    bool mayRestart = true;
    for (std::int32_t emptyReads = 0; emptyReads <= portInfo->readRetries && !isStopped();) {
        std::string chunk;
        portInfo->lastResult = portInfo->port->read(chunk);
        if (!chunk.empty()) {
            reply += chunk;
            if (isComplete(reply, endMark) || reply.size() >= longestReply)
                break;
            emptyReads = 0;
            mayRestart = true;
            continue;
        }

        if (++emptyReads == portInfo->readRetries - 1) {
            if (!sendPrepareData())
                return false;
            if (std::exchange(mayRestart, false))
                emptyReads = 0;
        }
        if (portInfo->lastResult == ERROR_DEVICE_NOT_CONNECTED)
            break;
        Sleep(portInfo->pollIntervalMs);
    }
    return true;
}

CMenuHandler::Delivery CMenuHandler::writeWithRetries(const LogSource& log, auto write)
{
    bool written = write();
    for (int retry = 0; !written && retry < writeRetries; ++retry) {
        if (isStopped())
            return Delivery::Stopped;
        log.warning("try again to write the menu data.");
        portInfo->port->flush();
        written = write();
        Sleep(retryPauseMs);
    }
    return written ? Delivery::Written : Delivery::Failed;
}

// False only for a stop: the exchange may succeed without the prepare data.
bool CMenuHandler::sendPrepareData()
{
    const CLogHelper log{"CMenuHandler::sendPrepareData"};
    const ByteSpan bytes = asBytes(portInfo->prepareData.c_str());
    if (bytes.empty())
        return true;

    const auto write = [&] { return portInfo->port->write(bytes, nullptr) == ERROR_SUCCESS; };
    if (writeWithRetries(log, write) == Delivery::Stopped)
        return false;
    Sleep(preparePauseMs);
    return true;
}

bool CMenuHandler::sendMenuData(std::string_view request)
{
    const CLogHelper log{"CMenuHandler::sendMenuData"};
    return portInfo->byteByByte ? sendByteByByte(log, request) : sendInPieces(log, request);
}

bool CMenuHandler::sendByteByByte(const LogSource& log, std::string_view request)
{
    for (std::size_t index = 0; index < request.size(); ++index) {
        if (isStopped())
            return false;
        if (!writeWhole(request.substr(index, 1))) {
            log.error("Error during sending byte ", request[index]);
            return false;
        }
        log.trace("byte: ", index);
    }
    return true;
}

bool CMenuHandler::sendInPieces(const LogSource& log, std::string_view request)
{
    log.trace("Write the data to Port: ", request);
    for (std::size_t start = 0; start < request.size(); start += pieceLength) {
        if (start > 0)
            log.trace("*********SPLIT UP MENU**************");
        if (isStopped())
            return false;

        const Delivery delivery =
            writeWithRetries(log, [&] { return writeWhole(request.substr(start, pieceLength)); });
        if (delivery == Delivery::Failed) {
            std::array<std::uint8_t, loggedRequestBytes> head{};
            std::ranges::copy(asBytes(request.substr(0, head.size())), head.begin());
            log.error("Write data failure.");
            log.error("Data: ", HexDump{head});
        }
        if (delivery != Delivery::Written)
            return false;
    }
    return true;
}

// A port that takes only some of the bytes has failed too.
bool CMenuHandler::writeWhole(std::string_view bytes)
{
    std::uint32_t count = 0;
    const std::uint32_t result = portInfo->port->write(asBytes(bytes), &count);
    portInfo->lastResult = result == ERROR_SUCCESS && count < bytes.size() ? ERROR_WRITE_FAULT : result;
    return portInfo->lastResult == ERROR_SUCCESS;
}

void CMenuHandler::cleanupMenuResponse(MenuResponse& response, std::string_view menu, bool dropLeading)
{
    const CLogHelper log{"CMenuHandler::cleanupMenuResponse"};
    if (menu.empty())
        return;

    std::string& text = response.text;
    const bool joined = menu.find_first_of(";,") != std::string_view::npos;
    const std::string_view tag = joined ? menu : menu.substr(0, menuTagLength);
    if (const std::size_t found = toUpper(text).find(toUpper(tag)); found != std::string::npos) {
        const std::size_t from = dropLeading ? 0 : found;
        text.erase(from, found + tag.size() - from);
    }
    if (hasTrailer(text))
        text.resize(text.size() - trailerLength);
    log.menu("FINAL response:", text);
}
