#pragma once

#include "sim/Machine.h"
#include "tests/support/Support.h"

#include <chrono>
#include <cstddef>
#include <string>

// A test on a simulated machine, with the test program attached. It fails if a device is still open once the
// test's own fixture members are gone.
class SimTest : public testing::Test {
protected:
    SimTest() { machine.attach(); }
    ~SimTest() override { EXPECT_THAT(machine.leftOpen(), testing::IsEmpty()); }

    sim::Machine machine;
};

// The scanner begins a scan of `length` characters, which arrives at the pace of 9600 baud: some 960
// characters a second. What the scanner sends after it comes at once again.
inline void startLongScan(sim::Scanner& scanner, std::size_t length)
{
    scanner.splitOutput({10});
    scanner.paceOutput(std::chrono::microseconds{10417});
    EXPECT_TRUE(scanner.scan(std::string(length, '7')));
    scanner.paceOutput({});
    scanner.splitOutput({});
}

// The next program to open the scanner's data port finds a long scan on its way.
inline void scanAsOpened(sim::Scanner& scanner, std::size_t length)
{
    scanner.port().whenOpened([&scanner, length] { startLongScan(scanner, length); });
}
