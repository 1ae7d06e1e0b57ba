#pragma once

#include "sdk/connection/DisconnectMonitor.h"
#include "sdk/connection/MonitorWindow.h"

#include <optional>

// Hears of the removal of every HID interface, and then asks its own port whether the device is still there.
// The same window hears of suspend and resume.
class CUsbHidDisconnectMonitor : public CDisconnectMonitor {
public:
    explicit CUsbHidDisconnectMonitor(std::string portName);
    ~CUsbHidDisconnectMonitor() override;

    MonitorResult setCallback(DisconnectCallback callback) override;
    MonitorResult startThread(InterfacePort* port) override;

private:
    // These run on the window's thread.
    void threadRoutine();
    void watch(const LogSource& log, HWND listener);
    std::optional<LRESULT> WinProcCallback(UINT message, WPARAM wParam);
    void notifyOnDisconnect();
    void notifyOnPowerChange(DisconnectEvent event);

    InterfacePort* port = nullptr;
    CMonitorWindow window;
};
