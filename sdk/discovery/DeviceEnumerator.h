#pragma once

#include "sdk/common/Stopper.h"
#include "sdk/discovery/DiscoveryTemplate.h"
#include "sdk/discovery/PortEnumerator.h"

#include <cstdint>
#include <string_view>

class CDeviceFactory;

enum EnumerationResult : std::int32_t {
    ER_FINISHED = 0, // also when the maximum count was reached
    ER_TIMEOUT = 1,
    ER_CANCELLED = 2,
};

// Searches one kind of port, once, on the caller's thread. A port that fails is passed over.
class CDeviceEnumerator : public CStopper {
public:
    // The enumerators of one discovery share both, which must outlive them.
    CDeviceEnumerator(const CDiscoveryTemplate& settings, DeviceList& devices)
        : settings{settings}, devices{devices}
    {
    }

    virtual EnumerationResult enumerate() = 0;

protected:
    // The first interface found of the scanner with this serial number, or null.
    const CDevice* checkCompositeDeviceExist(std::string_view serialNumber) const;

    bool isLobUsageWanted() const;
    bool isVekUsageWanted() const;

    bool isPortNamed(std::string_view portName) const; // Every port is, when none is.
    bool isPortExcluded(std::string_view portName) const;
    bool isPortFiltered(std::string_view portName) const;

    // The ports to visit: in the order of the named ports if there are any, and spelled as in `ports`.
    PortNames filterPorts(const PortNames& ports) const;

    // Hands a factory the filters, the cancel flag and the time left.
    void configure(CDeviceFactory& factory) const;

    // ER_FINISHED unless the enumerator is stopped.
    EnumerationResult stopReason() const;
    bool isMaxCountReached() const { return settings.isMaxCountReached(devices); }

    const CDiscoveryTemplate& settings;
    DeviceList& devices;
};
