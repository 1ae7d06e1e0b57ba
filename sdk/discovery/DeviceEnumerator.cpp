#include "sdk/discovery/DeviceEnumerator.h"

#include "sdk/common/Lists.h"
#include "sdk/discovery/DeviceFactory.h"

#include <algorithm>

const CDevice* CDeviceEnumerator::checkCompositeDeviceExist(std::string_view serialNumber) const
{
    const CLogHelper log{"CDeviceEnumerator::checkCompositeDeviceExist"};
    if (serialNumber.empty())
        return nullptr;
    const auto found = std::ranges::find_if(devices, [&](const auto& device) {
        return device && device->product && device->product->serialNumber == serialNumber;
    });
    return found == devices.end() ? nullptr : found->get();
}

bool CDeviceEnumerator::isLobUsageWanted() const
{
    return isAmong(EIU_LOB, settings.usages);
}

bool CDeviceEnumerator::isVekUsageWanted() const
{
    return isAmong(EIU_VEK, settings.usages);
}

bool CDeviceEnumerator::isPortNamed(std::string_view portName) const
{
    return settings.namedPorts.empty() || isAmongNoCase(portName, settings.namedPorts);
}

bool CDeviceEnumerator::isPortExcluded(std::string_view portName) const
{
    return std::ranges::any_of(settings.excludedDevices, [&](const CDevice* device) {
        return device && equalsNoCase(device->portName, portName);
    });
}

bool CDeviceEnumerator::isPortFiltered(std::string_view portName) const
{
    return !isPortNamed(portName) || isPortExcluded(portName);
}

PortNames CDeviceEnumerator::filterPorts(const PortNames& ports) const
{
    const CLogHelper log{"CDeviceEnumerator::filterPorts"};
    PortNames kept = settings.namedPorts.empty() ? ports : PortNames{};
    for (const std::string& named : settings.namedPorts) {
        const auto port =
            std::ranges::find_if(ports, [&](std::string_view name) { return equalsNoCase(name, named); });
        if (port != ports.end())
            kept.push_back(*port);
    }
    std::erase_if(kept, [&](std::string_view name) { return isPortExcluded(name); });
    return kept;
}

void CDeviceEnumerator::configure(CDeviceFactory& factory) const
{
    factory.setFilterInterfaceUsage(settings.usages);
    factory.setFilterNamedProduct(settings.namedProducts);
    factory.setFilterExclusionList(settings.excludedDevices);
    factory.setDeviceInfoLevel(settings.deviceInfoLevel);
    factory.stopWith(*this);
}

EnumerationResult CDeviceEnumerator::stopReason() const
{
    if (isTimeout())
        return ER_TIMEOUT;
    return isCancelled() ? ER_CANCELLED : ER_FINISHED;
}
