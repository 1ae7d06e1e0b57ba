#include "sdk/connection/SerialDisconnectMonitor.h"

#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"

namespace {

constexpr std::uint32_t pollSleepMs = 5;

} // namespace

CSerialDisconnectMonitor::CSerialDisconnectMonitor(std::string portName)
    : CDisconnectMonitor{std::move(portName)}
{
    const CLogHelper log{"CSerialDisconnectMonitor::CSerialDisconnectMonitor"};
}

CSerialDisconnectMonitor::~CSerialDisconnectMonitor()
{
    const CLogHelper log{"CSerialDisconnectMonitor::~CSerialDisconnectMonitor"};
    running = false;
    thread.join(log);
}

MonitorResult CSerialDisconnectMonitor::setCallback(DisconnectCallback newCallback)
{
    const CLogHelper log{"CSerialDisconnectMonitor::setCallback"};
    return storeCallback(log, newCallback);
}

MonitorResult CSerialDisconnectMonitor::startThread(InterfacePort* port)
{
    const CLogHelper log{"CSerialDisconnectMonitor::startThread"};
    if (const MonitorResult refusal = checkPort(log, port))
        return refusal;

    // In this order, so that the poll cannot take an unheard suspend for a loss.
    powerMonitor.startThread();
    thread = CThread{[this, port] { threadRoutine(*port); }};
    return MONITOR_OK;
}

void CSerialDisconnectMonitor::threadRoutine(InterfacePort& port)
{
    const CLogHelper log{"CSerialDisconnectMonitor::threadRoutine"};
    auto* const serialPort = dynamic_cast<CSerialPort*>(&port);
    if (!serialPort) {
        log.error("convert to CSerialPort failed!");
        return;
    }

    for (; running; Sleep(pollSleepMs)) {
        if (!serialPort->isSignalOn(allModemLines)) {
            log.trace("RS232 line change to low!", allModemLines);
            if (stateCell == POWER_NORMAL) {
                log.trace("Not in suspend state!!!");
                report(log, EVENT_DEVICE_DISCONNECTED);
                return;
            }
        }
        reportPowerChange(log);
    }
}

void CSerialDisconnectMonitor::reportPowerChange(const LogSource& log)
{
    PowerMonitorState state = stateCell;
    if (state == POWER_SUSPEND_SEEN && suspendReportDue) {
        log.trace("power suspend detect, now report to callback!");
        report(log, EVENT_POWER_SUSPEND);
        suspendReportDue = false;
    } else if (state == POWER_RESUME_SEEN) {
        // The next suspend may be marked already, and must not be erased.
        stateCell.compare_exchange_strong(state, POWER_NORMAL);
        log.trace("power resume detect, now report to callback!");
        report(log, EVENT_POWER_RESUME);
        suspendReportDue = true;
    }
}
