#include "sdk/device/DeviceInfoFetcher.h"

#include "sdk/device/ReadRetries.h"

namespace {

constexpr int attemptLimit = 2;
constexpr DWORD retryPauseMs = 30;

// A hub has to pass the question on and the answer back.
constexpr int extraReadsBehindHub = 3;
constexpr int extraBatchReadsBehindHub = 8;

bool echoes(std::string_view reply, std::string_view menu)
{
    if (reply.size() <= menu.size())
        return false;
    return menu.size() < menuTagLength || contains(toUpper(reply), toUpper(menu.substr(0, menuTagLength)));
}

} // namespace

struct CDeviceInfoFetcher::Query {
    const std::string& menu;
    PrefixKind prefixKind;
    TerminatorKind terminatorKind;
    const std::string& address;
    bool batched;
};

CDeviceInfoFetcher::CDeviceInfoFetcher(PORTINFO* portInfo, CMenuMemory* menuMemory)
    : portInfo{portInfo}, menuHandler{portInfo}, menuMemory{menuMemory}
{
}

bool CDeviceInfoFetcher::getInfoViaStandardMenu(MenuResponse& response, const std::string& menu,
                                                PrefixKind prefixKind, TerminatorKind terminatorKind,
                                                const std::string& address, bool checkEcho, bool dropLeading)
{
    const CLogHelper log{"CDeviceInfoFetcher::getInfoViaStandardMenu"};
    if (!beginQuery(response, log))
        return false;

    if (menuMemory && menuMemory->find(menu, response, address, prefixKind, terminatorKind)) {
        log.trace("*****find in menu memory*****");
    } else {
        if (!exchange({menu, prefixKind, terminatorKind, address, /*batched=*/false}, response, log))
            return false;
        if (checkEcho && !echoes(response.text, menu))
            response.code = MENU_NO_REPLY;
        if (menuMemory && response.code != MENU_NO_REPLY)
            menuMemory->store(menu, response, address, prefixKind, terminatorKind);
    }

    CMenuHandler::cleanupMenuResponse(response, menu, dropLeading);
    lastResponseCode = response.code;
    if (response.code != MENU_NO_REPLY)
        return true;

    if (portInfo->port->isDisconnected()) {
        portInfo->errorText = "Device is disconnected!";
        portInfo->lastResult = ERROR_DEVICE_NOT_CONNECTED;
    }
    return false;
}

bool CDeviceInfoFetcher::getInfoViaMutipleMenu(MenuResponse& response, const std::string& menu,
                                               PrefixKind prefixKind, TerminatorKind terminatorKind,
                                               const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getInfoViaMutipleMenu"};
    if (!beginQuery(response, log) ||
        !exchange({menu, prefixKind, terminatorKind, address, /*batched=*/true}, response, log))
        return false;
    lastResponseCode = response.code;
    return true;
}

bool CDeviceInfoFetcher::beginQuery(MenuResponse& response, const LogSource& log)
{
    // A stop must not pass for a silent scanner, or the caller would go on to probe it.
    lastResponseCode = MENU_ACK;
    if (isStopped())
        return false;

    response = {};
    if (!portInfo)
        log.trace("Port Info is NULL");
    return portInfo != nullptr;
}

// True when the command went out, whatever came back.
bool CDeviceInfoFetcher::exchange(const Query& query, MenuResponse& response, const LogSource& log)
{
    const int extraReads = query.batched ? extraBatchReadsBehindHub : extraReadsBehindHub;
    const auto patience =
        withReadRetries(*portInfo, portInfo->readRetries + (query.address.empty() ? 0 : extraReads));

    for (int attempt = 1; attempt <= attemptLimit; ++attempt) {
        if (isStopped())
            return false;
        menuHandler.stopWith(*this);
        if (!menuHandler.sendMenu(query.menu, response, query.prefixKind, query.terminatorKind,
                                  query.address)) {
            log.trace("Fail sending menu, menu:", query.menu);
            log.trace("Fail sending menu, response:", response.text);
            log.trace("Fail sending menu, ret:", response.code);
            lastResponseCode = response.code;
            return false;
        }
        log.trace("menu:", query.menu);
        log.trace("response:", response.text);
        log.trace("ret:", response.code);
        if (response.code != MENU_NO_REPLY && response.code != MENU_NO_STATUS)
            break;

        log.trace("Try again - ", attempt);
        if (!query.batched && portInfo->port->isDisconnected()) {
            portInfo->lastResult = ERROR_DEVICE_NOT_CONNECTED;
            break;
        }
        Sleep(retryPauseMs);
    }
    return true;
}

MenuCode CDeviceInfoFetcher::getLastMenuResponseCode() const
{
    const CLogHelper log{"CDeviceInfoFetcher::getLastMenuResponseCode"};
    return lastResponseCode;
}

bool CDeviceInfoFetcher::hasLostDevice(InterfaceType type, const LogSource& log) const
{
    if (lastResponseCode != MENU_NO_REPLY || isDeviceFunctional(portInfo, type))
        return false;
    log.trace("Device is disconnected...");
    return true;
}

bool CDeviceInfoFetcher::supportsProductInfo(const CDevice& device, const std::string& address,
                                             std::string& text, const LogSource& log)
{
    MenuResponse response = ask("P_INFO", address);
    if (response.code == MENU_ACK)
        text = std::move(response.text);
    else if (response.code == MENU_NAK)
        log.error("Funny thing happens here. The device supports P_INFO. But it return NAK for the P_INFO "
                  "command. Device Path=",
                  device.portName);
    return response.code == MENU_ACK || response.code == MENU_NAK;
}

MenuResponse CDeviceInfoFetcher::ask(const std::string& menu, const std::string& address,
                                     PrefixKind prefixKind, bool dropLeading)
{
    MenuResponse response;
    if (!getInfoViaStandardMenu(response, menu, prefixKind, TERMINATOR_EXCLAMATION, address,
                                /*checkEcho=*/true, dropLeading))
        return {};
    return response;
}

std::string CDeviceInfoFetcher::askText(const std::string& menu, const std::string& address,
                                        PrefixKind prefixKind)
{
    const MenuResponse response = ask(menu, address, prefixKind);
    return response.code == MENU_ACK ? response.text : std::string{};
}

int CDeviceInfoFetcher::askNumber(const std::string& menu, const std::string& address)
{
    const MenuResponse response = ask(menu, address);
    return response.code == MENU_ACK ? leadingInt(response.text) : -1;
}

// The prefix chooses between the product's name and its description.
std::string CDeviceInfoFetcher::askName(const std::string& address, PrefixKind prefixKind)
{
    const std::string name = askText("P_NAME?", address, prefixKind);
    return name.empty() ? askText("P_NAME", address, prefixKind) : name;
}

// The build time, then the date in three words.
std::vector<std::string> CDeviceInfoFetcher::askBuildWords(const std::string& address)
{
    std::vector<std::string> words;
    splitString(askText("REV_TD?", address), " ", words, /*keepEmpty=*/false);
    return words;
}

std::string CDeviceInfoFetcher::getProductName(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getProductName"};
    return askName(address, PREFIX_SYN_Y_CR);
}

std::string CDeviceInfoFetcher::getProductDescription(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getProductDescription"};
    return askName(address, PREFIX_SYN_M_CR);
}

std::string CDeviceInfoFetcher::getProductInfo(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getProductInfo"};
    return askText("P_INFO", address);
}

std::string CDeviceInfoFetcher::getSerialNum(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getSerialNum"};
    return askText("SERNUM?", address, PREFIX_SYN_Y_CR);
}

int CDeviceInfoFetcher::getTerminalID(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getTerminalID"};
    return askNumber("TERMID?", address);
}

int CDeviceInfoFetcher::get232DpsSetting()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232DpsSetting"};
    return askNumber("232WRD?");
}

int CDeviceInfoFetcher::get232DlyChr()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232DlyChr"};
    return askNumber("DLYCHR?");
}

int CDeviceInfoFetcher::get232DlyMsg()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232DlyMsg"};
    return askNumber("DLYMSG?");
}

int CDeviceInfoFetcher::get232DlyFunc()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232DlyFunc"};
    return askNumber("DLYFNC?");
}

int CDeviceInfoFetcher::get232CTS()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232CTS"};
    return askNumber("232CTS?");
}

int CDeviceInfoFetcher::get232XON()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232XON"};
    return askNumber("232XON?");
}

int CDeviceInfoFetcher::get232ACK()
{
    const CLogHelper log{"CDeviceInfoFetcher::get232ACK"};
    return askNumber("232ACK?");
}

int CDeviceInfoFetcher::getUSBACK()
{
    const CLogHelper log{"CDeviceInfoFetcher::getUSBACK"};
    return askNumber("USBACK?");
}

int CDeviceInfoFetcher::getUSBCTS()
{
    const CLogHelper log{"CDeviceInfoFetcher::getUSBCTS"};
    return askNumber("USBCTS?");
}

std::string CDeviceInfoFetcher::getAppSoftwarePartNumberREVWA(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getAppSoftwarePartNumberREVWA"};
    return askText("REV_WA?", address);
}

std::string CDeviceInfoFetcher::getAppVersionREVSW(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getAppVersionREVSW"};
    return askText("REV_SW?", address);
}

std::string CDeviceInfoFetcher::getFirmwareBuildDate(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getFirmwareBuildDate"};
    const auto words = askBuildWords(address);
    return words.size() < 4 ? std::string{} : concat(words[1], ' ', words[2], ' ', words[3]);
}

std::string CDeviceInfoFetcher::getFirmwareBuildTime(const std::string& address)
{
    const CLogHelper log{"CDeviceInfoFetcher::getFirmwareBuildTime"};
    const auto words = askBuildWords(address);
    return words.size() < 2 ? std::string{} : words[0];
}
