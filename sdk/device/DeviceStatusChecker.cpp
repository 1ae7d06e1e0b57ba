#include "sdk/device/DeviceStatusChecker.h"

#include "sdk/common/Logger.h"
#include "sdk/discovery/Breaker.h"

namespace {

bool requirePort(const PORTINFO* portInfo, const LogSource& log)
{
    if (portInfo && portInfo->port)
        return true;
    log.trace("Port is null...");
    return false;
}

} // namespace

bool CDeviceStatusChecker::isDeviceFunctional(const PORTINFO* portInfo, InterfaceType type) const
{
    const CLogHelper log{"CDeviceStatusChecker::isDeviceFunctional"};
    if (!portInfo || !portInfo->port || type == EIT_UNKNOWN) {
        log.trace("port info is null OR interface type is unknonw");
        return false;
    }
    if (type == EIT_RS232 || type == EIT_USB_SERIAL)
        return isSerialDeviceFunctional(portInfo, type);
    return isUsbHid(type) && isUsbHidDeviceFunctional(portInfo);
}

bool CDeviceStatusChecker::isSerialDeviceFunctional(const PORTINFO* portInfo, InterfaceType type) const
{
    const CLogHelper log{"CDeviceStatusChecker::isSerialDeviceFunctional"};
    if (!requirePort(portInfo, log))
        return false;

    // A ping rewrites the read timing, which the caller's next query still needs.
    PORTINFO scratch = *portInfo;
    if (CBreaker{&scratch}.ping(type == EIT_USB_SERIAL, /*fdVek=*/false))
        return true;
    log.trace("Ping the device via SYNC failure, no response....");
    return false;
}

bool CDeviceStatusChecker::isUsbHidDeviceFunctional(const PORTINFO* portInfo) const
{
    const CLogHelper log{"CDeviceStatusChecker::isUsbHidDeviceFunctional"};
    return requirePort(portInfo, log) && !portInfo->port->isDisconnected();
}

bool CDeviceStatusChecker::isPortPresent(const PORTINFO* portInfo)
{
    return portInfo && portInfo->lastResult != ERROR_DEVICE_NOT_CONNECTED;
}
