#include "sdk/connection/DisconnectMonitor.h"

#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Thread.h"

void CDisconnectMonitor::setContext(std::intptr_t newContext)
{
    const CCritSecGuard guard{lock};
    context = newContext;
}

void CDisconnectMonitor::reportMissedLoss(const LogSource& log)
{
    const CCritSecGuard guard{lock};
    if (std::exchange(lossMissed, false))
        report(log, EVENT_DEVICE_DISCONNECTED);
}

MonitorResult CDisconnectMonitor::storeCallback(const LogSource& log, DisconnectCallback newCallback)
{
    if (!newCallback) {
        log.error("null callback pointer passed in!");
        return MONITOR_NULL_CALLBACK;
    }
    const CCritSecGuard guard{lock};
    callback = newCallback;
    return MONITOR_OK;
}

MonitorResult CDisconnectMonitor::checkPort(const LogSource& log, const InterfacePort* port)
{
    if (port)
        return MONITOR_OK;
    log.error("null communication port!");
    return MONITOR_NULL_PORT;
}

void CDisconnectMonitor::report(const LogSource& log, DisconnectEvent event)
{
    const CCritSecGuard guard{lock};
    if (!callback) {
        log.error("null call back pointer!");
        lossMissed |= event == EVENT_DEVICE_DISCONNECTED;
        return;
    }
    const CThread detached{
        [job = DisconnectReportJob{callback, context, portName, event}] { callBackViaThread(job); }};
}

void CDisconnectMonitor::callBackViaThread(const DisconnectReportJob& job)
{
    job.callback(job.context, job.portName, job.event);
}
