#include "platform/Sync.h"

#include "sdk/common/Thread.h"
#include "tests/support/SimTest.h"

#include <atomic>

using ConditionTest = SimTest;

// Wakes that change nothing, and a tick count that wraps and leaps past the limit meanwhile.
TEST_F(ConditionTest, AWaitEndsAtItsLimitAndNotBeforeHoweverOftenItWakes)
{
    constexpr std::uint32_t limitMs = 500;
    machine.setTickCount(0xFFFFFF00);
    platform::StaticLock lock;
    platform::Condition changed;
    std::atomic<bool> over = false;
    CThread waker{[&] {
        for (int wake = 0; !over; ++wake) {
            if (wake == 20)
                machine.advanceTicks(2 * limitMs);
            changed.notifyAll();
            Sleep(1);
        }
    }};

    const platform::LockGuard guard{lock};
    const platform::Stopwatch watch;
    EXPECT_FALSE(changed.wait(lock, limitMs, [] { return false; }));
    over = true;
    EXPECT_GE(watch.elapsedMs(), limitMs);
    waker.join(LogSource{"test"});
}

// Nothing wakes the waiter here, so a sleep for the whole limit instead of what is left would outlast the
// test.
TEST_F(ConditionTest, AWaitSleepsOnlyForWhatIsLeftOfItsLimit)
{
    constexpr std::uint32_t limitMs = 3600000;
    platform::CriticalSection lock;
    platform::Condition changed;
    bool first = true;

    // The first check finds all but a moment of the limit gone, and each later one a moment more.
    const platform::LockGuard guard{lock};
    EXPECT_FALSE(changed.wait(lock, limitMs, [&] {
        machine.advanceTicks(std::exchange(first, false) ? limitMs - 100 : 100);
        return false;
    }));
}
