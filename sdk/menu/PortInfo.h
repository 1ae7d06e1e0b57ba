#pragma once

#include "sdk/port/InterfacePort.h"

#include <cstdint>
#include <string>

// An open port and how menu commands are exchanged on it. One thread uses it at a time.
struct PORTINFO {
    InterfacePort* port = nullptr;    // Not owned.
    std::string prepareData;          // Written before each command and after each reply, unless empty.
    std::uint32_t pollIntervalMs = 0; // The pause after a read that brought nothing.
    std::int32_t readRetries = 0;     // How many such reads a reply may take; below 0 it is not read at all.
    bool byteByByte = false;          // Each byte of a request is a write of its own.

    // Of the latest request write or reply read. ERROR_DEVICE_NOT_CONNECTED means that the device has gone.
    std::uint32_t lastResult = ERROR_SUCCESS;
    std::string errorText;
};
