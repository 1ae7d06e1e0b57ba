#include "sdk/connection/UsbHidDisconnectMonitor.h"

#include "platform/Hid.h"
#include "sdk/connection/PowerMonitor.h"
#include "sdk/port/UsbHidPort.h"

#include <dbt.h>

namespace {

// Null when the system refuses.
HDEVNOTIFY registerDeviceNotification(HWND listener)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{.dbcc_size = sizeof filter,
                                           .dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE};
    HidD_GetHidGuid(&filter.dbcc_classguid);
    return RegisterDeviceNotificationW(listener, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

} // namespace

CUsbHidDisconnectMonitor::CUsbHidDisconnectMonitor(std::string portName)
    : CDisconnectMonitor{std::move(portName)}
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::CUsbHidDisconnectMonitor"};
}

CUsbHidDisconnectMonitor::~CUsbHidDisconnectMonitor()
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::~CUsbHidDisconnectMonitor"};
    window.stop(log);
}

MonitorResult CUsbHidDisconnectMonitor::setCallback(DisconnectCallback newCallback)
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::setCallback"};
    return storeCallback(log, newCallback);
}

MonitorResult CUsbHidDisconnectMonitor::startThread(InterfacePort* watchedPort)
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::startThread"};
    if (const MonitorResult refusal = checkPort(log, watchedPort))
        return refusal;

    port = watchedPort;
    window.start([this] { threadRoutine(); });
    return MONITOR_OK;
}

void CUsbHidDisconnectMonitor::threadRoutine()
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::threadRoutine"};
    CMonitorWindow::withWindow(
        log, L"disconnectWindow", L"Monitor",
        [this](UINT message, WPARAM wParam, LPARAM) { return WinProcCallback(message, wParam); },
        [&](HWND listener) { watch(log, listener); });
}

void CUsbHidDisconnectMonitor::watch(const LogSource& log, HWND listener)
{
    if (!dynamic_cast<CUsbHidPort*>(port)) {
        log.error("can't convert to Usb Hid port!");
        return;
    }

    const HDEVNOTIFY notification = registerDeviceNotification(listener);
    if (!notification) {
        log.error(SystemMessage{GetLastError()});
        return;
    }
    const platform::ScopeExit unregister{[&] {
        if (!UnregisterDeviceNotification(notification))
            log.error(SystemMessage{GetLastError()});
    }};

    // Nobody will tell of a removal that came before the registration.
    notifyOnDisconnect();
    window.pumpMessages();
}

std::optional<LRESULT> CUsbHidDisconnectMonitor::WinProcCallback(UINT message, WPARAM wParam)
{
    constexpr LogSource log{"WinProcCallback"};
    if (message != WM_DEVICECHANGE && message != WM_POWERBROADCAST)
        return std::nullopt;

    // A scanner with several interfaces is removed several times over, and must be reported once.
    if (!window.isRunning())
        return TRUE;

    if (message == WM_POWERBROADCAST) {
        if (const auto state = readPowerBroadcast(log, wParam))
            notifyOnPowerChange(*state == POWER_SUSPEND_SEEN ? EVENT_POWER_SUSPEND : EVENT_POWER_RESUME);
    } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
        log.trace("device remove complete event occur in call back procedure!");
        notifyOnDisconnect();
    }
    return TRUE;
}

void CUsbHidDisconnectMonitor::notifyOnDisconnect()
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::notifyOnDisconnect"};
    if (!port->isDisconnected())
        return;

    log.trace("The device disconnect already!!!\n");
    report(log, EVENT_DEVICE_DISCONNECTED);
    window.quit();
}

void CUsbHidDisconnectMonitor::notifyOnPowerChange(DisconnectEvent event)
{
    const CLogHelper log{"CUsbHidDisconnectMonitor::notifyOnPowerChange"};
    report(log, event);
}
