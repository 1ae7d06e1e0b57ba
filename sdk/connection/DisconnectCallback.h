#pragma once

#include <cstdint>
#include <string>

enum DisconnectEvent : int {
    EVENT_DEVICE_DISCONNECTED = 0, // The last report of a connection.
    EVENT_POWER_SUSPEND = 1,
    EVENT_POWER_RESUME = 2,
};

// Told of a DisconnectEvent. Each call has a thread of its own, so calls may overlap, come in any order, and
// still run after the connection is gone. The callback may disconnect.
using DisconnectCallback = void (*)(std::intptr_t context, std::string portName, int event);
