#pragma once

#include "sdk/port/FilterDriver.h"

#include <string>
#include <vector>

// Finds the remote-management twins of the filter driver's HID interfaces. It keeps no state.
class CUsbHidFilterDriver : public CFilterDriver {
public:
    // The twin's whole path for an interface's device path; empty when the interface has none.
    std::string getFDVekPort(const std::string& hidPath) override;

    static std::vector<std::string> listVekHidDevice();
};
