#include "sdk/common/Stopper.h"

#include "sdk/common/Logger.h"

void CStopper::setCancelFlag(const CancelFlag* flag)
{
    const CLogHelper log{"CStopper::setCancelFlag"};
    cancelFlag = flag;
}

void CStopper::setTimeout(std::uint32_t timeoutMs)
{
    const CLogHelper log{"CStopper::setTimeout"};
    log.trace("Set Timeout:", timeoutMs);
    alarm.stop();
    if (timeoutMs > 0) {
        alarm.setTimeout(timeoutMs);
        alarm.start();
    }
}

void CStopper::stopWith(const CStopper& owner)
{
    setCancelFlag(owner.cancelFlag);
    setTimeout(owner.getRemaingTimeout());
}

bool CStopper::isCancelled() const
{
    const CLogHelper log{"CStopper::isCancelled"};
    const bool cancelled = cancelFlag && *cancelFlag;
    if (cancelled)
        log.trace("Cancelled!");
    return cancelled;
}

bool CStopper::isStopped() const
{
    constexpr LogSource log{"CStopper::isStopped"};
    if (isCancelled()) {
        log.trace("Canceled...");
        return true;
    }
    if (isTimeout()) {
        log.trace("Timeout...");
        return true;
    }
    return false;
}

std::uint32_t CStopper::getRemaingTimeout() const
{
    const CLogHelper log{"CStopper::getRemaingTimeout"};
    return alarm.getRemaining();
}
