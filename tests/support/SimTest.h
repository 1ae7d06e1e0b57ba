#pragma once

#include "sim/Machine.h"
#include "tests/support/Support.h"

// A test on a simulated machine, with the test program attached. It fails if a device is still open once the
// test's own fixture members are gone.
class SimTest : public testing::Test {
protected:
    SimTest() { machine.attach(); }
    ~SimTest() override { EXPECT_THAT(machine.leftOpen(), testing::IsEmpty()); }

    sim::Machine machine;
};
