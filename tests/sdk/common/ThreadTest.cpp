#include "sdk/common/Thread.h"

#include "tests/support/Support.h"

#include <stdexcept>

TEST(Thread, AnExceptionEndsOnlyTheThreadAndItsRoutineIsFreed)
{
    const auto shared = std::make_shared<int>(0);
    CThread thread{[shared] {
        *shared = 1;
        throw std::runtime_error{"lost"};
    }};
    thread.join(LogSource{"test"});

    EXPECT_FALSE(thread);
    EXPECT_EQ(*shared, 1);
    EXPECT_EQ(shared.use_count(), 1);
}
