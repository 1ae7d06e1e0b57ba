#include "sdk/connection/PowerMonitor.h"

#include "sdk/connection/DataCollection.h"

std::optional<PowerMonitorState> readPowerBroadcast(const LogSource& log, WPARAM event)
{
    switch (event) {
    case PBT_APMSUSPEND:
        log.trace("power suspend event come from os!!!");
        return POWER_SUSPEND_SEEN;
    case PBT_APMRESUMEAUTOMATIC:
        log.trace("power resume event come from os!!!");
        return POWER_RESUME_SEEN;
    default:
        return std::nullopt;
    }
}

CPowerMonitor::CPowerMonitor(CDataCollection& owner)
    : owner{&owner}, windowClassName{L"dataCollectionPowerMonitorWindow"}
{
    const CLogHelper log{"CPowerMonitor::CPowerMonitor"};
}

CPowerMonitor::CPowerMonitor(PowerStateCell& stateCell)
    : stateCell{&stateCell}, windowClassName{L"connectionPowerMonitorWindow"}
{
    const CLogHelper log{"CPowerMonitor::CPowerMonitor"};
}

CPowerMonitor::~CPowerMonitor()
{
    const CLogHelper log{"CPowerMonitor::~CPowerMonitor"};
    window.stop(log);
}

void CPowerMonitor::startThread()
{
    const CLogHelper log{"CPowerMonitor::startThread"};
    window.start([this] { threadRoutine(); });
}

void CPowerMonitor::threadRoutine()
{
    const CLogHelper log{"CPowerMonitor::threadRoutine"};
    CMonitorWindow::withWindow(
        log, windowClassName, L"powerMonitor",
        [this](UINT message, WPARAM wParam, LPARAM) { return powerCallback(message, wParam); },
        [this](HWND) { window.pumpMessages(); });
}

std::optional<LRESULT> CPowerMonitor::powerCallback(UINT message, WPARAM wParam)
{
    constexpr LogSource log{"powerCallback"};
    if (message != WM_POWERBROADCAST)
        return std::nullopt;

    if (const auto state = readPowerBroadcast(log, wParam)) {
        changeState(*state);
        if (*state == POWER_RESUME_SEEN)
            restoreSettings();
    }
    return TRUE;
}

void CPowerMonitor::changeState(PowerMonitorState state)
{
    const CLogHelper log{"CPowerMonitor::changeState"};
    if (stateCell)
        *stateCell = state;
}

void CPowerMonitor::restoreSettings()
{
    const CLogHelper log{"CPowerMonitor::restoreSettings"};
    if (owner)
        owner->restoreSetting();
}
