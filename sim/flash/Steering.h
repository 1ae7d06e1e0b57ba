// What the stand-in flashing library shares with the program that steers it. It lives in the program, which
// exports the function below, and so outlasts every load of the library. Both are built by one compiler on
// one C heap, so the standard containers may cross.
#pragma once

#include "sim/FlashLibrary.h"
#include "sim/detail/Monitor.h"

#include <string_view>

namespace sim::flash {

struct Steering {
    detail::Monitor monitor; // Guards the rest.
    FlashScript script;
    FlashRecord record;
    unsigned held = 0; // Flashes and calls.
};

using SteeringFunction = Steering* (*)();
inline constexpr const char* steeringExport = "simFlashSteering";

// How a good firmware file begins.
inline constexpr std::string_view firmwareMark = "SIMULATED FIRMWARE";

} // namespace sim::flash
