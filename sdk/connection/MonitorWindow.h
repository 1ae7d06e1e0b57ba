#pragma once

#include "platform/Sync.h"
#include "platform/Window.h"
#include "sdk/common/Thread.h"

#include <atomic>
#include <functional>

// A monitor's thread, and the hidden top-level window through which it hears the system's broadcasts.
class CMonitorWindow {
public:
    // For the monitor's owner.

    // Runs the routine on the new thread, and returns once that pumps messages or has ended: no later
    // broadcast is missed.
    void start(std::function<void()> routine);

    // Waits for the message in hand, however long it takes. The monitor's destructor must call this.
    void stop(const LogSource& log);

    // For the routine.

    // Runs `watch` while the window exists. What the system refuses is logged.
    static void withWindow(const LogSource& log, const wchar_t* className, const wchar_t* title,
                           platform::Window::Handler handler, const std::function<void(HWND)>& watch);

    // Returns after quit or stop.
    void pumpMessages();
    void quit();

    // Messages that were already waiting can still arrive once this is false.
    bool isRunning() const { return running; }

private:
    std::atomic<bool> running = true;
    platform::Event quitting{platform::Event::Reset::Manual};
    platform::Event settled{platform::Event::Reset::Manual};
    CThread thread;
};
