// The service core: open, claim, enable, release and close.
#include "so/core/ScannerMgr.h"

#include "platform/Module.h"
#include "so/core/Commands.h"
#include "so/core/Resource.h"

#include <array>

namespace {

constexpr long serviceObjectVersion = 1013211;

// The core's thread may be inside a callback that waits for the caller, so no wait for it can be without end.
constexpr std::uint32_t eventThreadWaitMs = 1000;

// UnifiedPOS wants the check digit of UPC and EAN barcodes.
constexpr std::array<std::string_view, 4> claimSettings{"UPACKX1!", "UPECKX1!", "E13CKX1!", "EA8CKX1!"};

} // namespace

CScannerMgr::CScannerMgr() : m_Zorva{COPOSZorva::GetInstance()}, m_CommonSO{m_Zorva}, m_EventIF{*this}
{
    InitClosedVars();
}

bool CScannerMgr::Retire()
{
    CThread thread;
    const long result = InTurn([&] {
        Close();
        m_bRetired = true;
        if (const HWND window = m_EventIF.Handle())
            PostMessageW(window, WM_CLOSE, 0, 0);
        thread = std::exchange(m_Thread, {});
        return OPOS_SUCCESS;
    });
    if (!thread.isCurrent())
        thread.waitFor(eventThreadWaitMs);
    return result == OPOS_SUCCESS;
}

void CScannerMgr::InitClosedVars()
{
    m_CommonSO.m_strServiceObjectDescription.set(platform::loadString(IDS_SERVICE_DESCRIPTION));
    m_CommonSO.m_nServiceObjectVersion = serviceObjectVersion;
    m_bDecodeData = 0;
    m_bAutoDisable = 0;
    m_bDeviceEnabled = 0;
    ClearDataProperties(closedText);
}

long CScannerMgr::GetDeviceOpenStatus()
{
    if (!IsOpen())
        return 0;
    m_CommonSO.m_nOpenResult = OPOS_OR_ALREADYOPEN;
    SetResult(OPOS_E_ILLEGAL);
    return 1;
}

long CScannerMgr::CheckOnline(const DebugSource& log) const
{
    const auto queue = m_pScannerQ.get();
    if (!queue || !IsOpen())
        return OPOS_E_CLOSED;
    if (queue->GetState() == OPOS_S_BUSY) {
        log(platform::loadString(IDS_BUSY));
        return OPOS_E_BUSY;
    }
    if (queue->GetPowerState() != OPOS_PS_ONLINE) {
        log(platform::loadString(IDS_DISCONNECTED));
        return OPOS_E_NOHARDWARE;
    }
    return OPOS_SUCCESS;
}

long CScannerMgr::CheckClaimed() const
{
    if (!IsOpen())
        return OPOS_E_CLOSED;
    return m_CommonSO.m_bClaimed ? OPOS_SUCCESS : OPOS_E_NOTCLAIMED;
}

long CScannerMgr::CheckEnabled() const
{
    if (const long refusal = CheckClaimed())
        return refusal;
    return m_bDeviceEnabled ? OPOS_SUCCESS : OPOS_E_DISABLED;
}

long CScannerMgr::OpenService(const DeviceSettings& settings)
{
    return InTurn([&] { return Open(settings); });
}

long CScannerMgr::Open(const DeviceSettings& settings)
{
    if (GetDeviceOpenStatus())
        return OPOS_E_ILLEGAL;

    // Another thread may have retired this core after the caller got hold of it.
    const long openResult =
        m_bRetired ? OPOS_E_NOSERVICE
                   : platform::resultOr<long>(OPOS_E_NOSERVICE, [&] { return OpenDevice(settings); });
    if (openResult != OPOS_SUCCESS) {
        if (!m_bRetired) {
            DropQueue();
            m_Zorva.Close();
        }
        m_CommonSO.m_nOpenResult = openResult;
        return SetResult(OPOS_E_NOSERVICE);
    }

    m_bDeviceEnabled = 0;
    m_bAutoDisable = 0;
    m_CommonSO.InitOnOpen();
    return SetResult(OPOS_SUCCESS);
}

// Gives the open result.
long CScannerMgr::OpenDevice(const DeviceSettings& settings)
{
    VTLDbgBase* logger = &Logger();
    const BridgeResult opened = m_Zorva.Open(logger);
    m_CommonSO.m_pLogger = logger;
    const DebugSource log{*logger, "ScnrSO.OpenService; "};
    if (opened != BRIDGE_OK) {
        log(" SDK fails to open");
        return OPOS_ORS_CONFIG;
    }

    const std::string deviceKey = DeviceKeyPath(scannerDeviceClass, settings.deviceName);
    m_CommonSO.m_strDeviceKey.set(deviceKey);
    m_nDecodeGs1Ltd = leadingInt(settings.decodeGs1Ltd);
    m_CommonSO.SetScandataOption(leadingInt(settings.scanDataOption01));

    const auto queue = std::make_shared<CScannerDataQ>(CCommonSO::pendingWakeLimit, *logger, deviceKey);
    m_pScannerQ.set(queue);
    m_Zorva.SetQueue(queue.get());
    m_ConnectDisconnect.Init(m_Zorva, *queue, m_CommonSO);
    m_FirmwareUpgrade.Init(m_Zorva, *queue);

    if (!m_CommonSO.InitFromRegistry(settings.autoDetect, settings.maximumTimeout, settings.commandTimeout,
                                     settings.port)) {
        log(" Failed to initialized from registry");
        return OPOS_ORS_CONFIG;
    }
    if (!StartEventThread())
        return OPOS_ORS_CONFIG;

    queue->SetPowerState(OPOS_PS_ONLINE);
    if (!SetUpDevice()) {
        log(" SetUp Device failed");
        return OPOS_E_NOSERVICE;
    }
    log(" opened");
    return OPOS_SUCCESS;
}

bool CScannerMgr::StartEventThread()
{
    if (m_nWindowState != WindowState::Created) {
        m_Thread.waitFor(INFINITE);
        m_nWindowState = WindowState::Creating;
        m_Thread = CThread{[core = shared_from_this()] { core->ThreadRoutine(); }};
        if (m_Thread)
            m_WindowSettled.wait(INFINITE);
        if (m_nWindowState != WindowState::Created)
            return false;
    }
    OutputDebugStringA("^^^^^^^^^ Handle Created ^^^^^^^^^");
    return true;
}

bool CScannerMgr::SetUpDevice()
{
    CDeviceInfo info;
    const bool filled = info.GetInfo(m_Zorva) == BRIDGE_OK;
    m_CommonSO.m_DeviceInfo.set(std::move(info));
    if (!filled)
        Logger().Log("ScnrSO.SetUpDevice; ", "failed in setup device");
    return filled;
}

void CScannerMgr::DropQueue()
{
    m_Zorva.SetQueue(nullptr);
    m_pScannerQ.set(nullptr);
}

long CScannerMgr::ClaimDevice(long timeout)
{
    return InTurn([&] { return Claim(timeout); });
}

long CScannerMgr::Claim(long timeout)
{
    const DebugSource log{Logger(), "ScnrSO.ClaimDevice; "};
    log("entered ");
    if (const long refusal = CheckOnline(log))
        return SetResult(refusal == OPOS_E_NOHARDWARE ? OPOS_E_ILLEGAL : refusal);
    if (m_CommonSO.m_bClaimed)
        return OPOS_SUCCESS;

    long result = m_CommonSO.ClaimDevice(timeout);
    if (result == OPOS_SUCCESS)
        result = platform::resultOr<long>(OPOS_E_FAILURE, [this] { return PrepareClaimedDevice(); });
    if (result != OPOS_SUCCESS)
        Release();
    return SetResult(result);
}

long CScannerMgr::PrepareClaimedDevice()
{
    const DebugSource log{Logger(), "ScnrSO.ClaimDevice; "};
    m_Zorva.SetInUse(true);
    for (const std::string_view setting : claimSettings) {
        if (SendCmdToDevice(setting) != BRIDGE_OK) {
            log(concat(" can't set ", setting.substr(0, setting.size() - 1), '.'));
            return OPOS_E_ILLEGAL;
        }
        m_Zorva.AddCommandToList(setting);
    }
    if (SetAutoDisable(m_bAutoDisable) != OPOS_SUCCESS)
        return OPOS_E_ILLEGAL;

    // The queue first, or it would refuse the report of a loss that has happened already.
    if (!m_pScannerQ.get()->StartThread(m_EventIF.Handle()))
        return OPOS_E_FAILURE;
    log("m_pScannerQ thread started");
    return m_ConnectDisconnect.StartThread() ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

long CScannerMgr::SendSetting(std::string_view command, const DebugSource& log)
{
    switch (SendCmdToDevice(command)) {
    case BRIDGE_OK:
        return OPOS_SUCCESS;
    case BRIDGE_TIMEOUT:
        log("Timed out");
        return OPOS_E_TIMEOUT;
    default:
        log("Bad cmd response");
        return OPOS_E_FAILURE;
    }
}

long CScannerMgr::SendSequence(bool enable)
{
    const DebugSource log{Logger(), "ScnrSO.SetDeviceEnabled; "};
    log("entered");
    const std::string_view sequence = enable ? enableSequence : disableSequence;
    if (const long failure = SendSetting(sequence, log))
        return failure;

    m_Zorva.RemoveCommandFromList(enable ? disableSequence : enableSequence);
    m_Zorva.AddCommandToList(sequence);
    log(enable ? "enabled" : "disabled");
    return OPOS_SUCCESS;
}

long CScannerMgr::SetDeviceEnabled(long enable)
{
    const long result = SendSequence(enable != 0);
    if (result == OPOS_SUCCESS)
        m_bDeviceEnabled = enable;
    return result;
}

long CScannerMgr::SetAutoDisable(long value)
{
    const DebugSource log{Logger(), "ScnrSO.SetAutoDisable; "};
    log("entered");
    if (!m_CommonSO.m_bClaimed) {
        m_bAutoDisable = value;
        return OPOS_SUCCESS;
    }

    if (const long failure = SendSetting(value == 1 ? autoDisableOn : autoDisableOff, log)) {
        log("cannot setup auto disable");
        return failure;
    }
    if (value == 1)
        m_Zorva.AddCommandToList(autoDisableOn);
    else
        m_Zorva.RemoveCommandFromList(autoDisableOn);
    m_bAutoDisable = value;

    const long result = m_bDeviceEnabled ? OPOS_SUCCESS : SetDeviceEnabled(0);
    if (result != OPOS_SUCCESS)
        log("cannot setup device disable");
    return result;
}

long CScannerMgr::ReleaseDevice()
{
    const long result = InTurn([this] { return Release(); });
    if (result == OPOS_SUCCESS)
        AwaitEventInProgress();
    return result;
}

long CScannerMgr::Release()
{
    const DebugSource log{Logger(), "ScanSO.ReleaseDevice(); "};
    if (!m_CommonSO.m_bClaimed)
        return SetResult(OPOS_E_ILLEGAL);

    const auto queue = m_pScannerQ.get();
    const bool updating = queue->GetState() == OPOS_S_BUSY;
    const bool cancelled = m_FirmwareUpgrade.cancelFirmwareUpgrade() == FWU_OK;
    if (updating)
        log(cancelled ? "firmware update canceled successfully" : "failed to stop firmware update");

    // Whoever uses the scanner next expects it to scan.
    platform::attempt([this] { SendSequence(true); });

    m_ConnectDisconnect.Shutdown();
    queue->Shutdown();
    m_Zorva.SetInUse(false);
    if (platform::resultOr(BRIDGE_UNAVAILABLE, [this] { return m_Zorva.DisConnect(); }) != BRIDGE_OK) {
        log("Device could not be released");
        log("SDK might not have disconnected");
    }

    m_CommonSO.m_bClaimed = false;
    m_bDeviceEnabled = 0;
    queue->SetState(OPOS_S_IDLE);
    log("Device released");
    return SetResult(OPOS_SUCCESS);
}

long CScannerMgr::CloseService()
{
    bool wasClaimed = false;
    const long result = InTurn([&] {
        wasClaimed = m_CommonSO.m_bClaimed;
        return Close();
    });
    if (wasClaimed)
        AwaitEventInProgress();
    return result;
}

long CScannerMgr::Close()
{
    Logger().Log("ScnrSO.CloseService; ", "entered");
    if (!IsOpen())
        return m_CommonSO.SetResultCode(OPOS_SUCCESS);
    if (m_CommonSO.m_bClaimed)
        Release();

    m_Zorva.Close();
    m_pScannerQ.get()->SetState(OPOS_S_CLOSED);
    DropQueue();
    m_CommonSO.ResetProperties();
    InitClosedVars();
    return SetResult(OPOS_SUCCESS);
}
