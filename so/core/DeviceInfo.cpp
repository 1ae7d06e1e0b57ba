#include "so/core/DeviceInfo.h"

#include "platform/Module.h"
#include "sdk/common/Format.h"
#include "so/core/Resource.h"

namespace {

constexpr std::size_t longestDeviceName = 31;

} // namespace

std::string_view InterfaceName(InterfaceType type)
{
    switch (type) {
    case EIT_RS232:
    case EIT_SERIAL_OTHER:
        return CConDescriptor::rs232;
    case EIT_USB_SERIAL:
        return CConDescriptor::usbSerial;
    case EIT_USB_HID_BARCODE_SCANNER:
        return CConDescriptor::usbHid;
    default:
        return {};
    }
}

CDeviceInfo::CDeviceInfo()
    : m_strDeviceDescription{platform::loadString(IDS_DEVICE_DESCRIPTION)},
      m_strDeviceName{platform::loadString(IDS_DEVICE_NAME)}
{
}

BridgeResult CDeviceInfo::GetInfo(const COPOSZorva& bridge)
{
    const DebugSource log{bridge.Logger(), "CDeviceInfo:GetInfo()"};
    log("entered");
    const CDevice* device = bridge.FoundDevice();
    if (!device)
        return BRIDGE_NOT_FOUND;

    m_strInterface = InterfaceName(device->interfaceType);
    if (m_strInterface.empty()) {
        log(device->interfaceType);
        return BRIDGE_NOT_FOUND;
    }
    if (!device->product)
        return BRIDGE_NOT_FOUND;

    const CProduct& product = *device->product;
    log("flashtype", product.flashType);
    m_nFlashKind = product.flashType == 0 ? FLASH_TYPE_ZERO : FLASH_OTHER;
    m_strSerialNumber = product.serialNumber;
    m_strFirmwareRevision = product.appSoftwarePartNumber;
    m_strModelName = product.description;
    m_strInstallationDate = product.appDate;
    m_strDeviceName = m_strModelName.substr(0, longestDeviceName);
    m_strDeviceDescription = concat(m_strModelName, ", ", m_strSerialNumber);
    m_bImager = product.hasFeature(EFS_IMGSNP);
    return BRIDGE_OK;
}
