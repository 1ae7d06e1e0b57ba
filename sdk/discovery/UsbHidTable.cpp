#include "sdk/discovery/UsbHidTable.h"

#include "sdk/common/Logger.h"

#include <algorithm>
#include <array>

namespace {

constexpr int remoteManagementPage = 0xFF8C;

struct Collection {
    int usage;
    InterfaceType type;
    const char* logName;
};

constexpr std::array<Collection, 4> knownCollections{{
    {0x0002, EIT_USB_HID_BARCODE_SCANNER, "EIT_USB_HID_BARCODE_SCANNER."},
    {0x0006, EIT_USB_HID_KBD, "EIT_USB_HID_KBD:"},
    {0x4A00, EIT_USB_HID_IBM_SUREPOS, "EIT_USB_HID_IBM_SUREPOS:"},
    {0x4B00, EIT_USB_HID_IBM_SUREPOS, "EIT_USB_HID_IBM_SUREPOS:"},
}};
constexpr Collection unknownCollection{0, EIT_UNKNOWN, "EIT_UNKNOWN:"};

Collection classify(const HidDeviceRecord& record, const LogSource& log)
{
    const auto hex = [](int number) { return Hex{static_cast<std::uint32_t>(number)}; };
    log.trace("VID: 0x", hex(record.vendorId), " PID: 0x", hex(record.productId), " Usage: 0x",
              hex(record.usage), " Page: 0x", hex(record.usagePage));
    const auto known = std::ranges::find(knownCollections, record.usage, &Collection::usage);
    return known == knownCollections.end() ? unknownCollection : *known;
}

} // namespace

InterfaceUsage CUsbHidTable::getDeviceUsage(const HidDeviceRecord& record)
{
    const CLogHelper log{"CUsbHidTable::getDeviceUsage"};
    const InterfaceType type = classify(record, log).type;
    if (type == EIT_UNKNOWN) {
        log.trace("Usage = Unkonw.");
        return EIU_UNKNOWN;
    }
    if (type == EIT_USB_HID_BARCODE_SCANNER && record.usagePage == remoteManagementPage) {
        log.trace("Usage = VEK.");
        return EIU_VEK;
    }
    log.trace("Usage = LOB.");
    return EIU_LOB;
}

InterfaceType CUsbHidTable::getInterfaceType(const HidDeviceRecord& record)
{
    const CLogHelper log{"CUsbHidTable::getInterfaceType"};
    const Collection collection = classify(record, log);
    log.trace("Interface type = ", collection.logName);
    return collection.type;
}
