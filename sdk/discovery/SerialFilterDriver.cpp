#include "sdk/discovery/SerialFilterDriver.h"

#include "sdk/discovery/VekPath.h"

namespace {

constexpr std::uint32_t lastDeviceIndex = 5000;
constexpr DWORD maxPortNameBytes = 260;

bool isDeviceOfPort(const DeviceSet& set, const SP_DEVINFO_DATA& device, std::string_view instanceId,
                    std::string_view portName, const LogSource& log)
{
    const platform::KeyHandle key = openHardwareKey(set, device, KEY_READ);
    if (!key) {
        log.trace("Unable to open registry for device ", instanceId);
        return false;
    }
    const KeyText name = readKeyText(key, L"PortName", maxPortNameBytes);
    if (name.status != ERROR_SUCCESS) {
        log.trace("Unable to get Port setting for device ");
        return false;
    }
    return equalsNoCase(toNarrow(name.text), portName);
}

std::string vekPathOf(const DeviceSet& set, const SP_DEVINFO_DATA& device, std::string_view instanceId,
                      const LogSource& log)
{
    const platform::KeyHandle key = openHardwareKey(set, device, KEY_READ);
    if (!key) {
        log.trace("ChildIntfc::GetDeviceInstanceId: unable to get device hardware key, 0x",
                  Hex{GetLastError()});
        return {};
    }
    const KeyText uniquifier = readUniquifier(key);
    if (uniquifier.status != ERROR_SUCCESS) {
        log.trace("ChildIntfc::GetDeviceInstanceId: unable to get uniquifier value, 0x",
                  Hex{uniquifier.status});
        return {};
    }
    return makeVekPath(instanceId, uniquifier.text);
}

} // namespace

std::string CSerialFilterDriver::getFDVekPort(const std::string& lobPort)
{
    const CLogHelper log{"CSerialFilterDriver::getFDVekPort"};
    log.trace("Try to get FD VEK Port from ", lobPort);
    const DeviceSet set = presentComPorts();
    if (!set)
        return {};

    for (std::uint32_t index = 0; index <= lastDeviceIndex; ++index) {
        const auto device = deviceAt(set, index);
        if (!device)
            continue;
        const auto listedId = readInstanceId(set, *device);
        if (!listedId) {
            log.trace("SetupDiGetDeviceInstanceId failed, error =", Hex{GetLastError()});
            break;
        }
        const std::string instanceId = toLower(*listedId);
        if (isDeviceOfPort(set, *device, instanceId, lobPort, log))
            return vekPathOf(set, *device, instanceId, log);
    }
    return {};
}
