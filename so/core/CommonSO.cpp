#include "so/core/CommonSO.h"

#include "platform/Module.h"
#include "platform/Registry.h"
#include "sdk/common/Text.h"
#include "so/core/FirmwareUpgrade.h"
#include "so/core/Resource.h"
#include "so/core/SdkSim.h"
#include "so/host/ScannerWrapper.h"

#include <algorithm>

namespace {

constexpr int shortestCommandTimeoutMs = 10000;
constexpr int longestCommandTimeoutMs = 30000;
constexpr int shortestMaximumTimeoutMs = 60000;
constexpr int defaultMaximumTimeoutMs = 300000;
constexpr int defaultZeroClaimTimeoutMs = 500;

// From the up to three digits behind "COM".
int PortIndex(std::string_view portName)
{
    constexpr std::size_t lettersAndDigits = 3;
    return leadingInt(portName.substr(std::min(lettersAndDigits, portName.size()), lettersAndDigits)) - 1;
}

bool IsFirmwareFileName(std::string_view file)
{
    const std::string name = toUpper(file);
    return !contains(name, ".TXT") && (contains(name, ".ZFW") || contains(name, ".BIN"));
}

} // namespace

CCommonSO::CCommonSO(COPOSZorva& bridge) : m_Zorva{bridge}
{
    ResetProperties();
}

void CCommonSO::ResetProperties()
{
    m_bOpen = false;
    SetCapabilities(false);
    m_ConDescriptor.set({});
    ResetSettings();
}

void CCommonSO::InitOnOpen()
{
    ResetSharedDefaults();
    SetCapabilities(true);
    m_bOpen = true;
}

void CCommonSO::ResetOpenProperties()
{
    ResetSettings();
    InitOnOpen();
}

void CCommonSO::ResetSettings()
{
    m_nCommandTimeout = shortestCommandTimeoutMs;
    m_nMaximumTimeout = defaultMaximumTimeoutMs;
    m_strCheckHealthText.set(closedText);
    ResetSharedDefaults();
}

void CCommonSO::ResetSharedDefaults()
{
    m_nBinaryConversion = OPOS_BC_NONE;
    m_nPowerNotify = OPOS_PN_DISABLED;
    m_bClaimed = false;
    m_nOpenResult = OPOS_SUCCESS;
    SetResult(OPOS_E_CLOSED);
}

void CCommonSO::SetCapabilities(bool open)
{
    m_nCapPowerReporting = open ? OPOS_PR_STANDARD : 0L;
    m_bCapStatisticsReporting = open;
    m_bCapUpdateStatistics = open;
    m_bCapUpdateFirmware = open;
}

long CCommonSO::SetResult(long result, long extended)
{
    m_nResultCodeExtended = result == OPOS_E_EXTENDED ? extended : result;
    return SetResultCode(result);
}

long CCommonSO::SetResultCode(long result)
{
    m_nResultCode = result;
    return result;
}

std::optional<long> CCommonSO::GetPropertyNumber(long index) const
{
    switch (index) {
    case PIDX_Claimed:
        return m_bClaimed;
    case PIDX_ResultCode:
        return m_nResultCode;
    case PIDX_ResultCodeExtended:
        return m_nResultCodeExtended;
    case PIDX_ServiceObjectVersion:
        return m_nServiceObjectVersion;
    case PIDX_BinaryConversion:
        return m_nBinaryConversion;
    case PIDX_PowerNotify:
        return m_nPowerNotify;
    case PIDX_CapPowerReporting:
        return m_nCapPowerReporting;
    case PIDX_CapStatisticsReporting:
        return m_bCapStatisticsReporting;
    case PIDX_CapUpdateStatistics:
        return m_bCapUpdateStatistics;
    case PIDX_CapCompareFirmwareVersion:
        return false;
    case PIDX_CapUpdateFirmware:
        return m_bCapUpdateFirmware;
    default:
        return std::nullopt;
    }
}

bool CCommonSO::SetPropertyNumber(long index, long value)
{
    if (index == PIDX_BinaryConversion)
        m_nBinaryConversion = value;
    return index == PIDX_BinaryConversion;
}

void CCommonSO::SetScandataOption(long option)
{
    m_nScanDataOption = option;
    Logger().Log("CmnSO.SetScandataOption(); ", "ScandataOption value", option);
}

void CCommonSO::SetCommandTimeout(std::string_view text)
{
    m_nConfiguredCommandTimeout = m_nCommandTimeout =
        std::clamp(leadingInt(text), shortestCommandTimeoutMs, longestCommandTimeoutMs);
}

void CCommonSO::SetMaximumTimeout(std::string_view text)
{
    m_nMaximumTimeout =
        text.empty() ? defaultMaximumTimeoutMs : std::max(leadingInt(text), shortestMaximumTimeoutMs);
}

bool CCommonSO::InitFromRegistry(std::string_view autoDetect, std::string_view maximumTimeout,
                                 std::string_view commandTimeout, std::string_view port)
{
    constexpr CConDescriptor hid{CConDescriptor::usbHid, CConDescriptor::hidPort};
    SetMaximumTimeout(maximumTimeout);
    SetCommandTimeout(commandTimeout);

    const bool searchEverywhere = !equalsNoCase(autoDetect, "False");
    if (!searchEverywhere)
        m_ConDescriptor.set(port == "HID1" ? hid : CConDescriptor{CConDescriptor::rs232, PortIndex(port)});
    if (m_Zorva.Enumerate(m_ConDescriptor.get(), searchEverywhere, m_nCommandTimeout) != BRIDGE_OK) {
        Logger().Log("CmnSO.InitFromRegistry(); ", "port not detected:");
        return false;
    }

    const CDevice& device = *m_Zorva.FoundDevice();
    const std::string_view name = InterfaceName(device.interfaceType);
    m_ConDescriptor.set(name == hid.m_strInterface ? hid : CConDescriptor{name, PortIndex(device.portName)});
    return true;
}

long CCommonSO::GetClaimTimeoutWhenZero() const
{
    const auto key = platform::RegistryKey::open(HKEY_LOCAL_MACHINE, m_strDeviceKey.get(), KEY_READ);
    if (!key) {
        Logger().LogError("CommonSO.GetClaimTimeoutWhenZero(); ", key.error());
        return defaultZeroClaimTimeoutMs;
    }
    const auto text = key.readText("CLAIMTIMEOUT_0");
    const int timeout = text ? leadingInt(*text) : -1;
    return timeout >= 0 ? timeout : defaultZeroClaimTimeoutMs;
}

long CCommonSO::ClaimDevice(long timeout)
{
    const DebugSource log{Logger(), "CmnSO.ClaimDevice; "};
    log("entered ");
    if (m_bClaimed) {
        log("Device already claimed");
        return SetResult(OPOS_SUCCESS);
    }
    if (timeout < OPOS_FOREVER) {
        log("timeout = 0, can't do this");
        return SetResult(OPOS_E_ILLEGAL);
    }

    if (timeout == OPOS_FOREVER)
        timeout = m_nMaximumTimeout;
    else if (timeout == 0 && CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION)
        timeout = GetClaimTimeoutWhenZero();

    const bool connected = m_Zorva.Connect(timeout) == BRIDGE_OK;
    if (!connected)
        log("Failed to claim");
    // Also after a failure, so that the release which follows it runs in full.
    m_bClaimed = true;
    log("claimed");
    return SetResult(connected ? OPOS_SUCCESS : OPOS_E_TIMEOUT);
}

long CCommonSO::DirectIO(long command)
{
    if (command == VT_DIO_SIMULATE_ERROR)
        CSdkSim{m_Zorva}.InjectBarcode();
    return OPOS_E_ILLEGAL;
}

long CCommonSO::CheckHealth(long level)
{
    Logger().Log("CmnSO.CheckHealth; ", "entered");
    if (level != OPOS_CH_INTERACTIVE)
        return SetResult(OPOS_E_CLOSED);

    const long result = m_Dialog.DoModal();
    m_strCheckHealthText.set(
        platform::loadString(result == OPOS_SUCCESS ? IDS_INTERACTIVE_PASSED : IDS_INTERACTIVE_FAILED));
    return SetResult(result);
}

// CapCompareFirmwareVersion is never set.
long CCommonSO::CompareFirmware()
{
    return OPOS_E_ILLEGAL;
}

long CCommonSO::UpdateFirmware(const std::string& file, CFirmwareUpgrade& worker,
                               std::shared_ptr<const CStatusWord>& word)
{
    const DebugSource log{Logger(), "CmnSO.UpdateFirmware, "};
    log("entered");
    if (file.empty())
        return OPOS_E_NOEXIST;
    if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        return SetResult(OPOS_E_NOEXIST);
    if (!IsFirmwareFileName(file))
        return SetResult(OPOS_E_EXTENDED, OPOS_EFIRMWARE_BAD_FILE);

    word = worker.StartThread(file, m_nCommandTimeout);
    log(" thread started");
    return OPOS_SUCCESS;
}

std::string CCommonSO::Convert(std::string_view bytes, long conversion)
{
    if (conversion == OPOS_BC_NIBBLE)
        return ConvertNibble(bytes);
    return conversion == OPOS_BC_DECIMAL ? ConvertDecimal(bytes) : std::string{bytes};
}

std::size_t CCommonSO::ConvertedWidth(long conversion)
{
    return Convert("0", conversion).size();
}

std::string CCommonSO::ConvertNibble(std::string_view bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : asBytes(bytes)) {
        text += static_cast<char>('0' | byte >> 4);
        text += static_cast<char>('0' | (byte & 0x0F));
    }
    return text;
}

std::string CCommonSO::ConvertDecimal(std::string_view bytes)
{
    std::string text;
    text.reserve(3 * bytes.size());
    for (const std::uint8_t byte : asBytes(bytes)) {
        for (const int place : {100, 10, 1})
            text += static_cast<char>('0' + byte / place % 10);
    }
    return text;
}
