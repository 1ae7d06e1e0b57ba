#pragma once

#include "sdk/common/Logger.h"
#include "sdk/common/Stopper.h"
#include "sdk/device/DeviceStatusChecker.h"
#include "sdk/menu/MenuHandler.h"
#include "sdk/menu/MenuMemory.h"

#include <string>
#include <vector>

// Asks a scanner one question at a time, on the caller's thread. An address names a device behind a hub, and
// is empty for the scanner on the port itself.
class CDeviceInfoFetcher : public CStopper, public CDeviceStatusChecker {
public:
    // Both must outlive the fetcher. With a cache, a question that was answered costs no more traffic.
    CDeviceInfoFetcher(PORTINFO* portInfo, CMenuMemory* menuMemory);

    // True when `response` holds a usable reply, less its echo, status and terminator.
    bool getInfoViaStandardMenu(MenuResponse& response, const std::string& menu, PrefixKind prefixKind,
                                TerminatorKind terminatorKind, const std::string& address, bool checkEcho,
                                bool dropLeading);

    // For commands joined by ';'. True when they went out; the reply is as it came, and is never cached.
    bool getInfoViaMutipleMenu(MenuResponse& response, const std::string& menu, PrefixKind prefixKind,
                               TerminatorKind terminatorKind, const std::string& address);

    // The standard query as identification frames it. Without a usable reply the result is an empty one.
    MenuResponse ask(const std::string& menu, const std::string& address,
                     PrefixKind prefixKind = PREFIX_SYN_M_CR, bool dropLeading = true);

    // Tells a scanner that refused the last question from one that did not answer it.
    MenuCode getLastMenuResponseCode() const;

    // Whether the last question went unanswered because the scanner has gone, which is then logged.
    bool hasLostDevice(InterfaceType type, const LogSource& log) const;

    // Whether the scanner knows P_INFO. `text` changes only when it also accepts the command.
    bool supportsProductInfo(const CDevice& device, const std::string& address, std::string& text,
                             const LogSource& log);

    // Without an acknowledged reply, a text is empty and a number is -1.
    std::string getProductName(const std::string& address);
    std::string getProductDescription(const std::string& address);
    std::string getProductInfo(const std::string& address);
    std::string getSerialNum(const std::string& address);
    int getTerminalID(const std::string& address);
    int get232DpsSetting();
    int get232DlyChr();
    int get232DlyMsg();
    int get232DlyFunc();
    int get232CTS();
    int get232XON();
    int get232ACK();
    int getUSBACK();
    int getUSBCTS();
    std::string getAppSoftwarePartNumberREVWA(const std::string& address);
    std::string getAppVersionREVSW(const std::string& address);
    std::string getFirmwareBuildDate(const std::string& address);
    std::string getFirmwareBuildTime(const std::string& address);

private:
    struct Query;

    bool beginQuery(MenuResponse& response, const LogSource& log);
    bool exchange(const Query& query, MenuResponse& response, const LogSource& log);

    std::string askText(const std::string& menu, const std::string& address,
                        PrefixKind prefixKind = PREFIX_SYN_M_CR);
    int askNumber(const std::string& menu, const std::string& address = {});
    std::string askName(const std::string& address, PrefixKind prefixKind);
    std::vector<std::string> askBuildWords(const std::string& address);

    PORTINFO* portInfo;
    CMenuHandler menuHandler;
    CMenuMemory* menuMemory;
    MenuCode lastResponseCode = MENU_ACK;
};
