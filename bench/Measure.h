// The measurements that are taken in the same way of the library and of its floors.
#pragma once

#include "platform/Sync.h"
#include "sim/Scanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

inline double nowMs()
{
    return std::chrono::duration<double, std::milli>{std::chrono::steady_clock::now().time_since_epoch()}
        .count();
}

class Samples {
public:
    // Calls `measure` with 0, 1, 2 and so on, and keeps what it gives.
    Samples(int count, auto measure)
    {
        for (int i = 0; i < count; ++i)
            values.push_back(measure(i));
        std::ranges::sort(values);
    }

    double percentile(std::size_t percent) const { return values[values.size() * percent / 100]; }
    double median() const { return percentile(50); }

private:
    std::vector<double> values;
};

// The moment at which something reached the end of its road.
class Arrival {
public:
    void note()
    {
        time = nowMs();
        noted.set();
    }

    double await() const
    {
        if (!noted.wait(30000))
            throw std::runtime_error{"Nothing arrived"};
        return time;
    }

private:
    std::atomic<double> time = 0;
    platform::Event noted{platform::Event::Reset::Automatic};
};

inline double durationMs(auto work)
{
    const double start = nowMs();
    work();
    return nowMs() - start;
}

// Each sample follows a pause of another length, so that together they meet a 5 ms poll in every phase.
inline Samples inEveryPhase(auto measure)
{
    return {500, [&](int i) {
                Sleep(1 + i % 5);
                const double extraMs = i / 5 % 10 / 10.0;
                for (const double start = nowMs(); nowMs() < start + extraMs;) {
                }
                return measure();
            }};
}

inline Samples scanLatency(sim::Scanner& scanner, const Arrival& arrival)
{
    return inEveryPhase([&] {
        const double start = nowMs();
        scanner.scan("2012345678903", sim::ean13);
        return arrival.await() - start;
    });
}

// Milliseconds of this process's processor time for each second in which the calling thread does nothing.
inline Samples idleProcessorTime()
{
    const auto usedMs = [] {
        FILETIME unused, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &unused, &unused, &kernel, &user);
        const auto ms = [](FILETIME time) {
            return (time.dwHighDateTime * 0x1p32 + time.dwLowDateTime) / 1e4;
        };
        return ms(kernel) + ms(user);
    };
    return {5, [&](int) {
                constexpr int seconds = 4;
                const double before = usedMs();
                Sleep(seconds * 1000);
                return (usedMs() - before) / seconds;
            }};
}
