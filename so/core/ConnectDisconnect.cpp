#include "so/core/ConnectDisconnect.h"

#include "so/core/CommonSO.h"
#include "so/core/OPOSZorva.h"
#include "so/core/ScannerDataQ.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::uint32_t pauseAfterLossMs = 100;
constexpr std::uint32_t cancelRepeatMs = 50;
constexpr std::uint32_t turnRetryMs = 10;

struct Report {
    DisconnectEvent event;
    std::intptr_t connection = 0;
};

// Carries the SDK's reports, and the request to stop, to the supervisor's thread. A report can come at any
// time, even after the core that asked for it has gone, so there is one mailbox for the process.
class Mailbox {
public:
    void Post(Report report)
    {
        Change([&] {
            if (report.event == EVENT_POWER_SUSPEND)
                ++m_nSuspends;
            else if (report.event == EVENT_POWER_RESUME)
                ++m_nResumes;
            else
                m_nLostConnection = std::max(m_nLostConnection, report.connection);
        });
    }

    // A loss stays: it may be that of the connection that is about to be supervised.
    void Open()
    {
        Change([this] {
            m_bRunning = true;
            m_nSuspends = m_nResumes = 0;
        });
    }

    void Close()
    {
        Change([this] { m_bRunning = false; });
    }

    // The most urgent report; nothing once closed.
    std::optional<Report> Take()
    {
        const platform::LockGuard guard{m_Lock};
        m_Changed.wait(m_Lock, INFINITE,
                       [this] { return !m_bRunning || m_nLostConnection || m_nSuspends || m_nResumes; });
        if (!m_bRunning)
            return std::nullopt;
        if (m_nLostConnection)
            return Report{EVENT_DEVICE_DISCONNECTED, std::exchange(m_nLostConnection, 0)};
        if (m_nSuspends) {
            --m_nSuspends;
            return Report{EVENT_POWER_SUSPEND};
        }
        --m_nResumes;
        return Report{EVENT_POWER_RESUME};
    }

    bool HasLoss()
    {
        const platform::LockGuard guard{m_Lock};
        return m_nLostConnection != 0;
    }

    // False, and at once, when closed.
    bool Pause(std::uint32_t ms)
    {
        const platform::LockGuard guard{m_Lock};
        return !m_Changed.wait(m_Lock, ms, [this] { return !m_bRunning; });
    }

private:
    template <typename Step>
    void Change(Step step)
    {
        const platform::LockGuard guard{m_Lock};
        step();
        m_Changed.notifyAll();
    }

    platform::StaticLock m_Lock;
    platform::Condition m_Changed;
    bool m_bRunning = false;
    std::intptr_t m_nLostConnection = 0;
    unsigned m_nSuspends = 0;
    unsigned m_nResumes = 0;
};

constinit Mailbox mailbox;

} // namespace

void CConnectDisconnect::Init(COPOSZorva& bridge, CScannerDataQ& queue, const CCommonSO& common)
{
    m_pZorva = &bridge;
    m_pQueue = &queue;
    m_pCommon = &common;
    bridge.SetDisconnectCallback(NotificationCallBack);
}

void CConnectDisconnect::NotificationCallBack(std::intptr_t context, std::string /*portName*/, int event)
{
    mailbox.Post({static_cast<DisconnectEvent>(event), context});
    OutputDebugStringA(event == EVENT_DEVICE_DISCONNECTED ? "disconnect notification called.\n"
                       : event == EVENT_POWER_SUSPEND     ? "power suspend notification called.\n"
                       : event == EVENT_POWER_RESUME      ? "power resume notification called.\n"
                                                          : "dafault notification called.\n");
}

bool CConnectDisconnect::StartThread()
{
    m_pZorva->LogMessage("CConnectDisconnect::StartThread() entered");
    if (m_Thread) {
        m_pZorva->LogMessage("ConnectDisconnect thread already running");
        return true;
    }

    mailbox.Open();
    m_Thread = CThread{[this] { ThreadRoutine(); }};
    return static_cast<bool>(m_Thread);
}

void CConnectDisconnect::Shutdown()
{
    const DebugSource log{m_pZorva->Logger(), "CConnectDisconnect.Shutdown(): "};
    log("entered");
    if (!m_Thread)
        return;

    log("request thread shutdown");
    mailbox.Close();
    // Discovery forgets a cancel that comes just before it starts.
    do {
        m_pZorva->CancelEnumerate();
    } while (!m_Thread.waitFor(cancelRepeatMs));
    m_Thread = {};
    OutputDebugStringA("Closing semaphore called.\n");
}

void CConnectDisconnect::ThreadRoutine()
{
    if (!platform::attempt([this] { Supervise({m_pZorva->Logger(), "CConnectDisconnect::ThreadRoutine"}); }))
        OutputDebugStringA("Connect disconnect thread is still running");
}

void CConnectDisconnect::Supervise(const DebugSource& log)
{
    while (const std::optional<Report> report = mailbox.Take()) {
        if (report->event == EVENT_POWER_SUSPEND) {
            log("Suspend called");
        } else if (report->event == EVENT_POWER_RESUME) {
            log("Resume called");
            RestoreSettings();
        } else if (DropLostConnection(report->connection, log)) {
            SearchUntilFound(log);
            return;
        }
    }
    OutputDebugStringA("CConnectDisconnect::ThreadRoutine thread shutdown");
}

// Without the turn a kept setting could overtake the one that the host is changing it to. A release has the
// turn while it waits for this thread, so the lock is only ever tried.
void CConnectDisconnect::RestoreSettings()
{
    platform::CriticalSection& turn = m_pZorva->TurnLock();
    while (!turn.tryLock()) {
        if (!mailbox.Pause(turnRetryMs))
            return;
        // A loss goes first: a command to a lost scanner keeps the turn for its whole time-out.
        if (mailbox.HasLoss())
            return mailbox.Post({EVENT_POWER_RESUME});
    }
    const platform::ScopeExit unlock{[&turn] { turn.unlock(); }};
    m_pZorva->SendTempCommands();
}

// A firmware update has the connection until it ends, and by then has outdated the report of a scanner that
// only restarted.
bool CConnectDisconnect::DropLostConnection(std::intptr_t connection, const DebugSource& log)
{
    const CCritSecGuard guard{m_pZorva->ConnectionLock()};
    if (connection != m_pZorva->ConnectionNumber())
        return false;

    OutputDebugStringA("CConnectDisconnect::ThreadRoutine thread shutdown  ");
    log("Disconnect event signaled");
    m_pQueue->ProcessSUE(OPOS_SUE_POWER_OFF_OFFLINE);
    m_pZorva->SetInUse(false);
    m_pZorva->DisConnect();
    return true;
}

void CConnectDisconnect::SearchUntilFound(const DebugSource& log)
{
    bool running = mailbox.Pause(pauseAfterLossMs);
    log("Online Polling Frequency in ms", m_pZorva->GetPollFrequency());
    for (; running; running = mailbox.Pause(m_pZorva->GetPollFrequency())) {
        const std::uint32_t timeoutMs =
            std::max<std::uint32_t>(m_pCommon->m_nCommandTimeout, leastRecoveryTimeoutMs);
        if (m_pZorva->Enumerate(m_pCommon->m_ConDescriptor.get(), false, timeoutMs) == BRIDGE_OK) {
            log("Device connected back");
            m_pQueue->ProcessSUE(OPOS_SUE_POWER_ONLINE);
            return;
        }
    }
}
