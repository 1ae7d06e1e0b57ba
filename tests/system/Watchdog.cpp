/*
 * Polls the oldest call in progress, speeds up the simulated clock when it is slow, and ends the
 * process when it hangs.
 */
#include "tests/system/Watchdog.h"

#include <iostream>

using namespace std::chrono_literals;

void Watchdog::run()
{
    constexpr std::uint32_t periodMs = 50;
    constexpr std::uint32_t leapMs = 2000;
    constexpr auto slow = 700ms;
    constexpr auto hung = 90s;

    while (!ending.wait(periodMs)) {
        const Clock::time_point now = Clock::now();
        const auto longest =
            calls.with([&](auto& list) { return list.empty() ? 0s : now - list.front().start; });
        if (longest > hung) {
            for (const CallInProgress& call : calls.get()) {
                std::cout << "HUNG: " << call.name << " on thread " << call.thread << " for "
                          << (now - call.start) / 1s << " s" << std::endl;
            }
            // Ends the process without running destructors, which could wait for the hung thread.
            TerminateProcess(GetCurrentProcess(), EXIT_FAILURE);
        }
        // Each poll adds 2000 ms, so a 30 s time-out passes in 15 polls, under a second.
        if (longest > slow && hurrying.with([](auto& condition) { return condition && condition(); }))
            machine.advanceTicks(leapMs);
    }
}
