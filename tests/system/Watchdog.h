#pragma once

#include "platform/Sync.h"

#include "sim/Machine.h"

#include <chrono>
#include <functional>
#include <list>
#include <string_view>
#include <thread>

// Ends the process, naming the calls in progress, when one of them hangs. Any thread may use it.
class Watchdog {
public:
    explicit Watchdog(sim::Machine& machine) : machine{machine} {}
    ~Watchdog() { ending.set(); }

    template <typename Call>
    auto watch(std::string_view name, Call call)
    {
        const auto entry = calls.with([&](auto& list) { return list.insert(list.end(), {name}); });
        const platform::ScopeExit returned{[&] { calls.with([&](auto& list) { list.erase(entry); }); }};
        return call();
    }

    // While this holds, a slow call makes the machine's tick count race, and does not sit out its time-out.
    void hurryWhile(std::function<bool()> condition) { hurrying.set(std::move(condition)); }

private:
    using Clock = std::chrono::steady_clock;

    struct CallInProgress {
        std::string_view name;
        Clock::time_point start = Clock::now();
        DWORD thread = GetCurrentThreadId();
    };

    void run();

    sim::Machine& machine;
    platform::Guarded<std::list<CallInProgress>> calls; // The oldest first.
    platform::Guarded<std::function<bool()>> hurrying;
    platform::Event ending{platform::Event::Reset::Manual};
    std::jthread thread{[this] { run(); }};
};
