#include "sdk/connection/MonitorWindow.h"

void CMonitorWindow::start(std::function<void()> routine)
{
    thread = CThread{[this, routine = std::move(routine)] {
        const platform::ScopeExit ended{[this] { settled.set(); }};
        routine();
    }};
    if (thread)
        settled.wait(INFINITE);
}

void CMonitorWindow::stop(const LogSource& log)
{
    quit();
    thread.join(log);
}

void CMonitorWindow::withWindow(const LogSource& log, const wchar_t* className, const wchar_t* title,
                                platform::Window::Handler handler, const std::function<void(HWND)>& watch)
{
    // A message-only window would get no broadcasts.
    const platform::WindowTraits traits{.className = className,
                                        .title = title,
                                        .module = GetModuleHandleW(nullptr),
                                        .classStyle = CS_HREDRAW | CS_VREDRAW | CS_OWNDC,
                                        .style = WS_OVERLAPPEDWINDOW,
                                        .extendedStyle = WS_EX_APPWINDOW | WS_EX_CLIENTEDGE,
                                        .x = CW_USEDEFAULT,
                                        .width = 640,
                                        .height = 480};
    platform::Window window{std::move(handler)};
    if (!window.create(traits)) {
        log.error(SystemMessage{GetLastError()});
        return;
    }

    watch(window.get());
    if (!window.destroy())
        log.error(SystemMessage{GetLastError()});
}

void CMonitorWindow::pumpMessages()
{
    settled.set();

    constexpr DWORD messageWaiting = WAIT_OBJECT_0 + 1;
    const HANDLE signal = quitting.get();
    while (MsgWaitForMultipleObjectsEx(1, &signal, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
           messageWaiting) {
        // Broadcasts are sent, not posted: they reach the window from inside PeekMessage.
        MSG message;
        while (running && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void CMonitorWindow::quit()
{
    running = false;
    quitting.set();
}
