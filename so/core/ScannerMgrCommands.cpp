// The service core: commands to the scanner, health checks, DirectIO and firmware.
#include "so/core/ScannerMgr.h"

#include "platform/Bstr.h"
#include "platform/Module.h"
#include "sdk/menu/Menu.h"
#include "so/core/Commands.h"
#include "so/core/Resource.h"

#include <algorithm>
#include <array>

namespace {

// A time-out is judged this often. An image that follows its reply within one interval still counts.
constexpr std::uint32_t replyIntervalMs = 50;

// Every command from the first image command up to the menu command counts as one, so those past the table
// are refused only after the imager test.
constexpr long firstImageCommand = VT_DIO_IMAGE_FORMAT_8;
constexpr long lastImageCommand = VT_DIO_MENU_COMMAND - 1;
constexpr std::array<std::string_view, 4> imageCommands{
    "IMGSNP1L;IMGSHP2P8F.",
    "IMGSNP1L;IMGSHP2P1F.",
    "IMGSNP1L;IMGSHP2P3F.",
    "IMGSNP1L;IMGSHP2P6F.",
};

// Nothing for a reply that is not the awaited one.
std::optional<BridgeResult> Judge(std::string_view reply, std::string_view request)
{
    if (reply.empty())
        return std::nullopt;
    if (IsRefusal(reply))
        return BRIDGE_REFUSED;
    if (EchoesRequest(reply, request))
        return BRIDGE_OK;
    if (IsSequence(request))
        return reply == enableAccepted || reply == disableAccepted ? BRIDGE_OK : BRIDGE_TIMEOUT;
    return std::nullopt;
}

// `data` comes in as the room that the host says its string has, and goes out as the number of characters.
void HandOver(std::wstring_view text, long& data, BSTR& string)
{
    const auto room = static_cast<std::size_t>(data);
    text = text.substr(0, room);
    if (SysStringLen(string) < room)
        platform::replaceBstr(string, text);
    else
        std::ranges::copy(text, string);
    data = static_cast<long>(text.size());
}

// A number of milliseconds, or -1.
std::optional<long> ParseTimeout(std::string_view text)
{
    constexpr std::string_view largest = "2147483647";
    const long value = leadingInt(text);
    if (text.empty() || text.size() > largest.size() || (text.size() == largest.size() && text > largest))
        return std::nullopt;
    if (value != OPOS_FOREVER && text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return value;
}

} // namespace

BridgeResult CScannerMgr::SendCmdToDevice(std::string_view command)
{
    std::string reply;
    return SendCmdToDevice(command, reply, m_CommonSO.m_nCommandTimeout, IsSequence(command));
}

BridgeResult CScannerMgr::SendCmdToDevice(std::string_view command, std::string& reply, long timeout,
                                          bool raw)
{
    const DebugSource log{Logger(), "CScannerMgr::SendCmdToDevice();"};
    log("entered");
    if (timeout < 0)
        return BRIDGE_TIMEOUT;

    try {
        CExchange& exchange = m_pScannerQ.get()->Exchange();
        const std::string request = RequestOf(command);
        exchange.SetMenuRequest(request);
        const platform::ScopeExit forget{[&exchange] { exchange.SetMenuRequest({}); }};
        if (const BridgeResult failure = m_Zorva.SendMenuCmdASynch(command, raw)) {
            log("Bad cmd response");
            return failure;
        }

        const platform::Stopwatch watch;
        std::optional<BridgeResult> verdict;
        do {
            reply = exchange.AwaitRawReply(std::min(watch.remainingMs(timeout), replyIntervalMs));
            verdict = Judge(reply, request);
        } while (!verdict && watch.remainingMs(timeout) > 0);

        if (verdict == BRIDGE_REFUSED)
            log(command, "cmd resp; NAK or ENQ");
        else if (verdict == BRIDGE_OK)
            log(reply);
        return verdict.value_or(BRIDGE_TIMEOUT);
    } catch (...) {
        log("exception in sendmenucmd");
        return BRIDGE_UNAVAILABLE;
    }
}

long CScannerMgr::CheckHealth(long level)
{
    const long result = InTurn([&] {
        const auto explain = [this](UINT text) {
            m_CommonSO.m_strCheckHealthText.set(platform::loadString(text));
        };
        if (const long refusal = CheckOnline({Logger(), "CScannerMgr::CheckHealth"})) {
            if (refusal != OPOS_E_CLOSED)
                explain(refusal == OPOS_E_BUSY ? IDS_BUSY : IDS_DISCONNECTED);
            return SetResult(refusal);
        }
        if (const long refusal = CheckEnabled()) {
            explain(refusal == OPOS_E_NOTCLAIMED ? IDS_MUST_CLAIM : IDS_NOT_ENABLED);
            return m_CommonSO.SetResultCode(refusal);
        }

        switch (level) {
        case OPOS_CH_INTERNAL:
            return CheckHealthByQuery(IDS_INTERNAL_PASSED, IDS_INTERNAL_FAILED);
        case OPOS_CH_EXTERNAL:
            return CheckHealthByQuery(IDS_EXTERNAL_PASSED, IDS_EXTERNAL_FAILED);
        default:
            return SetResult(level == OPOS_CH_INTERACTIVE ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
        }
    });
    return result == OPOS_SUCCESS && level == OPOS_CH_INTERACTIVE ? CheckHealthInteractively() : result;
}

long CScannerMgr::CheckHealthByQuery(UINT passedText, UINT failedText)
{
    const bool answered = SendCmdToDevice("C39ENA?.") == BRIDGE_OK;
    m_CommonSO.m_strCheckHealthText.set(platform::loadString(answered ? passedText : failedText));
    return SetResult(answered ? OPOS_SUCCESS : OPOS_E_FAILURE);
}

// The dialog pumps the host's messages, so it must not have the turn, and anything may happen behind it.
long CScannerMgr::CheckHealthInteractively()
{
    const auto queue = m_pScannerQ.get();
    if (!queue)
        return SetResult(OPOS_E_CLOSED);
    if (m_CommonSO.m_bInteractive.exchange(true))
        return SetResult(OPOS_E_BUSY);

    queue->SetPostDirectly([this](CDataEvent& event) {
        const CCritSecGuard guard{m_csData};
        ProcessBarcodeEventData(event);
    });
    const platform::ScopeExit end{[&] {
        queue->SetPostDirectly(nullptr);
        m_CommonSO.m_bInteractive = false;
    }};
    const auto sendIfAutoDisable = [this](std::string_view command) {
        const CCritSecGuard turn{m_Zorva.TurnLock()};
        if (m_CommonSO.m_bClaimed && m_bAutoDisable == 1)
            SendCmdToDevice(command);
    };

    sendIfAutoDisable(autoDisableOff);
    const long result = m_CommonSO.CheckHealth(OPOS_CH_INTERACTIVE);
    sendIfAutoDisable(autoDisableOn);
    return SetResult(result);
}

long CScannerMgr::DirectIO(long command, long* data, BSTR* string)
{
    return InTurn([&] { return SetResult(RunDirectIO(command, data, string)); });
}

long CScannerMgr::RunDirectIO(long command, long* data, BSTR* string)
{
    const DebugSource log{Logger(), "CScannerMgr.DirectIO(); "};
    log("entered");
    if (const long refusal = CheckOnline(log))
        return refusal;
    if (!m_CommonSO.m_bClaimed || !string)
        return OPOS_E_ILLEGAL;

    if (command == VT_DIO_COMMAND_TIMEOUT)
        return ChangeCommandTimeout(platform::ansiTextOf(*string), log);
    if (command < firstImageCommand || command > VT_DIO_MENU_COMMAND)
        return m_CommonSO.DirectIO(command);
    if (!data || *data < 0)
        return OPOS_E_ILLEGAL;
    if (command <= lastImageCommand)
        return DIOGetImage(command, *data, *string);

    const std::string text = platform::ansiTextOf(*string);
    if (contains(text, ";") || WithoutAddress(text).size() < menuTagLength)
        return OPOS_E_ILLEGAL;
    const long result = IsImageShipCommand(text) ? DIOGetImage(command, *data, *string)
                                                 : PassThrough(text + '.', *data, *string);

    // On these scanners a menu command can undo the enabling or disabling.
    if (m_CommonSO.m_DeviceInfo.get().m_nFlashKind == CDeviceInfo::FLASH_TYPE_ZERO)
        SetDeviceEnabled(m_bDeviceEnabled);
    return result;
}

long CScannerMgr::PassThrough(const std::string& command, long& data, BSTR& string)
{
    std::string reply;
    const BridgeResult result = SendCmdToDevice(command, reply, m_CommonSO.m_nCommandTimeout, false);
    if (result == BRIDGE_TIMEOUT)
        return OPOS_E_TIMEOUT;
    // A refusal without a reply is the SDK's: the command never went out.
    if (result != BRIDGE_OK && (result != BRIDGE_REFUSED || reply.empty()))
        return OPOS_E_ILLEGAL;
    HandOver(toWide(reply), data, string);
    return OPOS_SUCCESS;
}

long CScannerMgr::DIOGetImage(long command, long& data, BSTR& string)
{
    const DebugSource log{Logger(), "CScannerMgr.DIOGetImage(); "};
    log("entered");
    if (!m_CommonSO.m_DeviceInfo.get().m_bImager) {
        log("connected device is not an imager");
        return OPOS_E_ILLEGAL;
    }
    const auto format = static_cast<std::size_t>(command - firstImageCommand);
    if (command != VT_DIO_MENU_COMMAND && format >= imageCommands.size())
        return OPOS_E_ILLEGAL;

    CExchange& exchange = m_pScannerQ.get()->Exchange();
    exchange.DiscardImage();
    const BridgeResult result = command == VT_DIO_MENU_COMMAND
                                    ? SendCmdToDevice(platform::ansiTextOf(string) + '.')
                                    : SendCmdToDevice(imageCommands[format]);
    if (result != BRIDGE_OK) {
        exchange.DiscardImage();
        log(result == BRIDGE_TIMEOUT ? "Did not get the response on time"
                                     : "Request and response did not match");
        return result == BRIDGE_TIMEOUT ? OPOS_E_TIMEOUT : OPOS_E_ILLEGAL;
    }

    log("SUCCESS");
    const std::string image = exchange.AwaitImage(replyIntervalMs);
    if (image.empty()) {
        log("Did not get image data");
        return OPOS_E_ILLEGAL;
    }
    log("image acquired");

    const long conversion = CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION
                                ? m_CommonSO.m_nBinaryConversion.load()
                                : OPOS_BC_NIBBLE;
    const std::size_t fitting = static_cast<std::size_t>(data) / CCommonSO::ConvertedWidth(conversion);
    const std::string text = CCommonSO::Convert(std::string_view{image}.substr(0, fitting), conversion);
    const ByteSpan withoutSign = asBytes(text);
    HandOver(std::wstring{withoutSign.begin(), withoutSign.end()}, data, string);
    log("Copied image");
    return OPOS_SUCCESS;
}

long CScannerMgr::ChangeCommandTimeout(std::string_view text, const DebugSource& log)
{
    const std::optional<long> value = ParseTimeout(text);
    if (!value)
        return OPOS_E_ILLEGAL;

    if (*value == OPOS_FOREVER)
        m_CommonSO.m_nCommandTimeout = m_CommonSO.m_nMaximumTimeout.load();
    else
        m_CommonSO.m_nCommandTimeout = *value == 0 ? m_CommonSO.m_nConfiguredCommandTimeout.load() : *value;
    log("Timeout changed", *value);
    return OPOS_SUCCESS;
}

long CScannerMgr::CompareFirmwareVersion()
{
    if (const long refusal = CheckOnline({Logger(), "ScnrSO.CompareFirmwareVersion "}))
        return SetResult(refusal);
    const long refusal = CheckEnabled();
    return SetResult(refusal ? refusal : m_CommonSO.CompareFirmware());
}

long CScannerMgr::UpdateFirmware(const std::string& file)
{
    std::shared_ptr<const CStatusWord> word;
    const long result = InTurn([&] {
        if (const long refusal = CheckOnline({Logger(), "ScnrSO.UpdateFirmware, "}))
            return refusal == OPOS_E_CLOSED ? m_CommonSO.SetResultCode(refusal) : SetResult(refusal);
        const long refusal = CheckEnabled();
        return m_CommonSO.SetResultCode(refusal ? refusal
                                                : m_CommonSO.UpdateFirmware(file, m_FirmwareUpgrade, word));
    });
    // Without the turn, so that a release can cancel the update meanwhile.
    return word ? m_CommonSO.SetResult(word->Await(), OPOS_EFIRMWARE_BAD_FILE) : result;
}
