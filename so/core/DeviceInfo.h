#pragma once

#include "sdk/device/Device.h"
#include "so/core/OPOSZorva.h"

#include <string>

// One of CConDescriptor's interface names; empty for a type that cannot be connected.
std::string_view InterfaceName(InterfaceType type);

// What the scanner that was found at the last open said about itself.
class CDeviceInfo {
public:
    enum FlashKind : long { FLASH_UNKNOWN = 0, FLASH_TYPE_ZERO = 5, FLASH_OTHER = 6 };

    // The description and the name start as the string table's.
    CDeviceInfo();

    BridgeResult GetInfo(const COPOSZorva& bridge);

    FlashKind m_nFlashKind = FLASH_UNKNOWN;
    std::string m_strInterface;
    std::string m_strSerialNumber;
    std::string m_strFirmwareRevision;
    std::string m_strModelName;
    std::string m_strInstallationDate;
    std::string m_strDeviceDescription;
    std::string m_strDeviceName;
    bool m_bImager = false;
};
