// Time as elapsed ticks, which stays right when the tick count wraps.
#pragma once

#include "platform/Win32.h"

#include <cstdint>

namespace platform {

class Stopwatch {
public:
    void restart() { start = GetTickCount(); }
    std::uint32_t elapsedMs() const { return GetTickCount() - start; }

    // What is left of a limit that began at the start; 0 once it has run out. INFINITE never does.
    std::uint32_t remainingMs(std::uint32_t limitMs) const
    {
        if (limitMs == INFINITE)
            return INFINITE;
        const std::uint32_t elapsed = elapsedMs();
        return elapsed < limitMs ? limitMs - elapsed : 0;
    }

private:
    std::uint32_t start = GetTickCount();
};

} // namespace platform
