#pragma once

#include "sdk/device/Device.h"
#include "sdk/port/SerialSetup.h"

#include <cstdint>
#include <string>
#include <vector>

// The discovery method that is refused. Any other value opens and questions each port.
inline constexpr int breakDiscoveryMethod = 1;

// What an enumeration is to look for. Names of ports and products are compared without regard to case.
class CDiscoveryTemplate {
public:
    virtual ~CDiscoveryTemplate() = default;

    // Drops every -1 from the four lists of numbers, and gives those that are then empty their defaults.
    void setDefaultValues();

    bool isMaxCountReached(const DeviceList& devices) const;

    // Tried on every serial port but a USB one: each data format at each baud rate, in this order.
    std::vector<int> baudRates;
    std::vector<int> dpsCodes;

    int discoveryMethod = 0;

    // Searched in this order. The default leaves out EIT_SERIAL_OTHER.
    std::vector<InterfaceType> interfaceTypes;
    std::vector<InterfaceUsage> usages;

    // The search ends when the caller's list holds this many devices; 0 means no limit.
    int maxCount = 0;

    // Empty for any.
    std::vector<std::string> namedProducts;
    std::vector<std::string> namedPorts;

    int deviceInfoLevel = fullInfoLevel;

    // Left out by port name, and by usage, interface type and serial number. They stay the caller's, and must
    // outlive the enumeration.
    std::vector<const CDevice*> excludedDevices;

    // Pieces of the device names of the other drivers' ports to search; empty for all.
    std::vector<std::string> otherSerialPatterns;

    // An RS-232 port is probed only when one of these modem lines (MS_ bits) is on. Without any of them,
    // every port is probed.
    std::uint32_t lineCheckMask = allModemLines;
};
