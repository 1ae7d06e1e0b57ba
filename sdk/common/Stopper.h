#pragma once

#include "sdk/common/AlarmClock.h"

#include <atomic>
#include <cstdint>

using CancelFlag = std::atomic<bool>;

// The cancelled-or-timed-out check that a long operation makes between its steps. One thread uses a stopper;
// any thread may set the cancel flag, whose owner outlives the stopper.
class CStopper {
public:
    virtual ~CStopper() = default;

    void setCancelFlag(const CancelFlag* flag);

    // The deadline runs from this call; 0 means none.
    void setTimeout(std::uint32_t timeoutMs);

    // Takes over the owner's cancel flag and the time that the owner has left.
    void stopWith(const CStopper& owner);

    bool isCancelled() const;
    bool isTimeout() const { return alarm.isTimeout(); }
    bool isStopped() const;
    std::uint32_t getRemaingTimeout() const;

private:
    const CancelFlag* cancelFlag = nullptr;
    CAlarmClock alarm;
};
