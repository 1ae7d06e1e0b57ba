#pragma once

#include "platform/Clock.h"

#include <cstdint>

// A deadline on the tick count, for the use of one thread. A timeout of 0 means none.
class CAlarmClock {
public:
    CAlarmClock() = default;

    // A clock that is already running, unless the timeout is 0.
    explicit CAlarmClock(std::uint32_t timeoutMs);

    // Refused while the clock runs.
    void setTimeout(std::uint32_t timeoutMs);
    void start();
    void stop();
    bool isTimeout() const;

    // Fit to be handed on as another timeout: 0 only for a clock that does not run, 1 for one that has run
    // out.
    std::uint32_t getRemaining() const;

private:
    std::uint32_t timeout = 0;
    bool started = false;
    platform::Stopwatch sinceStart;
};
