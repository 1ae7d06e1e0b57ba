#pragma once

#include "platform/Sync.h"
#include "sdk/common/Logger.h"
#include "sdk/connection/DisconnectCallback.h"

#include <cstdint>
#include <string>

class InterfacePort;

enum MonitorResult : std::uint32_t {
    MONITOR_OK = 0,
    MONITOR_NULL_CALLBACK = 1,
    MONITOR_NULL_PORT = 2,
};

// Watches an open port for the loss of its device, and the machine for suspend and resume. It reports nothing
// after a loss. The callback and its context may be set while it runs.
class CDisconnectMonitor {
public:
    // Waits for the monitor's own threads, but not for a callback.
    virtual ~CDisconnectMonitor() = default;

    virtual void setContext(std::intptr_t context);
    virtual MonitorResult setCallback(DisconnectCallback callback) = 0;

    // The port stays open for as long as the monitor lives. Returns once the monitor watches.
    virtual MonitorResult startThread(InterfacePort* port) = 0;

    // An event that finds no callback is dropped. A loss is the one that nothing would ever make up for, so
    // whoever sets a callback late can ask for it.
    void reportMissedLoss(const LogSource& log);

protected:
    explicit CDisconnectMonitor(std::string portName) : portName{std::move(portName)} {}

    MonitorResult storeCallback(const LogSource& log, DisconnectCallback callback);
    static MonitorResult checkPort(const LogSource& log, const InterfacePort* port);

    // Hands the event to the callback on a new thread.
    void report(const LogSource& log, DisconnectEvent event);

private:
    // All that a report's thread needs, since it may outlive the monitor.
    struct DisconnectReportJob {
        DisconnectCallback callback;
        std::intptr_t context;
        std::string portName;
        DisconnectEvent event;
    };

    static void callBackViaThread(const DisconnectReportJob& job);

    const std::string portName;

    platform::CriticalSection lock; // Guards the rest.
    DisconnectCallback callback = nullptr;
    std::intptr_t context = 0;
    bool lossMissed = false;
};
