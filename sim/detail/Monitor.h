// A lock with its condition, on a clock that a moved tick count does not disturb. The standard ones are too
// slow under Wine for a simulator that is also the benchmark's floor.
#pragma once

#include "platform/Win32.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace sim::detail {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

inline constexpr Time never = Time::max();

// How long the simulator waits for something that should happen.
inline constexpr std::chrono::milliseconds patience{30000};

inline DWORD millisecondsUntil(Time time)
{
    if (time == never)
        return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(time - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// Needs no set-up and no tear-down, and so may be a global.
struct Monitor {
    void notify() { WakeAllConditionVariable(&changed); }

    SRWLOCK slim{};
    CONDITION_VARIABLE changed{};
};

// Holds a monitor until the scope ends. Its holder must not take it again.
class Lock {
public:
    explicit Lock(Monitor& monitor) : monitor{monitor} { AcquireSRWLockExclusive(&monitor.slim); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { ReleaseSRWLockExclusive(&monitor.slim); }

    void sleep(Time deadline) { sleep(monitor.changed, deadline); }
    void sleep(CONDITION_VARIABLE& signal, Time deadline)
    {
        SleepConditionVariableSRW(&signal, &monitor.slim, millisecondsUntil(deadline), 0);
    }

    // False when the deadline came first.
    template <typename Predicate>
    bool wait(Time deadline, Predicate done)
    {
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            sleep(deadline);
        }
        return true;
    }

    // Anything that the monitor guards may have changed afterwards.
    void runUnlocked(const std::function<void()>& action) noexcept
    {
        ReleaseSRWLockExclusive(&monitor.slim);
        action();
        AcquireSRWLockExclusive(&monitor.slim);
    }

private:
    Monitor& monitor;
};

} // namespace sim::detail
