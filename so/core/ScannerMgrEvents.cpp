// The service core: its thread, which fires the events.
#include "so/core/ScannerMgr.h"

#include "so/core/ScanDataType.h"

namespace {

// A control object holds the core's thread until the application's handler returns, and that handler may be
// the one that is releasing.
constexpr std::uint32_t eventInProgressWaitMs = 500;

} // namespace

void CScannerMgr::ThreadRoutine()
{
    const DebugSource log{Logger(), "CScannerMgr::ThreadRoutine()"};
    log("Thread started");
    m_dwThreadId = GetCurrentThreadId();
    const bool created = platform::resultOr(false, [this] { return m_EventIF.CreateEventWindow(); });
    m_nWindowState = created ? WindowState::Created : WindowState::Failed;
    m_WindowSettled.set();

    // Only Retire ends the loop. A WM_CLOSE or WM_QUIT from anyone else would silence the scanner for good.
    MSG message{};
    while (created && !m_bRetired && GetMessageW(&message, nullptr, 0, 0) != -1) {
        if (message.hwnd && message.hwnd != m_EventIF.Handle())
            DispatchMessageW(&message); // For a window that a callback made on this thread.
        else if (message.message != WM_CLOSE)
            platform::attempt([&] { m_EventIF.OnCommand(message.wParam); });
    }
    log("Destroying window");
    m_EventIF.DestroyEventWindow();
}

void CScannerMgr::DeliverEvents()
{
    // A callback may close the service and open it again, with another queue.
    while (const auto queue = m_pScannerQ.get()) {
        const std::unique_ptr<COPOSEvent> event = TakeEvent(*queue);
        if (!event)
            return;
        platform::attempt([&] { Fire(*queue, *event); });

        const CCritSecGuard guard{m_csData};
        m_bFiring = false;
        m_FiringEnded.notifyAll();
    }
}

std::unique_ptr<COPOSEvent> CScannerMgr::TakeEvent(CScannerDataQ& queue)
{
    const CCritSecGuard guard{m_csData};
    std::unique_ptr<COPOSEvent> event = queue.TakeNext();
    m_bFiring = event != nullptr;
    return event;
}

void CScannerMgr::AwaitEventInProgress()
{
    const CCritSecGuard guard{m_csData};
    if (GetCurrentThreadId() != m_dwThreadId)
        m_FiringEnded.wait(m_csData, eventInProgressWaitMs, [this] { return !m_bFiring; });
}

void CScannerMgr::ProcessBarcodeEventData(CDataEvent& event)
{
    const DebugSource log{Logger(), "ScnrSO.ProcessBarcodeEventData, "};
    log("entered");
    const bool decode = m_bDecodeData && !event.m_bForDialog;
    std::size_t identifierLength = CDataEvent::identifierLength;
    m_nScanDataType =
        decode ? GetScanDataType(event.m_strData[0], event.m_strData.substr(1, identifierLength - 1))
               : SCAN_SDT_UNKNOWN;

    if (m_CommonSO.m_nScanDataOption == 1) {
        event.StripCodeIds();
        log("strip code and aim ids");
        identifierLength = 0;
    }

    const long conversion = m_CommonSO.m_nBinaryConversion;
    m_strScanData = CCommonSO::Convert(event.m_strData, conversion);
    std::string label = m_strScanData.substr(identifierLength * CCommonSO::ConvertedWidth(conversion));
    m_strScanDataLabel.clear();
    if (event.m_bForDialog) {
        m_CommonSO.m_Dialog.ShowData(std::move(label));
        m_strScanData.clear();
    } else if (decode) {
        m_strScanDataLabel = std::move(label);
    }
}

long CScannerMgr::GetScanDataType(char codeId, std::string_view aimId) const
{
    return ScanDataTypeOf(codeId, aimId, m_nDecodeGs1Ltd == 1);
}

void CScannerMgr::Fire(CScannerDataQ& queue, COPOSEvent& event)
{
    switch (event.m_nType) {
    case COPOSEvent::Type::Notice:
        return ApplyAutoDisable(queue, event);
    case COPOSEvent::Type::Data:
        return FireDataEvent(queue, static_cast<CDataEvent&>(event));
    case COPOSEvent::Type::Error:
        return FireErrorEvent(queue, static_cast<CErrorEvent&>(event));
    case COPOSEvent::Type::StatusUpdate:
        return FireStatusUpdateEvent(queue, static_cast<CStatusUpdateEvent&>(event));
    }
}

void CScannerMgr::ApplyAutoDisable(const CScannerDataQ& queue, const COPOSEvent& notice)
{
    if (m_bAutoDisable != 1)
        return;
    const CCritSecGuard turn{m_Zorva.TurnLock()};
    if (queue.IsCurrent(notice))
        SetDeviceEnabled(0);
}

void CScannerMgr::FireDataEvent(CScannerDataQ& queue, CDataEvent& event)
{
    Logger().Log("ScnrSO.FireDataEvent, ", "entered");
    {
        // The data properties belong to the last event fired, so an event that a release drops leaves them.
        const CCritSecGuard guard{m_csData};
        if (!queue.WhileCurrent(event, [&queue] { queue.SetDataEventEnabled(0); }))
            return;
        ProcessBarcodeEventData(event);
    }
    const platform::ScopeExit goOn{[&queue] { queue.ReleaseStatusBehind(); }};
    CScannerWrapper::ScannerFireUpdateDataEvent(event.m_nStatus);
}

void CScannerMgr::FireErrorEvent(CScannerDataQ& queue, CErrorEvent& event)
{
    const DebugSource log{Logger(), "ScnrSO.FireErrorEvent, "};
    log("entered");
    const bool current = queue.WhileCurrent(event, [&queue] {
        queue.SetState(OPOS_S_ERROR);
        queue.SetPaused(true);
    });
    if (!current)
        return;

    platform::attempt([&event] {
        CScannerWrapper::ScannerFireErrorEvent(event.m_nResultCode, event.m_nResultCodeExtended,
                                               event.m_nErrorLocus, &event.m_nErrorResponse);
    });
    log(event.m_nErrorResponse);

    queue.WhileCurrent(event, [&] {
        queue.SetPaused(false);
        switch (event.m_nErrorResponse) {
        case OPOS_ER_RETRY:
            break;
        case OPOS_ER_CLEAR:
            if (event.m_nDropCount == 0)
                queue.RemoveAll();
            else
                queue.RemoveEvents(event.m_nDropCount);
            queue.SetState(OPOS_S_IDLE);
            queue.Release();
            break;
        case OPOS_ER_CONTINUEINPUT:
            queue.SetState(OPOS_S_ERROR);
            queue.Release();
            break;
        default:
            log("received and unknown errorResponse");
        }
    });
}

void CScannerMgr::FireStatusUpdateEvent(CScannerDataQ& queue, const CStatusUpdateEvent& event)
{
    const DebugSource log{Logger(), "ScnrSO.FireSUE, "};
    log("entered");
    const long status = event.m_nStatus;
    const platform::ScopeExit goOn{[&] {
        if (status != OPOS_SUE_POWER_ONLINE)
            queue.Release();
    }};

    bool wanted = queue.IsCurrent(event);
    if (status == OPOS_SUE_POWER_ONLINE || status == OPOS_SUE_POWER_OFF_OFFLINE)
        wanted = wanted && m_bDeviceEnabled && m_CommonSO.m_nPowerNotify;
    else if (status == OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED &&
             CScannerWrapper::ScannerGetAppType() != VT_APP_FLAT)
        wanted = ReclaimAfterUpdate(queue, event, log);

    if (wanted)
        CScannerWrapper::ScannerFireStatusEvent(status);
}

// False when the host has released the device meanwhile, which then stays released.
bool CScannerMgr::ReclaimAfterUpdate(CScannerDataQ& queue, const COPOSEvent& event, const DebugSource& log)
{
    const CCritSecGuard turn{m_Zorva.TurnLock()};
    if (!queue.IsCurrent(event))
        return false;

    if (Release() != OPOS_SUCCESS)
        log("ReleaseConnection failed");
    m_CommonSO.ResetOpenProperties();
    if (Claim(OPOS_FOREVER) != OPOS_SUCCESS) {
        log("ClaimConnection in FireStatusUpdateEvent failed");
        SetResult(OPOS_E_FAILURE);
        return true;
    }

    m_bDecodeData = 0;
    ClearDataProperties("");
    queue.SetDataEventEnabled(0);
    queue.SetFreezeEvents(0);
    return true;
}
