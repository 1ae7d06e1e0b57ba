#pragma once

#include "sdk/port/FilterDriver.h"

#include <string>

// Finds the remote-management twin of one of the filter driver's COM ports. It keeps no state.
class CSerialFilterDriver : public CFilterDriver {
public:
    // The twin's whole path for a name such as "COM5"; empty when the port has none.
    std::string getFDVekPort(const std::string& lobPort) override;
};
