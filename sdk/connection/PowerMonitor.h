#pragma once

#include "sdk/connection/MonitorWindow.h"

#include <atomic>
#include <optional>

class CDataCollection;

enum PowerMonitorState : int {
    POWER_NORMAL = 0,
    POWER_SUSPEND_SEEN = 1,
    POWER_RESUME_SEEN = 2,
};

// The power monitor writes what it has seen; the reader writes POWER_NORMAL back after a resume.
using PowerStateCell = std::atomic<PowerMonitorState>;

// What a WM_POWERBROADCAST says, if it is a suspend or the resume that always follows one. These are logged.
std::optional<PowerMonitorState> readPowerBroadcast(const LogSource& log, WPARAM event);

// Hears, on a thread of its own, that the machine goes to sleep and wakes up. What it is given outlives it.
class CPowerMonitor {
public:
    // Has the owner restore the scanner's settings after each resume.
    explicit CPowerMonitor(CDataCollection& owner);

    // Marks each suspend and resume in the cell.
    explicit CPowerMonitor(PowerStateCell& stateCell);

    // Waits for the owner's restoreSetting if that is running.
    virtual ~CPowerMonitor();

    // Returns once the monitor listens. One whose window cannot be made logs why and hears nothing.
    virtual void startThread();

private:
    void threadRoutine();
    std::optional<LRESULT> powerCallback(UINT message, WPARAM wParam);
    void changeState(PowerMonitorState state);
    void restoreSettings();

    CDataCollection* const owner = nullptr;
    PowerStateCell* const stateCell = nullptr;
    const wchar_t* const windowClassName;
    CMonitorWindow window;
};
