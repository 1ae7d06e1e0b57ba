#include "so/host/ScannerSO.h"

#include "so/core/Settings.h"
#include "so/host/ScannerWrapper.h"

namespace {

// Objects in different apartments take turns to come, open, close and go. This lock is taken before any of
// the core's, and no host code runs on the thread that holds it. That thread may wait, for a bounded time,
// for the core's thread, which may be inside an event handler.
constinit platform::StaticLock lifeCycleLock;
constinit unsigned liveObjects = 0;

void InitForAutomation()
{
    ScannerInit(VT_APP_AUTOMATION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

long OpenFromRegistry(const char* deviceName)
{
    const auto value = [deviceName](const char* name) {
        std::string text;
        ReadServiceOposValue(scannerDeviceClass, deviceName, name, text);
        return text;
    };
    return ScannerOpenService(deviceName, value("AUTODETECT").c_str(), value("PORT").c_str(),
                              value("MAXIMUMTIMEOUT").c_str(), value("COMMANDTIMEOUT").c_str(),
                              value("SCANDATAOPTION_01").c_str(), value("DECODE_GS1_LTD").c_str());
}

// While a flat host has the application type, the export would take the argument for a large buffer.
long RetrieveStatistics(BSTR* namesThenDocument)
{
    if (CScannerWrapper::ScannerGetAppType() != VT_APP_AUTOMATION)
        return OPOS_E_CLOSED;
    return ScannerRetrieveStatistics(namesThenDocument);
}

} // namespace

std::span<const platform::DispatchMethod> CScannerSO::DispatchMap()
{
    using platform::dispatchMethod;

    // A method's place is its dispatch identifier, which callers may keep.
    static constexpr std::array methods{
        dispatchMethod<ScannerCheckHealth>(L"CheckHealth"),
        dispatchMethod<ScannerClaimDevice>(L"ClaimDevice"),
        dispatchMethod<ScannerClaim>(L"Claim"),
        dispatchMethod<ScannerClearInput>(L"ClearInput"),
        dispatchMethod<ScannerClearInputProperties>(L"ClearInputProperties"),
        dispatchMethod<ScannerClearOutput>(L"ClearOutput"),
        dispatchMethod<&CScannerSO::CloseService>(L"CloseService"),
        dispatchMethod<&CScannerSO::CloseService>(L"Close"),
        dispatchMethod<ScannerCOFreezeEvents>(L"COFreezeEvents"),
        dispatchMethod<ScannerCompareFirmwareVersion>(L"CompareFirmwareVersion"),
        dispatchMethod<CScannerWrapper::ScannerDirectIO>(L"DirectIO"),
        dispatchMethod<ScannerGetOpenResult>(L"GetOpenResult"),
        dispatchMethod<&CScannerSO::OpenService>(L"OpenService"),
        dispatchMethod<ScannerRelease>(L"Release"),
        dispatchMethod<ScannerReleaseDevice>(L"ReleaseDevice"),
        dispatchMethod<ScannerResetStatistics>(L"ResetStatistics"),
        dispatchMethod<RetrieveStatistics>(L"RetrieveStatistics"),
        dispatchMethod<ScannerUpdateFirmware>(L"UpdateFirmware"),
        dispatchMethod<ScannerUpdateStatistics>(L"UpdateStatistics"),
        dispatchMethod<ScannerGetPropertyNumber>(L"GetPropertyNumber"),
        dispatchMethod<ScannerGetPropertyString>(L"GetPropertyString"),
        dispatchMethod<ScannerSetPropertyNumber>(L"SetPropertyNumber"),
        dispatchMethod<ScannerSetPropertyString>(L"SetPropertyString"),
    };
    return methods;
}

CScannerSO::CScannerSO() : DispatchObject{DispatchMap(), interfaceId}
{
    const platform::LockGuard guard{lifeCycleLock};
    if (!IsServiceOpen()) {
        InitForAutomation();
        ScannerInitClosedVars();
    }
    ++liveObjects;
}

void CScannerSO::OnFinalRelease()
{
    // Nobody could close this object's service later, so nobody could ever open it again.
    if (CScannerWrapper::m_pScannerSO == this)
        CloseService();

    const platform::LockGuard guard{lifeCycleLock};
    if (--liveObjects == 0 && !IsServiceOpen())
        ScannerReleaseInstance();
}

long CScannerSO::OpenService(const char* /*deviceClass*/, const char* deviceName, IDispatch* controlObject)
{
    if (ScannerGetDeviceOpenStatus())
        return OPOS_E_ILLEGAL;
    const auto ids = controlObject ? CControlObjectDispatch::LookUpMethods(*controlObject) : std::nullopt;
    if (!ids)
        return OPOS_E_NOSERVICE;

    // Another object may have opened while the control object was being asked.
    const platform::LockGuard guard{lifeCycleLock};
    if (ScannerGetDeviceOpenStatus())
        return OPOS_E_ILLEGAL;

    // A flat host may have had the service since this object was made.
    if (CScannerWrapper::ScannerGetAppType() != VT_APP_AUTOMATION)
        InitForAutomation();

    // No event fires before a claim, so a failed open has nothing to take back.
    const long result = OpenFromRegistry(deviceName);
    if (result == OPOS_SUCCESS) {
        m_ControlObject.AttachDispatch(*controlObject, *ids);
        CScannerWrapper::InitCallback(this);
    }
    return result;
}

long CScannerSO::CloseService()
{
    m_ControlObject.ReleaseDispatch();

    const platform::LockGuard guard{lifeCycleLock};
    if (CScannerWrapper::m_pScannerSO == this)
        CScannerWrapper::InitCallback(nullptr);
    else if (IsServiceOpen())
        return OPOS_SUCCESS;
    return ScannerCloseService();
}
