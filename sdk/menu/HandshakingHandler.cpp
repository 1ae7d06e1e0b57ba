#include "sdk/menu/HandshakingHandler.h"

#include "sdk/common/Ascii.h"
#include "sdk/common/Logger.h"

namespace {

constexpr std::uint32_t pauseAfterXonMs = 10;
constexpr std::uint32_t pauseAfterAckMs = 20;

} // namespace

bool CHandshakingHandler::clearPortData()
{
    const CLogHelper log{"CHandshakingHandler::clearPortData"};
    if (!port)
        return false;

    send(ascii::XON, pauseAfterXonMs);
    for (bool busy = true; busy;) {
        send(ascii::ACK, pauseAfterAckMs);
        std::string text;
        busy = readSome(text);
        if (busy) {
            log.trace("Cleaned data:", text);
            while (readSome(text)) {
                if (isStopped())
                    return false;
            }
        }
        port->flush();
        if (isStopped())
            return false;
    }
    return true;
}

void CHandshakingHandler::send(char byte, std::uint32_t pauseMs)
{
    port->write(asBytes({&byte, 1}), nullptr);
    Sleep(pauseMs);
}

bool CHandshakingHandler::readSome(std::string& text)
{
    return port->read(text) == ERROR_SUCCESS && !text.empty();
}
