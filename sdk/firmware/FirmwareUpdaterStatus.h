#pragma once

#include <cstdint>

enum FirmwareUpdaterStatus : std::uint32_t {
    FWU_OK = 0,
    FWU_FAILURE = 1,         // Whatever is not listed here, a cancelled flash included.
    FWU_LIBRARY_OR_FILE = 2, // The flashing library is missing or does not load, or it refused the file.
    FWU_DEVICE_BLOCKED = 4,  // The scanner is being flashed already, by this process or another.
    FWU_NOT_INITIALIZED = 5,
};
