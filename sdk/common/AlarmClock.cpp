#include "sdk/common/AlarmClock.h"

#include "sdk/common/Logger.h"

CAlarmClock::CAlarmClock(std::uint32_t timeoutMs) : timeout{timeoutMs}
{
    if (timeout > 0)
        start();
}

void CAlarmClock::setTimeout(std::uint32_t timeoutMs)
{
    constexpr LogSource log{"CAlarmClock::setTimeout"};
    if (started)
        log.trace("Please stop the alarm clock at first. Then set the timeout");
    else
        timeout = timeoutMs;
}

void CAlarmClock::start()
{
    constexpr LogSource log{"CAlarmClock::start"};
    if (timeout == 0 || started) {
        log.trace("Already started or timeout====0.");
        log.trace("Already active:", timeout);
        log.trace("Already active:", started);
        return;
    }
    sinceStart.restart();
    started = true;
}

void CAlarmClock::stop()
{
    const CLogHelper log{"CAlarmClock::stop"};
    started = false;
}

bool CAlarmClock::isTimeout() const
{
    constexpr LogSource log{"CAlarmClock::isTimeout"};
    if (!started) {
        log.trace("not started or no timeout");
        log.trace("Timeout value:", timeout);
        log.trace("Status value:", started);
        return false;
    }

    const std::uint32_t remaining = sinceStart.remainingMs(timeout);
    if (remaining == 0)
        log.trace("Timeout.");
    else
        log.trace("Remaining ", remaining);
    return remaining == 0;
}

std::uint32_t CAlarmClock::getRemaining() const
{
    constexpr LogSource log{"CAlarmClock::getRemaining"};
    if (!started)
        return 0;

    const std::uint32_t remaining = sinceStart.remainingMs(timeout);
    if (remaining == 0)
        return 1;
    log.trace("Already active:", remaining);
    return remaining;
}
