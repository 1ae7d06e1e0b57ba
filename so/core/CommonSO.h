#pragma once

#include "platform/Sync.h"
#include "so/core/DeviceInfo.h"
#include "so/core/Interactive.h"
#include "so/core/Opos.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class CFirmwareUpgrade;
class CStatusWord;

// What every UnifiedPOS device class has: the common properties, the time-outs, the device's key and
// identity, and its statistics. Any thread may read or write a property.
class CCommonSO {
public:
    static constexpr long pendingWakeLimit = 500;

    explicit CCommonSO(COPOSZorva& bridge);

    // The values of a closed service, and then those in which an open one differs.
    void ResetProperties();
    void InitOnOpen();

    // Both in one, after a firmware update. The service never reads as closed, and the scanner stays where it
    // was.
    void ResetOpenProperties();

    // Stores a result in both result codes and hands it back; `extended` is kept for OPOS_E_EXTENDED alone.
    long SetResult(long result, long extended = OPOS_E_EXTENDED);

    // Leaves ResultCodeExtended as it is.
    long SetResultCode(long result);

    // Nothing for an index that is not a common property, or for one that cannot be set here.
    std::optional<long> GetPropertyNumber(long index) const;
    bool SetPropertyNumber(long index, long value);

    // The caller of these has the turn.
    void SetScandataOption(long option);
    bool InitFromRegistry(std::string_view autoDetect, std::string_view maximumTimeout,
                          std::string_view commandTimeout, std::string_view port);
    long ClaimDevice(long timeout);
    long DirectIO(long command);

    // Shows the dialog until the operator ends it.
    long CheckHealth(long level);

    long CompareFirmware();

    // Refuses the file, or starts the worker and hands out the word to await. The caller has the turn.
    long UpdateFirmware(const std::string& file, CFirmwareUpgrade& worker,
                        std::shared_ptr<const CStatusWord>& word);

    long RetrieveStatistics(BSTR& namesThenDocument);
    long ResetStatistics(std::string_view names);
    long UpdateStatistics(std::string_view assignments);
    static std::string BuildUposParameter(std::string_view name, std::uint32_t value);
    static std::string BuildMakerParameter(std::string_view name, std::uint32_t value);

    // Bytes in the form that a value of BinaryConversion asks for, and how many characters each byte then
    // takes.
    static std::string Convert(std::string_view bytes, long conversion);
    static std::size_t ConvertedWidth(long conversion);

    // Logs nothing before the first open.
    VTLDbgBase& Logger() const { return *m_pLogger; }

    std::atomic<VTLDbgBase*> m_pLogger = &VTLDbgBase::Null();
    platform::Guarded<CConDescriptor> m_ConDescriptor;
    platform::Guarded<CDeviceInfo> m_DeviceInfo;
    platform::Guarded<std::string> m_strDeviceKey;
    platform::Guarded<std::string> m_strCheckHealthText;
    platform::Guarded<std::string> m_strServiceObjectDescription;
    std::atomic<long> m_nServiceObjectVersion = 0;

    std::atomic<bool> m_bOpen = false;
    std::atomic<bool> m_bClaimed = false;
    std::atomic<long> m_nOpenResult = 0;
    std::atomic<long> m_nBinaryConversion = OPOS_BC_NONE;
    std::atomic<long> m_nPowerNotify = OPOS_PN_DISABLED;
    std::atomic<long> m_nCapPowerReporting = 0;
    std::atomic<long> m_nScanDataOption = 0;

    // Milliseconds. The configured one is what the open set, before any DirectIO changed it.
    std::atomic<long> m_nCommandTimeout = 0;
    std::atomic<long> m_nConfiguredCommandTimeout = 0;
    std::atomic<long> m_nMaximumTimeout = 0;

    std::atomic<bool> m_bInteractive = false;
    CInteractive m_Dialog;

private:
    void ResetSettings();
    void ResetSharedDefaults(); // What a closed and an open service start with alike.
    void SetCapabilities(bool open);
    void SetCommandTimeout(std::string_view text);
    void SetMaximumTimeout(std::string_view text);
    long GetClaimTimeoutWhenZero() const;
    static std::string ConvertNibble(std::string_view bytes);
    static std::string ConvertDecimal(std::string_view bytes);

    COPOSZorva& m_Zorva;
    std::atomic<long> m_nResultCode = OPOS_E_CLOSED;
    std::atomic<long> m_nResultCodeExtended = OPOS_E_CLOSED;
    std::atomic<bool> m_bCapStatisticsReporting = false;
    std::atomic<bool> m_bCapUpdateStatistics = false;
    std::atomic<bool> m_bCapUpdateFirmware = false;
};

// What a text property reads while it has no value.
inline constexpr const char* closedText = "[Error]";
