#include "so/core/DataQ.h"

#include <algorithm>
#include <array>

using Type = COPOSEvent::Type;

namespace {

// A release waits for the delivery thread, which needs nothing but processor time to end, as long as this
// many looks this far apart would take, and then goes on without it. The wait ends with the thread.
constexpr std::uint32_t shutdownChecks = 51;
constexpr std::uint32_t shutdownCheckMs = 10;
constexpr std::uint32_t shutdownWaitMs = shutdownChecks * shutdownCheckMs;
constexpr std::uint32_t dialogCallWaitMs = 1000;
constexpr long firmwareComplete = OPOS_SUE_UF_PROGRESS + 100;

// Every firmware update begins and ends with one of these, so it may follow its like from the update before.
bool MayRepeat(long status)
{
    return status == OPOS_SUE_UF_PROGRESS ||
           (status >= firmwareComplete && status <= OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED);
}

template <typename Events>
std::unique_ptr<COPOSEvent> PopFront(Events& events)
{
    std::unique_ptr<COPOSEvent> event = std::move(events.front());
    events.pop_front();
    return event;
}

} // namespace

WPARAM RegisterNoticeCommandId()
{
    return RegisterWindowMessageA("DEVICE_ENABLE");
}

CDataQ::CDataQ(long pendingWakeLimit, VTLDbgBase& logger) : m_Logger{logger}, m_Wakes{pendingWakeLimit} {}

CDataQ::~CDataQ()
{
    m_ShutdownRequest.set();
    m_Thread.waitFor(INFINITE);
}

bool CDataQ::StartThread(HWND window)
{
    // Shutdown may have given up on the last claim's thread, which waits for nothing but processor time.
    m_Thread.waitFor(INFINITE);
    m_ShutdownRequest.reset();
    m_Thread = CThread{[this] { ThreadRoutine(); }};
    if (!m_Thread)
        return false;

    const CCritSecGuard guard{m_csList};
    m_hWindow = window;
    m_nLastStatus = 0;
    return true;
}

void CDataQ::Shutdown()
{
    const DebugSource log{m_Logger, "DataQ.Shutdown(): "};
    log("entered");
    {
        const CCritSecGuard guard{m_csList};
        m_hWindow = nullptr;
        ++m_nClaim;
        m_Events.clear();
        m_nDataCount = 0;
        m_nAttempts = 0;
        m_bNoticeDue = m_bPaused = m_bStatusBehind = false;
    }

    m_ShutdownRequest.set();
    if (m_Thread.waitFor(shutdownWaitMs))
        m_Thread = {};
    else
        log("shutdown deadlock, ignoring and shutting down!!");
    log("exit");
}

void CDataQ::ThreadRoutine()
{
    const DebugSource log{m_Logger, "DataQ.ThreadRoutine(): "};
    log("entered");

    enum : DWORD { shutdown = WAIT_OBJECT_0, wake, freezeEventsOff, dataEventsOn };
    const std::array handles{m_ShutdownRequest.get(), m_Wakes.get(), m_FreezeEventsOff.get(),
                             m_DataEventsOn.get()};
    for (;;) {
        switch (WaitForMultipleObjects(handles.size(), handles.data(), FALSE, INFINITE)) {
        case shutdown:
            log("request thread shutdown");
            return;
        case wake:
            OfferHead(log, "Freeze events enabled", "DataEvents disabled  or not a status update event");
            break;
        case freezeEventsOff:
            log("FreezeEvents changed to F");
            OfferHead(log, nullptr, nullptr);
            break;
        case dataEventsOn:
            log("DataEventsEnabled changed to T");
            OfferHead(log, "Freeze Events Enabled", nullptr);
            break;
        default:
            log.Error(GetLastError());
        }
    }
}

// One ring serves both the head and the notice. It comes after the lock, which the core's thread wants next.
void CDataQ::OfferHead(const DebugSource& log, const char* frozenText, const char* disabledText)
{
    HWND window = nullptr;
    bool deliverable = false;
    {
        const CCritSecGuard guard{m_csList};
        deliverable = IsHeadDeliverable();
        const char* const reason = m_bFreezeEvents ? frozenText : disabledText;
        if (deliverable)
            ++m_nAttempts;
        else if (reason && !m_Events.empty() && !m_bPaused)
            log(reason);
        if (deliverable || m_bNoticeDue)
            window = m_hWindow;
    }
    if (window)
        PostMessageW(window, WM_COMMAND, deliverable ? eventCommandId : m_nNoticeCommandId, 0);
}

bool CDataQ::IsHeadDeliverable() const
{
    if (m_Events.empty() || m_bPaused || m_bFreezeEvents)
        return false;
    const Type head = m_Events.front()->m_nType;
    if (head == Type::Data && m_bPostDirectly)
        return false;
    return head == Type::StatusUpdate || m_bDataEventEnabled;
}

std::unique_ptr<COPOSEvent> CDataQ::TakeNext()
{
    const CCritSecGuard guard{m_csList};
    std::unique_ptr<COPOSEvent> event;
    if (m_bNoticeDue) {
        event = std::make_unique<COPOSEvent>();
        m_bNoticeDue = false;
    } else {
        event = TakeHead();
    }

    if (event)
        event->m_nClaim = m_nClaim;
    return event;
}

std::unique_ptr<COPOSEvent> CDataQ::TakeHead()
{
    if (m_nAttempts == 0 || !IsHeadDeliverable()) {
        m_nAttempts = 0;
        return nullptr;
    }

    --m_nAttempts;
    std::unique_ptr<COPOSEvent> event = PopFront(m_Events);
    if (event->m_nType == Type::Data) {
        --m_nDataCount;
        m_bStatusBehind = !m_Events.empty() && m_Events.front()->m_nType == Type::StatusUpdate;
    }
    return event;
}

bool CDataQ::IsCurrent(const COPOSEvent& event) const
{
    const CCritSecGuard guard{m_csList};
    return event.m_nClaim == m_nClaim;
}

// At its maximum the semaphore holds wakes enough for the head to be looked at again.
void CDataQ::Release()
{
    m_Wakes.release();
}

void CDataQ::ReleaseStatusBehind()
{
    const CCritSecGuard guard{m_csList};
    if (std::exchange(m_bStatusBehind, false))
        Release();
}

bool CDataQ::AcceptsEvents(const DebugSource& log) const
{
    if (!m_hWindow)
        log("No Barcode window handler");
    return m_hWindow != nullptr;
}

void CDataQ::AddToTail(std::unique_ptr<COPOSEvent> event)
{
    const bool isData = event->m_nType == Type::Data;
    m_Events.push_back(std::move(event));
    if (isData) {
        ++m_nDataCount;
        m_bNoticeDue = true;
    }
    m_Logger.Log("DataQ.AddToTail(): ", "pEvent added to theQ");
}

void CDataQ::AddToHead(std::unique_ptr<COPOSEvent> event)
{
    m_Events.push_front(std::move(event));
    m_Logger.Log("DataQ.AddToHead(): ", "pError added to theQ");
}

// The caller has counted the barcode among those on their way to the sink.
void CDataQ::PostEvent(CDataEvent& event, const DialogSink& toDialog)
{
    const platform::ScopeExit arrived{[this] {
        const CCritSecGuard guard{m_csList};
        if (--m_nDialogCalls == 0)
            m_DialogCallsEnded.notifyAll();
    }};
    event.m_bForDialog = true;
    toDialog(event);
}

bool CDataQ::AddBarcode(std::unique_ptr<CDataEvent> event, const DebugSource& log)
{
    std::unique_ptr<CDataEvent> forDialog;
    DialogSink toDialog;
    {
        const CCritSecGuard guard{m_csList};
        if (!AcceptsEvents(log))
            return false;

        if (m_bPostDirectly) {
            forDialog = std::move(event);
            toDialog = m_ToDialog;
            ++m_nDialogCalls;
        } else {
            AddToTail(std::move(event));
        }
    }
    // After the lock: the sink takes locks that come before it, and the delivery thread would wake only to
    // wait for it.
    if (forDialog)
        PostEvent(*forDialog, toDialog);
    else
        Release();
    return true;
}

bool CDataQ::AddToQ(long internalError)
{
    const CCritSecGuard guard{m_csList};
    if (!AcceptsEvents({m_Logger, "DataQ.AddToQ(internal err): "}))
        return false;

    m_nState = OPOS_S_ERROR;
    // With good data waiting, the host hears of the error ahead of that data and again behind it.
    if (m_nDataCount != 0) {
        AddToHead(std::make_unique<CErrorEvent>(internalError, OPOS_EL_INPUT_DATA, OPOS_ER_CONTINUEINPUT,
                                                m_Events.size() + 1));
    }
    AddToTail(std::make_unique<CErrorEvent>(internalError, OPOS_EL_INPUT, OPOS_ER_CLEAR, 0));
    Release();
    return true;
}

bool CDataQ::AddToQ(std::string_view /*text*/, MessageKind kind)
{
    if (kind != MessageKind::Text)
        m_Logger.Log("DataQ.AddToQ(text): ", "a non msg text event type has been recieved");
    return false;
}

void CDataQ::ProcessSUE(long status)
{
    const CCritSecGuard guard{m_csList};
    if (status == OPOS_SUE_POWER_OFF_OFFLINE) {
        m_nPowerState = OPOS_PS_OFF_OFFLINE;
        m_nState = OPOS_S_ERROR;
    } else if (status == OPOS_SUE_POWER_ONLINE) {
        m_nPowerState = OPOS_PS_ONLINE;
    }

    if ((status == m_nLastStatus && !MayRepeat(status)) ||
        !AcceptsEvents({m_Logger, "DataQ.ProcessSUE(status): "}))
        return;
    m_nLastStatus = status;
    AddToTail(std::make_unique<CStatusUpdateEvent>(status));
    Release();
}

void CDataQ::ClearInput()
{
    const CCritSecGuard guard{m_csList};
    RemoveAll();
    if (m_nState == OPOS_S_ERROR)
        m_nState = OPOS_S_IDLE;
    if (!m_Events.empty())
        Release();
}

void CDataQ::RemoveEvents(std::size_t count)
{
    const CCritSecGuard guard{m_csList};
    const auto first = m_Events.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(count, m_Events.size()));
    m_nDataCount -=
        std::count_if(first, last, [](const auto& event) { return event->m_nType == Type::Data; });
    m_Events.erase(
        std::remove_if(first, last, [](const auto& event) { return event->m_nType != Type::StatusUpdate; }),
        last);
}

void CDataQ::RemoveAll()
{
    RemoveEvents(SIZE_MAX);
}

void CDataQ::SetDataEventEnabled(long value)
{
    const CCritSecGuard guard{m_csList};
    if (!std::exchange(m_bDataEventEnabled, value) && value)
        m_DataEventsOn.set();
}

void CDataQ::SetFreezeEvents(long value)
{
    const CCritSecGuard guard{m_csList};
    if (std::exchange(m_bFreezeEvents, value) && !value)
        m_FreezeEventsOff.set();
}

void CDataQ::SetPaused(bool paused)
{
    const CCritSecGuard guard{m_csList};
    m_bPaused = paused;
    // The host's answer decides whether delivery goes on, not the wakes that came before it.
    m_nAttempts = 0;
}

void CDataQ::SetPostDirectly(DialogSink toDialog)
{
    const CCritSecGuard guard{m_csList};
    m_bPostDirectly = static_cast<bool>(toDialog);
    m_ToDialog = std::move(toDialog);
    if (!m_bPostDirectly) {
        // A barcode on its way would change the data properties after the dialog has gone.
        m_DialogCallsEnded.wait(m_csList, dialogCallWaitMs, [this] { return m_nDialogCalls == 0; });
        Release();
    }
}

void CDataQ::BeginFirmwareUpdate()
{
    const CCritSecGuard guard{m_csList};
    m_bUpdatingFirmware = true;
}

void CDataQ::EndFirmwareUpdate(long finalStatus)
{
    const CCritSecGuard guard{m_csList};
    m_bUpdatingFirmware = false;
    m_nState = m_nPowerState == OPOS_PS_OFF_OFFLINE ? OPOS_S_ERROR : OPOS_S_IDLE;
    if (finalStatus != 0)
        ProcessSUE(finalStatus);
}

void CDataQ::SetState(long state)
{
    const CCritSecGuard guard{m_csList};
    m_nState = state;
}

void CDataQ::SetPowerState(long state)
{
    const CCritSecGuard guard{m_csList};
    m_nPowerState = state;
}

long CDataQ::GetState() const
{
    const CCritSecGuard guard{m_csList};
    return m_bUpdatingFirmware ? OPOS_S_BUSY : m_nState;
}

long CDataQ::GetPowerState() const
{
    const CCritSecGuard guard{m_csList};
    return m_nPowerState;
}

long CDataQ::GetDataCount() const
{
    const CCritSecGuard guard{m_csList};
    return m_nDataCount;
}

long CDataQ::GetDataEventEnabled() const
{
    const CCritSecGuard guard{m_csList};
    return m_bDataEventEnabled;
}

long CDataQ::GetFreezeEvents() const
{
    const CCritSecGuard guard{m_csList};
    return m_bFreezeEvents;
}
