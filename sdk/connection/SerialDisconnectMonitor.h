#pragma once

#include "sdk/common/Thread.h"
#include "sdk/connection/DisconnectMonitor.h"
#include "sdk/connection/PowerMonitor.h"

#include <atomic>

// Polls a serial port's modem lines: the scanner is there while any of them is on. Lines that drop between a
// suspend and its resume are no loss, so a power monitor runs beside the poll.
class CSerialDisconnectMonitor : public CDisconnectMonitor {
public:
    explicit CSerialDisconnectMonitor(std::string portName);
    ~CSerialDisconnectMonitor() override;

    MonitorResult setCallback(DisconnectCallback callback) override;
    MonitorResult startThread(InterfacePort* port) override;

private:
    void threadRoutine(InterfacePort& port);
    void reportPowerChange(const LogSource& log);

    std::atomic<bool> running = true;
    bool suspendReportDue = true; // The poll thread's.
    PowerStateCell stateCell = POWER_NORMAL;
    CPowerMonitor powerMonitor{stateCell};
    CThread thread;
};
