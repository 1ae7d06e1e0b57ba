#include "sdk/common/Thread.h"

#include "tests/support/Support.h"

#include <stdexcept>

TEST(Thread, AnExceptionEndsOnlyTheThreadAndAJoinFreesItsRoutineAndLetsItGo)
{
    const auto shared = std::make_shared<int>(0);
    CThread thread{[shared] {
        *shared = 1;
        throw std::runtime_error{"lost"};
    }};
    const DWORD id = thread.id();
    thread.join(LogSource{"test"});

    EXPECT_FALSE(thread);
    EXPECT_EQ(*shared, 1);
    EXPECT_EQ(shared.use_count(), 1);
    // A handle that the join kept would keep the ended thread in the system. A running thread of that id is
    // another one, which took the id over.
    const platform::Handle kept{OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id)};
    DWORD exitCode = STILL_ACTIVE;
    EXPECT_TRUE(!kept || (GetExitCodeThread(kept.get(), &exitCode) && exitCode == STILL_ACTIVE))
        << "The joined thread is still held";
}
