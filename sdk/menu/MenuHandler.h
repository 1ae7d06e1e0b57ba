#pragma once

#include "sdk/common/Logger.h"
#include "sdk/common/Stopper.h"
#include "sdk/menu/Menu.h"
#include "sdk/menu/PortInfo.h"

#include <string_view>

// Exchanges menu commands directly on a port that no data processor is reading. It keeps nothing from one
// exchange to the next; the PORTINFO outlives it.
class CMenuHandler : public CStopper {
public:
    explicit CMenuHandler(PORTINFO* portInfo) : portInfo{portInfo} {}

    // False when the request could not be sent. Silence, a stop or a lost device during the wait for the
    // reply is no failure: the response holds whatever came. An end mark, if given, also completes a reply.
    bool sendMenu(std::string_view menu, MenuResponse& response, PrefixKind prefixKind,
                  TerminatorKind terminatorKind, std::string_view address = {},
                  std::string_view endMark = {});
    bool sendMenu(const MenuRequest& request, MenuResponse& response, std::string_view endMark = {});

    // Leaves only the value in the response's text: the echo of the command goes, with dropLeading all that
    // is in front of it, and so do the status and the terminator.
    static void cleanupMenuResponse(MenuResponse& response, std::string_view menu, bool dropLeading);

private:
    bool sendPrepareData();
    bool sendMenuData(std::string_view request);
    bool sendByteByByte(const LogSource& log, std::string_view request);
    bool sendInPieces(const LogSource& log, std::string_view request);
    bool writeWhole(std::string_view bytes);

    enum class Delivery { Written, Failed, Stopped };
    Delivery writeWithRetries(const LogSource& log, auto write);

    bool readReply(std::string& reply, std::string_view endMark);

    PORTINFO* const portInfo;
};
