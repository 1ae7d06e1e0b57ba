#pragma once

#include "platform/Handle.h"
#include "sdk/menu/PortInfo.h"

#include <utility>

// Lets replies on a port take this many empty reads until the result goes out of scope.
[[nodiscard]] inline auto withReadRetries(PORTINFO& portInfo, int readRetries)
{
    const int saved = std::exchange(portInfo.readRetries, readRetries);
    return platform::ScopeExit{[&portInfo, saved] { portInfo.readRetries = saved; }};
}
