#include "sdk/discovery/UsbHidFilterDriver.h"

#include "sdk/discovery/VekPath.h"

namespace {

// The twins of the filter driver's interfaces: of all, or of the one with the given path. The search ends at
// a twin that cannot be named.
std::vector<std::string> findVekPaths(std::optional<std::string_view> hidPath, const LogSource& log)
{
    std::vector<std::string> paths;
    const DeviceSet set = presentHidInterfaces(log);
    if (!set)
        return paths;

    for (std::uint32_t index = 0;; ++index) {
        log.trace("check --------", Hex{index});
        auto device = deviceAt(set, index);
        const auto instanceId = device ? readInstanceId(set, *device) : std::nullopt;
        const auto path = instanceId ? hidInterfacePath(set, index, &*device) : std::nullopt;
        if (!path)
            return paths;
        if (!isFilterDriverInstance(*instanceId) || (hidPath && !equalsNoCase(toNarrow(*path), *hidPath)))
            continue;

        const platform::KeyHandle key = openHardwareKey(set, *device, KEY_READ);
        if (!key)
            return paths;
        const KeyText uniquifier = readUniquifier(key);
        if (uniquifier.status != ERROR_SUCCESS)
            return paths;
        paths.push_back(makeVekPath(*instanceId, uniquifier.text));
        if (hidPath)
            return paths;
    }
}

} // namespace

std::string CUsbHidFilterDriver::getFDVekPort(const std::string& hidPath)
{
    const CLogHelper log{"CUsbHidFilterDriver::getFDVekPort"};
    const std::vector<std::string> paths = findVekPaths(hidPath, log);
    return paths.empty() ? std::string{} : paths.front();
}

std::vector<std::string> CUsbHidFilterDriver::listVekHidDevice()
{
    const CLogHelper log{"CUsbHidFilterDriver::listVekHidDevice"};
    return findVekPaths(std::nullopt, log);
}
