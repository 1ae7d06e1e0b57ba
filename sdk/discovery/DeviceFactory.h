#pragma once

#include "sdk/common/Logger.h"
#include "sdk/common/Stopper.h"
#include "sdk/device/DeviceInfoFetcher.h"
#include "sdk/device/DeviceStatusChecker.h"
#include "sdk/menu/MenuMemory.h"

#include <cstdint>
#include <string>
#include <vector>

enum DeviceFactoryResult : std::int32_t {
    DFR_UNKNOWN_INTERFACE = -1,
    DFR_CREATED = 0,
    DFR_STOPPED = 3,
    DFR_DISCONNECTED = 4,
    DFR_FILTERED = 5,
    DFR_INTERNAL_ERROR = 7,
    DFR_SETTINGS_UNREADABLE = 8,
    DFR_OPEN_FAILED = 9,
};

// Turns one interface into a filled device record, or refuses it. A factory serves one interface on its
// caller's thread. The record stays the caller's, who keeps it on DFR_CREATED only.
class CDeviceFactory : public CStopper, public CDeviceStatusChecker {
public:
    // The reply cache starts as a copy of the seed.
    explicit CDeviceFactory(const CMenuMemory* seed);

    // The record must be of the factory's own kind.
    virtual DeviceFactoryResult createDevice(CDevice* device) = 0;

    // Whether the scanner is one of the named products; true without a question when none is named.
    virtual bool checkProductName(PORTINFO* portInfo);

    // EIU_UNKNOWN when the usage cannot be told or is not wanted.
    virtual InterfaceUsage checkUsage(PORTINFO* portInfo) = 0;

    void setFilterInterfaceUsage(std::vector<InterfaceUsage> wanted);
    void setFilterNamedProduct(const std::vector<std::string>& names);
    void setFilterExclusionList(std::vector<const CDevice*> devices);
    void setDeviceInfoLevel(int level);

    // Whether the interface is that of an excluded device. Without a serial number the scanner is asked for
    // it.
    bool isDeviceFiltered(PORTINFO* portInfo, InterfaceUsage usage, InterfaceType type,
                          std::string serialNumber);

protected:
    // One that shares this factory's reply cache and stops with it.
    CDeviceInfoFetcher makeFetcher(PORTINFO* portInfo);

    // Sets the record's mode and product.
    bool fillDeviceInfo(CDevice& device, PORTINFO& portInfo, const LogSource& log);

    static bool isCopyable(const CDevice* source);

    // Copies as much as the two kinds of record have in common. False when the product is not a scanner's
    // own.
    template <typename Record>
    static bool copyRecord(const CDevice& source, Record& copy, const LogSource& log)
    {
        if (const auto* sameKind = dynamic_cast<const Record*>(&source))
            copy = *sameKind;
        else
            static_cast<CDevice&>(copy) = source;
        return checkCopiedProduct(copy, log);
    }

    std::vector<std::string> namedProducts;
    std::vector<InterfaceUsage> usages{EIU_LOB, EIU_VEK, EIU_UNKNOWN};
    int deviceInfoLevel = fullInfoLevel;

private:
    static bool checkCopiedProduct(CDevice& copy, const LogSource& log);

    std::vector<const CDevice*> excludedDevices;
    CMenuMemory menuMemory;
};
