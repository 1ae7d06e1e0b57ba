/*
 * Moves the simulated tick count by whole hours and checks what stoppers and an alarm clock report
 * afterwards. A helper follows another stopper through stopWith, so its answers show whether the
 * cancel flag or the deadline has reached it.
 */
#include "sdk/common/Stopper.h"

#include "tests/support/SimTest.h"

using testing::AllOf;
using testing::Gt;
using testing::Le;

namespace {

// Time is moved in steps so large that the real time which passes meanwhile does not matter.
constexpr std::uint32_t hour = 3600000;

using Stopper = SimTest;

} // namespace

TEST_F(Stopper, WithoutATimeoutOnlyTheCancelFlagStopsItAndItsHelpers)
{
    CancelFlag cancelled{false};
    CStopper owner;
    owner.setCancelFlag(&cancelled);
    owner.setTimeout(hour);
    // 0 takes the timeout back. With the one hour still set, the two hours below would stop both.
    owner.setTimeout(0);
    CStopper helper;
    helper.stopWith(owner);

    machine.advanceTicks(2 * hour);
    EXPECT_FALSE(owner.isStopped());
    EXPECT_FALSE(helper.isStopped());
    EXPECT_EQ(owner.getRemaingTimeout(), 0U);

    cancelled = true;
    EXPECT_TRUE(helper.isStopped());
    EXPECT_FALSE(helper.isTimeout());
}

TEST_F(Stopper, TheDeadlineHoldsAcrossAWrapOfTheTickCount)
{
    // One hour short of the 32-bit wrap, so the move of two hours ends one hour past zero.
    machine.setTickCount(0U - hour);
    CStopper stopper;
    stopper.setTimeout(5 * hour);
    EXPECT_FALSE(stopper.isStopped());

    machine.advanceTicks(2 * hour);
    EXPECT_FALSE(stopper.isStopped());
    // Five hours less two leave three, and the real time that passes may take a little off.
    EXPECT_THAT(stopper.getRemaingTimeout(), AllOf(Gt(2 * hour), Le(3 * hour)));
    CStopper helper;
    helper.stopWith(stopper);

    // 0 would give a helper no deadline at all.
    machine.advanceTicks(3 * hour);
    EXPECT_TRUE(stopper.isStopped());
    EXPECT_TRUE(helper.isTimeout());
    EXPECT_EQ(stopper.getRemaingTimeout(), 1U);

    stopper.setTimeout(hour);
    EXPECT_FALSE(stopper.isStopped());
}

TEST_F(Stopper, ARunningAlarmClockKeepsItsTimeoutAndItsStart)
{
    CAlarmClock alarm{2 * hour};
    machine.advanceTicks(hour);
    // Neither call may count while the clock runs: nine hours, or a restart at hour one, would put
    // the end after hour two.
    alarm.setTimeout(9 * hour);
    alarm.start();
    machine.advanceTicks(hour);
    EXPECT_TRUE(alarm.isTimeout());

    alarm.stop();
    EXPECT_FALSE(alarm.isTimeout());
}
